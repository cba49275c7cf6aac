#pragma once
// The engine's short name for the repository reads it builds on (the
// component below it, `repo_reads`): plans, runs and restores call them
// `gitops::…`, as they did when the reads lived inside the engine.

namespace repo_reads {}

namespace operation_orchestrator {
namespace gitops = ::repo_reads;
}  // namespace operation_orchestrator
