/*
 * Classifies remote URLs and maintains what is known about access to each remote. A check updates
 * one record, and a freshly read list can take over the results stored for unchanged remotes.
 */
#include "git_domain/remote.hpp"

namespace git_domain {

RemoteProtocol remote_protocol_for_url(std::string_view url) {
  if (url.starts_with("http://") || url.starts_with("https://")) return RemoteProtocol::Https;
  if (url.find('@') != std::string_view::npos || url.starts_with("ssh://") || url.starts_with("git://")) {
    return RemoteProtocol::Ssh;
  }
  return RemoteProtocol::File;
}

void apply_access_check(RemoteInfo& remote, const RemoteAccessCheck& check) {
  remote.is_reachable = check.reachable;
  // A check that reports no default branch keeps the one already known.
  if (check.default_branch) remote.default_branch = check.default_branch;
  switch (check.status) {
    case RemoteAccessStatus::Ok:
      remote.auth_state = RemoteAuthState::Ok;
      break;
    case RemoteAccessStatus::AccessDenied:
    case RemoteAccessStatus::CredentialsRequired:
      remote.auth_state = RemoteAuthState::Missing;
      break;
    case RemoteAccessStatus::CredentialsExpired:
      remote.auth_state = RemoteAuthState::Expired;
      break;
    default:
      // A network or server failure says nothing about the credentials.
      break;
  }
  remote.last_access = check;
}

void carry_over_access(std::vector<RemoteInfo>& fresh, const std::vector<RemoteInfo>& stored) {
  for (auto& remote : fresh) {
    for (const auto& old : stored) {
      // Name and both URLs must match, so a remote pointed elsewhere does not inherit results from
      // its old address. Unmatched remotes keep their fresh values.
      if (old.name == remote.name && old.url_redacted == remote.url_redacted &&
          old.push_url_redacted == remote.push_url_redacted) {
        remote.is_reachable = old.is_reachable;
        remote.default_branch = old.default_branch;
        remote.auth_state = old.auth_state;
        remote.last_access = old.last_access;
        break;
      }
    }
  }
}

}  // namespace git_domain
