#pragma once
// The parameter by which a branch's recreation as the undo of its deletion
// names that deletion, whose journal row keeps the reflog git deleted with
// the branch: the deletion's undo sets it and the creation's run reads it,
// so the name has one owner.

#include <string_view>

namespace operation_orchestrator::exec {

inline constexpr std::string_view kReflogOfDeletion = "reflogOfDeletion";

}  // namespace operation_orchestrator::exec
