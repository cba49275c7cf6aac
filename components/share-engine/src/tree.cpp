/*
 * Turns raw git tree records into share entries and manifest totals. A record's path first goes
 * through project, which either yields a usable rule path or a reason why it is blocked; only a
 * usable path is evaluated against the rules. Folder pages and searches both build their results
 * through entry, while ManifestWalk applies the same projection to a stream of records and keeps
 * counters, capped lists and the folders it is skipping. Ids and digests are SHA-256 over
 * length-prefixed fields, and text meant for display is escaped separately from the path used for
 * matching.
 */
#include "tree.hpp"

#include <algorithm>

#include "git_domain/sha256.hpp"
#include "git_domain/sharing/rule_evaluation.hpp"
#include "git_domain/sharing/rule_normalization.hpp"
#include "utf8.hpp"

namespace share_engine::tree {

using git_domain::KvrError;
using git_domain::Result;
using git_domain::sharing::PathRejection;
using git_domain::sharing::SharePathState;

namespace {

// Folds the detailed rejections into the few reasons an entry can carry. The switch names each
// kind and has no default, so a compiler can warn when a new kind is added; the last group shares
// the value returned after the switch.
SharePathBlockReason reason_for(PathRejection rejection) {
  switch (rejection) {
    case PathRejection::ZeroByte:
    case PathRejection::ControlCharacter: return SharePathBlockReason::ControlCharacter;
    case PathRejection::Backslash:
    case PathRejection::TooDeep:
    case PathRejection::PathTooLong:
    case PathRejection::PathTooLongUtf16:
    case PathRejection::NameTooLong:
    case PathRejection::NameTooLongUtf16:
    case PathRejection::WindowsReservedCharacter:
    case PathRejection::TrailingDotOrSpace:
    case PathRejection::WindowsDeviceName: return SharePathBlockReason::WindowsIncompatibleName;
    case PathRejection::GitDirectoryAlias: return SharePathBlockReason::ProtectedGitAlias;
    case PathRejection::EmptyPath:
    case PathRejection::LeadingSlash:
    case PathRejection::TrailingSlash:
    case PathRejection::EmptyName:
    case PathRejection::DotName:
    case PathRejection::DotDotName:
    case PathRejection::UnpairedSurrogate: break;
  }
  return SharePathBlockReason::InvalidUtf8;
}

// Empty input counts as valid. The loop steps by the decoded length, so it relies on decode_at
// giving at least one byte for a valid sequence.
bool valid_utf8(std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    const auto d = utf8::decode_at(bytes, at);
    if (!d.valid) return false;
    at += d.length;
  }
  return true;
}

void append_hex_byte(std::string& out, unsigned char byte) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += "\\x";
  out.push_back(kHex[byte >> 4]);
  out.push_back(kHex[byte & 0x0F]);
}

// Writes the length big-endian in `width` bytes, at most 8 because of the buffer: a text of 5
// bytes at width 4 is preceded by 00 00 00 05. The prefix keeps neighbouring fields apart, so "ab"
// then "c" does not hash like "a" then "bc".
void feed_length_prefixed(git_domain::sha256::Hasher& hasher, std::string_view text, int width) {
  unsigned char length[8];
  const std::uint64_t n = text.size();
  for (int i = 0; i < width; ++i) length[i] = static_cast<unsigned char>(n >> (8 * (width - 1 - i)));
  hasher.update(length, static_cast<std::size_t>(width));
  hasher.update(text);
}

}  // namespace

std::expected<std::string, SharePathBlockReason> project(std::string_view path) {
  // Checked first, so that canonicalize_path sees only well-formed text and bad bytes get their
  // own reason.
  if (!valid_utf8(path)) return std::unexpected(SharePathBlockReason::InvalidUtf8);
  auto canonical = git_domain::sharing::canonicalize_path(path);
  if (!canonical) return std::unexpected(reason_for(canonical.error()));
  // A path that canonicalization would rewrite is blocked and not silently renamed, because the
  // rule path must be byte for byte the path git has.
  if (*canonical != path) return std::unexpected(SharePathBlockReason::WindowsIncompatibleName);
  return std::move(*canonical);
}

void push_escaped(std::string& out, std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const auto d = utf8::decode_at(text, at);
    // Covers the C0 controls, DEL and the C1 range. A C1 character takes two bytes in UTF-8 and
    // each is escaped, so U+0085 becomes \xC2\x85.
    const bool control = d.valid && (d.code_point < 0x20 || (d.code_point >= 0x7F && d.code_point <= 0x9F));
    if (control || !d.valid) {
      for (std::size_t i = 0; i < d.length; ++i) append_hex_byte(out, static_cast<unsigned char>(text[at + i]));
    } else {
      out.append(text.substr(at, d.length));
    }
    at += d.length;
  }
}

std::string escape_bytes_for_display(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t at = 0;
  while (at < bytes.size()) {
    // The longest valid prefix goes through push_escaped; the ill-formed
    // sequence after it is written byte by byte.
    std::size_t end = at;
    utf8::Decoded d{};
    while (end < bytes.size()) {
      d = utf8::decode_at(bytes, end);
      if (!d.valid) break;
      end += d.length;
    }
    push_escaped(out, bytes.substr(at, end - at));
    // When the prefix reached the end, d still holds the last valid character, which is already
    // written. Leaving here keeps it from being written again as hex.
    if (end >= bytes.size()) break;
    for (std::size_t i = 0; i < d.length; ++i) append_hex_byte(out, static_cast<unsigned char>(bytes[end + i]));
    at = end + d.length;
  }
  return out;
}

void push_capped(std::vector<std::string>& list, std::string value, std::uint64_t cap, bool& truncated) {
  if (list.size() < cap) {
    list.push_back(std::move(value));
  } else {
    truncated = true;
  }
}

ShareTreeEntryKind entry_kind(git_engine::TreeEntryKind kind) {
  switch (kind) {
    case git_engine::TreeEntryKind::File: return ShareTreeEntryKind::File;
    case git_engine::TreeEntryKind::Dir: return ShareTreeEntryKind::Dir;
    case git_engine::TreeEntryKind::Symlink: return ShareTreeEntryKind::Symlink;
    case git_engine::TreeEntryKind::Gitlink: return ShareTreeEntryKind::Gitlink;
  }
  return ShareTreeEntryKind::File;
}

// Hashes the raw path and not the projected one, so a path that cannot be shared still gets an id,
// and a blocking path has the same id as its tree entry.
std::string entry_id(std::string_view tree_oid, std::string_view path) {
  git_domain::sha256::Hasher hasher;
  for (std::string_view part : {std::string_view("share-tree-entry"), tree_oid, path}) {
    feed_length_prefixed(hasher, part, 8);
  }
  return hasher.finish_hex();
}

// The display name and id are set before the projection, so an entry that cannot be selected can
// still be shown and told apart. Rules are matched on the full path, while the name serves only
// for display.
ShareTreeEntry entry(std::string_view tree_oid, std::string_view path, std::string_view name, ShareTreeEntryKind kind,
                     const rules::RuleSet* draft_rules) {
  ShareTreeEntry out;
  out.display_name = escape_bytes_for_display(name);
  out.entry_id = entry_id(tree_oid, path);
  out.kind = kind;
  out.child_count = std::nullopt;
  auto projected = project(path);
  if (!projected) {
    out.path = std::nullopt;
    out.path_encoding = git_domain::sharing_types::SharePathEncoding::Unprojectable;
    out.selectable = false;
    out.selection_disabled_reason = projected.error();
    // Without a rule path there is nothing to evaluate, so the state is fixed whatever the draft
    // rules say.
    out.state = SharePathState::NotShared;
    return out;
  }
  out.path_encoding = git_domain::sharing_types::SharePathEncoding::Utf8;
  out.selectable = true;
  out.selection_disabled_reason = std::nullopt;
  out.state = draft_rules == nullptr ? SharePathState::NotShared
                                     : git_domain::sharing::effective_state(draft_rules->rules, *projected,
                                                                            kind == ShareTreeEntryKind::Dir);
  // Moved last, since the state above is computed from the same string.
  out.path = std::move(*projected);
  return out;
}

ShareTreeEntry child_entry(std::string_view tree_oid, const std::optional<std::string>& folder,
                           const git_engine::TreeRecord& record, const rules::RuleSet* draft_rules) {
  // With folder "src" and record "main.cpp" the path is "src/main.cpp" and the name stays
  // "main.cpp". At the root no slash is added, since a leading one would not be a valid rule path.
  std::string path = folder && !folder->empty() ? *folder + "/" + record.path : record.path;
  return entry(tree_oid, path, record.path, entry_kind(record.kind), draft_rules);
}

ShareTreeEntry search_entry(std::string_view tree_oid, const git_engine::TreeWalkRecord& record,
                            const rules::RuleSet* draft_rules) {
  return entry(tree_oid, record.path, record.path, entry_kind(record.kind), draft_rules);
}

// More lenient than project: a folder whose canonical form differs from the input is accepted and
// the canonical form returned. Only a rejected path fails, and the error carries the text as
// requested.
Result<std::string> canonical_directory(std::string_view folder) {
  auto canonical = git_domain::sharing::canonicalize_path(folder);
  if (!canonical) return git_domain::fail(KvrError::share_rule_path_invalid(folder, canonical.error()));
  return std::move(*canonical);
}

void ManifestWalk::prune(std::string_view path) {
  std::string prefix(path);
  // The slash limits the match to the folder's contents: pruning "lib" skips "lib/a.c" but not
  // "library/a.c".
  prefix.push_back('/');
  pruned_prefixes_.push_back(std::move(prefix));
}

// Takes one record through three gates: inside a pruned folder, not projectable, not shared. Only
// files and symlinks that pass all three add to the totals.
void ManifestWalk::visit(const git_engine::TreeWalkRecord& record) {
  const std::string_view path = record.path;
  // Drops the prefixes that the current path is not under. This relies on the listing order: once
  // a path outside "lib/" arrives, no more of its contents follow. A prefix that survives means
  // the record lies in a pruned folder.
  std::erase_if(pruned_prefixes_, [&](const std::string& prefix) {
    return !(path.size() > prefix.size() && path.starts_with(prefix));
  });
  if (!pruned_prefixes_.empty()) return;

  const ShareTreeEntryKind kind = entry_kind(record.kind);
  auto projected = project(path);
  if (!projected) {
    if (blocking_paths_.size() >= kMaxBlockingPaths) {
      truncated_ = true;
    } else {
      blocking_paths_.push_back(
          ShareBlockingPath{entry_id(tree_oid_, path), escape_bytes_for_display(path), projected.error()});
    }
    // The contents would carry the same bad name in their paths, so the folder's single entry
    // stands for them all and does not use up the list.
    if (kind == ShareTreeEntryKind::Dir) prune(path);
    return;
  }
  if (kind == ShareTreeEntryKind::Dir) {
    const auto state = git_domain::sharing::effective_state(rules_.rules, *projected, true);
    // A partial folder stays open because shared paths may lie below it. In any other unshared
    // state its contents are skipped without being projected, so they add no blocking paths.
    if (state != SharePathState::SharedExplicit && state != SharePathState::SharedInherited &&
        state != SharePathState::Partial) {
      prune(path);
    }
    return;
  }
  if (!git_domain::sharing::is_path_shared(rules_.rules, *projected)) return;
  switch (kind) {
    case ShareTreeEntryKind::Symlink:
      ++file_count_;
      total_bytes_ += record.size.value_or(0);
      // Copied here and moved on the next line, as the path goes into both lists; swapping the two
      // would list an empty path. A record without a size counts as 0 bytes.
      push_capped(included_symlinks_, *projected, kMaxIncludedSymlinks, truncated_);
      push_capped(sampled_paths_, std::move(*projected), sample_limit_, truncated_);
      break;
    case ShareTreeEntryKind::Gitlink:
      // A gitlink is listed as excluded even though the rules cover its path, and it adds nothing
      // to the file count, bytes or samples.
      push_capped(excluded_gitlinks_, std::move(*projected), kMaxExcludedGitlinks, truncated_);
      break;
    case ShareTreeEntryKind::File:
      ++file_count_;
      total_bytes_ += record.size.value_or(0);
      push_capped(sampled_paths_, std::move(*projected), sample_limit_, truncated_);
      break;
    case ShareTreeEntryKind::Dir: break;
  }
}

// Findings are hashed in the order given, so the same findings in another order give another
// digest. An empty list still hashes the tag, the zero byte and a count of zero.
std::string findings_digest(const std::vector<git_domain::sharing_types::ShareScanFinding>& findings) {
  git_domain::sha256::Hasher hasher;
  hasher.update(kShareFindingsTag);
  const unsigned char zero = 0;
  hasher.update(&zero, 1);
  const auto count = static_cast<std::uint32_t>(findings.size());
  // Shifting the bytes out by hand makes the digest independent of the machine's byte order: 3
  // findings give 00 00 00 03.
  const unsigned char count_bytes[4] = {static_cast<unsigned char>(count >> 24), static_cast<unsigned char>(count >> 16),
                                        static_cast<unsigned char>(count >> 8), static_cast<unsigned char>(count)};
  hasher.update(count_bytes, 4);
  for (const auto& finding : findings) {
    feed_length_prefixed(hasher, finding.path, 4);
    feed_length_prefixed(hasher, finding.scanner_rule, 4);
    feed_length_prefixed(hasher, finding.subject_digest, 4);
  }
  return hasher.finish_hex();
}

}  // namespace share_engine::tree
