#pragma once
// "{}" placeholders filled in order; the texts of messages in this library.

#include <initializer_list>
#include <string>
#include <string_view>

namespace app_core::providers::detail {

inline std::string fill(std::string_view pattern, std::initializer_list<std::string_view> args) {
  std::string out;
  auto it = args.begin();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '{' && i + 1 < pattern.size() && pattern[i + 1] == '}' && it != args.end()) {
      out += *it++;
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

}  // namespace app_core::providers::detail
