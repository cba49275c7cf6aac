// Executing re-reads the repository and refuses a plan that changed. On an
// unchanged repository the second reading must come out exactly as the
// first, however the clock and the machine's load fall between them: a
// refusal there blocks the user for nothing, and a reading that differs
// from the truth hides a change the preview should have listed.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <stop_token>
#include <thread>

#include "kovra_testing/temp_dir.hpp"
#include "repo_reads/index_copy.hpp"
#include "orchestrator_fixture.hpp"

namespace orchestrator_test {
namespace {

using Clock = std::chrono::system_clock;

std::int64_t seconds_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(Clock::now().time_since_epoch()).count();
}

// Waits until the wall clock has entered a second after `second`, plus a
// margin so the next steps start early in the new second.
void wait_past(std::int64_t second) {
  const auto target = Clock::time_point(std::chrono::seconds(second + 1)) + std::chrono::milliseconds(20);
  std::this_thread::sleep_until(target);
}

struct StatSeconds {
  std::int64_t mtime = -1;
  std::int64_t ctime = -2;
};

StatSeconds stat_seconds(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return {st.st_mtim.tv_sec, st.st_ctim.tv_sec};
}

// Other programs writing and flushing files the whole time, as on a machine
// busy with builds: each git process and each reading takes longer, and the
// plan and its re-check fall into different seconds more often.
class BusyFileSystem {
 public:
  BusyFileSystem()
      : worker_([this](std::stop_token stop) {
          for (int n = 0; !stop.stop_requested(); ++n) {
            const fs::path file = folder_.path() / ("churn-" + std::to_string(n % 64));
            std::ofstream(file) << std::string(64 * 1024, static_cast<char>('a' + n % 26));
            std::error_code ignored;
            if (n % 8 == 0) fs::remove(file, ignored);
          }
        }) {}

 private:
  kovra_testing::TempDir folder_{"kovra-busy"};
  std::jthread worker_;
};

// A tracked file rewritten with content of the same size in the same second
// as git wrote the index: its cached stat data still matches, and only the
// index's own time stamp tells git to compare the content. Returns that
// second, or nothing when the steps did not fit into one second.
std::optional<std::int64_t> make_racily_modified(Harness& h, int round) {
  wait_past(seconds_now());
  const std::int64_t second = seconds_now();
  h.repo.write("a.txt", "committed " + std::to_string(round % 10) + "\n");
  h.repo.git({"commit", "-q", "-a", "-m", "round " + std::to_string(round)});
  h.repo.write("a.txt", "rewritten " + std::to_string(round % 10) + "\n");
  const StatSeconds file = stat_seconds(h.repo.path() / "a.txt");
  const StatSeconds index = stat_seconds(h.repo.path() / ".git" / "index");
  if (file.mtime != second || file.ctime != second || index.mtime != second) return std::nullopt;
  return second;
}

TEST(ReplanOfUnchangedRepository, HardResetOverARacilyModifiedFileIsNeverRefusedAndListsTheFile) {
  Harness h;
  h.repo.commit_file("a.txt", "committed x\n", "first");
  BusyFileSystem busy;
  int rounds = 0;
  for (int attempt = 0; rounds < 4 && attempt < 12; ++attempt) {
    const auto second = make_racily_modified(h, attempt);
    if (!second) continue;  // the machine was too slow to fit the setup into one second
    // Half the plans are made while the write's second lasts, half after
    // it; every execution runs after it, as a user's confirmation does.
    const bool plan_later = rounds % 2 == 1;
    if (plan_later) wait_past(*second);
    const std::string request_id = "reset-" + std::to_string(attempt);
    auto preview = h.o().plan(h.git(), h.repository_id,
                              h.request(OperationType::Reset, {{"mode", "hard"}, {"target", "HEAD"}}, request_id));
    ASSERT_TRUE(preview) << preview.error().debug_string();
    EXPECT_EQ(preview->files_overwritten, std::vector<std::string>{"a.txt"})
        << "round " << rounds << (plan_later ? " (planned after the write's second)" : "");
    wait_past(std::max(*second, seconds_now()));
    auto done = h.o().execute(h.git(), h.repository_id, Harness::confirm(preview->operation_id.value_or("")));
    ASSERT_TRUE(done) << "round " << rounds << " refused: " << done.error().debug_string();
    EXPECT_EQ(done->status, OperationStatus::Succeeded) << done->redacted_error.value_or("");
    EXPECT_EQ(h.repo.git({"status", "--porcelain"}), "") << "round " << rounds;
    ++rounds;
  }
  EXPECT_EQ(rounds, 4) << "the racy state could not be set up often enough on this machine";
}

// The private index copy a preview compares the working tree against
// answers as the index itself would, in whatever second it is made.
TEST(ReplanOfUnchangedRepository, TheIndexCopySeesARacilyModifiedFileAfterItsSecond) {
  Harness h;
  h.repo.commit_file("a.txt", "committed x\n", "first");
  std::optional<std::int64_t> second;
  for (int attempt = 0; !second && attempt < 6; ++attempt) second = make_racily_modified(h, attempt);
  ASSERT_TRUE(second) << "the racy state could not be set up on this machine";
  wait_past(*second);
  auto listed = repo_reads::run_on_index_copy(h.git(), {"diff", "--name-only", "-z"});
  ASSERT_TRUE(listed) << listed.error().debug_string();
  EXPECT_EQ(listed->stdout, std::string("a.txt", 6));
  EXPECT_EQ(h.repo.git({"status", "--porcelain"}), " M a.txt\n");
}

// A read of a few paths made against an index of their entries alone
// answers exactly as against the whole index: staged, modified, deleted,
// replaced by a folder, in a folder beside other entries, and a file
// rewritten in the index's own second (which only the index's time marks
// as changed).
TEST(ReplanOfUnchangedRepository, AReadOfAFewPathsAgainstTheirEntriesAloneAnswersAsTheWholeIndex) {
  Harness h;
  for (const std::string name : {"a.txt", "b.txt", "dir/c.txt", "dir/d.txt", "dir/sub/e.txt", "f.txt", "g.txt"}) {
    h.repo.write(name, "one " + name + "\n");
  }
  h.repo.git({"add", "-A"});
  h.repo.git({"commit", "-q", "-m", "first"});
  const std::string first = h.rev("HEAD");
  h.repo.write("b.txt", "two\n");
  h.repo.git({"commit", "-q", "-a", "-m", "second"});
  h.repo.write("dir/c.txt", "staged\n");
  h.repo.git({"add", "dir/c.txt"});
  h.repo.write("dir/c.txt", "staged\nand more\n");
  fs::remove(h.repo.path() / "dir" / "d.txt");
  fs::remove(h.repo.path() / "f.txt");
  h.repo.write("f.txt/inside.txt", "a folder where a tracked file was\n");
  h.repo.git({"rm", "-q", "--cached", "g.txt"});
  // The index written anew and a.txt rewritten (same size, same inode) in
  // one second, every other entry settled long before.
  bool racy = false;
  for (int attempt = 0; !racy && attempt < 6; ++attempt) {
    wait_past(seconds_now());
    const std::int64_t second = seconds_now();
    h.repo.git({"update-index", "-q", "--refresh", "--force-write-index"});
    std::ofstream(h.repo.path() / "a.txt", std::ios::in | std::ios::out) << "r" << (attempt % 10);
    racy = stat_seconds(h.repo.path() / "a.txt").mtime == second &&
           stat_seconds(h.repo.path() / ".git" / "index").mtime == second;
  }
  ASSERT_TRUE(racy) << "the racy state could not be set up on this machine";
  ASSERT_EQ(h.repo.git({"--no-optional-locks", "status", "--porcelain", "--", "a.txt"}), " M a.txt\n");

  const operation_orchestrator::commands::IndexFile index{h.repo.path() / ".git" / "index", 20};
  git_native_adapter::RunOptions options;
  options.env = {{"GIT_OPTIONAL_LOCKS", "0"}};
  options.literal_pathspecs = true;
  const std::vector<std::vector<std::string>> path_sets = {
      {"a.txt"}, {"dir/c.txt", "dir/d.txt"}, {"dir/sub/e.txt", "f.txt", "g.txt"}, {"b.txt", "missing.txt"}};
  for (const auto& paths : path_sets) {
    SCOPED_TRACE(paths.front());
    for (const std::vector<std::string>& read :
         {std::vector<std::string>{"status", "--porcelain=v2", "--untracked-files=no", "-z"},
          std::vector<std::string>{"diff-index", "--raw", "-z", "--no-renames", first}}) {
      std::vector<std::string> args = read;
      args.push_back("--");
      args.insert(args.end(), paths.begin(), paths.end());
      auto whole = h.git().run_with_options(args, options);
      auto scoped = repo_reads::run_on_scoped_index(h.git(), index.path, index.hash_bytes, paths,
                                                                        args, options);
      ASSERT_TRUE(whole) << whole.error().debug_string();
      ASSERT_TRUE(scoped.has_value()) << "no index of the paths' entries was made";
      ASSERT_TRUE(*scoped) << scoped->error().debug_string();
      EXPECT_EQ((*scoped)->stdout, whole->stdout) << read.front();
    }
  }
  // Nothing to scope to: the caller reads the whole index itself.
  EXPECT_FALSE(repo_reads::run_on_scoped_index(h.git(), index.path, index.hash_bytes, {},
                                                                   {"status", "--porcelain=v2"}, options)
                   .has_value());
}

// A discard whose repository and named paths are exactly as planned is not
// planned again; a change to a named path still is, and refuses or keeps
// the files as the full re-plan and the checkpoint's loss guard decide.
TEST(ReplanOfUnchangedRepository, DiscardNotPlannedAgainStillSeesAChangeOfItsPath) {
  struct Case {
    const char* what;
    const char* path;
    std::function<void(Harness&)> change;
  };
  const std::vector<Case> cases{
      {"the untracked file grew past what the checkpoint can keep", "notes.txt",
       [](Harness& h) { fs::resize_file(h.repo.path() / "notes.txt", 40ull * 1024 * 1024); }},
      {"the untracked file was replaced by a larger one of the same name", "notes.txt",
       [](Harness& h) {
         fs::remove(h.repo.path() / "notes.txt");
         h.repo.write("notes.txt", std::string(33u * 1024 * 1024, 'x'));
       }},
      {"the tracked file was removed from the index", "a.txt",
       [](Harness& h) { h.repo.git({"rm", "-q", "--cached", "a.txt"}); }},
      // Planned as an untracked file to delete: once staged, deleting it
      // would lose what the index now holds.
      {"the untracked file was staged", "notes.txt", [](Harness& h) { h.repo.git({"add", "notes.txt"}); }},
      // Restoring the file would delete the folder and the new file in it.
      {"the tracked file was replaced by a folder", "a.txt",
       [](Harness& h) {
         fs::remove(h.repo.path() / "a.txt");
         h.repo.write("a.txt/inside.txt", "new\n");
       }},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    Harness h;
    h.repo.commit_file("a.txt", "one\n", "first");
    h.repo.write("a.txt", "two\n");
    h.repo.write("notes.txt", "untracked notes\n");
    const OperationPreview preview = h.plan(h.request(OperationType::Discard, {{"paths", cases[i].path}}));
    ASSERT_TRUE(preview.operation_id);
    cases[i].change(h);
    const std::string status_before = h.repo.git({"status", "--porcelain", "--ignored", "-uall"});
    auto done = h.o().execute(h.git(), h.repository_id, Harness::confirm(*preview.operation_id));
    ASSERT_FALSE(done && done->status == OperationStatus::Succeeded) << "the changed path was discarded";
    EXPECT_EQ(h.repo.git({"status", "--porcelain", "--ignored", "-uall"}), status_before) << "nothing changed";
  }

  // Unchanged, the same discard runs.
  Harness h;
  h.repo.commit_file("a.txt", "one\n", "first");
  h.repo.write("notes.txt", "untracked notes\n");
  const OperationPreview preview = h.plan(h.request(OperationType::Discard, {{"paths", "notes.txt"}}));
  ASSERT_TRUE(preview.operation_id);
  auto done = h.o().execute(h.git(), h.repository_id, Harness::confirm(*preview.operation_id));
  ASSERT_TRUE(done) << done.error().debug_string();
  EXPECT_EQ(done->status, OperationStatus::Succeeded) << done->redacted_error.value_or("");
  EXPECT_FALSE(fs::exists(h.repo.path() / "notes.txt"));
}

// A folder standing where the index has a file is named in the preview and
// the discard does not run; a folder of tracked files is discarded as ever.
TEST(DiscardOverAFolder, InAFilesPlaceIsRefusedAndOfTrackedFilesRuns) {
  Harness h;
  h.repo.commit_file("a.txt", "one\n", "first");
  h.repo.commit_file("dir/b.txt", "b\n", "second");
  fs::remove(h.repo.path() / "a.txt");
  h.repo.write("a.txt/inside.txt", "new work\n");
  const OperationPreview refused = h.plan(h.request(OperationType::Discard, {{"paths", "a.txt"}}));
  ASSERT_TRUE(refused.operation_id);
  const auto unmet = std::ranges::find_if(refused.preconditions, [](const auto& p) { return !p.satisfied; });
  ASSERT_NE(unmet, refused.preconditions.end());
  EXPECT_NE(unmet->description.find("folder on disk"), std::string::npos) << unmet->description;
  auto done = h.o().execute(h.git(), h.repository_id, Harness::confirm(*refused.operation_id));
  EXPECT_FALSE(done && done->status == OperationStatus::Succeeded);
  EXPECT_EQ(h.repo.read("a.txt/inside.txt"), "new work\n");

  h.repo.write("dir/b.txt", "edited\n");
  const OperationPreview folder = h.plan(h.request(OperationType::Discard, {{"paths", "dir"}}, "req-2"));
  ASSERT_TRUE(folder.operation_id);
  EXPECT_TRUE(std::ranges::all_of(folder.preconditions, [](const auto& p) { return p.satisfied; }));
  auto ran = h.o().execute(h.git(), h.repository_id, Harness::confirm(*folder.operation_id));
  ASSERT_TRUE(ran) << ran.error().debug_string();
  EXPECT_EQ(ran->status, OperationStatus::Succeeded) << ran->redacted_error.value_or("");
  EXPECT_EQ(h.repo.read("dir/b.txt"), "b\n");
}

}  // namespace
}  // namespace orchestrator_test
