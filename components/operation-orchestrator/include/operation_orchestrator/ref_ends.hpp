#pragma once
// What an operation type's record says about the refs it moves, for those
// who word its previews and results: where a movement without a new value
// ends (deleted, at the commit the run makes …). The record is the one
// source; the interface keeps no list of types of its own.

#include <optional>

#include "git_domain/operations/operation_type.hpp"
#include "git_domain/operations/ref_movement.hpp"

namespace operation_orchestrator {

// Absent: the new value is only known once the operation has run.
std::optional<git_domain::operations::RefEnd> refs_without_after(git_domain::operations::OperationType type);

}  // namespace operation_orchestrator
