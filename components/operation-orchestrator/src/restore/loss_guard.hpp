#pragma once
// The guard in front of operations that delete untracked files ("clean", and
// "discard" of new files). Their undo is the checkpoint's untracked archive,
// which cannot hold everything: ignored files are never archived, and files
// over the archive's size limits, with names it cannot store or links with
// over-long targets are left out. Deleting such a file cannot be undone, so
// the preview names them and execution refuses to delete them unless the
// plan request carried the explicit override the preview showed.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "checkpoint_store/capture_input.hpp"
#include "checkpoint_store/checkpoint_store.hpp"
#include "git_domain/operations/operation_type.hpp"
#include "git_domain/operations/precondition.hpp"
#include "git_domain/operations/preview.hpp"
#include "git_domain/result.hpp"
#include "operation_orchestrator/command_builder.hpp"
#include "repo_reads/parameters.hpp"
#include "operation_orchestrator/reads.hpp"
#include "operation_orchestrator/ref_answers.hpp"

namespace operation_orchestrator::restore {

// The plan parameter ("true") that accepts the loss of the files the preview
// lists as beyond the checkpoint's reach.
inline constexpr std::string_view kAcceptUnrecoverableLoss = "acceptUnrecoverableLoss";

// The untracked files (repository-relative, git's bytes) the "clean" commands
// among `commands` would delete, in git's order.
std::vector<std::string> files_to_delete(const gitops::GitCli& git,
                                         const std::vector<commands::PlannedCommand>& commands);

// The untracked files a checkout, merge, hard reset or keep reset (its
// two-tree "read-tree -m -u") among `commands` would overwrite or remove to
// write the files its target tracks: those at a path the target has a file
// at, those below such a path (git removes the folder) and those at a path
// the target has a folder at (git removes the file). Ignored ones for a
// checkout, merge or keep reset (git refuses the others itself), untracked
// and ignored ones for a hard reset.
//
// `status`, when given, answers a porcelain-v2 status ("-z", no branch
// headers, untracked files listed or not) read at this moment, or none when
// it could not be read: where the working tree differs from a target is then
// taken from it and from the target against HEAD, instead of from a second
// walk of every tracked file beside it.
// `answers`, when given, keeps what the refs and objects alone decide (the
// target against HEAD, what the target holds at a path) for a later plan.
// `index`, when given, is the index file a reading just named: a
// comparison limited to the paths a checkout writes reads their entries
// alone from it.
// `changed`, when given, names the tracked paths where the index or the
// working tree differed from HEAD at a whole-tree reading taken a moment
// ago: a hard reset's comparison is then limited to them and to the paths
// HEAD and the target differ in (on an index of their entries alone, with
// `index`), instead of comparing every tracked file again.
using StatusSource = std::function<const std::optional<std::string>&()>;
std::vector<std::string> files_to_overwrite(const gitops::GitCli& git,
                                            const std::vector<commands::PlannedCommand>& commands,
                                            const StatusSource* status = nullptr,
                                            plan::RefAnswers* answers = nullptr,
                                            const commands::IndexFile* index = nullptr,
                                            const std::vector<std::string>* changed = nullptr);

// The paths a checkout of `target` (a revision naming a commit) writes: those
// HEAD and the target differ in. For every other path git keeps the index
// entry and the file as they are (a local change travels along, a staged
// deletion stays staged), so nothing else of the working tree is in its way
// or can be lost to it. Kept in `answers` when given. None when git cannot
// compare the two.
std::optional<std::vector<std::string>> paths_a_checkout_writes(const gitops::GitCli& git, const std::string& target,
                                                                plan::RefAnswers* answers = nullptr);
// HEAD's entries where a checkout of `target` writes, from the comparison
// `paths_a_checkout_writes` reads (kept in `answers` when given), for a
// HEAD at `head_commit` in a repository of `hash_bytes` long ids. None when
// git cannot compare the two.
std::optional<checkpoint_store::HeadEntries> head_where_checkout_writes(const gitops::GitCli& git,
                                                                       const std::string& target,
                                                                       plan::RefAnswers* answers,
                                                                       const std::string& head_commit,
                                                                       std::size_t hash_bytes);
// Of the paths a checkout of `target` writes, those with a local change git
// would run into: the index differs from HEAD there (a staged change,
// addition or deletion, a conflict, an intended addition) or the file
// differs from the index. What `local_changes_in_the_way` finds in a
// tracked status of those paths, in the same sorted order, read without a
// git run: HEAD's side of the two trees' comparison (kept in `answers`)
// against the entries of `index`, and each entry's cached file data against
// the disk under `top`; where that data cannot settle a file (written in the
// second the index was), its content, hashed as git stores it by one git run
// that reads no index. None when the index is not one this reader knows
// fully, or such a file cannot be hashed so (git's status decides then).
std::optional<std::vector<std::string>> local_changes_where_checkout_writes(const gitops::GitCli& git,
                                                                            const std::string& target,
                                                                            plan::RefAnswers* answers,
                                                                            const commands::IndexFile& index,
                                                                            const std::filesystem::path& top);
// Of those, the ones a checkpoint taken now would not keep, worked out the
// way the checkpoint store builds its archive.
std::vector<std::string> predicted_unrecoverable(const gitops::GitCli& git, const std::vector<std::string>& files);

// Those of `paths` (untracked files, as `files_to_overwrite` lists them) that
// the repository's ignore rules do not exclude: what a checkpoint's archive
// keeps of them. None when git cannot tell.
std::optional<std::vector<std::string>> not_ignored(const gitops::GitCli& git, const std::vector<std::string>& paths);

// Whether an operation's commands delete files (its record says so).
enum class DeletesFiles : std::uint8_t { No, Yes };

// Planning: adds the precondition that names the files beyond the
// checkpoint's reach (unsatisfied until the override is given); nothing when
// every file to delete will be kept, or when the operation deletes none.
// `commands` are the plan's own, so the paths are not asked about again.
// Answers whether the loss must still be accepted, or was; absent when there
// is no such file.
[[nodiscard]] std::optional<git_domain::operations::LossAcceptance> add_unrecoverable_precondition(
    const gitops::GitCli& git, DeletesFiles deletes, const gitops::Params& params,
    const std::vector<commands::PlannedCommand>& commands,
    std::vector<git_domain::operations::Precondition>& preconditions);

// Planning of a checkout, merge, hard or keep reset: the same precondition for the
// files it would overwrite (`overwritten`, as `files_to_overwrite` gave them)
// that the checkpoint cannot keep, with the same answer.
[[nodiscard]] std::optional<git_domain::operations::LossAcceptance> add_overwrite_precondition(
    const gitops::GitCli& git, const gitops::Params& params, const std::vector<std::string>& overwritten,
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
                                                      const gitops::GitCli& git, const std::string& repository_id,
                                                      const std::string& checkpoint_id, const gitops::Params& params,
                                                      const std::vector<commands::PlannedCommand>& commands,
                                                      const commands::IndexFile* index = nullptr,
                                                      const ChangedSince* changed = nullptr,
                                                      plan::RefAnswers* answers = nullptr);

}  // namespace operation_orchestrator::restore
