// The doctor facade: the scan and its storage, and the reads of the newest
// scan, its findings, its Safe Mode flag and the repair run history.

#include "repair_engine/doctor.hpp"

#include <algorithm>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "app_store/sqlite.hpp"
#include "checkpoint_store/checkpoint_store.hpp"
#include "flight_recorder/flight_recorder.hpp"
#include "git_domain/enum_table.hpp"
#include "git_domain/kvr_error.hpp"
#include "git_domain/time.hpp"
#include "git_domain/uuid.hpp"
#include "repair_engine/evidence.hpp"
#include "store_error.hpp"

namespace repair_engine {

namespace {

using git_domain::KvrError;
using git_domain::Result;
using git_domain::doctor::DoctorFinding;
using git_domain::doctor::HealthReport;
using git_domain::doctor::RecoverySourceInfo;
using git_domain::doctor::RepairRun;
using git_domain::doctor::Severity;

using detail::store_error;

// Writes a value as JSON and turns a thrown exception into an error Result, so the callers below
// can return on failure like any other store error. The text in `what` names the step that failed.
template <class T>
Result<std::string> serialize(const T& value, std::string_view what) {
  try {
    return git_domain::json::write_text(value);
  } catch (const std::exception& e) {
    return std::unexpected(store_error(what, e.what()));
  }
}

}  // namespace

// Folds the sources of all findings into one entry per distinct source, in the order they are
// first met. For example, A unavailable, B available, A available gives A available, then B
// available. Apart from the availability flag, an entry keeps the values of its first sighting.
std::vector<RecoverySourceInfo> merge_recovery_sources(const std::vector<git_domain::doctor::FindingGroup>& groups) {
  std::vector<RecoverySourceInfo> out;
  for (const auto& group : groups) {
    for (const auto& finding : group.findings) {
      for (const auto& source : finding.recovery_sources) {
        auto known = std::find_if(out.begin(), out.end(), [&](const auto& s) { return s.source == source.source; });
        if (known == out.end()) {
          out.push_back(source);
        } else if (source.available) {
          // The flag is only ever raised: one finding that can use the source is enough, and a
          // later unavailable sighting does not clear it.
          known->available = true;
        }
      }
    }
  }
  return out;
}

// Builds the report from the detector outcome, which is taken by value so that its strings and
// lists can be moved out. The capsule list has to arrive newest first, because its front element
// supplies the last capsule time.
HealthReport assemble_report(const std::string& repository_id, detectors::DetectorOutcome outcome,
                             const std::vector<git_domain::operations::RecoveryCapsule>& capsules,
                             std::string scanned_at) {
  HealthReport report;
  report.repository_id = repository_id;
  report.status = outcome.status;
  report.confidence = outcome.confidence;
  report.last_scan_at = std::move(scanned_at);
  report.safe_mode = outcome.safe_mode;
  report.safe_mode_reason = std::move(outcome.safe_mode_reason);
  for (const auto& group : outcome.groups) {
    // The group's severity decides, not that of the single findings: a critical group holding
    // three findings adds three to the count.
    if (group.severity == Severity::Critical) {
      report.critical_findings += static_cast<std::uint32_t>(group.findings.size());
    }
  }
  // This has to run before the groups are moved into the report on the next line; afterwards there
  // would be nothing dependable left to merge.
  report.recovery_sources = merge_recovery_sources(outcome.groups);
  report.groups = std::move(outcome.groups);
  report.at_risk_work = std::move(outcome.at_risk_work);
  report.recommended_action = std::move(outcome.recommended_action);
  report.capsule_status.count = static_cast<std::uint32_t>(capsules.size());
  for (const auto& capsule : capsules) report.capsule_status.total_size_bytes += capsule.size_bytes;
  // With no capsules there is no front element to read, so the time keeps its default while the
  // count and total size stay at zero.
  if (!capsules.empty()) report.capsule_status.last_capsule_at = capsules.front().created_at;
  return report;
}

// Picks out ref name and previous value for each recorded deletion, which scan() hands to the
// detectors. An event counts when it is a ref change whose title contains "deleted" in lower case,
// and it yields at most one pair.
std::vector<std::pair<std::string, std::string>> branch_deletions(
    const std::vector<git_domain::flight::FlightEvent>& events) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& event : events) {
    if (event.type != git_domain::flight::FlightEventType::RefChange) continue;
    if (event.title.find("deleted") == std::string::npos) continue;
    // The first movement with a previous value is used, so the dereference below cannot hit an
    // empty optional. An event without such a movement adds nothing.
    auto movement = std::find_if(event.ref_movements.begin(), event.ref_movements.end(),
                                 [](const auto& m) { return m.before.has_value(); });
    if (movement != event.ref_movements.end()) out.emplace_back(movement->ref, *movement->before);
  }
  return out;
}

// Gathers evidence, runs the detectors, then stores the result in one transaction. The store lock
// is taken only after the git work and detection are done, so a slow repository does not hold it.
// Each early return comes before the commit, so a failed or cancelled scan returns an error and no
// report.
Result<HealthReport> Doctor::scan(const std::string& repository_id, const git_native_adapter::GitCli& git, bool deep,
                                  const flight_recorder::FlightRecorder& flight,
                                  const checkpoint_store::CheckpointStore& capsules,
                                  const detectors::RecipeLookup& recipes) const {
  const evidence::EvidencePack pack = evidence::capture(git, deep);
  // Evidence captured while a cancel was requested may be incomplete, so it is dropped before the
  // detectors can draw conclusions from it.
  if (git.cancel_signal().requested()) return std::unexpected(KvrError::cancelled(kScanCancelledWhat));
  // The same id goes into the scan row and the detector input, which ties findings to the scan
  // that produced them.
  const std::string scan_id = "scn-" + git_domain::new_uuid_v4();

  std::vector<git_domain::flight::FlightEvent> events;
  // A failed listing does not stop the scan; the detectors then simply see no branch deletions.
  if (auto listed = flight.list(repository_id, kFlightEventsPerScan)) events = std::move(*listed);
  std::vector<git_domain::operations::RecoveryCapsule> capsule_list;
  // This is also tolerated: on failure the list stays empty, and both the detectors and the report
  // work with a count of zero.
  if (auto listed = capsules.list(repository_id)) capsule_list = std::move(*listed);

  detectors::DetectorInput input;
  input.branch_deletions = branch_deletions(events);
  input.repository_id = repository_id;
  input.scan_id = scan_id;
  // Only a pointer is stored, so the pack has to outlive the detect() call below.
  input.evidence = &pack;
  input.capsule_count = static_cast<std::uint32_t>(capsule_list.size());
  // One entry is subtracted for the main worktree, so three entries give two linked ones. The
  // empty check matters because the size is unsigned, and zero minus one would wrap to a huge
  // count.
  input.linked_worktree_count =
      pack.worktrees.empty() ? 0 : static_cast<std::uint32_t>(pack.worktrees.size() - 1);
  input.has_remotes = !pack.remotes.empty();
  detectors::DetectorOutcome outcome = detectors::detect(input, recipes);

  HealthReport report =
      assemble_report(repository_id, std::move(outcome), capsule_list, git_domain::time::iso_now());
  // The last point where a cancel is honoured: past it the scan is whole.
  if (git.cancel_signal().requested()) return std::unexpected(KvrError::cancelled(kScanCancelledWhat));

  // The guard is declared before the transaction and therefore destroyed after it, so the lock is
  // still held when the transaction ends, on error paths too.
  auto guard = store_.lock();
  if (!guard) return std::unexpected(guard.error());
  auto& connection = guard->connection();

  // Serializing before the transaction opens means a failure here has nothing to undo.
  auto report_json = serialize(report, "cannot serialize report");
  if (!report_json) return std::unexpected(report_json.error());
  // The scan row and its findings replace the previous ones together or not
  // at all: a failure halfway would leave a scan whose findings are gone.
  auto transaction = app_store::Transaction::begin(connection, app_store::Transaction::Kind::Immediate);
  // An immediate transaction claims SQLite's write lock at the start, so a competing writer shows
  // up here rather than halfway through the inserts.
  if (!transaction) return std::unexpected(store_error("cannot persist scan", transaction.error().to_string()));
  {
    // Scan rows accumulate, since no earlier row is deleted here; the readers pick the newest.
    // Safe mode gets its own 0 or 1 column beside the JSON so that it can be read without parsing
    // the report.
    auto stmt = app_store::prepare(
        connection,
        "INSERT INTO doctor_scans (id, repository_id, scanned_at, status, confidence, safe_mode, report_json) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
        scan_id, repository_id, report.last_scan_at, enum_str(report.status), enum_str(report.confidence),
        report.safe_mode ? 1 : 0, *report_json);
    if (!stmt) return std::unexpected(store_error("cannot persist scan", stmt.error().to_string()));
    if (auto done = stmt->execute(); !done) {
      return std::unexpected(store_error("cannot persist scan", done.error().to_string()));
    }
  }
  {
    // The delete goes by repository rather than by scan, so the table holds just the newest scan's
    // findings and findings() needs no scan filter. A scan that finds nothing leaves the
    // repository with no rows.
    auto stmt = app_store::prepare(connection, "DELETE FROM doctor_findings WHERE repository_id = ?1", repository_id);
    if (!stmt) return std::unexpected(store_error("cannot replace findings", stmt.error().to_string()));
    if (auto done = stmt->execute(); !done) {
      return std::unexpected(store_error("cannot replace findings", done.error().to_string()));
    }
  }
  for (const auto& group : report.groups) {
    for (const auto& finding : group.findings) {
      auto finding_json = serialize(finding, "cannot serialize finding");
      // Returning here skips the commit, so the findings deleted above are kept.
      if (!finding_json) return std::unexpected(finding_json.error());
      // The separate columns serve SQL filtering and sorting, while findings() rebuilds the
      // finding from the JSON column alone.
      auto stmt = app_store::prepare(
          connection,
          "INSERT INTO doctor_findings (id, repository_id, scan_id, group_id, category, severity, confidence, "
          "status, json) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
          finding.id, finding.repository_id, finding.scan_id, group.id, enum_str(finding.category),
          enum_str(finding.severity), enum_str(finding.confidence), enum_str(finding.status), *finding_json);
      if (!stmt) return std::unexpected(store_error("cannot persist finding", stmt.error().to_string()));
      if (auto done = stmt->execute(); !done) {
        return std::unexpected(store_error("cannot persist finding", done.error().to_string()));
      }
    }
  }
  if (auto committed = transaction->commit(); !committed) {
    return std::unexpected(store_error("cannot persist scan", committed.error().to_string()));
  }
  return report;
}

// Lists the stored findings of the newest scan, most severe first. One unreadable row fails the
// whole call, so a caller never gets a list that is silently short.
Result<std::vector<DoctorFinding>> Doctor::findings(std::string_view repository_id) const {
  auto guard = store_.lock();
  if (!guard) return std::unexpected(guard.error());
  // The CASE ranks severities by weight instead of by spelling, and the id settles ties. Warning
  // b, critical z, warning a come out as critical z, warning a, warning b.
  auto stmt = app_store::prepare(guard->connection(),
                                 "SELECT json FROM doctor_findings\n"
                                 "WHERE repository_id = ?1\n"
                                 "ORDER BY CASE severity\n"
                                 "WHEN 'critical' THEN 0 WHEN 'error' THEN 1\n"
                                 "WHEN 'warning' THEN 2 ELSE 3 END, id",
                                 repository_id);
  if (!stmt) return std::unexpected(store_error("cannot list findings", stmt.error().to_string()));
  std::vector<DoctorFinding> out;
  while (true) {
    auto row = stmt->step();
    if (!row) return std::unexpected(store_error("cannot list findings", row.error().to_string()));
    // A successful step that yields false marks the end of the rows, unlike the error handled
    // above.
    if (!*row) break;
    auto text = stmt->text(0);
    if (!text) return std::unexpected(store_error("bad finding row", text.error().to_string()));
    auto finding = git_domain::json::read_text<DoctorFinding>(*text);
    if (!finding) return std::unexpected(store_error("corrupt finding row", finding.error().to_string()));
    out.push_back(std::move(*finding));
  }
  return out;
}

// Tells three outcomes apart: an error when the store or the JSON cannot be read, an empty
// optional when the repository has no scan, and otherwise the newest report. When two scans share
// a timestamp, the higher rowid wins.
Result<std::optional<HealthReport>> Doctor::last_report(std::string_view repository_id) const {
  auto guard = store_.lock();
  if (!guard) return std::unexpected(guard.error());
  auto stmt = app_store::prepare(
      guard->connection(),
      "SELECT report_json FROM doctor_scans WHERE repository_id = ?1 ORDER BY scanned_at DESC, rowid DESC LIMIT 1",
      repository_id);
  if (!stmt) return std::unexpected(store_error("cannot read scan", stmt.error().to_string()));
  auto row = stmt->step();
  if (!row) return std::unexpected(store_error("cannot read scan", row.error().to_string()));
  if (!*row) return std::optional<HealthReport>{};
  auto text = stmt->text(0);
  if (!text) return std::unexpected(store_error("cannot read scan", text.error().to_string()));
  auto report = git_domain::json::read_text<HealthReport>(*text);
  if (!report) return std::unexpected(store_error("corrupt scan row", report.error().to_string()));
  return std::optional<HealthReport>{std::move(*report)};
}

// Reads the flag from its own column, so it does not depend on the report JSON being readable. A
// repository without a scan counts as not in safe mode.
Result<bool> Doctor::last_scan_safe_mode(std::string_view repository_id) const {
  auto guard = store_.lock();
  if (!guard) return std::unexpected(guard.error());
  // The ordering has to stay the same as in last_report(), or the flag and the report could come
  // from different scans.
  auto stmt = app_store::prepare(
      guard->connection(),
      "SELECT safe_mode FROM doctor_scans WHERE repository_id = ?1 ORDER BY scanned_at DESC, rowid DESC LIMIT 1", repository_id);
  if (!stmt) return std::unexpected(store_error("cannot read scan safe mode", stmt.error().to_string()));
  auto row = stmt->step();
  if (!row) return std::unexpected(store_error("cannot read scan safe mode", row.error().to_string()));
  if (!*row) return false;
  auto flag = stmt->int64(0);
  if (!flag) return std::unexpected(store_error("cannot read scan safe mode", flag.error().to_string()));
  return *flag != 0;
}

// Returns the repair history, latest start first. A text column that cannot be read fails the
// call, whereas an unknown result or unreadable remaining list falls back to a default, so the run
// still appears.
Result<std::vector<RepairRun>> Doctor::repair_runs(std::string_view repository_id) const {
  auto guard = store_.lock();
  if (!guard) return std::unexpected(guard.error());
  auto stmt = app_store::prepare(guard->connection(),
                                 "SELECT id, finding_group_id, recipe_id, recipe_version, operation_id, result, "
                                 "started_at, completed_at, remaining_finding_ids_json FROM repair_runs "
                                 "WHERE repository_id = ?1 ORDER BY started_at DESC",
                                 repository_id);
  if (!stmt) return std::unexpected(store_error("cannot list repair runs", stmt.error().to_string()));
  std::vector<RepairRun> out;
  while (true) {
    auto row = stmt->step();
    if (!row) return std::unexpected(store_error("cannot list repair runs", row.error().to_string()));
    if (!*row) break;
    RepairRun run;
    std::string result_text;
    std::string remaining_text;
    // The numbers are column positions in the SELECT above, so reordering that list means changing
    // them too. Position 7 is left out because it may be null and is read separately below.
    for (auto [index, target] : {std::pair{0, &run.id}, std::pair{1, &run.finding_group_id},
                                 std::pair{2, &run.recipe_id}, std::pair{3, &run.recipe_version},
                                 std::pair{4, &run.operation_id}, std::pair{5, &result_text},
                                 std::pair{6, &run.started_at}, std::pair{8, &remaining_text}}) {
      auto text = stmt->text(index);
      if (!text) return std::unexpected(store_error("bad repair row", text.error().to_string()));
      *target = std::move(*text);
    }
    // A null completion time is valid and leaves the field empty; only a failed read is an error.
    auto completed = stmt->optional_text(7);
    if (!completed) return std::unexpected(store_error("bad repair row", completed.error().to_string()));
    run.completed_at = std::move(*completed);
    // Result text that matches no known value is reported as Failed, so it can never pass for a
    // success.
    run.result = git_domain::read_stored_text<git_domain::doctor::RepairResult>(result_text)
                     .value_or(git_domain::doctor::RepairResult::Failed);
    // Text that does not parse as a string list becomes an empty list, which looks the same as a
    // run that left no findings.
    run.remaining_finding_ids =
        git_domain::json::read_text<std::vector<std::string>>(remaining_text).value_or(std::vector<std::string>{});
    out.push_back(std::move(run));
  }
  return out;
}

}  // namespace repair_engine
