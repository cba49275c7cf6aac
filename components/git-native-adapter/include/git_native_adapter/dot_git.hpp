#pragma once
// The ".git" at the top of a working tree: the Git folder itself, or a file
// naming it ("gitdir: <path>"), as a linked worktree or a submodule has.

#include <filesystem>
#include <optional>

namespace git_native_adapter {

// The Git folder that `<worktree>/.git` is or names; none when there is
// neither (a folder below a working tree's top, a submodule not checked
// out).
std::optional<std::filesystem::path> git_dir_of(const std::filesystem::path& worktree);

// The common folder of the Git folder `git_dir`: the one its "commondir"
// file names (a linked worktree's: the main repository's), else itself.
std::filesystem::path common_dir_of(const std::filesystem::path& git_dir);

}  // namespace git_native_adapter
