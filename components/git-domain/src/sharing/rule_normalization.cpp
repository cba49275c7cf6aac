/*
 * Checks share rules and reduces them to one canonical list. normalize_rules drives the work: it
 * validates each path, folds duplicates, drops rules that change nothing, sorts what is left and
 * checks its size. The first refusal ends the run, so no partial list is returned. Path checks
 * decode UTF-8 strictly, and the same decoder serves the length count and the search for disguised
 * .git names. Failures travel as a variant, which to_kvr_error turns into the general error type.
 */
#include "git_domain/sharing/rule_normalization.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <unordered_map>

#include "git_domain/text.hpp"

namespace git_domain::sharing {

namespace {

// Decodes one UTF-8 character at `pos`; gives its code point and advances
// `pos`, or gives nothing (and leaves `pos`) for an ill-formed sequence:
// overlong forms, encoded surrogates and values above U+10FFFF included.
std::optional<char32_t> next_char(std::string_view s, std::size_t& pos) {
  // The caller must make sure that `pos` is inside the text; there is no check for it here.
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  std::size_t len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return std::nullopt;
  }
  if (pos + len > s.size()) return std::nullopt;
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[pos + i]);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    // Each continuation byte adds six bits. E2 82 AC starts with 2, becomes 0x82 and ends as
    // 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  // `min` is the smallest value that needs this many bytes. C0 AF decodes to 0x2F, which is below
  // 0x80 and so overlong; ED A0 80 decodes to 0xD800, a surrogate.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  pos += len;
  return cp;
}

bool is_windows_reserved(char32_t c) {
  switch (c) {
    case '"':
    case '*':
    case ':':
    case '<':
    case '>':
    case '?':
    case '|':
      return true;
    default:
      return false;
  }
}

bool is_windows_device_name(std::string_view name) {
  // Windows reserves these names whatever extension follows, so only the part before the first dot
  // counts: "nul.tar.gz" is judged as NUL. COM0 and COM10 are not matched.
  const std::string_view stem = name.substr(0, name.find('.'));
  const std::string upper = text::ascii_upper(stem);
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
  if (upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT"))) {
    return upper[3] >= '1' && upper[3] <= '9';
  }
  return false;
}

// The checks of one name, in the order that decides which refusal wins.
std::optional<PathRejection> check_name(std::string_view name) {
  if (name.empty()) return PathRejection::EmptyName;
  if (name == ".") return PathRejection::DotName;
  if (name == "..") return PathRejection::DotDotName;
  for (std::size_t pos = 0; pos < name.size();) {
    const auto c = next_char(name, pos);
    // Ill-formed text cannot come from a parsed JSON string; refusing it here
    // keeps raw bytes that no platform could write out of every rule.
    if (!c) return PathRejection::UnpairedSurrogate;
    if (*c == 0) return PathRejection::ZeroByte;
    if (*c < 0x20 || *c == 0x7F) return PathRejection::ControlCharacter;
    if (is_windows_reserved(*c)) return PathRejection::WindowsReservedCharacter;
  }
  // back() needs a non-empty name, which the first check has ensured.
  if (name.back() == ' ' || name.back() == '.') return PathRejection::TrailingDotOrSpace;
  if (is_windows_device_name(name)) return PathRejection::WindowsDeviceName;
  if (is_protected_git_alias(name)) return PathRejection::GitDirectoryAlias;
  if (name.size() > kMaxNameLength) return PathRejection::NameTooLong;
  if (utf16_len(name) > kMaxNameLength) return PathRejection::NameTooLongUtf16;
  return std::nullopt;
}

std::size_t slash_count(std::string_view path) { return static_cast<std::size_t>(std::ranges::count(path, '/')); }

std::strong_ordering compare_bytes(std::string_view a, std::string_view b) {
  const std::size_t common = std::min(a.size(), b.size());
  // An empty view may hold a null pointer, which must not be passed to memcmp.
  if (common != 0) {
    const int c = std::memcmp(a.data(), b.data(), common);  // memcmp compares unsigned bytes
    if (c != 0) return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
  }
  // When one text is the beginning of the other, the shorter comes first.
  return a.size() <=> b.size();
}

}  // namespace

// Counts characters above U+FFFF as two units, since UTF-16 stores them as a surrogate pair. An
// ill-formed byte counts as one unit and decoding resumes at the next byte, so the loop moves on
// with whatever input it gets.
std::size_t utf16_len(std::string_view text) {
  std::size_t units = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const auto c = next_char(text, pos);
    if (!c) {
      ++pos;
      ++units;
      continue;
    }
    units += *c > 0xFFFF ? 2 : 1;
  }
  return units;
}

// These characters are dropped before a name is compared with .git, so that one hidden inside the
// name cannot disguise it.
bool is_invisible_character(char32_t c) {
  return c == 0x00AD || c == 0x034F || c == 0x061C || c == 0x115F || c == 0x1160 || c == 0x17B4 || c == 0x17B5 ||
         (c >= 0x180B && c <= 0x180F) || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2060 && c <= 0x206F) || c == 0x3164 || (c >= 0xFE00 && c <= 0xFE0F) || c == 0xFEFF ||
         c == 0xFFA0 || (c >= 0x1BCA0 && c <= 0x1BCA3) || (c >= 0x1D173 && c <= 0x1D17A) ||
         (c >= 0xE0000 && c <= 0xE0FFF);
}

namespace {

// The name without its invisible characters; ill-formed bytes are kept.
std::string without_invisible(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t pos = 0; pos < name.size();) {
    const std::size_t start = pos;
    const auto c = next_char(name, pos);
    if (!c) {
      out += name[pos++];
      continue;
    }
    if (!is_invisible_character(*c)) out.append(name.substr(start, pos - start));
  }
  return out;
}

}  // namespace

// Matches ".GIT", ".git. ." and "git~1", the last being the form of a Windows short name.
// ".gitignore" does not match, since other characters than dots and spaces follow, and "git~"
// fails for want of a digit.
bool is_protected_git_alias(std::string_view name) {
  const std::string lower = text::ascii_lower(without_invisible(name));
  if (lower == ".git") return true;
  if (lower.size() > 4 && lower.starts_with(".git")) {
    return std::all_of(lower.begin() + 4, lower.end(), [](char c) { return c == '.' || c == ' '; });
  }
  if (lower.size() > 4 && lower.starts_with("git~")) {
    return std::all_of(lower.begin() + 4, lower.end(), [](char c) { return c >= '0' && c <= '9'; });
  }
  return false;
}

std::expected<std::string, PathRejection> canonicalize_path(std::string_view path) {
  if (path.empty()) return std::unexpected(PathRejection::EmptyPath);
  std::string_view trimmed = path;
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
  // A path of slashes alone ends up here and is reported as empty, not as starting with a slash.
  if (trimmed.empty()) return std::unexpected(PathRejection::EmptyPath);
  if (trimmed.front() == '/') return std::unexpected(PathRejection::LeadingSlash);
  if (trimmed.find('\\') != std::string_view::npos) return std::unexpected(PathRejection::Backslash);

  std::vector<std::string_view> names;
  for (std::size_t start = 0;;) {
    const std::size_t slash = trimmed.find('/', start);
    // Two slashes in a row give an empty name, as in "a//b", which check_name then refuses. The
    // views point into the caller's text, so nothing is copied until the path is accepted.
    names.push_back(trimmed.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  // Comes before the name checks, so a path that is too deep is refused for that even when a name
  // is bad too.
  if (names.size() > kMaxPathNames) return std::unexpected(PathRejection::TooDeep);
  for (std::string_view name : names) {
    if (auto rejection = check_name(name)) return std::unexpected(*rejection);
  }
  if (trimmed.size() > kMaxPathLength) return std::unexpected(PathRejection::PathTooLong);
  if (utf16_len(trimmed) > kMaxPathLength) return std::unexpected(PathRejection::PathTooLongUtf16);
  return std::string(trimmed);
}

bool is_proper_ancestor(std::string_view ancestor, std::string_view path) {
  // The slash test stops "docs" from counting as an ancestor of "docs2/a". A path is not its own
  // ancestor, as it has to be longer.
  return path.size() > ancestor.size() && path[ancestor.size()] == '/' && path.starts_with(ancestor);
}

std::strong_ordering compare_canonical(const ShareRule& a, const ShareRule& b) {
  // Fewer slashes sort first, so a folder's rule comes before the rules below it: "b" precedes
  // "a/x".
  if (auto c = slash_count(a.path) <=> slash_count(b.path); c != 0) return c;
  if (auto c = compare_bytes(a.path, b.path); c != 0) return c;
  if (auto c = static_cast<int>(a.kind) <=> static_cast<int>(b.kind); c != 0) return c;
  return static_cast<int>(a.is_dir) <=> static_cast<int>(b.is_dir);
}

// With "a" included, "a/b" excluded and "a/b/c" included, the middle rule lies between the outer
// two. File rules are passed over because they govern nothing below themselves.
bool has_opposite_between(std::span<const ShareRule> rules, const ShareRule& ancestor, const ShareRule& descendant) {
  return std::ranges::any_of(rules, [&](const ShareRule& m) {
    return m.is_dir && m.kind != ancestor.kind && m.path != ancestor.path && m.path != descendant.path &&
           is_proper_ancestor(ancestor.path, m.path) && is_proper_ancestor(m.path, descendant.path);
  });
}

std::size_t compact_json_size(std::span<const ShareRule> rules) {
  if (rules.empty()) return 2;  // []
  // Each rule is {"path":"<path>","kind":"include","isDir":true}: 41 bytes
  // beside the path for true, one more for false; "exclude" is as long as
  // "include". Rules are separated by one comma inside the brackets.
  std::size_t total = 2 + (rules.size() - 1);
  // A folder rule for "docs" takes 4 + 41 = 45 bytes, so a list of it alone takes 47. The sum
  // holds for canonical paths only: canonicalize_path refuses quotes, backslashes and control
  // characters, so no path byte needs escaping.
  for (const ShareRule& rule : rules) total += rule.path.size() + 41 + (rule.is_dir ? 0 : 1);
  return total;
}

std::expected<std::vector<ShareRule>, NormalizeError> normalize_rules(std::span<const ShareRule> rules) {
  if (rules.empty()) return std::unexpected(ScopeEmpty{});
  // The limit is on the rules as given, before duplicates and redundant ones are removed.
  if (rules.size() > kMaxRules) return std::unexpected(TooMany{});

  std::vector<ShareRule> canonical;
  canonical.reserve(rules.size());
  for (const ShareRule& rule : rules) {
    auto path = canonicalize_path(rule.path);
    // The error carries the path as the caller wrote it, not the trimmed form.
    if (!path) return std::unexpected(PathInvalid{rule.path, path.error()});
    canonical.push_back(ShareRule{std::move(*path), rule.kind, rule.is_dir});
  }

  // Duplicates: the first rule for a path is kept; a later one must agree.
  std::vector<ShareRule> unique;
  std::unordered_map<std::string_view, std::size_t> by_path;
  unique.reserve(canonical.size());
  by_path.reserve(canonical.size());
  for (ShareRule& rule : canonical) {
    if (auto it = by_path.find(rule.path); it != by_path.end()) {
      // Paths are compared after trimming, so "docs" and "docs/" meet here. The same kind and
      // folder flag make the later one a harmless repeat; a difference in either is a conflict.
      const ShareRule& kept = unique[it->second];
      if (kept.kind != rule.kind || kept.is_dir != rule.is_dir) return std::unexpected(Conflicting{rule.path});
      continue;
    }
    unique.push_back(std::move(rule));
    by_path.emplace(unique.back().path, unique.size() - 1);  // `unique` never reallocates: reserved above
  }

  // A rule is redundant when a folder rule of the same kind above it decides
  // the same and no folder rule of the other kind lies in between. Walking the
  // ancestors from the nearest outwards: once an opposite folder rule has been
  // passed it lies between the rule and every farther ancestor as well.
  std::vector<ShareRule> kept;
  kept.reserve(unique.size());
  for (const ShareRule& rule : unique) {
    bool opposite_seen = false;
    bool redundant = false;
    std::string_view path = rule.path;
    // For "a/b/c" this looks up "a/b" and then "a". The test for slash == 0 keeps slash - 1 from
    // wrapping round to npos, which would start the search from the end again.
    for (std::size_t slash = path.rfind('/'); slash != std::string_view::npos && !redundant && !opposite_seen;
         slash = slash == 0 ? std::string_view::npos : path.rfind('/', slash - 1)) {
      auto it = by_path.find(path.substr(0, slash));
      if (it == by_path.end()) continue;
      const ShareRule& above = unique[it->second];
      if (!above.is_dir) continue;
      // The ancestor may itself have been found redundant. That does no harm, because the rule
      // that made it so has the same kind and decides the same for everything below.
      if (above.kind == rule.kind) {
        redundant = true;
      } else {
        opposite_seen = true;
      }
    }
    // Copied, not moved: `by_path` holds views of the paths in `unique`, and later rules still
    // look their ancestors up there.
    if (!redundant) kept.push_back(rule);
  }

  // An exclusion matters only below an include folder rule that stayed.
  std::unordered_map<std::string_view, const ShareRule*> kept_by_path;
  kept_by_path.reserve(kept.size());
  for (const ShareRule& rule : kept) kept_by_path.emplace(rule.path, &rule);
  std::vector<ShareRule> result;
  result.reserve(kept.size());
  for (const ShareRule& rule : kept) {
    // Include rules stay without a search. Any kept include folder above is enough for an
    // exclusion, not only the nearest rule. Exclusions alone therefore leave an empty result,
    // which is returned as a success and not as ScopeEmpty.
    bool keep = rule.kind == ShareRuleKind::Include;
    std::string_view path = rule.path;
    for (std::size_t slash = path.rfind('/'); !keep && slash != std::string_view::npos;
         slash = slash == 0 ? std::string_view::npos : path.rfind('/', slash - 1)) {
      auto it = kept_by_path.find(path.substr(0, slash));
      keep = it != kept_by_path.end() && it->second->is_dir && it->second->kind == ShareRuleKind::Include;
    }
    if (keep) result.push_back(rule);
  }

  // Each path occurs once by now, so depth and path settle the order, and the order of the input
  // leaves no trace.
  std::ranges::stable_sort(result, [](const ShareRule& a, const ShareRule& b) { return compare_canonical(a, b) < 0; });
  // Measured on the reduced list, so a bulky input passes if enough of its rules drop out.
  if (compact_json_size(result) > kMaxRuleSetBytes) return std::unexpected(TooLarge{});
  return result;
}

KvrError to_kvr_error(const NormalizeError& error) {
  // One overload per kind of failure: std::visit does not compile if an alternative of the variant
  // has none that accepts it.
  struct Visitor {
    KvrError operator()(const PathInvalid& e) const { return KvrError::share_rule_path_invalid(e.path, e.rejection); }
    KvrError operator()(const Conflicting& e) const { return KvrError::share_rules_conflicting(e.path); }
    KvrError operator()(const TooMany&) const { return KvrError::share_rules_too_many(); }
    KvrError operator()(const TooLarge&) const { return KvrError::share_rule_set_too_large(); }
    KvrError operator()(const ScopeEmpty&) const { return KvrError::share_scope_empty(); }
  };
  return std::visit(Visitor{}, error);
}

}  // namespace git_domain::sharing
