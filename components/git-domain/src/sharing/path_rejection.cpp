/*
 * Supplies the words for a refused path: a fixed sentence per kind of refusal, and a rendering of
 * the path with its control characters made visible. The two functions share no state and can be
 * called in either order. The sentences are string literals, so the returned views stay valid for
 * the whole run, while the escaped path is a new string the caller owns.
 */
#include "git_domain/sharing/path_rejection.hpp"

namespace git_domain::sharing {

std::string_view path_rejection_reason(PathRejection kind) noexcept {
  // Without a default label a compiler can warn when a new kind has no sentence. The limits in the
  // sentences are plain text and do not follow the constants that canonicalize_path checks.
  switch (kind) {
    case PathRejection::EmptyPath:
      return "the path is empty, and a share cannot be rooted at the repository itself";
    case PathRejection::LeadingSlash:
      return "the path starts with a slash, and rules name paths relative to the repository root";
    case PathRejection::TrailingSlash:
      return "the path ends with a slash; name the folder without one";
    case PathRejection::EmptyName:
      return "the path has an empty name between two slashes";
    case PathRejection::DotName:
      return "the path uses \".\" as one of its names";
    case PathRejection::DotDotName:
      return "the path uses \"..\" to step up out of a folder";
    case PathRejection::Backslash:
      return "the path uses a backslash, and repository paths are separated by forward slashes";
    case PathRejection::ZeroByte:
      return "the name contains a zero byte";
    case PathRejection::ControlCharacter:
      return "the name contains a control character";
    case PathRejection::TooDeep:
      return "the path is deeper than 64 levels";
    case PathRejection::PathTooLong:
      return "the whole path is longer than 768 bytes";
    case PathRejection::PathTooLongUtf16:
      return "the whole path is longer than 768 characters as Windows counts them";
    case PathRejection::NameTooLong:
      return "one name in the path is longer than 200 bytes";
    case PathRejection::NameTooLongUtf16:
      return "one name in the path is longer than 200 characters as Windows counts them";
    case PathRejection::UnpairedSurrogate:
      return "the name contains half of a character pair, which cannot be written out safely";
    case PathRejection::WindowsReservedCharacter:
      return "one name uses a character Windows does not allow in a file name: < > : \" | ? *";
    case PathRejection::TrailingDotOrSpace:
      return "one name ends with a space or a dot, which Windows drops silently";
    case PathRejection::WindowsDeviceName:
      return "one name matches a name Windows reserves for a device, such as CON, NUL, or COM1";
    case PathRejection::GitDirectoryAlias:
      return "one name is an alias for the repository's own .git folder";
  }
  // Only reachable with a value cast from outside the enumeration.
  return "the path was refused";
}

namespace {

// The high four bits give the first digit, the low four the second: 0x1B becomes \x1B.
void append_escaped_byte(std::string& out, unsigned char byte) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += "\\x";
  out += kHex[byte >> 4];
  out += kHex[byte & 0x0F];
}

}  // namespace

std::string escaped_path(std::string_view path) {
  std::string out;
  // A starting size only: each escaped byte takes four characters, so the string may still grow.
  out.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    const auto byte = static_cast<unsigned char>(path[i]);
    // A line feed between "a" and "b" comes out as a\x0Ab. A backslash already in the path is not
    // escaped, so the result cannot be decoded back with certainty.
    if (byte < 0x20 || byte == 0x7F) {
      append_escaped_byte(out, byte);
      continue;
    }
    // U+0080..U+009F are encoded as C2 80..C2 9F.
    if (byte == 0xC2 && i + 1 < path.size()) {
      // U+0085, stored as C2 85, becomes \xC2\x85, while U+00A0, stored as C2 A0, is copied. The
      // lead byte matters because 80..9F also occur inside ordinary longer characters.
      const auto next = static_cast<unsigned char>(path[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        append_escaped_byte(out, byte);
        append_escaped_byte(out, next);
        // Steps over the second byte, which has just been written.
        ++i;
        continue;
      }
    }
    out += static_cast<char>(byte);
  }
  return out;
}

}  // namespace git_domain::sharing
