// Reconciling a repository's state with its baseline.

#include "flight_recorder/reconciler.hpp"

#include <algorithm>
#include <variant>

#include "git_domain/time.hpp"
#include "git_domain/uuid.hpp"

namespace flight_recorder::reconciler {

using git_domain::flight::AttributionConfidence;
using git_domain::flight::FlightDomain;
using git_domain::flight::FlightEvent;
using git_domain::flight::FlightEventType;
using git_domain::flight::FlightInitiator;
using git_domain::operations::OperationOrigin;
using git_domain::operations::RefMovement;
using namespace flight_recorder::state;

namespace {

constexpr std::string_view kArrow = " \u2192 ";

// Inherits the call operator of every lambda it is built from, so std::visit picks the handler by
// the type of the alternative held. Without a generic lambda among the handlers, as in
// change_event, an alternative that has none fails to compile.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

// The prefixes end in a slash, so only names below them match; refs/stash, for instance, falls
// through to "Ref".
std::string kind_label(std::string_view name) {
  if (name.starts_with("refs/heads/")) return "Branch";
  if (name.starts_with("refs/tags/")) return "Tag";
  if (name.starts_with("refs/remotes/")) return "Remote-tracking branch";
  return "Ref";
}

// An absent value gives the fallback. Otherwise is_ref decides between cutting the refs/... prefix
// and keeping the first seven characters of an object id.
std::string short_or(const std::optional<std::string>& value, std::string_view fallback, bool is_ref) {
  if (!value) return std::string(fallback);
  return is_ref ? short_ref_name(*value) : short_oid(*value);
}

// Fills in what the events of one reconcile have in common and leaves type and title to the
// caller. The two hashes cover the whole state, not one ref, so several changes found in one pass
// carry the same pair.
FlightEvent external_event(const std::string& repository_id, const std::string& before_hash,
                           const std::string& after_hash) {
  FlightEvent event;
  event.id = "fe-" + git_domain::new_uuid_v4();
  event.repository_id = repository_id;
  event.timestamp = git_domain::time::iso_now();
  event.origin = OperationOrigin::Unknown;
  event.initiator = FlightInitiator::External;
  event.attribution_confidence = AttributionConfidence::Inferred;
  event.detail = std::string(kExternalDetail);
  event.before_state_hash = before_hash;
  event.after_state_hash = after_hash;
  return event;
}

bool is_ref_or_head_change(const StateChange& change) {
  return std::holds_alternative<RefCreated>(change) || std::holds_alternative<RefDeleted>(change) ||
         std::holds_alternative<RefUpdated>(change) || std::holds_alternative<HeadMoved>(change) ||
         std::holds_alternative<HeadSwitched>(change);
}

}  // namespace

// Turns one difference into one event. The side that does not exist stays empty in the ref
// movement: a creation has no before, a deletion no after. Only deleted and updated refs are
// marked restorable. Type, title and movements are also what the store compares to recognize a
// repeated event, so rewording a title changes what counts as a repeat.
FlightEvent change_event(const std::string& repository_id, const StateChange& change, const std::string& before_hash,
                         const std::string& after_hash) {
  FlightEvent event = external_event(repository_id, before_hash, after_hash);
  std::visit(Overloaded{
                 [&](const RefCreated& c) {
                   event.type = FlightEventType::RefChange;
                   event.title = kind_label(c.name) + " created: " + short_ref_name(c.name);
                   event.ref_movements = {RefMovement{c.name, std::nullopt, c.oid}};
                 },
                 [&](const RefDeleted& c) {
                   event.type = FlightEventType::RefChange;
                   event.title = kind_label(c.name) + " deleted: " + short_ref_name(c.name);
                   event.ref_movements = {RefMovement{c.name, c.oid, std::nullopt}};
                   event.restorable_domains = {FlightDomain::Refs};
                 },
                 [&](const RefUpdated& c) {
                   event.type = FlightEventType::RefChange;
                   // A branch main going from 1234567... to 89abcde... reads "Branch updated: main
                   // (1234567 → 89abcde)"; the movement below keeps the full ids.
                   event.title = kind_label(c.name) + " updated: " + short_ref_name(c.name) + " (" +
                                 short_oid(c.before) + std::string(kArrow) + short_oid(c.after) + ")";
                   event.ref_movements = {RefMovement{c.name, c.before, c.after}};
                   event.restorable_domains = {FlightDomain::Refs};
                 },
                 [&](const HeadMoved& c) {
                   event.type = FlightEventType::HeadChange;
                   event.title = "HEAD moved: " + short_or(c.before, "(none)", false) + std::string(kArrow) +
                                 short_or(c.after, "(none)", false);
                   event.ref_movements = {RefMovement{"HEAD", c.before, c.after}};
                 },
                 [&](const HeadSwitched& c) {
                   event.type = FlightEventType::HeadChange;
                   // Here the values are ref names, and an absent one means a detached HEAD:
                   // leaving refs/heads/main for a bare commit reads "Switched: main →
                   // (detached)".
                   event.title = "Switched: " + short_or(c.before, "(detached)", true) + std::string(kArrow) +
                                 short_or(c.after, "(detached)", true);
                   // Unlike the movement of HeadMoved, this one holds ref names instead of object
                   // ids in before and after.
                   event.ref_movements = {RefMovement{"HEAD", c.before, c.after}};
                 },
                 [&](const IndexChanged&) {
                   event.type = FlightEventType::IndexChange;
                   event.title = "Staging area changed";
                 },
                 [&](const StashChanged&) {
                   event.type = FlightEventType::StashChange;
                   event.title = "Stash list changed";
                 },
                 [&](const WorktreesChanged&) {
                   event.type = FlightEventType::WorktreeChange;
                   event.title = "Worktree registration changed";
                 },
                 [&](const OperationStateChanged&) {
                   event.type = FlightEventType::ExternalReconciliation;
                   event.title = "Operation state changed (merge/rebase/cherry-pick)";
                 },
             },
             change);
  return event;
}

// Tells whether a recent event of the application already covers the change. The match is on the
// ref and the value it ended at, not on where it started, so several application steps still
// explain one combined difference by the last of them. Switched HEADs, the index, the stash,
// worktrees and operation state fall to the generic handler and are never explained here.
bool explained_by_app(const StateChange& change, const std::vector<FlightEvent>& recent_app_events,
                      const std::optional<std::string>& head_ref) {
  auto any_movement = [&](auto&& matches) {
    for (const FlightEvent& event : recent_app_events) {
      for (const RefMovement& movement : event.ref_movements) {
        if (matches(movement)) return true;
      }
    }
    return false;
  };
  return std::visit(Overloaded{
                        [&](const RefCreated& c) {
                          return any_movement(
                              [&](const RefMovement& m) { return m.ref == c.name && m.after == c.oid; });
                        },
                        [&](const RefDeleted& c) {
                          // A deletion is matched by a movement without an after value, whatever
                          // the ref pointed at before.
                          return any_movement([&](const RefMovement& m) { return m.ref == c.name && !m.after; });
                        },
                        [&](const RefUpdated& c) {
                          return any_movement(
                              [&](const RefMovement& m) { return m.ref == c.name && m.after == c.after; });
                        },
                        [&](const HeadMoved& c) {
                          // A commit of the application moves the branch HEAD
                          // names; its event records the branch, not HEAD.
                          return any_movement([&](const RefMovement& m) {
                            // Both after values are optional, so a HEAD that no longer resolves
                            // matches a movement that removed its branch. With a detached HEAD
                            // head_ref is empty and only movements of "HEAD" itself count.
                            return (m.ref == "HEAD" || (head_ref && m.ref == *head_ref)) && m.after == c.after;
                          });
                        },
                        [](const auto&) { return false; },
                    },
                    change);
}

// Takes a new baseline without recording any event, so whatever changed since the earlier one is
// accepted silently. The gate is held across the git reading to keep reconciles and own changes
// from interleaving; the map's mutex is taken only afterwards, so baseline() need not wait for
// git.
git_domain::Status Reconciler::seed(const git_native_adapter::GitCli& git, const std::string& repository_id,
                                    RepoState::WorkingTree working_tree) {
  std::lock_guard gate(gate_);
  KVR_TRY(RepoState reading, RepoState::capture(git, std::nullopt, working_tree));
  std::lock_guard lock(baselines_mutex_);
  // With WorkingTree::Skip the reading has no status hash. Storing it as it is would lose the
  // known one and make the next full reading look like a change.
  if (auto earlier = baselines_.find(repository_id); earlier != baselines_.end()) {
    reading.keep_unread_from(earlier->second);
  }
  baselines_.insert_or_assign(repository_id, std::move(reading));
  return git_domain::ok();
}

// Hands out a copy, so the caller can go on using it after the lock is gone and the map has moved
// on. It does not take the gate, which lets the methods that already hold it call this.
std::optional<RepoState> Reconciler::baseline(const std::string& repository_id) const {
  std::lock_guard lock(baselines_mutex_);
  const auto found = baselines_.find(repository_id);
  if (found == baselines_.end()) return std::nullopt;
  return found->second;
}

// Both ways of reading leave the status marked unread, so the result has to go through
// keep_unread_from before it is hashed or stored as a baseline.
git_domain::Result<RepoState> Reconciler::own_change_reading(const git_native_adapter::GitCli& git,
                                                             const std::string& repository_id,
                                                             std::optional<RefsReading> reading) const {
  // Refs, HEAD, the index, the stash and worktrees tell every event; the
  // status walk of the whole tree is spared around the application's change.
  if (!reading) return RepoState::capture(git, std::nullopt, RepoState::WorkingTree::Skip);
  const std::optional<RepoState> previous = baseline(repository_id);
  // The previous state lets the worktree list be reused when its records are unchanged, which
  // spares a git call. The pointer refers to the local copy and is needed only during this call.
  return RepoState::from_refs_reading(git, std::move(*reading), previous ? &*previous : nullptr);
}

// Called before the application changes the repository. The outermost call first records what
// others did up to now; otherwise end_own_change would absorb those changes into its new baseline
// and they would never become events.
git_domain::Status Reconciler::begin_own_change(const git_native_adapter::GitCli& git,
                                                const std::string& repository_id,
                                                std::optional<RefsReading> reading) {
  std::lock_guard gate(gate_);
  std::uint32_t& running = own_changes_[repository_id];
  // Counted before anything that can fail: even when this method returns an error, the change is
  // registered and needs its end_own_change, or reconcile keeps returning early for this
  // repository.
  ++running;
  // Only the outermost change opens a window, replacing that of the change before it. Nested ones
  // run inside it.
  if (running == 1) {
    std::lock_guard windows(windows_mutex_);
    own_windows_.insert_or_assign(repository_id, OwnWindow{std::chrono::steady_clock::now(), std::nullopt});
  }
  // In a nested change the differences are already the application's own, and without a baseline
  // there is nothing to compare with.
  if (running > 1 || !baseline(repository_id)) return git_domain::ok();
  KVR_TRY(RepoState current, own_change_reading(git, repository_id, std::move(reading)));
  // Goes to reconcile_locked directly: the gate is already held, and reconcile would return at
  // once because the repository is now in own_changes_.
  KVR_TRY(const auto outcome, reconcile_locked(repository_id, ReconcileTrigger::Refresh, std::move(current)));
  (void)outcome;
  return git_domain::ok();
}

// Closes one begin_own_change. With two nested changes the count goes from 2 to 1 and nothing else
// happens; the second call brings it to 0, closes the window and takes the state git left as the
// new baseline, without recording events.
git_domain::Status Reconciler::end_own_change(const git_native_adapter::GitCli& git,
                                              const std::string& repository_id,
                                              std::optional<RefsReading> reading) {
  std::lock_guard gate(gate_);
  const auto found = own_changes_.find(repository_id);
  // An end without a matching begin is ignored, which also keeps the unsigned count from wrapping
  // below zero.
  if (found == own_changes_.end()) return git_domain::ok();
  if (--found->second > 0) return git_domain::ok();
  // The entry has to go, not just reach zero, because reconcile tests for its presence. It goes
  // before the reading, so a failed reading does not block later reconciles; they then compare
  // with the old baseline, and explained_by_app filters the application's ref movements.
  own_changes_.erase(found);
  {
    // Ended once git is done writing, whatever the reading below gives.
    std::lock_guard windows(windows_mutex_);
    if (auto window = own_windows_.find(repository_id); window != own_windows_.end()) {
      window->second.ended = std::chrono::steady_clock::now();
    }
  }
  std::optional<RepoState> previous = baseline(repository_id);
  if (!previous) return git_domain::ok();
  KVR_TRY(RepoState current, own_change_reading(git, repository_id, std::move(reading)));
  // The reading skipped the status walk, so the status hash of the old baseline is carried over.
  current.keep_unread_from(*previous);
  std::lock_guard lock(baselines_mutex_);
  baselines_.insert_or_assign(repository_id, std::move(current));
  return git_domain::ok();
}

// Tells whether a span of events lies inside the latest window of the application's own change. It
// takes only the windows' mutex, so it need not wait for a git reading made under the gate.
bool Reconciler::own_events(const std::string& repository_id, std::chrono::steady_clock::time_point first,
                            std::chrono::steady_clock::time_point last) const {
  std::lock_guard windows(windows_mutex_);
  const auto window = own_windows_.find(repository_id);
  // A span that starts before the change may hold someone else's work, so it is not claimed even
  // when it ends inside the window. A reversed span is refused too.
  if (window == own_windows_.end() || first < window->second.began || last < first) return false;
  // While the change still runs, what it does is its own; reconcile keeps
  // the baseline then anyway.
  return !window->second.ended || last <= *window->second.ended + kOwnEventsGrace;
}

git_domain::Result<ReconcileOutcome> Reconciler::reconcile(const git_native_adapter::GitCli& git,
                                                           const std::string& repository_id,
                                                           ReconcileTrigger trigger,
                                                           std::optional<StatusReading> given,
                                                           RepoState::WorkingTree working_tree) {
  std::lock_guard gate(gate_);
  // What changes while the application changes the repository is its own;
  // the end of that change takes the new baseline.
  if (own_changes_.contains(repository_id)) return ReconcileOutcome{};
  // Passed on so that the worktree list can be reused when its records have not changed. The gate
  // keeps this copy current until reconcile_locked reads the map again.
  const std::optional<RepoState> previous = baseline(repository_id);
  KVR_TRY(RepoState current,
          RepoState::capture(git, std::move(given), working_tree, previous ? &*previous : nullptr));
  return reconcile_locked(repository_id, trigger, std::move(current));
}

// Compares a reading with the baseline, stores events for the differences and then moves the
// baseline on. The caller must hold the gate, since the baseline is read and written under
// separate locks with database work in between.
git_domain::Result<ReconcileOutcome> Reconciler::reconcile_locked(const std::string& repository_id,
                                                                  ReconcileTrigger trigger, RepoState current) {
  std::optional<RepoState> previous;
  {
    std::lock_guard lock(baselines_mutex_);
    // try_emplace stores the reading only when there is no baseline yet. That first reading has
    // nothing to be compared with, so the outcome is returned unchanged and without events.
    auto [slot, inserted] = baselines_.try_emplace(repository_id, current);
    if (!inserted) previous = slot->second;
  }
  ReconcileOutcome outcome;
  if (!previous) return outcome;
  // Must come before the hashes: a part that could not be read is empty, and would otherwise look
  // like deleted refs or vanished worktrees.
  current.keep_unread_from(*previous);
  const std::string after_hash = current.state_hash();
  const std::string before_hash = previous->state_hash();
  if (before_hash == after_hash) return outcome;
  // This can be true with no events at all: the hash includes the working tree status, which diff
  // does not report, and differences may be explained by the application.
  outcome.changed = true;
  // The baseline moves on only once every event is stored: after a failed
  // insert the next reconcile sees the same difference again.
  auto advance = [&]() -> ReconcileOutcome {
    std::lock_guard lock(baselines_mutex_);
    baselines_.insert_or_assign(repository_id, current);
    // Moves the outcome out of the enclosing method, so advance may run only once and as the last
    // step.
    return std::move(outcome);
  };

  // An event the store recognizes as a repeat comes back without an id. It is no failure, but it
  // is not listed in the outcome either.
  auto store = [&](const FlightEvent& event) -> git_domain::Status {
    KVR_TRY(const auto stored, store_.insert(event));
    if (stored) outcome.events.push_back(event);
    return git_domain::ok();
  };

  // After an overflow a single event stands for the whole difference. The changes are neither
  // listed one by one nor matched with the application's events, hence the Unattributed
  // confidence.
  if (trigger == ReconcileTrigger::Overflow) {
    FlightEvent event = external_event(repository_id, before_hash, after_hash);
    event.type = FlightEventType::ExternalReconciliation;
    event.title = std::string(kOverflowTitle);
    event.detail = std::string(kOverflowDetail);
    event.attribution_confidence = AttributionConfidence::Unattributed;
    KVR_TRY_STATUS(store(event));
    return advance();
  }

  const std::vector<StateChange> changes = current.diff(*previous);
  // Decided over the whole list up front, so that dropping the index change does not depend on the
  // order in which diff reports things.
  const bool refs_or_head_moved = std::ranges::any_of(changes, is_ref_or_head_change);
  KVR_TRY(const std::vector<FlightEvent> recent, store_.recent_app_events(repository_id, kAppEventWindowSeconds));
  for (const StateChange& change : changes) {
    // A commit or checkout rewrites the index as a side effect; the ref and
    // HEAD events already say what happened.
    if (refs_or_head_moved && std::holds_alternative<IndexChanged>(change)) continue;
    if (explained_by_app(change, recent, current.head_ref)) continue;
    KVR_TRY_STATUS(store(change_event(repository_id, change, before_hash, after_hash)));
  }
  return advance();
}

}  // namespace flight_recorder::reconciler
