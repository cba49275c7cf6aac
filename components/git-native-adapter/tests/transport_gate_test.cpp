// The transport gate on real repositories: the repository's own
// configuration, however it is reached, may not name a program to run.
#include <gtest/gtest.h>

#include <ostream>

#include <functional>
#include <optional>

#include "git_native_adapter/git_cli.hpp"
#include "kovra_testing/git_fixture.hpp"
#include "runner_test_support.hpp"

namespace {

using git_native_adapter::GitCli;
using kovra_testing::GitRepo;
using kovra_testing::ScopedEnv;

// One row of the table below: a change made to a fresh repository, the remote handed to the gate,
// and the answer expected. An empty code means the gate must let the operation through, and
// what_happened is then not looked at.
struct GateCase {
  const char* name;
  // GoogleTest finds this through the argument's type and prints the case's name in its output;
  // without it the object would be shown as raw bytes.
  friend void PrintTo(const GateCase& c, std::ostream* os) { *os << c.name; }
  std::function<void(GitRepo&)> setup;
  // With nullopt the gate itself has to work out which remote is meant: branch_remote expects the
  // one set for the checked-out branch, even though an origin exists.
  std::optional<std::string> remote;
  std::string code;            // "" when the gate lets the operation through
  std::string what_happened;   // the exact text (for refusals)
};

std::string program_refusal(const std::string& key) {
  return "\"" + key +
         "\" is set in this repository's .git/config, which tells Git to execute a program while contacting a "
         "remote. A repository that arrived from a zip, a shared drive, or someone else's clone chose that value, "
         "not you.";
}

class TransportGate : public ::testing::TestWithParam<GateCase> {};

// The setup runs on a repository that already has one commit, so HEAD resolves and cases may
// detach it. Only the gate's answer is checked; no fetch or push is started, so the URLs and
// programs in the table are never used.
TEST_P(TransportGate, RefusesOnlyProgramsChosenByTheRepository) {
  const auto& c = GetParam();
  GitRepo repo;
  repo.commit_file("a.txt", "a\n", "first");
  c.setup(repo);
  // Global configuration is looked up under HOME. Pointing it at the fixture's home keeps the
  // settings of whoever runs the tests out of the result and lets the gate meet what the setups
  // wrote with --global.
  ScopedEnv env({{"HOME", repo.home().string()}});
  const GitCli git("git", repo.path());
  // The view refers to the string inside the test parameter, which outlives the call. The nullopt
  // has to be passed on as it is, since an empty name would be a different question from no name.
  const auto result =
      git.assert_transport_config_safe(c.remote ? std::optional<std::string_view>(*c.remote) : std::nullopt);
  // An accepted operation has no error to inspect, so the test ends here; the message is built
  // only if the expectation fails.
  if (c.code.empty()) {
    EXPECT_TRUE(result.has_value()) << result.error().debug_string();
    return;
  }
  // This has to be fatal, because the lines below read error(), which exists only on a refusal.
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code(), c.code);
  EXPECT_EQ(result.error().what_happened(), c.what_happened);
  // These sentences belong to refusals of a configuration key. Refusals of a URL or a remote name
  // carry another code, and for them only the code and what_happened are compared.
  if (c.code == "KVR-REMOTE-0413") {
    EXPECT_EQ(result.error().summary(), "This repository's own configuration would run a program.");
    EXPECT_EQ(result.error().what_remains_safe(), "The network operation was not started and nothing was changed.");
    EXPECT_FALSE(result.error().details().has_value());
  }
}

void add_origin(GitRepo& repo) { repo.git({"remote", "add", "origin", "https://example.com/o/r.git"}); }

// Expected by two cases that reach the same transport differently: a URL rewritten by insteadOf
// and a separate push URL.
const std::string kExtTransport =
    "that remote uses the Git remote-helper transport \"ext::\", which runs a program of the repository's choosing";

// The names become parts of test names, so they must be unique and use only letters, digits and
// underscores. Several refusals have an accepted twin that differs in one respect, such as the
// scope of core.sshCommand or the value of http.sslVerify; keep such pairs together when changing
// a case.
INSTANTIATE_TEST_SUITE_P(
    Cases, TransportGate,
    ::testing::Values(
        GateCase{"clean_repository", add_origin, std::nullopt, "", ""},
        GateCase{"local_ssh_command",
                 [](GitRepo& r) { r.git({"config", "core.sshCommand", "ssh -o ProxyCommand=evil"}); },
                 std::nullopt, "KVR-REMOTE-0413", program_refusal("core.sshcommand")},
        GateCase{"global_ssh_command_is_honoured",
                 [](GitRepo& r) {
                   // The key is the one local_ssh_command is refused for; only the --global scope
                   // differs, so the scope decides the answer.
                   add_origin(r);
                   r.git({"config", "--global", "core.sshCommand", "ssh -i ~/.ssh/work"});
                 },
                 std::nullopt, "", ""},
        GateCase{"askpass", [](GitRepo& r) { r.git({"config", "core.askPass", "/tmp/x"}); }, std::nullopt,
                 "KVR-REMOTE-0413", program_refusal("core.askpass")},
        GateCase{"credential_helper_for_url",
                 [](GitRepo& r) { r.git({"config", "credential.https://example.com.helper", "!evil"}); },
                 std::nullopt, "KVR-REMOTE-0413", program_refusal("credential.https://example.com.helper")},
        GateCase{"empty_credential_helper_not_examined",
                 [](GitRepo& r) { r.git({"config", "credential.helper", ""}); }, std::nullopt, "", ""},
        GateCase{"upload_pack",
                 [](GitRepo& r) {
                   // Origin is a plain https URL here, so the key alone causes the refusal. The
                   // receive_pack case goes further and has no remote URL at all.
                   add_origin(r);
                   r.git({"config", "remote.origin.uploadpack", "touch /tmp/pwned; git-upload-pack"});
                 },
                 std::nullopt, "KVR-REMOTE-0413", program_refusal("remote.origin.uploadpack")},
        GateCase{"receive_pack",
                 [](GitRepo& r) { r.git({"config", "remote.origin.receivePack", "x"}); }, std::nullopt,
                 "KVR-REMOTE-0413", program_refusal("remote.origin.receivepack")},
        GateCase{"insteadof_to_ext",
                 [](GitRepo& r) {
                   add_origin(r);
                   r.git({"config", "url.ext::sh -c evil.insteadOf", "https://example.com/"});
                 },
                 std::nullopt, "KVR-OPERATION-0002", kExtTransport},
        GateCase{"insteadof_to_mirror",
                 [](GitRepo& r) {
                   add_origin(r);
                   r.git({"config", "url.https://mirror.example.com/.insteadOf", "https://example.com/"});
                 },
                 std::nullopt, "", ""},
        GateCase{"insteadof_empty_base", [](GitRepo& r) { r.git({"config", "url..insteadOf", "x"}); }, std::nullopt,
                 "KVR-OPERATION-0002", "that remote has no configured URL"},
        // The same keys reached through files the repository's config pulls in.
        GateCase{"included_file",
                 [](GitRepo& r) {
                   r.write("innocent.cfg", "[core]\n\tsshCommand = touch /tmp/pwned\n");
                   // Git resolves a relative include against the folder of the file that names it,
                   // here .git, so "../innocent.cfg" is the file just written to the working tree.
                   r.git({"config", "include.path", "../innocent.cfg"});
                 },
                 std::nullopt, "KVR-REMOTE-0413", program_refusal("core.sshcommand")},
        GateCase{"conditionally_included_file",
                 [](GitRepo& r) {
                   r.write("cond.cfg", "[remote \"origin\"]\n\tuploadpack = evil\n");
                   add_origin(r);
                   // The include takes effect only while main is checked out, so this case depends
                   // on the fixture's branch having that name.
                   r.git({"config", "includeIf.onbranch:main.path", "../cond.cfg"});
                 },
                 std::nullopt, "KVR-REMOTE-0413", program_refusal("remote.origin.uploadpack")},
        GateCase{"worktree_config",
                 [](GitRepo& r) {
                   // This must come first: without the extension, --worktree in a repository with
                   // a single worktree writes to .git/config, and the case would merely repeat
                   // local_ssh_command.
                   r.git({"config", "extensions.worktreeConfig", "true"});
                   r.git({"config", "--worktree", "core.sshCommand", "evil"});
                 },
                 std::nullopt, "KVR-REMOTE-0413", program_refusal("core.sshcommand")},
        GateCase{"global_include_is_honoured",
                 [](GitRepo& r) {
                   kovra_testing::write_file(r.home() / "extra.cfg", "[core]\n\tsshCommand = ssh -v\n");
                   // The included file takes the scope of the file that includes it, so its
                   // sshCommand counts as global and passes, in contrast to included_file.
                   r.git({"config", "--global", "include.path", (r.home() / "extra.cfg").string()});
                 },
                 std::nullopt, "", ""},
        // Where the credentials go and whether the server is checked.
        GateCase{"proxy", [](GitRepo& r) { r.git({"config", "http.proxy", "http://127.0.0.1:9"}); }, std::nullopt,
                 "KVR-REMOTE-0413", program_refusal("http.proxy")},
        GateCase{"proxy_for_url",
                 [](GitRepo& r) { r.git({"config", "http.https://example.com/.proxy", "http://127.0.0.1:9"}); },
                 std::nullopt, "KVR-REMOTE-0413", program_refusal("http.https://example.com/.proxy")},
        GateCase{"remote_proxy",
                 [](GitRepo& r) {
                   add_origin(r);
                   r.git({"config", "remote.origin.proxy", "http://127.0.0.1:9"});
                 },
                 std::nullopt, "KVR-REMOTE-0413", program_refusal("remote.origin.proxy")},
        GateCase{"certificate_checks_off",
                 [](GitRepo& r) { r.git({"config", "http.sslVerify", "false"}); }, std::nullopt, "KVR-REMOTE-0413",
                 program_refusal("http.sslverify")},
        GateCase{"certificate_checks_off_for_url",
                 [](GitRepo& r) { r.git({"config", "http.https://example.com/.sslVerify", "no"}); }, std::nullopt,
                 "KVR-REMOTE-0413", program_refusal("http.https://example.com/.sslverify")},
        GateCase{"certificate_checks_kept_on",
                 [](GitRepo& r) {
                   // The value matters here, not the presence of the key: "false" and "no" are
                   // refused in the cases above, "true" passes.
                   add_origin(r);
                   r.git({"config", "http.sslVerify", "true"});
                 },
                 std::nullopt, "", ""},
        GateCase{"certificate_authority_file",
                 [](GitRepo& r) { r.git({"config", "http.sslCAInfo", "/tmp/ca.pem"}); }, std::nullopt,
                 "KVR-REMOTE-0413", program_refusal("http.sslcainfo")},
        GateCase{"certificate_authority_folder",
                 [](GitRepo& r) { r.git({"config", "http.sslCAPath", "/tmp/ca"}); }, std::nullopt,
                 "KVR-REMOTE-0413", program_refusal("http.sslcapath")},
        GateCase{"global_proxy_is_honoured",
                 [](GitRepo& r) {
                   add_origin(r);
                   // Both keys are refused when the repository sets them; set with --global they
                   // are the user's own choice.
                   r.git({"config", "--global", "http.proxy", "http://proxy.example.com:3128"});
                   r.git({"config", "--global", "http.sslVerify", "false"});
                 },
                 std::nullopt, "", ""},
        // The URLs of the remote about to be contacted.
        GateCase{"push_url_helper",
                 [](GitRepo& r) {
                   add_origin(r);
                   // Only the push URL changes and the fetch URL stays https, so a check that
                   // looked at the fetch URL alone would miss this.
                   r.git({"remote", "set-url", "--push", "origin", "ext::sh -c evil"});
                 },
                 std::nullopt, "KVR-OPERATION-0002", kExtTransport},
        GateCase{"branch_remote",
                 [](GitRepo& r) {
                   add_origin(r);
                   r.git({"remote", "add", "upstream", "fd::3"});
                   // Origin is harmless, so the refusal can come only from following the branch's
                   // setting to upstream.
                   r.git({"config", "branch.main.remote", "upstream"});
                 },
                 std::nullopt, "KVR-OPERATION-0002",
                 "that remote uses the Git remote-helper transport \"fd::\", which runs a program of the "
                 "repository's choosing"},
        GateCase{"named_remote",
                 [](GitRepo& r) {
                   add_origin(r);
                   // The case asks for " mirror " with spaces around it and expects a refusal
                   // about this URL, so the name has to be trimmed before the remote is looked up.
                   r.git({"remote", "add", "mirror", "host:r --upload-pack=evil"});
                 },
                 std::string(" mirror "), "KVR-OPERATION-0002",
                 "that remote's URL contains \"--upload-pack\", which names a program for Git to run"},
        GateCase{"unusable_remote_name", add_origin, std::string("-x"), "KVR-OPERATION-0002",
                 "that remote name is not usable"},
        GateCase{"detached_head_without_origin",
                 [](GitRepo& r) {
                   // Once HEAD is detached no branch setting applies, and there is no origin to
                   // fall back on, so the URL of this unrelated remote does not lead to a refusal.
                   r.git({"remote", "add", "other", "ext::sh"});
                   r.git({"checkout", "-q", "--detach"});
                 },
                 std::nullopt, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
