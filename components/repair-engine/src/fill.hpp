#pragma once
// Fills the "{}" marks of a message or display template, in order.

#include <concepts>
#include <string>
#include <string_view>

namespace repair_engine::detail {

inline std::string to_text(std::string_view value) { return std::string(value); }
inline std::string to_text(const std::string& value) { return value; }
inline std::string to_text(const char* value) { return std::string(value); }
template <std::integral I>
  requires(!std::same_as<I, char> && !std::same_as<I, bool>)
std::string to_text(I value) {
  return std::to_string(value);
}

// Every "{}" takes the next value; marks beyond the values stay as they are.
template <class... Args>
std::string textf(std::string_view pattern, const Args&... args) {
  const std::string values[] = {std::string(), to_text(args)...};
  std::string out;
  std::size_t next = 1;
  std::size_t pos = 0;
  while (pos < pattern.size()) {
    const std::size_t mark = pattern.find("{}", pos);
    if (mark == std::string_view::npos || next > sizeof...(Args)) {
      out.append(pattern.substr(pos));
      break;
    }
    out.append(pattern.substr(pos, mark - pos));
    out.append(values[next++]);
    pos = mark + 2;
  }
  return out;
}

}  // namespace repair_engine::detail
