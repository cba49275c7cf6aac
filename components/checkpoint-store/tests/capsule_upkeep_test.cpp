/*
 * Exercises the two clean-up passes of the store against real folders on disk. The retention sweep
 * starts from rows: it removes expired capsules together with their folders, unless they are
 * pinned or an unfinished operation still refers to them. Orphan pruning starts from the folders
 * of one repository and compares them with the rows, then removes, sets aside or leaves what has
 * no row. Both return the names they acted on, and the tests check those names as well as what is
 * left on disk.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "checkpoint_store/checkpoint_store.hpp"
#include "git_domain/time.hpp"
#include "store_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using namespace checkpoint_store;
using capsule_testing::StoreFixture;

// Keeps the order of the list; callers that do not care about order sort the result themselves.
std::vector<std::string> ids_of(const std::vector<RecoveryCapsule>& list) {
  std::vector<std::string> out;
  for (const auto& c : list) out.push_back(c.id);
  return out;
}

TEST(RetentionSweep, BoundariesPinsAndReferences) {
  StoreFixture f;
  // Read once and before any sweep, so the rows built from it agree and the expiry of
  // cap-expires-now cannot lie ahead of the clock when the sweep runs.
  const std::string now = git_domain::time::iso_now();
  auto old_row = [](const std::string& id) { return StoreFixture::row(id, "2024-01-01T00:00:00Z"); };

  f.insert(old_row("cap-default-expired"));  // no stored expiry: default days decide
  RecoveryCapsule pinned = old_row("cap-pinned");
  pinned.pinned = true;
  f.insert(pinned);
  f.insert(old_row("cap-referenced"));
  RecoveryCapsule at_now = StoreFixture::row("cap-expires-now", now);
  at_now.retention_expires_at = now;  // expiry equal to now counts as expired
  f.insert(at_now);
  RecoveryCapsule future = StoreFixture::row("cap-future", now);
  future.retention_expires_at = iso_plus_days(now, 1);
  f.insert(future);
  RecoveryCapsule fresh = StoreFixture::row("cap-fresh", now);  // default expiry far ahead
  f.insert(fresh);

  std::vector<std::string> asked;
  // Stands in for the operation journal: it records each id it is asked about, so the test can
  // also tell which capsules were never looked up, and claims only cap-referenced as still in use.
  IncompleteReferenceCheck referenced = [&](const std::string& id) -> git_domain::Result<bool> {
    asked.push_back(id);
    return id == "cap-referenced";
  };

  // Without default days, capsules without a stored expiry always stay.
  auto first = f.store.retention_sweep("repo-1", referenced, std::nullopt, nullptr, {});
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, (std::vector<std::string>{"cap-expires-now"}));
  EXPECT_FALSE(fs::exists(f.store.root() / "repo-1" / "cap-expires-now"));

  // With 90 default days a capsule from 2024-01-01 expires on 2024-03-31, which is past. That
  // covers both cap-default-expired and cap-referenced, and only the reference keeps the second.
  // cap-fresh gets the same 90 days counted from now and stays.
  auto second = f.store.retention_sweep("repo-1", referenced, 90, nullptr, {});
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, (std::vector<std::string>{"cap-default-expired"}));
  EXPECT_FALSE(fs::exists(f.store.root() / "repo-1" / "cap-default-expired"));
  EXPECT_TRUE(fs::exists(f.store.root() / "repo-1" / "cap-referenced"));
  // The journal is only asked about capsules that are otherwise expired.
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "cap-future"), 0);
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "cap-pinned"), 0);

  auto left = f.store.list("repo-1");
  ASSERT_TRUE(left);
  std::vector<std::string> left_ids = ids_of(*left);
  std::sort(left_ids.begin(), left_ids.end());
  EXPECT_EQ(left_ids, (std::vector<std::string>{"cap-fresh", "cap-future", "cap-pinned", "cap-referenced"}));
}

TEST(RetentionSweep, JournalErrorEndsTheSweep) {
  StoreFixture f;
  f.insert(StoreFixture::row("cap-old", "2024-01-01T00:00:00Z"));
  IncompleteReferenceCheck failing = [](const std::string&) -> git_domain::Result<bool> {
    return git_domain::fail(git_domain::KvrError::store("cannot read operations: disk I/O error"));
  };
  // One default day makes cap-old expired, so the check is reached. Its error comes back
  // unchanged, and the folder must survive because an unanswered reference question may not count
  // as a no.
  auto r = f.store.retention_sweep("repo-1", failing, 1, nullptr, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().what_happened(), "cannot read operations: disk I/O error");
  EXPECT_TRUE(fs::exists(f.store.root() / "repo-1" / "cap-old"));
}

TEST(PruneOrphanDirs, RemovesOnlyCapsuleFoldersWithoutRowsAndScratchLeftADayAgo) {
  StoreFixture f;
  f.insert(StoreFixture::row("cap-kept", "2024-01-01T00:00:00Z"));
  f.insert(StoreFixture::row("chk-kept", "2024-01-01T00:00:00Z"));
  const fs::path repo = f.store.root() / "repo-1";
  // Only chk-x and cap-y have a full capsule prefix and no row. "chk" lacks the dash, and the rest
  // are hidden or unrelated names. The inner folder makes sure removal copes with folders that are
  // not empty.
  for (const char* name : {"chk-x", "cap-y", "chk", ".tmp-abc", ".exports", "other"}) {
    fs::create_directories(repo / name / "inner");
  }
  // The prefix alone is not enough: a plain file and a symlink with capsule names must both stay,
  // and the link's target must not be touched.
  kovra_testing::write_file(repo / "cap-file", "a plain file");
  fs::create_directories(f.dir.path() / "elsewhere");
  fs::create_directory_symlink(f.dir.path() / "elsewhere", repo / "cap-link");

  // A scratch folder a stopped run left a day and more ago (a copy of the
  // index in it); the fresh ".tmp-abc" may be another window's at work.
  kovra_testing::write_file(repo / ".tmp-left" / "index", "a copy of the index");
  // Set after the file is written, because creating an entry refreshes the folder's own
  // modification time. 25 hours is just beyond the one-day limit.
  fs::last_write_time(repo / ".tmp-left", fs::file_time_type::clock::now() - std::chrono::hours(25));

  auto removed = f.store.prune_orphan_dirs("repo-1", nullptr, {});
  ASSERT_TRUE(removed);
  EXPECT_TRUE(removed->set_aside.empty());
  // Old scratch folders are reported in their own list, apart from the removed capsule folders.
  EXPECT_EQ(removed->scratch, (std::vector<std::string>{".tmp-left"}));
  EXPECT_FALSE(fs::exists(repo / ".tmp-left"));
  std::vector<std::string> names = removed->removed;
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"cap-y", "chk-x"}));
  for (const char* kept : {"cap-kept", "chk-kept", "chk", ".tmp-abc", ".exports", "other", "cap-file", "cap-link"}) {
    // symlink_status looks at the entry itself, so cap-link is judged as a link and not by the
    // folder it points to.
    EXPECT_TRUE(fs::exists(fs::symlink_status(repo / kept))) << kept;
  }
  EXPECT_TRUE(fs::exists(f.dir.path() / "elsewhere"));

  // A repository that has no folder yet is an empty success, not an error.
  auto nothing = f.store.prune_orphan_dirs("repo-without-folder", nullptr, {});
  ASSERT_TRUE(nothing);
  EXPECT_TRUE(nothing->removed.empty());
  EXPECT_TRUE(nothing->set_aside.empty());

  // The id becomes part of a path whose contents get deleted, so a name that could lead elsewhere
  // is refused with an error.
  for (const char* bad : {"", "a/b", "a\\b", ".hidden", ".."}) {
    auto r = f.store.prune_orphan_dirs(bad, nullptr, {});
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().what_happened(), "capsule pruning refuses the repository id \"" + std::string(bad) + "\"");
  }
}

// A finished capsule (its "checksums.json" written) that the database does
// not list lost its row, not its worth: it is moved aside whole, and stays
// there on later runs. Only what a creation left unfinished is removed.
TEST(PruneOrphanDirs, SetsFinishedCapsulesAsideInsteadOfRemovingThem) {
  StoreFixture f;
  const fs::path repo = f.store.root() / "repo-1";
  kovra_testing::write_file(repo / "cap-finished" / "checksums.json", "{}");
  kovra_testing::write_file(repo / "cap-finished" / "refs" / "heads" / "main", "abc\n");
  kovra_testing::write_file(repo / "chk-finished" / "checksums.json", "{}");
  // Has content but no checksums.json, which marks it as unfinished and so removable.
  kovra_testing::write_file(repo / "cap-unfinished" / "HEAD", "ref: refs/heads/main\n");
  // One whose name is already taken among the set-aside ones stays put.
  kovra_testing::write_file(repo / "cap-taken" / "checksums.json", "{\"new\": \"x\"}");
  kovra_testing::write_file(repo / "unlisted" / "cap-taken" / "checksums.json", "{}");

  auto swept = f.store.prune_orphan_dirs("repo-1", nullptr, {});
  ASSERT_TRUE(swept) << swept.error().debug_string();
  std::vector<std::string> aside = swept->set_aside;
  std::sort(aside.begin(), aside.end());
  EXPECT_EQ(aside, (std::vector<std::string>{"cap-finished", "chk-finished"}));
  // cap-taken appears in neither list: it was not moved, and being finished it was not removed
  // either.
  EXPECT_EQ(swept->removed, (std::vector<std::string>{"cap-unfinished"}));

  auto dir = f.store.set_aside_dir("repo-1");
  ASSERT_TRUE(dir);
  EXPECT_EQ(*dir, repo / "unlisted");
  EXPECT_EQ(kovra_testing::read_file(*dir / "cap-finished" / "refs" / "heads" / "main"), "abc\n");
  EXPECT_TRUE(fs::exists(*dir / "chk-finished" / "checksums.json"));
  EXPECT_FALSE(fs::exists(repo / "cap-finished"));
  EXPECT_FALSE(fs::exists(repo / "cap-unfinished"));
  // Both copies keep their own content, so a name clash neither overwrites nor merges them.
  EXPECT_EQ(kovra_testing::read_file(repo / "cap-taken" / "checksums.json"), "{\"new\": \"x\"}");
  EXPECT_EQ(kovra_testing::read_file(*dir / "cap-taken" / "checksums.json"), "{}");

  // A second run finds nothing to do: the set-aside folder is not itself swept, and cap-taken is
  // still blocked by its namesake.
  auto again = f.store.prune_orphan_dirs("repo-1", nullptr, {});
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->removed.empty());
  EXPECT_TRUE(again->set_aside.empty());
  EXPECT_TRUE(fs::exists(*dir / "cap-finished" / "refs" / "heads" / "main"));
}

}  // namespace
