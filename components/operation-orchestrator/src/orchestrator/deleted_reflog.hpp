#pragma once
// A branch's reflog across its deletion and its recreation by the undo.
// git deletes a branch's reflog with the branch; a branch recreated at its
// old tip would start a reflog of one new entry, and the search for lost
// work, which reads reflogs, would no longer find the commits the branch
// held before. The deletion keeps the reflog in its journal row, and the
// branch's recreation as its undo writes it back.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "git_domain/operations/transaction.hpp"
#include "git_native_adapter/git_cli.hpp"

namespace operation_orchestrator::exec {

// The reflog of `branch` (its short name) in the Git folder `common_dir`,
// as git keeps it; none when it has none, the name is not a plain branch
// name, or it is too large to keep in a journal row.
std::optional<std::string> branch_reflog(const std::filesystem::path& common_dir, std::string_view branch);

// After `branch` was created by the undo of `deletion` (the deletion's
// journal row): its reflog made of the deletion's kept one followed by the
// entry the creation wrote. An entry naming a commit git no longer has is
// left out (git would refuse the reflog), and said so. Nothing is written
// when the branch's reflog is not just the creation's entry (something
// else wrote to it meanwhile). The line for the run's results.
git_domain::operations::ValidationResult give_back_reflog(const git_native_adapter::GitCli& git,
                                                          const std::filesystem::path& common_dir,
                                                          std::string_view branch,
                                                          const git_domain::operations::OperationTransaction& deletion);

// The reflog of `ref` (a full name below "refs/") on the same terms, for a
// run that keeps one git is about to drop.
std::optional<std::string> kept_reflog(const std::filesystem::path& common_dir, std::string_view ref);

// After `ref` was created again by an undo: its reflog made of `kept_text`
// followed by the entry the creation wrote, on the terms above; `kind`
// ("branch") and `name` (as shown) name the ref in the line for the run's
// results.
git_domain::operations::ValidationResult give_back_kept_reflog(const git_native_adapter::GitCli& git,
                                                               const std::filesystem::path& common_dir,
                                                               std::string_view ref, std::string_view kind,
                                                               std::string_view name, std::string_view kept_text);

}  // namespace operation_orchestrator::exec
