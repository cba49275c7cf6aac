/*
 * Exercises unpacking a release archive and installing it beside the running version. An install
 * goes into its own folder under `versions`, and the relative link `current` decides which version
 * the launcher starts. The fixture builds a tree with 0.1.18 running, and the tests then install
 * over it, feed it bad archives, plant leftovers or kill the install midway. Throughout, `current`
 * must name a complete version, and the running version's files must stay as they were.
 */
#include "kovra_desktop/install_layout.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "kovra_testing/temp_dir.hpp"
#include "release_archive.hpp"

namespace kovra_desktop_lib {
namespace {

namespace fs = std::filesystem;
using testing::ArchiveEntry;
using testing::Compression;
using testing::make_archive;
using testing::release_archive;

// Returns a set because directory_iterator promises no order. Names starting with a dot are
// included, so a forgotten staging folder or temporary link makes a comparison fail.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// Uses lstat so that a symbolic link is described itself and not its target. The mask keeps the
// set-id and sticky bits along with the permissions, so a surviving set-id bit shows up. A path
// that cannot be read gives 0.
mode_t mode_of(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

// ---- unpacking ---------------------------------------------------------------

TEST(UnpackTest, KeepsFilesAndFoldersWithoutSetIdOrWritableByOthers) {
  for (const Compression compression : {Compression::None, Compression::Gzip}) {
    kovra_testing::TempDir dir;
    const fs::path into = fs::canonical(dir.path());
    // Modes are normalized, not copied: 04777 loses set-id and the write bits of group and others
    // and becomes 0755, 0666 becomes 0644, and 0 gains owner read and write to become 0600. The
    // folder resources/web has no entry of its own, so unpacking has to create it for app.js.
    const auto archive = make_archive({{"./", "", AE_IFDIR, 0777},
                                       {"./kovra", "program", AE_IFREG, 04777},
                                       {"resources/", "", AE_IFDIR, 0777},
                                       {"resources/web/app.js", "code", AE_IFREG, 0666},
                                       {"./resources/locked.txt", "text", AE_IFREG, 0}},
                                      compression);
    ASSERT_TRUE(install_layout::unpack(archive, into)) << install_layout::unpack(archive, into).error();
    EXPECT_EQ(kovra_testing::read_file(into / "kovra"), "program");
    EXPECT_EQ(kovra_testing::read_file(into / "resources" / "web" / "app.js"), "code");
    EXPECT_EQ(mode_of(into / "kovra"), 0755U);
    EXPECT_EQ(mode_of(into / "resources" / "web" / "app.js"), 0644U);
    EXPECT_EQ(mode_of(into / "resources" / "locked.txt"), 0600U);
    EXPECT_EQ(mode_of(into / "resources"), 0755U);
  }
}

TEST(UnpackTest, RefusesEveryEntryThatCouldReachOutsideItsFolder) {
  kovra_testing::TempDir dir;
  const fs::path base = fs::canonical(dir.path());
  // A sibling of the folder unpacked into, so an entry named ../outside would land exactly here.
  const fs::path outside = base / "outside";
  struct Case {
    std::string name;
    std::vector<ArchiveEntry> entries;
    // A fragment looked up in the error text, which ties each case to its own reason for refusal.
    std::string refusal;
  };
  // In "parent step inside", resources/.. only returns to the target folder and the second ..
  // leaves it, so checking just the start of a name is not enough. Links are refused even when
  // they point inside the folder. "kovra" and "./kovra" count as the same file.
  const std::vector<Case> cases = {
      {"absolute path", {{"kovra", "ok"}, {outside.string(), "x"}}, "leaves its folder"},
      {"parent step", {{"kovra", "ok"}, {"../outside", "x"}}, "leaves its folder"},
      {"parent step inside", {{"resources/../../outside", "x"}}, "leaves its folder"},
      {"link out of the folder", {{"lib", "", AE_IFLNK, 0777, "../outside"}, {"lib/x", "x"}}, "symbolic link"},
      {"absolute link", {{"lib", "", AE_IFLNK, 0777, outside.string()}}, "symbolic link"},
      {"link inside the folder", {{"kovra", "ok"}, {"alias", "", AE_IFLNK, 0777, "kovra"}}, "symbolic link"},
      {"hard link", {{"kovra", "ok"}, {"alias", "", AE_IFREG, 0644, "kovra", true}}, "hard link"},
      {"character device", {{"null", "", AE_IFCHR, 0666}}, "character device"},
      {"pipe", {{"fifo", "", AE_IFIFO, 0666}}, "pipe"},
      {"same file twice", {{"kovra", "one"}, {"./kovra", "two"}}, "twice"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path into = base / "into";
    fs::create_directories(into);
    const auto unpacked = install_layout::unpack(make_archive(c.entries), into);
    ASSERT_FALSE(unpacked);
    EXPECT_NE(unpacked.error().find(c.refusal), std::string::npos) << unpacked.error();
    // symlink_status does not follow links, so even a dangling link left at this path would be
    // noticed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(outside)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(base / "outside" / "x")));
    // Each case needs an empty folder, or files from the one before could cause a refusal of their
    // own.
    fs::remove_all(into);
  }
  EXPECT_FALSE(install_layout::unpack("not an archive at all", base));
}

// ---- the install folder ----------------------------------------------------------

class InstallLayoutTest : public ::testing::Test {
 protected:
  InstallLayoutTest() {
    // The path is made canonical because a program started through `current` is reported under its
    // resolved location, and the tests compare that with paths built from root_.
    root_ = fs::canonical(dir_.path()) / "kovra";
    running_ = root_ / "versions" / "0.1.18";
    fs::create_directories(running_ / "resources");
    kovra_testing::write_file(running_ / "kovra", "old program");
    fs::permissions(running_ / "kovra", fs::perms::owner_all);
    kovra_testing::write_file(running_ / "resources" / "index.txt", "old resources");
    // The target is relative to root_, the folder holding the link, and the tests compare this
    // exact text through read_symlink.
    fs::create_directory_symlink("versions/0.1.18", root_ / "current");
  }

  // Looks the layout up again on each call. This works only while `current` exists, so a test that
  // removes the link has to put one back before calling it.
  install_layout::Layout layout() {
    auto found = install_layout::of_program(running_ / "kovra");
    EXPECT_TRUE(found) << found.error();
    return *found;
  }

  // Reads the files through `current`, so it proves that the link is unchanged and also that what
  // it leads to is still complete.
  void expect_running_version_in_place() {
    EXPECT_EQ(fs::read_symlink(root_ / "current"), "versions/0.1.18");
    EXPECT_EQ(kovra_testing::read_file(root_ / "current" / "kovra"), "old program");
    EXPECT_EQ(kovra_testing::read_file(root_ / "current" / "resources" / "index.txt"), "old resources");
  }

  kovra_testing::TempDir dir_{"kovra-install"};
  fs::path root_;
  fs::path running_;
};

TEST_F(InstallLayoutTest, OnlyAProgramInAVersionFolderWithACurrentLinkIsUpdatable) {
  const auto found = layout();
  EXPECT_EQ(found.root, root_);
  EXPECT_EQ(found.running, running_);
  EXPECT_EQ(found.launcher(), root_ / "current" / "kovra");
  // Started through the link, the running file is still the version's own.
  EXPECT_EQ(install_layout::of_program(root_ / "current" / "kovra")->running, running_);

  kovra_testing::write_file(dir_.path() / "bin" / "kovra", "plain copy");
  // Three kinds of refusal: an existing program outside any version folder, a bare relative name,
  // and an empty path.
  for (const fs::path& program : {dir_.path() / "bin" / "kovra", fs::path("kovra"), fs::path()}) {
    const auto refused = install_layout::of_program(program);
    ASSERT_FALSE(refused) << program;
    EXPECT_NE(refused.error().find("cannot be updated in place"), std::string::npos);
  }
  // Being inside a version folder is not enough; without the `current` link there is nothing to
  // switch.
  fs::remove(root_ / "current");
  EXPECT_FALSE(install_layout::of_program(running_ / "kovra"));
}

TEST_F(InstallLayoutTest, ANewVersionIsUnpackedBesideAndSwitchedToKeepingOnlyThePreviousOne) {
  // A third, older version. After the install only 0.1.18, which was running, and the new 0.2.0
  // may remain, so this one has to be deleted.
  fs::create_directories(root_ / "versions" / "0.1.10");
  kovra_testing::write_file(root_ / "versions" / "0.1.10" / "kovra", "older program");

  const auto launcher = install_layout::install(layout(), "0.2.0", release_archive("new program", "new resources"));
  ASSERT_TRUE(launcher) << launcher.error();
  EXPECT_EQ(*launcher, root_ / "current" / "kovra");
  EXPECT_EQ(fs::read_symlink(root_ / "current"), "versions/0.2.0");
  EXPECT_EQ(kovra_testing::read_file(root_ / "current" / "kovra"), "new program");
  EXPECT_EQ(kovra_testing::read_file(root_ / "current" / "resources" / "index.txt"), "new resources");
  // The running version is untouched and kept to go back to.
  EXPECT_EQ(kovra_testing::read_file(running_ / "kovra"), "old program");
  EXPECT_EQ(kovra_testing::read_file(running_ / "resources" / "index.txt"), "old resources");
  // An exact match, so it covers both the removal of 0.1.10 and the absence of any staging folder.
  EXPECT_EQ(names_in(root_ / "versions"), (std::set<std::string>{"0.1.18", "0.2.0"}));
  EXPECT_EQ(names_in(root_), (std::set<std::string>{"current", "versions"}));
}

TEST_F(InstallLayoutTest, AnInstallThatFailsLeavesTheRunningVersionAndNoLeftovers) {
  struct Case {
    std::string name;
    std::string version;
    std::string archive;
    std::string refusal;
  };
  // The first case puts its bad entry last, so good files are already written when the refusal
  // comes and have to be cleaned up. In "cut off" the archive ends after 6000 bytes, short of its
  // 20000-byte program; "runcated" matches the word with either a capital or a small t.
  const std::vector<Case> cases = {
      {"bad entry after good ones",
       "0.2.0",
       make_archive({{"kovra", "new", AE_IFREG, 0755}, {"resources/a", "a"}, {"../../escape", "x"}}),
       "leaves its folder"},
      {"no program", "0.2.0", make_archive({{"resources/a", "a"}}), "no executable kovra"},
      {"program not executable", "0.2.0", make_archive({{"kovra", "new", AE_IFREG, 0644}}), "no executable kovra"},
      {"program is a folder", "0.2.0", make_archive({{"kovra/", "", AE_IFDIR, 0755}}), "no executable kovra"},
      {"cut off", "0.2.0", release_archive(std::string(20000, 'n'), "r").substr(0, 6000), "runcated"},
      {"version naming no folder", "../0.2.0", release_archive("new", "r"), "cannot name a folder"},
      {"the running version", "0.1.18", release_archive("new", "r"), "is the running one"},
  };
  // The cases share one tree that is not rebuilt between them, so the checks below also establish
  // the starting state of the next case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto refused = install_layout::install(layout(), c.version, c.archive);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find(c.refusal), std::string::npos) << refused.error();
    expect_running_version_in_place();
    EXPECT_EQ(names_in(root_ / "versions"), (std::set<std::string>{"0.1.18"}));
    // An entry climbing two levels from a folder inside `versions` would land in root_ and appear
    // in this set.
    EXPECT_EQ(names_in(root_), (std::set<std::string>{"current", "versions"}));
    EXPECT_FALSE(fs::exists(dir_.path() / "escape"));
  }
}

// Plants three kinds of debris: a staging folder, a temporary link to it, and a 0.2.0 folder that
// `current` never named. That last folder may be incomplete, so it has to be replaced by the
// archive's content and not reused.
TEST_F(InstallLayoutTest, WhatAKilledInstallLeftIsClearedByTheNextOne) {
  fs::create_directories(root_ / "versions" / ".staging-3f1c" / "resources");
  kovra_testing::write_file(root_ / "versions" / ".staging-3f1c" / "kovra", "half");
  fs::create_directory_symlink("versions/.staging-3f1c", root_ / ".current-77aa");
  fs::create_directories(root_ / "versions" / "0.2.0");
  kovra_testing::write_file(root_ / "versions" / "0.2.0" / "kovra", "unfinished earlier copy");

  ASSERT_TRUE(install_layout::install(layout(), "0.2.0", release_archive("new program", "new resources")));
  EXPECT_EQ(kovra_testing::read_file(root_ / "current" / "kovra"), "new program");
  EXPECT_EQ(names_in(root_ / "versions"), (std::set<std::string>{"0.1.18", "0.2.0"}));
  EXPECT_EQ(names_in(root_), (std::set<std::string>{"current", "versions"}));
}

// The counterpart of the previous test: here `current` already names 0.2.0, so that folder counts
// as finished. The install returns the launcher and leaves the archive unused, which is why the
// old text is still read afterwards.
TEST_F(InstallLayoutTest, AVersionAlreadySwitchedToIsStartedAsItIs) {
  // The user went back by starting the previous version's own file.
  fs::create_directories(root_ / "versions" / "0.2.0");
  kovra_testing::write_file(root_ / "versions" / "0.2.0" / "kovra", "switched earlier");
  fs::remove(root_ / "current");
  fs::create_directory_symlink("versions/0.2.0", root_ / "current");
  const auto launcher = install_layout::install(layout(), "0.2.0", release_archive("new program", "new resources"));
  ASSERT_TRUE(launcher) << launcher.error();
  EXPECT_EQ(*launcher, root_ / "current" / "kovra");
  EXPECT_EQ(kovra_testing::read_file(root_ / "current" / "kovra"), "switched earlier");
  EXPECT_EQ(names_in(root_ / "versions"), (std::set<std::string>{"0.1.18", "0.2.0"}));
}

// A process killed at any moment of an install leaves `current` naming a
// whole version: the old one or the new one, each with its own resources.
TEST_F(InstallLayoutTest, KilledAtAnyMomentTheCurrentVersionIsWhole) {
  std::vector<ArchiveEntry> entries = {{"kovra", "new program", AE_IFREG, 0755}};
  // 200 files of 32 KiB, 6.25 MiB in all, give the install enough work for some of the kills to
  // land in the middle of it.
  for (int i = 0; i < 200; ++i) {
    entries.push_back({"resources/part-" + std::to_string(i), std::string(32 * 1024, static_cast<char>('a' + i % 26))});
  }
  // Placed last in the archive, so a switch made before unpacking had finished would show up as a
  // missing or wrong index.txt.
  entries.push_back({"resources/index.txt", "new resources"});
  const std::string archive = make_archive(entries);
  int saw_old = 0;
  int saw_new = 0;
  for (const int delay_ms : {0, 2, 5, 10, 20, 40, 80, 160, 320}) {
    SCOPED_TRACE(delay_ms);
    // The child has its own copy of the fixture in memory but works on the same folders on disk.
    // It leaves through _exit, so neither the fixture's destructors nor GoogleTest's reporting run
    // a second time there.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const auto done = install_layout::install(layout(), "0.2.0", archive);
      ::_exit(done ? 0 : 1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    ::kill(child, SIGKILL);
    // Waiting makes sure the child has ended before the tree is inspected. If it finished before
    // the signal, it stays a zombie until this call, so its process id cannot have passed to
    // another process.
    int status = 0;
    ::waitpid(child, &status, 0);
    const std::string program = kovra_testing::read_file(root_ / "current" / "kovra");
    const std::string resources = kovra_testing::read_file(root_ / "current" / "resources" / "index.txt");
    // Either version is acceptable; what must not happen is the program of one with the resources
    // of the other.
    if (program == "old program") {
      ++saw_old;
      EXPECT_EQ(resources, "old resources");
    } else {
      ++saw_new;
      EXPECT_EQ(program, "new program");
      EXPECT_EQ(resources, "new resources");
      EXPECT_EQ(kovra_testing::read_file(root_ / "current" / "resources" / "part-199").size(), 32U * 1024);
    }
    EXPECT_EQ(kovra_testing::read_file(running_ / "kovra"), "old program");
    // Go back to the running version for the next round.
    fs::remove(root_ / "current");
    // Any 0.2.0 folder from this round stays on disk, so later rounds also install over leftovers.
    fs::create_directory_symlink("versions/0.1.18", root_ / "current");
  }
  // At least one kill has to come before the switch, or the old version surviving an interruption
  // was not tested. Seeing the new one depends on the machine's speed and is not required.
  EXPECT_GT(saw_old, 0);
  // The next install completes whatever was left.
  ASSERT_TRUE(install_layout::install(layout(), "0.2.0", archive));
  EXPECT_EQ(kovra_testing::read_file(root_ / "current" / "resources" / "index.txt"), "new resources");
  EXPECT_EQ(names_in(root_), (std::set<std::string>{"current", "versions"}));
  (void)saw_new;
}

}  // namespace
}  // namespace kovra_desktop_lib
