// Repository links, the checked provider context of a repository, and
// discovery of a connection's repositories.

#include "app_core/providers/gateway_mappers.hpp"
#include "installation.hpp"
#include "app_core/providers/provider_service.hpp"
#include "cloud_sync/sync.hpp"
#include "git_domain/kvr_error.hpp"
#include "git_domain/text.hpp"
#include "git_domain/time.hpp"
#include "git_domain/url_policy.hpp"
#include "git_native_adapter/redact.hpp"
#include "provider_messages.hpp"

namespace app_core::providers {

using git_domain::KvrError;
using git_domain::ProviderKind;
using git_domain::Result;
using git_domain::Status;
using namespace git_domain::collaboration;
using provider_adapters::mapping::ParsedRemote;

namespace {

bool blank(std::string_view s) { return git_domain::text::trim(s).empty(); }

// Accepts "origin" and "team/fork", refuses "-x", "origin/" and "a..b". The leading dash matters
// because named_remote_url hands the name to git without a "--" before it, where it would be read
// as an option.
bool valid_remote_name(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.front() == '-' || name.back() == '/') return false;
  if (name.find("..") != std::string_view::npos) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '/' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

// The URL is redacted before it is returned, so parsing and comparing in the callers work on the
// redacted text. An unsuccessful git run is reported as an unknown remote.
Result<std::string> named_remote_url(const git_native_adapter::GitCli& git, std::string_view remote_name) {
  KVR_TRY(auto run, git.run_allow_failure({"remote", "get-url", std::string(remote_name)}));
  if (!run.success()) {
    return git_domain::fail(
        KvrError::invalid_input("repository has no remote named \"" + std::string(remote_name) + "\""));
  }
  return git_native_adapter::redact::redact(git_domain::text::trim(run.text()));
}

// Refuses gateway connections before touching the credential store. A store that answers without a
// token becomes an authentication error, while a store failure is passed on as it is.
Result<std::string> ProviderService::local_token(const ProviderConnection& connection) {
  if (connection.credential_location == ProviderCredentialLocation::Gateway) {
    return git_domain::fail(KvrError::invalid_input(kGatewayHeldText));
  }
  KVR_TRY(auto token, credentials_.retrieve_provider_token(connection.id, connection.kind, connection.login));
  if (!token) return git_domain::fail(KvrError::provider_auth_failed("the local credential is missing"));
  return std::move(*token);
}

// Shared by local and gateway linking, which differ only in the resolver. Request, ownership and
// remote are checked first, then the resolver fetches the repository and its answer is checked
// against both request and remote. The link is written last, so any earlier failure leaves the
// stored links as they were.
Result<RepositoryProviderLink> ProviderService::link_repository_with_resolver(
    const ProviderRepositoryLinkRequest& request, const git_native_adapter::GitCli& git, const Scope& scope,
    const Resolver& resolver) {
  if (!valid_remote_name(request.remote_name)) {
    return git_domain::fail(KvrError::invalid_input("the Git remote name is invalid"));
  }
  if (blank(request.provider_repository_id) || blank(request.namespace_) || blank(request.name)) {
    return git_domain::fail(KvrError::invalid_input("the provider repository identity is incomplete"));
  }
  // A connection outside the given scope yields the same message as a deleted one.
  KVR_TRY(auto connection, connections_.get_scoped(request.connection_id, scope));
  if (!connection) return git_domain::fail(KvrError::invalid_input("the provider connection no longer exists"));
  KVR_TRY(auto existing_links, links_.for_repository(request.repository_id));
  for (const auto& existing : existing_links) {
    // Only a link for the same remote name stands in the way; links of the repository's other
    // remotes are not considered.
    if (existing.remote_name != request.remote_name) continue;
    KVR_TRY(auto owner, connections_.get_scoped(existing.connection_id, scope));
    // links_ is read by repository without a scope, so ownership has to be tested through the
    // connection. Without this, the upsert below could replace a link that the current account
    // cannot see.
    if (!owner) {
      return git_domain::fail(KvrError::invalid_input(
          "this repository remote is linked by another product account; switch accounts before changing that link"));
    }
  }
  KVR_TRY(auto url, named_remote_url(git, request.remote_name));
  auto parsed = provider_adapters::mapping::parse_remote_url(url);
  if (!parsed) return git_domain::fail(KvrError::invalid_input("the selected Git remote URL is not parseable"));
  // The installation path has to go before the namespace is compared, as the provider's own
  // namespaces don't contain it.
  KVR_TRY(auto remote, remote_for_installation(*connection, url, *parsed));
  KVR_TRY(auto origin, git_domain::url_policy::parse_origin(connection->origin));
  // An SSH remote may name its server by an alias, so this step must come before the host
  // comparison, which would otherwise refuse a matching server.
  remote = remote_through_ssh_alias(origin.host, url, remote, git, request.remote_name, ssh_program_);
  if (remote.host != origin.host) {
    return git_domain::fail(KvrError::invalid_input("the Git remote and provider connection are on different servers"));
  }
  // The kind is optional: a remote whose URL doesn't tell its provider passes here and relies on
  // the host match above.
  if (remote.kind && *remote.kind != connection->kind) {
    return git_domain::fail(KvrError::invalid_input("the Git remote belongs to a different provider"));
  }
  // Case is ignored, so "Team/App" matches "team/app". Blanks around the requested names are
  // trimmed, but the remote's own parts are compared as parsed.
  if (!git_domain::text::ascii_iequals(remote.namespace_, git_domain::text::trim(request.namespace_)) ||
      !git_domain::text::ascii_iequals(remote.name, git_domain::text::trim(request.name))) {
    return git_domain::fail(KvrError::invalid_input(
        "the selected provider repository does not match the Git remote namespace and name"));
  }
  KVR_TRY(auto fetched, resolver(*connection, remote));
  // An incomplete answer is the provider's failure and not bad input, hence the different error.
  // Testing it first also keeps blank fields out of the comparisons below.
  if (blank(fetched.provider_repository_id) || blank(fetched.namespace_) || blank(fetched.name) ||
      blank(fetched.web_url)) {
    return git_domain::fail(KvrError::provider_unreachable("the provider returned an incomplete repository identity"));
  }
  // Both halves are needed. The local resolver looks up by name, so the id shows that it is the
  // repository the user selected; the gateway resolver looks up by id, so the names tie its answer
  // to the Git remote. The id must match exactly, the names without regard to case.
  if (fetched.provider_repository_id != request.provider_repository_id ||
      !git_domain::text::ascii_iequals(fetched.namespace_, remote.namespace_) ||
      !git_domain::text::ascii_iequals(fetched.name, remote.name)) {
    return git_domain::fail(
        KvrError::invalid_input("the selected provider repository id does not match the Git remote repository"));
  }
  KVR_TRY(auto web_origin, git_domain::url_policy::parse_origin(fetched.web_url));
  // Compares complete origins, where the earlier remote check could compare only hosts, since an
  // SSH remote differs from the web address in scheme.
  if (!(web_origin == origin)) {
    return git_domain::fail(KvrError::provider_unreachable("the provider returned a repository on a different server"));
  }
  RepositoryProviderLink link;
  link.repository_id = request.repository_id;
  link.remote_name = request.remote_name;
  link.connection_id = request.connection_id;
  // Identity and names are taken from the provider's answer, so its spelling is stored even when
  // the request used other letter case or had blanks around it.
  link.provider_repository_id = fetched.provider_repository_id;
  link.namespace_ = fetched.namespace_;
  link.name = fetched.name;
  link.web_url = fetched.web_url;
  link.linked_at = git_domain::time::iso_now();
  KVR_TRY_STATUS(links_.upsert(link));
  return link;
}

// Resolves the repository directly at the provider, with the token held on this device.
Result<RepositoryProviderLink> ProviderService::link_repository_scoped(const ProviderRepositoryLinkRequest& request,
                                                                       const git_native_adapter::GitCli& git,
                                                                       const Scope& scope) {
  return link_repository_with_resolver(
      request, git, scope,
      [this](const ProviderConnection& connection, const ParsedRemote& remote) -> Result<ProviderRepository> {
        // local_token would refuse a gateway connection as well; testing here gives a message that
        // fits linking.
        if (connection.credential_location == ProviderCredentialLocation::Gateway) {
          return git_domain::fail(KvrError::invalid_input(
              "a gateway-owned connection must resolve repositories through the provider gateway"));
        }
        KVR_TRY(auto token, local_token(connection));
        if (connection.kind == ProviderKind::Github) {
          // Turns the stored origin into an API base, which for public GitHub is on another host
          // and for other servers ends in "/api/v3". This also enforces HTTPS before the token is
          // used.
          KVR_TRY(auto bases, base_urls(ProviderKind::Github, connection.origin));
          return github_client_(bases.api_base, bases.web_base, token).repository(remote.namespace_, remote.name);
        }
        if (connection.kind == ProviderKind::Gitlab) {
          // GitLab groups can be nested, so the project is addressed by its full path; GitHub
          // takes owner and name separately.
          return gitlab_client_(connection.origin, token).repository(remote.full_name());
        }
        return git_domain::fail(KvrError::invalid_input("repository linking currently supports GitHub and GitLab"));
      });
}

// Resolves through the cloud gateway, so no provider token is read here. The id to look up is a
// separate argument, but the answer must still carry the id in the request, or linking fails.
Result<RepositoryProviderLink> ProviderService::link_gateway_repository(const ProviderRepositoryLinkRequest& request,
                                                                        const git_native_adapter::GitCli& git,
                                                                        const Scope& scope,
                                                                        cloud_sync::sync::CloudSync& cloud,
                                                                        std::string_view provider_repository_id) {
  // Gives the resolver its own copy of the id. The cloud object is captured by reference, which
  // holds because the resolver runs only within this call.
  const std::string wanted(provider_repository_id);
  return link_repository_with_resolver(
      request, git, scope,
      [&cloud, wanted](const ProviderConnection& connection, const ParsedRemote&) -> Result<ProviderRepository> {
        // The counterpart of the test in link_repository_scoped: each connection is resolved only
        // by the side that holds its credential.
        if (connection.credential_location != ProviderCredentialLocation::Gateway) {
          return git_domain::fail(
              KvrError::invalid_input("gateway repository resolution requires a gateway-owned connection"));
        }
        KVR_TRY(auto answer, cloud.provider_repository(connection.id, wanted));
        // The shape is tested before the field is read, so an unexpected answer ends as an error.
        if (!answer.is_object() || !answer.contains("repository")) {
          return git_domain::fail(KvrError::cloud_sync("provider lookup carried no repository"));
        }
        return gateway_provider_repository(answer["repository"]);
      });
}

// Checks the stored link against the remote as git reports it now. An empty result means there is
// no link or its connection is outside the scope; an error means the link exists but can't be
// used, for example because the remote was pointed elsewhere.
Result<std::optional<LinkedProviderContext>> ProviderService::linked_provider_context(
    std::string_view repository_id, const git_native_adapter::GitCli& git, const Scope& scope) const {
  KVR_TRY(auto links, links_.for_repository(repository_id));
  if (links.empty()) return std::optional<LinkedProviderContext>();
  // Points into links, so that vector must stay alive and unchanged until the link is copied into
  // the result.
  const RepositoryProviderLink* chosen = nullptr;
  for (const auto& link : links) {
    if (link.remote_name == "origin") chosen = &link;
  }
  if (chosen == nullptr) {
    // A single link is used whatever its remote is called. With "upstream" and "fork" but no
    // "origin" the choice would be arbitrary, so it is refused. The count includes links whose
    // connection is outside the scope.
    if (links.size() > 1) {
      return git_domain::fail(KvrError::invalid_input(
          "more than one provider-linked remote exists; link the review surface to origin"));
    }
    chosen = &links.front();
  }
  KVR_TRY(auto connection, connections_.get_scoped(chosen->connection_id, scope));
  // No other link is tried when the chosen one is out of scope.
  if (!connection) return std::optional<LinkedProviderContext>();
  KVR_TRY(auto url, named_remote_url(git, chosen->remote_name));
  auto parsed = provider_adapters::mapping::parse_remote_url(url);
  if (!parsed) return git_domain::fail(KvrError::invalid_input("the linked Git remote URL is no longer parseable"));
  KVR_TRY(auto remote, remote_for_installation(*connection, url, *parsed));
  KVR_TRY(auto origin, git_domain::url_policy::parse_origin(connection->origin));
  remote = remote_through_ssh_alias(origin.host, url, remote, git, chosen->remote_name, ssh_program_);
  // Repeats the host, kind and name tests made when linking, now against the stored names. The
  // provider is not asked, so a rename there goes unnoticed here, while a changed Git remote is
  // caught before data is loaded.
  if (remote.host != origin.host || (remote.kind && *remote.kind != connection->kind) ||
      !git_domain::text::ascii_iequals(remote.namespace_, chosen->namespace_) ||
      !git_domain::text::ascii_iequals(remote.name, chosen->name)) {
    return git_domain::fail(KvrError::invalid_input(
        "the linked Git remote has changed; review and relink it before provider data is loaded"));
  }
  return std::optional<LinkedProviderContext>(LinkedProviderContext{*chosen, std::move(*connection), std::move(remote)});
}

// Runs the same checks and drops the parsed remote, so an empty result and the errors mean what
// they do in linked_provider_context.
Result<std::optional<LinkedProvider>> ProviderService::linked_provider_scoped(std::string_view repository_id,
                                                                              const git_native_adapter::GitCli& git,
                                                                              const Scope& scope) const {
  KVR_TRY(auto context, linked_provider_context(repository_id, git, scope));
  if (!context) return std::optional<LinkedProvider>();
  return std::optional<LinkedProvider>(LinkedProvider{std::move(context->link), std::move(context->connection)});
}

// Returns the links whose connection is visible in the scope and silently leaves out the rest. One
// failing connection lookup fails the whole call, so a short list is not the sign of an error.
Result<std::vector<RepositoryProviderLink>> ProviderService::repository_links_scoped(std::string_view repository_id,
                                                                                     const Scope& scope) const {
  KVR_TRY(auto links, links_.for_repository(repository_id));
  std::vector<RepositoryProviderLink> out;
  for (auto& link : links) {
    KVR_TRY(auto connection, connections_.get_scoped(link.connection_id, scope));
    if (connection) out.push_back(std::move(link));
  }
  return out;
}

// The remove call takes no scope, so the ownership test has to come first; without it an account
// could delete a link made by another one.
Status ProviderService::unlink_repository_scoped(std::string_view repository_id, std::string_view remote_name,
                                                 const Scope& scope) const {
  KVR_TRY(auto links, links_.for_repository(repository_id));
  // The name must match exactly, including letter case.
  auto it = std::find_if(links.begin(), links.end(),
                         [&](const RepositoryProviderLink& link) { return link.remote_name == remote_name; });
  if (it == links.end()) return git_domain::fail(KvrError::invalid_input("the provider repository link no longer exists"));
  KVR_TRY(auto connection, connections_.get_scoped(it->connection_id, scope));
  // Unlike the listing above, which hides such links, this tells the caller that the link exists
  // but belongs elsewhere.
  if (!connection) {
    return git_domain::fail(
        KvrError::invalid_input("the provider repository link is not available for the signed-in product account"));
  }
  return links_.remove(repository_id, remote_name);
}

// Returns one page of the repositories the connection can list. Cursor and limit go to the
// provider client unchanged.
Result<ProviderRepositoryPage> ProviderService::discover_repositories(std::string_view connection_id,
                                                                      const std::optional<std::string>& cursor,
                                                                      std::uint32_t limit) {
  KVR_TRY(auto connection, connection_unscoped(connection_id));
  if (!connection) {
    return git_domain::fail(
        KvrError::invalid_input("unknown provider connection \"" + std::string(connection_id) + "\""));
  }
  // Gateway connections stop here, since their token isn't held locally. The token is fetched
  // before the kind is looked at, so a missing credential is reported even for an unsupported
  // kind.
  KVR_TRY(auto token, local_token(*connection));
  if (connection->kind == ProviderKind::Github) {
    // GitHub needs separate API and web bases, worked out as for linking; the GitLab client is
    // given the connection's origin itself.
    KVR_TRY(auto bases, base_urls(ProviderKind::Github, connection->origin));
    return github_client_(bases.api_base, bases.web_base, token).repositories(cursor, limit);
  }
  if (connection->kind == ProviderKind::Gitlab) {
    return gitlab_client_(connection->origin, token).repositories(cursor, limit);
  }
  return git_domain::fail(KvrError::invalid_input("repository discovery currently supports GitHub and GitLab"));
}

}  // namespace app_core::providers
