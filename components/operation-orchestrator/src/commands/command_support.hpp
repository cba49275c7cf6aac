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

namespace arms {

using Commands = git_domain::Result<std::vector<PlannedCommand>>;

// A command with "--literal-pathspecs" in front of `args`.
PlannedCommand literal_cmd(std::vector<std::string> args, std::string step, CancellationBehavior cancellation);
PlannedCommand cmd_with(std::vector<std::string> args, std::string step, CancellationBehavior cancellation);
// The value of a parameter read with params_get and then trimmed.
git_domain::Result<std::string> get_trimmed(const Params& params, std::string_view key);

}  // namespace arms

}  // namespace operation_orchestrator::commands
