#pragma once
// The Git authentication diagnosis: what the user's Git configuration and
// environment say about SSH and HTTPS credential helpers, and which helper
// each remote of a repository would use. Written only, never read back. No
// credential and no helper command line is ever part of it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git_domain/commit_request.hpp"
#include "git_domain/record.hpp"
#include "git_domain/remote.hpp"

namespace git_domain {

enum class GitAuthAvailability : std::uint8_t { Available, Unavailable, Unknown };
enum class GitSshCommandSource : std::uint8_t {
  GitDefault,
  ConfiguredSystem,
  ConfiguredGlobal,
  ConfiguredRepositoryBlocked,
  Unknown,
};
enum class GitSshVariant : std::uint8_t { Ssh, Plink, Tortoiseplink, Simple, Custom };
enum class GitSshConfigMode : std::uint8_t { Default, CustomConfigPresent, Unknown };
enum class GitAuthHelperStatus : std::uint8_t { Configured, NotConfigured, Blocked, Unknown };

struct GitSshDiagnostics {
  GitAuthAvailability availability = GitAuthAvailability::Unavailable;
  std::string socket = "missing";  // "present" or "missing"
  std::string identities = "unknown";
  GitSshCommandSource ssh_command = GitSshCommandSource::GitDefault;
  std::optional<GitSshVariant> ssh_variant;
  GitSshConfigMode ssh_config = GitSshConfigMode::Default;
  std::string git_ssh_environment = "not-set";  // "filtered" or "not-set"

  friend bool operator==(const GitSshDiagnostics&, const GitSshDiagnostics&) = default;
};

// One general credential helper, by its safe name.
struct GitCredentialHelperDiagnostic {
  std::string name;
  std::uint32_t occurrences = 0;
  std::vector<GitConfigScope> scopes;  // distinct, in order of first occurrence

  friend bool operator==(const GitCredentialHelperDiagnostic&, const GitCredentialHelperDiagnostic&) = default;
};

struct GitHttpsDiagnostics {
  std::vector<GitCredentialHelperDiagnostic> helpers;
  std::uint32_t host_specific_rules = 0;
  std::string use_http_path = "unknown";  // "enabled", "disabled" or "unknown"
  std::optional<GitConfigScope> use_http_path_scope;

  friend bool operator==(const GitHttpsDiagnostics&, const GitHttpsDiagnostics&) = default;
};

// How one remote of the repository authenticates.
struct GitRemoteAuthentication {
  std::string remote;
  std::string url_redacted;
  RemoteProtocol protocol = RemoteProtocol::File;
  std::optional<std::string> effective_helper;  // safe name
  GitAuthHelperStatus helper_status = GitAuthHelperStatus::NotConfigured;

  friend bool operator==(const GitRemoteAuthentication&, const GitRemoteAuthentication&) = default;
};

struct GitAuthenticationDiagnostics {
  std::optional<std::string> repository_id;
  GitConfigReadState config_read = GitConfigReadState::Live;
  GitSshDiagnostics ssh;
  GitHttpsDiagnostics https;
  std::vector<GitRemoteAuthentication> remotes;

  friend bool operator==(const GitAuthenticationDiagnostics&, const GitAuthenticationDiagnostics&) = default;
};

// ---- building the diagnosis from the configuration ---------------------------

// One entry of `git config --show-origin --show-scope --get-regexp`: git
// writes keys in lower case.
struct GitConfigEntry {
  std::string key;
  std::string value;
  GitConfigScope scope = GitConfigScope::Unknown;
};

// What may be shown of a credential helper value: the trimmed value when it
// is a plain helper name (not empty, no leading "!", no "/", "\" or white
// space, at most 80 printable characters), else "custom helper". A path, a
// shell snippet or anything with arguments can carry a token and is never
// shown.
std::string safe_helper_name(std::string_view value);

// A URL with the password of its user information removed (the user name
// stays), for URLs that must be handed to git as an argument: arguments are
// visible to every process on the machine. Text without "://" is unchanged.
std::string url_without_password(std::string_view url);

// "sshCommand": the scope of the last core.sshcommand entry with a value.
GitSshCommandSource ssh_command_source(const std::vector<GitConfigEntry>& entries);
// "sshVariant": the last ssh.variant entry with a value, in ASCII lower case.
std::optional<GitSshVariant> ssh_variant(const std::vector<GitConfigEntry>& entries);
// The HTTPS side: helpers merged by safe name, URL-specific rules, useHttpPath.
GitHttpsDiagnostics https_diagnostics(const std::vector<GitConfigEntry>& entries);
// True when a credential helper is set in the repository's own configuration
// (local or worktree scope), which the system refuses to run.
bool has_repository_level_helper(const std::vector<GitConfigEntry>& entries);

// The helper `git config --get-urlmatch credential.helper <url>` found for an
// https remote: `ran` is false when git could not be run at all.
struct HelperLookup {
  bool ran = true;
  std::optional<std::string> helper;  // the first non-empty output line
};

// One remote's entry. Only https remotes consult the lookup; a repository
// level helper blocks every https remote.
GitRemoteAuthentication remote_authentication(std::string remote, std::string url_redacted, RemoteProtocol protocol,
                                              const HelperLookup& lookup, bool repository_level_helper);

}  // namespace git_domain

namespace git_domain::json {

template <>
struct EnumTraits<GitAuthAvailability> {
  static constexpr std::string_view name = "GitAuthAvailability";
  static constexpr std::array values{
      std::pair{GitAuthAvailability::Available, std::string_view("available")},
      std::pair{GitAuthAvailability::Unavailable, std::string_view("unavailable")},
      std::pair{GitAuthAvailability::Unknown, std::string_view("unknown")},
  };
};

template <>
struct EnumTraits<GitSshCommandSource> {
  static constexpr std::string_view name = "GitSshCommandSource";
  static constexpr std::array values{
      std::pair{GitSshCommandSource::GitDefault, std::string_view("git-default")},
      std::pair{GitSshCommandSource::ConfiguredSystem, std::string_view("configured-system")},
      std::pair{GitSshCommandSource::ConfiguredGlobal, std::string_view("configured-global")},
      std::pair{GitSshCommandSource::ConfiguredRepositoryBlocked, std::string_view("configured-repository-blocked")},
      std::pair{GitSshCommandSource::Unknown, std::string_view("unknown")},
  };
};

template <>
struct EnumTraits<GitSshVariant> {
  static constexpr std::string_view name = "GitSshVariant";
  static constexpr std::array values{
      std::pair{GitSshVariant::Ssh, std::string_view("ssh")},
      std::pair{GitSshVariant::Plink, std::string_view("plink")},
      std::pair{GitSshVariant::Tortoiseplink, std::string_view("tortoiseplink")},
      std::pair{GitSshVariant::Simple, std::string_view("simple")},
      std::pair{GitSshVariant::Custom, std::string_view("custom")},
  };
};

template <>
struct EnumTraits<GitSshConfigMode> {
  static constexpr std::string_view name = "GitSshConfigMode";
  static constexpr std::array values{
      std::pair{GitSshConfigMode::Default, std::string_view("default")},
      std::pair{GitSshConfigMode::CustomConfigPresent, std::string_view("custom-config-present")},
      std::pair{GitSshConfigMode::Unknown, std::string_view("unknown")},
  };
};

template <>
struct EnumTraits<GitAuthHelperStatus> {
  static constexpr std::string_view name = "GitAuthHelperStatus";
  static constexpr std::array values{
      std::pair{GitAuthHelperStatus::Configured, std::string_view("configured")},
      std::pair{GitAuthHelperStatus::NotConfigured, std::string_view("not-configured")},
      std::pair{GitAuthHelperStatus::Blocked, std::string_view("blocked")},
      std::pair{GitAuthHelperStatus::Unknown, std::string_view("unknown")},
  };
};

template <>
struct RecordTraits<GitSshDiagnostics> {
  static constexpr std::string_view name = "GitSshDiagnostics";
  static constexpr auto fields = std::make_tuple(
      field("availability", &GitSshDiagnostics::availability), field("socket", &GitSshDiagnostics::socket),
      field("identities", &GitSshDiagnostics::identities), field("sshCommand", &GitSshDiagnostics::ssh_command),
      field("sshVariant", &GitSshDiagnostics::ssh_variant), field("sshConfig", &GitSshDiagnostics::ssh_config),
      field("gitSshEnvironment", &GitSshDiagnostics::git_ssh_environment));
};

template <>
struct RecordTraits<GitCredentialHelperDiagnostic> {
  static constexpr std::string_view name = "GitCredentialHelperDiagnostic";
  static constexpr auto fields = std::make_tuple(field("name", &GitCredentialHelperDiagnostic::name),
                                                 field("occurrences", &GitCredentialHelperDiagnostic::occurrences),
                                                 field("scopes", &GitCredentialHelperDiagnostic::scopes));
};

template <>
struct RecordTraits<GitHttpsDiagnostics> {
  static constexpr std::string_view name = "GitHttpsDiagnostics";
  static constexpr auto fields = std::make_tuple(
      field("helpers", &GitHttpsDiagnostics::helpers),
      field("hostSpecificRules", &GitHttpsDiagnostics::host_specific_rules),
      field("useHttpPath", &GitHttpsDiagnostics::use_http_path),
      field("useHttpPathScope", &GitHttpsDiagnostics::use_http_path_scope));
};

template <>
struct RecordTraits<GitRemoteAuthentication> {
  static constexpr std::string_view name = "GitRemoteAuthentication";
  static constexpr auto fields = std::make_tuple(
      field("remote", &GitRemoteAuthentication::remote), field("urlRedacted", &GitRemoteAuthentication::url_redacted),
      field("protocol", &GitRemoteAuthentication::protocol),
      field("effectiveHelper", &GitRemoteAuthentication::effective_helper),
      field("helperStatus", &GitRemoteAuthentication::helper_status));
};

template <>
struct RecordTraits<GitAuthenticationDiagnostics> {
  static constexpr std::string_view name = "GitAuthenticationDiagnostics";
  static constexpr auto fields = std::make_tuple(
      field("repositoryId", &GitAuthenticationDiagnostics::repository_id),
      field("configRead", &GitAuthenticationDiagnostics::config_read), field("ssh", &GitAuthenticationDiagnostics::ssh),
      field("https", &GitAuthenticationDiagnostics::https), field("remotes", &GitAuthenticationDiagnostics::remotes));
};

}  // namespace git_domain::json
