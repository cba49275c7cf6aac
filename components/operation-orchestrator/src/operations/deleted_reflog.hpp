#pragma once
// A branch's reflog across a change that takes it away or rewrites it, and
// the undo that gives it back. git deletes a branch's reflog with the
// branch; a branch recreated at its old tip would start a reflog of one new
// entry, and the search for lost work, which reads reflogs, would no longer
// find the commits the branch held before. The deletion keeps the reflog's
// bytes in its journal row, and the branch's recreation as its undo writes
// them back. A rename carries the reflog itself, with an entry of its own,
// which its undo takes out again.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "git_domain/operations/transaction.hpp"
#include "git_native_adapter/git_cli.hpp"

namespace operation_orchestrator::exec {

struct KeptReflog {
  // The reflog's bytes; none when the branch has none or it was not kept.
  std::optional<std::string> bytes;
  // Why an existing reflog was not kept, in the user's words.
  std::optional<std::string> why_not;
};

// The reflog of `branch` (its short name) in the Git folder `common_dir`,
// as git keeps it, or why it is not kept: the name is not a plain branch
// name, the file is a symbolic link, or it is too large for a journal row.
KeptReflog keep_branch_reflog(const std::filesystem::path& common_dir, std::string_view branch);
// The same for any `ref` (its full name below "refs/"), for a change after
// which git makes the ref anew without its reflog; `kind` ("branch", "ref")
// names it in the reason.
KeptReflog keep_ref_reflog(const std::filesystem::path& common_dir, std::string_view ref, std::string_view kind);

// The reflog a row kept: its bytes, or the text form of a row journaled
// before the bytes were kept.
std::optional<std::string> kept_reflog(const git_domain::operations::OperationTransaction& row);
std::optional<std::string> reflog_not_kept(const git_domain::operations::OperationTransaction& row);

// After `branch` was created by the undo of `deletion` (the deletion's
// journal row): its reflog made of the deletion's kept one followed by the
// entry the creation wrote. An entry naming a commit git no longer has is
// left out (git would refuse the reflog), and said so. Nothing is written
// when the branch's reflog is not just the creation's entry (something
// else wrote to it meanwhile). The reflog is read back and compared before
// the result says it was put back. The line for the run's results.
git_domain::operations::ValidationResult give_back_reflog(const git_native_adapter::GitCli& git,
                                                          const std::filesystem::path& common_dir,
                                                          std::string_view branch,
                                                          const git_domain::operations::OperationTransaction& deletion);

// After `ref` was made again by an undo: its reflog made of `kept_bytes`
// followed by the entry the creation wrote, on the terms above. `kind`
// ("branch") and `name` (as shown) name the ref in the line for the run's
// results. The deletion's give-back above is this one for its branch.
git_domain::operations::ValidationResult give_back_kept_reflog(const git_native_adapter::GitCli& git,
                                                               const std::filesystem::path& common_dir,
                                                               std::string_view ref, std::string_view kind,
                                                               std::string_view name, std::string_view kept_bytes);

// After `from` was renamed back to `to`, the undo of the rename of `to` to
// `from` (whose row is `rename`): the entries the two renames wrote are
// taken out of the branch's reflog again, and of HEAD's when HEAD is on
// the branch. What is left must be what the rename found (or what git's
// cleanup left of it); anything else written since stays, and is said.
git_domain::operations::ValidationResult take_out_rename_entries(
    const std::filesystem::path& common_dir, const std::filesystem::path& git_dir, std::string_view from,
    std::string_view to,
    const git_domain::operations::OperationTransaction& rename);

}  // namespace operation_orchestrator::exec
