#pragma once
// Reading the unsigned decimal numbers git prints (counts, epoch seconds):
// digits only, one leading "+" allowed, nothing else, no overflow.

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

namespace history_tools::detail {

template <class U>
std::optional<U> parse_unsigned(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  U value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace history_tools::detail
