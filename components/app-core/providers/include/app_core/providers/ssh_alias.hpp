#pragma once
// SSH host aliases of Git remotes.
//
// A remote such as "work-alias:group/project.git" names a host alias from the
// user's SSH configuration. To check such a remote against a provider
// connection, ssh is asked ("ssh -G") which host the alias stands for.
// Resolution is best effort: every problem gives no answer and the caller
// goes on with the remote as parsed. ssh is run only from its fixed system
// locations, with an argument vector, the alias behind "--", and only for
// names that cannot be read as an option.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "git_native_adapter/git_cli.hpp"
#include "provider_adapters/mapping.hpp"

namespace app_core::providers {

// Where the ssh program is; the system tool lookup (fixed absolute paths,
// never PATH) unless a caller supplies another.
using SshLocator = std::function<std::optional<std::filesystem::path>()>;
std::optional<std::filesystem::path> system_ssh_program();

inline constexpr std::chrono::seconds kSshResolveDeadline{5};

// Not empty, no leading '-', only ASCII letters, digits, '.', '-' and '_'.
bool is_safe_ssh_token(std::string_view text);

// The first "hostname " line of an "ssh -G" dump, lower-cased, when safe.
std::optional<std::string> hostname_from_ssh_config_dump(std::string_view dump);

// Runs `program -G [-l user] -- alias` and reads its dump within `deadline`;
// a child still running then is killed and reaped.
std::optional<std::string> ssh_effective_hostname(const std::filesystem::path& program,
                                                  const std::optional<std::string>& user, std::string_view alias,
                                                  std::chrono::milliseconds deadline = kSshResolveDeadline);

// The host that ssh would connect to for `alias`, using the login user of the
// remote's URL when it has a safe one.
std::optional<std::string> remote_ssh_hostname(const git_native_adapter::GitCli& git, std::string_view remote_name,
                                               std::string_view alias, const SshLocator& locate_ssh = system_ssh_program);

// The parsed remote with host and provider kind replaced when the remote is
// written in an SSH form and its host is an alias for another host.
provider_adapters::mapping::ParsedRemote remote_through_ssh_alias(std::string_view expected_host,
                                                                  std::string_view remote_url,
                                                                  provider_adapters::mapping::ParsedRemote remote,
                                                                  const git_native_adapter::GitCli& git,
                                                                  std::string_view remote_name,
                                                                  const SshLocator& locate_ssh = system_ssh_program);

}  // namespace app_core::providers
