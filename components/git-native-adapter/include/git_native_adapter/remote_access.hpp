#pragma once
// Explaining why a remote could not be reached, and the default branch a
// remote advertises.

#include <optional>
#include <string>
#include <string_view>

#include "git_domain/remote.hpp"

namespace git_native_adapter {

// The check of a failed lookup: git's standard error (or the runner's
// explanation) searched, ignoring ASCII case, for the phrases of one cause
// after another; the first cause found decides. Always unreachable and
// without a default branch.
git_domain::RemoteAccessCheck classify_remote_access_failure(std::string_view remote, std::string_view stderr_text);

// The branch the remote's HEAD names in `ls-remote --symref <remote> HEAD`
// output ("refs/heads/main"); none when HEAD is not a symbolic ref to a branch.
std::optional<std::string> default_branch_from_ls_remote(std::string_view output);

}  // namespace git_native_adapter
