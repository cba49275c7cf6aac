#include "git_domain/commit_request.hpp"

namespace git_domain {

GitConfigScope config_scope_from_git(std::string_view text) {
  // Git prints the same lower-case words as the JSON texts; "unknown" is
  // what it prints itself for a level it cannot name.
  auto scope = json::from_text<GitConfigScope>(text);
  return scope.value_or(GitConfigScope::Unknown);
}

}  // namespace git_domain
