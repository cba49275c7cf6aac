#pragma once
// operation_journal::Journal: every operation the system plans or runs, with
// its steps and the git commands it ran, kept in the application database so
// that it survives a crash and runs at most once.
//
// The journal holds a copy of the database handle and nothing else. Every
// call takes the connection lock itself; callers never hold it. Multi-
// statement writes run in one "BEGIN IMMEDIATE" transaction that is committed
// or rolled back before the lock is released.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_store/sqlite.hpp"
#include "app_store/store.hpp"
#include "git_domain/operations/operation_status.hpp"
#include "git_domain/operations/preview.hpp"
#include "git_domain/operations/transaction.hpp"
#include "git_domain/result.hpp"

namespace operation_journal {

using git_domain::KvrError;
using git_domain::Result;
using git_domain::Status;
using git_domain::operations::CommandRecord;
using git_domain::operations::OperationPreview;
using git_domain::operations::OperationStatus;
using git_domain::operations::OperationStep;
using git_domain::operations::OperationTransaction;

// The two lists of steps an operation has.
enum class StepPhase { Planned, Executed };
std::string_view phase_text(StepPhase phase);  // "planned", "executed"

// The in-memory image of one `operations` row as the journal selects it:
// enumeration and JSON columns are kept as their raw text.
struct OperationRow {
  std::string id;
  std::optional<std::string> repository_id;
  std::string type;
  std::string intent;
  std::string initiator;
  std::string origin;
  std::string risk_level;
  std::optional<std::string> recipe_version;
  std::string preconditions_json;
  std::string input_parameters_json;
  std::string affected_refs_json;
  std::string affected_paths_json;
  std::optional<std::string> checkpoint_id;
  std::optional<std::string> simulation_id;
  std::string started_at;
  std::optional<std::string> completed_at;
  std::string validation_results_json;
  std::string rollback_plan_json;
  std::string status;
  std::optional<std::string> redacted_error;
  // NULL in a row journaled before the engine's observations had a column
  // of their own: they are then read from the parameters.
  std::optional<std::string> observations_json;

  // Reads the twenty-one selected columns of the current row. Never fails: a
  // column that does not hold text reads as the empty text or as absent.
  static OperationRow from_row(const app_store::Statement& row);

  // Damaged enumeration texts fall back to their defaults; a damaged JSON
  // column fails with "corrupt {label} in operation {id}: {reader error}".
  [[nodiscard]] Result<OperationTransaction> to_transaction(std::vector<OperationStep> planned,
                                                            std::vector<OperationStep> executed,
                                                            std::vector<CommandRecord> records) const;
};

// The columns selected into an OperationRow, in its field order.
inline constexpr std::string_view kOperationRowColumns =
    "id, repository_id, type, intent, initiator, origin, risk_level, recipe_version, preconditions_json, "
    "input_parameters_json, affected_refs_json, affected_paths_json, checkpoint_id, simulation_id, started_at, "
    "completed_at, validation_results_json, rollback_plan_json, status, redacted_error, observations_json";

struct ClaimOutcome {
  enum class Kind {
    Claimed,      // was awaiting confirmation and is now ready; the caller owns its execution
    NotAwaiting,  // exists in another status (in `status`); nothing changed
    NotFound,     // no operation has the id
  };
  Kind kind = Kind::NotFound;
  std::optional<OperationStatus> status;  // set for NotAwaiting

  friend bool operator==(const ClaimOutcome&, const ClaimOutcome&) = default;
};

struct CancellationOutcome {
  enum class Kind {
    Cancelled,         // was awaiting confirmation: now "cancelled"
    Requested,         // running or not yet final: the durable flag is set
    AlreadyCancelled,  // nothing changed
    AlreadyFinished,   // another final status (in `status`); nothing changed
    NotFound,
  };
  Kind kind = Kind::NotFound;
  std::optional<OperationStatus> status;  // set for AlreadyFinished

  friend bool operator==(const CancellationOutcome&, const CancellationOutcome&) = default;
};

// The error text crash recovery stores on an operation found in flight.
inline constexpr std::string_view kCrashRecoveryError =
    "The app stopped while this operation was in flight. Its steps up to the last journaled command completed; "
    "anything after that did not run.";

// The largest page `list_page` gives.
inline constexpr std::uint32_t kMaxListPage = 500;

class Journal {
 public:
  explicit Journal(app_store::Store store) : store_(std::move(store)) {}

  // ---- writes of operations, steps and command records ----

  // Stores the operation, its planned steps and, for a commit or amend whose
  // parameters hold "requestId", the commit request reservation, all in one
  // transaction.
  Status insert_operation(const OperationTransaction& transaction, const std::optional<OperationPreview>& preview);
  // The body of the inserts, on a connection inside a transaction the caller
  // owns; it neither begins, commits nor rolls back.
  static Status insert_new_operation_on_connection(app_store::Connection& connection,
                                                   const OperationTransaction& transaction,
                                                   const std::optional<OperationPreview>& preview);
  // Stores the operation's changing columns and rewrites its executed steps,
  // all in one transaction; an id without a row fails and changes nothing.
  Status update_operation(const OperationTransaction& transaction);
  // Writes the steps as the operation's executed steps.
  Status write_steps(std::string_view operation_id, const std::vector<OperationStep>& steps);
  static Status update_operation_on_connection(app_store::Connection& connection,
                                               const OperationTransaction& transaction);
  static Result<std::uint32_t> insert_command_record_on_connection(app_store::Connection& connection,
                                                                   std::string_view operation_id,
                                                                   const CommandRecord& record);
  static Status write_steps_on_connection(app_store::Connection& connection, std::string_view operation_id,
                                          StepPhase phase, const std::vector<OperationStep>& steps);
  // Appends a command record and gives its sequence number (1, 2, ...).
  Result<std::uint32_t> insert_command_record(std::string_view operation_id, const CommandRecord& record);
  // Appends a command record of the operation and stores the operation as
  // `update_operation` does, both in one transaction (one flush instead of
  // two); gives the record's sequence number. An id without a row fails
  // and changes nothing.
  Result<std::uint32_t> record_command_and_update(const OperationTransaction& transaction,
                                                  const CommandRecord& record);
  // The compare-and-set that lets an operation run at most once.
  Result<ClaimOutcome> claim_for_execution(std::string_view operation_id, std::string_view claimed_at);

  // ---- reads ----

  Result<std::optional<OperationTransaction>> get(std::string_view operation_id);
  Result<std::optional<OperationPreview>> get_plan(std::string_view operation_id);
  Result<std::vector<OperationStep>> read_steps(std::string_view operation_id, StepPhase phase);
  Result<std::vector<CommandRecord>> read_command_records(std::string_view operation_id);
  // The full transaction of a row; takes the lock itself, so the caller must
  // not hold it.
  Result<OperationTransaction> hydrate_ref(const OperationRow& row);

  // ---- idempotent plan and commit requests ----

  // Journals a planned operation under a plan request id, or gives back the
  // preview already reserved for the same id and payload.
  Result<OperationPreview> insert_planned_operation(const OperationTransaction& transaction,
                                                    const OperationPreview& preview, std::string_view request_id,
                                                    std::string_view payload);
  static Result<std::optional<OperationPreview>> reserved_plan_on_connection(app_store::Connection& connection,
                                                                             std::string_view repository_id,
                                                                             std::string_view request_id,
                                                                             std::string_view payload);
  Result<std::optional<OperationPreview>> get_plan_by_request(std::string_view repository_id,
                                                              std::string_view request_id, std::string_view payload);
  Result<std::optional<OperationTransaction>> get_by_commit_request(std::string_view repository_id,
                                                                    std::string_view request_id);
  // The "operationId" of a commit reservation conflict, or nothing.
  static std::optional<std::string> commit_request_conflict_operation_id(const KvrError& error);

  // ---- cancellation, crash recovery and listing ----

  Result<CancellationOutcome> request_cancellation(std::string_view operation_id, std::string_view at);
  Result<bool> cancellation_requested(std::string_view operation_id);
  Status clear_cancellation_request(std::string_view operation_id);
  // Turns every operation left in flight by a crash into one that requires
  // intervention; gives the recovered operations that can be read.
  Result<std::vector<OperationTransaction>> recover_incomplete();
  Result<bool> has_incomplete_referencing(std::string_view checkpoint_id);
  Result<std::vector<OperationTransaction>> list_page(const std::optional<std::string>& repository_id,
                                                      std::optional<std::uint32_t> limit, std::uint32_t offset);

  [[nodiscard]] const app_store::Store& store() const { return store_; }

 private:
  app_store::Store store_;
};

}  // namespace operation_journal
