/*
 * Tests the updater from its pure rules up to a complete install. The rule and signature tests
 * feed fixed values straight to the parsing, comparing and verifying functions. The install tests
 * run a loopback HTTP server whose manifest and package each test sets first, sign packages with a
 * key made for the test, and read the outcome from the answers, the host's recorded events and the
 * folders on disk. The manifest, its status and the package are shared with the server's threads,
 * so the handlers read them under a mutex. The last tests run the relaunch script in a real shell
 * and the background checker on its own thread.
 */
#include <openssl/evp.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "fake_host.hpp"
#include "kovra_desktop/updates.hpp"
#include "kovra_testing/command.hpp"
#include "kovra_testing/scoped_env.hpp"
#include "kovra_testing/temp_dir.hpp"
#include "release_archive.hpp"

namespace kovra_desktop_lib {
namespace {

using testing::FakeHost;
using testing::SentEvent;

// ---- release rules ----------------------------------------------------------

TEST(ReleaseRulesTest, ParsesVersionTriples) {
  using Triple = std::optional<std::array<std::uint64_t, 3>>;
  const std::vector<std::pair<std::string, Triple>> cases{
      {"0.1.18", Triple({0, 1, 18})},
      {" 0.2.0\t", Triple({0, 2, 0})},
      {"+1.+2.+3", Triple({1, 2, 3})},
      {"01.002.3", Triple({1, 2, 3})},
      {"1.0.0.5", Triple({1, 0, 0})},
      {"0.2", std::nullopt},
      {"v0.2.0", std::nullopt},
      {"0.2.0-rc.1", std::nullopt},
      {"1.2.3-beta", std::nullopt},
      {"1..3", std::nullopt},
      {"1.2.18446744073709551616", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(updates::parse_semver(text), expected) << text;
}

// Builds a release whose version is fixed at 0.2.0, so that the outcome of a rule depends on the
// raw manifest alone.
Update update_with(nlohmann::json raw) {
  Update update;
  update.version = "0.2.0";
  update.raw = std::move(raw);
  return update;
}

TEST(ReleaseRulesTest, DecidesWhetherAnUpdateIsMandatory) {
  struct Case {
    nlohmann::json raw;
    bool mandatory;
  };
  const std::vector<Case> cases{
      {nlohmann::json::object(), false},
      {{{"kovra", {{"mandatory", true}, {"minSupportedVersion", "0.0.1"}}}}, true},
      {{{"kovra", {{"mandatory", "true"}}}}, false},
      {{{"kovra", {{"minSupportedVersion", "0.1.19"}}}}, true},
      {{{"kovra", {{"minSupportedVersion", "0.1.18"}}}}, false},
      {{{"kovra", {{"minSupportedVersion", "0.2"}}}}, false},
      {{{"kovra", {{"minSupportedVersion", "v0.2.0"}}}}, false},
      {{{"kovra", {{"minSupportedVersion", " 0.2.0 "}}}}, true},
      {{{"kovra", {{"minSupportedVersion", "0.2.0-rc.1"}}}}, false},
      {{{"kovra", {{"minSupportedVersion", "1.0.0.5"}}}}, true},
      {{{"kovra", {{"minSupportedVersion", 1}}}}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(updates::to_info(update_with(c.raw), "0.1.18").mandatory, c.mandatory) << c.raw.dump();
  }
}

TEST(ReleaseRulesTest, KeepsOnlyReleasesOfTheAddressChannel) {
  // The channel is the folder that holds the manifest in the address.
  EXPECT_EQ(updates::channel_of("https://dl.example/releases/stable/latest.json"), "stable");
  // A release is dropped when it names a different channel as a string, and the comparison is
  // case-sensitive. A missing channel, a number in its place or a kovra value that is not an
  // object counts as no statement, and the release is kept.
  const std::vector<std::pair<nlohmann::json, bool>> cases{
      {nlohmann::json::object(), true},
      {{{"kovra", {{"channel", "stable"}}}}, true},
      {{{"kovra", {{"channel", "beta"}}}}, false},
      {{{"kovra", {{"channel", "Stable"}}}}, false},
      {{{"kovra", {{"channel", 5}}}}, true},
      {{{"kovra", "stable"}}, true},
  };
  for (const auto& [raw, kept] : cases) {
    EXPECT_EQ(updates::admissible(update_with(raw), "stable").has_value(), kept) << raw.dump();
  }
  // No release in gives no release out, so a caller can pass on an empty check result without
  // testing it first.
  EXPECT_FALSE(updates::admissible(std::nullopt, "stable"));
}

TEST(ReleaseRulesTest, WritesThePublicationDateWithItsOffset) {
  // The time stays in its own offset and is not converted to UTC. The hour loses its leading zero
  // (09 becomes 9), the fraction loses trailing zeros but keeps one digit (.250 becomes .25, none
  // becomes .0), and the offset gains seconds.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"2026-03-01T12:00:00Z", "2026-03-01 12:00:00.0 +00:00:00"},
      {"2026-03-01T09:05:07.250+02:30", "2026-03-01 9:05:07.25 +02:30:00"},
      {"2025-12-31T23:59:59.000000001-05:00", "2025-12-31 23:59:59.000000001 -05:00:00"},
  };
  for (const auto& [text, expected] : cases) {
    const auto parsed = facility::parse_rfc3339(text);
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(updates::format_pub_date(*parsed), expected);
  }
  // The shape is right but February has no 30th day, so the parser has to check the calendar too.
  EXPECT_FALSE(facility::parse_rfc3339("2026-02-30T00:00:00Z"));
  EXPECT_FALSE(facility::parse_rfc3339("2026-03-01 12:00"));
}

TEST(ReleaseRulesTest, ReadsOnlyWellFormedContentLengths) {
  EXPECT_EQ(facility::parse_content_length("1234"), 1234U);
  EXPECT_EQ(facility::parse_content_length("+7"), 7U);
  // 2^64 does not fit the 64-bit result; it must be refused, as a wrapped value would announce a
  // length of 0.
  EXPECT_EQ(facility::parse_content_length("18446744073709551616"), std::nullopt);
  EXPECT_EQ(facility::parse_content_length("12 34"), std::nullopt);
  EXPECT_EQ(facility::parse_content_length("-1"), std::nullopt);
  EXPECT_EQ(facility::parse_content_length(""), std::nullopt);
}

// The result is the sign of the comparison, 1, 0 or -1, and empty when a version cannot be read,
// so callers must tell "equal" from "not comparable".
TEST(ReleaseRulesTest, OrdersVersionsSemantically) {
  EXPECT_EQ(facility::compare_versions("0.2.0", "0.1.18"), 1);
  EXPECT_EQ(facility::compare_versions("0.1.18", "0.1.18"), 0);
  EXPECT_EQ(facility::compare_versions("0.2.0-rc.1", "0.2.0"), -1);
  // Numeric pre-release parts compare as numbers: 2 is below 10, whereas a comparison as text
  // would put 10 first.
  EXPECT_EQ(facility::compare_versions("0.2.0-rc.2", "0.2.0-rc.10"), -1);
  // A leading v is accepted here, although parse_semver refuses it.
  EXPECT_EQ(facility::compare_versions("v1.0.0", "0.9.9"), 1);
  EXPECT_EQ(facility::compare_versions("1.0", "0.9.9"), std::nullopt);
}

// ---- signatures ---------------------------------------------------------------

std::string base64(std::string_view bytes) {
  // Base64 writes four characters for each started group of three bytes, and EVP_EncodeBlock adds
  // a terminating zero, hence the extra one. Five bytes need 4 * 2 + 1 = 9 places; the call
  // returns 8, and the resize below drops the zero.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// Signs packages the way the release signing tool does.
class Signer {
 public:
  // The id must be eight bytes long, because it sits at a fixed place between the two-letter tag
  // and the key or signature. Two signers built with the same id still hold different keys, as a
  // new pair is generated here.
  explicit Signer(std::string key_id = "KEYID-01") : key_id_(std::move(key_id)) {
    key_.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  }

  // Returns the key as a base64-encoded text file: a comment line, then a line of base64 holding
  // the tag, the id and the raw key, 2 + 8 + 32 = 42 bytes.
  [[nodiscard]] std::string public_key() const {
    std::string raw(32, '\0');
    std::size_t size = raw.size();
    // The size goes in as the room available and comes back as the length written, which is 32 for
    // an Ed25519 key.
    EVP_PKEY_get_raw_public_key(key_.get(), reinterpret_cast<unsigned char*>(raw.data()), &size);
    return base64("untrusted comment: test public key\n" + base64("Ed" + key_id_ + raw) + "\n");
  }

  // Makes two signatures: one over the package or its digest, and a global one that ties the
  // trusted comment to the first. The result is again a whole text file wrapped in base64. Passing
  // false for prehashed signs the package bytes themselves, which the verifier has to accept as
  // well.
  [[nodiscard]] std::string sign(std::string_view data, bool prehashed = true,
                                 const std::string& trusted = "timestamp:1 file:kovra") const {
    std::string message(data);
    if (prehashed) {
      // BLAKE2b-512 gives 64 bytes, and from here on that digest takes the place of the package as
      // the signed message.
      std::string digest(64, '\0');
      unsigned int size = 0;
      EVP_Digest(data.data(), data.size(), reinterpret_cast<unsigned char*>(digest.data()), &size, EVP_blake2b512(),
                 nullptr);
      message = digest;
    }
    const std::string signature = raw_sign(message);
    // The global signature covers the raw signature bytes followed by the comment text, without
    // the "trusted comment: " label. A verifier must join the same two pieces in the same order.
    const std::string global = raw_sign(signature + trusted);
    // The tag tells the verifier which message was signed: ED for the digest, Ed for the plain
    // bytes. The signature line holds 2 + 8 + 64 = 74 bytes before encoding.
    return base64("untrusted comment: signature\n" + base64((prehashed ? "ED" : "Ed") + key_id_ + signature) +
                  "\ntrusted comment: " + trusted + "\n" + base64(global) + "\n");
  }

 private:
  [[nodiscard]] std::string raw_sign(std::string_view message) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // No digest is named because Ed25519 does its own hashing; OpenSSL refuses a separate one for
    // this key type. For the same reason the message goes through the one-shot EVP_DigestSign
    // instead of being fed in pieces.
    EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get());
    std::string signature(64, '\0');
    std::size_t size = signature.size();
    EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                   reinterpret_cast<const unsigned char*>(message.data()), message.size());
    return signature;
  }

  std::string key_id_;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_{nullptr, EVP_PKEY_free};
};

TEST(SignatureTest, AcceptsOnlyThePackageSignedByTheConfiguredKey) {
  const Signer signer;
  const std::string package = "#!/bin/sh\necho new release\n";
  EXPECT_TRUE(facility::verify_signature(signer.public_key(), signer.sign(package), package));
  EXPECT_TRUE(facility::verify_signature(signer.public_key(), signer.sign(package, false), package));
  // One appended byte is enough to break the signature.
  EXPECT_FALSE(facility::verify_signature(signer.public_key(), signer.sign(package), package + " "));
  // This signer has the same key id but another key pair, so a matching id alone must not be
  // enough.
  EXPECT_FALSE(facility::verify_signature(Signer().public_key(), signer.sign(package), package));
  EXPECT_FALSE(facility::verify_signature(Signer("OTHERKEY").public_key(), signer.sign(package), package));
  EXPECT_FALSE(facility::verify_signature("", signer.sign(package), package));
  EXPECT_FALSE(facility::verify_signature(signer.public_key(), "not base64!", package));

  // The trusted comment is covered by the global signature.
  const std::string file = signer.sign(package);
  // Unwraps the outer base64, changes one digit of the trusted comment and wraps it again. The
  // package signature inside stays valid, so the refusal has to come from the global signature.
  const std::string forged = base64([&] {
    std::string decoded(file.size(), '\0');
    // EVP_DecodeBlock counts the padding as decoded zero bytes, so the text can end in up to two
    // zeros. They are stripped below to get back the text as it was signed.
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(decoded.data()),
                                  reinterpret_cast<const unsigned char*>(file.data()), static_cast<int>(file.size()));
    decoded.resize(static_cast<std::size_t>(n));
    while (!decoded.empty() && decoded.back() == '\0') decoded.pop_back();
    const auto at = decoded.find("timestamp:1");
    // Old and new text are both 11 characters long, so nothing else in the file moves.
    decoded.replace(at, 11, "timestamp:2");
    return decoded;
  }());
  EXPECT_FALSE(facility::verify_signature(signer.public_key(), forged, package));
}

// ---- checks and installs against a loopback release server -----------------------

class ReleaseServer {
 public:
  // Handlers are registered and the port is bound before the thread starts, so url() has a port as
  // soon as the constructor returns. The wait at the end keeps a test from stopping a server that
  // is not yet running.
  ReleaseServer() {
    // The manifest is turned into text at the time of the request, so whatever a test offered last
    // is what the next check sees.
    server_.Get("/releases/stable/latest.json", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      res.status = manifest_status;
      res.set_content(manifest.dump(), "application/json");
    });
    server_.Get("/pkg", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      res.set_content(package, "application/octet-stream");
    });
    server_.Get("/pkg-chunked", [this](const httplib::Request&, httplib::Response& res) {
      // The body is copied under the lock because the content provider runs after this handler has
      // returned, when the lock is gone and the package may have been replaced.
      std::string body;
      {
        std::lock_guard lock(mutex_);
        body = package;
      }
      // A chunked response carries no Content-Length, which leaves the client without a total. The
      // body goes out in pieces of 1000 bytes, the last one shorter when the size is not a
      // multiple.
      res.set_chunked_content_provider("application/octet-stream", [body](std::size_t, httplib::DataSink& sink) {
        for (std::size_t at = 0; at < body.size(); at += 1000) sink.write(body.data() + at, std::min<std::size_t>(1000, body.size() - at));
        sink.done();
        return true;
      });
    });
    // Announces the whole package, sends part of it and drops the connection.
    server_.Get("/pkg-cut", [this](const httplib::Request&, httplib::Response& res) {
      std::string body;
      {
        std::lock_guard lock(mutex_);
        body = package;
      }
      res.set_content_provider(body.size(), "application/octet-stream",
                               [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 // The first call, at offset 0, sends half the body and reports
                                 // success. The server calls again for the rest with a larger
                                 // offset, and returning false then makes it give up the
                                 // connection although the full length was announced.
                                 if (offset > 0) return false;
                                 sink.write(body.data(), body.size() / 2);
                                 return true;
                               });
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Stopping makes listen_after_bind return; the thread must then be joined, since destroying a
  // joinable std::thread ends the process.
  ~ReleaseServer() {
    server_.stop();
    thread_.join();
  }

  [[nodiscard]] std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  // Replaces the whole manifest but leaves the served package as it is. The signature is taken as
  // given, so a test can offer one that does not match what /pkg delivers. With the default for
  // the last argument the manifest has no kovra entry at all.
  void offer(const std::string& version, const std::string& package_path, const std::string& signature,
             nlohmann::json kovra = nullptr) {
    std::lock_guard lock(mutex_);
    manifest = {{"version", version},
                {"notes", "Faster history."},
                {"pub_date", "2026-03-01T12:00:00Z"},
                {"platforms", {{"linux-x86_64", {{"url", url(package_path)}, {"signature", signature}}}}}};
    if (!kovra.is_null()) manifest["kovra"] = kovra;
  }

  // Guards the three fields below, which the handlers read on the server's threads. It is not
  // recursive: a test that holds it must release it before calling offer.
  std::mutex mutex_;
  nlohmann::json manifest = nlohmann::json::object();
  int manifest_status = 200;
  std::string package;

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

// Gives each test a new install folder, server, key pair and host. Tests that change config_ later
// pass it directly to updates::check or updates::install instead of going through the command
// table.
class UpdaterTest : public ::testing::Test {
 protected:
  UpdaterTest() {
    host_.state().manage(std::make_shared<UpdateState>());
    host_.add_window("main");
    config_.manifest_url = server_.url("/releases/stable/latest.json");
    config_.public_key = signer_.public_key();
    config_.current_version = "0.1.18";
    config_.platform = "linux-x86_64";
    config_.allow_http_loopback = true;
    // The running version in its install folder, started through `current`.
    root_ = std::filesystem::canonical(dir_.path()) / "kovra";
    running_ = root_ / "versions" / "0.1.18";
    kovra_testing::write_file(running_ / "kovra", "old program");
    std::filesystem::permissions(running_ / "kovra", std::filesystem::perms::owner_all);
    kovra_testing::write_file(running_ / "resources" / "index.txt", "old resources");
    // The link target is relative to root_, and the tests compare this exact text through
    // read_symlink, so an absolute target would not match.
    std::filesystem::create_directory_symlink("versions/0.1.18", root_ / "current");
    config_.executable = running_ / "kovra";
    // The program in the new release is 5000 times the letter p, which the install test later
    // looks for in the installed file.
    server_.package = testing::release_archive(std::string(5000, 'p'), "new resources");
    register_update_commands(table_, config_);
  }

  // Runs a registered command with an empty argument object. The lookup result is used unchecked,
  // so the name must be one that register_update_commands added.
  Answer call(const std::string& name) {
    return run_body(table_.find(name)->body, host_, name, "{}");
  }

  std::vector<SentEvent> events_named(const std::string& name) const {
    std::vector<SentEvent> out;
    for (const auto& e : host_.events()) {
      if (e.name == name) out.push_back(e);
    }
    return out;
  }

  // Calls the install directly in order to pass its own relaunch step, which starts nothing,
  // reports success and notes the path it was given. An empty `relaunched` afterwards therefore
  // shows that the install stopped before that step.
  Answer install(std::optional<std::filesystem::path>* relaunched = nullptr) {
    return updates::install(host_, config_,
                            [relaunched](ShellHost&, const std::filesystem::path& program)
                                -> std::expected<void, std::string> {
                              if (relaunched != nullptr) *relaunched = program;
                              return {};
                            });
  }

  std::set<std::string> names_in(const std::filesystem::path& folder) const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  // The folder listings are compared as exact sets, so a leftover download, a half-unpacked
  // version or a stray file beside `current` fails the test, even if the old program is intact.
  void expect_running_version_in_place() const {
    EXPECT_EQ(std::filesystem::read_symlink(root_ / "current"), "versions/0.1.18");
    EXPECT_EQ(kovra_testing::read_file(root_ / "current" / "kovra"), "old program");
    EXPECT_EQ(kovra_testing::read_file(root_ / "current" / "resources" / "index.txt"), "old resources");
    EXPECT_EQ(names_in(root_ / "versions"), (std::set<std::string>{"0.1.18"}));
    EXPECT_EQ(names_in(root_), (std::set<std::string>{"current", "versions"}));
  }

  kovra_testing::TempDir dir_{"kovra-updates"};
  std::filesystem::path root_;
  std::filesystem::path running_;
  ReleaseServer server_;
  Signer signer_;
  UpdateConfig config_;
  FakeHost host_;
  CommandTable table_;
};

// The exact JSON text, field order included, that a check from 0.1.18 must produce for what
// offer() publishes. The date is the manifest's 2026-03-01T12:00:00Z in the written-out form, and
// mandatory is false because no kovra entry is present.
const std::string kOffered =
    R"({"currentVersion":"0.1.18","version":"0.2.0","notes":"Faster history.","pubDate":"2026-03-01 12:00:00.0 +00:00:00","mandatory":false})";

TEST_F(UpdaterTest, ACheckAnnouncesAndKeepsTheAdmissibleRelease) {
  // Before the first check nothing is pending, and the status is null instead of an error.
  EXPECT_EQ(call("update_status"), Answer::null());
  server_.offer("0.2.0", "/pkg", signer_.sign(server_.package));
  EXPECT_EQ(call("update_check"),
            Answer::ok(R"({"currentVersion":"0.1.18","updateAvailable":true,"update":)" + kOffered + "}"));
  EXPECT_EQ(call("update_status"), Answer::ok(kOffered));
  EXPECT_EQ(call("update_check").success, true);
  // Announced to the main window only, after every check that finds it.
  EXPECT_EQ(events_named("update-available"),
            (std::vector<SentEvent>{{"main", "update-available", kOffered}, {"main", "update-available", kOffered}}));
}

TEST_F(UpdaterTest, AnotherChannelOrNoPackageForThisPlatformClearsThePendingUpdate) {
  server_.offer("0.2.0", "/pkg", signer_.sign(server_.package));
  ASSERT_TRUE(call("update_check").success);
  // The same release, now marked for another channel. The check itself succeeds and reports no
  // update; what was pending is dropped.
  server_.offer("0.2.0", "/pkg", signer_.sign(server_.package), {{"channel", "beta"}});
  EXPECT_EQ(call("update_check"), Answer::ok(R"({"currentVersion":"0.1.18","updateAvailable":false,"update":null})"));
  EXPECT_EQ(call("update_status"), Answer::null());
  EXPECT_EQ(call("update_check").success, true);  // nothing pending: nothing to clear
  // Two checks found nothing, but just the first had a pending update to clear, so one event is
  // expected.
  EXPECT_EQ(events_named("update-cleared"), (std::vector<SentEvent>{{"main", "update-cleared", "null"}}));

  config_.platform = "linux-riscv64";
  server_.offer("0.2.0", "/pkg", signer_.sign(server_.package));
  // A manifest without an entry for the running platform counts as no update, not as a failed
  // check.
  const auto result = updates::check(host_, config_);
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->update_available);
}

TEST_F(UpdaterTest, AFailedCheckLeavesThePendingUpdateAndTheInterfaceAlone) {
  server_.offer("0.2.0", "/pkg", signer_.sign(server_.package));
  ASSERT_TRUE(call("update_check").success);
  const auto before = host_.events().size();
  server_.manifest_status = 500;
  // A server error must not be taken for "no update": the pending release stays and no event is
  // sent, so the interface keeps showing it.
  const Answer failed = call("update_check");
  EXPECT_FALSE(failed.success);
  EXPECT_TRUE(nlohmann::json::parse(failed.json).is_string());
  EXPECT_EQ(call("update_status"), Answer::ok(kOffered));
  EXPECT_EQ(host_.events().size(), before);

  // The server answers properly again, so the failure below can come from the refused plain http
  // address alone.
  server_.manifest_status = 200;
  config_.allow_http_loopback = false;  // plain http is refused outside tests
  EXPECT_FALSE(updates::check(host_, config_));
}

TEST_F(UpdaterTest, AVerifiedPackageIsInstalledBesideWithProgressAndRelaunchedThroughCurrent) {
  server_.offer("0.2.0", "/pkg", signer_.sign(server_.package));
  std::optional<std::filesystem::path> relaunched;
  EXPECT_TRUE(install(&relaunched).silent);
  // The program is started through the link, not by its versions/0.2.0 path, so the running path
  // does not depend on the version.
  EXPECT_EQ(relaunched, root_ / "current" / "kovra");
  EXPECT_EQ(std::filesystem::read_symlink(root_ / "current"), "versions/0.2.0");
  EXPECT_EQ(kovra_testing::read_file(root_ / "current" / "kovra"), std::string(5000, 'p'));
  EXPECT_EQ(kovra_testing::read_file(root_ / "current" / "resources" / "index.txt"), "new resources");
  struct stat info {};
  ASSERT_EQ(::stat((root_ / "current" / "kovra").c_str(), &info), 0);
  EXPECT_NE(info.st_mode & S_IXUSR, 0U);
  // The running version is left as it was, for going back.
  EXPECT_EQ(kovra_testing::read_file(running_ / "kovra"), "old program");
  EXPECT_EQ(kovra_testing::read_file(running_ / "resources" / "index.txt"), "old resources");
  const auto progress = events_named("update-progress");
  ASSERT_FALSE(progress.empty());
  // Starting from 0 makes the first event report at least one byte; after that the count must grow
  // strictly and finish at the package's full size.
  std::uint64_t previous = 0;
  for (const auto& event : progress) {
    EXPECT_EQ(event.target, "main");
    const auto payload = nlohmann::json::parse(event.payload);
    EXPECT_GT(payload["downloaded"].get<std::uint64_t>(), previous);
    previous = payload["downloaded"].get<std::uint64_t>();
    EXPECT_EQ(payload["total"], server_.package.size());
  }
  EXPECT_EQ(previous, server_.package.size());
  EXPECT_EQ(events_named("update-available").size(), 1U);  // recorded before the download
}

TEST_F(UpdaterTest, ATamperedPackageIsNeverInstalled) {
  // Signed as built, then one more file slipped into the archive.
  server_.offer("0.2.0", "/pkg", signer_.sign(server_.package));
  // The signature above was made from the old package, so the order matters: signing after this
  // swap would make the archive valid.
  server_.package = testing::make_archive({{"kovra", std::string(5000, 'p'), AE_IFREG, 0755},
                                           {"resources/index.txt", "new resources"},
                                           {"resources/extra.js", "injected"}});
  std::optional<std::filesystem::path> relaunched;
  const Answer refused = install(&relaunched);
  EXPECT_FALSE(refused.success);
  EXPECT_NE(refused.json.find("signature"), std::string::npos) << refused.json;
  EXPECT_FALSE(relaunched);
  expect_running_version_in_place();
  // A refused package does not withdraw the release; the status still shows it.
  EXPECT_EQ(call("update_status"), Answer::ok(kOffered));  // still offered
}

// However an install stops short, the running version and `current` are as
// they were and nothing is left beside them.
TEST_F(UpdaterTest, AnInstallCutShortLeavesTheRunningVersionInPlace) {
  struct Case {
    std::string name;
    std::string path;
    std::string signed_package;
    std::string refusal;
  };
  // The package in each case is both served and correctly signed. The two archive cases thus pass
  // the signature check and must be refused for their contents, and the first for the missing half
  // of its body. The last field is a piece of the expected message.
  const std::vector<Case> cases = {
      {"connection dropped mid-download", "/pkg-cut", server_.package, "failed"},
      {"signed archive with an entry leaving its folder", "/pkg",
       testing::make_archive({{"kovra", "new", AE_IFREG, 0755}, {"resources/a", "a"}, {"../escape", "x"}}),
       "leaves its folder"},
      {"signed archive without the program", "/pkg", testing::make_archive({{"resources/a", "a"}}),
       "no executable kovra"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // Held in a block of its own because offer() locks the same mutex; still holding it there
      // would deadlock.
      std::lock_guard lock(server_.mutex_);
      server_.package = c.signed_package;
    }
    server_.offer("0.2.0", c.path, signer_.sign(c.signed_package));
    std::optional<std::filesystem::path> relaunched;
    const Answer refused = install(&relaunched);
    EXPECT_FALSE(refused.success);
    EXPECT_NE(refused.json.find(c.refusal), std::string::npos) << refused.json;
    EXPECT_FALSE(relaunched);
    expect_running_version_in_place();
    EXPECT_FALSE(std::filesystem::exists(root_ / "escape"));
  }
}

TEST_F(UpdaterTest, ACopyOutsideTheInstallFolderIsRefusedBeforeDownloading) {
  // This path has no versions folder and no `current` link around it, so there is nothing to
  // switch to a new version.
  config_.executable = dir_.path() / "bin" / "kovra";
  kovra_testing::write_file(config_.executable, "plain copy");
  server_.offer("0.2.0", "/pkg", signer_.sign(server_.package));
  std::optional<std::filesystem::path> relaunched;
  const Answer refused = install(&relaunched);
  EXPECT_FALSE(refused.success);
  EXPECT_NE(refused.json.find("cannot be updated in place"), std::string::npos) << refused.json;
  // No progress event means that the refusal came before the first byte was downloaded.
  EXPECT_TRUE(events_named("update-progress").empty());
  EXPECT_EQ(kovra_testing::read_file(config_.executable), "plain copy");
  EXPECT_FALSE(relaunched);
}

TEST_F(UpdaterTest, AMissingPackageReportsTheDownloadStatus) {
  // The server has no handler for this path and answers 404. The manifest itself is fine, so the
  // release is found and recorded, and it stays pending after the failed download.
  server_.offer("0.2.0", "/gone", signer_.sign(server_.package));
  EXPECT_EQ(install(), Answer::plain_failure("`Download request failed with status: 404 Not Found`"));
  EXPECT_EQ(call("update_status"), Answer::ok(kOffered));
}

TEST_F(UpdaterTest, WithoutAnAnnouncedLengthEveryProgressTotalIsNull) {
  server_.offer("0.2.0", "/pkg-chunked", signer_.sign(server_.package));
  EXPECT_TRUE(install().silent);
  const auto progress = events_named("update-progress");
  ASSERT_FALSE(progress.empty());
  for (const auto& event : progress) EXPECT_TRUE(nlohmann::json::parse(event.payload)["total"].is_null());
  // The bytes are still counted without a total, so the last event must match the package size.
  EXPECT_EQ(nlohmann::json::parse(progress.back().payload)["downloaded"], server_.package.size());
}

TEST_F(UpdaterTest, InstallWithoutAnUpdateSaysSoAndClearsThePendingOne) {
  server_.offer("0.2.0", "/pkg", signer_.sign(server_.package));
  ASSERT_TRUE(call("update_check").success);
  // The offered version now equals the running one, which is not an update. The install makes its
  // own check instead of relying on the earlier one, and so clears the stale pending release.
  server_.offer("0.1.18", "/pkg", signer_.sign(server_.package));
  EXPECT_EQ(install(), Answer::plain_failure("No update is available."));
  EXPECT_EQ(events_named("update-cleared").size(), 1U);
}

TEST_F(UpdaterTest, AnInstallNeverRedirectsTheTemporaryFolder) {
  // Pointing TMPDIR into the test's folder brings temporary files placed there within reach of the
  // search at the end. One failing and one successful install follow, as both paths must leave the
  // variable alone.
  kovra_testing::ScopedEnv env{{"TMPDIR", dir_.path().string()}};
  server_.offer("0.2.0", "/gone", signer_.sign(server_.package));
  EXPECT_FALSE(install().success);
  EXPECT_EQ(std::string(std::getenv("TMPDIR")), dir_.path().string());
  server_.offer("0.2.0", "/pkg", signer_.sign(server_.package));
  EXPECT_TRUE(install().silent);
  EXPECT_EQ(std::string(std::getenv("TMPDIR")), dir_.path().string());
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_.path())) {
    EXPECT_NE(entry.path().filename(), ".tarnwick-update-tmp") << entry.path();
  }
}

TEST_F(UpdaterTest, WithoutAKeyNothingIsDownloaded) {
  server_.offer("0.2.0", "/pkg", signer_.sign(server_.package));
  config_.public_key.clear();
  std::optional<std::filesystem::path> relaunched;
  // The missing key is reported before the download, as the absence of progress events below
  // confirms.
  EXPECT_EQ(install(&relaunched),
            Answer::plain_failure("no update public key is configured; the update cannot be verified"));
  EXPECT_TRUE(events_named("update-progress").empty());
  expect_running_version_in_place();
  EXPECT_FALSE(relaunched);
}

TEST(RelaunchTest, ARelativeProgramCannotBeRelaunched) {
  FakeHost host;
  const auto relaunched = updates::relaunch(host, "kovra");
  ASSERT_FALSE(relaunched);
  EXPECT_EQ(relaunched.error(), "could not locate the installed program to relaunch");
  // With nothing to start, the host must not be asked to exit, or the user would be left without a
  // running program.
  EXPECT_FALSE(host.exit_status.has_value());
}

TEST(RelaunchTest, TheProgramStartsOnlyAfterTheOldInstanceEndedAndNeverPastTheBound) {
  kovra_testing::TempDir dir;
  const auto program = dir.path() / "kovra";
  const auto ended = dir.path() / "ended";
  const auto result = dir.path() / "result";
  kovra_testing::write_file(program, "#!/bin/sh\nsleep 0.3\nif [ -f '" + ended.string() + "' ]; then echo after; else "
                                     "echo before; fi > '" + result.string() + "'\n");
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  // Plain single quotes suffice while the text holds none itself, so the relaunch script must not
  // contain one. After the script, the shell takes "sh" as $0, the program as $1 and the old
  // process id as $2.
  const auto quote = [](const std::string& text) { return "'" + text + "'"; };
  // The old instance runs for a second; the relauncher must wait it out.
  const auto waited = kovra_testing::run_shell(
      "sleep 1 & old=$!; /bin/sh -c " + quote(updates::relaunch_script(std::chrono::seconds(20))) + " sh " +
      quote(program.string()) + " $old & relauncher=$!; wait $old; touch " + quote(ended.string()) +
      "; wait $relauncher; echo relauncher=$?");
  EXPECT_NE(waited.out.find("relauncher=0"), std::string::npos) << waited.out << waited.err;
  EXPECT_EQ(kovra_testing::read_file(result), "after\n");

  // An instance that does not end within the bound: nothing is started.
  std::filesystem::remove(result);
  // The old process sleeps 5 s against a bound of 1 s, so the relauncher must give up with status
  // 1. The kill at the end removes the sleeper.
  const auto gave_up = kovra_testing::run_shell(
      "sleep 5 & old=$!; /bin/sh -c " + quote(updates::relaunch_script(std::chrono::seconds(1))) + " sh " +
      quote(program.string()) + " $old; echo relauncher=$?; kill $old");
  EXPECT_NE(gave_up.out.find("relauncher=1"), std::string::npos) << gave_up.out << gave_up.err;
  // The result of the first run was deleted above, so a file here could come only from a start
  // past the bound.
  EXPECT_FALSE(std::filesystem::exists(result));
}

TEST(UpdateCheckerTest, ChecksOnlyWhileAutomaticChecksAreOn) {
  FakeHost host;
  host.state().manage(std::make_shared<UpdateState>());
  BackgroundThreads threads;
  // Atomic because the checker's thread counts while the test's thread reads.
  std::atomic<int> asked = 0;
  UpdateConfig config;
  config.manifest_url = "http://127.0.0.1:1/releases/stable/latest.json";
  spawn_update_checker(
      host, threads, config,
      [&]() -> std::optional<bool> {
        ++asked;
        return false;
      },
      std::chrono::milliseconds(1));
  // Waits at most 500 * 2 ms, about a second, for the first question instead of a fixed time.
  for (int i = 0; i < 500 && asked.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  threads.stop_all();  // wakes the day-long sleep
  // The setting is asked once and the thread then sleeps until it is woken; being stopped must not
  // lead to a second question.
  EXPECT_EQ(asked.load(), 1);
  EXPECT_TRUE(host.events().empty());
}

}  // namespace
}  // namespace kovra_desktop_lib

namespace kovra_desktop_lib {
namespace {

TEST(UpdateCheckerTest, ACheckInFlightIsAbandonedWhenTheProcessEnds) {
  // A server that holds the request for longer than the process may wait.
  httplib::Server server;
  std::atomic<bool> release = false;
  // The handler holds its answer for up to 8 s, which is longer than the 5 s the test allows for
  // stopping. Setting the flag lets it go early.
  server.Get("/releases/stable/latest.json", [&](const httplib::Request&, httplib::Response& res) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    while (!release.load() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    res.set_content("{}", "application/json");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });

  FakeHost host;
  UpdateConfig config;
  config.manifest_url = "http://127.0.0.1:" + std::to_string(port) + "/releases/stable/latest.json";
  config.allow_http_loopback = true;
  config.current_version = "0.1.18";
  // Declared outside the block below, as the checker's thread writes to it until stop_all has
  // ended that thread.
  std::atomic<bool> checking = false;
  {
    BackgroundThreads threads;
    spawn_update_checker(
        host, threads, config,
        [&]() -> std::optional<bool> {
          checking = true;
          return true;
        },
        std::chrono::milliseconds(1));
    for (int i = 0; i < 500 && !checking.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // The flag is set when the setting is asked, just before the request goes out. The extra 100
    // ms let the request reach the server, so that a check really is in flight when the stop
    // comes.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto started = std::chrono::steady_clock::now();
    threads.stop_all();
    // Waiting for the held answer would take nearly 8 s, so a stop within 5 s shows that the
    // request was abandoned.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  }
  // The handler is released first; otherwise stopping the server and joining its thread would have
  // to wait for the rest of the 8 s.
  release = true;
  server.stop();
  serving.join();
}

}  // namespace
}  // namespace kovra_desktop_lib
