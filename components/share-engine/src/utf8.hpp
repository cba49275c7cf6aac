#pragma once
// A strict UTF-8 decoder that, on an ill-formed sequence, tells how many
// bytes belong to it (the maximal prefix of a well-formed sequence, at least
// one byte), as a standard decoder's error does.

#include <cstddef>
#include <string_view>

namespace share_engine::utf8 {

struct Decoded {
  bool valid = false;
  char32_t code_point = 0;
  std::size_t length = 0;  // bytes consumed: the character, or the invalid sequence
};

inline Decoded decode_at(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char first = byte(at);
  if (first < 0x80) return {true, first, 1};
  std::size_t need = 0;
  char32_t cp = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (first >= 0xC2 && first <= 0xDF) {
    need = 1;
    cp = first & 0x1F;
  } else if (first >= 0xE0 && first <= 0xEF) {
    need = 2;
    cp = first & 0x0F;
    if (first == 0xE0) low = 0xA0;
    if (first == 0xED) high = 0x9F;
  } else if (first >= 0xF0 && first <= 0xF4) {
    need = 3;
    cp = first & 0x07;
    if (first == 0xF0) low = 0x90;
    if (first == 0xF4) high = 0x8F;
  } else {
    return {false, 0, 1};
  }
  std::size_t i = at + 1;
  for (std::size_t k = 0; k < need; ++k, ++i) {
    if (i >= text.size()) return {false, 0, i - at};
    const unsigned char c = byte(i);
    const unsigned char lo = k == 0 ? low : 0x80;
    const unsigned char hi = k == 0 ? high : 0xBF;
    if (c < lo || c > hi) return {false, 0, i - at};
    cp = (cp << 6) | (c & 0x3F);
  }
  return {true, cp, need + 1};
}

}  // namespace share_engine::utf8
