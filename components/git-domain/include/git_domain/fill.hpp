#pragma once
// Message templates: each "{}" of a pattern takes the next value, in order.
// The walk is over the pattern only, so a value that itself holds "{}" (a
// path, a command line) is never substituted into; marks beyond the values
// stay as they are.

#include <concepts>
#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace git_domain::text {

std::string fill_values(std::string_view pattern, std::span<const std::string_view> values);

inline std::string fill(std::string_view pattern, std::initializer_list<std::string_view> values) {
  return fill_values(pattern, std::span<const std::string_view>(values.begin(), values.size()));
}

namespace fill_detail {

inline std::string_view as_text(std::string_view value) { return value; }
inline std::string_view as_text(const std::string& value) { return value; }
inline std::string_view as_text(const char* value) { return value; }
template <std::integral I>
  requires(!std::same_as<I, char> && !std::same_as<I, bool>)
std::string as_text(I value) {
  return std::to_string(value);
}

}  // namespace fill_detail

// The same fill for values of mixed kinds: texts and whole numbers.
template <class... Args>
std::string textf(std::string_view pattern, const Args&... args) {
  if constexpr (sizeof...(Args) == 0) {
    return fill_values(pattern, {});
  } else {
    const std::string texts[] = {std::string(fill_detail::as_text(args))...};
    std::string_view views[sizeof...(Args)];
    for (std::size_t i = 0; i < sizeof...(Args); ++i) views[i] = texts[i];
    return fill_values(pattern, views);
  }
}

}  // namespace git_domain::text
