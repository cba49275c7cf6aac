#pragma once
// The JSON records around share rules: a rule as the sharing service stores
// it, the rule-update request, and the entries of the share tree view.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "git_domain/sharing/rule_evaluation.hpp"
#include "git_domain/sharing/share_rule.hpp"
#include "git_domain/sharing/share_vocabulary.hpp"

namespace git_domain::sharing_types {

// A rule as the sharing service keeps it: its identifier beside the rule's
// own members, on one level.
struct ShareRule {
  std::string id;
  std::string path;
  sharing::ShareRuleKind kind = sharing::ShareRuleKind::Include;
  bool is_dir = false;
  friend bool operator==(const ShareRule&, const ShareRule&) = default;
};

// Replaces a share's whole rule list. The sharing engine normalises `rules`
// before the body is sent.
struct ShareRulesUpdate {
  std::string request_id;
  std::vector<sharing::ShareRule> rules;
  std::uint32_t expected_latest_generation = 0;
  std::optional<std::string> mutation_preview_id;  // left out of the body when absent
  friend bool operator==(const ShareRulesUpdate&, const ShareRulesUpdate&) = default;
};

enum class ShareTreeEntryKind : std::uint8_t { File, Dir, Symlink, Gitlink };
inline constexpr std::array<EnumEntry<ShareTreeEntryKind>, 4> share_tree_entry_kind_table{{
    {ShareTreeEntryKind::File, "file"},
    {ShareTreeEntryKind::Dir, "dir"},
    {ShareTreeEntryKind::Symlink, "symlink"},
    {ShareTreeEntryKind::Gitlink, "gitlink"},
}};
static_assert(positions_match(share_tree_entry_kind_table));

enum class SharePathEncoding : std::uint8_t { Utf8, Unprojectable };
inline constexpr std::array<EnumEntry<SharePathEncoding>, 2> share_path_encoding_table{{
    {SharePathEncoding::Utf8, "utf8"},
    {SharePathEncoding::Unprojectable, "unprojectable"},
}};
static_assert(positions_match(share_path_encoding_table));

// Why a tree path cannot become a rule.
enum class SharePathBlockReason : std::uint8_t {
  InvalidUtf8,
  ControlCharacter,
  PortableNameCollision,
  WindowsIncompatibleName,
  ProtectedGitAlias,
};
inline constexpr std::array<EnumEntry<SharePathBlockReason>, 5> share_path_block_reason_table{{
    {SharePathBlockReason::InvalidUtf8, "invalid-utf8"},
    {SharePathBlockReason::ControlCharacter, "control-character"},
    {SharePathBlockReason::PortableNameCollision, "portable-name-collision"},
    {SharePathBlockReason::WindowsIncompatibleName, "windows-incompatible-name"},
    {SharePathBlockReason::ProtectedGitAlias, "protected-git-alias"},
}};
static_assert(positions_match(share_path_block_reason_table));

// One entry of the share tree view; every member is always written.
struct ShareTreeEntry {
  std::string entry_id;
  std::optional<std::string> path;  // null when the raw path has no canonical form
  std::string display_name;
  SharePathEncoding path_encoding = SharePathEncoding::Utf8;
  bool selectable = false;
  std::optional<SharePathBlockReason> selection_disabled_reason;
  ShareTreeEntryKind kind = ShareTreeEntryKind::File;
  sharing::SharePathState state = sharing::SharePathState::NotShared;
  std::optional<std::uint64_t> child_count;
  friend bool operator==(const ShareTreeEntry&, const ShareTreeEntry&) = default;
};

// A path inside the share's scope that cannot be shared.
struct ShareBlockingPath {
  std::string entry_id;
  std::string display_name;
  SharePathBlockReason reason = SharePathBlockReason::InvalidUtf8;
  friend bool operator==(const ShareBlockingPath&, const ShareBlockingPath&) = default;
};

}  // namespace git_domain::sharing_types

GIT_DOMAIN_SHARING_ENUM_TRAITS(ShareTreeEntryKind, share_tree_entry_kind_table);
GIT_DOMAIN_SHARING_ENUM_TRAITS(SharePathEncoding, share_path_encoding_table);
GIT_DOMAIN_SHARING_ENUM_TRAITS(SharePathBlockReason, share_path_block_reason_table);

template <>
struct git_domain::json::RecordTraits<git_domain::sharing_types::ShareRule> {
  using R = git_domain::sharing_types::ShareRule;
  static constexpr std::string_view name = "ShareRule";
  static constexpr auto fields = std::make_tuple(field("id", &R::id), field("path", &R::path),
                                                 field("kind", &R::kind), field("isDir", &R::is_dir));
};

template <>
struct git_domain::json::RecordTraits<git_domain::sharing_types::ShareRulesUpdate> {
  using R = git_domain::sharing_types::ShareRulesUpdate;
  static constexpr std::string_view name = "ShareRulesUpdate";
  static constexpr auto fields = std::make_tuple(
      field("requestId", &R::request_id), field("rules", &R::rules),
      field("expectedLatestGeneration", &R::expected_latest_generation),
      field("mutationPreviewId", &R::mutation_preview_id, WhenAbsent::Skip, WhenMissing::Default));
};

template <>
struct git_domain::json::RecordTraits<git_domain::sharing_types::ShareTreeEntry> {
  using R = git_domain::sharing_types::ShareTreeEntry;
  static constexpr std::string_view name = "ShareTreeEntry";
  static constexpr auto fields = std::make_tuple(
      field("entryId", &R::entry_id), field("path", &R::path, WhenAbsent::Null),
      field("displayName", &R::display_name), field("pathEncoding", &R::path_encoding),
      field("selectable", &R::selectable),
      field("selectionDisabledReason", &R::selection_disabled_reason, WhenAbsent::Null), field("kind", &R::kind),
      field("state", &R::state), field("childCount", &R::child_count, WhenAbsent::Null));
};

template <>
struct git_domain::json::RecordTraits<git_domain::sharing_types::ShareBlockingPath> {
  using R = git_domain::sharing_types::ShareBlockingPath;
  static constexpr std::string_view name = "ShareBlockingPath";
  static constexpr auto fields = std::make_tuple(field("entryId", &R::entry_id),
                                                 field("displayName", &R::display_name), field("reason", &R::reason));
};
