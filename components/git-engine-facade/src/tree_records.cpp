/*
 * Turns the text of tree reads into checked values and back. Ids and folder paths are vetted
 * before they become git arguments, records from `git ls-tree` are split into typed entries, and a
 * page's position is packed into a cursor that is unpacked on the next request. The functions
 * share no state and report bad input through their return value. Decoding proves just the shape
 * of a cursor; whether it fits a live listing is for the session registry to decide.
 */
#include "git_engine_facade/tree_records.hpp"

#include <charconv>
#include <limits>

#include "git_domain/sha256.hpp"
#include "git_domain/text.hpp"

namespace git_engine {

using git_domain::KvrError;
using git_domain::Result;
using git_domain::Status;
using git_domain::fail;

namespace {

constexpr std::size_t kMaxDirectoryBytes = 4096;
// Counts the prefix too. A 32-digit session id, a 64-digit tree id, a 32-digit digest, a 20-digit
// offset and three colons make 151 bytes, so 4 + 302 = 306 characters, which fits.
constexpr std::size_t kMaxCursorLength = 512;
constexpr std::string_view kCursorPrefix = "vrt1";

KvrError record_format_error() {
  return KvrError::git_command_failed(kLsTreeLabel, std::nullopt, "a tree entry was not in the format Git documents");
}

KvrError malformed_cursor() {
  return KvrError::invalid_input(
      "this folder listing cursor is not one this application issued; reopen the folder to start a new listing");
}

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// A decimal unsigned 64-bit number with an optional leading "+", nothing else.
std::optional<std::uint64_t> parse_u64(std::string_view text) {
  // from_chars takes no leading "+" itself, so one is removed here; "++5" still fails because the
  // second one reaches it.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Overflow shows up in `ec`, trailing text in `end`: "12a" parses as 12 but stops at the "a" and
  // is refused.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool is_object_id(std::string_view text) {
  return (text.size() == 40 || text.size() == 64) && git_domain::text::is_hex(text);
}

Status check_pinned(std::string_view oid) {
  if (is_object_id(oid)) return git_domain::ok();
  return fail(KvrError::invalid_input("a tree read has to name an object id, so it stays pinned to one reviewed snapshot"));
}

// The path is handed to git as an argument, where a leading "-" could read as an option and a
// leading ":" as pathspec magic. An empty path is refused, so a caller that means the root has to
// skip this check.
Status check_directory(std::string_view directory) {
  if (directory.empty()) return fail(KvrError::invalid_input("a folder path cannot be empty"));
  if (directory.size() > kMaxDirectoryBytes) {
    return fail(KvrError::invalid_input("that folder path is too long to read"));
  }
  const char first = directory.front();
  if (first == '-' || first == '/' || first == ':') {
    return fail(KvrError::invalid_input("a folder path has to be relative to the repository root"));
  }
  if (directory.back() == '/') return fail(KvrError::invalid_input("name the folder without a trailing slash"));
  std::size_t pos = 0;
  while (true) {
    const std::size_t slash = directory.find('/', pos);
    const std::string_view segment =
        directory.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
    if (segment.empty() || segment == "." || segment == "..") {
      return fail(KvrError::invalid_input("a folder path cannot contain an empty, \".\" or \"..\" segment"));
    }
    if (slash == std::string_view::npos) break;
    pos = slash + 1;
  }
  for (const char c : directory) {
    // Unsigned, so bytes of non-ASCII names (0x80 and up) do not turn negative and pass for
    // control characters where char is signed.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || c == '*' || c == '?' || c == '\\') {
      return fail(KvrError::invalid_input("that folder name contains characters a tree read cannot address"));
    }
  }
  return git_domain::ok();
}

// Expects one record without its NUL: mode, type and id, then a tab and the path. The first tab
// ends the head, so later tabs stay in the path. The head must be UTF-8 but the path is not
// checked, because file names in git may hold other bytes.
Result<TreeRecord> parse_record(std::string_view record, std::uint64_t ordinal, bool long_listing) {
  const std::size_t tab = record.find('\t');
  if (tab == std::string_view::npos) return fail(record_format_error());
  const std::string_view head = record.substr(0, tab);
  if (!git_domain::text::is_valid_utf8(head)) return fail(record_format_error());
  const std::string_view path = record.substr(tab + 1);
  if (path.empty()) return fail(record_format_error());

  std::vector<std::string_view> tokens;
  std::size_t i = 0;
  // Stops after four tokens: mode, type, id and, in a long listing, size. Runs of spaces, which
  // pad the size column, give no empty tokens.
  while (i < head.size() && tokens.size() < 4) {
    while (i < head.size() && is_ascii_space(head[i])) ++i;
    const std::size_t begin = i;
    while (i < head.size() && !is_ascii_space(head[i])) ++i;
    if (i > begin) tokens.push_back(head.substr(begin, i - begin));
  }
  if (tokens.size() < 3) return fail(record_format_error());
  const std::string_view mode = tokens[0];
  const std::string_view type = tokens[1];
  const std::string_view oid = tokens[2];
  if (!is_object_id(oid)) return fail(record_format_error());

  TreeRecord out;
  if (type == "tree") {
    out.kind = TreeEntryKind::Dir;
  } else if (type == "commit") {
    out.kind = TreeEntryKind::Gitlink;
  } else if (type == "blob") {
    out.kind = (mode.size() >= 6 && mode.ends_with("120000")) ? TreeEntryKind::Symlink : TreeEntryKind::File;
  } else {
    return fail(record_format_error());
  }
  // git prints "-" as the size of trees and submodules.
  if (long_listing && tokens.size() >= 4) out.size = parse_u64(tokens[3]);
  out.path = std::string(path);
  out.oid = std::string(oid);
  out.mode = std::string(mode);
  out.ordinal = ordinal;
  return out;
}

// `needle` has to be lower-case already, as the haystack side alone is folded, and just for A to
// Z. An empty needle matches everything.
bool contains_ascii_insensitive(std::string_view haystack, std::string_view needle) {
  if (haystack.size() < needle.size()) return false;
  const std::size_t last = haystack.size() - needle.size();
  for (std::size_t start = 0; start <= last; ++start) {
    std::size_t k = 0;
    while (k < needle.size() && ascii_lower(haystack[start + k]) == needle[k]) ++k;
    if (k == needle.size()) return true;
  }
  return false;
}

// A length goes before each text, so {"ab", "c"} and {"a", "bc"} hash differently although their
// joined bytes are equal.
std::string digest_hex(const std::vector<std::string_view>& texts) {
  git_domain::sha256::Hasher hasher;
  for (const std::string_view text : texts) {
    const auto length = static_cast<std::uint64_t>(text.size());
    char prefix[8];
    // Big-endian whatever the machine: length 258 is written as six zero bytes, then 1 and 2.
    for (int k = 0; k < 8; ++k) prefix[k] = static_cast<char>((length >> (56 - 8 * k)) & 0xFF);
    hasher.update(std::string_view(prefix, sizeof prefix));
    hasher.update(text);
  }
  const git_domain::sha256::Digest digest = hasher.finish();
  // Half of the SHA-256 digest is kept, as 32 hexadecimal digits.
  return git_domain::text::to_hex(std::string_view(reinterpret_cast<const char*>(digest.data()), 16));
}

std::string encode_cursor(std::string_view session_id, std::string_view tree, std::string_view directory_digest,
                          std::uint64_t offset) {
  std::string plain;
  plain.reserve(session_id.size() + tree.size() + directory_digest.size() + 24);
  plain.append(session_id).append(":").append(tree).append(":").append(directory_digest).append(":");
  plain += std::to_string(offset);
  return std::string(kCursorPrefix) + git_domain::text::to_hex(plain);
}

Result<CursorBinding> decode_cursor(std::string_view cursor) {
  // The prefix has four characters, so an even total means an even number of digits, and `hex[i +
  // 1]` below stays in range.
  if (cursor.size() < kCursorPrefix.size() || cursor.size() > kMaxCursorLength || cursor.size() % 2 != 0 ||
      !cursor.starts_with(kCursorPrefix)) {
    return fail(malformed_cursor());
  }
  const std::string_view hex = cursor.substr(kCursorPrefix.size());
  std::string plain;
  plain.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int hi = hex_value(hex[i]);
    const int lo = hex_value(hex[i + 1]);
    if (hi < 0 || lo < 0) return fail(malformed_cursor());
    plain += static_cast<char>((hi << 4) | lo);
  }
  if (!git_domain::text::is_valid_utf8(plain)) return fail(malformed_cursor());

  std::vector<std::string_view> parts;
  std::string_view rest = plain;
  while (true) {
    const std::size_t colon = rest.find(':');
    parts.push_back(rest.substr(0, colon));
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  if (parts.size() != 4) return fail(malformed_cursor());
  const auto offset = parse_u64(parts[3]);
  if (!offset) return fail(malformed_cursor());
  return CursorBinding{std::string(parts[0]), std::string(parts[1]), std::string(parts[2]), *offset};
}

}  // namespace git_engine
