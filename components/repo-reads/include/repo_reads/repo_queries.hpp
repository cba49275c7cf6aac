#pragma once
// Read-only questions asked of a repository by the planner, the executor and
// other services: which branch is checked out, what a revision resolves to,
// how far two refs diverged, which commits a change would strand, whether the
// working tree is dirty.
//
// No query changes the repository and no query reports an error: every
// failure of git is mapped to a neutral answer (none, false, 0, an empty
// list) and the caller decides what that means. Where a neutral answer could
// make a plan look safer than it is (a stranded-commit count), the query
// returns an optional instead so the caller can tell "none" from "unknown".

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "git_domain/repository_facts.hpp"
#include "git_domain/result.hpp"

namespace git_native_adapter {
class GitCli;
}

namespace repo_reads {

using git_native_adapter::GitCli;

// One line of "log --format=%H%x1f%s": the id and the subject.
struct CommitEntry {
  std::string oid;
  std::string subject;
  friend bool operator==(const CommitEntry&, const CommitEntry&) = default;
};

struct DirtyFacts {
  std::uint64_t staged = 0;
  std::uint64_t unstaged = 0;
  std::uint64_t untracked = 0;
  std::uint64_t conflicted = 0;
  friend bool operator==(const DirtyFacts&, const DirtyFacts&) = default;
};

struct AheadBehind {
  std::uint32_t ahead = 0;
  std::uint32_t behind = 0;
};

// The commits of a tip that nothing kept reaches: all of them counted, at
// most 10 listed, newest first.
struct UnreachableSample {
  std::uint64_t count = 0;
  std::vector<CommitEntry> sample;
};

std::optional<std::string> rev_parse(const GitCli& git, const std::string& revision);
bool local_branch_exists(const GitCli& git, const std::string& branch);
std::optional<std::string> current_branch(const GitCli& git);
// "refs/heads/<current branch>", or "HEAD" when detached.
std::string head_ref(const GitCli& git);
std::optional<std::string> upstream_of_branch(const GitCli& git, const std::string& branch);
std::optional<std::string> upstream_of_current(const GitCli& git);
// Commits of HEAD not in the upstream (ahead) and of the upstream not in HEAD.
AheadBehind ahead_behind(const GitCli& git, const std::string& upstream);
// The same counts with `tip` in place of HEAD.
AheadBehind ahead_behind_of(const GitCli& git, const std::string& tip, const std::string& upstream);
bool is_ancestor(const GitCli& git, const std::string& a, const std::string& b);
// The subject line of commit `oid`; nothing when it cannot be read.
std::optional<std::string> commit_subject(const GitCli& git, const std::string& oid);
// base..tip, oldest first; only the first `max` lines are looked at.
std::vector<CommitEntry> commit_list(const GitCli& git, const std::string& base, const std::string& tip,
                                     std::size_t max);
// The commits of `tip` that no ref of the two lists reaches. Every ref is
// passed on one command line: keep the lists short.
UnreachableSample unreachable_commits(const GitCli& git, const std::string& tip, const std::vector<std::string>& keep,
                                      const std::vector<std::string>& keep_more);
// The commits of `tip` that no ref under "refs/" other than `dropped_ref`
// reaches, nor any of `also_keep` (the refs by which checkpoints keep their
// history do not count: they hold a commit only until they expire). The refs are named to git by pattern
// ("--exclude=<dropped_ref> --glob=refs/*"), never listed one by one, so the
// command line stays short in repositories with many refs. None when the
// count cannot be read: the caller must not treat that as "nothing lost".
std::optional<UnreachableSample> commits_only_on(const GitCli& git, const std::string& tip,
                                                 const std::string& dropped_ref,
                                                 const std::vector<std::string>& also_keep);
// Every ref but `ref` and the refs that keep checkpoints' history.
std::vector<std::string> all_refs_except(const GitCli& git, const std::string& ref);
bool remote_exists(const GitCli& git, const std::string& remote);
std::optional<std::string> remote_url(const GitCli& git, const std::string& remote, bool push);
DirtyFacts dirty_facts(const GitCli& git);
// Counts the records of a porcelain-v2 status ("-z" form).
DirtyFacts dirty_facts_of(std::string_view status_bytes);
bool stash_contains_oid(const GitCli& git, const std::string& oid);
bool commit_has_signature(const GitCli& git, const std::string& oid);
std::uint64_t executable_hooks(const GitCli& git);
bool operation_in_progress(const GitCli& git);
// Path of another worktree that has the branch (short name) checked out.
std::optional<std::string> branch_checked_out_elsewhere(const GitCli& git, const std::string& branch);
// The first full ref under "refs/remotes/" that contains the commit, from
// one "for-each-ref --contains" run.
std::optional<std::string> first_remote_ref_containing(const GitCli& git, const std::string& oid);

// ---- the same answers with "unknown" kept apart from "none" ----------------------
// For callers where a neutral answer would make a plan look safer than it is.

// None when the status cannot be read.
std::optional<DirtyFacts> read_dirty_facts(const GitCli& git);
// None when either count cannot be read.
std::optional<AheadBehind> read_ahead_behind(const GitCli& git, const std::string& tip, const std::string& upstream);
// The outer optional is none when the query failed; the inner one when no
// remote-tracking ref contains the commit.
std::optional<std::optional<std::string>> read_first_remote_ref_containing(const GitCli& git, const std::string& oid);

// The parents of a commit in git's order; failures are errors here (the
// commit basis depends on them): operation_failed("commit basis", ...).
git_domain::Result<std::vector<std::string>> commit_parent_oids(const GitCli& git, const std::string& oid);

// ---- runner reads in the shape the planner and executor use -------------------

// "status --porcelain=v2 [--branch] --untracked-files=all -z" with optional
// locks off; a non-zero exit is an error.
git_domain::Result<std::string> status_porcelain_v2_read_only(const GitCli& git, bool with_branch);
// The same without untracked files ("--untracked-files=no").
git_domain::Result<std::string> tracked_status_porcelain_v2_read_only(const GitCli& git);
// The same for `paths` alone (literal, relative to the top): none when git
// failed or the paths do not fit one command line.
std::optional<std::string> tracked_status_of_paths(const GitCli& git, const std::vector<std::string>& paths);
// Which git operation is left in progress: marker files first, then an
// unmerged index entry (apply).
git_domain::Result<std::optional<git_domain::OperationInProgressKind>> operation_in_progress_kind(const GitCli& git);
// The registered worktrees in git's order (dirty counts not filled).
git_domain::Result<std::vector<git_domain::WorktreeInfo>> worktree_entries(const GitCli& git);
// The number of stash entries.
git_domain::Result<std::size_t> stash_entry_count(const GitCli& git);

struct SubmoduleState {
  std::string path;
  bool initialized = false;
  bool dirty = false;  // local changes, or checked out away from the recorded commit
};
git_domain::Result<std::vector<SubmoduleState>> submodule_states(const GitCli& git);
// The URLs a submodule update or sync would use: those of ".gitmodules" in
// the working tree and those already copied into the local configuration.
// `path_filter` keeps only the submodule at that path.
git_domain::Result<std::vector<std::string>> submodule_urls(const GitCli& git,
                                                            const std::optional<std::string>& path_filter);

struct LfsFacts {
  bool enabled = false;
  std::uint32_t missing_local = 0;
};
git_domain::Result<LfsFacts> lfs_facts(const GitCli& git);

}  // namespace repo_reads
