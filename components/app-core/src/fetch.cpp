// Fetch with live progress: not a journaled operation, only a fresh id that
// ties the progress events of one run together.

#include "app_core/app_core.hpp"
#include "git_domain/text.hpp"
#include "git_domain/uuid.hpp"
#include "git_engine/git_engine.hpp"

namespace app_core {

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
  emit(fetch_event(operation_id, "executing", 0, "fetch", std::nullopt));
  auto fetched = git_engine::GitEngine::fetch(access->second, [&](const std::string& line) {
    emit(fetch_event(operation_id, "executing", parse_percent(line), fetch_phase(line), line));
  });
  emit(fetch_event(operation_id, fetched ? "succeeded" : "failed", 100, "fetch", std::nullopt));
  if (!fetched) return fetched;
  (void)refresh_catalogue_remote_metadata(repository_id);
  emit_changed(repository_id);
  return {};
}

}  // namespace app_core
