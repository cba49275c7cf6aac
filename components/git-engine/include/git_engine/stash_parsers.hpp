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

// The stash record: selector, id, parents and date on lines of their own,
// the message last; used with "-z".
inline constexpr std::string_view kStashRecordFormat = "--format=%gd%n%H%n%P%n%cI%n%gs";

// Stashes of "stash list -z" with that format, in output order, with
// `changedFiles` 0 (filled in from stash_file_counts).
std::vector<git_domain::StashEntry> stash_list(std::string_view text);

// Blocks of "log --no-walk --name-only --format=%x00%H %P" keyed by the
// stash commit id (40 or 64 hexadecimal digits).
std::map<std::string, StashDiffSummary> stash_file_counts(std::string_view text);

}  // namespace parsers
