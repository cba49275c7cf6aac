#pragma once
// flight_recorder::reconciler::Reconciler: records the changes made to a
// watched repository by something other than this application.
//
// It keeps the last reading of every repository as its baseline; each
// reconcile reads the repository again and, when the state hash changed,
// stores one flight event per difference that no recent event of the
// application itself explains, then makes the reading the new baseline.

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flight_recorder/state.hpp"
#include "flight_recorder/store.hpp"
#include "git_domain/flight/flight_event.hpp"
#include "git_domain/result.hpp"

namespace flight_recorder::reconciler {

// How far back (and ahead) an application event counts as explaining a change.
inline constexpr std::uint64_t kAppEventWindowSeconds = 5;
// How long after the application's own change ended its file events may
// still be read by a watcher thread that was slow to wake.
inline constexpr std::chrono::milliseconds kOwnEventsGrace{150};

inline constexpr std::string_view kExternalDetail =
    "Detected outside Tarnwick (terminal or another tool). The exact command was not observed; this records what "
    "changed, not how.";
inline constexpr std::string_view kOverflowDetail =
    "The filesystem watcher overflowed, so a full reconciliation ran. The exact commands were not observed.";
inline constexpr std::string_view kOverflowTitle = "External changes detected (watcher overflow)";

enum class ReconcileTrigger : std::uint8_t {
  Watcher = 0,
  Focus = 1,
  Refresh = 2,
  Overflow = 3,
};

struct ReconcileOutcome {
  std::vector<git_domain::flight::FlightEvent> events;  // stored by this call, in order
  bool changed = false;  // the state hash differed from the baseline's
};

class Reconciler {
 public:
  explicit Reconciler(store::FlightStore store) : store_(std::move(store)) {}
  Reconciler(const Reconciler&) = delete;
  Reconciler& operator=(const Reconciler&) = delete;

  // Takes a reading as the repository's baseline without recording anything;
  // on failure an earlier baseline stays.
  //
  // `working_tree`: the status walk only tells whether the screens should
  // refresh (a plain file edit is no event), so a caller that will read the
  // status for a screen at once and hand it over (`given`) skips it here:
  // on a tree of many thousand files, a walk of its own would compete with
  // the screen's read and hold the reconciler meanwhile. The next reading
  // that walks the tree then counts as a change, so the screens refresh.
  git_domain::Status seed(const git_native_adapter::GitCli& git, const std::string& repository_id,
                          state::RepoState::WorkingTree working_tree = state::RepoState::WorkingTree::Read);
  // `given`: see RepoState::capture. `working_tree`: as for `seed`.
  git_domain::Result<ReconcileOutcome> reconcile(
      const git_native_adapter::GitCli& git, const std::string& repository_id, ReconcileTrigger trigger,
      std::optional<state::StatusReading> given = std::nullopt,
      state::RepoState::WorkingTree working_tree = state::RepoState::WorkingTree::Read);

  // The repository's current baseline, if any (a copy).
  [[nodiscard]] std::optional<state::RepoState> baseline(const std::string& repository_id) const;

  // The application changes the repository itself between these two calls
  // (they nest). The first records the outside changes made until then; a
  // reconcile in between records nothing and keeps the baseline; the last
  // takes the state the application left as the new baseline, so none of
  // its own changes is ever reported as made outside. A repository without
  // a baseline is not read at all. `reading`: what the caller read itself
  // just then (see RepoState::from_refs_reading), so the repository is not
  // read a second time; without it the reconciler reads.
  git_domain::Status begin_own_change(const git_native_adapter::GitCli& git, const std::string& repository_id,
                                      std::optional<state::RefsReading> reading = std::nullopt);
  git_domain::Status end_own_change(const git_native_adapter::GitCli& git, const std::string& repository_id,
                                    std::optional<state::RefsReading> reading = std::nullopt);

  // Whether file events read from `first` to `last` all came from the
  // application's own latest change of the repository: none before it
  // began, none later than kOwnEventsGrace after it ended. Its end already
  // took the state it left as the baseline, and the screen that ran it
  // reads the working tree at once; a watcher batch of those events alone
  // needs no walk of the tree of its own, which on a tree of 100,000 files
  // would compete with that read. An outside change the batch might hold
  // still shows in its refs, HEAD, index and stash, which are read.
  [[nodiscard]] bool own_events(const std::string& repository_id, std::chrono::steady_clock::time_point first,
                                std::chrono::steady_clock::time_point last) const;

 private:
  git_domain::Result<ReconcileOutcome> reconcile_locked(const std::string& repository_id, ReconcileTrigger trigger,
                                                       state::RepoState current);
  // A reading around an own change: built on the caller's, or read.
  git_domain::Result<state::RepoState> own_change_reading(const git_native_adapter::GitCli& git,
                                                          const std::string& repository_id,
                                                          std::optional<state::RefsReading> reading) const;

  store::FlightStore store_;
  // Held for the whole of every seed and reconcile, across all repositories:
  // their git runs and writes never overlap. Always taken before `baselines_`.
  std::mutex gate_;
  mutable std::mutex baselines_mutex_;
  std::map<std::string, state::RepoState> baselines_;
  // Own changes under way, per repository (guarded by `gate_`).
  std::map<std::string, std::uint32_t> own_changes_;
  // When the latest own change of each repository began and, once over,
  // ended. Its own lock: a watcher's question never waits behind a reading.
  struct OwnWindow {
    std::chrono::steady_clock::time_point began;
    std::optional<std::chrono::steady_clock::time_point> ended;
  };
  mutable std::mutex windows_mutex_;
  std::map<std::string, OwnWindow> own_windows_;
};

// The flight event a reconcile stores for one difference (before its id and
// time stamp are set, they are fresh for every call).
git_domain::flight::FlightEvent change_event(const std::string& repository_id, const state::StateChange& change,
                                             const std::string& before_hash, const std::string& after_hash);

// Whether a recent application event's ref movement accounts for the change.
// `head_ref` is the branch HEAD names now: moving it moves HEAD.
bool explained_by_app(const state::StateChange& change,
                      const std::vector<git_domain::flight::FlightEvent>& recent_app_events,
                      const std::optional<std::string>& head_ref = std::nullopt);

}  // namespace flight_recorder::reconciler
