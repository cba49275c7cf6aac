#include "repo_reads/tree_witness.hpp"

#include <linux/magic.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "git_native_adapter/dot_git.hpp"
#include "git_native_adapter/index_stat.hpp"
#include "git_native_adapter/whole_file.hpp"
#include "git_domain/git_layout.hpp"
#include "repo_reads/folder_watches.hpp"

namespace git_layout = git_domain::git_layout;

namespace repo_reads {

namespace fs = std::filesystem;

namespace {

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

// The folders to watch for a tree as its index now lists them, with the
// index read: none where the tree cannot be witnessed.
struct TreeFolders {
  git_native_adapter::whole_file::Identity identity;
  std::shared_ptr<const git_native_adapter::whole_file::Reading> index;
  std::vector<std::string> folders;
};

// Beyond this many names changed since a witness's basis, git is asked
// about the whole tree again: asking about each name would cost as much.
constexpr std::size_t kTouchedLimit = 4096;

std::optional<TreeFolders> tree_folders(const fs::path& top, const fs::path& git_dir, std::size_t hash_bytes) {
  if (top.empty() || !top.is_absolute() || !is_top_of(top, git_dir)) return std::nullopt;
  const fs::path index_file = git_layout::index(git_dir);
  if (!local_file_system(top) || !local_file_system(index_file.parent_path())) return std::nullopt;
  // Submodules: a change inside one is a change of its own folders, which
  // its status reports to the superproject's but no watch here sees.
  struct stat modules {};
  if (::lstat((top / ".gitmodules").c_str(), &modules) == 0 || errno != ENOENT) return std::nullopt;
  auto index = git_native_adapter::whole_file::read(index_file, git_native_adapter::whole_file::kIndexLimit);
  if (!index || index->bytes().size() < git_native_adapter::whole_file::kTailBytes) return std::nullopt;
  auto folders = git_native_adapter::index_stat::entry_folders(index->bytes(), hash_bytes);
  if (!folders || folders->submodules) return std::nullopt;
  auto identity = git_native_adapter::whole_file::identity_of(index->stat(), index->bytes());
  return TreeFolders{std::move(identity),
                     std::make_shared<const git_native_adapter::whole_file::Reading>(std::move(*index)),
                     std::move(folders->folders)};
}

// The threads (each with a descriptor of its own) that add a large tree's
// watches: the kernel adds one descriptor's watches one at a time, so a
// second thread on the same descriptor mostly waits for the first.
std::size_t adding_threads(std::size_t folders) {
  constexpr std::size_t kFoldersForTwo = 2000;
  if (folders < kFoldersForTwo) return 1;
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  if (::sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) < 2) return 1;
  return 2;
}

// The user's inotify watches are one budget for every program: the flight
// recorder needs as many again for the same tree, and an editor or a file
// manager may hold many. A witness only spares git a walk, so the witnesses
// of this process hold at most a quarter of the budget, and a tree that
// would take more is left to git.
std::atomic<std::size_t> g_watches_held{0};

std::size_t watch_budget() {
  std::size_t limit = 8192;  // the kernel's smallest default
  if (FILE* file = std::fopen("/proc/sys/fs/inotify/max_user_watches", "re")) {
    unsigned long long value = 0;
    if (std::fscanf(file, "%llu", &value) == 1 && value > 0) limit = static_cast<std::size_t>(value);
    std::fclose(file);
  }
  return limit / 4;
}

bool reserve_watches(std::size_t count) {
  const std::size_t budget = watch_budget();
  std::size_t held = g_watches_held.load();
  do {
    if (count > budget || held > budget - count) return false;
  } while (!g_watches_held.compare_exchange_weak(held, held + count));
  return true;
}

}  // namespace

// The descriptors, each watch labelled with the folder (relative to the
// top, "" for the top) it was added for, so that a witness brought up to
// date knows which folders are watched already.
struct TreeWitness::Watches {
  std::vector<repo_reads::FolderWatches> shares;
  std::set<std::string, std::less<>> watched;
  // Watches counted against the process's share of the budget.
  std::size_t reserved = 0;

  ~Watches() {
    g_watches_held -= reserved;
    // The run that drops its witness does not wait for the kernel to take
    // a large tree's watches down.
    for (auto& share : shares) std::move(share).close_aside();
  }

  // Adds the watches of `list` (folders relative to `top`) over the
  // descriptors, each descriptor's share from a thread of its own. False
  // when a watch could not be added for another reason than the folder
  // being gone (out of watches, no access): git answers then.
  bool add(const fs::path& top, const std::vector<std::string>& list) {
    if (!reserve_watches(list.size())) return false;
    reserved += list.size();
    std::atomic<bool> failed{false};
    std::vector<std::vector<std::size_t>> added(shares.size());
    const auto add_watches = [&](std::size_t share) {
      for (std::size_t k = share; k < list.size() && !failed.load(std::memory_order_relaxed); k += shares.size()) {
        const fs::path path = list[k].empty() ? top : top / list[k];
        const auto watch = shares[share].add(path, list[k]);
        if (watch) {
          added[share].push_back(k);
          continue;
        }
        // A folder that is gone or has become a file or a link: the folder
        // above it is watched, and its coming back is a change there. One
        // that is still a folder was not watched for another reason: then
        // nothing in it would be seen.
        if (watch.error().gone) continue;
        failed = true;
      }
    };
    {
      std::vector<std::jthread> others;
      for (std::size_t share = 1; share < shares.size(); ++share) {
        try {
          others.emplace_back(add_watches, share);
        } catch (const std::system_error&) {
          add_watches(share);
        }
      }
      add_watches(0);
    }
    for (const auto& share : added) {
      for (const std::size_t k : share) watched.insert(list[k]);
    }
    return !failed;
  }
};

std::unique_ptr<TreeWitness> TreeWitness::arm(const fs::path& top, const fs::path& git_dir,
                                              std::size_t hash_bytes) {
  auto read = tree_folders(top, git_dir, hash_bytes);
  if (!read) return nullptr;
  // A top given through a symbolic link is watched where the link leads: a
  // watch added on the link itself would fail, and leave the files at the
  // top unwatched.
  std::error_code ec;
  fs::path watched_top = fs::canonical(top, ec);
  if (ec || watched_top.empty()) return nullptr;
  std::unique_ptr<TreeWitness> witness(new TreeWitness(top, std::move(watched_top), git_dir, hash_bytes));
  witness->identity_ = std::move(read->identity);
  witness->index_ = std::move(read->index);
  auto& watches = *witness->watches_;
  const std::size_t threads = adding_threads(read->folders.size());
  for (std::size_t k = 0; k < threads; ++k) {
    auto opened = repo_reads::FolderWatches::open();
    if (!opened) break;
    watches.shares.push_back(std::move(*opened));
  }
  if (watches.shares.empty()) return nullptr;
  // Every watch is in place before this returns, and the read it vouches
  // for starts after.
  if (!watches.add(witness->watched_top_, read->folders)) return nullptr;
  return witness;
}

TreeWitness::TreeWitness(fs::path top, fs::path watched_top, fs::path git_dir, std::size_t hash_bytes)
    : top_(std::move(top)),
      watched_top_(std::move(watched_top)),
      git_dir_(std::move(git_dir)),
      hash_bytes_(hash_bytes),
      index_file_(git_layout::index(git_dir_)),
      watches_(std::make_unique<Watches>()) {}

TreeWitness::~TreeWitness() = default;

bool TreeWitness::top_in_place() const {
  std::error_code ec;
  const fs::path now = fs::canonical(top_, ec);
  return !ec && now == watched_top_;
}

bool TreeWitness::drained_quiet() {
  for (auto& share : watches_->shares) {
    const auto read = share.read([this](const repo_reads::FolderWatches::Event& event) {
      // Any event at all spoils what is vouched for. The name it changed
      // is kept, for a read that asks git about changed names only; those
      // that change what a watch watches are kept track of, for `rearm`.
      spoiled_ = true;
      if (!event.watch_gone) {
        // A watch's own folder removed or changed is a change of all below
        // it; the top's is a change of everything, told by no name.
        if (event.folder == nullptr || (event.name.empty() && event.folder->empty())) {
          touched_unknown_ = true;
        } else if (event.name.empty()) {
          note_touched(*event.folder);
        } else {
          note_touched(event.folder->empty() ? std::string(event.name) : *event.folder + "/" + std::string(event.name));
        }
      }
      if (event.overflow || event.folder_moved || event.unmounted) {
        // Events were lost, or a watched folder now sits elsewhere with
        // its watch (and those of the folders below it).
        broken_ = true;
      } else if (event.watch_gone) {
        // The folder is gone (deleted: nothing of it is watched any more);
        // it is watched again by `rearm` if it comes back.
        if (event.folder != nullptr) watches_->watched.erase(*event.folder);
      } else if (event.moved_out && event.is_folder) {
        // A folder moved out of a watched one: broken when it, or one
        // below it, is watched.
        if (event.folder == nullptr) {
          broken_ = true;
          return;
        }
        const std::string moved =
            event.folder->empty() ? std::string(event.name) : *event.folder + "/" + std::string(event.name);
        const std::string below = moved + "/";
        const auto nested = watches_->watched.lower_bound(below);
        if (watches_->watched.contains(moved) || (nested != watches_->watched.end() && nested->starts_with(below))) {
          broken_ = true;
        }
      }
    });
    // End of file or an error: nothing can be vouched for, and what the
    // watches still watch is not known.
    if (!read) spoiled_ = broken_ = true;
  }
  return !spoiled_;
}

void TreeWitness::note_touched(std::string name) {
  if (touched_unknown_) return;
  if (touched_.size() >= kTouchedLimit) {
    touched_unknown_ = true;
    touched_.clear();
    return;
  }
  touched_.insert(std::move(name));
}

bool TreeWitness::rearm() {
  std::lock_guard lock(mutex_);
  // What happened until now spoils nothing: the read this vouches for
  // starts later and sees it. What it did to the watches is kept track
  // of, and so are the names it changed (for `since_basis`).
  (void)drained_quiet();
  if (broken_ || !top_in_place()) return false;
  auto read = tree_folders(top_, git_dir_, hash_bytes_);
  if (!read) return false;
  std::vector<std::string> missing;
  for (std::string& folder : read->folders) {
    if (!watches_->watched.contains(folder)) missing.push_back(std::move(folder));
  }
  if (!watches_->add(watched_top_, missing)) return false;
  identity_ = std::move(read->identity);
  index_ = std::move(read->index);
  sealed_ = false;
  spoiled_ = false;
  return true;
}

std::optional<SinceBasis> TreeWitness::since_basis() {
  std::lock_guard lock(mutex_);
  if (sealed_) return std::nullopt;
  // Events until now are named in what is handed out, so they no longer
  // spoil the read that starts after: it asks git about their names.
  (void)drained_quiet();
  std::optional<SinceBasis> since;
  if (basis_ && basis_index_ && index_ && !broken_ && !touched_unknown_) {
    since = SinceBasis{std::move(basis_), std::move(basis_index_), index_,
                       std::vector<std::string>(touched_.begin(), touched_.end())};
  }
  basis_.reset();
  basis_index_.reset();
  touched_.clear();
  touched_unknown_ = false;
  spoiled_ = false;
  return since;
}

bool TreeWitness::seal(std::shared_ptr<const StatusBasis> basis) {
  std::lock_guard lock(mutex_);
  if (sealed_) return false;
  sealed_ = true;
  if (git_native_adapter::whole_file::identify(index_file_) != identity_) spoiled_ = true;
  if (!drained_quiet()) {
    index_.reset();
    return false;
  }
  if (basis) {
    // Names seen changed before are part of the basis's own read.
    basis_ = std::move(basis);
    basis_index_ = std::move(index_);
    touched_.clear();
    touched_unknown_ = false;
  }
  // The index read is let go of (its buffer serves the next read) unless
  // it is the basis's.
  index_.reset();
  return true;
}

void TreeWitness::let_go_of_index() {
  std::lock_guard lock(mutex_);
  index_.reset();
}

bool TreeWitness::unchanged() {
  std::lock_guard lock(mutex_);
  if (!sealed_ || !drained_quiet()) return false;
  if (git_native_adapter::whole_file::identify(index_file_) != identity_ || !top_in_place()) {
    spoiled_ = true;
    return false;
  }
  return true;
}

std::shared_ptr<const git_native_adapter::whole_file::Reading> TreeWitness::unchanged_index() {
  std::lock_guard lock(mutex_);
  if (!sealed_ || !drained_quiet()) return nullptr;
  auto read = git_native_adapter::whole_file::read(index_file_, git_native_adapter::whole_file::kIndexLimit);
  if (!read || git_native_adapter::whole_file::identity_of(read->stat(), read->bytes()) != identity_ ||
      !top_in_place()) {
    spoiled_ = true;
    return nullptr;
  }
  return std::make_shared<const git_native_adapter::whole_file::Reading>(std::move(*read));
}

IdleWitnesses::IdleWitnesses(std::chrono::milliseconds keep_for) : keep_for_(keep_for) {}

IdleWitnesses::~IdleWitnesses() {
  closer_ = std::jthread();  // stopped and joined: nothing is given back after
}

std::shared_ptr<TreeWitness> IdleWitnesses::arm(const fs::path& top, const fs::path& git_dir,
                                                std::size_t hash_bytes) {
  std::unique_ptr<TreeWitness> witness;
  {
    std::lock_guard lock(mutex_);
    for (auto it = idle_.begin(); it != idle_.end(); ++it) {
      if (it->witness->top() != top || it->witness->git_dir() != git_dir) continue;
      witness = std::move(it->witness);
      idle_.erase(it);
      break;
    }
  }
  if (witness && !witness->rearm()) witness.reset();
  if (!witness) witness = TreeWitness::arm(top, git_dir, hash_bytes);
  if (!witness) return nullptr;
  // Given back when its last holder lets go, while this keeper lives.
  return std::shared_ptr<TreeWitness>(witness.release(), [keeper = weak_from_this()](TreeWitness* released) {
    std::unique_ptr<TreeWitness> owned(released);
    if (const auto alive = keeper.lock()) alive->give_back(std::move(owned));
  });
}

std::size_t IdleWitnesses::idle() {
  std::lock_guard lock(mutex_);
  return idle_.size();
}

void IdleWitnesses::give_back(std::unique_ptr<TreeWitness> witness) noexcept {
  std::unique_ptr<TreeWitness> dropped;  // closed outside the lock
  witness->let_go_of_index();
  try {
    std::lock_guard lock(mutex_);
    // One idle witness per tree: the one given back last is the latest.
    for (auto it = idle_.begin(); it != idle_.end(); ++it) {
      if (it->witness->top() == witness->top() && it->witness->git_dir() == witness->git_dir()) {
        dropped = std::move(it->witness);
        idle_.erase(it);
        break;
      }
    }
    if (idle_.size() >= kLimit) {
      dropped = std::move(idle_.front().witness);
      idle_.pop_front();
    }
    idle_.push_back({std::move(witness), std::chrono::steady_clock::now() + keep_for_});
    if (!closer_.joinable()) {
      closer_ = std::jthread([this](std::stop_token stop) { close_expired(std::move(stop)); });
    }
    wake_.notify_all();
  } catch (...) {
    // Not kept: it closes here.
  }
}

void IdleWitnesses::close_expired(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  while (!stop.stop_requested()) {
    if (idle_.empty()) {
      wake_.wait(lock, stop, [this] { return !idle_.empty(); });
      continue;
    }
    const auto until = idle_.front().until;
    if (std::chrono::steady_clock::now() < until) {
      wake_.wait_until(lock, stop, until, [] { return false; });
      continue;
    }
    std::vector<std::unique_ptr<TreeWitness>> expired;
    const auto now = std::chrono::steady_clock::now();
    while (!idle_.empty() && idle_.front().until <= now) {
      expired.push_back(std::move(idle_.front().witness));
      idle_.pop_front();
    }
    lock.unlock();
    expired.clear();
    lock.lock();
  }
}

}  // namespace repo_reads
