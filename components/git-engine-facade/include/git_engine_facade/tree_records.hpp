#pragma once
// Entries of a committed tree as `git ls-tree -z` lists them, the checks on
// the folder paths a tree read may name, and the short digests and cursors
// that bind a folder page to the listing it came from.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git_domain/result.hpp"

namespace git_engine {

enum class TreeEntryKind : std::uint8_t { File, Dir, Symlink, Gitlink };

// One entry of `git ls-tree` output.
struct TreeRecord {
  // The entry's path exactly as git wrote it (not necessarily UTF-8): the
  // name within the folder in a page, the path from the root in a walk.
  std::string path;
  std::string oid;
  std::string mode;
  TreeEntryKind kind = TreeEntryKind::File;
  std::optional<std::uint64_t> size;  // only from a long listing, for blobs
  std::uint64_t ordinal = 0;          // position in the whole folder listing

  friend bool operator==(const TreeRecord&, const TreeRecord&) = default;
};

// One entry as the walk and the search deliver it.
struct TreeWalkRecord {
  std::string path;
  std::string oid;
  TreeEntryKind kind = TreeEntryKind::File;
  std::optional<std::uint64_t> size;

  friend bool operator==(const TreeWalkRecord&, const TreeWalkRecord&) = default;
};

// The result of a path search.
struct TreeMatches {
  std::vector<TreeWalkRecord> matches;  // in git's order
  std::uint32_t limit = 0;              // the cap that was applied
  bool truncated = false;               // a further match existed beyond the cap
};

// What a folder-listing cursor carries.
struct CursorBinding {
  std::string session_id;
  std::string tree;
  std::string directory_digest;
  std::uint64_t offset = 0;

  friend bool operator==(const CursorBinding&, const CursorBinding&) = default;
};

// The label every record error names.
inline constexpr std::string_view kLsTreeLabel = "git ls-tree -z";

// Exactly 40 or 64 hexadecimal digits of either case.
bool is_object_id(std::string_view text);

// Refuses a tree read that does not name an object id, so every read stays
// pinned to one reviewed snapshot.
git_domain::Status check_pinned(std::string_view oid);

// Refuses folder paths that a tree read cannot address: empty, too long,
// absolute or option-like, with a trailing slash, empty / "." / ".."
// segments, control characters or glob characters.
git_domain::Status check_directory(std::string_view directory);

// Parses one record (without its NUL): "<mode> <type> <oid>[ <size>]\t<path>".
// `long_listing` says the listing was asked for with sizes.
git_domain::Result<TreeRecord> parse_record(std::string_view record, std::uint64_t ordinal, bool long_listing);

// ASCII case-insensitive containment of a lower-case, non-empty needle.
bool contains_ascii_insensitive(std::string_view haystack, std::string_view needle);

// The first 16 bytes of the SHA-256 of every text prefixed by its length as
// a big-endian 64-bit number, in lower-case hexadecimal (32 digits). The
// length prefixes keep ("ab", "c") and ("a", "bc") apart.
std::string digest_hex(const std::vector<std::string_view>& texts);

// "vrt1" followed by the hexadecimal form of "<session>:<tree>:<digest>:<offset>".
std::string encode_cursor(std::string_view session_id, std::string_view tree, std::string_view directory_digest,
                          std::uint64_t offset);
git_domain::Result<CursorBinding> decode_cursor(std::string_view cursor);

}  // namespace git_engine
