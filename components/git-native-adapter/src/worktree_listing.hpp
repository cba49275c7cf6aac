#pragma once
// The linked worktrees of a repository with the number of changed paths in
// each, shared by the worktree list and the status read that already holds
// one worktree's status.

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
};

// `own_status`, when given, is a status of the worktree at `own.worktree`
// and stands for its count instead of another status read.
git_domain::Result<std::vector<git_domain::WorktreeInfo>> entries(
    const GitCli& git, const std::optional<OwnPaths>& own, const git_domain::RepositoryStatus* own_status);

}  // namespace worktree_listing
}  // namespace git_native_adapter
