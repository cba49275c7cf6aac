// Fetch with live progress: not a journaled operation, only a fresh id that
// ties the progress events of one run together.

#include "app_core/app_core.hpp"
#include "flight_recorder/state.hpp"
#include "git_domain/log.hpp"
#include "git_domain/text.hpp"
#include "git_domain/uuid.hpp"
#include "git_engine_facade/git_engine.hpp"

namespace app_core {

namespace log = git_domain::log;

namespace {

// The step a line of git's fetch progress reports; the first match wins, so
// a remote line about compressing objects is "compressing", not "remote".
std::string fetch_phase(std::string_view line) {
  const std::string lowered = git_domain::text::ascii_lower(line);
  for (std::string_view word : {"counting", "compressing", "receiving", "resolving"}) {
    if (lowered.find(word) != std::string::npos) return std::string(word);
  }
  if (lowered.find("remote:") != std::string::npos) return "remote";
  return "fetch";
}

git_domain::OperationProgressEvent fetch_event(const std::string& operation_id, std::string status,
                                               std::optional<std::uint32_t> percent, std::string phase,
                                               std::optional<std::string> line) {
  git_domain::OperationProgressEvent event;
  event.operation_id = operation_id;
  event.status = std::move(status);
  event.percent = percent;
  event.phase = std::move(phase);
  event.log_line = std::move(line);
  return event;
}

}  // namespace

std::optional<std::uint32_t> parse_percent(std::string_view line) { return git_domain::fetch_line_percent(line); }

git_domain::Status AppCore::repository_fetch(const std::string& repository_id) {
  auto access = repo_and_cli(repository_id);
  if (!access) return std::unexpected(access.error());
  const std::string operation_id = git_domain::new_uuid_v4();
  // The refs before and after, so the fetch is recorded as the
  // application's own: the watcher would otherwise report every moved
  // remote-tracking branch as changed outside.
  const auto refs_before = flight_recorder::state::RepoState::capture_refs(access->second);
  emit(fetch_event(operation_id, "executing", 0, "fetch", std::nullopt));
  auto fetched = git_engine::GitEngine::fetch(access->second, [&](const std::string& line) {
    emit(fetch_event(operation_id, "executing", parse_percent(line), fetch_phase(line), line));
  });
  emit(fetch_event(operation_id, fetched ? "succeeded" : "failed", 100, "fetch", std::nullopt));
  if (!refs_before.refs_unread) {
    if (const auto refs_after = flight_recorder::state::RepoState::capture_refs(access->second);
        !refs_after.refs_unread) {
      std::vector<git_domain::operations::RefMovement> moved;
      for (const auto& change : refs_after.diff(refs_before)) {
        if (const auto* c = std::get_if<flight_recorder::state::RefCreated>(&change)) {
          moved.push_back({c->name, std::nullopt, c->oid});
        } else if (const auto* u = std::get_if<flight_recorder::state::RefUpdated>(&change)) {
          moved.push_back({u->name, u->before, u->after});
        } else if (const auto* d = std::get_if<flight_recorder::state::RefDeleted>(&change)) {
          moved.push_back({d->name, d->oid, std::nullopt});
        }
      }
      if (auto recorded = flight_->record_app_ref_changes(
              repository_id, "Fetched: " + std::to_string(moved.size()) + " ref(s) updated", moved);
          !recorded) {
        log::warning("the fetch could not be recorded in the flight history: " + recorded.error().to_text(),
                     {{"repo", repository_id}});
      }
    }
  }
  if (!fetched) return fetched;
  (void)refresh_catalogue_remote_metadata(repository_id);
  emit_changed(repository_id);
  return {};
}

}  // namespace app_core
