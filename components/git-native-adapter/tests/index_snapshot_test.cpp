// The index tree id from a private copy of the index: the repository's index
// and lock stay untouched and the copy's folder is removed on every path.
#include "index_snapshot.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <sys/stat.h>

#include "git_native_adapter/git_cli.hpp"
#include "kovra_testing/git_fixture.hpp"
#include "runner_test_support.hpp"

namespace {

using git_native_adapter::GitCli;
using git_native_adapter::TemporaryIndexSnapshot;
using kovra_testing::GitRepo;
using kovra_testing::FakeGit;
using kovra_testing::ScopedEnv;

// Git's fixed SHA-1 id for a tree with no entries. A SHA-256 repository has a different, 64-digit
// one.
constexpr const char* kEmptyTree = "4b825dc642cb6eb9a060e54bf8d69288fbee4904";

// Points the system temporary directory at a private folder so the test can
// see every snapshot folder made meanwhile.
class IndexSnapshot : public ::testing::Test {
 protected:
  IndexSnapshot() : temp_("kovra-snapshots"), env_({{"TMPDIR", temp_.path().string()}}) {}

  // Looks only at the top level of the private folder and counts only names with the snapshot
  // prefix, so anything else placed there cannot fail a test.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(temp_.path())) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("kovra-index-snapshot-")) names.push_back(name);
    }
    return names;
  }

  // Must stay declared before env_: members are built in declaration order, and env_ takes the
  // TMPDIR value from temp_.path().
  kovra_testing::TempDir temp_;
  ScopedEnv env_;
};

TEST_F(IndexSnapshot, NewRepositoryWithoutIndexGivesTheEmptyTree) {
  GitRepo repo;
  // Nothing has been staged yet, so git has written no index. The check keeps this a test of the
  // missing-index case.
  ASSERT_FALSE(std::filesystem::exists(repo.path() / ".git" / "index"));
  auto oid = GitCli("git", repo.path()).index_tree_oid();
  ASSERT_TRUE(oid.has_value()) << oid.error().debug_string();
  EXPECT_EQ(*oid, kEmptyTree);
  EXPECT_FALSE(std::filesystem::exists(repo.path() / ".git" / "index"));
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(IndexSnapshot, FollowsTheStagedContentWithoutTouchingIndexOrLock) {
  GitRepo repo;
  repo.commit_file("a.txt", "a\n", "first");
  const GitCli git("git", repo.path());
  const auto index = repo.path() / ".git" / "index";
  const auto lock = repo.path() / ".git" / "index.lock";
  // Someone else's git holds the index lock right now.
  kovra_testing::write_file(lock, "held by another git");
  const std::string index_before = kovra_testing::read_file(index);
  struct stat before {};
  ASSERT_EQ(::stat(index.c_str(), &before), 0);

  // Asked twice so that anything the first call left behind or altered would show in the second
  // answer.
  auto first = git.index_tree_oid();
  auto second = git.index_tree_oid();
  ASSERT_TRUE(first.has_value()) << first.error().debug_string();
  ASSERT_TRUE(second.has_value()) << second.error().debug_string();
  EXPECT_EQ(*first, *second);
  // Nothing was staged since the commit, so the index describes the same tree as HEAD.
  EXPECT_EQ(*first, repo.rev_parse("HEAD^{tree}"));

  struct stat after {};
  ASSERT_EQ(::stat(index.c_str(), &after), 0);
  EXPECT_EQ(kovra_testing::read_file(index), index_before);
  // Equal bytes alone would miss an index rewritten with identical content; the modification time,
  // down to the nanosecond, shows that too.
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(kovra_testing::read_file(lock), "held by another git");

  // The real "git add" below takes index.lock itself and would fail while the file exists.
  std::filesystem::remove(lock);
  repo.write("b.txt", "b\n");
  repo.git({"add", "b.txt"});
  auto staged = git.index_tree_oid();
  ASSERT_TRUE(staged.has_value()) << staged.error().debug_string();
  EXPECT_NE(*staged, *first);
  // Keeps the 40 hex digits of a SHA-1 id and drops the newline git prints after them.
  EXPECT_EQ(*staged, repo.git({"write-tree"}).substr(0, 40));
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(IndexSnapshot, SnapshotIsAPrivateCopyRemovedWhenDropped) {
  GitRepo repo;
  repo.commit_file("a.txt", "a\n", "first");
  // Declared outside the block so the path can still be checked once the snapshot is destroyed.
  std::filesystem::path dir;
  {
    auto snapshot = TemporaryIndexSnapshot::capture(GitCli("git", repo.path()));
    ASSERT_TRUE(snapshot.has_value()) << snapshot.error().debug_string();
    dir = snapshot->dir();
    EXPECT_EQ(dir.parent_path(), temp_.path());
    EXPECT_TRUE(dir.filename().string().starts_with("kovra-index-snapshot-"));
    EXPECT_EQ(dir.filename().string().size(), std::string("kovra-index-snapshot-").size() + 36);
    EXPECT_EQ(snapshot->index_path(), dir / "index");
    // The mask drops the set-id and sticky bits; what remains must be exactly 0700, so a single
    // group or other bit fails.
    EXPECT_EQ(std::filesystem::status(dir).permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_all);
    EXPECT_EQ(kovra_testing::read_file(snapshot->index_path()), repo.read(".git/index"));
  }
  EXPECT_FALSE(std::filesystem::exists(dir));
}

TEST_F(IndexSnapshot, RepositoryThatCannotBeFoundCreatesNoSnapshot) {
  kovra_testing::TempDir plain("kovra-plain");
  auto oid = GitCli("git", plain.path()).index_tree_oid();
  ASSERT_FALSE(oid.has_value());
  EXPECT_EQ(oid.error().code(), "KVR-GIT-RUNTIME-0003");
  // The error names the command that locates the Git directory, which places the failure before
  // there was an index path to copy from.
  EXPECT_NE(oid.error().what_happened().find("rev-parse --absolute-git-dir"), std::string::npos);
  EXPECT_TRUE(leftovers().empty());
}

// A fake git that reports `gitdir` as the Git directory and answers
// write-tree with `answer`, recording the environment it got.
std::string fake_script(const std::filesystem::path& gitdir, const std::string& answer) {
  // The rev-parse branch exits early, so the recorded files describe only the later call; this
  // relies on the subcommand being the first argument. The answer goes last, so its exit status
  // becomes the script's. The path sits in single quotes and must not contain one.
  return "here=$(dirname \"$0\")\n"
         "if [ \"$1\" = rev-parse ]; then echo '" + gitdir.string() + "'; exit 0; fi\n"
         "echo \"$GIT_INDEX_FILE\" > \"$here/index-file\"\n"
         "echo \"$GIT_OPTIONAL_LOCKS\" > \"$here/optional-locks\"\n"
         "cat \"$GIT_INDEX_FILE\" > \"$here/index-copy\" 2>/dev/null\n" + answer;
}

struct FailureCase {
  const char* name;
  // GoogleTest finds this through argument-dependent lookup and shows the case name instead of the
  // raw bytes of the struct.
  friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }
  // True puts a folder where the index file belongs, so the copy fails.
  bool index_is_folder;
  // Shell text that ends the fake git script.
  std::string answer;
  std::string code;
  std::string what_happened;  // a part of it
};

// Adds the parameter through WithParamInterface because IndexSnapshot already derives from Test;
// TestWithParam would bring in a second Test base.
class IndexSnapshotFailure : public IndexSnapshot, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(IndexSnapshotFailure, LeavesNoSnapshotFolderBehind) {
  const auto& c = GetParam();
  kovra_testing::TempDir gitdir("kovra-fake-gitdir");
  if (c.index_is_folder) {
    std::filesystem::create_directory(gitdir / "index");
  } else {
    kovra_testing::write_file(gitdir / "index", "DIRC fake index");
  }
  FakeGit fake(fake_script(gitdir.path(), c.answer));
  auto oid = GitCli(fake.program(), fake.dir()).index_tree_oid();
  ASSERT_FALSE(oid.has_value());
  EXPECT_EQ(oid.error().code(), c.code);
  EXPECT_NE(oid.error().what_happened().find(c.what_happened), std::string::npos) << oid.error().what_happened();
  EXPECT_TRUE(leftovers().empty());
  // With a folder as the index the copy fails before write-tree, so the fake git has recorded
  // nothing to read.
  if (!c.index_is_folder) {
    // write-tree ran on the copy, without optional locks.
    EXPECT_EQ(kovra_testing::read_file(fake.file("index-copy")), "DIRC fake index");
    EXPECT_EQ(kovra_testing::read_file(fake.file("optional-locks")), "0\n");
    EXPECT_TRUE(kovra_testing::read_file(fake.file("index-file")).starts_with((temp_.path() / "kovra-index-snapshot-").string()));
  }
}

// The first case fails by exit status 128. The second exits with 0 but prints 8 digits, neither 40
// nor 64, so the output itself is refused. The third never reaches its answer.
INSTANTIATE_TEST_SUITE_P(
    Cases, IndexSnapshotFailure,
    ::testing::Values(FailureCase{"write_tree_fails", false, "echo 'fatal: bad index' >&2; exit 128",
                                  "KVR-GIT-RUNTIME-0003", "fatal: bad index"},
                      FailureCase{"answer_not_an_oid", false, "echo deadbeef", "KVR-OPERATION-0001",
                                  "Git did not return a full index tree object id."},
                      FailureCase{"index_cannot_be_copied", true, "echo never", "KVR-OPERATION-0001",
                                  "Cannot copy the repository index for verification: "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(IndexSnapshot, AcceptsASha256Tree) {
  // No index file is written here: the fake git's cat fails quietly, and the closing echo still
  // makes the script succeed.
  kovra_testing::TempDir gitdir("kovra-fake-gitdir");
  // The inner quotes keep the two spaces on each side through the shell, so the id must be trimmed
  // before its 64 digits are accepted.
  FakeGit fake(fake_script(gitdir.path(), "echo '  " + std::string(64, 'a') + "  '"));
  auto oid = GitCli(fake.program(), fake.dir()).index_tree_oid();
  ASSERT_TRUE(oid.has_value()) << oid.error().debug_string();
  EXPECT_EQ(*oid, std::string(64, 'a'));
  EXPECT_TRUE(leftovers().empty());
}

}  // namespace
