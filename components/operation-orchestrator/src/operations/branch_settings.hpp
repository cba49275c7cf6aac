#pragma once
// A branch's own settings, `branch.<name>.*` in the repository's
// configuration (its upstream, its description, how it pulls), kept by a
// change that deletes, renames or re-points the branch and written back
// exactly by that change's undo. git drops them with a deleted branch and
// carries them through a rename by moving whole sections, which can merge
// them with stale ones of the new name.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "git_domain/operations/transaction.hpp"
#include "git_native_adapter/git_cli.hpp"

namespace operation_orchestrator::exec {

// The settings of `branch` in the repository's own configuration file, as
// git lists them with "-z": "key\nvalue\0" records in file order. None when
// git cannot list them.
std::optional<std::string> branch_settings(const git_native_adapter::GitCli& git, std::string_view branch);

// The upstream a branch's kept settings name: its remote and the branch's
// name there, when there is exactly one of each and the merge names a
// branch.
struct KeptUpstream {
  std::string remote;
  std::string branch;
};
std::optional<KeptUpstream> upstream_in(std::string_view settings);
// The upstream git itself reads from kept settings that give the merge
// more than once: the remote, when there is one, and the first merge, when
// each names a branch.
std::optional<KeptUpstream> first_upstream_in(std::string_view settings);
// Whether kept settings name any tracking key (remote or merge).
bool tracks_anything(std::string_view settings);

// Writes `kept` back as the settings of `branch` when they differ: the keys
// in `keys` only (their names after "branch.<name>."), or every key when
// `keys` is empty. Read again and compared before it says they are back.
// The line for the run's results.
git_domain::operations::ValidationResult give_back_settings(const git_native_adapter::GitCli& git,
                                                            std::string_view branch, std::string_view kept,
                                                            std::span<const std::string_view> keys);

}  // namespace operation_orchestrator::exec
