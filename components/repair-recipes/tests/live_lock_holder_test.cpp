// A lock that a live git of the repository may hold is never called stale
// nor moved away, whichever worktree that git works in and however it was
// pointed at the repository; and nothing of that git's command line but its
// subcommand reaches a finding, the database, a report or the log. Each git
// here runs outside the test's own process tree, as the user's would.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "detached_process.hpp"
#include "git_domain/json.hpp"
#include "kovra_testing/log_capture.hpp"
#include "repair_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using namespace repair_test;

// Probes the three paths in order and returns the first that exists. With none present it still
// returns /usr/bin/git, so a caller gets a path but no sign that git is missing.
fs::path git_program() {
  for (const fs::path candidate : {"/usr/bin/git", "/bin/git", "/usr/local/bin/git"}) {
    if (fs::exists(candidate)) return candidate;
  }
  return "/usr/bin/git";
}

class LiveHolder : public RepairFixture {
 protected:
  kovra_testing::TempDir linked_parent{"kovra-linked"};
  kovra_testing::TempDir elsewhere{"kovra-elsewhere"};
  // Only a path until the test has "git worktree add" create it. Its last component also names
  // git's own folder for that worktree, so the table's "worktrees/linked/index.lock" depends on
  // the word "linked". It is built from linked_parent and must be declared after it.
  fs::path linked = linked_parent.path() / "linked";
  // A folder beside the repository whose name begins with the repository's.
  fs::path sibling = repo.path().string() + "-old";

  // The sibling is a bare path with no TempDir to own it, so it is removed here. remove_all
  // accepts a path that does not exist, which covers tests that never create it.
  ~LiveHolder() override { fs::remove_all(sibling); }

  // Later writes win: the repository's environment first, then the fixed PATH, then the case's own
  // entries, which may therefore replace either.
  std::map<std::string, std::string> holder_env(const std::vector<std::pair<std::string, std::string>>& extra = {}) {
    auto env = repo.env();
    env["PATH"] = "/usr/bin:/bin";
    for (const auto& [k, v] : extra) env[k] = v;
    return env;
  }

  // Replaces the first occurrence of each placeholder and leaves other text alone. With the
  // repository at /tmp/r, "--git-dir={git}/worktrees/linked" becomes
  // "--git-dir=/tmp/r/.git/worktrees/linked".
  std::string fill(std::string text) const {
    for (auto [key, value] : {std::pair{std::string("{git}"), (repo.path() / ".git").string()},
                              std::pair{std::string("{repo}"), repo.path().string()},
                              std::pair{std::string("{wt}"), linked.string()}}) {
      if (auto at = text.find(key); at != std::string::npos) text.replace(at, key.size(), value);
    }
    return text;
  }
};

struct LiveCase {
  enum Folder { Linked, Elsewhere, Sibling };
  std::string name;
  Folder cwd;
  std::vector<std::string> leading_args;  // before "cat-file --batch"; "{git}", "{repo}", "{wt}" filled in
  std::vector<std::pair<std::string, std::string>> env;
  // Must hold at least one entry, because the non-blocking path reads front().
  std::vector<std::string> locks;  // relative to the common git directory
  bool blocks;
  // GoogleTest finds this by argument-dependent lookup and prints the case's name instead of a
  // dump of its bytes.
  friend void PrintTo(const LiveCase& c, std::ostream* os) { *os << c.name; }
};

class LiveLockHolder : public LiveHolder, public ::testing::WithParamInterface<LiveCase> {};

TEST_P(LiveLockHolder, BlocksTheRepairAndKeepsTheLock) {
  const LiveCase& c = GetParam();
  repo.commit_file("a.txt", "a\n", "first");
  // Worktree and sibling are made before the locks are planted, since a git command that needs a
  // planted lock would fail. The new branch is needed because git refuses to check out one branch
  // in two worktrees.
  repo.git({"worktree", "add", "-q", "-b", "side", linked.string()});
  repo.git({"init", "-q", sibling.string()});
  for (const auto& lock : c.locks) kovra_testing::write_file(repo.path() / ".git" / lock, "held\n");

  // With no git running, the locks are stale and the repair is offered.
  const auto before = scan();
  const auto* group = group_for(before, "stale-lock-quarantine");
  ASSERT_NE(group, nullptr) << "no stale-lock group before the holder starts: "
                            << git_domain::json::write_text(before).substr(0, 3000);
  // The id is taken while no holder runs and used once one does, so the refusal below has to come
  // from a check made at repair time, not from the earlier scan.
  const std::string group_id = group->id;

  std::vector<std::string> args;
  for (const auto& a : c.leading_args) args.push_back(fill(a));
  // Git accepts its global options only before the subcommand, hence the order. "cat-file --batch"
  // reads object names from standard input, so it lives on while that stays open.
  args.insert(args.end(), {"cat-file", "--batch"});
  const fs::path cwd = c.cwd == LiveCase::Linked ? linked : c.cwd == LiveCase::Sibling ? sibling : elsewhere.path();
  DetachedProcess holder(git_program(), args, cwd, holder_env(c.env));
  ASSERT_TRUE(holder.wait_running("git")) << c.name;

  auto run = doctor.run_recipe(runner, orchestrator, git(), "repo-1", group_id, "stale-lock-quarantine");
  // The holder works in another repository, so the repair must succeed and the lock must be gone.
  if (!c.blocks) {
    ASSERT_TRUE(run.has_value()) << run.error().to_text();
    EXPECT_FALSE(fs::exists(repo.path() / ".git" / c.locks.front())) << "a git elsewhere holds nothing here";
    return;
  }
  ASSERT_FALSE(run.has_value()) << c.name << ": the repair ran beside a live git";
  EXPECT_EQ(run.error().what_happened(),
            "Recipe precondition is not satisfied: No git process works in this repository. The finding may have "
            "changed: rescan first.");
  // Comparing the content, not just existence, also catches a lock that was moved away and created
  // anew.
  for (const auto& lock : c.locks) {
    EXPECT_EQ(kovra_testing::read_file(repo.path() / ".git" / lock), "held\n") << lock;
  }
  // The refusal comes before any operation or capsule is recorded.
  EXPECT_TRUE(rows("SELECT id FROM operations").empty());
  EXPECT_TRUE(rows("SELECT id FROM capsules").empty());

  // Scanned now, every lock is held by that git, named by pid and
  // subcommand, and no repair is offered for any of them.
  const auto after = scan();
  EXPECT_EQ(group_for(after, "stale-lock-quarantine"), nullptr);
  // Counting the findings keeps the loop from passing on an empty report: the linked worktree case
  // plants three locks and must yield three.
  std::size_t live = 0;
  const std::string named = "pid " + std::to_string(holder.pid()) + ": git cat-file";
  for (const auto& g : after.groups) {
    for (const auto& f : g.findings) {
      if (!f.title.starts_with("Lock file present: ")) continue;
      ++live;
      EXPECT_NE(f.summary.find(named), std::string::npos) << f.summary;
      EXPECT_TRUE(f.supported_repair_recipe_ids.empty());
    }
  }
  EXPECT_EQ(live, c.locks.size());
}

// The option rows put a value such as "x.y=z" or "ns" before the git directory, where it could be
// mistaken for the subcommand, and give --git-dir both joined and as two arguments. In the last
// row /tmp/r-old starts with the text /tmp/r, so comparing paths as plain strings would wrongly
// block the repair.
INSTANTIATE_TEST_SUITE_P(
    Table, LiveLockHolder,
    ::testing::Values(
        LiveCase{"inLinkedWorktree",
                 LiveCase::Linked,
                 {},
                 {},
                 {"worktrees/linked/index.lock", "packed-refs.lock", "refs/heads/x.lock"},
                 true},
        LiveCase{"configValueBeforeGitDir", LiveCase::Elsewhere, {"-c", "x.y=z", "--git-dir={git}"}, {}, {"index.lock"}, true},
        LiveCase{"namespaceBeforeGitDir", LiveCase::Elsewhere, {"--namespace", "ns", "--git-dir", "{git}"}, {},
                 {"packed-refs.lock"}, true},
        LiveCase{"configEnvBeforeGitDirAndWorkTree", LiveCase::Elsewhere,
                 {"--config-env=a.b=B", "--git-dir={git}", "--work-tree={repo}"}, {{"B", "v"}}, {"index.lock"}, true},
        LiveCase{"configEnvBeforeLinkedGitDir", LiveCase::Elsewhere,
                 {"--config-env=a.b=B", "--git-dir={git}/worktrees/linked", "--work-tree={wt}"}, {{"B", "v"}},
                 {"worktrees/linked/index.lock"}, true},
        LiveCase{"siblingFolder", LiveCase::Sibling, {}, {}, {"index.lock"}, false}),
    [](const auto& info) { return info.param.name; });

// A loopback socket that takes connections and never answers, so a fetch
// against it waits.
class SilentListener {
 public:
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Zeroed, so the port is 0 and the kernel picks a free one, which getsockname then reports.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // The chain stops at the first failing call. No accept is needed: the kernel completes
    // connections into the backlog, so a client connects and then waits for a reply.
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      ADD_FAILURE() << "cannot listen on loopback";
      return;
    }
    port_ = ntohs(address.sin_port);
  }
  ~SilentListener() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor a second time.
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  [[nodiscard]] int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

struct CredentialCase {
  std::string name;
  // Must appear word for word in config, or the searches for it would pass without testing
  // anything.
  std::string token;
  std::string config;  // the "-c" value, holding the token
  friend void PrintTo(const CredentialCase& c, std::ostream* os) { *os << c.name; }
};

class CredentialOnTheCommandLine : public LiveHolder, public ::testing::WithParamInterface<CredentialCase> {};

TEST_P(CredentialOnTheCommandLine, NeverLeavesTheProcessTable) {
  const CredentialCase& c = GetParam();
  kovra_testing::LogCapture logs;
  repo.commit_file("a.txt", "a\n", "first");
  kovra_testing::write_file(repo.path() / ".git/index.lock", "held\n");
  // Declared before the fetch and so destroyed after it, which keeps the port open for as long as
  // the fetch object exists.
  SilentListener server;
  DetachedProcess fetch(git_program(),
                        {"-c", c.config, "fetch", "http://127.0.0.1:" + std::to_string(server.port()) + "/r.git"},
                        repo.path(), holder_env());
  ASSERT_TRUE(fetch.wait_running("git"));

  const auto report = scan();
  bool named = false;
  for (const auto& g : report.groups) {
    for (const auto& f : g.findings) {
      if (f.title != "Lock file present: index.lock") continue;
      named = true;
      // The fetch and the transport helper it started both work here; each
      // is named by its pid and subcommand alone.
      const std::string holder = "pid " + std::to_string(fetch.pid()) + ": git fetch";
      EXPECT_TRUE(f.summary.starts_with("index.lock exists (")) << f.summary;
      // The lock's age varies between runs, so the checks match the text on either side of the
      // number. The fetch must be the first holder listed; its helper may follow.
      EXPECT_NE(f.summary.find("s old) but a git process is ALIVE in this repository (" + holder), std::string::npos)
          << f.summary;
      EXPECT_TRUE(f.summary.ends_with(". It may be legitimately held. Nothing was touched.")) << f.summary;
      EXPECT_TRUE(f.evidence.at(1).value.starts_with("git process working in this repository: " + holder))
          << f.evidence.at(1).value;
    }
  }
  EXPECT_TRUE(named) << "the live fetch was not named as the lock's holder";
  EXPECT_EQ(git_domain::json::write_text(report).find(c.token), std::string::npos) << "in the report";

  for (const std::string kind : {"plain", "technical"}) {
    auto exported = doctor.export_report(
        "repo-1", git(), repair_engine::ExportOptions{dir.path() / ".exports", "proj", kind, "2.39.5", std::nullopt, {}});
    ASSERT_TRUE(exported.has_value()) << exported.error().to_text();
    // Shows that the export does describe the holder, so the token's absence is not merely that of
    // an empty report.
    EXPECT_NE(exported->preview.find("git fetch"), std::string::npos) << kind;
    EXPECT_EQ(exported->preview.find(c.token), std::string::npos) << kind << " preview";
    EXPECT_EQ(kovra_testing::read_file(exported->path).find(c.token), std::string::npos) << kind << " file";
  }
  // With SQLite's write-ahead log, recent rows may still be in the -wal file, so searching app.db
  // alone could miss them.
  for (const std::string file : {"app.db", "app.db-wal", "app.db-shm"}) {
    if (!fs::exists(dir.path() / file)) continue;
    EXPECT_EQ(kovra_testing::read_file(dir.path() / file).find(c.token), std::string::npos) << file;
  }
  for (const auto& event : logs.events()) {
    EXPECT_EQ(event.message.find(c.token), std::string::npos) << event.message;
    for (const auto& [key, value] : event.fields) EXPECT_EQ(value.find(c.token), std::string::npos) << key;
  }
}

// Each value contains spaces, so the token would stand apart from its option if the command line
// were split into words. The helper script also carries quoting-sensitive characters such as ";"
// and "!".
INSTANTIATE_TEST_SUITE_P(
    Table, CredentialOnTheCommandLine,
    ::testing::Values(
        CredentialCase{"bearerHeader", "kvyGpbuuq8Fv4Fh8", "http.extraHeader=Authorization: Bearer kvyGpbuuq8Fv4Fh8"},
        CredentialCase{"privateTokenHeader", "kvrPrivate4Lm8Wd3", "http.extraHeader=PRIVATE-TOKEN: kvrPrivate4Lm8Wd3"},
        CredentialCase{"credentialHelperScript", "kvgQluxst5Yp4Ue3",
                       "credential.helper=!f() { echo password=kvgQluxst5Yp4Ue3; }; f"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
