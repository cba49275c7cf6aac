#pragma once
// Why a share-rule path was refused, and the two helpers that turn a refused
// path into safe error text. Which checks yield which kind is decided by the
// share-rule logic; this header only names the kinds and explains them.

#include <cstdint>
#include <string>
#include <string_view>

namespace git_domain::sharing {

// The numeric values are stable: they are the declaration order.
enum class PathRejection : std::uint8_t {
  EmptyPath = 0,
  LeadingSlash = 1,
  TrailingSlash = 2,
  EmptyName = 3,
  DotName = 4,
  DotDotName = 5,
  Backslash = 6,
  ZeroByte = 7,
  ControlCharacter = 8,
  TooDeep = 9,
  PathTooLong = 10,
  PathTooLongUtf16 = 11,
  NameTooLong = 12,
  NameTooLongUtf16 = 13,
  UnpairedSurrogate = 14,
  WindowsReservedCharacter = 15,
  TrailingDotOrSpace = 16,
  WindowsDeviceName = 17,
  GitDirectoryAlias = 18,
};

// A lower-case phrase without a final full stop that explains the kind.
std::string_view path_rejection_reason(PathRejection kind) noexcept;

// The path with every control character (U+0000..U+001F, U+007F..U+009F)
// written as \xHH per byte of its UTF-8 encoding, so a refused path never
// smuggles raw control characters into an error text or a log line.
std::string escaped_path(std::string_view path);

}  // namespace git_domain::sharing

// The error texts' helpers under the name the error catalogue's callers use.
namespace git_domain::sharing_errors {
using sharing::escaped_path;
using sharing::path_rejection_reason;
}  // namespace git_domain::sharing_errors
