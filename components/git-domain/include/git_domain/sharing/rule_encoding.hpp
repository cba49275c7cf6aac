#pragma once
// The canonical byte form of a rule list and its SHA-256 digest, so a rule
// set can be identified and compared however its JSON was written. Only lists
// in canonical order are comparable: callers digest what normalize_rules gave.

#include <span>
#include <string>
#include <string_view>

#include "git_domain/sharing/share_rule.hpp"

namespace git_domain::sharing {

// The tag that opens every encoding (followed by one zero byte).
inline constexpr std::string_view kShareRulesTag = "tarnwick.share-rules.v1";

// Tag, 0x00, the rule count (u32 big-endian), then per rule the path length
// (u32 big-endian), the path's UTF-8 bytes, the kind byte and the folder byte.
// Encodes the rules in the order given; it neither sorts nor checks them.
std::string encode_rules(std::span<const ShareRule> rules);

// SHA-256 of encode_rules as 64 lower-case hexadecimal digits.
std::string canonical_digest(std::span<const ShareRule> rules);

}  // namespace git_domain::sharing
