/*
 * Describes repositories as a provider lists them, the stored link from a local remote to one of
 * them, and the requests that create a connection or a link. A link joins three identifiers: the
 * local repository with a remote name, the connection, and the provider's own repository id. The
 * records get their JSON form from field tuples, while the token has a hand-written codec that
 * reads the real text and writes a placeholder. A request carrying a token therefore does not
 * survive a round trip through JSON.
 */
#pragma once
// Repositories on a hosting provider, the links between catalogue remotes and
// them, and the arguments of the token-connect and link commands.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git_domain/provider_kind.hpp"
#include "git_domain/record.hpp"

namespace git_domain::collaboration {

// A secret read from a command argument. It can be read but never written
// back: its JSON form is a fixed placeholder, so a record that carries it
// cannot leak it into a result or a log by being serialised.
struct SecretText {
  // Holds the real text in memory, and equality compares it. The placeholder comes from the JSON
  // codec alone, so code that prints or formats this member directly shows the secret.
  std::string value;

  friend bool operator==(const SecretText&, const SecretText&) = default;
};

// Three independent flags, all false at first. `admin` does not switch on `write` or `read` by
// itself, so set each one that applies.
struct ProviderRepositoryPermissions {
  bool read = false;
  bool write = false;
  bool admin = false;

  friend bool operator==(const ProviderRepositoryPermissions&, const ProviderRepositoryPermissions&) = default;
};

struct ProviderRepository {
  std::string provider_repository_id;
  // The trailing underscore is there because `namespace` is a C++ keyword; the JSON key is plain
  // "namespace".
  std::string namespace_;
  std::string name;
  std::string full_name;
  std::string web_url;
  std::optional<std::string> ssh_url;
  std::optional<std::string> https_url;
  std::optional<std::string> default_branch;
  // False until set, so a repository whose visibility was not filled in reads as public.
  bool is_private = false;
  ProviderRepositoryPermissions permissions;

  friend bool operator==(const ProviderRepository&, const ProviderRepository&) = default;
};

// One step of a paged listing. The cursor is optional and independent of the list, so an empty
// `repositories` does not by itself show that no cursor is present.
struct ProviderRepositoryPage {
  std::vector<ProviderRepository> repositories;
  std::optional<std::string> next_cursor;

  friend bool operator==(const ProviderRepositoryPage&, const ProviderRepositoryPage&) = default;
};

// Has the same members as ProviderRepositoryLinkRequest plus `linked_at`. A field added to one
// usually belongs in the other, and in both field tuples below.
struct RepositoryProviderLink {
  std::string repository_id;
  std::string remote_name;
  std::string connection_id;
  std::string provider_repository_id;
  std::string namespace_;
  std::string name;
  // Optional here, though ProviderRepository always has a `web_url` string; code that opens a
  // link's page has to handle its absence.
  std::optional<std::string> web_url;
  std::string linked_at;

  friend bool operator==(const RepositoryProviderLink&, const RepositoryProviderLink&) = default;
};

struct ProviderTokenConnectRequest {
  ProviderKind kind = ProviderKind::Github;
  std::optional<std::string> base_url;
  SecretText token;
  std::optional<std::string> replacing_connection_id;

  friend bool operator==(const ProviderTokenConnectRequest&, const ProviderTokenConnectRequest&) = default;
};

// Carries no link time, so a caller cannot supply one; `linked_at` has to be filled when the
// RepositoryProviderLink is made.
struct ProviderRepositoryLinkRequest {
  std::string repository_id;
  std::string remote_name;
  std::string connection_id;
  std::string provider_repository_id;
  std::string namespace_;
  std::string name;
  std::optional<std::string> web_url;

  friend bool operator==(const ProviderRepositoryLinkRequest&, const ProviderRepositoryLinkRequest&) = default;
};

}  // namespace git_domain::collaboration

namespace git_domain::json {

// A full codec in place of RecordTraits, since the JSON form is a bare string and not an object
// with a `value` key.
template <>
struct Codec<collaboration::SecretText> {
  static constexpr std::string_view expecting = "a string";
  // The parameter is unnamed because the result does not depend on it: "abc" and an empty token
  // both give the same text. Reading that text back would yield the placeholder itself as the
  // token, so do not store a serialised request for later use.
  static Json write(const collaboration::SecretText&) { return "<redacted>"; }
  static ReadResult<collaboration::SecretText> read(const Node& n) {
    // Null, numbers and objects are refused with an error naming the expected type. An empty
    // string is still a string and passes, so a check for a blank token belongs to the caller.
    if (!n.is_string()) return std::unexpected(invalid_type(n, expecting));
    return collaboration::SecretText{n.string};
  }
};

template <>
struct RecordTraits<collaboration::ProviderRepositoryPermissions> {
  using P = collaboration::ProviderRepositoryPermissions;
  static constexpr std::string_view name = "ProviderRepositoryPermissions";
  static constexpr auto fields =
      std::make_tuple(field("read", &P::read), field("write", &P::write), field("admin", &P::admin));
};

template <>
struct RecordTraits<collaboration::ProviderRepository> {
  using R = collaboration::ProviderRepository;
  static constexpr std::string_view name = "ProviderRepository";
  static constexpr auto fields = std::make_tuple(
      field("providerRepositoryId", &R::provider_repository_id), field("namespace", &R::namespace_),
      field("name", &R::name), field("fullName", &R::full_name), field("webUrl", &R::web_url),
      field("sshUrl", &R::ssh_url), field("httpsUrl", &R::https_url), field("defaultBranch", &R::default_branch),
      field("isPrivate", &R::is_private), field("permissions", &R::permissions));
};

template <>
struct RecordTraits<collaboration::ProviderRepositoryPage> {
  using P = collaboration::ProviderRepositoryPage;
  static constexpr std::string_view name = "ProviderRepositoryPage";
  static constexpr auto fields =
      std::make_tuple(field("repositories", &P::repositories), field("nextCursor", &P::next_cursor));
};

template <>
struct RecordTraits<collaboration::RepositoryProviderLink> {
  using L = collaboration::RepositoryProviderLink;
  static constexpr std::string_view name = "RepositoryProviderLink";
  static constexpr auto fields = std::make_tuple(
      field("repositoryId", &L::repository_id), field("remoteName", &L::remote_name),
      field("connectionId", &L::connection_id), field("providerRepositoryId", &L::provider_repository_id),
      field("namespace", &L::namespace_), field("name", &L::name), field("webUrl", &L::web_url),
      field("linkedAt", &L::linked_at));
};

// The token is listed like any other field; its type selects the redacting codec. Changing the
// member to a plain std::string would compile and put the real token into the JSON.
template <>
struct RecordTraits<collaboration::ProviderTokenConnectRequest> {
  using R = collaboration::ProviderTokenConnectRequest;
  static constexpr std::string_view name = "ProviderTokenConnectRequest";
  static constexpr auto fields =
      std::make_tuple(field("kind", &R::kind), field("baseUrl", &R::base_url), field("token", &R::token),
                      field("replacingConnectionId", &R::replacing_connection_id));
};

template <>
struct RecordTraits<collaboration::ProviderRepositoryLinkRequest> {
  using R = collaboration::ProviderRepositoryLinkRequest;
  static constexpr std::string_view name = "ProviderRepositoryLinkRequest";
  static constexpr auto fields = std::make_tuple(
      field("repositoryId", &R::repository_id), field("remoteName", &R::remote_name),
      field("connectionId", &R::connection_id), field("providerRepositoryId", &R::provider_repository_id),
      field("namespace", &R::namespace_), field("name", &R::name), field("webUrl", &R::web_url));
};

}  // namespace git_domain::json
