// Whether an index may list a submodule, answered from its bytes: the mode
// of a submodule entry found anywhere in a file of megabytes, also across
// the reader's block boundaries, and never by blocking on a pipe.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "kovra_testing/git_fixture.hpp"
#include "kovra_testing/temp_dir.hpp"
#include "submodule_git_dirs.hpp"

namespace {

namespace fs = std::filesystem;
using git_native_adapter::submodule_git_dirs::index_may_hold_submodules;

const std::string kSubmoduleMode("\0\0\xe0\0", 4);

struct ScanCase {
  std::string name;
  std::string index;  // the bytes of "index"
  bool holds;
};

TEST(SubmoduleScan, TheSubmoduleModeIsFoundWhereverItLies) {
  git_native_adapter::Caches caches;
  constexpr std::size_t kMiB = 1 << 20;
  const std::string filler(3 * kMiB, 'a');
  const ScanCase cases[] = {
      {"none", filler, false},
      {"at the start", kSubmoduleMode + filler, true},
      {"at the end", filler + kSubmoduleMode, true},
      {"across the first block boundary", filler.substr(0, kMiB - 2) + kSubmoduleMode + filler, true},
      {"across a later boundary", filler.substr(0, 2 * kMiB - 1) + kSubmoduleMode + filler, true},
      {"only a part at the end", filler + kSubmoduleMode.substr(0, 3), false},
      {"after a run of zeros", std::string(kMiB, '\0') + kSubmoduleMode + filler, true},
      {"its one byte without the zeros around it", filler + std::string("a\xe0\0", 3) + std::string("\0\xe0" "a", 3),
       false},
      {"at the very start, cut short", kSubmoduleMode.substr(1), false},
      {"empty", "", false},
  };
  for (const ScanCase& c : cases) {
    kovra_testing::TempDir dir("kovra-submodule-scan");
    kovra_testing::write_file(dir.path() / "index", c.index);
    EXPECT_EQ(index_may_hold_submodules(caches, dir.path()), c.holds) << c.name;
  }
}

TEST(SubmoduleScan, AnIndexReplacedSinceTheLastAnswerIsReadAgain) {
  git_native_adapter::Caches caches;
  // git replaces the index by rename; the answer for the old bytes must not
  // stand for the new ones, even at the same size.
  const std::string filler(2 << 20, 'a');
  kovra_testing::TempDir dir("kovra-submodule-scan");
  kovra_testing::write_file(dir.path() / "index", filler + "abcd" + filler);
  EXPECT_FALSE(index_may_hold_submodules(caches, dir.path()));
  EXPECT_FALSE(index_may_hold_submodules(caches, dir.path()));
  kovra_testing::write_file(dir.path() / "index.lock", filler + kSubmoduleMode + filler);
  fs::rename(dir.path() / "index.lock", dir.path() / "index");
  EXPECT_TRUE(index_may_hold_submodules(caches, dir.path()));
  kovra_testing::write_file(dir.path() / "index.lock", filler + "abcd" + filler);
  fs::rename(dir.path() / "index.lock", dir.path() / "index");
  EXPECT_FALSE(index_may_hold_submodules(caches, dir.path()));
}

TEST(SubmoduleScan, ASharedIndexCountsAndAPipeOrLinkIsNotRead) {
  git_native_adapter::Caches caches;
  kovra_testing::TempDir dir("kovra-submodule-scan");
  kovra_testing::write_file(dir.path() / "sharedindex.0123", "x" + kSubmoduleMode);
  EXPECT_TRUE(index_may_hold_submodules(caches, dir.path()));

  kovra_testing::TempDir other("kovra-submodule-scan");
  ASSERT_EQ(::mkfifo((other.path() / "index").c_str(), 0600), 0);
  EXPECT_FALSE(index_may_hold_submodules(caches, other.path())) << "a pipe would block the reader";
  kovra_testing::write_file(other.path() / "elsewhere", kSubmoduleMode);
  fs::create_symlink(other.path() / "elsewhere", other.path() / "sharedindex.link");
  EXPECT_FALSE(index_may_hold_submodules(caches, other.path()));
}

}  // namespace
