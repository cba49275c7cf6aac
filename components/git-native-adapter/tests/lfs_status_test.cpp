// Git LFS status against real repositories, with and without git-lfs on
// PATH, and with the lock cache filled from a loopback locks service.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "clone_loopback_server.hpp"
#include "history_test_support.hpp"

namespace {

using git_domain::LfsLock;
using git_domain::LfsStatus;
using history_test::LoopbackServer;
using history_test::RecordingGit;
using history_test::HistoryRepoTest;
using kovra_testing::ScopedEnv;
using kovra_testing::real_git;

class LfsStatusTest : public HistoryRepoTest {
 protected:
  // Objects of the local LFS store, by file name (the object id).
  std::filesystem::path object_of(const std::string& path) { return object_for(repo_.git({"show", ":" + path})); }
  std::filesystem::path object_for(const std::string& pointer) {
    const auto at = pointer.find("oid sha256:");
    const std::string oid = pointer.substr(at + 11, 64);
    return repo_.path() / ".git" / "lfs" / "objects" / oid.substr(0, 2) / oid.substr(2, 2) / oid;
  }

  // Whether a plain `git lfs ls-files` comes to wait on the FIFO at `fifo`.
  // A writer's open that does not wait succeeds only while a reader waits
  // at the FIFO, and lets that reader go on (to the end of the file, as the
  // writer closes at once), so the listing is let go each time it waits
  // there and the answer comes as soon as it first does, not after a time
  // out; the listing ends on its own once let go.
  bool plain_listing_waits_at(const std::filesystem::path& fifo) {
    std::atomic<bool> ended = false;
    std::jthread listing([&] {
      kovra_testing::run_command({"timeout", "20", "git", "lfs", "ls-files", "-n"}, repo_.path(), repo_.env());
      ended = true;
    });
    bool waited = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!ended && std::chrono::steady_clock::now() < deadline) {
      const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (writer >= 0) {
        ::close(writer);
        waited = true;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
    return waited;
  }
};

TEST_F(LfsStatusTest, WithoutGitLfsNothingElseRuns) {
  kovra_testing::TempDir bin("kovra-bin");
  std::filesystem::create_symlink(real_git(), bin.path() / "git");
  repo_.write(".gitattributes", "*.psd filter=lfs diff=lfs merge=lfs -text\n");
  repo_.commit("attributes");
  RecordingGit recording;
  ScopedEnv path({{"PATH", bin.path().string()}});
  auto status = cli(recording.program()).lfs_status();
  ASSERT_TRUE(status.has_value()) << status.error().debug_string();
  EXPECT_EQ(*status, LfsStatus{});
  ASSERT_EQ(recording.runs().size(), 1u);
  EXPECT_EQ(recording.runs()[0], (std::vector<std::string>{"lfs", "env"}));
}

// The attributes file is the repository's: a link out of the working tree,
// a FIFO that nobody writes, or a file over 1 MiB gives no patterns, and the
// read returns promptly.
TEST_F(LfsStatusTest, AttributesFileThatIsNotASmallRegularFileGivesNoPatterns) {
  repo_.git({"lfs", "install", "--local"});
  kovra_testing::TempDir outside("kovra-outside");
  kovra_testing::write_file(outside.path() / "attributes", "*.secret filter=lfs diff=lfs merge=lfs -text\n");
  const auto attributes = repo_.path() / ".gitattributes";
  const std::vector<std::pair<std::string, std::function<void()>>> cases = {
      {"link_out_of_the_tree", [&] { std::filesystem::create_symlink(outside.path() / "attributes", attributes); }},
      {"fifo", [&] { ASSERT_EQ(::mkfifo(attributes.c_str(), 0600), 0); }},
      {"over_one_mebibyte",
       [&] {
         std::string big = "*.psd filter=lfs diff=lfs merge=lfs -text\n";
         big += std::string(1024 * 1024, '#');
         kovra_testing::write_file(attributes, big);
       }},
  };
  for (const auto& [name, make] : cases) {
    std::filesystem::remove(attributes);
    make();
    const auto started = std::chrono::steady_clock::now();
    auto status = cli().lfs_status();
    ASSERT_TRUE(status.has_value()) << name << ": " << status.error().debug_string();
    EXPECT_TRUE(status->enabled) << name;
    EXPECT_TRUE(status->tracked_patterns.empty()) << name;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << name;
  }
  std::filesystem::remove(attributes);
  kovra_testing::write_file(attributes, "*.psd filter=lfs diff=lfs merge=lfs -text\n");
  auto status = cli().lfs_status();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->tracked_patterns, std::vector<std::string>{"*.psd"});
}

// Git itself opens the attribute files of the working tree while it
// compares it, and waits on a FIFO there until someone writes. Wherever the
// FIFO sits, the status answers promptly and still counts the files of the
// commit; a plain listing of the same repository waits there.
TEST_F(LfsStatusTest, AFifoAmongTheAttributeFilesNeverMakesTheStatusWait) {
  repo_.git({"lfs", "install", "--local"});
  repo_.write(".gitattributes", "*.psd filter=lfs diff=lfs merge=lfs -text\n");
  repo_.write("art.psd", "art\n");
  repo_.write("sub/deeper/more.psd", "more\n");
  repo_.commit("art");
  const std::vector<std::filesystem::path> places = {
      repo_.path() / ".gitattributes", repo_.path() / "sub" / ".gitattributes",
      repo_.path() / "sub" / "deeper" / ".gitattributes", repo_.path() / ".git" / "info" / "attributes"};
  // An index no older than its files leaves them "racily clean": git
  // reads their content, and so their attributes, to compare them.
  const auto make_racily_clean = [&] {
    std::filesystem::last_write_time(repo_.path() / ".git" / "index",
                                     std::min(std::filesystem::last_write_time(repo_.path() / "art.psd"),
                                              std::filesystem::last_write_time(repo_.path() / "sub/deeper/more.psd")));
  };
  for (const auto& place : places) {
    std::filesystem::create_directories(place.parent_path());
    std::filesystem::remove(place);
    ASSERT_EQ(::mkfifo(place.c_str(), 0600), 0) << place;
    make_racily_clean();
    EXPECT_TRUE(plain_listing_waits_at(place)) << place << ": the plain listing should have waited";
    // The listing, let go, may have rewritten the index.
    make_racily_clean();

    const auto started = std::chrono::steady_clock::now();
    auto status = cli().lfs_status();
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(status.has_value()) << place << ": " << status.error().debug_string();
    EXPECT_LT(took, std::chrono::seconds(3)) << place;
    EXPECT_TRUE(status->enabled);
    EXPECT_EQ(status->object_count, 2u) << place;
    EXPECT_EQ(status->missing_local, 0u) << place;
    // Any reader still waiting gets end-of-file and ends.
    const int writer = ::open(place.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0) ::close(writer);
    std::filesystem::remove(place);
    repo_.git({"checkout", "--", ".gitattributes"});
  }
  auto status = cli().lfs_status();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->tracked_patterns, std::vector<std::string>{"*.psd"});
  EXPECT_EQ(status->object_count, 2u);
}

TEST_F(LfsStatusTest, CountsTrackedFilesAndThoseMissingLocally) {
  repo_.git({"lfs", "install", "--local"});
  repo_.write(".gitattributes",
              "*.psd filter=lfs diff=lfs merge=lfs -text\n"
              "# *.ai filter=lfs diff=lfs merge=lfs -text\n"
              "   *.bin filter=lfs diff=lfs merge=lfs -text\r\n"
              "*.txt text\n"
              "*.psd filter=lfs\n");
  for (const std::string name : {"present.psd", "unstaged.psd", "gone.psd", "no-object.bin", "pointer-only.psd"}) {
    repo_.write(name, "content of " + name + "\n");
  }
  repo_.commit("assets");

  // Neither staged nor in the working tree.
  repo_.git({"rm", "-q", "--cached", "gone.psd"});
  repo_.remove("gone.psd");
  // Not staged; the working tree holds the real content.
  repo_.git({"rm", "-q", "--cached", "unstaged.psd"});
  // Not staged; the working tree holds a pointer whose object is absent.
  const std::string pointer = repo_.git({"show", ":pointer-only.psd"});
  repo_.git({"rm", "-q", "--cached", "pointer-only.psd"});
  repo_.write("pointer-only.psd", pointer);
  // Staged pointer whose object is absent, as after a clone that skipped
  // LFS contents: the working tree holds the pointer too.
  repo_.write("no-object.bin", repo_.git({"show", ":no-object.bin"}));
  ASSERT_TRUE(std::filesystem::remove(object_of("no-object.bin")));
  ASSERT_TRUE(std::filesystem::remove(object_for(pointer)));

  auto status = cli().lfs_status();
  ASSERT_TRUE(status.has_value()) << status.error().debug_string();
  EXPECT_TRUE(status->enabled);
  EXPECT_EQ(status->tracked_patterns, (std::vector<std::string>{"*.psd", "*.bin", "*.psd"}));
  EXPECT_EQ(status->object_count, 5u);
  EXPECT_EQ(status->missing_local, 3u);  // gone, no-object, pointer-only
  EXPECT_EQ(status->missing_remote, 0u);
  EXPECT_TRUE(status->locks.empty());
}

TEST_F(LfsStatusTest, AWorkingTreeLinkLeavingTheRepositoryIsNotRead) {
  repo_.git({"lfs", "install", "--local"});
  repo_.write(".gitattributes", "*.psd filter=lfs\n");
  repo_.write("art.psd", "art\n");
  repo_.commit("art");
  // A valid pointer to an object that is present, but outside the tree.
  kovra_testing::TempDir outside("kovra-outside");
  kovra_testing::write_file(outside.path() / "pointer", repo_.git({"show", ":art.psd"}));
  repo_.git({"rm", "-q", "--cached", "art.psd"});
  repo_.remove("art.psd");
  std::filesystem::create_symlink(outside.path() / "pointer", repo_.path() / "art.psd");

  auto status = cli().lfs_status();
  ASSERT_TRUE(status.has_value()) << status.error().debug_string();
  EXPECT_EQ(status->object_count, 1u);
  EXPECT_EQ(status->missing_local, 1u);
}

TEST_F(LfsStatusTest, ALinkedWorktreeFindsObjectsInTheMainRepository) {
  repo_.git({"lfs", "install", "--local"});
  repo_.write(".gitattributes", "*.psd filter=lfs\n");
  repo_.write("art.psd", "art\n");
  repo_.commit("art");
  kovra_testing::TempDir parent("kovra-worktrees");
  const auto linked = parent.path() / "linked";
  repo_.git({"worktree", "add", "-q", "--detach", linked.string()});

  auto status = git_native_adapter::GitCli(real_git(), linked).lfs_status();
  ASSERT_TRUE(status.has_value()) << status.error().debug_string();
  EXPECT_EQ(status->object_count, 1u);
  EXPECT_EQ(status->missing_local, 0u);
}

TEST_F(LfsStatusTest, LocksComeFromTheLocalCache) {
  LoopbackServer locks_service;
  int requests = 0;
  locks_service.routes().Get(".*/locks", [&](const httplib::Request&, httplib::Response& res) {
    ++requests;
    res.set_content(R"({"locks":[{"id":"17","path":"art/a.psd","owner":{"name":" Ann Lee "},)"
                    R"("locked_at":"2024-01-01T00:00:00Z"},{"id":"18","path":"b.bin","owner":{"name":"bo"},)"
                    R"("locked_at":"2024-01-01T00:00:00Z"}]})",
                    "application/vnd.git-lfs+json");
  });
  locks_service.start();
  repo_.commit_file("a", "1\n", "one");
  repo_.git({"config", "lfs.url", locks_service.url("/r.git/info/lfs")});
  repo_.git({"lfs", "locks"});  // fills the cache
  ASSERT_EQ(requests, 1);

  auto status = cli().lfs_status();
  ASSERT_TRUE(status.has_value()) << status.error().debug_string();
  EXPECT_EQ(status->locks, (std::vector<LfsLock>{{"art/a.psd", "Ann Lee"}, {"b.bin", "bo"}}));
  EXPECT_EQ(requests, 1);  // the status asked nothing of the service
}

}  // namespace
