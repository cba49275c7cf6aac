#pragma once
// Reading the working tree against a private copy of the index.
//
// A plain "git diff" (and every other command that compares the working
// tree with the index) refreshes the stat data of the index and writes it
// back when a file's time stamp changed, even with optional locks off. A
// preview must not change the user's index, not even its stat data, so such
// reads run with GIT_INDEX_FILE naming a throw-away copy.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "git_domain/result.hpp"
#include "git_native_adapter/git_cli.hpp"

namespace repo_reads {

// Runs `args` in the repository of `git` with GIT_INDEX_FILE set to a copy
// of the index of the repository's worktree, with the index's time stamps
// (an absent index stays absent), then deletes the copy. `options.env` may add variables of its own.
git_domain::Result<git_native_adapter::GitOutput> run_on_index_copy(const git_native_adapter::GitCli& git,
                                                                     const std::vector<std::string>& args,
                                                                     git_native_adapter::RunOptions options = {});

// Runs `args` with GIT_INDEX_FILE naming a file that does not exist, which
// git reads as an empty index: for commands that need no index (two trees
// compared) yet load the whole one before anything else, tens of
// milliseconds in a large tree.
git_domain::Result<git_native_adapter::GitOutput> run_without_index(const git_native_adapter::GitCli& git,
                                                                     const std::vector<std::string>& args,
                                                                     git_native_adapter::RunOptions options = {});

// Runs `args`, a read that names `paths` (literal, relative to the top of
// the working tree) and nothing else of the index, with GIT_INDEX_FILE
// naming an index of those paths' entries alone, built from the bytes of
// `index` (whose object ids are `hash_bytes` long). git loads the whole
// index of a large tree before it answers anything, tens of milliseconds
// and more; this one takes it a moment. Entries written in the index's own
// second are marked for a look at their content, as git marks them: a
// status answers the same, a diff-index may name such a path as changed
// when it is not. None when no such index can be made (an index this reader
// does not know fully, no paths): the caller runs the read itself. A status
// gains nothing this way: against so small an index it takes longer than
// against the whole one, where a diff-index takes a fraction.
std::optional<git_domain::Result<git_native_adapter::GitOutput>> run_on_scoped_index(
    const git_native_adapter::GitCli& git, const std::filesystem::path& index, std::size_t hash_bytes,
    const std::vector<std::string>& paths, const std::vector<std::string>& args,
    git_native_adapter::RunOptions options = {});

// Whether `paths` can be named on one command line of a path-limited read:
// at most 2,000 paths and 64 KB of names. Beyond that a caller reads the
// whole tree instead.
bool fits_one_command_line(const std::vector<std::string>& paths);

}  // namespace repo_reads
