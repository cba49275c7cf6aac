#pragma once
// Where a forced push keeps the remote tip it overwrites: the push's plan
// names it, its run writes it, its undo pushes the commit back and then
// lets the hold go, so the name has one owner.
//
// Each overwritten tip has a hold of its own, named by the remote, the
// branch and the commit: a later forced push of the same branch (to the
// same remote or another) makes its own and never moves an earlier one, so
// every undo still offered finds its commit after git's cleanup.

#include <string>
#include <string_view>

namespace operation_orchestrator::exec {

inline constexpr std::string_view kRecoveryRefPrefix = "refs/kovra/recover/";

// The hold of `commit`, the tip a forced push of `branch` to `remote`
// overwrote.
inline std::string force_push_hold_ref(std::string_view remote, std::string_view branch, std::string_view commit) {
  return std::string(kRecoveryRefPrefix) + "force-push/" + std::string(remote) + "/" + std::string(branch) + "/" +
         std::string(commit);
}

// The one ref per branch earlier versions kept the overwritten tip under
// (each push moved it). Rows written then name it; it is never written
// again and never deleted here: it may hold what one of those rows needs.
inline std::string force_push_kept_ref(std::string_view branch) {
  return std::string(kRecoveryRefPrefix) + std::string(branch) + "-pre-force-push";
}

}  // namespace operation_orchestrator::exec
