#pragma once
// The last share list the sharing service returned for one context (signed-in
// account, organisation, catalogued repository), kept in the application
// database. A listing replaces its context's rows in one transaction, so the
// context never holds a mix of two listings. Nothing reads the rows back yet;
// they go with their repository and with the sign-out clean-up.

#include <string>
#include <string_view>
#include <vector>

#include "app_store/store.hpp"
#include "git_domain/result.hpp"
#include "git_domain/sharing/share_record.hpp"

namespace share_engine::cache {

class ShareCacheKey {
 public:
  // Each part must hold something besides white space; the parts are kept
  // exactly as given.
  static git_domain::Result<ShareCacheKey> create(std::string_view account_id, std::string_view org_id,
                                                  std::string_view repository_id);

  [[nodiscard]] const std::string& account_id() const { return account_id_; }
  [[nodiscard]] const std::string& org_id() const { return org_id_; }
  [[nodiscard]] const std::string& repository_id() const { return repository_id_; }

 private:
  ShareCacheKey(std::string account, std::string org, std::string repository)
      : account_id_(std::move(account)), org_id_(std::move(org)), repository_id_(std::move(repository)) {}
  std::string account_id_;
  std::string org_id_;
  std::string repository_id_;
};

class ShareCache {
 public:
  // Creates the share_cache table and its index when they are missing.
  static git_domain::Result<ShareCache> open(app_store::Store store);

  // Deletes the context's rows and inserts one row per share, all in one
  // transaction; on any failure the context keeps its previous rows.
  git_domain::Status replace(const ShareCacheKey& key, const std::vector<git_domain::sharing_types::Share>& shares,
                             std::string_view fetched_at) const;

 private:
  explicit ShareCache(app_store::Store store) : store_(std::move(store)) {}
  app_store::Store store_;
};

}  // namespace share_engine::cache
