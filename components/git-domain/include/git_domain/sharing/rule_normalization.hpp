#pragma once
// Checking share-rule paths and turning a rule list as the user edited it
// into the normalised list that is digested, evaluated and sent to the
// sharing service. Everything here is pure computation over values.

#include <compare>
#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "git_domain/kvr_error.hpp"
#include "git_domain/sharing/path_rejection.hpp"
#include "git_domain/sharing/share_rule.hpp"

namespace git_domain::sharing {

// Limits of one rule list and of one rule path.
inline constexpr std::size_t kMaxRules = 2000;            // rules given to normalize_rules
inline constexpr std::size_t kMaxRuleSetBytes = 262144;   // compact JSON of the normalised list
inline constexpr std::size_t kMaxPathNames = 64;          // names between '/'
inline constexpr std::size_t kMaxNameLength = 200;        // bytes, and UTF-16 code units
inline constexpr std::size_t kMaxPathLength = 768;        // bytes, and UTF-16 code units

// The canonical form of a rule path: trailing slashes removed, nothing else
// rewritten (no case folding, no Unicode normalisation). A path that cannot
// safely name an entry on every platform recipients may clone to is refused.
std::expected<std::string, PathRejection> canonicalize_path(std::string_view path);

// True for a name that Git or Windows would resolve to the repository's own
// .git folder (".git" in any case, ".git" followed by dots and spaces, and
// the short name "git~" followed by digits), also when zero-width, joiner or
// direction characters are mixed in, which some file systems ignore.
bool is_protected_git_alias(std::string_view name);

// True for a character that is drawn as nothing: the Unicode
// default-ignorable characters (zero-width spaces and joiners, the soft
// hyphen, the direction marks, embeddings, overrides and isolates, the
// byte-order mark, variation selectors, fillers and tags). File systems that
// compare names loosely skip some of them, and a name shown to a person reads
// the same with or without them.
bool is_invisible_character(char32_t c);

// The number of UTF-16 code units of the text (a character above U+FFFF
// counts two). A byte that does not start a well-formed UTF-8 sequence counts
// one, as its replacement character would.
std::size_t utf16_len(std::string_view text);

// Why a rule list was refused.
struct PathInvalid {
  std::string path;  // as the caller had it, not trimmed
  PathRejection rejection;
  friend bool operator==(const PathInvalid&, const PathInvalid&) = default;
};
struct Conflicting {
  std::string path;  // canonical
  friend bool operator==(const Conflicting&, const Conflicting&) = default;
};
struct TooMany {
  friend bool operator==(const TooMany&, const TooMany&) = default;
};
struct TooLarge {
  friend bool operator==(const TooLarge&, const TooLarge&) = default;
};
struct ScopeEmpty {
  friend bool operator==(const ScopeEmpty&, const ScopeEmpty&) = default;
};
using NormalizeError = std::variant<PathInvalid, Conflicting, TooMany, TooLarge, ScopeEmpty>;

// The KVR-SHARE error that reports the refusal to the user.
KvrError to_kvr_error(const NormalizeError& error);

// Canonical paths, duplicates dropped, conflicts refused, rules that change
// nothing dropped, then sorted in canonical order and measured. The result
// may be empty (a list of exclude rules only excludes from nothing).
std::expected<std::vector<ShareRule>, NormalizeError> normalize_rules(std::span<const ShareRule> rules);

// The canonical order: fewer '/' first, then the path bytes as unsigned
// bytes, then include before exclude, then file rules before folder rules.
std::strong_ordering compare_canonical(const ShareRule& a, const ShareRule& b);

// True when the rules hold a folder rule of the kind opposite to A's that
// lies strictly between A and B (A's path its proper ancestor, its path a
// proper ancestor of B's).
bool has_opposite_between(std::span<const ShareRule> rules, const ShareRule& ancestor, const ShareRule& descendant);

// Whether `ancestor` is a proper ancestor path of `path` (byte comparison).
bool is_proper_ancestor(std::string_view ancestor, std::string_view path);

// The size of the list written as compact JSON ([{"path":..,"kind":..,"isDir":..},..]),
// exact for canonical paths, which hold nothing JSON must escape.
std::size_t compact_json_size(std::span<const ShareRule> rules);

}  // namespace git_domain::sharing
