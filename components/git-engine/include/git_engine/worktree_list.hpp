#pragma once
// "worktree list --porcelain -z".

#include <string_view>
#include <vector>

#include "git_domain/repository_facts.hpp"

namespace parsers {

// Worktrees in output order, the main worktree (listed first by git) marked
// `isMain`; `dirtyFiles` is left 0 for the caller to count.
std::vector<git_domain::WorktreeInfo> worktree_list(std::string_view bytes);

}  // namespace parsers
