// The types other parts of the system run and journal (capsules, restores,
// repairs, maintenance sessions of agents, clones...): the engine neither
// plans nor runs them, and a request to is refused.

#include "operations/family.hpp"

namespace operation_orchestrator::operations {

namespace {

using namespace family;

// Every one of them is the same record but for its type: nothing is planned,
// run, kept or undone here.
constexpr OperationSpec not_run_here(T type) {
  return {.type = type,
          .family = Family::NotRunHere,
          .parse = kNoParse,
          .plan = Part<PlanFn>::none(),
          .commands = Part<CommandsFn>::none(),
          .reading = Reading::None,
          .checkpoint = Scope::None,
          .history = History::None,
          .fingerprint = Print::None,
          .conflicts = Conflicts::Never,
          .lease = Lease::None,
          .loss = Loss::None,
          .commit = Commits::No,
          .checks = Checks::None,
          .verify = kNoVerify,
          .head_check = Head::Checked,
          .after_failed_checks = Failed::RollsBack,
          .undo = Undo::CheckpointOnly,
          .inverse = kNoInverse,
          .stash = StashUse::None,
          .cancel = Cancel::BeforeStart};
}

constexpr OperationSpec kNotRunHereRecords[] = {
    not_run_here(T::CapsuleCreate),
    not_run_here(T::CapsuleRestore),
    not_run_here(T::Repair),
    not_run_here(T::AgentSession),
    not_run_here(T::ChangeSetSync),
    not_run_here(T::Clone),
    not_run_here(T::Init),
};

}  // namespace

std::span<const OperationSpec> not_run_here_records() { return kNotRunHereRecords; }

}  // namespace operation_orchestrator::operations
