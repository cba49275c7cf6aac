/*
 * Keeps a list of warnings free of repeats, and turns lists of pull requests into JSON text and
 * back.
 */
#include "git_domain/collaboration/pull_request.hpp"

#include <algorithm>
#include <utility>

namespace git_domain::collaboration {

// Code and summary alone decide what is a repeat. The first one stays where it is and the later
// one is dropped.
void push_warning(std::vector<ProviderWarning>& warnings, ProviderWarning warning) {
  const bool present = std::ranges::any_of(warnings, [&](const ProviderWarning& w) {
    return w.code == warning.code && w.summary == warning.summary;
  });
  if (!present) warnings.push_back(std::move(warning));
}

std::string write_pull_request_list(const std::vector<PullRequest>& list) { return json::write_text(list); }

json::ReadResult<std::vector<PullRequest>> read_pull_request_list(std::string_view text) {
  return json::read_text<std::vector<PullRequest>>(text);
}

}  // namespace git_domain::collaboration
