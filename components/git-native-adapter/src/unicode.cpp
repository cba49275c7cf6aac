/*
 * Decodes UTF-8 strictly, one character at a time, and builds the white-space and control scans on
 * that. Both scans advance by the decoded length, at least 1 even for a bad byte, so they end.
 */
#include "unicode.hpp"

namespace git_native_adapter::detail {

// The caller must keep i below s.size(), since the first byte is read unchecked.
CodePoint decode_at(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1, true};
  std::size_t len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    cp = b0 & 0x1F;
    min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    cp = b0 & 0x0F;
    min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    cp = b0 & 0x07;
    min = 0x10000;
  } else {
    return {0xFFFD, 1, false};
  }
  if (i + len > s.size()) return {0xFFFD, 1, false};
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    // Only the lead byte is given up, so in E2 20 the space is still decoded next.
    if ((b & 0xC0) != 0x80) return {0xFFFD, 1, false};
    cp = (cp << 6) | (b & 0x3F);
  }
  // min rejects overlong forms: E0 80 80 decodes to 0, below 0x800. ED A0 80 gives 0xD800, a
  // surrogate, and F4 90 80 80 gives 0x110000, past the last code point.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0xFFFD, 1, false};
  return {cp, len, true};
}

bool is_white_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

std::size_t find_white_space(std::string_view s, std::size_t from) {
  for (std::size_t i = from; i < s.size();) {
    const CodePoint cp = decode_at(s, i);
    if (cp.valid && is_white_space(cp.value)) return i;
    i += cp.length;
  }
  return std::string_view::npos;
}

bool contains_white_space(std::string_view s) { return find_white_space(s, 0) != std::string_view::npos; }

bool contains_control(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const CodePoint cp = decode_at(s, i);
    if (cp.valid && is_control(cp.value)) return true;
    i += cp.length;
  }
  return false;
}

}  // namespace git_native_adapter::detail
