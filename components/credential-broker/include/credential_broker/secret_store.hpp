#pragma once
// The broker's view of the operating system's secret store, in two layers:
//
// - `NativeCredentialApi`: the raw store, one entry per key, with the three
//   outcomes success, no entry and failure. `OsCredentialApi` speaks the
//   freedesktop Secret Service through libsecret: one item of the default
//   collection per key, found by the attributes "service" and "username"
//   (both the key) and "target" ("default"), its secret the text's bytes
//   with content type "text/plain".
// - `SecretStore`: texts and KvrErrors over it. `NativeSecretStore` holds
//   the process-wide native mutex of a key for each single operation and
//   checks that a delete really removed the entry.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "git_domain/result.hpp"

namespace credential_broker {

enum class NativeOutcome { Success, NoEntry, Failure };

struct NativeRead {
  NativeOutcome outcome = NativeOutcome::Failure;
  std::string bytes;  // for Success
};

class NativeCredentialApi {
 public:
  virtual ~NativeCredentialApi() = default;
  virtual NativeOutcome set(std::string_view key, std::string_view secret_bytes) = 0;
  virtual NativeRead get(std::string_view key) = 0;
  virtual NativeOutcome remove(std::string_view key) = 0;
};

// The freedesktop Secret Service (libsecret). Holds no state.
class OsCredentialApi final : public NativeCredentialApi {
 public:
  NativeOutcome set(std::string_view key, std::string_view secret_bytes) override;
  NativeRead get(std::string_view key) override;
  NativeOutcome remove(std::string_view key) override;
};

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  virtual git_domain::Status store_secret(std::string_view key, std::string_view secret) = 0;
  virtual git_domain::Result<std::optional<std::string>> retrieve(std::string_view key) = 0;
  virtual git_domain::Status remove(std::string_view key) = 0;
  // The stored bytes as they are, text or not: what a rollback puts back
  // and what tells whether an entry exists. Never handed out as a token.
  virtual git_domain::Result<std::optional<std::string>> retrieve_bytes(std::string_view key) { return retrieve(key); }
};

class NativeSecretStore final : public SecretStore {
 public:
  explicit NativeSecretStore(std::shared_ptr<NativeCredentialApi> api) : api_(std::move(api)) {}

  git_domain::Status store_secret(std::string_view key, std::string_view secret) override;
  git_domain::Result<std::optional<std::string>> retrieve(std::string_view key) override;
  git_domain::Status remove(std::string_view key) override;
  git_domain::Result<std::optional<std::string>> retrieve_bytes(std::string_view key) override;

 private:
  enum class Content { Text, AnyBytes };
  // Reads one secret; the caller holds the key's native mutex.
  git_domain::Result<std::optional<std::string>> read_unlocked(std::string_view key, Content content);

  std::shared_ptr<NativeCredentialApi> api_;
};

}  // namespace credential_broker
