#pragma once
// Why Git can or cannot reach a remote, without ever showing a secret.
//
// The remote access test writes its outcome into the catalogue's record of
// the remote; the authentication diagnostics report the credential helpers
// (by safe name only), per-path HTTPS credentials, the helper each https
// remote would use, and the SSH side (agent socket, SSH command source and
// variant, SSH configuration file, SSH environment variables). URLs appear
// only redacted; helper command lines, SSH commands and variable values
// never.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git_domain/auth_diagnostics.hpp"
#include "git_domain/kvr_error.hpp"
#include "git_domain/remote.hpp"
#include "git_domain/repository.hpp"
#include "git_domain/result.hpp"
#include "git_native_adapter/git_cli.hpp"
#include "repo_discovery/catalogue.hpp"

namespace app_core::providers {

// One line of `git config --show-origin --show-scope --get-regexp`.
using GitAuthConfigRecord = git_domain::GitConfigEntry;

inline constexpr std::string_view kGitAuthConfigPattern =
    "^credential\\..*\\.helper$|^credential\\.helper$|^credential\\.usehttppath$|^core\\.sshcommand$|^ssh\\.variant$";

std::vector<GitAuthConfigRecord> parse_git_auth_config_records(std::string_view listing);

// The helper value that applies to the remote's URL, if any.
git_domain::Result<std::optional<std::string>> remote_effective_helper(const git_native_adapter::GitCli& git,
                                                                       std::string_view remote_name);

// The GitCli of diagnostics run without a repository: the resolved Git
// program in the system's temporary directory, or the runtime's error.
git_domain::Result<git_native_adapter::GitCli> diagnostics_git_cli(
    const std::optional<std::filesystem::path>& git_program, const std::optional<git_domain::KvrError>& runtime_problem);

// The diagnosis. `repository_id` is set when `git` runs in that repository;
// without one no remote is listed.
git_domain::Result<git_domain::GitAuthenticationDiagnostics> git_authentication_diagnostics(
    const git_native_adapter::GitCli& git, const std::optional<std::string>& repository_id);

// Writes a test result into the catalogue's entry of the remote.
void apply_remote_access_check(git_domain::RemoteInfo& remote, const git_domain::RemoteAccessCheck& check);

// The remote access test of one remote of a catalogued repository: test,
// refresh the catalogue's remotes, record the result on the remote of that
// name (when listed), then report the repository changed.
struct RemoteTestSteps {
  std::function<git_domain::Result<git_domain::Repository>()> refresh_remote_metadata;
  std::function<void()> emit_changed;
};
git_domain::Result<git_domain::RemoteAccessCheck> repository_test_remote(const git_native_adapter::GitCli& git,
                                                                         std::string_view repository_id,
                                                                         std::string_view remote_name,
                                                                         const repo_discovery::Catalogue& catalogue,
                                                                         const RemoteTestSteps& steps);

}  // namespace app_core::providers
