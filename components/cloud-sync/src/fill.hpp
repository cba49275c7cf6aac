/*
 * Builds message text by viewing the arguments as string views and copying the pattern while
 * replacing its placeholders from left to right.
 */
#pragma once
// Fills each "{}" of a message pattern with the next argument, in order.

#include <array>
#include <string>
#include <string_view>

namespace cloud_sync::detail {

inline std::string fill_list(std::string_view pattern, const std::string_view* args, std::size_t count) {
  std::string out;
  out.reserve(pattern.size() + 64);
  std::size_t next = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    // Inserted text is not scanned again, and placeholders left over once the arguments run out
    // stay as written: "a {} b {}" with only x gives "a x b {}".
    if (pattern[i] == '{' && i + 1 < pattern.size() && pattern[i + 1] == '}' && next < count) {
      out.append(args[next++]);
      ++i;
    } else {
      out.push_back(pattern[i]);
    }
  }
  return out;
}

template <class... A>
std::string fill(std::string_view pattern, const A&... args) {
  const std::array<std::string_view, sizeof...(A)> list{std::string_view(args)...};
  return fill_list(pattern, list.data(), list.size());
}

}  // namespace cloud_sync::detail
