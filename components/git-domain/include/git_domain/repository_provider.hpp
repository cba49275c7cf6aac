#pragma once
// A catalogued repository's identification on a hosting provider.

#include <string>

#include "git_domain/provider_kind.hpp"
#include "git_domain/record.hpp"

namespace git_domain {

struct RepositoryProvider {
  ProviderKind kind = ProviderKind::Github;
  std::string owner;  // user or group namespace on the provider
  std::string name;
  std::string account_id;

  friend bool operator==(const RepositoryProvider&, const RepositoryProvider&) = default;
};

}  // namespace git_domain

namespace git_domain::json {

template <>
struct RecordTraits<RepositoryProvider> {
  static constexpr std::string_view name = "RepositoryProvider";
  static constexpr auto fields =
      std::make_tuple(field("kind", &RepositoryProvider::kind), field("owner", &RepositoryProvider::owner),
                      field("name", &RepositoryProvider::name), field("accountId", &RepositoryProvider::account_id));
};

}  // namespace git_domain::json
