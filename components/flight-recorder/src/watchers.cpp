// The watcher manager and the per-repository watcher threads.

#include "flight_recorder/watchers.hpp"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <future>
#include <system_error>

#include "git_domain/kvr_error.hpp"
#include "git_native_adapter/child_process.hpp"
#include "inotify_watcher.hpp"

namespace flight_recorder::watchers {

namespace fs = std::filesystem;
using git_domain::KvrError;

// The watcher slots are named outside the anonymous namespace because the
// manager state below, declared in the public header, holds them.
namespace detail {

// The stop message of one watcher thread: an event descriptor that wakes the
// thread's wait at once. Shared by the thread and its `RepoWatcher`.
class StopSignal {
 public:
  // Hands back a shared pointer because the manager's slot and the watcher thread both hold the
  // signal; the descriptor closes when the last of them lets go. The error is the system's text
  // for errno.
  static std::expected<std::shared_ptr<StopSignal>, std::string> create() {
    const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) return std::unexpected(std::system_category().message(errno));
    return std::shared_ptr<StopSignal>(new StopSignal(fd));
  }
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  // Adds one to the event counter, which nothing here reads back, so the descriptor stays readable
  // from the first send on. Sending twice is therefore harmless.
  void send() const {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(fd_.get(), &one, sizeof one);
  }
  // Looks without waiting and without consuming the message, so every
  // later look (and the watcher's own wait) sees it too.
  [[nodiscard]] bool arrived() const {
    pollfd look{fd_.get(), POLLIN, 0};
    return ::poll(&look, 1, 0) > 0 && (look.revents & POLLIN) != 0;
  }
  [[nodiscard]] int fd() const { return fd_.get(); }

 private:
  explicit StopSignal(int fd) : fd_(fd) {}
  git_native_adapter::UniqueFd fd_;
};

// A running thread and the signal that ends it. There is no destructor to stop the thread, and
// destroying a joinable std::thread terminates the program, so shutdown must run before the last
// holder drops this.
struct RepoWatcher {
  std::shared_ptr<StopSignal> stop;
  std::thread thread;

  void shutdown() {
    // The signal has to go out before the join, or the join would wait for a thread that has no
    // reason to end. The two checks let a moved-from or already stopped watcher pass through.
    if (stop) stop->send();
    if (thread.joinable()) thread.join();
  }
};

// Holds a repository's place in the map while its thread is being launched. The token tells this
// attempt from a later one for the same id.
struct Starting {
  std::uint64_t token = 0;
};
using WatcherSlot = std::variant<Starting, RepoWatcher>;

}  // namespace detail

namespace {

using detail::RepoWatcher;
using detail::Starting;
using detail::StopSignal;
using detail::WatcherSlot;

void name_this_thread(const std::string& repository_id) {
  std::string name = std::string(kThreadNamePrefix) + repository_id;
  // Linux allows 16 bytes for a thread name, the terminating null included, and rejects longer
  // ones outright, so the name is cut to 15.
  name.resize(std::min<std::size_t>(name.size(), 15));
  pthread_setname_np(pthread_self(), name.c_str());
}

// Body of one watcher thread. It must set `ready` exactly once, on failure through `fail` or on
// success after all watches are in place, because `start` blocks on it. The stop signal is first
// looked at after that point.
void watcher_thread(const std::string& repository_id, const fs::path& worktree, const fs::path& git_dir,
                    const Sender<WatchNotice>& notices, const std::shared_ptr<StopSignal>& stop,
                    std::promise<git_domain::Status>& ready) {
  name_this_thread(repository_id);
  auto fail = [&](const std::string& message) {
    ready.set_value(git_domain::fail(KvrError::operation_failed("watcher", message)));
  };
  auto created = detail::InotifyWatcher::create(stop->fd());
  if (!created) return fail("native watcher could not start: " + created.error());
  detail::InotifyWatcher& watcher = **created;
  if (auto added = watcher.add_recursive(worktree); !added) {
    return fail("cannot watch worktree " + worktree.string() + ": " + added.error());
  }
  // The walk of the worktree already takes in a Git directory such as /r/.git below /r. A linked
  // worktree keeps its metadata elsewhere, so that tree needs a walk of its own.
  if (!path_within(git_dir, worktree)) {
    if (auto added = watcher.add_recursive(git_dir); !added) {
      return fail("cannot watch Git metadata " + git_dir.string() + ": " + added.error());
    }
  }
  ready.set_value(git_domain::ok());

  detail::WatchItem item;
  while (!stop->arrived()) {
    // A timeout and a stop both return to the loop condition. `next` leaves the stop message
    // unconsumed, so `arrived` still sees it there.
    if (watcher.next(kDebounce, item) != detail::NextStatus::Item) continue;
    detail::Batch batch;
    detail::collect_event(batch, item, worktree, git_dir);
    // A steady stream of writes closes its batch after kMaxBatch anyway, so
    // notices keep coming while it lasts.
    const auto closes_at = std::chrono::steady_clock::now() + kMaxBatch;
    // Each further item restarts the quiet period; the batch closes when kDebounce passes without
    // one, when kMaxBatch is used up, or on a stop. In the last case the items gathered so far
    // still go out before the outer loop ends.
    while (std::chrono::steady_clock::now() < closes_at) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(closes_at - std::chrono::steady_clock::now());
      // The clock can pass `closes_at` after the loop condition was checked, so a negative
      // remainder is raised to zero.
      if (watcher.next(std::min(kDebounce, std::max(left, std::chrono::milliseconds(0))), item) !=
          detail::NextStatus::Item) {
        break;
      }
      detail::collect_event(batch, item, worktree, git_dir);
    }
    // A dispatcher that is gone just drops the notice; the thread lives on
    // until it is stopped.
    if (auto notice = detail::notice_for(batch, repository_id)) (void)notices.send(std::move(*notice));
  }
}

// Resolves symbolic links and fails if the path does not exist. Event paths are built from the
// watched root and later compared with it component by component, so both must use one spelling.
std::expected<fs::path, std::string> canonical_watch_root(const fs::path& path, std::string_view description) {
  std::error_code ec;
  fs::path resolved = fs::canonical(path, ec);
  if (ec) {
    return std::unexpected("cannot resolve the " + std::string(description) + " path " + path.string() +
                           " before watching it: " + ec.message());
  }
  return resolved;
}

}  // namespace

namespace detail {

// Each mutex guards the map declared after it. No function here holds two of them at once, which
// leaves no lock order to keep.
struct ManagerState {
  explicit ManagerState(Sender<WatchNotice> sender) : notices(std::move(sender)) {}

  Sender<WatchNotice> notices;
  mutable std::mutex watchers_mutex;
  std::map<std::string, WatcherSlot> watchers;
  std::atomic<std::uint64_t> start_counter{0};
  mutable std::mutex failures_mutex;
  std::map<std::string, std::string> failures;
  mutable std::mutex starting_mutex;
  std::set<std::string> starting;
};

}  // namespace detail

namespace detail {

void collect_event(Batch& batch, const WatchItem& item, const fs::path& worktree, const fs::path& git_dir,
                   std::chrono::steady_clock::time_point read_at) {
  // A default time point marks a batch that has no item yet. Error items set the times too.
  if (batch.first_event == std::chrono::steady_clock::time_point{}) batch.first_event = read_at;
  batch.last_event = read_at;
  if (item.error) {
    batch.overflow = true;
    return;
  }
  // Only the part of a path inside the repository counts for the ignore
  // list: a repository kept below a folder named "build" is still watched.
  auto ignored_below = [](const fs::path& path, const fs::path& root) {
    // Steps over as many components as the root has, relying on the caller having checked that the
    // path lies within it. For root /build/r and path /build/r/src/dist/a.js, the leading "build"
    // is skipped and src, dist and a.js are tested, so "dist" makes it ignored.
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end() && p != path.end(); ++r, ++p) {
      if (r->empty()) break;  // a trailing separator
    }
    for (; p != path.end(); ++p) {
      if (is_ignored_component(p->native())) return true;
    }
    return false;
  };
  for (const fs::path& path : item.paths) {
    // The Git directory is tested first because it often lies inside the worktree: /r/.git/index
    // is within /r as well and would otherwise count as a worktree change. A path in neither tree
    // sets no flag.
    if (path_within(path, git_dir)) {
      if (!ignored_below(path, git_dir)) batch.git_metadata = true;
    } else if (path_within(path, worktree)) {
      if (!ignored_below(path, worktree)) batch.worktree = true;
    }
  }
}

std::optional<WatchNotice> notice_for(const Batch& batch, const std::string& repository_id) {
  if (!batch.git_metadata && !batch.worktree && !batch.overflow) return std::nullopt;
  // Metadata wins when both trees were touched, and the worktree flag in the notice still records
  // the other one. An overflow with worktree events only keeps the Worktree scope.
  const bool metadata = batch.git_metadata || !batch.worktree;
  return WatchNotice{repository_id, metadata ? WatchScope::GitMetadata : WatchScope::Worktree, batch.overflow,
                     batch.worktree || batch.overflow, batch.first_event, batch.last_event};
}

}  // namespace detail

// Compares whole components, so /a/repo2 is not within /a/repo, while a root is within itself.
// Nothing is normalized: links and ".." must be resolved beforehand.
bool path_within(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty() && std::next(r) == root.end()) return true;  // a trailing separator
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

PendingStart::~PendingStart() {
  // A handle without a manager has no mark to remove.
  if (!manager_) return;
  std::lock_guard lock(manager_->starting_mutex);
  manager_->starting.erase(repository_id_);
}

WatcherManager::WatcherManager(Sender<WatchNotice> notices)
    : state_(std::make_shared<detail::ManagerState>(std::move(notices))) {}

WatcherManager::~WatcherManager() { stop_all(); }

// Marks the repository as starting before `start` has claimed its slot, so `is_starting` already
// answers true in between. The mark lasts until the returned handle is destroyed.
PendingStart WatcherManager::begin_start(const std::string& repository_id) {
  {
    std::lock_guard lock(state_->starting_mutex);
    state_->starting.insert(repository_id);
  }
  return PendingStart(repository_id, state_);
}

// Claims a slot under the lock, launches without it, then takes the lock again to install the
// result. The launch waits for whole directory trees to be walked, and other calls must not be
// held up meanwhile. A repository that is already watched or starting returns ok at once.
git_domain::Status WatcherManager::start(const std::string& repository_id, const fs::path& worktree,
                                         const fs::path& git_dir) {
  std::uint64_t token = 0;
  {
    std::lock_guard lock(state_->watchers_mutex);
    if (state_->watchers.contains(repository_id)) return git_domain::ok();
    token = state_->start_counter.fetch_add(1);
    state_->watchers.emplace(repository_id, Starting{token});
  }

  auto launch = [&]() -> std::expected<RepoWatcher, KvrError> {
    auto failed = [](const std::string& message) {
      return std::unexpected(KvrError::operation_failed("watcher", message));
    };
    auto root = canonical_watch_root(worktree, "worktree");
    if (!root) return failed(root.error());
    auto metadata = canonical_watch_root(git_dir, "Git metadata");
    if (!metadata) return failed(metadata.error());
    auto stop = StopSignal::create();
    if (!stop) return failed("cannot spawn watcher: " + stop.error());
    std::promise<git_domain::Status> ready;
    std::future<git_domain::Status> reported = ready.get_future();
    RepoWatcher running{*stop, {}};
    try {
      // The thread gets its own copies of everything it uses, so it never touches the manager's
      // state or locks.
      running.thread = std::thread([id = repository_id, w = *root, g = *metadata, notices = state_->notices,
                                    signal = *stop, promise = std::move(ready)]() mutable {
        watcher_thread(id, w, g, notices, signal, promise);
      });
    } catch (const std::system_error& error) {
      return failed(std::string("cannot spawn watcher: ") + error.what());
    }
    git_domain::Status status;
    try {
      // Blocks until the thread has reported. A promise destroyed without a value arrives here as
      // a future_error and becomes an ordinary failure.
      status = reported.get();
    } catch (const std::future_error& error) {
      status = git_domain::fail(
          KvrError::operation_failed("watcher", std::string("watcher stopped before it became ready: ") + error.what()));
    }
    if (!status) {
      // A thread that reported failure returns by itself, so it needs no stop signal, but it must
      // still be joined before `running` is destroyed.
      running.thread.join();
      return std::unexpected(status.error());
    }
    return running;
  };
  auto launched = launch();

  bool still_ours = false;
  {
    std::lock_guard lock(state_->watchers_mutex);
    const auto slot = state_->watchers.find(repository_id);
    // The slot may have been removed, or removed and claimed again. If start A holds token 0, a
    // stop erases its slot and start B claims token 1, then A finds 1 instead of 0 and leaves B's
    // slot alone.
    still_ours = slot != state_->watchers.end() && std::holds_alternative<Starting>(slot->second) &&
                 std::get<Starting>(slot->second).token == token;
    if (still_ours) {
      if (launched) {
        slot->second = std::move(*launched);
      } else {
        state_->watchers.erase(slot);
      }
    }
  }
  if (launched && still_ours) {
    std::lock_guard lock(state_->failures_mutex);
    state_->failures.erase(repository_id);
    return git_domain::ok();
  }
  if (launched) {
    // A stop came in while this start was under way: it wins.
    launched->shutdown();
    return git_domain::ok();
  }
  {
    std::lock_guard lock(state_->failures_mutex);
    state_->failures.insert_or_assign(repository_id, launched.error().to_text());
  }
  return git_domain::fail(std::move(launched.error()));
}

void WatcherManager::stop(const std::string& repository_id) {
  std::optional<WatcherSlot> removed;
  {
    std::lock_guard lock(state_->watchers_mutex);
    if (auto slot = state_->watchers.find(repository_id); slot != state_->watchers.end()) {
      // The slot is moved out so that the join below runs without the lock. For a slot that is
      // still Starting, erasing it is enough: the pending `start` finds it gone and shuts its own
      // thread down.
      removed = std::move(slot->second);
      state_->watchers.erase(slot);
    }
  }
  {
    std::lock_guard lock(state_->failures_mutex);
    state_->failures.erase(repository_id);
  }
  if (removed && std::holds_alternative<RepoWatcher>(*removed)) std::get<RepoWatcher>(*removed).shutdown();
}

void WatcherManager::stop_all() {
  std::map<std::string, WatcherSlot> removed;
  {
    std::lock_guard lock(state_->watchers_mutex);
    // Empties the map in one step, so the joins run unlocked and starts under way lose their slots
    // as in `stop`.
    removed.swap(state_->watchers);
  }
  for (auto& [id, slot] : removed) {
    if (auto* running = std::get_if<RepoWatcher>(&slot)) running->shutdown();
  }
}

bool WatcherManager::is_watching(const std::string& repository_id) const {
  std::lock_guard lock(state_->watchers_mutex);
  const auto slot = state_->watchers.find(repository_id);
  return slot != state_->watchers.end() && std::holds_alternative<RepoWatcher>(slot->second);
}

// Covers both stages of a start: the slot claimed by `start`, and the earlier mark from
// `begin_start`.
bool WatcherManager::is_starting(const std::string& repository_id) const {
  {
    std::lock_guard lock(state_->watchers_mutex);
    const auto slot = state_->watchers.find(repository_id);
    if (slot != state_->watchers.end() && std::holds_alternative<Starting>(slot->second)) return true;
  }
  std::lock_guard lock(state_->starting_mutex);
  return state_->starting.contains(repository_id);
}

// A failure stays readable until a later start succeeds or the repository is stopped.
std::optional<std::string> WatcherManager::last_failure(const std::string& repository_id) const {
  std::lock_guard lock(state_->failures_mutex);
  const auto found = state_->failures.find(repository_id);
  if (found == state_->failures.end()) return std::nullopt;
  return found->second;
}

}  // namespace flight_recorder::watchers
