#pragma once
// The guard in front of operations that delete untracked files ("clean", and
// "discard" of new files). Their undo is the checkpoint's untracked archive,
// which cannot hold everything: ignored files are never archived, and files
// over the archive's size limits, with names it cannot store or links with
// over-long targets are left out. Deleting such a file cannot be undone, so
// the preview names them and execution refuses to delete them unless the
// plan request carried the explicit override the preview showed.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "checkpoint_store/checkpoint_store.hpp"
#include "git_domain/operations/precondition.hpp"
#include "git_domain/operations/preview.hpp"
#include "git_domain/result.hpp"
#include "operation_orchestrator/command_builder.hpp"
#include "repo_reads/parameters.hpp"
#include "planner/ref_answers.hpp"

namespace operation_orchestrator::restore {

// The plan parameter ("true") that accepts the loss of the files the preview
// lists as beyond the checkpoint's reach.
inline constexpr std::string_view kAcceptUnrecoverableLoss = "acceptUnrecoverableLoss";

// Of `files` (untracked files to delete or to overwrite, as
// `files_to_delete` and `files_to_overwrite` list them), the ones a
// checkpoint taken now would not keep, worked out the way the checkpoint
// store builds its archive.
std::vector<std::string> predicted_unrecoverable(const repo_reads::GitCli& git, const std::vector<std::string>& files);

// Those of `paths` (untracked files, as `files_to_overwrite` lists them) that
// the repository's ignore rules do not exclude: what a checkpoint's archive
// keeps of them. None when git cannot tell.
std::optional<std::vector<std::string>> not_ignored(const repo_reads::GitCli& git, const std::vector<std::string>& paths);

// Whether an operation's commands delete files (its record says so).
enum class DeletesFiles : std::uint8_t { No, Yes };

// Planning: adds the precondition that names the files beyond the
// checkpoint's reach (unsatisfied until the override is given); nothing when
// every file to delete will be kept, or when the operation deletes none.
// `commands` are the plan's own, so the paths are not asked about again.
// Answers whether the loss must still be accepted, or was; absent when there
// is no such file.
[[nodiscard]] std::optional<git_domain::operations::LossAcceptance> add_unrecoverable_precondition(
    const repo_reads::GitCli& git, DeletesFiles deletes, const repo_reads::Params& params,
    const std::vector<commands::PlannedCommand>& commands,
    std::vector<git_domain::operations::Precondition>& preconditions);

// Planning of a checkout, merge, hard or keep reset: the same precondition for the
// files it would overwrite (`overwritten`, as `files_to_overwrite` gave them)
// that the checkpoint cannot keep, with the same answer.
[[nodiscard]] std::optional<git_domain::operations::LossAcceptance> add_overwrite_precondition(
    const repo_reads::GitCli& git, const repo_reads::Params& params, const std::vector<std::string>& overwritten,
    std::vector<git_domain::operations::Precondition>& preconditions);

// Execution, after the checkpoint was taken and before anything runs:
// refuses ("KVR-OPERATION-0001") when a file to delete is not held byte for
// byte by the checkpoint's archive (nor one a checkout, merge, hard or keep reset
// would overwrite), unless the override is set and the
// preview listed every such file. `index` and `answers` as for
// `files_to_overwrite`.
// `changed`, when given, is what the checkpoint's own reading of the whole
// tree found (the tracked paths that differed from HEAD), with the answers
// about HEAD and the refs of the plan it was checked against; a reading
// older than the checkpoint's must never be given here, or a change made in
// between would be looked for nowhere.
struct ChangedSince {
  std::vector<std::string> paths;
  plan::RefAnswers* answers = nullptr;
};
git_domain::Status check_deletions_against_checkpoint(const checkpoint_store::CheckpointStore& checkpoints,
                                                      const repo_reads::GitCli& git, const std::string& repository_id,
                                                      const std::string& checkpoint_id, const repo_reads::Params& params,
                                                      const std::vector<commands::PlannedCommand>& commands,
                                                      const commands::IndexFile* index = nullptr,
                                                      const ChangedSince* changed = nullptr,
                                                      plan::RefAnswers* answers = nullptr);

}  // namespace operation_orchestrator::restore
