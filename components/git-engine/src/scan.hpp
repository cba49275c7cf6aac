#pragma once
// Small, allocation-free scanning helpers shared by the output parsers.
// Everything here works on views into the caller's buffer.

#include <array>
#include <charconv>
#include <cstring>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "git_domain/text.hpp"

namespace parsers::detail {

// Walks the pieces of `text` between separators.
//
// As a record splitter (the default) it works like splitting into lines: a
// final piece without a trailing separator is returned, nothing follows a
// trailing separator, and empty input has no pieces. As a field splitter
// (`Fields`) every separator ends a piece, so "a<sep>" has the two fields "a"
// and "" and empty input has one empty field.
class Splitter {
 public:
  enum class Mode { Records, Fields };
  Splitter(std::string_view text, char sep, Mode mode = Mode::Records)
      : text_(text), sep_(sep), records_(mode == Mode::Records), more_(!records_ || !text.empty()) {}

  // The next piece, or nullopt at the end of the input.
  std::optional<std::string_view> next() {
    if (!more_) return std::nullopt;
    const std::size_t end = text_.find(sep_, pos_);
    if (end == std::string_view::npos) {
      std::string_view piece = text_.substr(pos_);
      pos_ = text_.size();
      more_ = false;
      terminated_ = false;
      return piece;
    }
    std::string_view piece = text_.substr(pos_, end - pos_);
    pos_ = end + 1;
    terminated_ = true;
    if (pos_ == text_.size() && records_) more_ = false;
    return piece;
  }

  // Whether the piece last returned ended with a separator.
  bool terminated() const { return terminated_; }

 private:
  std::string_view text_;
  char sep_;
  bool records_;
  bool more_;
  bool terminated_ = false;
  std::size_t pos_ = 0;
};

// Splits `text` at `sep` (every separator ends a field) into the first N
// fields of `out`. Returns the number of fields the text has, counting at
// most one past N, so a caller tells "too few" (< N) from "too many" (> N).
template <std::size_t N>
std::size_t take_fields(std::string_view text, char sep, std::array<std::string_view, N>& out) {
  Splitter fields(text, sep, Splitter::Mode::Fields);
  std::size_t count = 0;
  while (count <= N) {
    const auto field = fields.next();
    if (!field) break;
    if (count < N) out[count] = *field;
    ++count;
  }
  return count;
}

// Drops the LFs git puts before and after a record.
inline std::string_view trim_newlines(std::string_view s) {
  while (s.starts_with('\n')) s.remove_prefix(1);
  while (s.ends_with('\n')) s.remove_suffix(1);
  return s;
}

// Splits `text` into lines at LF, dropping one CR right before each LF. A
// last line without LF counts (and keeps a CR it ends with); nothing follows
// a final LF.
class LineSplitter {
 public:
  explicit LineSplitter(std::string_view text) : inner_(text, '\n') {}
  std::optional<std::string_view> next() {
    auto line = inner_.next();
    if (line && inner_.terminated() && line->ends_with('\r')) line->remove_suffix(1);
    return line;
  }

 private:
  Splitter inner_;
};

// Reads an unsigned decimal the way a strict integer reader does: an optional
// leading "+", then at least one digit and nothing else; overflow fails.
template <class T>
std::optional<T> parse_unsigned(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  T value{};
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value, 10);
  if (ec != std::errc{} || ptr != s.data() + s.size()) return std::nullopt;
  // from_chars also accepts nothing but digits for unsigned types, so a "-"
  // or any other byte has already failed above.
  return value;
}

inline bool starts_with(std::string_view s, std::string_view prefix) { return s.starts_with(prefix); }

// Byte length of the UTF-8 character that starts with `lead`.
inline std::size_t char_len(unsigned char lead) {
  if (lead < 0xC0) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

// Removes `prefix` once when present.
inline std::string_view strip_prefix(std::string_view s, std::string_view prefix) {
  return s.starts_with(prefix) ? s.substr(prefix.size()) : s;
}

// Hexadecimal object id of exactly 40 (SHA-1) or 64 (SHA-256) digits, either case.
inline bool is_full_oid(std::string_view s) {
  return (s.size() == 40 || s.size() == 64) && git_domain::text::is_hex(s);
}

// The length of the ASCII run that `bytes` begins with. Most of git's output
// is ASCII: it is skipped eight bytes at a time, and only what follows the
// first byte that is not needs a closer look.
inline std::size_t ascii_prefix_len(std::string_view bytes) {
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  for (; i + 8 <= n; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + i, 8);
    if (word & 0x8080808080808080ULL) break;
  }
  while (i < n && static_cast<unsigned char>(bytes[i]) < 0x80) ++i;
  return i;
}

// Keeps the input as a view when `Keeps` accepts what follows its ASCII
// prefix, otherwise holds the copy `Convert` makes of the whole input.
template <bool (*Keeps)(std::string_view), std::string (*Convert)(std::string_view)>
class KeptOrConverted {
 public:
  explicit KeptOrConverted(std::string_view bytes) {
    if (keeps(bytes)) {
      view_ = bytes;
    } else {
      owned_ = Convert(bytes);
      view_ = owned_;
    }
  }
  KeptOrConverted(const KeptOrConverted&) = delete;
  KeptOrConverted& operator=(const KeptOrConverted&) = delete;
  std::string_view view() const { return view_; }

  static bool keeps(std::string_view bytes) {
    const std::size_t i = ascii_prefix_len(bytes);
    return i == bytes.size() || Keeps(bytes.substr(i));
  }

 private:
  std::string owned_;
  std::string_view view_;
};

// The text of output that lists paths: as Utf8Text, but every byte that is
// not UTF-8 kept as its exact text (git_domain::text::path_to_text) instead
// of being replaced, so two paths that differ only there stay two paths.
class PathText : public KeptOrConverted<git_domain::text::path_is_own_text, git_domain::text::path_to_text> {
 public:
  using KeptOrConverted::KeptOrConverted;
  static bool is_own_text(std::string_view bytes) { return keeps(bytes); }
};

// Keeps the input as a view when it is well-formed UTF-8, otherwise holds a
// lossily decoded copy. NUL, LF and the other ASCII separators are never part
// of an ill-formed sequence, so decoding the whole buffer once gives the same
// pieces as decoding each piece after splitting.
class Utf8Text : public KeptOrConverted<git_domain::text::is_valid_utf8, git_domain::text::utf8_lossy> {
 public:
  using KeptOrConverted::KeptOrConverted;
  static bool is_valid(std::string_view bytes) { return keeps(bytes); }
};

// Length in bytes of the Unicode White_Space character at `i` of well-formed
// UTF-8 text, or 0 when the character there is not white space.
inline std::size_t white_space_len(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0U; };
  const unsigned b0 = b(0);
  if (b0 == ' ' || (b0 >= '\t' && b0 <= '\r')) return 1;
  if (b0 == 0xC2) return (b(1) == 0x85 || b(1) == 0xA0) ? 2 : 0;
  if (b0 == 0xE1) return (b(1) == 0x9A && b(2) == 0x80) ? 3 : 0;
  if (b0 == 0xE2) {
    const unsigned b1 = b(1), b2 = b(2);
    if (b1 == 0x80 && ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF)) return 3;
    if (b1 == 0x81 && b2 == 0x9F) return 3;
    return 0;
  }
  if (b0 == 0xE3) return (b(1) == 0x80 && b(2) == 0x80) ? 3 : 0;
  return 0;
}

// Calls `fn(token)` for every white-space-separated token of `s`, stopping
// when it returns false.
template <class Fn>
void for_each_token(std::string_view s, Fn&& fn) {
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size()) {
      const std::size_t w = white_space_len(s, i);
      if (w == 0) break;
      i += w;
    }
    if (i >= s.size()) break;
    std::size_t j = i;
    while (j < s.size() && white_space_len(s, j) == 0) ++j;
    if (!fn(s.substr(i, j - i))) return;
    i = j;
  }
}

}  // namespace parsers::detail
