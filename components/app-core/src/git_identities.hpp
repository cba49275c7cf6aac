#pragma once
// The identities git uses: the commit author per repository and globally,
// the credentials git can reach and a configured signing key. Everything is
// read and written through `git config`, never by editing the files, and
// every write is read back before it is reported as saved.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_core/provisioning/git_runtime.hpp"
#include "git_domain/author_identity_configuration.hpp"
#include "git_domain/auth_diagnostics.hpp"
#include "git_domain/commit_request.hpp"
#include "git_domain/json.hpp"
#include "git_domain/result.hpp"
#include "git_native_adapter/git_cli.hpp"

namespace app_core {

// One value of `git config [scope] --get key`; none when the key is unset.
git_domain::Result<std::optional<std::string>> git_config_value(const git_native_adapter::GitCli& git,
                                                                std::optional<std::string_view> scope,
                                                                std::string_view key);
// `git config scope --replace-all key value`.
git_domain::Status git_config_set_value(const git_native_adapter::GitCli& git, std::string_view scope,
                                        std::string_view key, std::string_view value);
// Every non-blank trimmed line of `git config scope --get-all key`; empty
// when git cannot be run.
std::vector<std::string> git_config_list(const git_native_adapter::GitCli& git, std::string_view scope,
                                         std::string_view key);

// "user.name" then "user.email" in one scope (none: as git merges them).
git_domain::Result<git_domain::GitAuthorIdentity> git_author_identity_in_scope(const git_native_adapter::GitCli& git,
                                                                               std::optional<std::string_view> scope);
// The repository, global and effective identities of the repository `git`
// runs in.
git_domain::Result<git_domain::GitAuthorIdentityConfiguration> git_author_identity_read(
    const git_native_adapter::GitCli& git);

// The update with name and e-mail trimmed, or the invalid-input error that
// tells the user what to fix.
git_domain::Result<git_domain::GitAuthorIdentityUpdate> validated_author_identity(
    const git_domain::GitAuthorIdentityUpdate& update);

// The runner of the catalogued repository (its lookup error passes through).
using RepositoryGitLookup = std::function<git_domain::Result<git_native_adapter::GitCli>()>;
// Whether the repository's newest doctor scan put it in Safe Mode.
using RepositorySafeModeLookup = std::function<git_domain::Result<bool>()>;

// Validates first (nothing is looked up or touched for a bad input), then
// writes the name and the e-mail to the chosen scope and reads everything
// back. A repository in Safe Mode never has its configuration written; the
// global scope may still be.
git_domain::Result<git_domain::GitAuthorIdentityConfiguration> git_author_identity_set(
    const git_domain::GitAuthorIdentityUpdate& update, const RepositoryGitLookup& repository_git,
    const RepositorySafeModeLookup& safe_mode);

// The authentication diagnostics outside any repository.
using AuthenticationDiagnosticsLookup = std::function<git_domain::Result<git_domain::GitAuthenticationDiagnostics>()>;

// {"credentials", "profiles", "signing"} as git sees them outside any
// repository, keys of every object in alphabetical order.
git_domain::Result<nlohmann::json> identity_list(const std::optional<git_runtime::ResolvedGitRuntime>& runtime,
                                                 const std::optional<git_runtime::GitRuntimeProblem>& problem,
                                                 const AuthenticationDiagnosticsLookup& diagnostics);

}  // namespace app_core
