#pragma once
// "status --porcelain=v2 [--branch] --untracked-files=all -z" into a
// repository status record.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git_domain/file_change.hpp"
#include "git_domain/repository_status.hpp"

namespace parsers {

// HEAD, its id, the upstream with ahead/behind counts and the staged,
// unstaged, untracked and conflicted paths in git's order. Every other field
// keeps its default for the caller to fill. Without branch headers HEAD is
// detached at the empty id.
git_domain::RepositoryStatus status_porcelain_v2(std::string_view bytes);

// One tracked entry (ordinary or renamed) into at most one staged and one
// unstaged change, the staged one first.
void push_tracked(std::string_view xy, std::string_view sub, std::string path, std::optional<std::string> source,
                  std::vector<git_domain::FileChange>& staged, std::vector<git_domain::FileChange>& unstaged);

}  // namespace parsers
