#pragma once
// What a plan read, kept for its run and for the plans after it: the one
// memo the orchestrator holds of its plans' readings, shared by its copies.
// Every part is only a cache: a run or a plan that finds nothing here (the
// program was restarted, too many plans were never run, the repository
// changed) reads again.

#include <memory>

#include "repo_reads/tree_witness.hpp"
#include "known_readings.hpp"
#include "operation_orchestrator/orchestrator.hpp"

namespace operation_orchestrator {

struct PlanMemory {
  // Per operation, taken by its run: the basis its plan was built on, and
  // the status the tree's witness vouched for since.
  detail::PlannedBases bases;
  repo_reads::KeptForRuns<repo_reads::WitnessedStatus> witnessed;
  // Per repository, for the plans that follow: the witnesses kept armed
  // between plans (shared with the arming that runs beside a plan), the
  // policy's two e-mail addresses, and the last reading of the repository.
  std::shared_ptr<repo_reads::IdleWitnesses> idle_witnesses = std::make_shared<repo_reads::IdleWitnesses>();
  detail::KnownEmails emails;
  KnownReadings readings;
};

}  // namespace operation_orchestrator
