// A capsule left to its caller's durable point: named whole by the point,
// its row there at once, and refused as damaged where the point never got
// its files to the disk.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "capsule_fixture.hpp"
#include "checkpoint_store/durable_point.hpp"
#include "checkpoint_store/working_files.hpp"
#include "git_domain/kvr_error.hpp"

namespace {

namespace fs = std::filesystem;
using namespace checkpoint_store;
using namespace capsule_testing;
using kovra_testing::GitRepo;
using Kind = DurablePoint::Kind;

class DurablePointTest : public testing::Test {
 public:
  StoreFixture f;
  GitRepo repo;
  std::unique_ptr<ScopedHome> scoped = std::make_unique<ScopedHome>(repo.home());

  void SetUp() override {
    repo.commit_file("a.txt", "alpha\n", "one");
    repo.commit_file("b.txt", "beta\n", "two");
    // Staged content the capsule keeps reachable with a commit of its own,
    // written into the repository's objects.
    repo.write("a.txt", "staged\n");
    repo.git({"add", "a.txt"});
    repo.write("a.txt", "unstaged\n");
  }

  // A capsule whose files come back still waiting, taken into `point`.
  RecoveryCapsule capture(DurablePoint& point) {
    CaptureInput input;
    input.history = CaptureInput::History::None;
    input.flush = CaptureInput::Flush::ByCaller;
    auto created = f.store.create_with_findings(cli_for(repo.path()), "repo-1", CapsuleType::Standard, "v",
                                                CapsuleCreatedBy::Operation, std::nullopt, std::nullopt, input);
    EXPECT_TRUE(created) << (created ? "" : created.error().debug_string());
    if (!created) std::abort();
    point = std::move(created->unflushed);
    return std::move(created->capsule);
  }

  static bool names(const DurablePoint& point, const fs::path& path, Kind kind) {
    return std::ranges::find(point.paths(), std::pair{path, kind}) != point.paths().end();
  }

  // What every capsule left at its caller's point shows: its row already
  // written, and its folder with the folder entry naming it waiting there.
  void expect_row_and_folders_at(const DurablePoint& point, const std::string& id, const fs::path& dir) {
    ASSERT_TRUE(f.store.get("repo-1", id).value_or(std::nullopt)) << "the row is written before the point flushes";
    EXPECT_TRUE(names(point, dir, Kind::Folder));
    EXPECT_TRUE(names(point, dir.parent_path(), Kind::Folder)) << "the folder entry naming the capsule";
  }
};

// Whatever a restore reads from the capsule, and the entries that name it,
// wait at the point: one left out would be lost to a power cut after git
// overwrote what it keeps.
TEST_F(DurablePointTest, NamesEveryFileAndFolderOfTheCapsuleAndTheObjectsThatKeepIt) {
  DurablePoint point;
  const RecoveryCapsule c = capture(point);
  const fs::path dir = *f.store.capsule_dir("repo-1", c.id);
  expect_row_and_folders_at(point, c.id, dir);
  EXPECT_TRUE(names(point, dir.parent_path().parent_path(), Kind::Folder))
      << "the repository's folder of capsules was made with this capsule";
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    SCOPED_TRACE(entry.path().string());
    EXPECT_TRUE(names(point, entry.path(), entry.is_directory() ? Kind::Folder : Kind::File));
  }
  const auto keep = f.store.history_keep("repo-1", c.id);
  ASSERT_TRUE(keep && keep->commit) << "the staged content is kept by a commit";
  const fs::path objects = repo.path() / ".git" / "objects";
  const fs::path commit_file = objects / keep->commit->substr(0, 2) / keep->commit->substr(2);
  EXPECT_TRUE(names(point, commit_file, Kind::File));
  EXPECT_TRUE(names(point, commit_file.parent_path(), Kind::Folder));

  ASSERT_TRUE(point.flush());
  EXPECT_TRUE(point.paths().empty());
  auto verified = f.store.verify("repo-1", c.id);
  ASSERT_TRUE(verified) << verified.error().debug_string();
  EXPECT_EQ(*verified, CapsuleIntegrity::Verified);

  // A second capsule of the repository finds its folder of capsules there.
  DurablePoint next;
  const RecoveryCapsule second = capture(next);
  EXPECT_FALSE(names(next, dir.parent_path().parent_path(), Kind::Folder));
  EXPECT_TRUE(names(next, f.store.capsule_dir("repo-1", second.id)->parent_path(), Kind::Folder));
}

// A caller that flushes the capsule itself, at its own moment, gets back
// with the capsule every file and folder still waiting, the objects that
// keep its history among them; one that leaves the flush to the creation
// gets back nothing waiting.
TEST_F(DurablePointTest, HandsBackWhatWaitsForTheDiskToACallerThatFlushesIt) {
  CaptureInput input;
  input.history = CaptureInput::History::None;
  input.flush = CaptureInput::Flush::ByCaller;
  auto created = f.store.create_with_findings(cli_for(repo.path()), "repo-1", CapsuleType::Standard, "v",
                                              CapsuleCreatedBy::Operation, std::nullopt, std::nullopt, input);
  ASSERT_TRUE(created) << created.error().debug_string();
  DurablePoint& point = created->unflushed;
  const fs::path dir = *f.store.capsule_dir("repo-1", created->capsule.id);
  expect_row_and_folders_at(point, created->capsule.id, dir);
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    SCOPED_TRACE(entry.path().string());
    EXPECT_TRUE(names(point, entry.path(), entry.is_directory() ? Kind::Folder : Kind::File));
  }
  const auto keep = f.store.history_keep("repo-1", created->capsule.id);
  ASSERT_TRUE(keep && keep->commit) << "the staged content is kept by a commit";
  const fs::path objects = repo.path() / ".git" / "objects";
  EXPECT_TRUE(names(point, objects / keep->commit->substr(0, 2) / keep->commit->substr(2), Kind::File));
  ASSERT_TRUE(point.flush());
  auto verified = f.store.verify("repo-1", created->capsule.id);
  ASSERT_TRUE(verified) << verified.error().debug_string();
  EXPECT_EQ(*verified, CapsuleIntegrity::Verified);

  auto flushed_here = f.store.create_with_findings(cli_for(repo.path()), "repo-1", CapsuleType::Standard, "w",
                                                   CapsuleCreatedBy::Operation, std::nullopt, std::nullopt, {});
  ASSERT_TRUE(flushed_here) << flushed_here.error().debug_string();
  EXPECT_TRUE(flushed_here->unflushed.paths().empty());
}

// A checkpoint of files (an undo's own, before it writes them back) waits
// at its caller's point the same way: every file and folder of it named
// there, its row written at once, and whole once the point flushed.
TEST_F(DurablePointTest, NamesEveryFileAndFolderOfACheckpointOfFiles) {
  const auto files = working_files::read_stood(repo.path(), {"a.txt", "b.txt"});
  ASSERT_TRUE(files);
  const fs::path git_dir = fs::canonical(repo.path() / ".git");
  auto created = f.store.create_files(cli_for(repo.path()), "repo-1", "pre-restore", CapsuleCreatedBy::Operation,
                                      std::nullopt, std::nullopt, *files, {git_dir, git_dir, "refs/heads/main", std::nullopt},
                                      CaptureInput::Flush::ByCaller);
  ASSERT_TRUE(created) << created.error().debug_string();
  DurablePoint& point = created->unflushed;
  const fs::path dir = *f.store.capsule_dir("repo-1", created->capsule.id);
  expect_row_and_folders_at(point, created->capsule.id, dir);
  EXPECT_TRUE(names(point, dir.parent_path().parent_path(), Kind::Folder))
      << "the repository's folder of capsules was made with this capsule";
  std::size_t files_named = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    SCOPED_TRACE(entry.path().string());
    EXPECT_TRUE(names(point, entry.path(), entry.is_directory() ? Kind::Folder : Kind::File));
    ++files_named;
  }
  EXPECT_GT(files_named, 0u);

  ASSERT_TRUE(point.flush());
  auto verified = f.store.verify("repo-1", created->capsule.id);
  ASSERT_TRUE(verified) << verified.error().debug_string();
  EXPECT_EQ(*verified, CapsuleIntegrity::Verified);

  // Left to the creation, the files are on disk before it returns.
  auto flushed_here = f.store.create_files(cli_for(repo.path()), "repo-1", "pre-restore", CapsuleCreatedBy::Operation,
                                           std::nullopt, std::nullopt, *files,
                                           {git_dir, git_dir, "refs/heads/main", std::nullopt});
  ASSERT_TRUE(flushed_here) << flushed_here.error().debug_string();
  EXPECT_TRUE(flushed_here->unflushed.paths().empty());
}

struct LostCase {
  const char* name;
  // What a power cut before the point ended left of the capsule.
  void (*lose)(const fs::path& dir);
};

void PrintTo(const LostCase& c, std::ostream* os) { *os << c.name; }

class ALostCapsule : public DurablePointTest, public testing::WithParamInterface<LostCase> {};

// The row reached the disk and the files did not (all): a restore finds
// the capsule damaged instead of writing half of it back; and a point that
// cannot flush a file says so, so that the run never starts.
TEST_P(ALostCapsule, IsRefusedAsDamagedAndItsPointFails) {
  DurablePoint point;
  const RecoveryCapsule c = capture(point);
  const fs::path dir = *f.store.capsule_dir("repo-1", c.id);
  GetParam().lose(dir);
  auto flushed = point.flush();
  EXPECT_FALSE(flushed);
  auto verified = f.store.verify("repo-1", c.id);
  ASSERT_TRUE(verified) << verified.error().debug_string();
  EXPECT_EQ(*verified, CapsuleIntegrity::Corrupt);
}

INSTANTIATE_TEST_SUITE_P(
    PowerCut, ALostCapsule,
    testing::Values(LostCase{"patch_missing", [](const fs::path& dir) { fs::remove(dir / "unstaged.patch"); }},
                    LostCase{"checksums_missing", [](const fs::path& dir) { fs::remove(dir / "checksums.json"); }},
                    LostCase{"folder_missing", [](const fs::path& dir) { fs::remove_all(dir); }}),
    [](const testing::TestParamInfo<LostCase>& info) { return info.param.name; });

// The caller's own write runs beside the flushes, once; its failure is the
// one reported, and a flush's failure is never reported as success.
TEST(DurablePointFlush, RunsTheWriteBesideAndReportsEitherFailure) {
  kovra_testing::TempDir dir{"kovra-durable-point"};
  const fs::path file = dir.path() / "kept";
  kovra_testing::write_file(file, "x");
  const auto store_error = [] { return git_domain::fail(git_domain::KvrError::store("beside failed")); };
  struct Case {
    const char* name;
    bool file_there;
    bool beside_fails;
    bool succeeds;
    const char* error;
  };
  for (const Case& c : {Case{"all_well", true, false, true, ""},
                        Case{"file_gone", false, false, false, "cannot write capsule"},
                        Case{"beside_failed", true, true, false, "beside failed"},
                        Case{"both_failed", false, true, false, "beside failed"}}) {
    SCOPED_TRACE(c.name);
    kovra_testing::write_file(file, "x");
    DurablePoint point;
    point.add(file, Kind::File);
    point.add(dir.path(), Kind::Folder);
    point.add(file, Kind::File);
    ASSERT_EQ(point.paths().size(), 2u) << "a path named twice is flushed once";
    if (!c.file_there) fs::remove(file);
    int ran = 0;
    auto flushed = point.flush([&]() -> git_domain::Status {
      ++ran;
      return c.beside_fails ? store_error() : git_domain::ok();
    });
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(flushed.has_value(), c.succeeds);
    if (!flushed) {
      EXPECT_NE(flushed.error().debug_string().find(c.error), std::string::npos) << flushed.error().debug_string();
    }
    // A flush that failed names the checkpoint's disk write, not the
    // database.
    if (!flushed && !c.beside_fails) {
      EXPECT_EQ(flushed.error().code(), "KVR-STORE-0001");
      EXPECT_EQ(flushed.error().to_text(), "KVR-STORE-0001: A recovery checkpoint could not be written to disk.");
    }
  }
}

}  // namespace
