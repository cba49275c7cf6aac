/*
 * Exercises FolderWatches against real folders in a temporary directory, so what is checked is
 * what the kernel reports for actual file changes. The first test makes changes and then drains
 * the pending events into plain copies, which it searches by label, name and flags without relying
 * on their order. The second checks how a failed add tells a path with no folder from one that was
 * refused. The last checks that waiting leaves events unread and that a stop takes precedence over
 * them.
 */
#include "repo_reads/folder_watches.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kovra_testing/temp_dir.hpp"

namespace folder_watches_test {
namespace {

namespace fs = std::filesystem;
using repo_reads::FolderWatches;

// An event as a test compares it: its folder's label ("?" for none), name
// and what it says.
struct Seen {
  std::string folder;
  std::string name;
  bool is_folder = false;
  bool arrived = false;
  bool moved_out = false;
  bool folder_moved = false;
  bool watch_gone = false;
};

// Takes what is pending, so a second call shows only what happened after the first. Label and name
// are copied into strings that outlast the callback.
std::vector<Seen> drain(FolderWatches& watches) {
  std::vector<Seen> seen;
  const auto read = watches.read([&](const FolderWatches::Event& event) {
    seen.push_back({event.folder ? *event.folder : "?", std::string(event.name), event.is_folder, event.arrived,
                    event.moved_out, event.folder_moved, event.watch_gone});
  });
  // EXPECT, not ASSERT: a fatal assertion returns without a value, which a function returning a
  // vector cannot do.
  EXPECT_TRUE(read) << read.error();
  return seen;
}

bool any(const std::vector<Seen>& seen, const auto& matches) {
  for (const auto& one : seen) {
    if (matches(one)) return true;
  }
  return false;
}

TEST(FolderWatches, TellEachEventWithItsFoldersLabelAndForgetAFolderGone) {
  kovra_testing::TempDir dir("kovra-folder-watches");
  fs::create_directories(dir / "src/old");
  auto opened = FolderWatches::open();
  ASSERT_TRUE(opened) << opened.error();
  FolderWatches& watches = *opened;
  ASSERT_TRUE(watches.add(dir.path(), ""));
  ASSERT_TRUE(watches.add(dir / "src", "src"));
  ASSERT_TRUE(watches.add(dir / "src/old", "src/old"));
  EXPECT_TRUE(drain(watches).empty()) << "adding watches raises nothing";

  kovra_testing::write_file(dir / "src/a.txt", "a");
  fs::create_directory(dir / "src/new");
  // One rename is seen by three watches: "src" tells that "old" left, the top tells that "moved"
  // arrived, and the folder's own watch tells that it moved, with an empty name.
  fs::rename(dir / "src/old", dir / "moved");
  const auto seen = drain(watches);
  EXPECT_TRUE(any(seen, [](const Seen& s) { return s.folder == "src" && s.name == "a.txt" && s.arrived; }));
  EXPECT_TRUE(any(seen, [](const Seen& s) {
    return s.folder == "src" && s.name == "new" && s.arrived && s.is_folder;
  }));
  EXPECT_TRUE(any(seen, [](const Seen& s) {
    return s.folder == "src" && s.name == "old" && s.moved_out && s.is_folder;
  }));
  EXPECT_TRUE(any(seen, [](const Seen& s) { return s.folder == "" && s.name == "moved" && s.arrived; }));
  EXPECT_TRUE(any(seen, [](const Seen& s) { return s.folder == "src/old" && s.name.empty() && s.folder_moved; }));
  EXPECT_FALSE(any(seen, [](const Seen& s) { return s.folder == "?"; }));

  // A watched folder deleted: its watch's last event says so, under its
  // label.
  fs::remove_all(dir / "moved");
  // The watch followed the folder to "moved" but keeps the label it was added with, so its end is
  // still told under "src/old".
  const auto removed = drain(watches);
  EXPECT_TRUE(any(removed, [](const Seen& s) { return s.folder == "src/old" && s.watch_gone; }));
  EXPECT_TRUE(any(removed, [](const Seen& s) { return s.folder == "" && s.name == "moved" && !s.arrived; }));
}

// What a watch that cannot be added says of the path: `gone` only when no
// folder is there now.
TEST(FolderWatches, TellAPathWithNoFolderFromAFolderNotWatched) {
  kovra_testing::TempDir dir("kovra-folder-watches");
  fs::create_directory(dir / "folder");
  kovra_testing::write_file(dir / "file", "x");
  fs::create_directory_symlink(dir / "folder", dir / "link");
  auto opened = FolderWatches::open();
  ASSERT_TRUE(opened) << opened.error();
  FolderWatches& watches = *opened;

  for (const char* name : {"missing", "file", "link"}) {
    const auto added = watches.add(dir / name, name);
    ASSERT_FALSE(added) << name;
    EXPECT_TRUE(added.error().gone) << name;
    EXPECT_FALSE(added.error().out_of_watches()) << name;
  }
  EXPECT_TRUE(watches.add(dir / "link", "link", {.follow_link = true})) << "a link at the path, followed";
  EXPECT_TRUE(watches.add(dir / "file", "file", {.folders_only = false})) << "a file, where files may be watched";

  // Refused for another reason than the path's being no folder: not gone,
  // since a folder there would go unwatched.
  const auto too_long = watches.add(dir / std::string(300, 'n'), "long");
  ASSERT_FALSE(too_long);
  EXPECT_FALSE(too_long.error().gone);
  // Root passes permission checks, so the refusal below can only be provoked as another user.
  if (::geteuid() != 0) {
    ASSERT_EQ(::chmod((dir / "folder").c_str(), 0), 0);
    // "inner" was never made, but without search permission on "folder" that cannot be known, so
    // it must not be reported as gone. The mode is restored before the assertions, since a failing
    // ASSERT returns at once.
    const auto refused = watches.add(dir / "folder/inner", "folder/inner");
    ::chmod((dir / "folder").c_str(), 0755);
    ASSERT_FALSE(refused);
    EXPECT_FALSE(refused.error().gone);
  }
}

TEST(FolderWatches, WakeForEventsAndPutAStopFirst) {
  kovra_testing::TempDir dir("kovra-folder-watches");
  auto opened = FolderWatches::open();
  ASSERT_TRUE(opened) << opened.error();
  FolderWatches& watches = *opened;
  ASSERT_TRUE(watches.add(dir.path(), ""));
  int stop[2];
  ASSERT_EQ(::pipe(stop), 0);

  EXPECT_EQ(watches.wait(std::chrono::milliseconds(0), stop[0]), FolderWatches::Woken::Nothing);
  kovra_testing::write_file(dir / "a", "a");
  EXPECT_EQ(watches.wait(std::chrono::milliseconds(0), stop[0]), FolderWatches::Woken::Events);
  EXPECT_EQ(watches.wait(std::chrono::milliseconds(0)), FolderWatches::Woken::Events) << "with no stop descriptor";
  ASSERT_EQ(::write(stop[1], "s", 1), 1);
  // The event for "a" is still unread here, so both descriptors are ready and the stop has to win.
  EXPECT_EQ(watches.wait(std::chrono::milliseconds(0), stop[0]), FolderWatches::Woken::Stop);
  EXPECT_FALSE(drain(watches).empty()) << "the stop consumed no event";
  ::close(stop[0]);
  ::close(stop[1]);
}

}  // namespace
}  // namespace folder_watches_test
