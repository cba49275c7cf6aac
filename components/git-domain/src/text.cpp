/*
 * Works on UTF-8 text that may be ill-formed: trimming, counting, cutting, validating, escaping
 * for display, and a reversible mapping between raw path bytes and text. The character-aware
 * functions step through the string with decode, which consumes at least one byte per call, so
 * their loops end. An ill-formed sequence counts as one character and is neither white space nor
 * control. path_to_text carries undecodable bytes in a reserved code point range, path_from_text
 * restores them, and display_name prints them just like raw bytes.
 */
#include "git_domain/text.hpp"

#include <cstdint>

namespace git_domain::text {
namespace {

// Decodes one scalar value at `i`; returns its length (1 for an ill-formed byte)
// and sets `ok` to whether the sequence was well-formed.
std::size_t decode(std::string_view s, std::size_t i, char32_t& cp, bool& ok) {
  // The index is not checked here, so callers must keep i below s.size().
  const auto b0 = static_cast<unsigned char>(s[i]);
  ok = false;
  cp = 0xFFFD;
  if (b0 < 0x80) {
    cp = b0;
    ok = true;
    return 1;
  }
  std::size_t len = 0;
  char32_t min = 0;
  // C0, C1, F5 to FF and stray continuation bytes cannot start a well-formed sequence; they reach
  // the last branch and are consumed singly.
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
    cp = 0xFFFD;
    return 1;
  }
  // Counts the lead byte too, so on a break it is the length of the rejected prefix.
  std::size_t used = 1;
  for (; used < len; ++used) {
    if (i + used >= s.size()) break;
    const auto b = static_cast<unsigned char>(s[i + used]);
    if ((b & 0xC0) != 0x80) break;
    // Reject overlong/surrogate/out-of-range forms at the second byte, the way
    // a standard decoder does, so the replacement covers the maximal prefix.
    if (used == 1) {
      if (b0 == 0xE0 && b < 0xA0) break;
      if (b0 == 0xED && b > 0x9F) break;
      if (b0 == 0xF0 && b < 0x90) break;
      if (b0 == 0xF4 && b > 0x8F) break;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  // Covers both a bad continuation byte and the end of the string. For E2 82 41 the result is 2
  // with ok false, and the next call starts at 41.
  if (used < len) {
    cp = 0xFFFD;
    return used;
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    cp = 0xFFFD;
    return used;
  }
  ok = true;
  return len;
}

// Matches the Unicode White_Space property: no-break space U+00A0 counts, zero-width space U+200B
// does not.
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

}  // namespace

std::string_view trim_start(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    char32_t cp;
    bool ok;
    const std::size_t n = decode(s, i, cp, ok);
    // An ill-formed sequence stops the trimming, so damaged bytes are kept.
    if (!ok || !is_white_space(cp)) break;
    i += n;
  }
  return s.substr(i);
}

std::string_view trim_end(std::string_view s) {
  // Walk forward remembering where the last non-white character ends; white
  // space is rare at the end so this stays linear and simple.
  std::size_t end = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    char32_t cp;
    bool ok;
    const std::size_t n = decode(s, i, cp, ok);
    i += n;
    // For "a b  " end moves to 1, then 3, and stays there, giving "a b". A string of white space
    // alone leaves it at 0.
    if (!ok || !is_white_space(cp)) end = i;
  }
  return s.substr(0, end);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

// Touches the letters A to Z alone; bytes from 0x80 up pass through, so UTF-8 sequences stay
// intact and the length is unchanged.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  // Comparing sizes first avoids building two lowered copies when the answer is already no.
  return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

bool is_valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp;
    bool ok;
    i += decode(s, i, cp, ok);
    if (!ok) return false;
  }
  return true;
}

// Expects a code point up to 0x10FFFF and does not check it. U+FFFD, for example, is written as EF
// BF BD.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string utf8_lossy(std::string_view s) {
  if (is_valid_utf8(s)) return std::string(s);
  std::string out;
  // A three-byte replacement can be longer than what it replaces, hence the slack; the string
  // still grows if that is not enough.
  out.reserve(s.size() + 8);
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp;
    bool ok;
    const std::size_t n = decode(s, i, cp, ok);
    if (ok) {
      out.append(s.substr(i, n));
    } else {
      // One replacement per rejected prefix, not per byte: E2 82 41 becomes U+FFFD followed by A.
      append_utf8(out, 0xFFFD);
    }
    i += n;
  }
  return out;
}

std::size_t char_count(std::string_view s) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < s.size(); ++count) {
    char32_t cp;
    bool ok;
    i += decode(s, i, cp, ok);
  }
  return count;
}

// Gives the byte offset just after the first n characters, or s.size() if there are fewer, so a
// cut there never splits a sequence. In "héllo" two characters end at byte 3.
std::size_t char_prefix_bytes(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t k = 0; k < n && i < s.size(); ++k) {
    char32_t cp;
    bool ok;
    i += decode(s, i, cp, ok);
  }
  return i;
}

std::size_t find_white_space(std::string_view s, std::size_t from) {
  for (std::size_t i = from; i < s.size();) {
    char32_t cp;
    bool ok;
    const std::size_t n = decode(s, i, cp, ok);
    // The ok test matters: a lone byte 0x85 is ill-formed and must not pass for U+0085.
    if (ok && is_white_space(cp)) return i;
    i += n;
  }
  return std::string_view::npos;
}

bool contains_white_space(std::string_view s) { return find_white_space(s) != std::string_view::npos; }

bool contains_control(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp;
    bool ok;
    i += decode(s, i, cp, ok);
    if (ok && is_control(cp)) return true;
  }
  return false;
}

// The ellipsis comes on top of max_chars, so "abcd" cut to 3 gives "abc…", four characters. White
// space before the cut is dropped, so "ab cd" cut to 3 gives "ab…".
std::string truncate_chars_with_ellipsis(std::string_view s, std::size_t max_chars) {
  if (char_count(s) <= max_chars) return std::string(s);
  std::string out(trim_end(s.substr(0, char_prefix_bytes(s, max_chars))));
  out += "\u2026";
  return out;
}

namespace {

constexpr char32_t kByteEscapeBase = 0x10FF00;  // + the byte, 0x80-0xFF

bool is_byte_escape(char32_t c) { return c >= kByteEscapeBase + 0x80 && c <= kByteEscapeBase + 0xFF; }

}  // namespace

// Tells whether a path can serve as its own text. Well-formed characters in the escape range also
// fail, because path_from_text would otherwise turn them into single bytes.
bool path_is_own_text(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    // ASCII bytes are always valid and never escapes, so they skip the decoder.
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    char32_t cp = 0;
    bool ok = false;
    const std::size_t len = decode(bytes, i, cp, ok);
    if (!ok || is_byte_escape(cp)) return false;
    i += len;
  }
  return true;
}

std::string path_to_text(std::string_view bytes) {
  if (path_is_own_text(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  for (std::size_t i = 0; i < bytes.size();) {
    char32_t cp = 0;
    bool ok = false;
    const std::size_t len = decode(bytes, i, cp, ok);
    if (ok && !is_byte_escape(cp)) {
      out.append(bytes.substr(i, len));
    } else {
      for (std::size_t k = 0; k < len; ++k) {
        // Bytes reaching this point are 0x80 or above, which keeps the result inside the escape
        // range; 0xFF becomes U+10FFFF. A real U+10FFFF in the path is escaped as its four bytes
        // F4 8F BF BF, so the way back is unambiguous.
        append_utf8(out, kByteEscapeBase + static_cast<unsigned char>(bytes[i + k]));
      }
    }
    i += len;
  }
  return out;
}

// Inverse of path_to_text: each escape code point becomes one byte again and everything else,
// ill-formed bytes included, is copied as it is.
std::string path_from_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    bool ok = false;
    const std::size_t len = decode(text, i, cp, ok);
    if (ok && is_byte_escape(cp)) {
      out.push_back(static_cast<char>(cp - kByteEscapeBase));
    } else {
      out.append(text.substr(i, len));
    }
    i += len;
  }
  return out;
}

// Selects characters that are invisible, change the text direction or break the line, and so could
// make one name look like another.
bool is_disguising(char32_t c) {
  if (is_control(c)) return true;
  switch (c) {
    case 0x00AD: case 0x034F: case 0x061C: case 0x115F: case 0x1160: case 0x17B4: case 0x17B5: case 0x3164:
    case 0xFEFF: case 0xFFA0:
      return true;
    default: break;
  }
  return (c >= 0x180B && c <= 0x180F) || (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) ||
         (c >= 0x2060 && c <= 0x206F) || (c >= 0xFFF0 && c <= 0xFFFB) || (c >= 0x1D173 && c <= 0x1D17A) ||
         (c >= 0xE0000 && c <= 0xE0FFF);
}

std::string display_name(std::string_view name) {
  bool needs_quotes = false;
  for (std::size_t i = 0; i < name.size() && !needs_quotes;) {
    char32_t cp = 0;
    bool ok = false;
    const std::size_t len = decode(name, i, cp, ok);
    // A quote or backslash alone does not force quoting; they are escaped only once something else
    // in the name does.
    needs_quotes = !ok || is_disguising(cp) || is_byte_escape(cp);
    i += len;
  }
  if (!needs_quotes) return std::string(name);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "\"";
  for (std::size_t i = 0; i < name.size();) {
    char32_t cp = 0;
    bool ok = false;
    const std::size_t len = decode(name, i, cp, ok);
    if (!ok || is_byte_escape(cp)) {
      // Each byte of an ill-formed sequence on its own (as raw bytes or as
      // the text of a path that holds them), so two names that differ only
      // there never look alike.
      const auto hex_byte = [&out](unsigned char b) {
        out += "\\x";
        out += kHex[b >> 4];
        out += kHex[b & 0xF];
      };
      // Here ok means an escape code point, whose byte is recovered by subtraction. The raw byte
      // 0xFF and U+10FFFF thus both print as \xFF.
      if (ok) {
        hex_byte(static_cast<unsigned char>(cp - kByteEscapeBase));
      } else {
        for (std::size_t k = 0; k < len; ++k) hex_byte(static_cast<unsigned char>(name[i + k]));
      }
    } else if (cp == '\\' || cp == '"') {
      out += '\\';
      out += static_cast<char>(cp);
    } else if (is_disguising(cp)) {
      switch (cp) {
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\v': out += "\\v"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default: {
          std::string digits;
          // Builds the digits from the lowest up and pads to four, so U+001B gives 001B while
          // U+E0001 keeps all five digits.
          for (char32_t v = cp; v != 0 || digits.size() < 4; v >>= 4) digits.insert(digits.begin(), kHex[v & 0xF]);
          out += "\\u" + digits;
        }
      }
    } else {
      out.append(name.substr(i, len));
    }
    i += len;
  }
  out += '"';
  return out;
}

std::string quoted_name(std::string_view name) {
  std::string shown = display_name(name);
  // The quoted form is always longer than the name, so a difference means the quotes are already
  // there and must not be added twice.
  if (shown != name) return shown;
  return "\"" + shown + "\"";
}

// An empty string passes, so a caller that needs digits must check the length itself.
bool is_hex(std::string_view s) {
  for (char c : s) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

std::string to_hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    // Without the unsigned cast, bytes from 0x80 up could be negative where char is signed and
    // index outside the table.
    const auto b = static_cast<unsigned char>(c);
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0F]);
  }
  return out;
}

namespace {

std::string hex_escape(unsigned value) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  do {
    hex.insert(hex.begin(), digits[value % 16]);
    value /= 16;
  } while (value != 0);
  return "\\u{" + hex + "}";
}

}  // namespace

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      // Inside this switch, continue goes on with the enclosing while loop, so handled characters
      // skip the code below.
      case '"': out += "\\\""; ++i; continue;
      case '\\': out += "\\\\"; ++i; continue;
      case '\t': out += "\\t"; ++i; continue;
      case '\r': out += "\\r"; ++i; continue;
      case '\n': out += "\\n"; ++i; continue;
      case '\0': out += "\\0"; ++i; continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7F) {
      out += hex_escape(c);
      ++i;
      continue;
    }
    // One whole UTF-8 sequence (or one ill-formed byte) at a time, so a C1
    // control character is escaped as a code point.
    std::size_t len = char_prefix_bytes(text.substr(i), 1);
    if (len == 0) len = 1;
    const std::string_view ch = text.substr(i, len);
    if (len == 2 && c == 0xC2 && static_cast<unsigned char>(ch[1]) >= 0x80 && static_cast<unsigned char>(ch[1]) <= 0x9F) {
      out += hex_escape(static_cast<unsigned char>(ch[1]));
    } else if (!is_valid_utf8(ch)) {
      out += hex_escape(0xFFFD);
    } else {
      out += ch;
    }
    i += len;
  }
  out += '"';
  return out;
}

}  // namespace git_domain::text
