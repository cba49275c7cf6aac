/*
 * Shortens a full ref name for display: "refs/heads/feature/x" becomes "feature/x", while a name
 * such as "HEAD" comes back whole.
 */
#include "git_domain/refs.hpp"

#include <array>

namespace git_domain {

std::string short_ref_name(std::string_view full_name) {
  // Matched exactly, since this ref has no prefix ending in a slash.
  if (full_name == "refs/stash") return "stash";
  static constexpr std::array<std::string_view, 4> prefixes{"refs/heads/", "refs/remotes/", "refs/tags/",
                                                             "refs/notes/"};
  for (auto prefix : prefixes) {
    if (full_name.starts_with(prefix)) return std::string(full_name.substr(prefix.size()));
  }
  return std::string(full_name);
}

}  // namespace git_domain
