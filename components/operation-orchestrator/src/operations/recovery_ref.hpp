#pragma once
// Where a forced push keeps the remote tip it overwrites: the push's plan
// names it, its run writes it and its undo pushes it back, so the name has
// one owner.

#include <string>
#include <string_view>

namespace operation_orchestrator::exec {

inline constexpr std::string_view kRecoveryRefPrefix = "refs/kovra/recover/";

// The ref a forced push of `branch` keeps the remote tip it overwrites
// under.
inline std::string force_push_kept_ref(std::string_view branch) {
  return std::string(kRecoveryRefPrefix) + std::string(branch) + "-pre-force-push";
}

}  // namespace operation_orchestrator::exec
