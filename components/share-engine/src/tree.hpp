#pragma once
// What a draft rule set would share from one reviewed snapshot, computed
// locally from git tree records: tree entries with their share state, the
// paths that can never be shared, and the effective manifest's counters and
// capped lists. Nothing here fails on a path: a path that cannot be shown as
// a rule path becomes an unprojectable entry or a blocking path.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git_domain/result.hpp"
#include "git_domain/sharing/share_findings.hpp"
#include "git_domain/sharing/share_rule_records.hpp"
#include "git_engine_facade/tree_records.hpp"
#include "share_engine/rules.hpp"

namespace share_engine::tree {

using git_domain::sharing_types::ShareBlockingPath;
using git_domain::sharing_types::SharePathBlockReason;
using git_domain::sharing_types::ShareTreeEntry;
using git_domain::sharing_types::ShareTreeEntryKind;

// Caps of the manifest's lists.
inline constexpr std::uint64_t kDefaultSampleLimit = 200;
inline constexpr std::uint64_t kMaxSampleLimit = 1000;
inline constexpr std::uint64_t kMaxIncludedSymlinks = 200;
inline constexpr std::uint64_t kMaxExcludedGitlinks = 200;
inline constexpr std::size_t kMaxBlockingPaths = 100;

// The canonical path when the raw bytes are a valid, already canonical rule
// path; otherwise why the path cannot be shared.
std::expected<std::string, SharePathBlockReason> project(std::string_view path);

// Raw bytes for display: ill-formed UTF-8 bytes and the bytes of control
// characters written as \xHH (upper-case digits).
std::string escape_bytes_for_display(std::string_view bytes);
// Appends valid UTF-8 text with its control characters escaped.
void push_escaped(std::string& out, std::string_view text);
// Appends when the list holds fewer than `cap` values; otherwise drops the
// value and sets `truncated`.
void push_capped(std::vector<std::string>& list, std::string value, std::uint64_t cap, bool& truncated);

ShareTreeEntryKind entry_kind(git_engine::TreeEntryKind kind);

// The identifier of a path of a snapshot, equal wherever the path appears.
std::string entry_id(std::string_view tree_oid, std::string_view path);

ShareTreeEntry entry(std::string_view tree_oid, std::string_view path, std::string_view name, ShareTreeEntryKind kind,
                     const rules::RuleSet* draft_rules);
// A record of a folder page; `folder` is the listed folder (none: the root).
ShareTreeEntry child_entry(std::string_view tree_oid, const std::optional<std::string>& folder,
                           const git_engine::TreeRecord& record, const rules::RuleSet* draft_rules);
// A record of a search: named by its full path.
ShareTreeEntry search_entry(std::string_view tree_oid, const git_engine::TreeWalkRecord& record,
                            const rules::RuleSet* draft_rules);

// The canonical form of a requested folder, or KVR-SHARE-0001.
git_domain::Result<std::string> canonical_directory(std::string_view folder);

// The state of one manifest walk; records must arrive in git's listing
// order (a folder before its contents).
class ManifestWalk {
 public:
  ManifestWalk(std::string_view tree_oid, const rules::RuleSet& rules, std::uint64_t sample_limit)
      : tree_oid_(tree_oid), rules_(rules), sample_limit_(sample_limit) {}

  void visit(const git_engine::TreeWalkRecord& record);
  void prune(std::string_view path);

  [[nodiscard]] std::uint64_t file_count() const { return file_count_; }
  [[nodiscard]] std::uint64_t total_bytes() const { return total_bytes_; }
  [[nodiscard]] bool truncated() const { return truncated_; }
  [[nodiscard]] const std::vector<std::string>& sampled_paths() const { return sampled_paths_; }
  [[nodiscard]] const std::vector<std::string>& included_symlinks() const { return included_symlinks_; }
  [[nodiscard]] const std::vector<std::string>& excluded_gitlinks() const { return excluded_gitlinks_; }
  [[nodiscard]] const std::vector<ShareBlockingPath>& blocking_paths() const { return blocking_paths_; }

  std::vector<std::string> take_sampled_paths() { return std::move(sampled_paths_); }
  std::vector<std::string> take_included_symlinks() { return std::move(included_symlinks_); }
  std::vector<std::string> take_excluded_gitlinks() { return std::move(excluded_gitlinks_); }
  std::vector<ShareBlockingPath> take_blocking_paths() { return std::move(blocking_paths_); }

 private:
  std::vector<std::string> pruned_prefixes_;
  std::vector<std::string> sampled_paths_;
  std::vector<std::string> included_symlinks_;
  std::vector<std::string> excluded_gitlinks_;
  std::vector<ShareBlockingPath> blocking_paths_;
  std::string_view tree_oid_;
  const rules::RuleSet& rules_;
  std::uint64_t sample_limit_;
  std::uint64_t file_count_ = 0;
  std::uint64_t total_bytes_ = 0;
  bool truncated_ = false;
};

// The tag that opens the findings digest (followed by one zero byte).
inline constexpr std::string_view kShareFindingsTag = "tarnwick.share-findings.v1";

// SHA-256 over the tag, 0x00, the count (u32 big-endian), then per finding
// the length-prefixed path, scanner rule and subject digest; lower-case hex.
std::string findings_digest(const std::vector<git_domain::sharing_types::ShareScanFinding>& findings);

}  // namespace share_engine::tree
