#pragma once
// The secret store the cloud client keeps its session credential and its
// audit key in. The application backs it with the credential broker over
// the operating system's secret store; the client never writes these
// secrets anywhere else and never logs them.

#include <optional>
#include <string>
#include <string_view>

#include "git_domain/result.hpp"

namespace cloud_sync {

class SessionSecretStore {
 public:
  virtual ~SessionSecretStore() = default;
  // The secret stored under `key`, none when there is none.
  virtual git_domain::Result<std::optional<std::string>> retrieve_token(std::string_view key) = 0;
  // Writes the secret, replacing a previous one.
  virtual git_domain::Status store_token(std::string_view key, std::string_view secret) = 0;
  // Removes the secret; an absent secret counts as removed.
  virtual git_domain::Status delete_token(std::string_view key) = 0;
};

}  // namespace cloud_sync
