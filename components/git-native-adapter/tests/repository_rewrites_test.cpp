// Routes by which a repository's own files could change what its history
// shows, decide whose signatures count, or start git's cleanup of commits
// the user still needs: replacement refs and grafts, a list of allowed
// signers shipped with the repository, and automatic upkeep on settings the
// repository chose. Each test first shows with plain git that the route is
// real, then that the runner's reads and operations do not take it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "git_domain/text.hpp"
#include "git_native_adapter/git_cli.hpp"
#include "kovra_testing/command.hpp"
#include "kovra_testing/git_fixture.hpp"
#include "kovra_testing/scoped_env.hpp"
#include "kovra_testing/temp_dir.hpp"

namespace repository_rewrites_test {

namespace fs = std::filesystem;
using git_domain::SignatureState;
using git_native_adapter::GitCli;
using kovra_testing::GitRepo;
using kovra_testing::ScopedEnv;

std::string trimmed(const std::string& text) { return std::string(git_domain::text::trim(text)); }

template <class Rows>
std::vector<std::string> paths_of(const Rows& files) {
  std::vector<std::string> paths;
  for (const auto& f : files) paths.push_back(f.path);
  return paths;
}

// ---- replacement refs and grafts ---------------------------------------------

// Two real commits ("base", then "real change" to a.txt) and a forged root
// commit by someone else, whose tree also plants a file the real one never
// touched.
struct Rewritten {
  GitRepo repo;
  std::string base, real, forged;
  Rewritten() {
    base = repo.commit_file("a.txt", "one\n", "base");
    real = repo.commit_file("a.txt", "two\n", "real change");
    const std::string a_blob = trimmed(repo.git({"rev-parse", "HEAD:a.txt"}));
    const std::string planted = trimmed(repo.git({"hash-object", "-w", "--stdin"}, "planted\n"));
    const std::string tree =
        trimmed(repo.git({"mktree"}, "100644 blob " + a_blob + "\ta.txt\n100644 blob " + planted + "\tplanted.txt\n"));
    forged = trimmed(repo.git({"hash-object", "-t", "commit", "-w", "--stdin"},
                              "tree " + tree +
                                  "\nauthor Mallory <mallory@example.net> 1700000000 +0000\n"
                                  "committer Mallory <mallory@example.net> 1700000000 +0000\n\nforged subject\n"));
  }
  // What plain git reports for the real commit: subject, author and parents.
  std::string as_plain_git_shows_it() { return trimmed(repo.git({"log", "-1", "--format=%s|%an|%P", real})); }
  std::string as_it_is() const { return "real change|Kovra Tester|" + base; }
};

struct RewriteCase {
  const char* name;
  friend void PrintTo(const RewriteCase& c, std::ostream* os) { *os << c.name; }
  std::function<void(Rewritten&)> rewrite;
};

class RewrittenHistory : public ::testing::TestWithParam<RewriteCase> {};

TEST_P(RewrittenHistory, EveryReadShowsTheCommitItsObjectHolds) {
  Rewritten r;
  GetParam().rewrite(r);
  ASSERT_NE(r.as_plain_git_shows_it(), r.as_it_is()) << "plain git shows the real commit: the route is not real";

  ScopedEnv env({{"HOME", r.repo.home().string()}});
  const GitCli git("git", r.repo.path());
  const auto expect_real = [&](const git_domain::CommitSummary& c, const char* what) {
    EXPECT_EQ(c.oid, r.real) << what;
    EXPECT_EQ(c.subject, "real change") << what;
    EXPECT_EQ(c.author.name, "Kovra Tester") << what;
    EXPECT_EQ(c.parents, std::vector<std::string>{r.base}) << what;
  };

  const auto page = git.log_page(0, 10);
  ASSERT_TRUE(page.has_value()) << page.error().debug_string();
  ASSERT_EQ(page->size(), 2u) << "the real parent is listed";
  expect_real(page->front(), "history page");
  EXPECT_EQ(page->back().oid, r.base);

  const auto detail = git.show_commit(r.real);
  ASSERT_TRUE(detail.has_value()) << detail.error().debug_string();
  expect_real(*detail, "commit details");
  EXPECT_EQ(paths_of(detail->changed_files), std::vector<std::string>{"a.txt"});

  const auto file_history = git.file_log("a.txt", 10);
  ASSERT_TRUE(file_history.has_value()) << file_history.error().debug_string();
  ASSERT_EQ(file_history->size(), 2u);
  expect_real(file_history->front(), "file history");
  const auto planted_history = git.file_log("planted.txt", 10);
  ASSERT_TRUE(planted_history.has_value());
  EXPECT_TRUE(planted_history->empty());

  const auto comparison = git.compare_refs(r.base, "main");
  ASSERT_TRUE(comparison.has_value()) << comparison.error().debug_string();
  ASSERT_EQ(comparison->commits.size(), 1u);
  expect_real(comparison->commits.front(), "comparison");
  EXPECT_EQ(paths_of(comparison->changed_files), std::vector<std::string>{"a.txt"});

  const auto blame = git.run({"blame", "--porcelain", "--", "a.txt"});
  ASSERT_TRUE(blame.has_value()) << blame.error().debug_string();
  EXPECT_TRUE(blame->text().starts_with(r.real)) << blame->text();
  EXPECT_EQ(blame->text().find("Mallory"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Routes, RewrittenHistory,
    ::testing::Values(
        RewriteCase{"replacement_ref", [](Rewritten& r) { r.repo.git({"replace", r.real, r.forged}); }},
        // git of this age lets the configuration switch replacements back on
        // over the environment that turned them off.
        RewriteCase{"replacement_ref_switched_on_in_the_configuration",
                    [](Rewritten& r) {
                      r.repo.git({"replace", r.real, r.forged});
                      r.repo.git({"config", "core.useReplaceRefs", "true"});
                    }},
        RewriteCase{"graft_hiding_the_parent",
                    [](Rewritten& r) { kovra_testing::write_file(r.repo.path() / ".git/info/grafts", r.real + "\n"); }},
        RewriteCase{"graft_naming_another_parent", [](Rewritten& r) {
                      kovra_testing::write_file(r.repo.path() / ".git/info/grafts", r.real + " " + r.forged + "\n");
                    }}),
    [](const auto& info) { return std::string(info.param.name); });

// An operation builds on the object itself too: a hard reset checks out the
// commit's own tree, not the one its replacement plants.
TEST(ReplacedCommits, AHardResetChecksOutTheCommitsOwnTree) {
  Rewritten r;
  r.repo.git({"replace", r.real, r.forged});
  {
    ScopedEnv env({{"HOME", r.repo.home().string()}});
    const GitCli git("git", r.repo.path());
    const auto reset = git.run({"reset", "-q", "--hard", "HEAD"});
    ASSERT_TRUE(reset.has_value()) << reset.error().debug_string();
    EXPECT_FALSE(fs::exists(r.repo.path() / "planted.txt"));
    EXPECT_EQ(r.repo.read("a.txt"), "two\n");
  }
  r.repo.git({"reset", "-q", "--hard", "HEAD"});
  EXPECT_TRUE(fs::exists(r.repo.path() / "planted.txt")) << "plain git kept the real tree: the route is not real";
}

// ---- signatures vouched for by the repository ---------------------------------

// One commit signed with a stranger's SSH key, and the repository's own
// configuration naming a list of allowed signers it ships, which gives the
// stranger's key every address.
struct StrangerSigned {
  GitRepo repo;
  fs::path key = repo.home() / "stranger";
  bool made = false;
  StrangerSigned() {
    const auto generated =
        kovra_testing::run_command({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "stranger", "-f", key.string()});
    if (generated.exit_code != 0) return;
    repo.write("a.txt", "a\n");
    repo.git({"add", "a.txt"});
    repo.git({"-c", "gpg.format=ssh", "-c", "user.signingKey=" + key.string(), "commit", "-q", "-S", "-m", "signed"});
    kovra_testing::write_file(repo.path() / ".git" / "allowed_signers",
                              "* " + kovra_testing::read_file(key.string() + ".pub"));
    repo.git({"config", "gpg.ssh.allowedSignersFile", (repo.path() / ".git" / "allowed_signers").string()});
    made = true;
  }
  [[nodiscard]] std::string public_key() const { return kovra_testing::read_file(key.string() + ".pub"); }
};

TEST(SignatureTrust, ARepositorysOwnListOfSignersDoesNotMakeAStrangersSignatureValid) {
  StrangerSigned s;
  if (!s.made) GTEST_SKIP() << "ssh-keygen could not make a key here";
  ASSERT_EQ(trimmed(s.repo.git({"log", "-1", "--format=%G?"})), "G")
      << "plain git does not trust the repository's list: the route is not real";

  ScopedEnv env({{"HOME", s.repo.home().string()}});
  const GitCli git("git", s.repo.path());
  const auto page = git.log_page(0, 10);
  ASSERT_TRUE(page.has_value()) << page.error().debug_string();
  ASSERT_EQ(page->size(), 1u);
  // A good signature by a key the user never vouched for.
  EXPECT_EQ(page->front().signature, SignatureState::Unknown);
  const auto detail = git.show_commit(s.repo.head());
  ASSERT_TRUE(detail.has_value()) << detail.error().debug_string();
  EXPECT_EQ(detail->signature, SignatureState::Unknown);
  const auto file_history = git.file_log("a.txt", 10);
  ASSERT_TRUE(file_history.has_value());
  ASSERT_EQ(file_history->size(), 1u);
  EXPECT_EQ(file_history->front().signature, SignatureState::Unknown);
  // Verification (what a merge that asks for verified signatures runs) does
  // not pass it either.
  ASSERT_EQ(s.repo.git_result({"verify-commit", s.repo.head()}).exit_code, 0);
  const auto verified = git.run_allow_failure({"verify-commit", s.repo.head()});
  ASSERT_TRUE(verified.has_value());
  EXPECT_FALSE(verified->success()) << verified->stderr;
}

// The user's own list keeps deciding: a key the user vouches for in the
// global configuration shows as valid, whatever the repository names.
TEST(SignatureTrust, TheUsersOwnListOfSignersDecides) {
  StrangerSigned s;
  if (!s.made) GTEST_SKIP() << "ssh-keygen could not make a key here";
  const fs::path users = s.repo.home() / "my_signers";
  kovra_testing::write_file(users, "tester@example.com " + s.public_key());
  s.repo.git({"config", "--global", "gpg.ssh.allowedSignersFile", users.string()});
  ScopedEnv env({{"HOME", s.repo.home().string()}});
  const GitCli git("git", s.repo.path());
  const auto page = git.log_page(0, 10);
  ASSERT_TRUE(page.has_value()) << page.error().debug_string();
  ASSERT_EQ(page->size(), 1u);
  EXPECT_EQ(page->front().signature, SignatureState::SignedValid);
}

// ---- automatic upkeep on the repository's settings ----------------------------

// A clone of an upstream repository with a few packs and settings that make
// git's automatic upkeep expire every reflog entry at once and prune what
// only the reflog reached; the user reset a commit away, so only the reflog
// holds it. Upstream has one commit the clone has not fetched yet; branch
// "side" merges cleanly and branch "clash" conflicts with main.
struct UpkeepTrap {
  GitRepo upstream;
  kovra_testing::TempDir folder{"kovra-clone"};
  GitRepo repo{folder.path() / "clone", upstream.shared_home()};
  std::string lost;
  UpkeepTrap() {
    upstream.commit_file("base.txt", "base\n", "base");
    upstream.git({"clone", "-q", upstream.path().string(), repo.path().string()});
    repo.branch("side");
    repo.checkout("side");
    repo.commit_file("side.txt", "side\n", "side");
    repo.checkout("main");
    repo.branch("clash");
    repo.checkout("clash");
    repo.commit_file("base.txt", "clash\n", "clash");
    repo.checkout("main");
    repo.commit_file("base.txt", "main\n", "main");
    for (const char* name : {"g1.txt", "g2.txt"}) {
      repo.commit_file(name, std::string(name) + "\n", name);
      repo.git({"repack", "-q"});
    }
    lost = repo.commit_file("lost.txt", "work\n", "work the user reset away");
    repo.git({"reset", "-q", "--hard", "HEAD~1"});
    upstream.commit_file("up.txt", "up\n", "upstream moved");
    for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
             {"gc.auto", "1"},
             {"gc.autoPackLimit", "1"},
             {"gc.autoDetach", "false"},
             {"gc.pruneExpire", "now"},
             {"gc.reflogExpire", "now"},
             {"gc.reflogExpireUnreachable", "now"}}) {
      repo.git({"config", key, value});
    }
  }
  bool lost_exists() { return repo.git_result({"cat-file", "-e", lost + "^{commit}"}).exit_code == 0; }
};

struct UpkeepStep {
  std::vector<std::string> args;
  bool may_fail = false;  // a step that stops for conflicts
};

struct UpkeepCase {
  const char* name;
  friend void PrintTo(const UpkeepCase& c, std::ostream* os) { *os << c.name; }
  std::vector<UpkeepStep> steps;
};

class AutomaticUpkeep : public ::testing::TestWithParam<UpkeepCase> {};

TEST_P(AutomaticUpkeep, NoRunStartsItAndTheReflogOnlyCommitSurvives) {
  {
    UpkeepTrap control;
    ASSERT_TRUE(control.lost_exists());
    for (const auto& step : GetParam().steps) (void)control.repo.git_result(step.args);
    ASSERT_FALSE(control.lost_exists()) << "plain git kept the commit: the route is not real";
  }
  UpkeepTrap t;
  ScopedEnv env({{"HOME", t.repo.home().string()}});
  const GitCli git("git", t.repo.path());
  for (const auto& step : GetParam().steps) {
    const auto ran = git.run_allow_failure(step.args);
    ASSERT_TRUE(ran.has_value()) << ran.error().debug_string();
    if (!step.may_fail) {
      EXPECT_TRUE(ran->success()) << GitCli::argv_summary(step.args) << ": " << ran->stderr;
    }
  }
  EXPECT_TRUE(t.lost_exists());
}

INSTANTIATE_TEST_SUITE_P(
    Operations, AutomaticUpkeep,
    ::testing::Values(
        UpkeepCase{"fetch", {{{"fetch", "origin"}}}},
        UpkeepCase{"merge", {{{"merge", "--no-edit", "side"}}}},
        UpkeepCase{"pull", {{{"pull", "--no-rebase", "--no-edit", "origin", "main"}}}},
        UpkeepCase{"commit", {{{"commit", "--allow-empty", "-m", "more"}}}},
        // A pick that stops for a conflict finishes with `--continue`, which
        // commits through a git of its own.
        UpkeepCase{"cherry_pick",
                   {{{"cherry-pick", "clash"}, true},
                    {{"checkout", "--theirs", "--", "base.txt"}},
                    {{"add", "base.txt"}},
                    {{"-c", "core.editor=true", "cherry-pick", "--continue"}}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The user's own upkeep still runs when asked for by name.
TEST(AutomaticUpkeep, MaintenanceTheUserAsksForStillRuns) {
  UpkeepTrap t;
  ScopedEnv env({{"HOME", t.repo.home().string()}});
  const GitCli git("git", t.repo.path());
  const auto packed = git.run({"maintenance", "run", "--task=pack-refs"});
  ASSERT_TRUE(packed.has_value()) << packed.error().debug_string();
  EXPECT_NE(kovra_testing::read_file(t.repo.path() / ".git" / "packed-refs").find("refs/heads/side"),
            std::string::npos);
  const auto graph = git.run({"maintenance", "run", "--task=commit-graph"});
  ASSERT_TRUE(graph.has_value()) << graph.error().debug_string();
  EXPECT_TRUE(fs::exists(t.repo.path() / ".git" / "objects" / "info" / "commit-graphs"));
  EXPECT_TRUE(t.lost_exists());
}

}  // namespace repository_rewrites_test
