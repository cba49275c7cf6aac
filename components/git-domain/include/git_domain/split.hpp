#pragma once
// Splitting git output at a separator byte.

#include <string_view>
#include <vector>

namespace git_domain::text {

// The pieces of `text` between separators, empty ones included: n separators
// give n + 1 pieces, and an empty text gives one empty piece.
std::vector<std::string_view> split(std::string_view text, char separator);

}  // namespace git_domain::text
