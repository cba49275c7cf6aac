// The pieces of a restore that its callers share: the domains a request
// puts back, a saved patch applied from the capsule, the free path for a
// restored file, and the steps the journal lists.

#include "restore.hpp"

#include <algorithm>
#include <array>

#include "capsule_apply.hpp"
#include "git_domain/fill.hpp"
#include "git_domain/json.hpp"
#include "git_domain/time.hpp"

namespace operation_orchestrator::restore {

namespace fs = std::filesystem;
using git_domain::KvrError;
using git_domain::Result;
using git_domain::fail;
using git_domain::operations::CancellationBehavior;
using git_domain::operations::OperationStep;
using git_domain::operations::StepStatus;
using git_domain::time::iso_now;
using restore_detail::PatchResult;

namespace {

// Serves as both the order of application and the filter for what can be restored:
// resolve_restore_domains builds its answer by walking this list, so a domain missing here drops
// out of the result without an error, even when it was captured and asked for.
constexpr std::array<CapsuleDomain, 6> kApplicationOrder = {
    CapsuleDomain::Refs,           CapsuleDomain::Index,          CapsuleDomain::StagedChanges,
    CapsuleDomain::WorkingChanges, CapsuleDomain::UntrackedFiles, CapsuleDomain::OperationState};

std::string domain_name(CapsuleDomain domain) { return std::string(git_domain::json::to_text(domain)); }

bool contains(const std::vector<CapsuleDomain>& list, CapsuleDomain domain) {
  return std::find(list.begin(), list.end(), domain) != list.end();
}

}  // namespace

// Records work as already finished: the step goes in as Completed, with one clock reading for
// start and end, so it carries no duration.
void push_step(OperationTransaction& transaction, const std::string& step_type, std::optional<std::string> summary) {
  OperationStep step;
  // Numbering starts at 1 and follows the list's length: with two steps recorded, the next is 3.
  // It stays unique only while steps are appended and not removed.
  step.sequence = static_cast<std::uint32_t>(transaction.executed_steps.size() + 1);
  step.step_type = step_type;
  step.status = StepStatus::Completed;
  const std::string now = iso_now();
  step.started_at = now;
  step.completed_at = now;
  step.result_summary = std::move(summary);
  step.cancellation_behavior = CancellationBehavior::SafeAnytime;
  transaction.executed_steps.push_back(std::move(step));
}

fs::path collision_path(const fs::path& root, std::string_view relative_path) {
  return root / restore_detail::collision_name(root, relative_path);
}

Result<std::vector<CapsuleDomain>> resolve_restore_domains(const std::vector<CapsuleDomain>& captured,
                                                           const std::vector<CapsuleDomain>& requested) {
  if (requested.empty()) return fail(KvrError::invalid_input("choose at least one captured domain to restore"));
  if (contains(requested, CapsuleDomain::Complete)) {
    // Also refuses Complete listed twice, since only the size is looked at.
    if (requested.size() > 1) {
      return fail(KvrError::invalid_input("complete restore cannot be combined with individual domains"));
    }
    std::vector<CapsuleDomain> out;
    // Captured {WorkingChanges, Config, Refs} gives {Refs, WorkingChanges}: Config is skipped
    // silently here, while asking for it by name is an error.
    for (CapsuleDomain d : kApplicationOrder) {
      if (contains(captured, d)) out.push_back(d);
    }
    if (out.empty()) return fail(KvrError::invalid_input("this capsule contains no restorable domains"));
    return out;
  }
  std::vector<CapsuleDomain> taken;
  for (CapsuleDomain d : requested) {
    // Tested before the captured check, so the caller gets this reason whether or not the capsule
    // holds configuration.
    if (d == CapsuleDomain::Config) {
      return fail(KvrError::invalid_input("configuration is preserved as redacted evidence and cannot be restored"));
    }
    // One domain that was not captured fails the whole request; the others are not returned as a
    // partial answer.
    if (!contains(captured, d)) return fail(KvrError::invalid_input(domain_name(d) + " was not captured by this capsule"));
    if (!contains(taken, d)) taken.push_back(d);
  }
  // Applied in the fixed order, whatever the order of the request.
  std::vector<CapsuleDomain> out;
  // A request for {UntrackedFiles, Index, Index} comes out as {Index, UntrackedFiles}.
  for (CapsuleDomain d : kApplicationOrder) {
    if (contains(taken, d)) out.push_back(d);
  }
  return out;
}

Result<PatchApplied> apply_capsule_patch(const checkpoint_store::CheckpointStore& checkpoints,
                                         const git_native_adapter::GitCli& git, const std::string& repository_id,
                                         const std::string& capsule_id, const std::string& entry_name, bool cached) {
  const auto patch = checkpoints.read_entry(repository_id, capsule_id, entry_name);
  // Returning before the scratch folder is asked for leaves nothing to clean up.
  if (!patch || patch->empty()) return PatchApplied::Nothing;
  KVR_TRY(fs::path dir, checkpoints.temp_dir(repository_id));
  auto outcome = restore_detail::apply_saved_patch(git, dir / entry_name, *patch, cached, /*base_known=*/false,
                                                   "restore");
  // The folder goes before the outcome is looked at, so a failed patch leaves no scratch files
  // either. With the error code, a removal that fails neither throws nor changes the outcome.
  std::error_code ec;
  fs::remove_all(dir, ec);
  switch (outcome.result) {
    case PatchResult::Nothing: return PatchApplied::Nothing;
    case PatchResult::Applied: return PatchApplied::Applied;
    case PatchResult::AlreadyPresent: return PatchApplied::AlreadyPresent;
    case PatchResult::Failed: break;
  }
  // Reached only by results that did not return above; it relies on a Failed outcome carrying its
  // error.
  return fail(*outcome.error);
}

}  // namespace operation_orchestrator::restore
