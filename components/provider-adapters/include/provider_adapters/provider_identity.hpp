#pragma once
// What both REST adapters return besides the provider records: the signed-in
// account's identity and one page of raw pull or merge requests.

#include <optional>
#include <string>
#include <vector>

#include "git_domain/json.hpp"

namespace provider_adapters {

struct ProviderIdentity {
  std::string provider_user_id;  // immutable id at the provider
  std::string login;
  std::string display_name;
  std::optional<std::string> avatar_url;

  friend bool operator==(const ProviderIdentity&, const ProviderIdentity&) = default;
};

// Raw request objects in the provider's order (at most the limit asked for)
// and whether the provider holds more.
struct RawRequestPage {
  std::vector<git_domain::json::Value> items;
  bool has_more = false;
};

}  // namespace provider_adapters
