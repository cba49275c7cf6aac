#pragma once
// The operations that may stop part-way with conflicts for the user to
// resolve: execution then reports them as stopped on conflicts rather than
// failed, and validation expects the stopped state instead of a clean one.

#include "git_domain/operations/operation_type.hpp"
#include "operations/operation_record.hpp"

namespace operation_orchestrator::exec {

inline bool conflict_capable(git_domain::operations::OperationType type) {
  return operations::record_for(type).conflicts == operations::Conflicts::StopsInProgress;
}

}  // namespace operation_orchestrator::exec
