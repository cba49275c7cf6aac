#pragma once
// app_core::CoreAuditSink: turns every operation the orchestrator finishes
// into one entry of the cloud audit queue.
//
// The cloud account client lives above the application core's own pieces,
// so the sink reaches it through `AuditQueue`: a short-lived client built
// per record over a clone of the database handle, that knows the signed-in
// account's organisation and queues an entry for it. Without a factory
// nothing is queued.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app_store/store.hpp"
#include "git_domain/json.hpp"
#include "git_domain/operations/transaction.hpp"
#include "git_domain/result.hpp"
#include "operation_orchestrator/services.hpp"

namespace app_core {

// The version written into every audit entry.
inline constexpr std::string_view kAuditAppVersion = "0.1.18";

// The cloud audit queue as the sink needs it.
class AuditQueue {
 public:
  virtual ~AuditQueue() = default;
  // The organisation of the signed-in account; none when signed out.
  virtual std::optional<std::string> organisation_id() = 0;
  // Signs and stores one entry for later upload.
  virtual git_domain::Status enqueue(const std::string& organisation_id, const git_domain::json::Value& entry) = 0;
};

// Builds a fresh queue client over a clone of the database handle.
using AuditQueueFactory = std::function<std::unique_ptr<AuditQueue>(const app_store::Store& store)>;

// "success", "failed", "rolled-back", "requires-intervention", "cancelled",
// or "unknown" for every other status.
std::string_view audit_result_word(git_domain::operations::OperationStatus status);

// The eight-member entry of one finished operation (members in ascending key
// order). `include_ref_names` is the "audit" "includeRefNames" setting.
git_domain::json::Value build_audit_entry(const std::string& repository_id,
                                          const git_domain::operations::OperationTransaction& transaction,
                                          bool include_ref_names);

// Whether the settings row "audit" "includeRefNames" is exactly "on"; none
// when the connection lock cannot be taken.
std::optional<bool> audit_includes_ref_names(const app_store::Store& store);

class CoreAuditSink final : public operation_orchestrator::AuditSink {
 public:
  CoreAuditSink(app_store::Store store, AuditQueueFactory queue_factory)
      : store_(std::move(store)), queue_factory_(std::move(queue_factory)) {}

  // Never fails and logs nothing: the operation's own result is never
  // affected by auditing.
  void record(const std::string& repository_id,
              const git_domain::operations::OperationTransaction& transaction) override;

 private:
  app_store::Store store_;
  AuditQueueFactory queue_factory_;
};

}  // namespace app_core
