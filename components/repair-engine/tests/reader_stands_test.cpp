// The doctor's own readers of the Git folder against what a copied or
// unpacked repository can hold in a file's place: a named pipe, a socket, a
// link to /dev/zero or to a large file, a folder, a large sparse file. Each
// comes back at once (bounded by a timer, never a fixed wait), and an
// operation marker counts as git's status counts it.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <fcntl.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "kovra_testing/command.hpp"
#include "kovra_testing/file_stands.hpp"
#include "kovra_testing/git_fixture.hpp"
#include "kovra_testing/temp_dir.hpp"
#include "repair_engine/evidence.hpp"
#include "readers.hpp"
#include "repair_engine/repository_processes.hpp"

namespace {

namespace fs = std::filesystem;
using namespace repair_engine::evidence;

using InPlace = kovra_testing::FileStand;
using kovra_testing::file_stand_name;

struct StandCase {
  std::string file;  // relative to the Git folder
  InPlace kind;
};

class DoctorReaderStands : public ::testing::TestWithParam<StandCase> {
 protected:
  kovra_testing::GitRepo repo;
  kovra_testing::TempDir outside{"kovra-outside"};
  kovra_testing::TempDir linked_parent{"kovra-linked"};
  kovra_testing::FileStands stands{outside.path()};

  void put(const fs::path& path, InPlace kind) { stands.put(path, kind); }
};

TEST_P(DoctorReaderStands, ReturnAtOnceAndCountMarkersAsGit) {
  const StandCase& c = GetParam();
  repo.commit_file("a.txt", "a\n", "first");
  repo.git({"checkout", "-q", "-b", "side"});
  repo.git({"checkout", "-q", "main"});
  repo.git({"pack-refs", "--all", "--no-prune"});
  repo.git({"worktree", "add", "-q", "-b", "linked", (linked_parent.path() / "linked").string()});
  const fs::path git_dir = repo.path() / ".git";
  const fs::path target = git_dir / c.file;
  put(target, c.kind);
  if (HasFatalFailure()) return;

  EvidencePack pack;
  std::vector<TextPair> risky;
  std::vector<LockEvidence> locks;
  auto done = std::async(std::launch::async, [&] {
    (void)read_loose_refs(git_dir);
    (void)read_packed_refs(git_dir);
    (void)reflog_branch_tips(git_dir);
    census_objects(git_dir, pack);
    read_operation_markers(git_dir, pack);
    capture_worktree_registrations(git_dir, pack);
    risky = scan_risky_config(git_dir);
    locks = capture_locks(git_dir);
    // The process check reads the repository's own files to know its
    // folders (a linked worktree's registration, a common directory).
    (void)git_processes_in(git_dir, repo.path(), "/proc", -1, {git_dir / "index.lock"});
    (void)git_processes_in(git_dir / "worktrees/linked", linked_parent.path() / "linked", "/proc", -1);
  });
  const bool returned = done.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  // Lets every reader blocked on the pipe go (an open for writing frees
  // its open, the close ends its read), so the test can end.
  for (int tries = 0; !returned && c.kind == InPlace::Pipe && tries < 100; ++tries) {
    const int fd = ::open(target.c_str(), O_RDWR | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
    if (done.wait_for(std::chrono::milliseconds(100)) == std::future_status::ready) break;
  }
  ASSERT_TRUE(returned) << "a doctor's read of " << c.file << " as a " << file_stand_name(c.kind) << " did not come back";

  if (c.file == "MERGE_HEAD") {
    // git's status says "still merging" whatever stands at the name.
    const auto status = kovra_testing::run_shell("git status", repo.path());
    const bool git_says = status.out.find("still merging") != std::string::npos;
    const bool doctor_says = std::find(pack.op_markers.begin(), pack.op_markers.end(), "MERGE_HEAD") != pack.op_markers.end();
    EXPECT_EQ(doctor_says, git_says) << status.out << status.err;
  }
  // Only a lock file is a lock the stale-lock repair may move.
  if (c.file == "index.lock" && c.kind != InPlace::LargeFile) {
    EXPECT_TRUE(locks.empty());
  }
}

std::vector<StandCase> stand_cases() {
  std::vector<StandCase> out;
  for (const char* file : {"config", "packed-refs", "logs/HEAD", "refs/heads/side", "MERGE_HEAD", "index.lock",
                           "objects/info/packs", "commondir", "worktrees/linked/gitdir", "worktrees/linked/commondir"}) {
    for (InPlace kind : kovra_testing::kEveryFileStand) {
      out.push_back({file, kind});
    }
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Table, DoctorReaderStands, ::testing::ValuesIn(stand_cases()), [](const auto& info) {
  std::string name;
  for (char ch : info.param.file) {
    if (std::isalnum(static_cast<unsigned char>(ch))) name += ch;
  }
  return name + "_" + file_stand_name(info.param.kind);
});

}  // namespace
