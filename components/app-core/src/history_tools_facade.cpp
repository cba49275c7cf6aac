// The history tools (bisect, blame, commit search), the change-intelligence
// features (lost work, the commit composer, the intent resolver), the policy
// listings and the flight-recorder views. Each method finds the repository
// and its git runner and lends the service what it needs of the core.

#include <algorithm>

#include "app_core/app_core.hpp"
#include "git_domain/kvr_error.hpp"
#include "git_domain/text.hpp"
#include "git_engine_facade/git_engine.hpp"
#include "history_tools/bisect.hpp"
#include "intent_engine/catalogue.hpp"
#include "intent_engine/resolver.hpp"
#include "lost_work/lost_work.hpp"
#include "operation_orchestrator/planner.hpp"
#include "operation_orchestrator/undo_route.hpp"
#include "semantic_composer/apply.hpp"
#include "semantic_composer/partition.hpp"
#include "core_support.hpp"

namespace app_core {

using git_domain::KvrError;
using git_domain::intelligence::BisectState;
using git_domain::intelligence::CommitGroupProposal;

namespace {

// Hits returned by one history search.
constexpr std::uint32_t kSearchLimit = 100;
// Flight events read to find branches deleted outside the application.
constexpr std::uint32_t kIntentFlightEvents = 50;
// Bounds of one flight history page.
constexpr std::uint32_t kFlightListMax = 500;
// The intent label of every preview the resolver asks the planner for.
constexpr std::string_view kIntentLabel = "intent";
// How far back in the journal "Undo the last pull" looks for the pull, and
// in pages of how many rows.
constexpr std::uint32_t kIntentPullSearch = 500;
constexpr std::uint32_t kIntentPullPage = 100;

using detail::require_catalogued;

}  // namespace

git_domain::Result<BisectState> AppCore::bisect_start(const std::string& repository_id, const std::string& good,
                                                      const std::string& bad) {
  auto access = repo_and_cli(repository_id);
  if (!access) return std::unexpected(access.error());
  // Bisect checks out commits: no operation may run in the repository meanwhile.
  auto lease = orchestrator_->acquire_lease_for_change(repository_id, access->second);
  if (!lease) return std::unexpected(lease.error());
  return history_tools::Bisect(access->second, repository_id, *flight_).start(good, bad);
}

git_domain::Result<BisectState> AppCore::bisect_next(const std::string& repository_id,
                                                     git_domain::intelligence::BisectVerdict verdict) {
  auto access = repo_and_cli(repository_id);
  if (!access) return std::unexpected(access.error());
  // Bisect checks out commits: no operation may run in the repository meanwhile.
  auto lease = orchestrator_->acquire_lease_for_change(repository_id, access->second);
  if (!lease) return std::unexpected(lease.error());
  return history_tools::Bisect(access->second, repository_id, *flight_).next(verdict);
}

git_domain::Result<BisectState> AppCore::bisect_status(const std::string& repository_id) {
  auto access = repo_and_cli(repository_id);
  if (!access) return std::unexpected(access.error());
  // Only read: the marks and where they leave the bisect, with nothing
  // checked out, so no lease is needed.
  return history_tools::Bisect(access->second, repository_id, *flight_).observe();
}

git_domain::Status AppCore::bisect_reset(const std::string& repository_id) {
  auto access = repo_and_cli(repository_id);
  if (!access) return std::unexpected(access.error());
  // Bisect checks out commits: no operation may run in the repository meanwhile.
  auto lease = orchestrator_->acquire_lease_for_change(repository_id, access->second);
  if (!lease) return std::unexpected(lease.error());
  return history_tools::Bisect(access->second, repository_id, *flight_).reset();
}

git_domain::Result<std::vector<git_domain::intelligence::BlameLine>> AppCore::history_blame(
    const std::string& repository_id, const std::string& path, const std::optional<std::string>& revision,
    std::optional<history_tools::LineRange> range) const {
  auto access = repo_and_cli(repository_id);
  if (!access) return std::unexpected(access.error());
  std::optional<std::string_view> rev;
  if (revision) rev = *revision;
  return history_tools::blame(access->second, git_domain::text::path_from_text(path), range, rev);
}

git_domain::Result<std::vector<history_tools::IndexedCommit>> AppCore::history_search(
    const std::string& repository_id, const std::string& query, const std::optional<std::string>& request_id) {
  auto ticket = cancels_.begin(CancelRequests::Kind::history_search, request_id);
  if (!ticket) return std::unexpected(ticket.error());
  auto access = repo_and_cli(repository_id);
  if (!access) return std::unexpected(access.error());
  const history_tools::RepoIndexer indexer(store_.clone());
  // A failed refresh still leaves what the index already holds searchable;
  // a stopped one answers as stopped, not with the part indexed so far.
  (void)indexer.refresh(access->second.with_cancel(ticket->token()), repository_id);
  if (ticket->token().stop_requested()) return std::unexpected(KvrError::cancelled("history search"));
  return indexer.search(repository_id, history_tools::parse_query(query), kSearchLimit);
}

bool AppCore::history_search_cancel(const std::string& request_id) {
  return cancels_.cancel(CancelRequests::Kind::history_search, request_id);
}

git_domain::Result<std::vector<git_domain::intelligence::LostWorkCandidate>> AppCore::lostwork_list(
    const std::string& repository_id, bool deep, const std::optional<std::string>& request_id) {
  auto ticket = cancels_.begin(CancelRequests::Kind::lost_work, request_id);
  if (!ticket) return std::unexpected(ticket.error());
  auto access = repo_and_cli(repository_id);
  if (!access) return std::unexpected(access.error());
  return lost_work::discover(access->second.with_cancel(ticket->token()), repository_id, *flight_,
                             orchestrator_->checkpoints(), deep);
}

bool AppCore::lostwork_cancel(const std::string& request_id) {
  return cancels_.cancel(CancelRequests::Kind::lost_work, request_id);
}

git_domain::Result<std::string> AppCore::lostwork_recover(const std::string& repository_id, const std::string& oid,
                                                          const std::string& branch_name) {
  auto access = repo_and_cli(repository_id);
  if (!access) return std::unexpected(access.error());
  // The branch is created as an orchestrator operation, which announces the
  // change itself.
  return lost_work::recover_to_branch(*orchestrator_, access->second, repository_id, oid, branch_name);
}

git_domain::Result<std::vector<CommitGroupProposal>> AppCore::composer_propose(const std::string& repository_id) const {
  auto access = repo_and_cli(repository_id);
  if (!access) return std::unexpected(access.error());
  const auto& git = access->second;
  auto status = git_engine::GitEngine::status_with_numstat(git);
  if (!status) return std::unexpected(status.error());
  auto groups = semantic_composer::partition(semantic_composer::gather_facts(*status, git));
  semantic_composer::mark_overlaps(groups);
  return groups;
}

git_domain::Result<git_domain::json::Value> AppCore::composer_apply(const std::string& repository_id,
                                                                    const std::vector<CommitGroupProposal>& groups) {
  auto access = repo_and_cli(repository_id);
  if (!access) return std::unexpected(access.error());
  auto outcome = semantic_composer::apply::apply_groups(*orchestrator_, access->second, repository_id, groups);
  if (!outcome) return std::unexpected(outcome.error());
  emit_changed(repository_id);
  return semantic_composer::apply::to_value(*outcome);
}

std::vector<git_domain::intelligence::IntentDefinition> AppCore::intent_list() {
  std::vector<git_domain::intelligence::IntentDefinition> definitions;
  for (const auto& spec : intent_engine::catalogue::all()) definitions.push_back(spec.definition());
  return definitions;
}

git_domain::Result<std::optional<git_domain::intelligence::IntentResolution>> AppCore::intent_resolve(
    const std::string& repository_id, const std::string& sentence) const {
  auto access = repo_and_cli(repository_id);
  if (!access) return std::unexpected(access.error());
  const auto& git = access->second;
  // Without a readable flight history the resolver only loses the branches
  // deleted outside the application; it still resolves.
  auto events = flight_->list(repository_id, kIntentFlightEvents);
  auto deleted = events ? intent_engine::deleted_refs_from(*events) : std::vector<std::pair<std::string, std::string>>{};
  // The newest pull that succeeded here, as the journal keeps it: "Undo the
  // last pull" takes the way back Operation history offers for it. A
  // journal that cannot be read leaves the resolver to git's ORIG_HEAD.
  std::optional<git_domain::operations::OperationTransaction> last_pull;
  for (std::uint32_t offset = 0; !last_pull && offset < kIntentPullSearch; offset += kIntentPullPage) {
    auto page = orchestrator_->journal().list_page(repository_id, kIntentPullPage, offset);
    if (!page) break;
    for (auto& row : *page) {
      if (row.type == git_domain::operations::OperationType::Pull &&
          row.status == git_domain::operations::OperationStatus::Succeeded) {
        last_pull = std::move(row);
        break;
      }
    }
    if (page->size() < kIntentPullPage) break;
  }
  auto facts = intent_engine::gather_facts(git, std::move(deleted), std::move(last_pull));
  if (facts.last_pull) {
    facts.last_pull_route = operation_orchestrator::undo_route_of(*facts.last_pull, repository_id, git);
    if (facts.last_pull_route->inverse && facts.last_pull_route->inverse->expect) {
      facts.last_pull_moved_since = operation_orchestrator::moved_since(*facts.last_pull_route->inverse->expect, git);
    }
  }
  const intent_engine::PlanFunction plan = [&git](git_domain::operations::OperationType type,
                                                  const intent_engine::Params& params) {
    return operation_orchestrator::plan::build_plan(git, type, std::string(kIntentLabel), params);
  };
  return intent_engine::resolve(git, sentence, facts, plan);
}

git_domain::Result<git_domain::json::Value> AppCore::policy_list() const { return policy_engine_->list_policies(); }

git_domain::Result<std::vector<git_domain::policy::PolicyOverride>> AppCore::policy_overrides(
    const std::optional<std::string>& operation_id) const {
  return policy_engine_->overrides_for(operation_id);
}

git_domain::Result<std::vector<git_domain::flight::FlightEvent>> AppCore::flight_list(
    const std::string& repository_id, std::uint32_t limit) const {
  if (auto known = require_catalogued(catalogue_, repository_id); !known) return std::unexpected(known.error());
  return flight_->list(repository_id, std::clamp<std::uint32_t>(limit, 1, kFlightListMax));
}

git_domain::Result<git_domain::flight::FlightRecorderState> AppCore::flight_recorder_state(
    const std::string& repository_id) const {
  if (auto known = require_catalogued(catalogue_, repository_id); !known) return std::unexpected(known.error());
  git_domain::flight::FlightRecorderState state;
  state.repository_id = repository_id;
  if (auto newest = flight_->list(repository_id, 1)) {
    state.recording = true;
    if (!newest->empty()) state.last_event_at = newest->front().timestamp;
  }
  state.watching = watchers_->is_watching(repository_id);
  state.watcher_starting = watchers_->is_starting(repository_id);
  state.watcher_error = watchers_->last_failure(repository_id);
  if (state.recording) state.event_count = flight_->store().count(repository_id);
  return state;
}

}  // namespace app_core
