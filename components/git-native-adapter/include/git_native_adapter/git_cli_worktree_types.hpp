#pragma once
// Records and limits of the working-tree reads and changes of GitCli: status,
// file diffs, partial staging and conflict resolution. git_cli.hpp includes
// this header so that the member declarations in
// git_cli_worktree_methods.inc can name these types.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "git_domain/conflict.hpp"
#include "git_domain/diff.hpp"
#include "git_domain/file_diff.hpp"
#include "git_domain/partial_diff.hpp"
#include "git_domain/record.hpp"
#include "git_domain/repository_status.hpp"
#include "git_engine/numstat.hpp"

namespace git_native_adapter {

// Standard-output cap of every status read and of the line-count reads. A
// legitimate working tree with 100,000 changed or untracked paths prints more
// than the runner's default 8 MiB, and a status must not fail on it; every
// other run keeps the default cap.
inline constexpr std::uint64_t kStatusStdoutCap = 256ULL * 1024 * 1024;

// Above this many staged plus unstaged entries no line counts are computed.
inline constexpr std::size_t kNumstatThreshold = 1000;

// Untracked files larger than this are shown as too large, not read.
inline constexpr std::uint64_t kUntrackedDiffLimit = 262'144;
// An untracked file with a NUL byte in this many first bytes is binary.
inline constexpr std::size_t kBinarySniffBytes = 8'192;
// Output cap of the full-context and display passes of a file diff.
inline constexpr std::uint64_t kDisplayPassCap = 2ULL * 1024 * 1024;

// Largest patch of a partial change, and of a conflict version shown or
// written by the conflict editor.
inline constexpr std::size_t kMaxPartialPatchBytes = 1'048'576;
inline constexpr std::size_t kMaxConflictTextBytes = 1'048'576;

// What a partial change does with the selected lines.
enum class PartialDiffMode : std::uint8_t {
  Stage,    // from the working-tree diff into the index
  Unstage,  // from the staged diff back out of the index
  Discard,  // from the working-tree diff out of the working tree
};

// A status with where the same read found the repository's Git directory,
// so that a caller reading more of the repository for the same action does
// not ask git for it again.
struct LocatedStatus {
  git_domain::RepositoryStatus status;
  std::filesystem::path git_dir;     // absolute, as git printed it
  std::filesystem::path common_dir;  // absolute
  // SHA-256 of git's status records as read, without the branch headers:
  // equal to the digest of a plain `status --porcelain=v2
  // --untracked-files=all -z` of the same state, so a reading that walks
  // the tree itself can tell whether anything moved since this one.
  std::string records_digest;
  // git's records of the tracked paths, byte for byte what `status
  // --porcelain=v2 --untracked-files=no -z` prints for the same state and
  // HEAD (`status.head_oid`, which the same read named). None when a record
  // of the read was not one git prints.
  std::optional<std::string> tracked_records;
};

// A patch built from a reviewed selection that git has agreed (in a dry run)
// to apply exactly; at most kMaxPartialPatchBytes.
struct PreparedPartialDiff {
  std::string patch;

  friend bool operator==(const PreparedPartialDiff&, const PreparedPartialDiff&) = default;
};

// One unmerged index entry of a conflicted path.
struct ConflictStageEntry {
  std::string oid;
  std::uint8_t stage = 0;  // 1 base, 2 ours, 3 theirs

  friend bool operator==(const ConflictStageEntry&, const ConflictStageEntry&) = default;
};

struct ConflictStages {
  std::optional<ConflictStageEntry> base;
  std::optional<ConflictStageEntry> ours;
  std::optional<ConflictStageEntry> theirs;

  friend bool operator==(const ConflictStages&, const ConflictStages&) = default;
};

// One version of a conflicted file as read, with the two flags that decide
// whether its text is shown.
struct ConflictVersionRead {
  git_domain::ConflictFileVersion version;
  bool binary = false;
  bool too_large = false;
};

// The working-tree side of a conflict: its part of the state token and its
// version.
struct ConflictWorktreeRead {
  std::string token;  // "missing", "file:<oid>" or "symlink:<hash>"
  ConflictVersionRead read;
};

// One conflicted file in all its versions, for the conflict editor.
struct ConflictFile {
  std::string path;
  std::string state_token;
  git_domain::ConflictFileVersion base;
  git_domain::ConflictFileVersion ours;
  git_domain::ConflictFileVersion theirs;
  git_domain::ConflictFileVersion worktree;  // text only, never an object id
  bool is_binary = false;
  std::optional<bool> too_large;  // present (true) only when a version is too large

  friend bool operator==(const ConflictFile&, const ConflictFile&) = default;
};

struct ConflictResolutionResult {
  std::string path;
  bool staged = true;
  std::vector<std::string> remaining_conflicts;  // still conflicted, in status order

  friend bool operator==(const ConflictResolutionResult&, const ConflictResolutionResult&) = default;
};

}  // namespace git_native_adapter

namespace git_domain::json {

template <>
struct RecordTraits<git_native_adapter::ConflictFile> {
  using R = git_native_adapter::ConflictFile;
  static constexpr std::string_view name = "ConflictFile";
  static constexpr auto fields = std::make_tuple(
      field("path", &R::path), field("stateToken", &R::state_token), field("base", &R::base),
      field("ours", &R::ours), field("theirs", &R::theirs), field("worktree", &R::worktree),
      field("isBinary", &R::is_binary), field("tooLarge", &R::too_large));
};

template <>
struct RecordTraits<git_native_adapter::ConflictResolutionResult> {
  using R = git_native_adapter::ConflictResolutionResult;
  static constexpr std::string_view name = "ConflictResolutionResult";
  static constexpr auto fields = std::make_tuple(field("path", &R::path), field("staged", &R::staged),
                                                 field("remainingConflicts", &R::remaining_conflicts));
};

}  // namespace git_domain::json
