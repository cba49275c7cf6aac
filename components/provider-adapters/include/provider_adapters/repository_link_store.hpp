#pragma once
// Links between catalogue remotes and provider repositories (at most one per
// repository and remote name), and the provider response cache: answers
// kept as JSON text under a caller's key with an optional entity tag and the
// time they were stored. Both live in the app database; each operation is
// one statement under the connection lock.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_store/store.hpp"
#include "git_domain/collaboration/provider_repository.hpp"
#include "git_domain/result.hpp"

namespace provider_adapters {

class RepositoryLinkStore {
 public:
  explicit RepositoryLinkStore(app_store::Store store) : store_(std::move(store)) {}

  // Ordered by remote name (binary order).
  git_domain::Result<std::vector<git_domain::collaboration::RepositoryProviderLink>> for_repository(
      std::string_view repository_id) const;
  git_domain::Status upsert(const git_domain::collaboration::RepositoryProviderLink& link) const;
  git_domain::Status remove(std::string_view repository_id, std::string_view remote_name) const;

 private:
  app_store::Store store_;
};

struct CacheEntry {
  std::optional<std::string> etag;
  std::string payload_json;
  std::string cached_at;

  friend bool operator==(const CacheEntry&, const CacheEntry&) = default;
};

class ProviderCache {
 public:
  explicit ProviderCache(app_store::Store store) : store_(std::move(store)) {}

  git_domain::Result<std::optional<CacheEntry>> get(std::string_view key) const;
  // Replaces payload, entity tag and time of an existing entry.
  git_domain::Status put(std::string_view key, const std::optional<std::string>& etag, std::string_view payload) const;

 private:
  app_store::Store store_;
};

}  // namespace provider_adapters
