#pragma once
// The linked worktrees and the submodules of a repository with how changed
// each is, shared by their own lists and the status read, which already
// holds the status of one worktree and so of the submodules inside it.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <vector>

#include "git_domain/repository_status.hpp"
#include "git_domain/result.hpp"

namespace git_native_adapter {

class GitCli;

namespace worktree_listing {

// Where this runner's repository keeps its Git data and working tree, both
// canonical when they can be.
struct OwnPaths {
  std::filesystem::path git_dir;
  std::filesystem::path worktree;
  std::size_t hash_bytes = 20;  // 20 for SHA-1, 32 for SHA-256
};

// `own_status`, when given, is a status of the worktree at `own.worktree`
// and stands for its count instead of another status read. With it, a
// repository in its plain layout (its Git folder is ".git" in the working
// tree) that has no linked worktree is listed from the status alone, as
// git would list it: the one main worktree with the status's HEAD.
git_domain::Result<std::vector<git_domain::WorktreeInfo>> entries(
    const GitCli& git, const std::optional<OwnPaths>& own, const git_domain::RepositoryStatus* own_status);

}  // namespace worktree_listing
namespace submodule_listing {

// The submodules as GitCli::submodule_entries lists them. `own_status`, when
// given, is the status of this repository's working tree: a submodule it
// covers takes its dirtiness from it instead of a status read of its own.
git_domain::Result<std::vector<git_domain::SubmoduleInfo>> entries(const GitCli& git,
                                                                  const git_domain::RepositoryStatus* own_status);

}  // namespace submodule_listing
}  // namespace git_native_adapter
