#pragma once
// The operations that may stop part-way with conflicts for the user to
// resolve: execution then reports them as stopped on conflicts rather than
// failed, and validation expects the stopped state instead of a clean one.

#include "git_domain/operations/operation_type.hpp"

namespace operation_orchestrator::exec {

inline bool conflict_capable(git_domain::operations::OperationType type) {
  using T = git_domain::operations::OperationType;
  switch (type) {
    case T::Pull:
    case T::Merge:
    case T::Rebase:
    case T::InteractiveRebase:
    case T::CherryPick:
    case T::Revert:
    case T::OperationContinue:
    case T::OperationSkip:
      return true;
    default:
      return false;
  }
}

}  // namespace operation_orchestrator::exec
