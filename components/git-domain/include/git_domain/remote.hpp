#pragma once
// The Git remotes of a catalogued repository and the outcome of checking
// whether a remote can be reached.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git_domain/record.hpp"

namespace git_domain {

// Transport family of a remote URL. git:// URLs count as Ssh.
enum class RemoteProtocol : std::uint8_t { Https, Ssh, File };

// What the checks have shown about the credentials for a remote.
enum class RemoteAuthState : std::uint8_t { Ok, Expired, Missing, Untested };

enum class RemoteAccessStatus : std::uint8_t {
  Ok,
  Network,
  HostUnreachable,
  RepositoryNotFound,
  AccessDenied,
  CredentialsRequired,
  CredentialsExpired,
  HostKey,
  Certificate,
  Failed,
};

// The outcome of one check of one remote.
struct RemoteAccessCheck {
  std::string remote;
  bool reachable = false;
  RemoteAccessStatus status = RemoteAccessStatus::Failed;
  std::string message;  // a sentence for the user
  std::optional<std::string> default_branch;  // "refs/heads/..." the remote's HEAD names

  friend bool operator==(const RemoteAccessCheck&, const RemoteAccessCheck&) = default;
};

// One remote as the catalogue knows it. URLs are stored only redacted.
struct RemoteInfo {
  std::string name;
  std::string url_redacted;
  std::optional<std::string> push_url_redacted;  // only when it differs from the fetch URL
  RemoteProtocol protocol = RemoteProtocol::File;
  bool is_reachable = false;
  std::optional<std::string> default_branch;
  RemoteAuthState auth_state = RemoteAuthState::Untested;
  std::optional<RemoteAccessCheck> last_access;

  friend bool operator==(const RemoteInfo&, const RemoteInfo&) = default;
};

// The transport family of a fetch URL, tested in this order: "http://" or
// "https://" prefix is Https; an "@" anywhere or an "ssh://" or "git://"
// prefix is Ssh; everything else (local paths, file:// URLs, "") is File.
RemoteProtocol remote_protocol_for_url(std::string_view url);

// Applies a check to the remote it concerns: reachability, the default
// branch when the check reports one, the credential state the status
// implies (statuses that say nothing about credentials keep it) and a copy
// of the check.
void apply_access_check(RemoteInfo& remote, const RemoteAccessCheck& check);

// After the remotes were read again: every fresh entry whose name and both
// redacted URLs equal a stored entry's takes over that entry's check
// results; a new remote, or one whose URLs changed, keeps its starting values.
void carry_over_access(std::vector<RemoteInfo>& fresh, const std::vector<RemoteInfo>& stored);

}  // namespace git_domain

namespace git_domain::json {

template <>
struct EnumTraits<RemoteProtocol> {
  static constexpr std::string_view name = "RemoteProtocol";
  static constexpr std::array values{
      std::pair{RemoteProtocol::Https, std::string_view("https")},
      std::pair{RemoteProtocol::Ssh, std::string_view("ssh")},
      std::pair{RemoteProtocol::File, std::string_view("file")},
  };
};

template <>
struct EnumTraits<RemoteAuthState> {
  static constexpr std::string_view name = "RemoteAuthState";
  static constexpr std::array values{
      std::pair{RemoteAuthState::Ok, std::string_view("ok")},
      std::pair{RemoteAuthState::Expired, std::string_view("expired")},
      std::pair{RemoteAuthState::Missing, std::string_view("missing")},
      std::pair{RemoteAuthState::Untested, std::string_view("untested")},
  };
};

template <>
struct EnumTraits<RemoteAccessStatus> {
  static constexpr std::string_view name = "RemoteAccessStatus";
  static constexpr std::array values{
      std::pair{RemoteAccessStatus::Ok, std::string_view("ok")},
      std::pair{RemoteAccessStatus::Network, std::string_view("network")},
      std::pair{RemoteAccessStatus::HostUnreachable, std::string_view("host-unreachable")},
      std::pair{RemoteAccessStatus::RepositoryNotFound, std::string_view("repository-not-found")},
      std::pair{RemoteAccessStatus::AccessDenied, std::string_view("access-denied")},
      std::pair{RemoteAccessStatus::CredentialsRequired, std::string_view("credentials-required")},
      std::pair{RemoteAccessStatus::CredentialsExpired, std::string_view("credentials-expired")},
      std::pair{RemoteAccessStatus::HostKey, std::string_view("host-key")},
      std::pair{RemoteAccessStatus::Certificate, std::string_view("certificate")},
      std::pair{RemoteAccessStatus::Failed, std::string_view("failed")},
  };
};

template <>
struct RecordTraits<RemoteAccessCheck> {
  static constexpr std::string_view name = "RemoteAccessCheck";
  static constexpr auto fields = std::make_tuple(
      field("remote", &RemoteAccessCheck::remote), field("reachable", &RemoteAccessCheck::reachable),
      field("status", &RemoteAccessCheck::status), field("message", &RemoteAccessCheck::message),
      field("defaultBranch", &RemoteAccessCheck::default_branch));
};

template <>
struct RecordTraits<RemoteInfo> {
  static constexpr std::string_view name = "RemoteInfo";
  static constexpr auto fields = std::make_tuple(
      field("name", &RemoteInfo::name), field("urlRedacted", &RemoteInfo::url_redacted),
      field("pushUrlRedacted", &RemoteInfo::push_url_redacted), field("protocol", &RemoteInfo::protocol),
      field("isReachable", &RemoteInfo::is_reachable), field("defaultBranch", &RemoteInfo::default_branch),
      field("authState", &RemoteInfo::auth_state), field("lastAccess", &RemoteInfo::last_access));
};

}  // namespace git_domain::json
