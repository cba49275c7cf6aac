/*
 * Fills the "{}" holes of a pattern from left to right in one pass, so a "{}" inside a value is
 * copied and not filled.
 */
#include "git_domain/fill.hpp"

namespace git_domain::text {

std::string fill_values(std::string_view pattern, std::span<const std::string_view> values) {
  std::string out;
  out.reserve(pattern.size() + 64);
  auto next = values.begin();
  std::size_t pos = 0;
  while (pos < pattern.size()) {
    const std::size_t hole = pattern.find("{}", pos);
    // When the values run out, the remaining holes stay as they are; surplus values are ignored.
    if (hole == std::string_view::npos || next == values.end()) {
      out.append(pattern.substr(pos));
      break;
    }
    out.append(pattern.substr(pos, hole - pos));
    out.append(*next++);
    pos = hole + 2;
  }
  return out;
}

}  // namespace git_domain::text
