#pragma once
// The stash list and the per-stash changed-file counts.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git_domain/repository_facts.hpp"


namespace parsers {

// What "log --no-walk --name-only" says about one stash commit.
struct StashDiffSummary {
  std::optional<std::string> untracked_oid;  // the untracked-files commit (third parent), when there is one
  std::uint32_t changed_files = 0;

  bool operator==(const StashDiffSummary&) const = default;
};

// Stashes of "stash list --format=%gd%x1f%H%x1f%P%x1f%gs%x1f%cI", in output
// order, with `changedFiles` 0 (filled in from stash_file_counts).
std::vector<git_domain::StashEntry> stash_list(std::string_view text);

// Blocks of "log --no-walk --name-only --format=%x00%H %P" keyed by the
// stash commit id (40 or 64 hexadecimal digits).
std::map<std::string, StashDiffSummary> stash_file_counts(std::string_view text);

}  // namespace parsers
