// Durable, idempotent commits from the commit composer: each request id is
// tied to exactly one journaled operation, so a repeated delivery reports
// the stored outcome instead of committing twice.

#include <algorithm>

#include "app_core/app_core.hpp"
#include "git_domain/kvr_error.hpp"
#include "git_domain/record.hpp"
#include "git_domain/text.hpp"
#include "operation_journal/journal.hpp"
#include "operation_orchestrator/execution_bases.hpp"

namespace app_core {

using git_domain::CommitOutcome;
using git_domain::CommitRequest;
using git_domain::KvrError;
using git_domain::operations::OperationStatus;
using git_domain::operations::OperationTransaction;
using git_domain::operations::OperationType;

namespace {

// Returned by replay_commit_request when the stored parameters differ from the new request in a
// compared field; the stored outcome is then withheld.
constexpr std::string_view kPayloadMismatch = "requestId was already used for a different commit payload";
// One message for four mismatches: index tree, staged paths, head ref or head id.
constexpr std::string_view kBasisChanged =
    "the staged index or HEAD changed after this commit draft was prepared; refresh the repository status and review "
    "the staged diff before submitting a new request";

// The explicit ASCII ranges keep the test independent of the locale and well defined for negative
// char values. An id of 128 characters passes, one of 129 fails.
bool valid_request_id(std::string_view id) {
  if (id.empty() || id.size() > 128) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

// Accepts the two full lengths Git uses, 40 hex digits for SHA-1 and 64 for SHA-256. An
// abbreviated id is refused because the ids are later compared as whole strings, where a prefix
// would not match.
bool full_object_id(std::string_view oid) {
  return (oid.size() == 40 || oid.size() == 64) && git_domain::text::is_hex(oid);
}

// Absent and blank-only text both become "". The journaled parameters and the replay comparison
// both go through this, so " x " and "x" count as the same description.
std::string trimmed_or_empty(const std::optional<std::string>& text) {
  return text ? std::string(git_domain::text::trim(*text)) : std::string();
}

// This spelling is stored in the journal and compared again on replay, so changing it would make
// requests already stored look like different payloads.
std::string_view flag(bool value) { return value ? "true" : "false"; }

}  // namespace

// Sorts its own copy and keeps duplicates, so two lists are equal exactly when they hold the same
// paths the same number of times, in whatever order.
std::vector<std::string> canonical_staged_paths(std::vector<std::string> paths) {
  std::sort(paths.begin(), paths.end());
  return paths;
}

// The stored text does not depend on the order given: {"b","a"} and {"a","b"} both encode as
// ["a","b"]. A JSON array also keeps a path containing a comma or quote distinct from two paths.
std::string encoded_staged_paths(const std::vector<std::string>& paths) {
  git_domain::json::Json list = git_domain::json::Json::array();
  for (const auto& path : canonical_staged_paths(paths)) list.push_back(path);
  return git_domain::json::dump_compact(list);
}

// The "oid" key is left out, not set to null, when the result has no commit id.
git_domain::json::Json to_json(const CommitResult& result) {
  git_domain::json::Json out = git_domain::json::Json::object();
  out["operationId"] = result.operation_id;
  if (result.oid) out["oid"] = *result.oid;
  out["verified"] = result.verified;
  out["outcome"] = std::string(git_domain::json::to_text(result.outcome));
  out["status"] = std::string(git_domain::json::to_text(result.status));
  return out;
}

// Derives the outcome from what the journal recorded, without asking Git, so a fresh run and a
// later replay of the same final transaction read the same. A transaction that is not final yields
// an error.
git_domain::Result<CommitResult> commit_result_from_transaction(const OperationTransaction& transaction) {
  if (!git_domain::operations::is_final(transaction.status)) {
    return std::unexpected(KvrError::operation_failed(
        "commit", transaction.redacted_error.value_or("the commit operation has not reached a terminal state")));
  }
  CommitResult result;
  result.operation_id = transaction.id;
  result.status = transaction.status;
  // With any other final status, a recorded ref value is not reported as the commit's id.
  const bool may_have_oid = transaction.status == OperationStatus::Succeeded ||
                            transaction.status == OperationStatus::PartiallySucceeded ||
                            transaction.status == OperationStatus::RequiresIntervention;
  // The id is taken from the first affected ref alone, so the commit's own ref has to be recorded
  // first.
  if (may_have_oid && !transaction.affected_refs.empty()) result.oid = transaction.affected_refs.front().after;
  // The check is recognised by its wording: a passed result must contain both phrases. Rewording
  // that description where it is produced would silently change the outcome reported here.
  const bool destination_unchanged =
      std::any_of(transaction.validation_results.begin(), transaction.validation_results.end(), [](const auto& v) {
        return v.passed && v.description.find("compare-and-swap destination ref") != std::string::npos &&
               v.description.find("unchanged") != std::string::npos;
      });
  // This check settles cases the status alone leaves open: RequiresIntervention without an id
  // becomes NotCommitted here, but would be Unknown below.
  if (destination_unchanged) {
    result.outcome = result.oid ? CommitOutcome::Committed : CommitOutcome::NotCommitted;
  } else if (result.oid) {
    result.outcome = CommitOutcome::Committed;
  } else {
    // Without an id or the ref check, only these four statuses rule a commit out. Succeeded, for
    // instance, ends as Unknown when no id was recorded.
    switch (transaction.status) {
      case OperationStatus::Failed:
      case OperationStatus::RolledBack:
      case OperationStatus::Compensated:
      case OperationStatus::Cancelled:
        result.outcome = CommitOutcome::NotCommitted;
        break;
      default:
        result.outcome = CommitOutcome::Unknown;
        break;
    }
  }
  // Stricter than the outcome: RequiresIntervention with an id is reported as Committed but not
  // verified.
  result.verified = transaction.status == OperationStatus::Succeeded && result.oid.has_value();
  return result;
}

// Compares a request with the parameters execute_new_commit_request journals, so the two must
// change together. The message is compared untrimmed, so "fix" and "fix " are different payloads,
// while description and branch name are trimmed first. The request id is not compared, since the
// stored transaction was looked up by it.
bool commit_request_matches_transaction(const CommitRequest& request, const OperationTransaction& transaction) {
  const auto& params = transaction.input_parameters;
  // A missing key fails even when the expected value is empty, which is why expectedHeadOid is
  // journaled as "" when the request names no head id.
  auto present_equal = [&](const char* key, std::string_view expected) {
    auto it = params.find(key);
    return it != params.end() && it->second == expected;
  };
  // For the two parameters that are journaled only when not blank: a missing key equals a blank
  // field in the request.
  auto absent_as_empty = [&](const char* key) {
    auto it = params.find(key);
    return it == params.end() ? std::string() : it->second;
  };
  return present_equal("message", request.message) &&
         absent_as_empty("description") == trimmed_or_empty(request.description) &&
         present_equal("amend", flag(request.amend)) && present_equal("profileId", request.profile_id) &&
         absent_as_empty("newBranchName") == trimmed_or_empty(request.new_branch_name) &&
         present_equal("sign", flag(request.sign)) &&
         present_equal("expectedIndexTreeOid", request.expected_index_tree_oid) &&
         present_equal("expectedStagedPaths", encoded_staged_paths(request.expected_staged_paths)) &&
         present_equal("expectedHeadRef", request.expected_head_ref) &&
         present_equal("expectedHeadOid", request.expected_head_oid.value_or(""));
}

// Answers a repeated request from its stored operation and starts no commit.
git_domain::Result<CommitResult> AppCore::replay_commit_request(const CommitRequest& request,
                                                                const OperationTransaction& stored) {
  // Comes before the status is looked at, so a reused id with another payload never receives the
  // first commit's outcome.
  if (!commit_request_matches_transaction(request, stored)) {
    return std::unexpected(KvrError::invalid_input(kPayloadMismatch));
  }
  switch (stored.status) {
    case OperationStatus::Succeeded:
    case OperationStatus::RequiresIntervention:
      return commit_result_from_transaction(stored);
    case OperationStatus::PartiallySucceeded:
    case OperationStatus::Failed:
    case OperationStatus::RolledBack:
    case OperationStatus::Compensated:
    case OperationStatus::Cancelled:
      // Command records show that the operation got as far as running commands, so its outcome is
      // worth deriving. Without them the stored refusal is returned as an error.
      if (!stored.command_records.empty()) return commit_result_from_transaction(stored);
      return std::unexpected(KvrError::operation_failed(
          "commit", stored.redacted_error.value_or("the commit was refused before Git was dispatched")));
    default:
      // The stored operation has no settled outcome, for example because it was interrupted. The
      // caller gets its id with Unknown and RequiresIntervention in place of the stored status,
      // where commit_result_from_transaction would give an error for a status that is not final.
      return CommitResult{stored.id, std::nullopt, false, CommitOutcome::Unknown,
                          OperationStatus::RequiresIntervention};
  }
}

// Checks the form of the request before reading the repository, then requires the current state to
// equal the one the draft was prepared on. The reading is returned so that the execution works
// from the same one that was checked.
git_domain::Result<operation_orchestrator::exec::CommitBasisReading> AppCore::validate_new_commit_basis(
    const git_native_adapter::GitCli& git, const CommitRequest& request) {
  if (!full_object_id(request.expected_index_tree_oid)) {
    return std::unexpected(KvrError::invalid_input("expectedIndexTreeOid must be a full Git tree object id"));
  }
  if (request.expected_head_oid && !full_object_id(*request.expected_head_oid)) {
    return std::unexpected(
        KvrError::invalid_input("expectedHeadOid must be a full Git commit object id when provided"));
  }
  const auto& ref = request.expected_head_ref;
  // Tests the form only; whether this is the ref HEAD is on now is decided by the comparison
  // below.
  const bool ref_ok = ref.size() == 4 ? ref == "HEAD" : (ref.size() >= 11 && ref.starts_with("refs/heads/"));
  if (!ref_ok) {
    return std::unexpected(
        KvrError::invalid_input("expectedHeadRef must be a full refs/heads/* name or HEAD when detached"));
  }
  // The same reading the commit's own lifecycle takes: HEAD, the staged
  // paths and the index tree, without walking the working tree.
  auto basis = operation_orchestrator::exec::read_commit_basis(git);
  if (!basis) return std::unexpected(basis.error());
  // Git cannot write a tree from an index with unmerged entries, so a missing tree is reported as
  // a conflict.
  if (!basis->index_tree) {
    return std::unexpected(KvrError::invalid_input(
        "the index contains unresolved conflicts and cannot be committed from this composer"));
  }
  const auto& [head_ref, head_oid] = basis->head;
  // Both path lists are sorted first, so their order does not matter. A request without a head id
  // does not match a repository whose HEAD already has a commit.
  const bool same = *basis->index_tree == request.expected_index_tree_oid &&
                    canonical_staged_paths(basis->staged_paths) == canonical_staged_paths(request.expected_staged_paths) &&
                    head_ref == request.expected_head_ref && head_oid == request.expected_head_oid;
  if (!same) return std::unexpected(KvrError::invalid_input(kBasisChanged));
  return std::move(*basis);
}

// Needs the caller's lease and a basis that validate_new_commit_basis accepted. It journals the
// request as parameters, runs the commit and, if another operation already holds the request id,
// answers with that operation's outcome.
git_domain::Result<CommitResult> AppCore::execute_new_commit_request(
    const operation_orchestrator::LeaseGuard& lease, const git_native_adapter::GitCli& git,
    const std::string& repository_id, const CommitRequest& request,
    const operation_orchestrator::exec::CommitBasisReading& basis) {
  // The keys from message to expectedHeadOid, with description and newBranchName below, are what a
  // replay compares.
  repo_reads::Params params;
  params["requestId"] = request.request_id;
  params["message"] = request.message;
  params["amend"] = flag(request.amend);
  params["profileId"] = request.profile_id;
  params["sign"] = flag(request.sign);
  params["expectedIndexTreeOid"] = request.expected_index_tree_oid;
  params["expectedStagedPaths"] = encoded_staged_paths(request.expected_staged_paths);
  params["expectedHeadRef"] = request.expected_head_ref;
  params["expectedHeadOid"] = request.expected_head_oid.value_or("");
  // Left out when there is no head id, unlike expectedHeadOid, which is then stored as "".
  if (request.expected_head_oid) params["beforeHead"] = *request.expected_head_oid;
  params["beforeHeadRef"] = request.expected_head_ref;
  params["expectedTree"] = request.expected_index_tree_oid;
  // Blank text is not stored; the replay comparison reads the missing key as empty again.
  if (auto description = trimmed_or_empty(request.description); !description.empty()) {
    params["description"] = description;
  }
  if (auto branch = trimmed_or_empty(request.new_branch_name); !branch.empty()) params["newBranchName"] = branch;

  const auto type = request.amend ? OperationType::Amend : OperationType::Commit;
  const std::string intent = request.amend ? "Amend the tip commit" : "Commit staged changes";
  auto executed =
      orchestrator_->execute_immediate_safe_under_lease(lease, git, repository_id, type, intent, std::move(params), &basis);
  if (executed) return commit_result_from_transaction(*executed);

  // Only a conflict over the request id names a winning operation; every other error goes back to
  // the caller unchanged.
  const auto winner = operation_journal::Journal::commit_request_conflict_operation_id(executed.error());
  if (!winner) return std::unexpected(executed.error());
  auto holder = orchestrator_->journal().get_by_commit_request(repository_id, request.request_id);
  if (!holder) return std::unexpected(holder.error());
  if (!*holder) {
    return std::unexpected(KvrError::store("commit request reservation for " + request.request_id +
                                           " disappeared after a conflict"));
  }
  // The conflict and the journal must name the same operation, otherwise the outcome of an
  // unrelated one could be reported as this request's.
  if ((*holder)->id != *winner) {
    return std::unexpected(
        KvrError::store("commit request reservation changed from " + *winner + " to " + (*holder)->id));
  }
  // The payload is still compared, so losing to a different commit with the same id gives the
  // mismatch error.
  return replay_commit_request(request, **holder);
}

// Entry point of the composer's commit. The request's own fields are checked before the lease is
// taken; the journal lookup, the basis check and the run all happen while it is held, so they must
// stay below acquire_lease.
git_domain::Result<CommitResult> AppCore::repository_commit(const std::string& repository_id,
                                                            const CommitRequest& request) {
  auto access = repo_and_cli(repository_id);
  if (!access) return std::unexpected(access.error());
  const auto& git = access->second;
  if (!valid_request_id(request.request_id)) {
    return std::unexpected(
        KvrError::invalid_input("requestId must be 1-128 ASCII letters, digits, hyphens, or underscores"));
  }
  // Trimming serves this test only; the message is journaled as it was given.
  if (git_domain::text::trim(request.message).empty()) {
    return std::unexpected(KvrError::invalid_input("commit message must not be empty"));
  }
  if (request.profile_id != "repository-git-config") {
    return std::unexpected(KvrError::invalid_input(
        "native commit profiles are not wired yet; profileId must be repository-git-config"));
  }
  // An absent name is fine, but a blank one is refused here because it would otherwise be dropped
  // from the parameters and treated as absent.
  if (request.new_branch_name && git_domain::text::trim(*request.new_branch_name).empty()) {
    return std::unexpected(KvrError::invalid_input("newBranchName must not be empty when provided"));
  }

  // The only change made under this lease is the commit's run, which tells
  // the flight recorder about it from its own readings.
  auto lease = orchestrator_->acquire_lease(repository_id);
  if (!lease) return std::unexpected(lease.error());

  auto& journal = orchestrator_->journal();
  // Must precede the basis check: once the first delivery has committed, HEAD has moved, so a
  // repeat would be refused as out of date instead of receiving its stored result.
  auto reserved = journal.get_by_commit_request(repository_id, request.request_id);
  if (!reserved) return std::unexpected(reserved.error());
  if (*reserved) return replay_commit_request(request, **reserved);

  auto basis = validate_new_commit_basis(git, request);
  if (basis) return execute_new_commit_request(*lease, git, repository_id, request, *basis);

  // Looks again before reporting the basis error: an operation stored under this id since the
  // first lookup may be the very reason the basis no longer matches, and its outcome is then the
  // right answer.
  auto again = journal.get_by_commit_request(repository_id, request.request_id);
  if (!again) return std::unexpected(again.error());
  if (*again) return replay_commit_request(request, **again);
  return std::unexpected(basis.error());
}

}  // namespace app_core
