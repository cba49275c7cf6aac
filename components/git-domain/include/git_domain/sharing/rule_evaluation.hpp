#pragma once
// What a share's rules say about one path of the source tree: not shared,
// shared by a rule naming it, shared through a folder rule above it,
// excluded by a rule naming it, or (for a folder) partly overturned below.
// The rules are expected normalised and the path canonical; nothing here
// checks either, every comparison is on bytes.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

#include "git_domain/enum_table.hpp"
#include "git_domain/sharing/share_rule.hpp"

namespace git_domain::sharing {

enum class SharePathState : std::uint8_t {
  NotShared,
  SharedExplicit,
  SharedInherited,
  Partial,
  Excluded,
};

inline constexpr std::array<EnumEntry<SharePathState>, 5> share_path_state_table{{
    {SharePathState::NotShared, "not-shared"},
    {SharePathState::SharedExplicit, "shared-explicit"},
    {SharePathState::SharedInherited, "shared-inherited"},
    {SharePathState::Partial, "partial"},
    {SharePathState::Excluded, "excluded"},
}};
static_assert(positions_match(share_path_state_table));

// The rule that decides the path: among the rules that name it or name a
// folder above it, the deepest; between equally deep ones the later. Null
// when no rule matches. The pointer points into `rules`.
const ShareRule* governing_rule(std::span<const ShareRule> rules, std::string_view path);

// True when the governing rule exists and includes.
bool is_path_shared(std::span<const ShareRule> rules, std::string_view path);

// The state shown for a tree entry; `is_folder` lets a folder become partial
// when a rule of the other kind lies anywhere below it.
SharePathState effective_state(std::span<const ShareRule> rules, std::string_view path, bool is_folder);

}  // namespace git_domain::sharing

template <>
struct git_domain::json::EnumTraits<git_domain::sharing::SharePathState> {
  static constexpr std::string_view name = "SharePathState";
  static constexpr auto values = enum_text_pairs(git_domain::sharing::share_path_state_table);
};
