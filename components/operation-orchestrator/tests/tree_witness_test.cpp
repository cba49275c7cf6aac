// The witness that a working tree and its index stay as a status read them:
// armed over a real repository, it answers "unchanged" only while nothing
// at all happened in the tracked folders and the index file is the one it
// was sealed with, and it is not armed where its watches cannot see every
// change.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "repo_reads/tree_witness.hpp"
#include "kovra_testing/command.hpp"
#include "kovra_testing/git_fixture.hpp"
#include "kovra_testing/temp_dir.hpp"

namespace tree_witness_test {
namespace {

namespace fs = std::filesystem;
using repo_reads::IdleWitnesses;
using repo_reads::TreeWitness;
using repo_reads::WitnessedStatus;
using repo_reads::WitnessedStatuses;

// A repository with a file at the top, one in a folder and one two folders
// deep, all committed.
struct Tree {
  kovra_testing::GitRepo repo;
  Tree() {
    repo.write("top.txt", "top\n");
    repo.write("dir/b.txt", "bravo\n");
    repo.write("dir/sub/deep/c.txt", "charlie\n");
    repo.git({"add", "-A"});
    repo.commit("c1");
  }
  [[nodiscard]] fs::path top() const { return repo.path(); }
  [[nodiscard]] fs::path git_dir() const { return repo.path() / ".git"; }
  std::unique_ptr<TreeWitness> armed_and_sealed() const {
    auto witness = TreeWitness::arm(top(), git_dir(), 20);
    EXPECT_TRUE(witness) << "not armed over a plain repository";
    if (witness) {
      EXPECT_TRUE(witness->seal()) << "nothing happened between arming and sealing";
    }
    return witness;
  }
};

TEST(TreeWitness, WithNothingChangedItVouchesAgainAndAgain) {
  Tree t;
  auto witness = t.armed_and_sealed();
  ASSERT_TRUE(witness);
  // Reading files, as a status that leaves the index alone does, is no
  // change.
  EXPECT_EQ(t.repo.git({"--no-optional-locks", "status", "--porcelain=v2", "--untracked-files=no"}), "");
  EXPECT_EQ(t.repo.read("dir/sub/deep/c.txt"), "charlie\n");
  EXPECT_TRUE(witness->unchanged());
  EXPECT_TRUE(witness->unchanged());
}

struct Change {
  std::string name;
  std::string script;  // shell lines run at the top of the working tree
};

void PrintTo(const Change& c, std::ostream* os) { *os << c.name; }

class TreeWitnessChange : public testing::TestWithParam<Change> {};

TEST_P(TreeWitnessChange, IsSeenAndNeverForgotten) {
  Tree t;
  auto witness = t.armed_and_sealed();
  ASSERT_TRUE(witness);
  ASSERT_EQ(kovra_testing::run_shell(GetParam().script, t.top()).exit_code, 0);
  EXPECT_FALSE(witness->unchanged());
  // Once doubted, it never vouches again.
  EXPECT_FALSE(witness->unchanged());
}

INSTANTIATE_TEST_SUITE_P(
    Changes, TreeWitnessChange,
    testing::Values(
        Change{"EditAtTheTop", "printf 'TOP\\n' > top.txt"},
        Change{"EditTwoFoldersDeep", "printf 'changed\\n' > dir/sub/deep/c.txt"},
        Change{"SameSizeAndTimesPutBack",
               "touch -r dir/b.txt .git/time-ref && printf 'BRAVO\\n' > dir/b.txt && touch -r .git/time-ref dir/b.txt"},
        Change{"TouchOnly", "touch dir/b.txt"},
        Change{"ModeOnly", "chmod +x dir/sub/deep/c.txt"},
        Change{"Delete", "rm dir/b.txt"},
        Change{"NewFileInATrackedFolder", "printf 'new\\n' > dir/sub/new.txt"},
        Change{"NewFolderInATrackedFolder", "mkdir dir/sub/fresh"},
        Change{"RenameOfAFile", "mv dir/b.txt dir/b2.txt"},
        Change{"RenameOfAFolderWithoutEntriesOfItsOwn", "mv dir/sub dir/moved"},
        Change{"FolderReplacedByAFile", "rm -r dir/sub && printf 'x' > dir/sub"}),
    [](const testing::TestParamInfo<Change>& info) { return info.param.name; });

TEST(TreeWitness, AnIndexWrittenAgainIsNotTheSealedOne) {
  Tree t;
  auto witness = t.armed_and_sealed();
  ASSERT_TRUE(witness);
  // Only the index file changes: no file of the tree is touched.
  t.repo.git({"read-tree", "HEAD"});
  EXPECT_FALSE(witness->unchanged());
}

TEST(TreeWitness, AChangeWhileTheReadRanLeavesNothingToSeal) {
  Tree t;
  auto witness = TreeWitness::arm(t.top(), t.git_dir(), 20);
  ASSERT_TRUE(witness);
  t.repo.write("dir/b.txt", "changed while read\n");
  EXPECT_FALSE(witness->seal());
  EXPECT_FALSE(witness->unchanged());
}

TEST(TreeWitness, VouchesForNothingBeforeItIsSealed) {
  Tree t;
  auto witness = TreeWitness::arm(t.top(), t.git_dir(), 20);
  ASSERT_TRUE(witness);
  EXPECT_FALSE(witness->unchanged());
}

// Where the watches could not see every change a status would find, or
// there is nothing to watch with, it is not armed: the caller asks git.
TEST(TreeWitness, IsNotArmedWhereItCannotSeeEveryChange) {
  {
    Tree t;
    t.repo.write(".gitmodules", "[submodule \"s\"]\n\tpath = s\n\turl = ./s\n");
    EXPECT_FALSE(TreeWitness::arm(t.top(), t.git_dir(), 20)) << "a repository with submodules";
  }
  {
    Tree t;
    const std::string commit = t.repo.head();
    t.repo.git({"update-index", "--add", "--cacheinfo", "160000," + commit + ",linked"});
    EXPECT_FALSE(TreeWitness::arm(t.top(), t.git_dir(), 20)) << "a submodule's entry without .gitmodules";
  }
  {
    Tree t;
    EXPECT_FALSE(TreeWitness::arm(t.top() / "dir", t.git_dir(), 20)) << "a folder below the top";
    EXPECT_FALSE(TreeWitness::arm("relative/path", t.git_dir(), 20));
  }
  {
    Tree t;
    fs::remove(t.git_dir() / "index");
    EXPECT_FALSE(TreeWitness::arm(t.top(), t.git_dir(), 20)) << "no index to take the folders from";
  }
}

TEST(TreeWitness, IsNotArmedWithoutADescriptorLeft) {
  Tree t;
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  // The lowest free descriptor becomes the limit: the next one cannot open.
  const int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(probe, 0);
  ::close(probe);
  rlimit tight = before;
  tight.rlim_cur = static_cast<rlim_t>(probe);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  auto witness = TreeWitness::arm(t.top(), t.git_dir(), 20);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);
  EXPECT_FALSE(witness);
}

// The witnesses of one process hold at most a quarter of the user's
// inotify watches: the flight recorder needs as many again for the same
// tree, and every other program draws on the same budget. Of eight
// witnesses of a tree just over an eighth of that share, seven fit; one let
// go makes room again.
TEST(TreeWitness, HoldsNoMoreThanItsShareOfTheUsersWatches) {
  std::size_t limit = 0;
  {
    std::ifstream in("/proc/sys/fs/inotify/max_user_watches");
    in >> limit;
  }
  ASSERT_GT(limit, 0u);
  const std::size_t folders = limit / 4 / 8 + 1;
  if (folders > 70000) GTEST_SKIP() << "this machine's watch limit would need a tree too large for a test";
  Tree t;
  // Entries in that many folders, of one blob: the folders need not exist
  // (a watch of a missing folder is skipped), the witness counts them all.
  std::string blob = t.repo.git({"hash-object", "-w", "--stdin"}, "x\n");
  while (!blob.empty() && blob.back() == '\n') blob.pop_back();
  std::string entries;
  for (std::size_t k = 0; k < folders; ++k) entries += "100644 " + blob + "\tfolder" + std::to_string(k) + "/x\n";
  t.repo.git({"update-index", "--index-info"}, entries);

  std::vector<std::unique_ptr<TreeWitness>> held;
  for (int k = 0; k < 8; ++k) {
    auto witness = TreeWitness::arm(t.top(), t.git_dir(), 20);
    if (!witness) break;
    held.push_back(std::move(witness));
  }
  EXPECT_EQ(held.size(), 7u);
  held.pop_back();
  EXPECT_TRUE(TreeWitness::arm(t.top(), t.git_dir(), 20)) << "the watches let go are not counted any more";
}

TEST(TreeWitness, ALinkedWorktreeIsWitnessedAtItsOwnTop) {
  Tree t;
  const fs::path linked = t.repo.path().parent_path() / (t.repo.path().filename().string() + "-linked");
  t.repo.git({"worktree", "add", "-q", linked.string(), "-b", "side"});
  const fs::path git_dir = t.git_dir() / "worktrees" / linked.filename();
  auto witness = TreeWitness::arm(linked, git_dir, 20);
  ASSERT_TRUE(witness);
  ASSERT_TRUE(witness->seal());
  EXPECT_TRUE(witness->unchanged());
  EXPECT_FALSE(TreeWitness::arm(linked, t.git_dir(), 20)) << "the main repository's Git folder is not this tree's";
  kovra_testing::write_file(linked / "dir" / "b.txt", "changed in the linked tree\n");
  EXPECT_FALSE(witness->unchanged());
  fs::remove_all(linked);
}

// A tree given through a symbolic link to it is watched where the link
// leads: a write at its top, or deeper, through the name it was given by is
// seen. A link then pointed elsewhere leaves nothing vouched for.
TEST(TreeWitness, ATopGivenThroughALinkIsWatchedWhereItLeads) {
  for (const std::string edited : {"top.txt", "dir/sub/deep/c.txt"}) {
    Tree t;
    const fs::path link = t.top().parent_path() / (t.top().filename().string() + "-link");
    fs::create_directory_symlink(t.top(), link);
    auto witness = TreeWitness::arm(link, t.git_dir(), 20);
    ASSERT_TRUE(witness) << edited;
    ASSERT_TRUE(witness->seal());
    EXPECT_TRUE(witness->unchanged());
    EXPECT_TRUE(witness->unchanged_index());
    kovra_testing::write_file(link / edited, "changed through the link\n");
    EXPECT_FALSE(witness->unchanged()) << edited;
    EXPECT_FALSE(witness->unchanged_index()) << edited;
    fs::remove(link);
  }
  Tree t;
  Tree other;
  const fs::path link = t.top().parent_path() / (t.top().filename().string() + "-link");
  fs::create_directory_symlink(t.top(), link);
  auto witness = TreeWitness::arm(link, t.git_dir(), 20);
  ASSERT_TRUE(witness);
  ASSERT_TRUE(witness->seal());
  fs::remove(link);
  fs::create_directory_symlink(other.top(), link);
  EXPECT_FALSE(witness->unchanged()) << "the link leads to another tree";
  fs::remove(link);
}

// What the witness hands out to confirm the files against: the sealed
// index, as the file now holds it, and nothing once it changed.
TEST(TreeWitness, HandsOutTheSealedIndexOnlyWhileItIsTheFile) {
  Tree t;
  auto witness = t.armed_and_sealed();
  ASSERT_TRUE(witness);
  const auto index = witness->unchanged_index();
  ASSERT_TRUE(index);
  EXPECT_EQ(std::string(index->bytes()), t.repo.read(".git/index"));
  t.repo.git({"read-tree", "HEAD"});
  EXPECT_FALSE(witness->unchanged_index());
}

// A witness brought up to date after changes made while nobody held it:
// either it says it cannot be (and is dropped), or it sees every change
// made after, in every folder the index now lists, those made meanwhile
// included.
struct Between {
  std::string name;
  std::string script;  // run at the top between two reads the witness vouches for
  bool brought_up_to_date;  // whether `rearm` can keep the witness
  std::string then_edit;    // a file the index lists afterwards, edited to probe the watches
};

void PrintTo(const Between& b, std::ostream* os) { *os << b.name; }

class TreeWitnessBroughtUpToDate : public testing::TestWithParam<Between> {};

TEST_P(TreeWitnessBroughtUpToDate, SeesEveryChangeAfterOrIsDropped) {
  Tree t;
  t.repo.write("junk/inner/untracked.txt", "not tracked\n");
  auto witness = t.armed_and_sealed();
  ASSERT_TRUE(witness);
  ASSERT_EQ(kovra_testing::run_shell(GetParam().script, t.top()).exit_code, 0);
  ASSERT_EQ(witness->rearm(), GetParam().brought_up_to_date);
  if (!GetParam().brought_up_to_date) return;
  EXPECT_FALSE(witness->unchanged()) << "to be sealed again first";
  ASSERT_TRUE(witness->seal()) << "what happened before was forgotten";
  EXPECT_TRUE(witness->unchanged());
  kovra_testing::write_file(t.top() / GetParam().then_edit, "edited after\n");
  EXPECT_FALSE(witness->unchanged()) << GetParam().then_edit;
}

INSTANTIATE_TEST_SUITE_P(
    Changes, TreeWitnessBroughtUpToDate,
    testing::Values(
        Between{"EditsOnly", "printf 'x\\n' > dir/b.txt && printf 'y\\n' > dir/sub/deep/c.txt", true,
                "dir/sub/deep/c.txt"},
        Between{"CommitOfAFileInANewFolder",
                "mkdir -p fresh/below && printf 'f\\n' > fresh/below/f.txt && git add fresh && git commit -qm f", true,
                "fresh/below/f.txt"},
        Between{"AnUntrackedFolderNowTracked", "git add junk && git commit -qm junk", true, "junk/inner/untracked.txt"},
        Between{"FolderDeletedAndMadeAgain",
                "rm -r dir/sub && mkdir -p dir/sub/deep && printf 'charlie\\n' > dir/sub/deep/c.txt", true,
                "dir/sub/deep/c.txt"},
        Between{"UntrackedFolderMoved", "mv junk junk-moved", true, "dir/b.txt"},
        Between{"ResetToACommitWithoutAFolder",
                "git rm -rq dir/sub && git commit -qm gone && git reset -q --hard HEAD~1", true, "dir/sub/deep/c.txt"},
        Between{"TrackedFolderMovedAway", "mv dir/sub dir/away && mkdir -p dir/sub/deep && cp dir/away/deep/c.txt dir/sub/deep/",
                false, ""},
        Between{"ParentOfATrackedFolderMovedAway", "mv dir dir-away && mkdir -p dir/sub/deep", false, ""}),
    [](const testing::TestParamInfo<Between>& info) { return info.param.name; });

TEST(TreeWitness, IsNotBroughtUpToDateOnceTheTreeCannotBeWitnessed) {
  Tree t;
  auto witness = t.armed_and_sealed();
  ASSERT_TRUE(witness);
  t.repo.write(".gitmodules", "[submodule \"s\"]\n\tpath = s\n\turl = ./s\n");
  EXPECT_FALSE(witness->rearm());
}

TEST(IdleWitnesses, GivesATreesLastWitnessBackBroughtUpToDate) {
  Tree t;
  auto idle = std::make_shared<IdleWitnesses>();
  auto first = idle->arm(t.top(), t.git_dir(), 20);
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->seal());
  const TreeWitness* kept = first.get();
  EXPECT_EQ(idle->idle(), 0U);
  first.reset();
  EXPECT_EQ(idle->idle(), 1U) << "given back when its holder let go";
  t.repo.write("dir/b.txt", "changed while idle\n");
  auto second = idle->arm(t.top(), t.git_dir(), 20);
  ASSERT_TRUE(second);
  EXPECT_EQ(second.get(), kept) << "the idle witness, not a new one";
  EXPECT_EQ(idle->idle(), 0U);
  ASSERT_TRUE(second->seal()) << "the change while idle is the new read's to see";
  t.repo.write("dir/sub/deep/c.txt", "changed after\n");
  EXPECT_FALSE(second->unchanged());
  // Another tree's witness is never handed out for this one.
  Tree other;
  second.reset();
  auto third = idle->arm(other.top(), other.git_dir(), 20);
  ASSERT_TRUE(third);
  EXPECT_NE(third.get(), kept);
}

TEST(IdleWitnesses, KeepsAFewForAWhileOnly) {
  std::vector<std::unique_ptr<Tree>> trees;
  {
    auto idle = std::make_shared<IdleWitnesses>();
    for (std::size_t k = 0; k <= IdleWitnesses::kLimit; ++k) {
      trees.push_back(std::make_unique<Tree>());
      EXPECT_TRUE(idle->arm(trees.back()->top(), trees.back()->git_dir(), 20));
    }
    EXPECT_EQ(idle->idle(), IdleWitnesses::kLimit) << "the oldest closed";
  }
  auto brief = std::make_shared<IdleWitnesses>(std::chrono::milliseconds(1));
  EXPECT_TRUE(brief->arm(trees.front()->top(), trees.front()->git_dir(), 20));
  // Closed by the keeper's own thread once its time is up: waited for
  // here, however long the machine takes to get there.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (brief->idle() != 0 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(brief->idle(), 0U);
  // A witness still held when its keeper is gone simply closes.
  auto held = brief->arm(trees.front()->top(), trees.front()->git_dir(), 20);
  ASSERT_TRUE(held);
  brief.reset();
  held.reset();
}

TEST(WitnessedStatuses, KeepsTheLatestFewAndGivesEachOnce) {
  Tree t;
  WitnessedStatuses kept;
  const auto entry = [&](std::string status) {
    return WitnessedStatus{std::shared_ptr<TreeWitness>(TreeWitness::arm(t.top(), t.git_dir(), 20)), "f", "c",
                           std::move(status)};
  };
  for (std::size_t k = 0; k <= WitnessedStatuses::kLimit; ++k) kept.put("op-" + std::to_string(k), entry(std::to_string(k)));
  EXPECT_FALSE(kept.take("op-0")) << "the oldest is dropped, with its descriptor";
  const auto last = kept.take("op-" + std::to_string(WitnessedStatuses::kLimit));
  ASSERT_TRUE(last);
  EXPECT_EQ(last->status, std::to_string(WitnessedStatuses::kLimit));
  EXPECT_FALSE(kept.take("op-" + std::to_string(WitnessedStatuses::kLimit))) << "taken once";
}

// A plan is vouched for a short while only: a run later than that reads
// the tree itself.
TEST(WitnessedStatuses, GiveNothingOnceTheirTimeIsUp) {
  Tree t;
  const auto entry = [&] {
    return WitnessedStatus{std::shared_ptr<TreeWitness>(TreeWitness::arm(t.top(), t.git_dir(), 20)), "f", "c", "s"};
  };
  WitnessedStatuses lasting;
  lasting.put("op", entry());
  EXPECT_TRUE(lasting.take("op"));
  WitnessedStatuses expired(std::chrono::milliseconds(0));
  expired.put("op", entry());
  EXPECT_FALSE(expired.take("op"));
}

}  // namespace
}  // namespace tree_witness_test
