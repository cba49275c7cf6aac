// The local changes a checkout would run into, read from the index file and
// the files' cached data, name exactly the paths a tracked status of the
// paths the checkout writes names. Where the cached data cannot settle a
// file, its content (hashed as git stores it) does; where neither can (a
// file gone, a mode git may ignore), the reader gives no answer and the
// plan asks git.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <functional>

#include "kovra_testing/fake_git.hpp"
#include "kovra_testing/git_fixture.hpp"
#include "kovra_testing/scoped_env.hpp"
#include "analysis/checkout_writes.hpp"
#include "planner/plan_support.hpp"

namespace {

namespace fs = std::filesystem;

struct Case {
  std::string name;
  std::function<void(kovra_testing::GitRepo&)> change;
  // Whether the index and the cached data settle every path without git.
  bool settled;
  // Whether they also settle where the working tree differs from the
  // target, so that the files a checkout would overwrite are found without
  // git's comparison of the target with the working tree.
  bool differing_settled = false;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Leaves the files' times behind the index's, as a settled working tree has
// them, so that the cached data can speak for them; each case's change
// comes after.
void settle(kovra_testing::GitRepo& repo) {
  const auto past = fs::file_time_type::clock::now() - std::chrono::hours(1);
  for (auto it = fs::recursive_directory_iterator(repo.path()); it != fs::recursive_directory_iterator(); ++it) {
    if (it->path().filename() == ".git") {
      it.disable_recursion_pending();
      continue;
    }
    if (fs::is_regular_file(fs::symlink_status(it->path()))) fs::last_write_time(it->path(), past);
  }
  repo.git({"update-index", "-q", "--refresh"});
}

std::vector<Case> cases() {
  return {
      {"nothing changed", [](kovra_testing::GitRepo&) {}, true, true},
      {"a change elsewhere, staged and not",
       [](kovra_testing::GitRepo& r) {
         r.write("elsewhere.txt", "edited\n");
         r.write("staged-elsewhere.txt", "staged\n");
         r.git({"add", "staged-elsewhere.txt"});
       },
       true, true},
      {"a staged edit of a path the target changes",
       [](kovra_testing::GitRepo& r) {
         r.write("changed.txt", "staged edit\n");
         r.git({"add", "changed.txt"});
       },
       true},
      {"a staged deletion of a path the target changes",
       [](kovra_testing::GitRepo& r) { r.git({"rm", "-q", "--cached", "changed.txt"}); }, true},
      {"a staged file where the target adds one",
       [](kovra_testing::GitRepo& r) {
         r.write("added.txt", "mine\n");
         r.git({"add", "added.txt"});
       },
       true},
      {"an intended addition where the target adds a file",
       [](kovra_testing::GitRepo& r) {
         r.write("added.txt", "mine\n");
         r.git({"add", "-N", "added.txt"});
       },
       true},
      {"a staged mode change of a path the target deletes",
       [](kovra_testing::GitRepo& r) { r.git({"update-index", "--chmod=+x", "removed.txt"}); }, true},
      {"a staged rename away from a path the target changes",
       [](kovra_testing::GitRepo& r) { r.git({"mv", "changed.txt", "moved.txt"}); }, true},
      {"a conflict at a path the target changes",
       [](kovra_testing::GitRepo& r) {
         const std::string blob = r.git({"hash-object", "-w", "--stdin"}, "theirs\n");
         const std::string ours = r.git({"rev-parse", "HEAD:changed.txt"});
         r.git({"update-index", "--index-info"},
               "0 0000000000000000000000000000000000000000\tchanged.txt\n"
               "100644 " + ours.substr(0, 40) + " 2\tchanged.txt\n100644 " + blob.substr(0, 40) + " 3\tchanged.txt\n");
       },
       true},
      {"an unstaged edit of a path the target changes",
       [](kovra_testing::GitRepo& r) { r.write("changed.txt", "edited, longer than before\n"); }, true},
      {"an unstaged edit of the same size",
       [](kovra_testing::GitRepo& r) { r.write("changed.txt", "BASE\n"); }, true},
      {"an unstaged deletion of a path the target deletes",
       [](kovra_testing::GitRepo& r) { fs::remove(r.path() / "removed.txt"); }, false},
      {"an unstaged mode change of a path the target changes",
       [](kovra_testing::GitRepo& r) { ::chmod((r.path() / "changed.txt").c_str(), 0755); }, false},
      {"a file touched with its content unchanged",
       [](kovra_testing::GitRepo& r) { fs::last_write_time(r.path() / "changed.txt", fs::file_time_type::clock::now()); },
       true, true},
      // git writes the index in the second the file was written: it clears
      // the entry's cached size, and only the content can tell.
      {"a file rewritten with its own bytes as the index is written",
       [](kovra_testing::GitRepo& r) {
         r.write("changed.txt", "base\n");
         r.git({"update-index", "-q", "--refresh"});
       },
       true, true},
      {"an edit as the index is written",
       [](kovra_testing::GitRepo& r) {
         r.write("changed.txt", "BASE\n");
         r.git({"update-index", "-q", "--refresh"});
       },
       true},
      // The content is hashed as git stores it: with line endings converted.
      {"a file git wrote with converted line endings, touched",
       [](kovra_testing::GitRepo& r) {
         r.git({"config", "core.autocrlf", "true"});
         fs::remove(r.path() / "changed.txt");
         r.git({"checkout", "--", "changed.txt"});
         fs::last_write_time(r.path() / "changed.txt", fs::file_time_type::clock::now() + std::chrono::seconds(5));
       },
       true, true},
      // A cached size other than the file's is a change to git without a
      // look at the content, even where it would store the same.
      {"a file whose line endings alone changed",
       [](kovra_testing::GitRepo& r) {
         r.git({"config", "core.autocrlf", "true"});
         r.write("changed.txt", "base\r\n");
       },
       true},
      {"a folder on the way replaced by a link",
       [](kovra_testing::GitRepo& r) {
         fs::rename(r.path() / "dir", r.path() / "elsewhere-dir");
         fs::create_directory_symlink("elsewhere-dir", r.path() / "dir");
         fs::last_write_time(r.path() / "elsewhere-dir" / "nested.txt", fs::file_time_type::clock::now());
       },
       false},
      {"an untracked file where the target adds one", [](kovra_testing::GitRepo& r) { r.write("added.txt", "mine\n"); },
       true, true},
  };
}

class CheckoutLocalChanges : public testing::TestWithParam<Case> {};

// main, and "target" changing changed.txt and dir/nested.txt, adding
// added.txt and removing removed.txt; main checked out and settled, then the
// case's change.
void main_and_target(kovra_testing::GitRepo& repo, const Case& c) {
  repo.write("changed.txt", "base\n");
  repo.write("removed.txt", "base\n");
  repo.write("elsewhere.txt", "base\n");
  repo.write("staged-elsewhere.txt", "base\n");
  repo.write("dir/nested.txt", "base\n");
  repo.git({"add", "-A"});
  repo.commit("base");
  repo.git({"checkout", "-q", "-b", "target"});
  repo.write("changed.txt", "target\n");
  repo.write("added.txt", "target\n");
  repo.write("dir/nested.txt", "target\n");
  repo.git({"rm", "-q", "removed.txt"});
  repo.git({"add", "-A"});
  repo.commit("target");
  repo.git({"checkout", "-q", "main"});
  settle(repo);
  c.change(repo);
}

TEST_P(CheckoutLocalChanges, NameWhatATrackedStatusOfTheWrittenPathsNames) {
  const Case& c = GetParam();
  kovra_testing::GitRepo repo;
  kovra_testing::ScopedHome home{repo.home()};
  main_and_target(repo, c);

  const git_native_adapter::GitCli git("git", repo.path());
  const std::string target = "target^{commit}";
  auto touched = operation_orchestrator::analysis::paths_a_checkout_writes(git, target);
  ASSERT_TRUE(touched);
  ASSERT_EQ(touched->size(), 4u);
  const auto by_status = operation_orchestrator::plan::arms::local_changes_in_the_way(
      operation_orchestrator::plan::arms::tracked_status_at(git, *touched), *touched, false);

  const operation_orchestrator::commands::IndexFile index{repo.path() / ".git" / "index", 20};
  const auto by_index =
      operation_orchestrator::analysis::local_changes_where_checkout_writes(git, target, nullptr, index, repo.path());
  EXPECT_EQ(by_index.has_value(), c.settled);
  if (by_index) {
    EXPECT_EQ(*by_index, by_status);
  }
}

// The files in the checkout's way are looked for where the working tree
// differs from the target: judged from the index file where it settles
// that, they are the files git's own comparison leads to.
TEST_P(CheckoutLocalChanges, FindTheFilesInTheWayThatGitsComparisonFinds) {
  const Case& c = GetParam();
  kovra_testing::GitRepo repo;
  kovra_testing::ScopedHome home{repo.home()};
  main_and_target(repo, c);

  const std::vector<operation_orchestrator::commands::PlannedCommand> commands{
      operation_orchestrator::commands::PlannedCommand::cmd(
          {"checkout", "target"}, "checkout",
          operation_orchestrator::commands::CommandTraits::working_tree().checks_out(
              "target", operation_orchestrator::commands::CommandTraits::Names::TargetAlone))};
  auto by_git = operation_orchestrator::analysis::files_to_overwrite(git_native_adapter::GitCli("git", repo.path()),
                                                                    commands);
  kovra_testing::LoggingGit logging;
  const git_native_adapter::GitCli git(logging.program(), repo.path());
  const operation_orchestrator::commands::IndexFile index{repo.path() / ".git" / "index", 20};
  auto by_index = operation_orchestrator::analysis::files_to_overwrite(git, commands, nullptr, nullptr, &index);
  std::ranges::sort(by_git);
  std::ranges::sort(by_index);
  EXPECT_EQ(by_index, by_git);
  EXPECT_EQ(logging.count("diff-index") == 0, c.differing_settled) << testing::PrintToString(logging.runs());
}

INSTANTIATE_TEST_SUITE_P(Plan, CheckoutLocalChanges, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& info) {
                           std::string name;
                           for (const char ch : info.param.name) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           return name;
                         });

}  // namespace
