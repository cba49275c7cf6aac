#pragma once
// The unified diff of one file into the record the diff view shows, with
// moved blocks marked.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "git_domain/diff.hpp"
#include "git_domain/file_diff.hpp"

namespace parsers {

// Paths, change kind, binary and image flags, language and numbered hunks
// ("h0", "h1", ...). `path` is used when the diff names no new path (a
// deleted file, a binary diff). `stateToken` is left empty and the optional
// hunk lists absent for the caller to fill.
git_domain::FileDiff diff_unified(std::string_view text, std::string_view path, bool staged);

// "start,count" or "start" (count 1); unreadable parts are 0.
std::pair<std::uint64_t, std::uint64_t> parse_range(std::string_view text);

// The path after "--- ", "+++ ", "rename from " or "rename to ", with git's
// C-style quoting undone.
std::string parse_git_diff_path(std::string_view text);

// Gives runs of at least three deleted lines that come back as added lines
// (compared without surrounding white space) a shared block number on both
// sides. For every deleted run the first longest match wins; a run whose
// best match touches lines already in a block gets none.
void mark_moved_blocks(git_domain::FileDiff& diff);

// Copies of the hunks with the ids "display-h0", "display-h1", ...
std::vector<git_domain::DiffHunk> display_hunks(const std::vector<git_domain::DiffHunk>& hunks);

}  // namespace parsers
