#pragma once
// Everything the doctor knows about one repository, captured in one call and
// without changing anything (`EvidencePack`), and the index file reader that
// judges the git index without asking git (a damaged index is exactly when
// git refuses to run).
//
// Capture never fails: a git run that fails, times out or exits non-zero, and
// a file that cannot be read, leave the affected fields at their "nothing
// found" values or add a line to `capture_notes`. Every git run takes no
// optional locks (GIT_OPTIONAL_LOCKS=0), so status never refreshes the index,
// and no subcommand that writes is used.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "git_native_adapter/git_cli.hpp"

namespace repair_engine::evidence {

// ---- index file ----------------------------------------------------------------

struct IndexEntry {
  std::string path;
  std::string oid;  // 40 lower-case hexadecimal digits
  std::uint32_t mode = 0;
  std::uint8_t stage = 0;  // 0 normal, 1-3 base/ours/theirs of a conflict

  friend bool operator==(const IndexEntry&, const IndexEntry&) = default;
};

struct IndexFile {
  std::vector<IndexEntry> entries;
  std::uint32_t version = 0;  // 0: shorter than 32 bytes or no "DIRC" signature
  bool checksum_ok = false;   // false whenever the checksum was not computed
  bool truncated = false;     // fewer entries read than the header declares
};

// Reads an index of versions 2, 3 and 4 as far as its bytes allow; object
// ids and the trailer are `hash_bytes` long (20 for SHA-1 repositories, 32
// for SHA-256 ones). An all-zero trailer is accepted, as git does. Never
// reads outside `bytes` and never fails: damage shows in the result.
IndexFile parse_index_file(std::string_view bytes, std::size_t hash_bytes = 20);

// ---- the pack ---------------------------------------------------------------------

struct RefEvidence {
  std::string name;     // "refs/..."
  std::string content;  // loose: first 64 characters; symbolic: whole "ref: ..."; packed: the id column
  std::optional<std::string> object_type;
  std::string source;  // "loose", "symbolic" or "packed"
  bool malformed = false;
  std::optional<bool> object_exists;  // absent: not examined
};

struct IndexEvidence {
  std::vector<IndexEntry> entries;  // the first 4000
  std::optional<std::string> status_error;
  std::optional<std::uint32_t> version;
  std::uint32_t entry_count = 0;
  std::uint32_t unmerged = 0;
  bool present = false;
  bool truncated = false;
  std::optional<bool> signature_ok;
  std::optional<bool> checksum_ok;
};

struct WorktreeEvidence {
  std::string path;
  std::string head;
  bool exists = false;
  bool is_main = false;
  bool locked = false;
  bool prunable = false;
  bool link_broken = false;
};

struct UpstreamEvidence {
  std::string branch;    // "refs/heads/<name>"
  std::string upstream;  // "refs/remotes/<remote>/<branch>"
  bool resolves = false;
};

struct LockEvidence {
  std::string path;  // relative to the git directory
  std::uint64_t age_secs = 0;
};

// A git process working in the repository: its id and command line.
// A git process that may hold the repository's locks, named only by its pid
// and "git" with its subcommand ("git fetch"): another program's arguments
// can hold credentials, so none of them is kept.
struct LockHolder {
  int pid = 0;
  std::string command;
  // Empty when the process works in this repository for certain; otherwise
  // why it cannot be told where it works (it is counted all the same).
  std::string doubt;
};

using TextPair = std::pair<std::string, std::string>;

struct EvidencePack {
  std::string git_version;
  std::string repository_kind;  // "bare", "standard" or "worktree-link"
  std::string object_format;
  std::optional<std::string> head_content;
  std::optional<std::string> head_oid;
  std::optional<std::string> head_problem;
  bool head_detached = false;
  std::vector<RefEvidence> refs;
  std::uint32_t local_branch_count = 0;
  std::vector<TextPair> reflog_tips;  // (ref name, object id)
  IndexEvidence index;
  std::vector<std::string> op_markers;
  std::optional<std::string> rebase_dir;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> rebase_progress;  // (step, total)
  std::vector<WorktreeEvidence> worktrees;
  std::vector<TextPair> remotes;  // (name, redacted URL)
  std::vector<UpstreamEvidence> upstreams;
  std::vector<std::string> gitmodules_errors;
  std::vector<TextPair> lfs_problems;  // (path, "missing-object" | "malformed-pointer")
  std::vector<TextPair> risky_config;  // (key, redacted value)
  std::vector<LockEvidence> locks;
  // A git process works in this repository (see repository_processes.hpp),
  // and which ones, so a finding can say who holds a lock.
  bool live_git_process = false;
  std::vector<LockHolder> lock_holders;
  bool git_dir_writable = false;
  std::vector<std::string> staged_paths;
  std::vector<std::string> modified_paths;
  std::vector<std::string> conflicted_paths;
  std::uint32_t untracked_count = 0;
  std::optional<std::string> status_capture_error;
  std::uint32_t stash_count = 0;
  std::vector<TextPair> unanchored_commits;  // (object id, subject)
  std::uint64_t pack_bytes = 0;
  std::uint32_t pack_count = 0;
  std::uint32_t loose_objects = 0;
  bool loose_capped = false;
  bool has_multi_pack_index = false;
  bool has_commit_graph = false;
  bool has_alternates = false;
  bool promisor_remote = false;
  bool partial_clone = false;
  bool shallow = false;
  bool has_gitmodules = false;
  bool lfs_available = false;
  std::optional<bool> untracked_cache;
  std::uint32_t commit_count = 0;
  std::vector<std::string> capture_notes;
};

// Captures the repository `git` runs in. `deep` adds the connectivity check
// (`git fsck --connectivity-only`). When the runner's cancel signal is set
// the capture ends early with what it has: such a pack is incomplete.
EvidencePack capture(const git_native_adapter::GitCli& git, bool deep);

}  // namespace repair_engine::evidence
