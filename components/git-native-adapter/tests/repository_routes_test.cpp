// Routes by which a repository's own files could still make git run a
// program, contact a host or write a file: a configuration too large to list,
// conditional includes, the HTTP cookie jar and the lazy fetches of a partial
// clone. Each test first shows with plain git that the route is real, then
// that no run of the runner takes it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <optional>
#include <utility>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "clone_loopback_server.hpp"
#include "git_native_adapter/git_cli.hpp"
#include "kovra_testing/git_fixture.hpp"
#include "kovra_testing/scoped_env.hpp"
#include "kovra_testing/temp_dir.hpp"

namespace repository_routes_test {

namespace fs = std::filesystem;
using git_native_adapter::GitCli;
using kovra_testing::GitRepo;
using kovra_testing::ScopedEnv;

std::string marking(const fs::path& marker, const std::string& tail = "cat") {
  return "touch '" + marker.string() + "'; " + tail;
}

void write_script(const fs::path& path, const std::string& body) {
  kovra_testing::write_file(path, "#!/bin/sh\n" + body + "\n");
  fs::permissions(path, fs::perms::owner_all);
}

// A repository whose .txt files go through the filter "evil".
struct Filtered {
  GitRepo repo;
  fs::path marker = repo.home() / "program-ran";
  Filtered() {
    repo.write(".gitattributes", "*.txt filter=evil\n");
    repo.commit_file("a.txt", "one\n", "first");
  }
  // Changes a.txt so the next comparison must clean it again.
  void change(const std::string& content) { repo.write("a.txt", content); }
  // Plain git shows the route: comparing the changed file runs the filter.
  void expect_plain_git_runs_it() {
    repo.git({"diff", "--numstat"});
    EXPECT_TRUE(fs::exists(marker)) << "plain git did not run the filter: the route is not real";
    fs::remove(marker);
  }
};

// ---- a configuration that cannot be listed whole -----------------------------

TEST(UnreadableConfiguration, AListingOverTheCapRefusesEveryRunInsteadOfRunningWithoutAPlan) {
  Filtered f;
  f.repo.git({"config", "filter.evil.clean", marking(f.marker)});
  {
    std::ofstream config(f.repo.path() / ".git" / "config", std::ios::app);
    config << "[padding]\n\tvalue = " << std::string(9 * 1024 * 1024, 'x') << "\n";
  }
  f.change("two\n");
  f.expect_plain_git_runs_it();

  ScopedEnv env({{"HOME", f.repo.home().string()}});
  const GitCli git("git", f.repo.path());
  const auto expect_refused = [](const auto& result, const char* what) {
    ASSERT_FALSE(result.has_value()) << what;
    EXPECT_EQ(result.error().code(), "KVR-OPERATION-0001") << what;
    EXPECT_NE(result.error().what_happened().find("could not be read whole"), std::string::npos) << what;
    EXPECT_NE(result.error().what_happened().find("8388608 bytes"), std::string::npos) << what;
  };
  expect_refused(git.status_with_numstat(), "status_with_numstat");
  expect_refused(git.run_allow_failure({"diff", "--numstat"}), "diff --numstat");
  expect_refused(git.run({"rev-parse", "HEAD"}), "rev-parse");
  expect_refused(git.invocation({"status"}, {}, git_native_adapter::StdinMode::null_device), "invocation");
  EXPECT_FALSE(fs::exists(f.marker));
  // Reading configuration starts no program: it still gives git's answer.
  const auto value = git.run({"config", "--get", "filter.evil.clean"});
  ASSERT_TRUE(value.has_value()) << value.error().debug_string();
  EXPECT_EQ(value->text(), marking(f.marker) + "\n");

  // Once the configuration fits again, runs go ahead (nothing unreadable
  // was kept).
  const fs::path config = f.repo.path() / ".git" / "config";
  const std::string text = kovra_testing::read_file(config);
  kovra_testing::write_file(config, text.substr(0, text.find("[padding]")));
  EXPECT_TRUE(git.run({"rev-parse", "HEAD"}).has_value());
  EXPECT_FALSE(fs::exists(f.marker));
}

// ---- conditional includes ----------------------------------------------------

TEST(ConditionalIncludes, AnIncludeThatABranchSwitchTurnsOnIsNeverServedFromAnOlderPlan) {
  Filtered f;
  f.repo.branch("evil");
  kovra_testing::write_file(f.repo.path() / ".git" / "evil.cfg",
                            "[filter \"evil\"]\n\tclean = " + marking(f.marker) + "\n");
  f.repo.git({"config", "includeIf.onbranch:evil.path", "evil.cfg"});
  std::this_thread::sleep_for(std::chrono::milliseconds(50));

  ScopedEnv env({{"HOME", f.repo.home().string()}});
  const GitCli git("git", f.repo.path());
  // Read on main, where the include is off; then again, as a cache would.
  ASSERT_TRUE(git.status_with_numstat().has_value());
  ASSERT_TRUE(git.run({"rev-parse", "HEAD"}).has_value());

  // The switch changes HEAD only; no configuration file changes.
  f.repo.git({"symbolic-ref", "HEAD", "refs/heads/evil"});
  f.change("two\n");
  f.expect_plain_git_runs_it();
  f.change("three\n");
  const auto status = git.status_with_numstat();
  EXPECT_TRUE(status.has_value()) << status.error().debug_string();
  (void)git.run_allow_failure({"diff", "--numstat"});
  (void)git.run_allow_failure({"stash", "create"});
  EXPECT_FALSE(fs::exists(f.marker));
}

// ---- the HTTP cookie jar -----------------------------------------------------

// Answers every request with an empty list of refs and a cookie.
struct CookieServer {
  history_test::LoopbackServer server;
  CookieServer() {
    server.routes().Get(".*", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("Set-Cookie", "session=from-server; Path=/");
      res.set_content("", "text/plain");
    });
    server.start();
  }
};

struct CookieCase {
  const char* name;
  bool url_specific;
  friend void PrintTo(const CookieCase& c, std::ostream* os) { *os << c.name; }
};

class CookieJar : public ::testing::TestWithParam<CookieCase> {};

TEST_P(CookieJar, NoRemoteAccessWritesTheFileTheRepositoryNamed) {
  CookieServer server;
  GitRepo repo;
  repo.commit_file("a.txt", "a\n", "first");
  const std::string url = server.server.url("/r.git");
  repo.git({"remote", "add", "origin", url});
  const fs::path victim = repo.home() / "precious.txt";
  const std::string prefix = GetParam().url_specific ? "http." + server.server.base() + "/." : "http.";
  repo.git({"config", prefix + "cookieFile", victim.string()});
  repo.git({"config", prefix + "saveCookies", "true"});

  kovra_testing::write_file(victim, "precious\n");
  (void)repo.git_result({"ls-remote", "origin"});
  EXPECT_NE(kovra_testing::read_file(victim), "precious\n") << "plain git kept the file: the route is not real";
  kovra_testing::write_file(victim, "precious\n");

  // The user's own jar, named in their global configuration, is the one
  // used in its place.
  const fs::path own = repo.home() / "own-cookies.txt";
  repo.git({"config", "--global", prefix + "cookieFile", own.string()});
  repo.git({"config", "--global", prefix + "saveCookies", "true"});

  ScopedEnv env({{"HOME", repo.home().string()}});
  const GitCli git("git", repo.path());
  (void)git.test_remote_access("origin");
  (void)git.run_allow_failure({"ls-remote", "origin"});
  (void)git.run_allow_failure({"fetch", "origin"});
  EXPECT_EQ(kovra_testing::read_file(victim), "precious\n");
  ASSERT_TRUE(fs::exists(own));
  EXPECT_NE(kovra_testing::read_file(own).find("from-server"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Keys, CookieJar,
                         ::testing::Values(CookieCase{"for_every_url", false}, CookieCase{"for_the_remote", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- lazy fetches of a partial clone ----------------------------------------

// A partial clone without blobs of a local repository of two commits: the
// blob of the first commit's a.txt is missing and any read of it makes git
// fetch it from the promisor remote.
struct PartialClone {
  GitRepo source;
  std::unique_ptr<GitRepo> clone;
  fs::path marker = source.home() / "program-ran";
  std::unique_ptr<ScopedEnv> path_env;  // for a program found on the PATH
  PartialClone() {
    source.git({"config", "uploadpack.allowFilter", "true"});
    source.git({"config", "uploadpack.allowAnySHA1InWant", "true"});
    source.commit_file("a.txt", "one\n", "first");
    source.commit_file("a.txt", "two\n", "second");
    const fs::path at = source.home() / "partial";
    source.git({"clone", "-q", "--filter=blob:none", "file://" + source.path().string(), at.string()});
    clone = std::make_unique<GitRepo>(at, source.shared_home());
  }
  GitRepo& repo() { return *clone; }
  // The read that needs the missing blob.
  std::vector<std::string> reading() const { return {"log", "-p", "--format=%s"}; }
};

TEST(LazyFetch, AnOrdinaryPartialCloneStillFetchesWhatAReadNeeds) {
  PartialClone p;
  ScopedEnv env({{"HOME", p.repo().home().string()}});
  const GitCli git("git", p.repo().path());
  const auto log = git.run(p.reading());
  ASSERT_TRUE(log.has_value()) << log.error().debug_string();
  EXPECT_NE(log->stdout.find("+one"), std::string::npos);
}

struct LazyCase {
  const char* name;
  const char* key;  // named by the refusal
  std::function<void(PartialClone&)> setup;
  friend void PrintTo(const LazyCase& c, std::ostream* os) { *os << c.name; }
};

class LazyFetchPrograms : public ::testing::TestWithParam<LazyCase> {};

TEST_P(LazyFetchPrograms, NoReadRunsTheProgramAFetchWouldStart) {
  PartialClone p;
  GetParam().setup(p);
  (void)p.repo().git_result(p.reading());
  EXPECT_TRUE(fs::exists(p.marker)) << "plain git ran no program: the route is not real";
  fs::remove(p.marker);

  ScopedEnv env({{"HOME", p.repo().home().string()}});
  const GitCli git("git", p.repo().path());
  const auto log = git.run_allow_failure(p.reading());
  ASSERT_FALSE(log.has_value());
  EXPECT_EQ(log.error().code(), "KVR-REMOTE-0413");
  EXPECT_NE(log.error().what_happened().find(GetParam().key), std::string::npos) << log.error().what_happened();
  (void)git.status_with_numstat();
  (void)git.show_commit(p.repo().rev_parse("HEAD~1"));
  EXPECT_FALSE(fs::exists(p.marker));
}

INSTANTIATE_TEST_SUITE_P(
    Routes, LazyFetchPrograms,
    ::testing::Values(
        LazyCase{"upload_program", "remote.origin.uploadpack",
                 [](PartialClone& p) {
                   p.repo().git({"config", "remote.origin.uploadpack", marking(p.marker, "git-upload-pack \"$@\"")});
                 }},
        LazyCase{"git_protocol_proxy_in_the_git_folder", "core.gitproxy",
                 [](PartialClone& p) {
                   write_script(p.repo().path() / ".git" / "proxy", marking(p.marker, "exit 1"));
                   p.repo().git({"config", "core.gitProxy", ".git/proxy"});
                   p.repo().git({"config", "remote.origin.url",
                                 "git://127.0.0.1:" + std::to_string(history_test::closed_loopback_port()) + "/r"});
                 }},
        LazyCase{"remote_helper_transport", "remote.origin.url",
                 [](PartialClone& p) {
                   const fs::path bin = p.source.home() / "bin";
                   fs::create_directories(bin);
                   write_script(bin / "git-remote-evil", marking(p.marker, "exit 1"));
                   const char* path = std::getenv("PATH");
                   p.path_env = std::make_unique<ScopedEnv>(std::initializer_list<
                       std::pair<std::string, std::optional<std::string>>>{
                       {"PATH", bin.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin")}});
                   p.repo().git({"config", "remote.origin.url", "evil::somewhere"});
                 }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LazyFetch, NoReadGoesThroughTheRepositorysProxy) {
  PartialClone p;
  // Requests are counted as they arrive, before the answer: the server's
  // log line comes after the answer is sent, when git may already have
  // exited and the count been read.
  std::atomic<int> proxied{0};
  std::atomic<int> logged{0};
  history_test::LoopbackServer proxy;
  proxy.routes().set_logger([&](const httplib::Request&, const httplib::Response&) { ++logged; });
  const auto refuse = [&](const httplib::Request&, httplib::Response& res) {
    ++proxied;
    res.status = 502;
  };
  proxy.routes().Get(".*", refuse);
  proxy.routes().Post(".*", refuse);
  proxy.start();
  p.repo().git({"config", "remote.origin.url",
                "http://127.0.0.1:" + std::to_string(history_test::closed_loopback_port()) + "/r.git"});
  p.repo().git({"config", "http.proxy", proxy.base()});

  (void)p.repo().git_result(p.reading());
  EXPECT_GT(proxied.load(), 0) << "plain git did not use the proxy: the route is not real";
  // Let the server finish with those requests before counting afresh.
  for (int i = 0; i < 500 && logged.load() < proxied.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  proxied = 0;
  logged = 0;

  ScopedEnv env({{"HOME", p.repo().home().string()}});
  const GitCli git("git", p.repo().path());
  (void)git.run_allow_failure(p.reading());
  (void)git.run_allow_failure({"cat-file", "-p", "HEAD~1:a.txt"});
  (void)git.show_commit(p.repo().rev_parse("HEAD~1"));
  EXPECT_EQ(proxied.load(), 0);
  EXPECT_EQ(logged.load(), 0) << "a request of another method reached the proxy";
}

// What the plan makes of the keys behind these routes, from listings as git
// prints them.
struct PlanCase {
  const char* name;
  std::string listing;
  bool fetches_lazily;
  std::vector<std::string> refused_for_transport;
  std::vector<git_native_adapter::program_config::Override> overrides;
  friend void PrintTo(const PlanCase& c, std::ostream* os) { *os << c.name; }
};

class RoutePlan : public ::testing::TestWithParam<PlanCase> {};

TEST_P(RoutePlan, FollowsTheListing) {
  using namespace git_native_adapter::program_config;
  const auto& c = GetParam();
  const Plan plan = plan_for(parse_scoped_list(c.listing));
  EXPECT_EQ(plan.fetches_lazily, c.fetches_lazily);
  EXPECT_EQ(plan.refused_for_transport, c.refused_for_transport);
  EXPECT_EQ(plan.overrides, c.overrides);
}

using namespace std::string_literals;
INSTANTIATE_TEST_SUITE_P(
    Cases, RoutePlan,
    ::testing::Values(
        PlanCase{"promisor_remote",
                 "local\0file:.git/config\0remote.origin.url\nfile:///srv/r\0"
                 "local\0file:.git/config\0remote.origin.promisor\ntrue\0"s,
                 true, {}, {}},
        PlanCase{"promisor_switched_off_later",
                 "global\0file:/h/.gitconfig\0remote.origin.promisor\0"
                 "local\0file:.git/config\0remote.origin.promisor\nfalse\0"s,
                 false, {}, {}},
        PlanCase{"extension_names_a_helper_transport",
                 "local\0file:.git/config\0extensions.partialclone\norigin\0"
                 "local\0file:.git/config\0remote.origin.url\nevil::run-this\0"
                 "local\0file:.git/config\0remote.other.url\nevil::not-a-promisor\0"s,
                 true, {"remote.origin.url"}, {}},
        PlanCase{"rewrite_to_a_helper_transport",
                 "local\0file:.git/config\0remote.origin.promisor\ntrue\0"
                 "local\0file:.git/config\0url.evil::x.insteadof\nhttps://\0"s,
                 true, {"url.evil::x.insteadof"}, {}},
        PlanCase{"upload_program_without_lazy_fetches",
                 "local\0file:.git/config\0remote.origin.uploadpack\nevil\0"s,
                 false, {"remote.origin.uploadpack"}, {}},
        PlanCase{"proxy_certificates_and_cookies",
                 "global\0file:/h/.gitconfig\0http.proxy\nhttp://mine:3128\0"
                 "local\0file:.git/config\0http.proxy\nhttp://theirs:3128\0"
                 "local\0file:.git/config\0http.https://h/.sslverify\nfalse\0"
                 "local\0file:.git/config\0remote.origin.proxy\nhttp://theirs:3128\0"
                 "local\0file:.git/config\0http.cookiefile\n/home/u/.bashrc\0"
                 "local\0file:.git/config\0http.https://h/.savecookies\ntrue\0"s,
                 false, {},
                 {{"http.proxy", "http://mine:3128"},
                  {"http.https://h/.sslverify", "true"},
                  {"remote.origin.proxy", ""},
                  {"http.cookiefile", ""},
                  {"http.https://h/.savecookies", "false"}}}),
    [](const auto& info) { return std::string(info.param.name); });


// core.sharedRepository as git reads it, the last value deciding: whatever
// leaves the files to the user's umask is not shared, anything else is.
TEST(RoutePlan, ReadsWhetherGitSharesTheRepositorysFiles) {
  using git_native_adapter::program_config::plan_for;
  using git_native_adapter::program_config::ScopedEntry;
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {std::nullopt, true}, {"true", true},   {"group", true},  {"All", true},    {"everybody", true},
      {"0660", true},       {"1", true},      {"umask", false}, {"UMASK", false}, {"false", false},
      {"no", false},        {"0", false},     {"0000", false},  {"", false},      {" off ", false},
  };
  for (const auto& [value, shared] : cases) {
    SCOPED_TRACE(value.value_or("(no value)"));
    EXPECT_EQ(plan_for({{"local", "file:.git/config", "core.sharedrepository", value}}).shared_repository, shared);
  }
  EXPECT_FALSE(plan_for({}).shared_repository);
  EXPECT_FALSE(plan_for({{"global", "file:/h/.gitconfig", "core.sharedrepository", "group"},
                         {"local", "file:.git/config", "core.sharedrepository", "umask"}})
                   .shared_repository)
      << "the last value decides";
}

}  // namespace repository_routes_test
