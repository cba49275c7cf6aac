#pragma once
// Pure helpers of the working-tree reads and changes: merging line counts
// into a status, the operation left in progress, path fingerprints, the
// argument lists of display passes, partial-change patches and conflict
// state tokens. None of them starts a process; the operation detectors read
// only file-system metadata.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git_domain/diff.hpp"
#include "git_domain/file_change.hpp"
#include "git_domain/file_diff.hpp"
#include "git_domain/partial_diff.hpp"
#include "git_domain/repository_facts.hpp"
#include "git_domain/result.hpp"
#include "git_engine/numstat.hpp"
#include "git_native_adapter/git_cli_worktree_types.hpp"

namespace git_native_adapter::ops {

// ---- status ----

// Copies the counts of the first matching numstat row into each change (by
// path, or by former path for a rename); rows are not consumed. A row
// without counts (binary) gives 0 and 0 and marks the change binary.
void merge_numstat(std::vector<git_domain::FileChange>& changes, const std::vector<parsers::NumstatEntry>& entries);

// The operation left in progress, from the marker files in the git
// directory (links followed; anything that cannot be examined is absent),
// including a pick or revert sequence still waiting in "sequencer/".
std::optional<git_domain::OperationInProgressKind> detect_operation_kind(const std::filesystem::path& git_dir);

// The record shown beside the file list: the detected kind, or "apply" when
// only conflicted paths are left; none when there is neither.
std::optional<git_domain::OperationInProgress> detect_in_progress(const std::filesystem::path& git_dir,
                                                                  const std::vector<git_domain::FileChange>& conflicted);

// Every path through validate_repo_path, in order; the first refusal wins.
git_domain::Result<std::vector<std::string>> validate_paths(const std::vector<std::string>& paths);

// ---- fingerprints ----

// SipHash-1-3 (both keys 0) of the path's components: every non-empty
// component's bytes, "." components after a separator skipped, then a
// length counter as 8 little-endian bytes. Equal for "a//./b" and "a/b".
std::uint64_t stable_hash(std::string_view path);

// Standard SipHash with `c` compression and `d` finalisation rounds.
std::uint64_t siphash(std::uint64_t k0, std::uint64_t k1, std::string_view bytes, int c, int d);

// 16 lower-case hexadecimal digits with leading zeros.
std::string hex16(std::uint64_t value);

// ---- file diffs ----

// The display pass's argument list: the subcommand, the context argument,
// the whitespace argument (when the mode has one), then the rest of `args`.
std::vector<std::string> display_git_args(const std::vector<std::string>& args,
                                          const git_domain::DiffDisplayOptions& options,
                                          const std::string& context_arg);

// ---- partial staging ----

// The body lines of every hunk of a unified diff exactly as git printed
// them, grouped as the diff reader groups them: marker byte included, line
// feed removed, a carriage return before it kept. Patches are written from
// these bytes so that content in any encoding, or with CRLF line ends,
// reaches the index exactly as git printed it.
using RawHunkLines = std::vector<std::vector<std::string>>;
RawHunkLines raw_hunk_lines(std::string_view diff_output);

// "apply" and the mode's arguments ("--cached", "--reverse",
// "--unidiff-zero"); with `check`, "--check" right after "apply".
std::vector<std::string> partial_apply_args(PartialDiffMode mode, bool check);

// Builds the patch of the selected hunks and lines of `diff`. With `raw`, the
// bytes of each line come from it and must agree with the parsed diff (a
// hunk whose bytes cannot be matched is refused); without it, the decoded
// line texts are written.
git_domain::Result<PreparedPartialDiff> partial_patch_from_diff(const git_domain::FileDiff& diff,
                                                                const git_domain::PartialDiffMutationRequest& request,
                                                                PartialDiffMode mode,
                                                                const RawHunkLines* raw = nullptr);

// `prefix` + `path` as a patch header writes it: plain when every byte is a
// printable ASCII character other than '"' and '\\', else C-quoted.
std::string git_patch_path(std::string_view prefix, std::string_view path);

// ---- conflicts ----

// "v1:<base>:<ours>:<theirs>:<worktree>", "missing" for an absent stage.
std::string conflict_state_token(const ConflictStages& stages, std::string_view worktree_token);

}  // namespace git_native_adapter::ops
