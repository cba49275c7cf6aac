#pragma once
// Code-point level helpers for the validators and the redactor. Git text is
// UTF-8 but may be ill-formed; an ill-formed byte is treated as one opaque
// character that is neither white space nor a control character.

#include <cstddef>
#include <string_view>

namespace git_native_adapter::detail {

struct CodePoint {
  char32_t value = 0;
  std::size_t length = 1;  // bytes taken from the text
  bool valid = false;
};

// Decodes the character that starts at byte `i` of `s`.
CodePoint decode_at(std::string_view s, std::size_t i);

// The Unicode White_Space property.
bool is_white_space(char32_t c);
// Unicode category Cc: U+0000-U+001F and U+007F-U+009F.
bool is_control(char32_t c);

bool contains_white_space(std::string_view s);
bool contains_control(std::string_view s);
// Byte offset of the first white-space character at or after `from`, or
// std::string_view::npos.
std::size_t find_white_space(std::string_view s, std::size_t from);

}  // namespace git_native_adapter::detail
