#pragma once
// What the commands of several operation families share: the names they
// build their commands with. Each family's commands live in its file under
// operations/; this header knows nothing of the records.

#include <vector>

#include "operation_orchestrator/command_builder.hpp"

namespace operation_orchestrator::commands {

// The names every arm builds its commands with.
using git_domain::KvrError;
using git_domain::fail;
using repo_reads::params_bool;
using repo_reads::params_get;
using repo_reads::params_opt;
using T = OperationType;
inline constexpr auto kNonCancellable = CancellationBehavior::NonCancellable;
inline constexpr auto kBeforeStart = CancellationBehavior::SafeBeforeStart;
// The words the arms declare their commands' traits with.
using Does = CommandTraits;
inline constexpr auto kTargetAlone = CommandTraits::Names::TargetAlone;
inline constexpr auto kMoreThanTarget = CommandTraits::Names::MoreThanTarget;

namespace arms {

using Commands = git_domain::Result<std::vector<PlannedCommand>>;

// A command with "--literal-pathspecs" in front of `args`.
PlannedCommand literal_cmd(std::vector<std::string> args, std::string step, CancellationBehavior cancellation,
                           CommandTraits traits);
PlannedCommand cmd_with(std::vector<std::string> args, std::string step, CancellationBehavior cancellation,
                        CommandTraits traits);
// The traits several arms' commands share.
// "checkout <ref>": it writes where HEAD and the ref differ, and HEAD is on
// the ref's branch after it when the ref names one.
inline CommandTraits checks_out(const std::string& ref) {
  return Does::working_tree().checks_out(ref, kTargetAlone).may_leave_head_on("refs/heads/" + ref);
}
// A fetch's or a push's: the remote-tracking refs and tags the transfer's
// refspecs map to.
inline CommandTraits transfers() { return Does::network().moves_below("refs/remotes/").moves_below("refs/tags/"); }
// A rebase's: HEAD's branch, and the other branches that point into what
// it rewrites.
inline CommandTraits rebases() { return Does::working_tree().moves_head().moves_below("refs/heads/"); }
// The stash push before a switch and the pop after it.
inline CommandTraits parks_work() { return Does::working_tree().creates("refs/stash").as(StepRole::ParkWork); }
inline CommandTraits applies_parked_work() {
  return Does::working_tree().moves("refs/stash").as(StepRole::ApplyParkedWork);
}

// The value of a parameter read with params_get and then trimmed.
git_domain::Result<std::string> get_trimmed(const Params& params, std::string_view key);

}  // namespace arms

}  // namespace operation_orchestrator::commands
