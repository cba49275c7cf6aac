/*
 * Defines plain value records for what surrounds the file list, each with defaulted equality and a
 * compile-time mapping to JSON keys or texts. RepositoryStatus holds stashes, worktrees and
 * submodules as vectors and the unfinished operation as an optional, while LFS locks are not part
 * of it. OperationInProgress nests OperationStepProgress, and both have their own field tuple.
 * Nothing here runs Git or checks values; whoever fills a record is responsible for its members
 * agreeing with each other.
 */
#pragma once
// The facts shown beside a repository's file list: stashes, worktrees,
// submodules, Git LFS locks and a Git operation left in progress.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "git_domain/record.hpp"

namespace git_domain {

// One stash.
struct StashEntry {
  // This is a position, not an identity: when a new stash is pushed, the one at 0 moves to 1. Use
  // oid to recognise the same stash across two reads.
  std::uint32_t index = 0;  // 0 for the newest
  std::string oid;
  std::string message;
  // Git can stash on a detached HEAD, where there is no branch to name.
  std::optional<std::string> branch;
  std::string created_at;  // the stash commit's committer date ("%cI")
  bool includes_untracked = false;
  std::uint32_t changed_files = 0;
  std::optional<std::string> base_oid;

  friend bool operator==(const StashEntry&, const StashEntry&) = default;
};

// No enumerator stands for a worktree that is not prunable; an empty WorktreeInfo::prunable_reason
// is the way to express that.
enum class PrunableReason : std::uint8_t { Moved, Missing, Stale };

// One worktree of the repository.
struct WorktreeInfo {
  std::string id;
  std::string path;
  std::optional<std::string> branch_ref;  // absent when detached
  std::string head_oid;
  // This flag and the next are neighbours of the same type, so swapping them in a positional
  // initialiser still compiles. Designated initialisers avoid the mix-up.
  bool is_main = false;
  bool locked = false;
  std::optional<PrunableReason> prunable_reason;
  bool is_agent_session = false;
  std::uint32_t dirty_files = 0;

  friend bool operator==(const WorktreeInfo&, const WorktreeInfo&) = default;
};

// One submodule.
struct SubmoduleInfo {
  std::string path;
  std::string url;  // from .gitmodules, credentials redacted; empty when none
  std::string recorded_oid;
  // Optional, unlike recorded_oid: the parent repository records a commit even for a submodule
  // that has not been checked out, and such a submodule has no current commit.
  std::optional<std::string> current_oid;
  bool initialized = false;
  bool dirty = false;
  std::optional<std::string> branch;  // without "refs/heads/"

  friend bool operator==(const SubmoduleInfo&, const SubmoduleInfo&) = default;
};

// One Git LFS lock.
struct LfsLock {
  std::string path;
  std::string owner;

  friend bool operator==(const LfsLock&, const LfsLock&) = default;
};

enum class OperationInProgressKind : std::uint8_t { Merge, Rebase, CherryPick, Revert, Bisect, Apply, Am };

// Position in a multi-step operation.
struct OperationStepProgress {
  // Zero of zero is an ordinary value here. An operation without step information leaves
  // OperationInProgress::step empty, which is unequal to a step holding {0, 0}.
  std::uint32_t current = 0;
  std::uint32_t total = 0;

  friend bool operator==(const OperationStepProgress&, const OperationStepProgress&) = default;
};

// A Git operation left unfinished in the repository.
struct OperationInProgress {
  // A default-constructed record already says Merge, so it cannot stand for "nothing in progress".
  // RepositoryStatus::in_progress is optional for that reason.
  OperationInProgressKind kind = OperationInProgressKind::Merge;
  std::optional<std::string> onto_ref;
  std::optional<OperationStepProgress> step;
  std::vector<std::string> conflicted_paths;
  bool can_continue = false;
  bool can_abort = false;
  // Has three states: absent, false and true. Testing the optional itself asks only whether a
  // value is present, so `if (op.can_skip)` also passes for a stored false; use value_or(false) to
  // ask whether skipping is possible.
  std::optional<bool> can_skip;
  // The branch a rebase replays ("refs/heads/topic"); absent otherwise.
  // Last, so that records built in field order stay as they were.
  std::optional<std::string> head_name;

  // conflicted_paths compares in order, so the same paths listed in another sequence make two
  // records unequal.
  friend bool operator==(const OperationInProgress&, const OperationInProgress&) = default;
};

}  // namespace git_domain

namespace git_domain::json {

template <>
struct RecordTraits<StashEntry> {
  static constexpr std::string_view name = "StashEntry";
  // The keys are camelCase spellings of the members, for example created_at becomes "createdAt".
  // The match is written by hand, so a new member needs its own entry.
  static constexpr auto fields = std::make_tuple(
      field("index", &StashEntry::index), field("oid", &StashEntry::oid), field("message", &StashEntry::message),
      field("branch", &StashEntry::branch), field("createdAt", &StashEntry::created_at),
      field("includesUntracked", &StashEntry::includes_untracked),
      field("changedFiles", &StashEntry::changed_files), field("baseOid", &StashEntry::base_oid));
};

template <>
struct EnumTraits<PrunableReason> {
  static constexpr std::string_view name = "PrunableReason";
  static constexpr std::array values{
      std::pair{PrunableReason::Moved, std::string_view("moved")},
      std::pair{PrunableReason::Missing, std::string_view("missing")},
      std::pair{PrunableReason::Stale, std::string_view("stale")},
  };
};

template <>
struct RecordTraits<WorktreeInfo> {
  static constexpr std::string_view name = "WorktreeInfo";
  static constexpr auto fields = std::make_tuple(
      field("id", &WorktreeInfo::id), field("path", &WorktreeInfo::path),
      field("branchRef", &WorktreeInfo::branch_ref), field("headOid", &WorktreeInfo::head_oid),
      field("isMain", &WorktreeInfo::is_main), field("locked", &WorktreeInfo::locked),
      field("prunableReason", &WorktreeInfo::prunable_reason),
      field("isAgentSession", &WorktreeInfo::is_agent_session), field("dirtyFiles", &WorktreeInfo::dirty_files));
};

template <>
struct RecordTraits<SubmoduleInfo> {
  static constexpr std::string_view name = "SubmoduleInfo";
  static constexpr auto fields = std::make_tuple(
      field("path", &SubmoduleInfo::path), field("url", &SubmoduleInfo::url),
      field("recordedOid", &SubmoduleInfo::recorded_oid), field("currentOid", &SubmoduleInfo::current_oid),
      field("initialized", &SubmoduleInfo::initialized), field("dirty", &SubmoduleInfo::dirty),
      field("branch", &SubmoduleInfo::branch));
};

template <>
struct RecordTraits<LfsLock> {
  static constexpr std::string_view name = "LfsLock";
  static constexpr auto fields = std::make_tuple(field("path", &LfsLock::path), field("owner", &LfsLock::owner));
};

template <>
struct EnumTraits<OperationInProgressKind> {
  static constexpr std::string_view name = "OperationInProgressKind";
  // The texts are not mere lower-case copies of the enumerators: CherryPick is written
  // "cherry-pick", with a hyphen.
  static constexpr std::array values{
      std::pair{OperationInProgressKind::Merge, std::string_view("merge")},
      std::pair{OperationInProgressKind::Rebase, std::string_view("rebase")},
      std::pair{OperationInProgressKind::CherryPick, std::string_view("cherry-pick")},
      std::pair{OperationInProgressKind::Revert, std::string_view("revert")},
      std::pair{OperationInProgressKind::Bisect, std::string_view("bisect")},
      std::pair{OperationInProgressKind::Apply, std::string_view("apply")},
      std::pair{OperationInProgressKind::Am, std::string_view("am")},
  };
};

template <>
struct RecordTraits<OperationStepProgress> {
  static constexpr std::string_view name = "OperationStepProgress";
  static constexpr auto fields = std::make_tuple(field("current", &OperationStepProgress::current),
                                                 field("total", &OperationStepProgress::total));
};

template <>
struct RecordTraits<OperationInProgress> {
  static constexpr std::string_view name = "OperationInProgress";
  // Keeps the member order of the struct, with headName last in both. The step entry relies on the
  // OperationStepProgress mapping above.
  static constexpr auto fields = std::make_tuple(
      field("kind", &OperationInProgress::kind), field("ontoRef", &OperationInProgress::onto_ref),
      field("step", &OperationInProgress::step), field("conflictedPaths", &OperationInProgress::conflicted_paths),
      field("canContinue", &OperationInProgress::can_continue), field("canAbort", &OperationInProgress::can_abort),
      field("canSkip", &OperationInProgress::can_skip), field("headName", &OperationInProgress::head_name));
};

}  // namespace git_domain::json
