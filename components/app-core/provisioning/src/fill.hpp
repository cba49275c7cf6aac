#pragma once
// Message templates: each "{}" of the pattern takes the next argument.

#include <initializer_list>
#include <string>
#include <string_view>

namespace app_core::provisioning_detail {

inline std::string fill(std::string_view pattern, std::initializer_list<std::string_view> args) {
  std::string out;
  auto arg = args.begin();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '{' && i + 1 < pattern.size() && pattern[i + 1] == '}' && arg != args.end()) {
      out += *arg++;
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

}  // namespace app_core::provisioning_detail
