/*
 * Turns a finished operation into an audit entry and queues it for the organisation. The sink
 * first reads from the store whether ref names may be included, then builds the JSON entry, and
 * only then asks its factory for a queue and the queue for an organisation. If one of these is
 * missing, nothing is queued and the operation is unaffected. The store lock is taken only for
 * reading the setting and is released before the queue is opened.
 */
#include "app_core/audit_sink.hpp"

#include "app_store/sqlite.hpp"
#include "git_domain/log.hpp"
#include "git_domain/record.hpp"

namespace app_core {

namespace json = git_domain::json;
using git_domain::operations::OperationStatus;

// Statuses other than the five named ones, such as those of an operation still under way, become
// "unknown", so the entry has a result in every case.
std::string_view audit_result_word(OperationStatus status) {
  switch (status) {
    case OperationStatus::Succeeded:
      return "success";
    case OperationStatus::Failed:
      return "failed";
    case OperationStatus::RolledBack:
      return "rolled-back";
    case OperationStatus::RequiresIntervention:
      return "requires-intervention";
    case OperationStatus::Cancelled:
      return "cancelled";
    default:
      return "unknown";
  }
}

namespace {

// The order of the checks is the precedence: an override outranks a warning, and a warning
// outranks a block. Two separate loops are needed for this. With a warning listed first and an
// override second, a single loop would return "warned", while this returns "override-recorded".
json::Value policy_decision(const git_domain::operations::OperationTransaction& transaction) {
  for (const auto& result : transaction.validation_results) {
    if (result.description.find("Policy override recorded") != std::string::npos) return "override-recorded";
  }
  for (const auto& result : transaction.validation_results) {
    if (result.description.starts_with("Policy warning:")) return "warned";
  }
  if (transaction.redacted_error && transaction.redacted_error->find("KVR-POLICY-0003") != std::string::npos) {
    return "blocked";
  }
  return nullptr;
}

}  // namespace

json::Value build_audit_entry(const std::string& repository_id,
                              const git_domain::operations::OperationTransaction& transaction,
                              bool include_ref_names) {
  json::Value entry = json::Value::object();
  entry["appVersion"] = std::string(kAuditAppVersion);
  const auto& params = transaction.input_parameters;
  if (auto actor = params.find("policyOverrideActor"); actor != params.end()) {
    auto reason = params.find("policyOverrideReason");
    // An actor "lead" with the reason "hotfix" gives "lead: hotfix"; without a reason the text is
    // "lead: ". No actor means null, even if a reason is present.
    entry["approval"] = actor->second + ": " + (reason != params.end() ? reason->second : std::string());
  } else {
    entry["approval"] = nullptr;
  }
  entry["operationType"] = std::string(json::to_text(transaction.type));
  entry["policyDecision"] = policy_decision(transaction);
  // Only the first affected ref is named. The key is written as null otherwise, so entries keep
  // the same set of keys whatever the setting.
  if (include_ref_names && !transaction.affected_refs.empty()) {
    entry["refName"] = transaction.affected_refs.front().ref;
  } else {
    entry["refName"] = nullptr;
  }
  entry["repoAlias"] = repository_id;
  entry["result"] = std::string(audit_result_word(transaction.status));
  entry["riskLevel"] = std::string(json::to_text(transaction.risk_level));
  return entry;
}

// Has three outcomes: nothing when the store cannot be locked, true for exactly "on", and false
// for everything else, including a missing row or a failed query. In doubt, names are therefore
// left out.
std::optional<bool> audit_includes_ref_names(const app_store::Store& store) {
  auto guard = store.lock();
  if (!guard) return std::nullopt;
  auto stmt = app_store::prepare(guard->connection(),
                                 "SELECT value FROM settings WHERE group_id = 'audit' AND key = 'includeRefNames'");
  if (!stmt) return false;
  auto row = stmt->step();
  if (!row || !*row) return false;
  auto value = stmt->optional_text(0);
  return value && *value && **value == "on";
}

void CoreAuditSink::record(const std::string& repository_id,
                           const git_domain::operations::OperationTransaction& transaction) {
  const auto include_refs = audit_includes_ref_names(store_);
  // Tests whether there is an answer, not what it is: false still produces an entry, only without
  // the ref name.
  if (!include_refs) return;
  const auto entry = build_audit_entry(repository_id, transaction, *include_refs);
  if (!queue_factory_) return;
  auto queue = queue_factory_(store_.clone());
  if (!queue) return;
  auto organisation = queue->organisation_id();
  if (!organisation) return;
  // The operation is done and stays done; a lost audit entry is at least
  // logged so it can be told apart from one that was never due.
  if (auto queued = queue->enqueue(*organisation, entry); !queued) {
    git_domain::log::warning("audit entry could not be queued: " + queued.error().to_text(),
                             {{"operation", transaction.id}});
  }
}

}  // namespace app_core
