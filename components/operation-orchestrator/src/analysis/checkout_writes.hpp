#pragma once
// What a checkout, merge or reset writes and what stands in its way: the
// paths HEAD and a target differ in, the local changes and the untracked or
// ignored files there, and the files a "clean" deletes. Read by the planning
// of those operations, by their run before it starts and by the checkpoint
// that keeps what they would overwrite.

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
#include "planner/ref_answers.hpp"

namespace operation_orchestrator::analysis {

// The untracked files (repository-relative, git's bytes) the "clean" commands
// among `commands` would delete, in git's order.
std::vector<std::string> files_to_delete(const repo_reads::GitCli& git,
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
std::vector<std::string> files_to_overwrite(const repo_reads::GitCli& git,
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
std::optional<std::vector<std::string>> paths_a_checkout_writes(const repo_reads::GitCli& git, const std::string& target,
                                                                plan::RefAnswers* answers = nullptr);
// HEAD's entries where a checkout of `target` writes, from the comparison
// `paths_a_checkout_writes` reads (kept in `answers` when given), for a
// HEAD at `head_commit` in a repository of `hash_bytes` long ids. None when
// git cannot compare the two.
std::optional<checkpoint_store::HeadEntries> head_where_checkout_writes(const repo_reads::GitCli& git,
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
std::optional<std::vector<std::string>> local_changes_where_checkout_writes(const repo_reads::GitCli& git,
                                                                            const std::string& target,
                                                                            plan::RefAnswers* answers,
                                                                            const commands::IndexFile& index,
                                                                            const std::filesystem::path& top);
}  // namespace operation_orchestrator::analysis
