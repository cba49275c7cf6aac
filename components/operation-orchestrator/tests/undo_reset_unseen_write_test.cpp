// A write that no watch of the tree's folders sees, made at the moment that
// matters around a hard reset: through another name of a tracked file (a
// hard link outside the tree, or in an untracked folder of it), through a
// shared mapping of the file kept open, or through the tree's own name when
// the repository was opened through a symbolic link to it. git sees each of
// them; so must the run: it is refused naming the file, or the preview
// lists the file and the run's checkpoint keeps it, so that the undo gives
// its bytes back.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "undo_fixture.hpp"

namespace undo_test {
namespace reset_unseen_write {

using T = OperationType;

// How the new bytes reach the tracked file.
enum class Way {
  OutsideHardLink,       // a link made beforehand in a folder outside the tree
  UntrackedHardLink,     // likewise, in an untracked folder of the tree
  SharedMapping,         // a shared writable mapping, kept open through the run
  ThroughItsOwnName,     // a plain write, through the tree's own path
};

// When they do.
enum class When {
  AfterThePreview,          // between the plan and the run
  AfterARefresh,            // after a screen's refresh, before the plan
  JustBeforeTheCheckpoint,  // after the run's re-plan, as its checkpoint starts
};

enum class Outcome { Refused, Kept };

struct UnseenWrite {
  std::string name;
  Way way;
  When when;
  std::string path;   // the tracked file written, relative to the top
  std::string bytes;  // its new content, of its old size
  bool linked_top;    // the repository opened through a symbolic link to it
  Outcome outcome;
};

void PrintTo(const UnseenWrite& c, std::ostream* os) { *os << c.name; }

bool later(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec > b.tv_nsec);
}

// Until the file system's clock has moved past the file's time stamps, so
// that a write now stamps new ones (a write through a mapping takes the
// clock's coarse time when it first touches the page). Bounded, and over at
// the first look that finds it moved.
void clock_past(const fs::path& file) {
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    if (later(now, st.st_mtim) && later(now, st.st_ctim)) return;
    if (std::chrono::steady_clock::now() > give_up) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// A shared writable mapping of a whole file, open until it goes.
class Mapping {
 public:
  explicit Mapping(const fs::path& file) : fd_(::open(file.c_str(), O_RDWR | O_CLOEXEC)) {
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0 || st.st_size == 0) return;
    size_ = static_cast<std::size_t>(st.st_size);
    void* at = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (at != MAP_FAILED) at_ = static_cast<char*>(at);
  }
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  ~Mapping() {
    if (at_ != nullptr) ::munmap(at_, size_);
    if (fd_ >= 0) ::close(fd_);
  }
  // Writes `bytes` (the file's size) over the file and flushes them.
  bool write(const std::string& bytes) {
    if (at_ == nullptr || bytes.size() != size_) return false;
    std::memcpy(at_, bytes.data(), size_);
    return ::msync(at_, size_, MS_SYNC) == 0;
  }

 private:
  int fd_ = -1;
  char* at_ = nullptr;
  std::size_t size_ = 0;
};

class UnseenWriteAroundAHardReset : public testing::TestWithParam<UnseenWrite> {};

TEST_P(UnseenWriteAroundAHardReset, IsRefusedOrKeptForTheUndo) {
  const UnseenWrite& c = GetParam();
  World w = World::copy();
  Harness h(w);
  const std::string head_before = w.rev("HEAD");
  const fs::path top = c.linked_top ? w.root() / "linked-top" : w.repo();
  if (c.linked_top) fs::create_directory_symlink(w.repo(), top);
  const GitCli git("git", top);
  ASSERT_EQ(kovra_testing::read_file(w.repo() / c.path).size(), c.bytes.size()) << "a write of the file's own size";

  // The other name, made before anything is read.
  fs::path other_name;
  if (c.way == Way::OutsideHardLink) other_name = w.outside() / "linked-name";
  if (c.way == Way::UntrackedHardLink) other_name = w.repo() / "nested" / "deeper" / "linked-name";
  if (!other_name.empty()) fs::create_hard_link(w.repo() / c.path, other_name);
  std::optional<Mapping> mapping;
  if (c.way == Way::SharedMapping) mapping.emplace(w.repo() / c.path);

  const auto write_now = [&] {
    clock_past(w.repo() / c.path);
    switch (c.way) {
      case Way::OutsideHardLink:
      case Way::UntrackedHardLink: {
        // In place, as an editor that keeps the file's identity writes.
        const int fd = ::open(other_name.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, c.bytes.data(), c.bytes.size(), 0), static_cast<ssize_t>(c.bytes.size()));
        ::close(fd);
        break;
      }
      case Way::SharedMapping: ASSERT_TRUE(mapping->write(c.bytes)); break;
      case Way::ThroughItsOwnName: kovra_testing::write_file(top / c.path, c.bytes); break;
    }
    ASSERT_EQ(kovra_testing::read_file(w.repo() / c.path), c.bytes);
    // git itself sees the change.
    EXPECT_EQ(w.git_result({"diff", "--quiet", "--", c.path}).exit_code, 1) << "git does not see the write";
  };

  if (c.when == When::AfterARefresh) {
    // A screen's refresh: the witness keeps the screen's status as the
    // basis of the next plan's.
    h.o().prepare_for_changes(git, h.repository_id(), [&] {
      return std::optional<Orchestrator::TrackedStatusRead>(Orchestrator::TrackedStatusRead{
          w.git({"status", "--porcelain=v2", "--untracked-files=no", "-z"}), w.rev("HEAD")});
    });
    write_now();
  }
  git_domain::operations::PlanOperationRequest request;
  request.request_id = "req-unseen";
  request.repository_id = h.repository_id();
  request.type = T::Reset;
  request.intent = "undo suite";
  request.parameters = {{"mode", "hard"}, {"target", "HEAD~1"}};
  auto preview = h.o().plan(git, h.repository_id(), request);
  ASSERT_TRUE(preview) << preview.error().debug_string();
  if (c.when == When::AfterARefresh) {
    EXPECT_TRUE(std::ranges::find(preview->files_overwritten, c.path) != preview->files_overwritten.end())
        << "the preview leaves out a file git shows changed";
  }
  if (c.when == When::AfterThePreview) write_now();

  std::optional<InterposedGit> racing;
  if (c.when == When::JustBeforeTheCheckpoint) {
    // The capsule's first question to git: the re-plan is over by then.
    ASSERT_FALSE(other_name.empty()) << "a write a shell can make";
    racing.emplace(w,
                   std::vector<std::string>{"rev-parse", "--absolute-git-dir", "--git-common-dir",
                                            "--is-bare-repository", "--show-toplevel"},
                   "printf '%s' '" + c.bytes + "' | dd of='" + other_name.string() +
                       "' conv=notrunc status=none\n");
  }
  const Snapshot before_run = snapshot(w);
  auto done = h.execute(*preview->operation_id, racing ? GitCli(racing->cli().program(), top) : git);
  if (racing) {
    ASSERT_TRUE(racing->fired()) << "the write was never made";
    // The reset put a new file in the tree's place; the other name keeps
    // the written one.
    ASSERT_EQ(kovra_testing::read_file(other_name), c.bytes);
  }

  if (c.outcome == Outcome::Refused) {
    ASSERT_FALSE(done) << "ran over a change the preview does not show";
    const auto details = done.error().details();
    ASSERT_TRUE(details) << done.error().debug_string();
    EXPECT_EQ(details->value("reason", ""), operation_orchestrator::kPreviewChanged);
    ASSERT_TRUE(details->contains("paths")) << details->dump();
    const auto paths = (*details)["paths"].get<std::vector<std::string>>();
    EXPECT_TRUE(std::ranges::find(paths, c.path) != paths.end()) << details->dump();
    // Nothing ran: all that differs is the write, made while the run went
    // on when it came just before the checkpoint.
    std::vector<Leftover> written;
    if (racing) {
      written = {{"file " + c.path, "the write, made during the run"},
                 {"outside " + other_name.filename().string(), "the same write, through the other name"}};
    }
    EXPECT_EQ(describe(before_run, snapshot(w), written), "");
    EXPECT_EQ(kovra_testing::read_file(w.repo() / c.path), c.bytes);
    return;
  }
  ASSERT_TRUE(done) << done.error().debug_string();
  ASSERT_EQ(done->status, OperationStatus::Succeeded) << joined_results(*done);
  EXPECT_EQ(w.rev("HEAD"), w.rev(head_before + "~1"));
  EXPECT_NE(kovra_testing::read_file(w.repo() / c.path), c.bytes) << "the reset overwrote nothing";
  mapping.reset();
  ASSERT_TRUE(done->checkpoint_id);
  auto restored = h.restore(*done->checkpoint_id);
  ASSERT_TRUE(restored) << restored.error().debug_string();
  EXPECT_EQ(restored->status, OperationStatus::Succeeded) << joined_results(*restored);
  EXPECT_EQ(w.rev("HEAD"), head_before);
  EXPECT_EQ(kovra_testing::read_file(w.repo() / c.path), c.bytes) << "the undo lost the write";
  if (!racing) {
    EXPECT_EQ(describe(before_run, snapshot(w), scoped_index_data(h, done->checkpoint_id)), "");
  }
}

// The fixture's tree: "dir/sub/c.txt" and ".gitignore" clean and the same
// in the reset's target, "script.sh" clean and different there.
INSTANTIATE_TEST_SUITE_P(
    Writes, UnseenWriteAroundAHardReset,
    testing::Values(
        UnseenWrite{"OutsideHardLinkAfterThePreview", Way::OutsideHardLink, When::AfterThePreview, "dir/sub/c.txt",
                    "CHARLIE\n", false, Outcome::Refused},
        UnseenWrite{"UntrackedFolderHardLinkAfterThePreview", Way::UntrackedHardLink, When::AfterThePreview,
                    "dir/sub/c.txt", "charliE\n", false, Outcome::Refused},
        UnseenWrite{"SharedMappingAfterThePreview", Way::SharedMapping, When::AfterThePreview, "dir/sub/c.txt",
                    "Charlie\n", false, Outcome::Refused},
        // A file the reset overwrites either way: the preview now says it
        // holds changes of its own.
        UnseenWrite{"SharedMappingOfAFileTheResetOverwrites", Way::SharedMapping, When::AfterThePreview,
                    "script.sh", "#!/bin/sh\necho TRACKED, CHANGED ON MAIN\n", false, Outcome::Refused},
        UnseenWrite{"OutsideHardLinkOfAFileTheResetOverwrites", Way::OutsideHardLink, When::AfterThePreview,
                    "script.sh", "#!/bin/sh\necho tracked, CHANGED on main\n", false, Outcome::Refused},
        UnseenWrite{"AtTheTopOfATreeOpenedThroughALink", Way::ThroughItsOwnName, When::AfterThePreview, ".gitignore",
                    "BUILD/\n*.o\n", true, Outcome::Refused},
        UnseenWrite{"InAFolderOfATreeOpenedThroughALink", Way::ThroughItsOwnName, When::AfterThePreview,
                    "dir/sub/c.txt", "charlIE\n", true, Outcome::Refused},
        UnseenWrite{"OutsideHardLinkAfterARefresh", Way::OutsideHardLink, When::AfterARefresh, "dir/sub/c.txt",
                    "CHARLIE\n", false, Outcome::Kept},
        UnseenWrite{"SharedMappingAfterARefresh", Way::SharedMapping, When::AfterARefresh, "dir/sub/c.txt",
                    "Charlie\n", false, Outcome::Kept},
        UnseenWrite{"SharedMappingAfterARefreshOfATreeOpenedThroughALink", Way::SharedMapping, When::AfterARefresh,
                    "script.sh", "#!/bin/sh\necho TRACKED, changed on main\n", true, Outcome::Kept},
        // The run's one look at every file comes as its checkpoint reads
        // the tree, after this write: the plan built again from what it
        // found lists the file, and the run stops before git runs.
        UnseenWrite{"OutsideHardLinkJustBeforeTheCheckpoint", Way::OutsideHardLink, When::JustBeforeTheCheckpoint,
                    "dir/sub/c.txt", "CHARLIE\n", false, Outcome::Refused},
        UnseenWrite{"OutsideHardLinkOfAFileTheResetOverwritesJustBeforeTheCheckpoint", Way::OutsideHardLink,
                    When::JustBeforeTheCheckpoint, "script.sh", "#!/bin/sh\necho tracked, CHANGED on main\n", false,
                    Outcome::Refused}),
    [](const testing::TestParamInfo<UnseenWrite>& info) { return info.param.name; });

// A reset that writes no file: the checkpoint's look finds the write made
// through another name after the preview, the plan built again from it is
// the confirmed one, and the run goes on and leaves the written file alone.
TEST(UnseenWriteAroundASoftReset, RunsAndLeavesTheWrittenFile) {
  World w = World::copy();
  Harness h(w);
  const std::string head_before = w.rev("HEAD");
  const fs::path other_name = w.outside() / "linked-name";
  fs::create_hard_link(w.repo() / "dir/sub/c.txt", other_name);
  auto preview = h.plan(T::Reset, {{"mode", "soft"}, {"target", "HEAD~1"}});
  ASSERT_TRUE(preview) << preview.error().debug_string();
  clock_past(w.repo() / "dir/sub/c.txt");
  kovra_testing::write_file(other_name, "CHARLIE\n");
  ASSERT_EQ(w.git_result({"diff", "--quiet", "--", "dir/sub/c.txt"}).exit_code, 1) << "git does not see the write";

  auto done = h.execute(*preview->operation_id, h.git());
  ASSERT_TRUE(done) << done.error().debug_string();
  ASSERT_EQ(done->status, OperationStatus::Succeeded) << joined_results(*done);
  EXPECT_EQ(w.rev("HEAD"), w.rev(head_before + "~1"));
  EXPECT_EQ(kovra_testing::read_file(w.repo() / "dir/sub/c.txt"), "CHARLIE\n");
}

// A run that goes on without its checkpoint (it could not be made, and the
// caller said to go on) has nothing to keep the write in: it looks at the
// files itself and is refused, naming the file.
TEST(UnseenWriteAroundAHardResetWithoutItsCheckpoint, IsRefused) {
  World w = World::copy();
  Harness h(w);
  const std::string head_before = w.rev("HEAD");
  const fs::path other_name = w.outside() / "linked-name";
  fs::create_hard_link(w.repo() / "dir/sub/c.txt", other_name);
  auto preview = h.plan(T::Reset, {{"mode", "hard"}, {"target", "HEAD~1"}, {"emergencyNoCheckpoint", "true"}});
  ASSERT_TRUE(preview) << preview.error().debug_string();
  // The checkpoint's folders cannot be made: a file is in their way.
  fs::remove_all(h.capsules());
  kovra_testing::write_file(h.capsules(), "not a folder");
  clock_past(w.repo() / "dir/sub/c.txt");
  kovra_testing::write_file(other_name, "CHARLIE\n");

  auto done = h.execute(*preview->operation_id, h.git());
  ASSERT_FALSE(done) << "ran over a change the preview does not show";
  const auto details = done.error().details();
  ASSERT_TRUE(details) << done.error().debug_string();
  EXPECT_EQ(details->value("reason", ""), operation_orchestrator::kPreviewChanged);
  EXPECT_EQ(details->value("paths", std::vector<std::string>()), std::vector<std::string>{"dir/sub/c.txt"});
  EXPECT_EQ(w.rev("HEAD"), head_before);
  EXPECT_EQ(kovra_testing::read_file(w.repo() / "dir/sub/c.txt"), "CHARLIE\n");
}

}  // namespace reset_unseen_write
}  // namespace undo_test
