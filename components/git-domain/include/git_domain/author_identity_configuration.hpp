#pragma once
// The author identity as git reports it in the three places that matter: the
// repository's own configuration, the user's global one, and what git uses
// in the repository once every level is merged.

#include "git_domain/commit_request.hpp"
#include "git_domain/record.hpp"

namespace git_domain {

struct GitAuthorIdentityConfiguration {
  GitAuthorIdentity repository;  // `git config --local`
  GitAuthorIdentity global;      // `git config --global`
  GitAuthorIdentity effective;   // no scope option

  friend bool operator==(const GitAuthorIdentityConfiguration&, const GitAuthorIdentityConfiguration&) = default;
};

}  // namespace git_domain

namespace git_domain::json {

template <>
struct RecordTraits<GitAuthorIdentityConfiguration> {
  using R = GitAuthorIdentityConfiguration;
  static constexpr std::string_view name = "GitAuthorIdentityConfiguration";
  static constexpr auto fields = std::make_tuple(field("repository", &R::repository), field("global", &R::global),
                                                 field("effective", &R::effective));
};

}  // namespace git_domain::json
