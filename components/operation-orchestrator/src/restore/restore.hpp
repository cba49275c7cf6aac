#pragma once
// Restoring a repository from a recovery capsule, or the refs a flight event
// saw removed. A restore is a journaled "capsule-restore" operation of its
// own: it holds the repository's lease, takes a fresh checkpoint of what it
// is about to overwrite, puts the chosen domains back in a fixed order with
// one step each, lists what it could not put back instead of stopping, and
// is recorded as a restore event of the flight recorder.
//
// Orchestrator::restore runs it as a list of steps; this header holds the
// pieces of it that stand on their own.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "checkpoint_store/checkpoint_store.hpp"
#include "git_domain/operations/capsule_kinds.hpp"
#include "git_domain/operations/requests.hpp"
#include "git_domain/operations/transaction.hpp"
#include "git_domain/result.hpp"
#include "git_native_adapter/git_cli.hpp"

namespace operation_orchestrator::restore {

using git_domain::operations::CapsuleDomain;
using git_domain::operations::OperationTransaction;
using git_domain::operations::RestoreRequest;

// The domains to apply, in application order, from what the capsule
// captured and what was asked for.
git_domain::Result<std::vector<CapsuleDomain>> resolve_restore_domains(const std::vector<CapsuleDomain>& captured,
                                                                       const std::vector<CapsuleDomain>& requested);

enum class PatchApplied {
  Nothing,         // no patch, or a blank one
  Applied,
  AlreadyPresent,  // "apply --reverse --check" accepts it: applying it again would duplicate it
};
// Applies one patch entry of the capsule ("staged.patch" with `cached`,
// "unstaged.patch" without) from a scratch folder of the checkpoint store.
// A patch that does not apply is an error ("KVR-OPERATION-0001").
git_domain::Result<PatchApplied> apply_capsule_patch(const checkpoint_store::CheckpointStore& checkpoints,
                                                     const git_native_adapter::GitCli& git,
                                                     const std::string& repository_id, const std::string& capsule_id,
                                                     const std::string& entry_name, bool cached);

// A free path next to an existing file for a restored untracked file:
// root/relative + ".restored", ".restored-2" ... ".restored-99", then
// ".restored-" and a UUID. Looked up without following links.
std::filesystem::path collision_path(const std::filesystem::path& root, std::string_view relative_path);

// Appends one completed step (sequence = executed steps + 1, now, safe-anytime).
void push_step(OperationTransaction& transaction, const std::string& step_type,
               std::optional<std::string> summary);

}  // namespace operation_orchestrator::restore
