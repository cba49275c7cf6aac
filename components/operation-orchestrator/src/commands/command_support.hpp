#pragma once
// What the commands of several operation families share: the names they
// read their parameters with, and the command arms the records point at.
// Each family's commands live in its file under operations/; this header
// knows nothing of the records.

#include <vector>

#include "operation_orchestrator/command_builder.hpp"

namespace operation_orchestrator::commands {

// The names every arm builds its commands with.
using git_domain::KvrError;
using git_domain::fail;
using gitops::params_bool;
using gitops::params_get;
using gitops::params_opt;
using T = OperationType;
inline constexpr auto kNonCancellable = CancellationBehavior::NonCancellable;
inline constexpr auto kBeforeStart = CancellationBehavior::SafeBeforeStart;

namespace arms {

using Commands = git_domain::Result<std::vector<PlannedCommand>>;

Commands commit(const GitCli& git, OperationType type, const Params& params);
Commands stage(const GitCli& git, OperationType type, const Params& params);
Commands branch(const GitCli& git, OperationType type, const Params& params);
Commands tag_or_recover(const GitCli& git, OperationType type, const Params& params);
Commands worktree(const GitCli& git, OperationType type, const Params& params);
Commands network(const GitCli& git, OperationType type, const Params& params);
Commands remote(const GitCli& git, OperationType type, const Params& params);
Commands lfs_or_submodule(const GitCli& git, OperationType type, const Params& params);
Commands stash(const GitCli& git, OperationType type, const Params& params);
Commands history(const GitCli& git, OperationType type, const Params& params);
Commands sequencer(const GitCli& git, OperationType type, const Params& params);
Commands working_tree(const GitCli& git, OperationType type, const Params& params, const IndexFile* index);

// A command with "--literal-pathspecs" in front of `args`.
PlannedCommand literal_cmd(std::vector<std::string> args, std::string step, CancellationBehavior cancellation);
PlannedCommand cmd_with(std::vector<std::string> args, std::string step, CancellationBehavior cancellation);
// The value of a parameter read with params_get and then trimmed.
git_domain::Result<std::string> get_trimmed(const Params& params, std::string_view key);

}  // namespace arms

}  // namespace operation_orchestrator::commands
