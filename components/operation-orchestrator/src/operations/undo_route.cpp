#include "operation_orchestrator/undo_route.hpp"

#include "operations/operation_record.hpp"

namespace operation_orchestrator {

using git_domain::operations::CapsuleDomain;
using git_domain::operations::OperationStatus;
using git_domain::operations::RestoreRequest;
using git_domain::operations::UndoKind;
using git_domain::operations::UndoRoute;

namespace {

UndoRoute restore_route(const std::string& repository_id, const std::string& checkpoint_id) {
  UndoRoute route;
  route.kind = UndoKind::Restore;
  RestoreRequest request;
  request.repository_id = repository_id;
  request.checkpoint_id = checkpoint_id;
  request.domains = {CapsuleDomain::Complete};
  route.restore = std::move(request);
  return route;
}

}  // namespace

UndoRoute undo_route_of(const git_domain::operations::OperationTransaction& tx,
                        const std::optional<std::string>& fallback_repository_id) {
  const auto& spec = operations::record_for(tx.type);
  UndoRoute none;
  none.kind = UndoKind::None;
  none.reason = tx.rollback_plan.limitations;
  if (!none.reason && !spec.no_undo_reason.empty()) none.reason = std::string(spec.no_undo_reason);
  none.steps = tx.rollback_plan.steps;
  const std::optional<std::string> repository_id = tx.repository_id ? tx.repository_id : fallback_repository_id;
  if (!repository_id || repository_id->empty()) return none;
  const std::optional<std::string> checkpoint_id =
      tx.rollback_plan.checkpoint_id ? tx.rollback_plan.checkpoint_id : tx.checkpoint_id;
  const bool restorable = checkpoint_id && tx.rollback_plan.available;
  std::optional<git_domain::operations::InverseRequest> inverse;
  const auto by_inverse = [&] {
    UndoRoute route;
    route.kind = UndoKind::Operation;
    route.inverse = std::move(inverse);
    return route;
  };
  if (tx.status != OperationStatus::Succeeded) {
    // A run that stopped half-way is put back from its checkpoint, when it
    // has one. A run that failed is rolled back from its checkpoint as it
    // ends; one without a checkpoint whose git had changed the repository
    // before it reported the failure lists the refs it moved, and the
    // inverse a finished run would get undoes those. A run that failed
    // before git ran changed nothing.
    if (restorable && tx.status != OperationStatus::Failed) return restore_route(*repository_id, *checkpoint_id);
    if (tx.status == OperationStatus::Failed && !tx.executed_steps.empty() && spec.inverse.given()) {
      inverse = spec.inverse.fn(tx, *repository_id);
      if (inverse) return by_inverse();
    }
    return none;
  }
  if (spec.inverse.given()) inverse = spec.inverse.fn(tx, *repository_id);
  // An inverse is exact where a restore would leave a made ref behind; for
  // the rest the checkpoint is the closer way back.
  if (inverse && (!checkpoint_id || spec.undo == operations::Undo::InverseFirst)) return by_inverse();
  if (restorable) return restore_route(*repository_id, *checkpoint_id);
  if (inverse) return by_inverse();
  return none;
}

}  // namespace operation_orchestrator
