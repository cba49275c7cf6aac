#pragma once
// The executor's side of the commit pipeline ("commit-tree", then a
// compare-and-swap "update-ref", then "symbolic-ref" for a new branch): the
// new commit id filled into later commands, the author kept by an amend, the
// recovery ref written before a force push, and the small repository
// primitives that validation and recovery use around commits: applying a
// saved patch, and checking that a commit landed where it was meant to.
// Writing the index or HEAD back is in locked_write.hpp.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "git_domain/operations/transaction.hpp"
#include "git_domain/repository_facts.hpp"
#include "git_domain/result.hpp"
#include "operation_orchestrator/command_builder.hpp"
#include "step_runner.hpp"

namespace operation_orchestrator::exec {

using git_domain::operations::OperationTransaction;

// A copy of the command with the argument its traits name for the new
// commit (`new_commit_arg`, "<new-commit-oid>" until then) replaced by the
// commit made earlier in this run; an error when one is needed and none is
// known. A command that names none is returned as it is.
git_domain::Result<PlannedCommand> materialize_commit_command(const PlannedCommand& command,
                                                              const std::optional<std::string>& generated_commit_oid);

// GIT_AUTHOR_NAME, GIT_AUTHOR_EMAIL and GIT_AUTHOR_DATE of the commit an
// amend replaces (the HEAD its observations name); empty for every other
// type.
git_domain::Result<EnvPairs> amend_author_environment(const repo_reads::GitCli& git,
                                                      const OperationTransaction& transaction);

// The "recovery-ref" command of a force push: keeps the remote tip it
// overwrites reachable under a hold of its own,
// refs/kovra/recover/force-push/<remote>/<branch>/<commit>, which a later
// force push of the branch never moves. None when no branch or remote tip
// is known.
// The tip is the lease basis in `seen` when there is one.
std::optional<PlannedCommand> recovery_ref_command(const repo_reads::GitCli& git, const repo_reads::Params& params,
                                                   const git_domain::operations::Observations& seen);

// Applies a saved patch ("apply [--cached] <file>") from a fresh file in the
// system's temporary folder; a missing or blank patch and every failure are
// ignored.
void apply_patch_best_effort(const repo_reads::GitCli& git, const std::optional<std::string>& patch, bool cached);

// True when HEAD is the commit and `ref` holds it: for "HEAD" a detached
// HEAD at the commit, for a branch ref HEAD attached to that branch.
bool commit_ref_contains(const repo_reads::GitCli& git, const std::string& ref, const std::string& commit);

// The first registered worktree at the same path as `path`.
std::optional<git_domain::WorktreeInfo> worktree_at_path(const repo_reads::GitCli& git, const std::string& path);
bool same_worktree_path(const std::string& a, const std::string& b);

}  // namespace operation_orchestrator::exec
