#include "gitops/tree_witness.hpp"

#include <linux/magic.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "git_native_adapter/dot_git.hpp"
#include "git_native_adapter/index_stat.hpp"
#include "git_native_adapter/whole_file.hpp"

namespace operation_orchestrator::gitops {

namespace fs = std::filesystem;

namespace {

// Every change a folder's entries can see: content, metadata, new, gone
// and moved names, and the folder itself removed or moved.
constexpr std::uint32_t kEveryChange = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE |
                                       IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;

// File systems whose every change is made through this kernel, which
// therefore reports it. A network or user-space file system may change
// under the watches without a word.
bool local_file_system(const fs::path& path) {
  struct statfs info {};
  if (::statfs(path.c_str(), &info) != 0) return false;
  switch (static_cast<unsigned long>(info.f_type)) {
    case EXT4_SUPER_MAGIC:  // ext2, ext3 and ext4 alike
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case OVERLAYFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC: return true;
    default: return false;
  }
}

bool is_top_of(const fs::path& top, const fs::path& git_dir) {
  const auto named = git_native_adapter::git_dir_of(top);
  std::error_code ec;
  return named && fs::equivalent(*named, git_dir, ec) && !ec;
}

}  // namespace

std::unique_ptr<TreeWitness> TreeWitness::arm(const fs::path& top, const fs::path& git_dir,
                                              std::size_t hash_bytes) {
  if (top.empty() || !top.is_absolute() || !is_top_of(top, git_dir)) return nullptr;
  const fs::path index_file = git_dir / "index";
  if (!local_file_system(top) || !local_file_system(index_file.parent_path())) return nullptr;
  // Submodules: a change inside one is a change of its own folders, which
  // its status reports to the superproject's but no watch here sees.
  struct stat modules {};
  if (::lstat((top / ".gitmodules").c_str(), &modules) == 0 || errno != ENOENT) return nullptr;
  auto index = git_native_adapter::whole_file::read(index_file, git_native_adapter::whole_file::kIndexLimit);
  if (!index || index->bytes().size() < git_native_adapter::whole_file::kTailBytes) return nullptr;
  const auto folders = git_native_adapter::index_stat::entry_folders(index->bytes(), hash_bytes);
  if (!folders || folders->submodules) return nullptr;
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return nullptr;
  std::unique_ptr<TreeWitness> witness(
      new TreeWitness(fd, index_file, git_native_adapter::whole_file::identity_of(index->stat(), index->bytes())));
  // Each watch costs the kernel a walk of its folder's path: a large tree's
  // are added by two threads, each taking every other folder. Every watch
  // is in place before this returns, and the read it vouches for starts
  // after.
  const std::vector<std::string>& list = folders->folders;
  std::atomic<bool> failed{false};
  const auto add_watches = [&](std::size_t first, std::size_t step) {
    for (std::size_t k = first; k < list.size() && !failed.load(std::memory_order_relaxed); k += step) {
      const fs::path path = list[k].empty() ? top : top / list[k];
      if (::inotify_add_watch(fd, path.c_str(), kEveryChange | IN_DONT_FOLLOW | IN_ONLYDIR) >= 0) continue;
      // A folder that is gone or has become a file or a link: the folder
      // above it is watched, and its coming back is a change there.
      if (errno == ENOENT || errno == ENOTDIR) continue;
      failed = true;  // out of watches, or no access: git answers
    }
  };
  constexpr std::size_t kFoldersForTwo = 2000;
  std::optional<std::jthread> other;
  if (list.size() >= kFoldersForTwo) {
    try {
      other.emplace(add_watches, 1, 2);
    } catch (const std::system_error&) {
    }
  }
  add_watches(0, other ? 2 : 1);
  other.reset();
  if (failed) return nullptr;
  return witness;
}

TreeWitness::TreeWitness(int fd, fs::path index_file, git_native_adapter::whole_file::Identity identity)
    : fd_(fd), index_file_(std::move(index_file)), identity_(std::move(identity)) {}

TreeWitness::~TreeWitness() {
  // The kernel takes a descriptor's watches down when it closes, about a
  // millisecond for every thousand folders of a large tree: the run that
  // drops its witness does not wait for that.
  const int fd = fd_;
  try {
    std::thread([fd] { ::close(fd); }).detach();
  } catch (const std::system_error&) {
    ::close(fd);
  }
}

bool TreeWitness::drained_quiet() {
  if (spoiled_) return false;
  alignas(struct inotify_event) std::array<char, 4096> buffer{};
  for (;;) {
    const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
    if (n > 0) {
      // Any event at all, a lost one (IN_Q_OVERFLOW) or a watch removed
      // (IN_IGNORED) included.
      spoiled_ = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    spoiled_ = true;  // end of file or an error: nothing can be vouched for
    break;
  }
  return !spoiled_;
}

bool TreeWitness::seal() {
  std::lock_guard lock(mutex_);
  if (sealed_) return false;
  sealed_ = true;
  if (git_native_adapter::whole_file::identify(index_file_) != identity_) spoiled_ = true;
  return drained_quiet();
}

bool TreeWitness::unchanged() {
  std::lock_guard lock(mutex_);
  if (!sealed_ || !drained_quiet()) return false;
  if (git_native_adapter::whole_file::identify(index_file_) != identity_) {
    spoiled_ = true;
    return false;
  }
  return true;
}

void WitnessedStatuses::put(const std::string& operation_id, WitnessedStatus witnessed) {
  std::lock_guard lock(mutex_);
  std::erase_if(kept_, [&](const auto& kept) { return kept.first == operation_id; });
  while (kept_.size() >= kLimit) kept_.pop_front();
  kept_.emplace_back(operation_id, std::move(witnessed));
}

std::optional<WitnessedStatus> WitnessedStatuses::take(const std::string& operation_id) {
  std::lock_guard lock(mutex_);
  for (auto it = kept_.begin(); it != kept_.end(); ++it) {
    if (it->first != operation_id) continue;
    WitnessedStatus found = std::move(it->second);
    kept_.erase(it);
    return found;
  }
  return std::nullopt;
}

}  // namespace operation_orchestrator::gitops
