// The stale-lock repair against holders that are not a plain "git" in one
// of the repository's folders as this process sees them: a shell with the
// lock open for writing, git's command started by its dashed name, and a
// git that sees the repository through a bind mount in its own mount
// namespace. Each blocks the repair and keeps the lock; once the holder is
// gone, the same lock is repaired. Every holder runs outside the test's own
// process tree, as the user's would.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "detached_process.hpp"
#include "git_domain/json.hpp"
#include "kovra_testing/command.hpp"
#include "kovra_testing/log_capture.hpp"
#include "repair_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using namespace repair_test;

struct KindCase {
  std::string name;
  fs::path program;
  std::vector<std::string> args;  // "{repo}", "{lock}", "{view}" filled in
  bool in_repository;             // started in the work tree, else elsewhere
  std::string runs_as;            // its process name once it waits
  std::string named;              // how the finding names it after "pid N: "
  bool needs_namespaces;
  std::string secret;  // on its command line or in its environment; shown nowhere
  std::vector<std::pair<std::string, std::string>> env;
  friend void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }
};

class LockHolderKinds : public RepairFixture, public ::testing::WithParamInterface<KindCase> {
 protected:
  kovra_testing::TempDir elsewhere{"kovra-elsewhere"};
  fs::path view = elsewhere.path() / "view";
  fs::path lock = repo.path() / ".git" / "index.lock";

  std::string fill(std::string text) const {
    for (auto [key, value] : {std::pair{std::string("{repo}"), repo.path().string()},
                              std::pair{std::string("{lock}"), lock.string()},
                              std::pair{std::string("{view}"), view.string()}}) {
      for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size())) {
        text.replace(at, key.size(), value);
      }
    }
    return text;
  }
};

TEST_P(LockHolderKinds, BlockTheRepairUntilTheyAreGone) {
  const KindCase& c = GetParam();
  if (!fs::exists(c.program)) GTEST_SKIP() << c.program << " is not installed";
  if (c.needs_namespaces && kovra_testing::run_shell("unshare -m true 2>/dev/null").exit_code != 0) {
    GTEST_SKIP() << "no mount namespaces here";
  }
  repo.commit_file("a.txt", "a\n", "first");
  kovra_testing::write_file(lock, "held\n");
  fs::create_directories(view);

  std::vector<std::string> args;
  for (const auto& a : c.args) args.push_back(fill(a));
  kovra_testing::LogCapture logs;
  auto env = repo.env();
  env["PATH"] = "/usr/bin:/bin";
  for (const auto& [k, v] : c.env) env[k] = v;
  std::optional<DetachedProcess> holder;
  holder.emplace(c.program, args, c.in_repository ? repo.path() : elsewhere.path(), env);
  ASSERT_TRUE(holder->wait_running(c.runs_as)) << c.name;

  const auto during = scan();
  const auto* group = group_for(during, "stale-lock-quarantine");
  EXPECT_EQ(group, nullptr) << git_domain::json::write_text(during).substr(0, 3000);
  bool shown = false;
  for (const auto& g : during.groups) {
    for (const auto& f : g.findings) {
      if (f.title != "Lock file present: index.lock") continue;
      shown = true;
      // Named by its pid and name alone: what follows is the next holder or
      // the end of the list.
      const std::string name = "pid " + std::to_string(holder->pid()) + ": " + c.named;
      const auto at = f.summary.find(name);
      ASSERT_NE(at, std::string::npos) << f.summary;
      EXPECT_NE(std::string_view(";)").find(f.summary.at(at + name.size())), std::string_view::npos) << f.summary;
      EXPECT_TRUE(f.supported_repair_recipe_ids.empty());
    }
  }
  EXPECT_TRUE(shown) << "the lock was not shown as held";
  EXPECT_EQ(kovra_testing::read_file(lock), "held\n");

  // Nothing else of what the process table holds is kept or shown.
  EXPECT_EQ(git_domain::json::write_text(during).find(c.secret), std::string::npos) << "in the report";
  for (const std::string kind : {"plain", "technical"}) {
    auto exported = doctor.export_report(
        "repo-1", git(), repair_engine::ExportOptions{dir.path() / ".exports", "proj", kind, "2.39.5", std::nullopt, {}});
    ASSERT_TRUE(exported.has_value()) << exported.error().to_text();
    EXPECT_NE(exported->preview.find(c.named), std::string::npos) << kind;
    EXPECT_EQ(exported->preview.find(c.secret), std::string::npos) << kind << " preview";
    EXPECT_EQ(kovra_testing::read_file(exported->path).find(c.secret), std::string::npos) << kind << " file";
  }
  for (const std::string file : {"app.db", "app.db-wal", "app.db-shm"}) {
    if (!fs::exists(dir.path() / file)) continue;
    EXPECT_EQ(kovra_testing::read_file(dir.path() / file).find(c.secret), std::string::npos) << file;
  }
  for (const auto& event : logs.events()) {
    EXPECT_EQ(event.message.find(c.secret), std::string::npos) << event.message;
    for (const auto& [key, value] : event.fields) EXPECT_EQ(value.find(c.secret), std::string::npos) << key;
  }

  // The holder ends: the lock it left is stale now, and repaired.
  holder.reset();
  const auto after = scan();
  const auto* stale = group_for(after, "stale-lock-quarantine");
  ASSERT_NE(stale, nullptr) << git_domain::json::write_text(after).substr(0, 3000);
  auto run = doctor.run_recipe(runner, orchestrator, git(), "repo-1", stale->id, "stale-lock-quarantine");
  ASSERT_TRUE(run.has_value()) << run.error().to_text();
  EXPECT_FALSE(fs::exists(lock));
}

INSTANTIATE_TEST_SUITE_P(
    Table, LockHolderKinds,
    ::testing::Values(
        KindCase{"shellWithTheLockOpen",
                 "/bin/sh",
                 {"-c", "exec 3>>'{lock}'; exec cat -- - --password=kvrTok3Hq8 --token kvrTok3Hq8 https://u:kvrTok3Hq8@h/r"},
                 false,
                 "cat",
                 "cat",
                 false,
                 "kvrTok3Hq8",
                 {}},
        KindCase{"dashedGitCommand",
                 "/usr/lib/git-core/git-cat-file",
                 {"--batch"},
                 true,
                 "git-cat-file",
                 "git cat-file",
                 false,
                 "kvrAskpass2Wd",
                 {{"GIT_ASKPASS", "/tmp/kvrAskpass2Wd"}, {"GIT_PASSWORD", "kvrAskpass2Wd"}}},
        KindCase{"gitInAnotherMountNamespace",
                 "/usr/bin/unshare",
                 {"-m", "sh", "-c",
                  "mount --bind '{repo}' '{view}' && cd '{view}' && "
                  "exec git -c 'http.extraHeader=Authorization: Bearer kvrBearer8Nn' cat-file --batch"},
                 false,
                 "git",
                 "git cat-file",
                 true,
                 "kvrBearer8Nn",
                 {}}),
    [](const auto& info) { return info.param.name; });

}  // namespace

namespace {

using repair_engine::evidence::EvidencePack;

class LateHolder : public RepairFixture {
 protected:
  kovra_testing::TempDir elsewhere{"kovra-elsewhere"};
};

// The evidence is read before the checkpoint is taken; a holder that
// appears after it (a git the user starts meanwhile, a program opening the
// lock) is found at the last moment and the lock stays where it is.
TEST_F(LateHolder, AHolderStartedAfterTheEvidenceStopsTheMove) {
  repo.commit_file("a.txt", "a\n", "first");
  const fs::path lock = repo.path() / ".git/index.lock";
  kovra_testing::write_file(lock, "held\n");
  EvidencePack pack = repair_engine::evidence::capture(git(), false);
  ASSERT_FALSE(pack.locks.empty());
  // As the evidence read before anything held the lock says.
  pack.live_git_process = false;
  pack.lock_holders.clear();

  auto env = repo.env();
  env["PATH"] = "/usr/bin:/bin";
  DetachedProcess holder("/bin/sh", {"-c", "exec 3>>'" + lock.string() + "'; exec cat"}, elsewhere.path(), env);
  ASSERT_TRUE(holder.wait_running("cat"));

  auto outcome = run_direct("stale-lock-quarantine", pack);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_text();
  EXPECT_EQ(outcome->run.result, git_domain::doctor::RepairResult::RolledBack);
  ASSERT_TRUE(outcome->transaction.redacted_error.has_value());
  EXPECT_EQ(*outcome->transaction.redacted_error,
            "step copy-quarantine failed: refusing to quarantine index.lock: pid " + std::to_string(holder.pid()) +
                " (cat) works in this repository now");
  EXPECT_EQ(kovra_testing::read_file(lock), "held\n");
}

}  // namespace
