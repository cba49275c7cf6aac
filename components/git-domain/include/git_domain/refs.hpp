#pragma once
// References, HEAD, the current branch's upstream and HEAD's reflog.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "git_domain/record.hpp"

namespace git_domain {

enum class RefType : std::uint8_t { LocalBranch, RemoteBranch, Tag, Stash, Note, ProviderPr, KovraTemp };

// Commits ahead of and behind a branch's upstream.
struct AheadBehind {
  std::uint32_t ahead = 0;
  std::uint32_t behind = 0;
  bool diverged = false;

  friend bool operator==(const AheadBehind&, const AheadBehind&) = default;
};

// One reference.
struct GitRef {
  std::string name;        // full name as git lists it
  std::string short_name;  // without "refs/heads/", "refs/remotes/", "refs/tags/", "refs/notes/"
  RefType type = RefType::LocalBranch;
  std::string oid;
  std::optional<std::string> upstream;  // without a leading "refs/remotes/"
  std::optional<AheadBehind> ahead_behind;
  std::optional<std::string> checked_out_worktree_id;
  std::optional<bool> is_protected;
  std::optional<bool> is_archived;
  std::optional<std::string> lease_id;

  friend bool operator==(const GitRef&, const GitRef&) = default;
};

// The refs by which checkpoints keep the commits they can restore reachable
// until they expire. They are the program's bookkeeping, not the user's
// history: every listing of branches, history, refs and outside changes
// leaves them out, and so does every "which commits does nothing keep"
// question (a checkpoint that expires keeps nothing).
inline constexpr std::string_view kCheckpointRefPrefix = "refs/kovra/checkpoints/";
inline bool is_checkpoint_ref(std::string_view full_name) { return full_name.starts_with(kCheckpointRefPrefix); }
// The refs each worktree keeps of its own (in its own Git directory, not
// the common one): a linked worktree's bisect, rebase and worktree refs.
inline bool is_per_worktree_ref(std::string_view full_name) {
  return full_name.starts_with("refs/bisect/") || full_name.starts_with("refs/worktree/") ||
         full_name.starts_with("refs/rewritten/");
}
// The same refs as a pattern for git's "--exclude=" before "--all" or
// "--glob=" ('*' also matches '/', so every ref below the prefix).
inline constexpr std::string_view kCheckpointRefPattern = "refs/kovra/checkpoints/*";

// The short name of a full reference name: "refs/stash" is "stash", the
// prefixes "refs/heads/", "refs/remotes/", "refs/tags/" and "refs/notes/"
// are removed, any other name is kept whole.
std::string short_ref_name(std::string_view full_name);

// The upstream of the checked-out branch.
struct UpstreamInfo {
  std::uint32_t ahead = 0;
  std::uint32_t behind = 0;
  bool diverged = false;
  std::string ref;              // full name of the upstream reference
  std::string last_fetched_at;  // time stamp of the status read

  friend bool operator==(const UpstreamInfo&, const UpstreamInfo&) = default;
};

// HEAD on a branch: "refs/heads/" and the branch name.
struct BranchHead {
  std::string ref;
  friend bool operator==(const BranchHead&, const BranchHead&) = default;
};

// HEAD pointing directly at a commit (empty when the status listing named none).
struct DetachedHead {
  std::string oid;
  friend bool operator==(const DetachedHead&, const DetachedHead&) = default;
};

// HEAD; a default value is detached at no commit, what a status listing
// without branch headers describes.
using HeadState = std::variant<DetachedHead, BranchHead>;

// One entry of HEAD's reflog.
struct ReflogEntry {
  std::string oid;
  std::string selector;  // "HEAD@{<strict ISO date>}"
  std::string action;    // message text before its first ": ", else "update"
  std::string message;   // message text after that ": ", else the whole message
  std::string occurred_at;

  friend bool operator==(const ReflogEntry&, const ReflogEntry&) = default;
};

}  // namespace git_domain

namespace git_domain::json {

template <>
struct EnumTraits<RefType> {
  static constexpr std::string_view name = "RefType";
  static constexpr std::array values{
      std::pair{RefType::LocalBranch, std::string_view("local-branch")},
      std::pair{RefType::RemoteBranch, std::string_view("remote-branch")},
      std::pair{RefType::Tag, std::string_view("tag")},
      std::pair{RefType::Stash, std::string_view("stash")},
      std::pair{RefType::Note, std::string_view("note")},
      std::pair{RefType::ProviderPr, std::string_view("provider-pr")},
      std::pair{RefType::KovraTemp, std::string_view("kovra-temp")},
  };
};

template <>
struct RecordTraits<AheadBehind> {
  static constexpr std::string_view name = "AheadBehind";
  static constexpr auto fields = std::make_tuple(field("ahead", &AheadBehind::ahead),
                                                 field("behind", &AheadBehind::behind),
                                                 field("diverged", &AheadBehind::diverged));
};

template <>
struct RecordTraits<GitRef> {
  static constexpr std::string_view name = "GitRef";
  static constexpr auto fields = std::make_tuple(
      field("name", &GitRef::name), field("shortName", &GitRef::short_name), field("type", &GitRef::type),
      field("oid", &GitRef::oid), field("upstream", &GitRef::upstream),
      field("aheadBehind", &GitRef::ahead_behind), field("checkedOutWorktreeId", &GitRef::checked_out_worktree_id),
      field("isProtected", &GitRef::is_protected), field("isArchived", &GitRef::is_archived),
      field("leaseId", &GitRef::lease_id));
};

template <>
struct RecordTraits<UpstreamInfo> {
  static constexpr std::string_view name = "UpstreamInfo";
  static constexpr auto fields = std::make_tuple(
      field("ahead", &UpstreamInfo::ahead), field("behind", &UpstreamInfo::behind),
      field("diverged", &UpstreamInfo::diverged), field("ref", &UpstreamInfo::ref),
      field("lastFetchedAt", &UpstreamInfo::last_fetched_at));
};

template <>
struct RecordTraits<BranchHead> {
  static constexpr std::string_view name = "BranchHead";
  static constexpr std::string_view kind = "branch";
  static constexpr auto fields = std::make_tuple(field("ref", &BranchHead::ref));
};

template <>
struct RecordTraits<DetachedHead> {
  static constexpr std::string_view name = "DetachedHead";
  static constexpr std::string_view kind = "detached";
  static constexpr auto fields = std::make_tuple(field("oid", &DetachedHead::oid));
};

template <>
struct UnionTraits<HeadState> {
  static constexpr std::string_view name = "HeadState";
};

template <>
struct RecordTraits<ReflogEntry> {
  static constexpr std::string_view name = "ReflogEntry";
  static constexpr auto fields = std::make_tuple(
      field("oid", &ReflogEntry::oid), field("selector", &ReflogEntry::selector),
      field("action", &ReflogEntry::action), field("message", &ReflogEntry::message),
      field("occurredAt", &ReflogEntry::occurred_at));
};

}  // namespace git_domain::json
