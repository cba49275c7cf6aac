// The read-only remote access test: the classification of failures, the
// default branch a remote advertises, and real lookups against a local bare
// repository and loopback servers that fail in each of the ways a remote can.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "clone_loopback_server.hpp"
#include "git_native_adapter/remote_access.hpp"
#include "history_test_support.hpp"

namespace {

using git_domain::RemoteAccessCheck;
using git_domain::RemoteAccessStatus;
using git_native_adapter::classify_remote_access_failure;
using git_native_adapter::default_branch_from_ls_remote;
using history_test::LoopbackServer;
using history_test::HistoryRepoTest;

// One row of the text classification: what git or ssh wrote, and the status it must map to. Empty
// text is a valid row and maps to Failed.
struct ClassificationCase {
  std::string stderr_text;
  RemoteAccessStatus expected;
};

class RemoteAccessClassification : public ::testing::TestWithParam<ClassificationCase> {};

// Needs no repository or server, since the classifier works on text alone. Besides the status, a
// failure must keep the name it was given, stay unreachable and carry no default branch. The text
// is streamed into the failure message because these rows have no labels of their own.
TEST_P(RemoteAccessClassification, FirstMatchingCauseDecides) {
  const RemoteAccessCheck check = classify_remote_access_failure("origin", GetParam().stderr_text);
  EXPECT_EQ(check.status, GetParam().expected) << GetParam().stderr_text;
  EXPECT_EQ(check.remote, "origin");
  EXPECT_FALSE(check.reachable);
  EXPECT_FALSE(check.default_branch.has_value());
}

// Rows with mixed capitals pin that matching ignores case, and rows with two causes pin the order
// of the checks. For example, "command not found" alone gives Failed, but with "repository 'x' not
// found" after it the result is RepositoryNotFound, so a bare "not found" must not count as a
// missing repository.
INSTANTIATE_TEST_SUITE_P(
    Rows, RemoteAccessClassification,
    ::testing::Values(
        ClassificationCase{"Host key verification failed.\nfatal: Could not read from remote repository.",
                           RemoteAccessStatus::HostKey},
        ClassificationCase{"FATAL ERROR: Host key is not cached", RemoteAccessStatus::HostKey},
        ClassificationCase{"SSL certificate problem: self-signed certificate", RemoteAccessStatus::Certificate},
        ClassificationCase{"server certificate verification failed. CAfile: none", RemoteAccessStatus::Certificate},
        ClassificationCase{"Could not resolve host: example.invalid", RemoteAccessStatus::Network},
        ClassificationCase{"ssh: connect to host h port 22: Network is unreachable", RemoteAccessStatus::Network},
        ClassificationCase{"Failed to connect to 127.0.0.1 port 9: Connection refused",
                           RemoteAccessStatus::HostUnreachable},
        ClassificationCase{"Connection timed out", RemoteAccessStatus::HostUnreachable},
        ClassificationCase{"fatal: '/nope' does not appear to be a git repository",
                           RemoteAccessStatus::RepositoryNotFound},
        // Both a missing repository and a refusal: the repository row comes first.
        ClassificationCase{"remote: Repository Not Found.\nfatal: Authentication Failed for 'https://h/r.git'",
                           RemoteAccessStatus::RepositoryNotFound},
        ClassificationCase{"remote: token EXPIRED\nfatal: Authentication failed", RemoteAccessStatus::CredentialsExpired},
        ClassificationCase{"remote: Invalid username or token.", RemoteAccessStatus::CredentialsExpired},
        // Prompts being off is the reason the user name could not be read:
        // credentials are missing, not refused.
        ClassificationCase{"fatal: could not read Username for 'https://h': terminal prompts disabled",
                           RemoteAccessStatus::CredentialsRequired},
        ClassificationCase{"FATAL: Could Not Read Username for 'https://h': Terminal Prompts Disabled",
                           RemoteAccessStatus::CredentialsRequired},
        ClassificationCase{"git@h: Permission denied (publickey).", RemoteAccessStatus::AccessDenied},
        ClassificationCase{"remote: HTTP Basic: Access denied", RemoteAccessStatus::AccessDenied},
        ClassificationCase{"The requested URL returned error: 500", RemoteAccessStatus::Failed},
        ClassificationCase{"", RemoteAccessStatus::Failed},
        // A program the shell could not find says nothing about the repository.
        ClassificationCase{"sh: 1: git-remote-hg: command not found", RemoteAccessStatus::Failed},
        ClassificationCase{"bash: ssh: command not found\nfatal: remote end hung up", RemoteAccessStatus::Failed},
        ClassificationCase{"command not found; fatal: repository 'x' not found",
                           RemoteAccessStatus::RepositoryNotFound}));

// Compares whole messages, so a change of wording has to be made here too. A fragment of git's
// output is enough to pick the cause, and text that matches none gets the general advice.
TEST(RemoteAccessClassificationText, MessagesAreTheAdviceOfTheirCause) {
  EXPECT_EQ(classify_remote_access_failure("o", "terminal prompts disabled").message,
            "Git needs credentials, but the app does not collect them. Configure SSH or your system credential "
            "helper, then try again.");
  EXPECT_EQ(classify_remote_access_failure("o", "no idea").message,
            "Git could not verify this remote. Check the remote URL and your normal Git setup, then try again.");
  // This spelling is not among the rows above, so it also covers one more way a certificate
  // failure is worded.
  EXPECT_EQ(classify_remote_access_failure("o", "certificate verify failed").message,
            "Git could not verify the server certificate. Check the self-hosted certificate chain or your system "
            "trust settings; do not disable verification.");
}

// The input is what ls-remote prints when asked for symbolic refs: "ref: ", the target, a tab and
// the name of the ref that points there. The full ref name is returned, not the short branch name.
TEST(DefaultBranchFromLsRemote, OnlyASymbolicHeadToABranchCounts) {
  const std::string oid(40, 'a');
  EXPECT_EQ(default_branch_from_ls_remote("ref: refs/heads/main\tHEAD\n" + oid + "\tHEAD\n"), "refs/heads/main");
  // With CRLF endings the carriage return sticks to HEAD, so it has to be dropped before the name
  // is compared.
  EXPECT_EQ(default_branch_from_ls_remote("ref: refs/heads/trunk\tHEAD\r\n" + oid + "\tHEAD\r\n"),
            "refs/heads/trunk");
  // An id alone, as a remote with a detached HEAD sends, names no branch, so there is no guess
  // from the id.
  EXPECT_EQ(default_branch_from_ls_remote(oid + "\tHEAD\n"), std::nullopt);
  EXPECT_EQ(default_branch_from_ls_remote("ref: refs/tags/v1\tHEAD\n"), std::nullopt);
  // The prefix with no branch name after it is refused, and so, on the next line, is a space where
  // the tab belongs.
  EXPECT_EQ(default_branch_from_ls_remote("ref: refs/heads/\tHEAD\n"), std::nullopt);
  EXPECT_EQ(default_branch_from_ls_remote("ref: refs/heads/main HEAD\n"), std::nullopt);
  // A symbolic ref other than HEAD is skipped without ending the search, and spaces around HEAD
  // are ignored: the first line is passed over and the second gives main.
  EXPECT_EQ(default_branch_from_ls_remote("ref: refs/heads/x\trefs/heads/y\nref: refs/heads/main\t HEAD \n"),
            "refs/heads/main");
  EXPECT_EQ(default_branch_from_ls_remote(""), std::nullopt);
}

class RemoteAccess : public HistoryRepoTest {
 protected:
  // Gives main a commit, so that there is a branch to push to a remote.
  RemoteAccess() { repo_.commit_file("a", "1\n", "one"); }

  // Adds the URL as origin and looks it up with spaces around the name, so callers that expect
  // "origin" back also check the trimming. Git refuses to add a remote that exists, so call this
  // once per test.
  git_domain::Result<RemoteAccessCheck> test_url(const std::string& url) {
    repo_.git({"remote", "add", "origin", url});
    return cli().test_remote_access(" origin ");
  }

  // A `ssh` for the user's own configuration that prints what a real ssh or
  // server prints and fails.
  void global_ssh_printing(const std::string& text) {
    const auto script = tools_.path() / "ssh";
    // The text goes between single quotes, so it must not contain one. It is an argument of printf
    // and not its format, which keeps percent signs as they are. Status 255 is what ssh itself
    // returns on an error.
    kovra_testing::write_file(script, "#!/bin/sh\nprintf '%s\\n' '" + text + "' >&2\nexit 255\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    // The setting has to be global: the same key in the repository's own configuration stops the
    // lookup before git contacts the remote.
    repo_.git({"config", "--global", "core.sshCommand", script.string()});
  }
  void global_credential_helper() {
    // The leading "!" makes git run this as a shell snippet. The function ignores the operation
    // git passes and always prints the same user name and password, so a 401 after it means
    // refused credentials, not missing ones.
    repo_.git({"config", "--global", "credential.helper", "!f() { echo username=ann; echo password=stale; }; f"});
  }
  // An HTTP server answering every request with `status`, a text body and,
  // for 401, a Basic challenge.
  void serve_every_request(int status, std::string body = {}) {
    // The handler runs after this function has returned, so it captures the status and body by
    // value. GET is enough because git's first request over HTTP is a GET, and an error there ends
    // the exchange.
    server_.routes().Get(".*", [status, body](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      if (status == 401) res.set_header("WWW-Authenticate", "Basic realm=\"repos\"");
      // Git repeats a server's error body as "remote:" lines only when it is plain text, so the
      // type decides whether the classifier ever sees it.
      if (!body.empty()) res.set_content(body, "text/plain");
    });
    server_.start();
  }

  kovra_testing::TempDir tools_{"kovra-tools"};
  // Stays unstarted unless a test calls serve_every_request.
  LoopbackServer server_;
};

// The local branch is main and the remote's is trunk, so the expected answer can only come from
// the remote. The push matters too: until trunk exists, the bare repository's HEAD points at
// nothing and has no id to list.
TEST_F(RemoteAccess, ReachableBareRepositoryReportsItsDefaultBranch) {
  kovra_testing::GitRepo remote({.bare = true, .initial_branch = "trunk", .object_format = ""});
  repo_.git({"push", "-q", remote.path().string(), "main:trunk"});
  auto check = test_url(remote.path().string());
  ASSERT_TRUE(check.has_value()) << check.error().debug_string();
  EXPECT_EQ(check->remote, "origin");
  EXPECT_TRUE(check->reachable);
  EXPECT_EQ(check->status, RemoteAccessStatus::Ok);
  EXPECT_EQ(check->message, "The remote accepted a read-only ref lookup.");
  EXPECT_EQ(check->default_branch, "refs/heads/trunk");
}

// These come back as errors, whereas a remote that fails to answer yields a check with a status.
// The second name is not configured either, yet it is reported as unusable, so the form of the
// name is judged first. Git could take a leading dash for an option.
TEST_F(RemoteAccess, NamesThatAreNotUsableOrNotConfiguredAreErrors) {
  auto missing = cli().test_remote_access("upstream");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().what_happened(), "the requested remote is not configured for this repository");
  auto option_like = cli().test_remote_access("-upload-pack=x");
  ASSERT_FALSE(option_like.has_value());
  EXPECT_EQ(option_like.error().what_happened(), "that remote name is not usable");
}

// The URL is https, so git would not use the ssh command for it, but its presence in the
// repository's configuration is enough to stop the lookup.
TEST_F(RemoteAccess, TheRepositorysOwnProgramSettingsStopTheLookup) {
  repo_.git({"remote", "add", "origin", "https://example.invalid/r.git"});
  repo_.git({"config", "core.sshCommand", "touch /tmp/kovra-should-not-run"});
  auto check = cli().test_remote_access("origin");
  ASSERT_FALSE(check.has_value());
  EXPECT_EQ(check.error().code(), "KVR-REMOTE-0413");
}

// One lookup per way a remote can fail, each against a real git talking to
// a loopback server (or, for SSH, to the user's configured ssh command).
struct FailureRow {
  // Becomes the end of the test's name, so it must be unique and made of letters, digits or
  // underscores.
  std::string label;
  RemoteAccessStatus expected;
  // Runs inside the test body, because a server's port is not known until it has started. The word
  // class declares the fixture, which is defined below because it needs this struct.
  std::function<std::string(class RemoteAccessFailures&)> arrange;  // returns the remote URL
};

// Adds parameters through WithParamInterface because RemoteAccess already derives from the test
// base class. The using lines make protected helpers public, since the rows' lambdas are not
// members.
class RemoteAccessFailures : public RemoteAccess, public ::testing::WithParamInterface<FailureRow> {
 public:
  using RemoteAccess::global_credential_helper;
  using RemoteAccess::global_ssh_printing;
  using RemoteAccess::serve_every_request;
  LoopbackServer& server() { return server_; }
  // Declared before the TLS server, so it is destroyed after it. Both stay null except in the row
  // that needs them.
  std::unique_ptr<history_test::SelfSignedCertificate> certificate;
  std::unique_ptr<LoopbackServer> tls_server;
};

// A remote that fails is still a successful lookup with a value. The clock starts after the row is
// arranged, so making a certificate or starting a server does not count. The limit catches a git
// that hangs, for instance waiting for input.
TEST_P(RemoteAccessFailures, IsClassified) {
  const std::string url = GetParam().arrange(*this);
  const auto started = std::chrono::steady_clock::now();
  auto check = test_url(url);
  ASSERT_TRUE(check.has_value()) << check.error().debug_string();
  EXPECT_EQ(check->status, GetParam().expected) << check->message;
  EXPECT_FALSE(check->reachable);
  EXPECT_FALSE(check->default_branch.has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
}

// A fetch that meets the same failure carries its kind beside git's words,
// for the refusals of who the user is and for a remote out of reach; the
// other failures name no kind.
TEST_P(RemoteAccessFailures, AFetchNamesItsKind) {
  // Arranges the failure anew, as each test has its own fixture, and adds the remote directly
  // because the fetch takes the place of the lookup. Here the failure is an error and not a value.
  const std::string url = GetParam().arrange(*this);
  repo_.git({"remote", "add", "origin", url});
  auto fetched = cli().fetch(nullptr);
  ASSERT_FALSE(fetched.has_value());
  using S = RemoteAccessStatus;
  const S status = GetParam().expected;
  // Stays empty for Certificate, RepositoryNotFound and Failed, and the comparison below then
  // requires that the error has no kind. An unknown host key counts as authentication, not as
  // unreachable.
  std::optional<std::string> kind;
  if (status == S::HostKey || status == S::CredentialsRequired || status == S::CredentialsExpired ||
      status == S::AccessDenied) {
    kind = "authentication";
  }
  if (status == S::Network || status == S::HostUnreachable) kind = "unreachable";
  EXPECT_EQ(git_domain::error::failure_kind_of(fetched.error()), kind) << fetched.error().debug_string();
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RemoteAccessFailures,
    ::testing::Values(
        FailureRow{"HostKey", RemoteAccessStatus::HostKey,
                   [](RemoteAccessFailures& t) {
                     // The script stands in for ssh, so the host in the URL is never contacted.
                     t.global_ssh_printing("Host key verification failed.");
                     return std::string("ssh://git@example.invalid/r.git");
                   }},
        FailureRow{"SelfSignedCertificate", RemoteAccessStatus::Certificate,
                   [](RemoteAccessFailures& t) {
                     t.certificate = std::make_unique<history_test::SelfSignedCertificate>();
                     t.tls_server = std::make_unique<LoopbackServer>(t.certificate->cert, t.certificate->key);
                     // The handshake should fail before this answers. If the certificate were
                     // accepted, the 404 would show up as RepositoryNotFound and the row would
                     // fail.
                     t.tls_server->routes().Get(".*", [](const httplib::Request&, httplib::Response& res) {
                       res.status = 404;
                     });
                     t.tls_server->start();
                     return t.tls_server->url("/r.git");
                   }},
        FailureRow{"UnresolvableHost", RemoteAccessStatus::Network,
                   [](RemoteAccessFailures&) { return std::string("https://kovra-remote.invalid/r.git"); }},
        FailureRow{"ConnectionRefused", RemoteAccessStatus::HostUnreachable,
                   [](RemoteAccessFailures&) {
                     // Nothing listens on the port, so the connection is refused at once and the
                     // row does not wait for a timeout.
                     return "http://127.0.0.1:" + std::to_string(history_test::closed_loopback_port()) + "/r.git";
                   }},
        FailureRow{"RepositoryNotFound", RemoteAccessStatus::RepositoryNotFound,
                   [](RemoteAccessFailures& t) {
                     t.serve_every_request(404);
                     return t.server().url("/missing.git");
                   }},
        FailureRow{"ExpiredToken", RemoteAccessStatus::CredentialsExpired,
                   [](RemoteAccessFailures& t) {
                     t.global_credential_helper();
                     // Git gets a 401, asks the helper, sends ann's password and gets a second
                     // 401. The body then reaches the classifier, whose "Invalid username or
                     // token" row gives CredentialsExpired.
                     t.serve_every_request(401, "Invalid username or token.\n");
                     return t.server().url("/r.git");
                   }},
        FailureRow{"NoCredentials", RemoteAccessStatus::CredentialsRequired,
                   [](RemoteAccessFailures& t) {
                     // With no helper and prompts off, git has nothing to send after the 401 and
                     // stops at reading the user name.
                     t.serve_every_request(401);
                     return t.server().url("/r.git");
                   }},
        FailureRow{"RejectedCredentials", RemoteAccessStatus::AccessDenied,
                   [](RemoteAccessFailures& t) {
                     t.global_credential_helper();
                     // Differs from ExpiredToken only in having no body: without words about the
                     // token, the refusal is plain AccessDenied.
                     t.serve_every_request(401);
                     return t.server().url("/r.git");
                   }},
        FailureRow{"ServerError", RemoteAccessStatus::Failed,
                   [](RemoteAccessFailures& t) {
                     t.serve_every_request(500);
                     return t.server().url("/r.git");
                   }}),
    [](const ::testing::TestParamInfo<FailureRow>& info) { return info.param.label; });

}  // namespace
