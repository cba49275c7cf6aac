#pragma once
// Where the organisation's policy document comes from.
//
// The engine only ever reads the document; whoever receives it from the
// organisation (the cloud account client, after sign-in) caches it. The
// shipped source reads that cache from the settings rows "cloud-policy"
// "doc" and "expiresAt"; tests and other hosts can supply their own.

#include <functional>
#include <optional>
#include <string>

#include "app_store/store.hpp"
#include "git_domain/json.hpp"

namespace policy_engine {

class OrgPolicySource {
 public:
  virtual ~OrgPolicySource() = default;
  // The document while it is in force; nothing when there is none, it has
  // expired or it cannot be read. Never fails: a missing organisation
  // document only means that the local policies alone apply.
  [[nodiscard]] virtual std::optional<git_domain::json::Value> fresh_document() const = 0;
};

// The document cached in the settings table. "expiresAt" (when present) must
// sort strictly after the current time stamp as text; a missing "expiresAt"
// never expires. A document that is not JSON, a NULL value or any database
// failure counts as no document.
class CachedOrgPolicySource final : public OrgPolicySource {
 public:
  using Clock = std::function<std::string()>;

  // `now` gives the current time stamp in the form of git_domain::time::iso_now.
  explicit CachedOrgPolicySource(app_store::Store store, Clock now = {});

  [[nodiscard]] std::optional<git_domain::json::Value> fresh_document() const override;

 private:
  app_store::Store store_;
  Clock now_;
};

}  // namespace policy_engine
