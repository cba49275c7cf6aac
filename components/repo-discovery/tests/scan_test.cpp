// The folder scan over real temporary trees: nested and bare repositories,
// skipped folders, link loops, limits, cancellation and unreadable folders.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <set>
#include <string>

#include "discovery_fixture.hpp"
#include "kovra_testing/command.hpp"
#include "kovra_testing/temp_dir.hpp"
#include "repo_discovery/scan.hpp"

namespace {

namespace fs = std::filesystem;
using kovra_testing::TempDir;
using repo_discovery::DiscoveredRepository;
using repo_discovery::ScanOutcome;
using repo_discovery::scan;

// Creates the folder and runs the real git in it. System configuration is off and HOME is the new
// folder, so a developer's own ~/.gitconfig does not shape the repository. ASSERT_EQ needs a
// function returning void, and its failure leaves only this helper: the calling test goes on.
void git_init(const fs::path& folder, bool bare = false) {
  fs::create_directories(folder);
  std::vector<std::string> argv{"git", "init", "-q"};
  if (bare) argv.push_back("--bare");
  argv.push_back(folder.string());
  auto r = kovra_testing::run_command(argv, folder, {{"GIT_CONFIG_NOSYSTEM", "1"}, {"HOME", folder.string()}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
}

// What the callback saw. The sets ignore order and swallow duplicates, so `all`, which keeps every
// report in order, is what shows a repository reported twice.
struct Found {
  std::set<std::string> relative;  // paths relative to the root
  std::set<std::string> bare;
  std::vector<DiscoveredRepository> all;
};

struct ScanRun {
  ScanOutcome outcome;
  Found found;
};

// Runs one scan and gathers its reports. With `cancel_after_first` set, the callback raises that
// flag during the walk, at the first report; otherwise a local flag stays false throughout. A
// failed scan is recorded as a test failure and leaves `run.outcome` at its defaults.
ScanRun run_scan(const fs::path& root, std::uint32_t depth = 6, std::uint32_t results = 500,
             std::atomic<bool>* cancel_after_first = nullptr) {
  std::atomic<bool> never{false};
  std::atomic<bool>& cancel = cancel_after_first ? *cancel_after_first : never;
  ScanRun run;
  auto outcome = scan(root, depth, results, cancel, [&](const DiscoveredRepository& repo) {
    // fs::relative resolves links in both paths first, so a repository reported through a link
    // appears under its target's name. The root itself would give ".".
    const std::string rel = fs::relative(repo.path, root).generic_string();
    run.found.relative.insert(rel);
    if (repo.is_bare) run.found.bare.insert(rel);
    run.found.all.push_back(repo);
    if (cancel_after_first) cancel_after_first->store(true);
  });
  // The streamed message is evaluated only when the check fails, so error() is not called on a
  // successful outcome.
  EXPECT_TRUE(outcome) << outcome.error().debug_string();
  if (outcome) run.outcome = *outcome;
  return run;
}

TEST(Scan, FindsRepositoriesAndSkipsWhatMustNotBeEntered) {
  TempDir tree;
  const fs::path root = tree.path();
  git_init(root / "app");
  git_init(root / "app" / "vendored" / "inner");      // inside a working tree: not reported
  git_init(root / "group" / "deep" / "service");
  git_init(root / "mirror.git", true);
  fs::create_directories(root / "fake.git" / "objects");  // name only, no bare layout
  // This repository and the next two lie below folders the scan skips (node_modules, target,
  // .config), so none of them is in the expected set.
  git_init(root / "node_modules" / "pkg");
  git_init(root / "target" / "gen");
  git_init(root / ".config" / "dots");
  git_init(root / "Build" / "caps");                  // case counts: entered
  git_init(root / "Target" / "caps");
  // A folder whose .git is a file (a linked worktree or submodule checkout)
  // is walked as an ordinary folder.
  kovra_testing::write_file(root / "checkout" / ".git", "gitdir: /nowhere\n");
  git_init(root / "checkout" / "tools");
  // Links: a loop back to the root and a link to a repository.
  fs::create_directory_symlink(root, root / "group" / "loop");
  fs::create_directory_symlink(root / "app", root / "app-link");

  const ScanRun run = run_scan(root);
  EXPECT_EQ(run.found.relative, (std::set<std::string>{"app", "group/deep/service", "mirror.git", "Build/caps",
                                                       "Target/caps", "checkout/tools"}));
  EXPECT_EQ(run.found.bare, std::set<std::string>{"mirror.git"});
  // The count backs up the set: "app" reached again through app-link would collapse into the same
  // entry there, but would make seven here.
  EXPECT_EQ(run.outcome.found, 6u);
  EXPECT_FALSE(run.outcome.truncated);
  EXPECT_FALSE(run.outcome.cancelled);
  EXPECT_TRUE(run.outcome.unreadable.empty());
  for (const auto& repo : run.found.all) EXPECT_EQ(repo.name, repo.path.filename().string());
}

TEST(Scan, RootThatIsARepositoryIsTheOnlyFind) {
  TempDir tree;
  git_init(tree.path());
  git_init(tree.path() / "sub");
  const ScanRun run = run_scan(tree.path());
  EXPECT_EQ(run.outcome.found, 1u);
  // One folder read means the walk ended at the root itself, and "sub" was never opened.
  EXPECT_EQ(run.outcome.folders_read, 1u);
  ASSERT_EQ(run.found.all.size(), 1u);
  EXPECT_EQ(run.found.all[0].path, tree.path());
}

// Depth counts levels below the root: "a" is 1, "b" is 2, "repo" is 3. Limit 0 reads just the root
// and leaves "a" unread; limit 2 still stops short of "repo"; limit 3 reaches it with nothing left
// over, so `truncated` turns false.
TEST(Scan, DepthLimit) {
  TempDir tree;
  git_init(tree.path() / "a" / "b" / "repo");
  const ScanRun zero = run_scan(tree.path(), 0);
  EXPECT_EQ(zero.outcome.folders_read, 1u);
  EXPECT_EQ(zero.outcome.found, 0u);
  EXPECT_TRUE(zero.outcome.truncated);
  const ScanRun two = run_scan(tree.path(), 2);
  EXPECT_EQ(two.outcome.found, 0u);
  EXPECT_TRUE(two.outcome.truncated);
  const ScanRun three = run_scan(tree.path(), 3);
  EXPECT_EQ(three.outcome.found, 1u);
  EXPECT_FALSE(three.outcome.truncated);
  // No eligible children at the limit: nothing was left unread.
  TempDir flat;
  fs::create_directories(flat.path() / "node_modules");
  EXPECT_FALSE(run_scan(flat.path(), 0).outcome.truncated);
}

// One row of the limit test: how many sibling repositories to make, the limit given to the scan,
// and the outcome expected.
struct ResultLimitCase {
  std::string name;
  int repositories;
  std::uint32_t limit;
  std::uint64_t found;
  bool truncated;
};

class ScanResultLimit : public ::testing::TestWithParam<ResultLimitCase> {};

TEST_P(ScanResultLimit, StopsAtTheLimit) {
  TempDir tree;
  for (int i = 0; i < GetParam().repositories; ++i) git_init(tree.path() / ("r" + std::to_string(i)));
  const ScanRun run = run_scan(tree.path(), 6, GetParam().limit);
  EXPECT_EQ(run.outcome.found, GetParam().found);
  EXPECT_EQ(run.found.all.size(), GetParam().found);
  EXPECT_EQ(run.outcome.truncated, GetParam().truncated);
  // A limit of zero ends the scan before even the root is read, yet counts as truncated.
  if (GetParam().limit == 0) {
    EXPECT_EQ(run.outcome.folders_read, 0u);
  }
}

// Reaching the limit is not truncation by itself: two repositories under a limit of 2 are
// complete, while three are cut short. The names become test name suffixes, so they must be unique
// and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Limits, ScanResultLimit,
                         ::testing::Values(ResultLimitCase{"Zero", 1, 0, 0, true},
                                           ResultLimitCase{"ThreeOfTwo", 3, 2, 2, true},
                                           ResultLimitCase{"TwoOfTwo", 2, 2, 2, false}),
                         [](const auto& info) { return info.param.name; });

TEST(Scan, CancelStopsBeforeTheNextFolderAndKeepsWhatWasReported) {
  TempDir tree;
  for (int i = 0; i < 4; ++i) git_init(tree.path() / ("r" + std::to_string(i)));
  std::atomic<bool> cancel{false};
  // The flag goes up inside the first report, so one of the four siblings is kept. Which one is
  // not checked, and a cancelled scan also counts as truncated.
  const ScanRun run = run_scan(tree.path(), 6, 500, &cancel);
  EXPECT_TRUE(run.outcome.cancelled);
  EXPECT_TRUE(run.outcome.truncated);
  EXPECT_EQ(run.outcome.found, 1u);
  EXPECT_EQ(run.found.all.size(), 1u);
}

TEST(Scan, RootErrors) {
  TempDir tree;
  kovra_testing::write_file(tree.path() / "file", "x");
  std::atomic<bool> cancel{false};
  for (const fs::path& bad : {tree.path() / "missing", tree.path() / "file"}) {
    auto outcome = scan(bad, 6, 500, cancel, [](const DiscoveredRepository&) {});
    // ASSERT rather than EXPECT: calling error() below is valid only when the outcome holds an
    // error.
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().code(), "KVR-OPERATION-0002");
    EXPECT_EQ(outcome.error().what_happened(), "\"" + bad.string() + "\" is not a directory that can be scanned");
  }
}

TEST(Scan, UnreadableFoldersAreCollectedAndTheWalkGoesOn) {
  TempDir tree;
  const fs::path root = tree.path() / "root";
  git_init(root / "open" / "repo");
  fs::create_directories(root / "locked" / "hidden-repo");
  git_init(tree.path() / "shut");
  fs::create_directories(tree.path() / "sealed" / "inner");
  discovery_test::open_up(tree.path());
  // With no rights at all the folder cannot be listed, so hidden-repo stays unseen and the folder
  // itself must turn up in `unreadable`.
  fs::permissions(root / "locked", fs::perms::none);
  fs::permissions(tree.path() / "shut", fs::perms::owner_all | fs::perms::others_exec);  // searchable, not listable
  fs::permissions(tree.path() / "sealed", fs::perms::none);

  // The checks inside return a number of their own instead of using test macros, and 0 when all
  // hold. A 3 in `rc`, for example, points at the list of reported repositories.
  const int rc = discovery_test::run_unprivileged([&] {
    std::atomic<bool> cancel{false};
    // Shared by all three scans, so it is compared right after the first, before a later one can
    // add to it.
    std::vector<fs::path> reported;
    auto collect = [&](const DiscoveredRepository& r) { reported.push_back(r.path); };
    auto walk = scan(root, 6, 500, cancel, collect);
    if (!walk) return 1;
    if (walk->unreadable != std::vector<fs::path>{root / "locked"}) return 2;
    if (reported != std::vector<fs::path>{root / "open" / "repo"}) return 3;
    // A root that exists but cannot be listed is an outcome, not an error.
    auto shut = scan(tree.path() / "shut", 6, 500, cancel, collect);
    if (!shut || shut->unreadable.size() != 1 || shut->folders_read != 1) return 4;
    // A root behind a folder that cannot be searched is a permission refusal.
    auto sealed = scan(tree.path() / "sealed" / "inner", 6, 500, cancel, collect);
    if (sealed || sealed.error().code() != "KVR-REPO-DISCOVERY-0006") return 5;
    return 0;
  });
  // Owner rights come back before `tree` is destroyed, since an ordinary user cannot empty a
  // folder without them. The check on `rc` follows, so the rights return whatever the result.
  fs::permissions(root / "locked", fs::perms::owner_all);
  fs::permissions(tree.path() / "shut", fs::perms::owner_all);
  fs::permissions(tree.path() / "sealed", fs::perms::owner_all);
  EXPECT_EQ(rc, 0);
}

}  // namespace
