// The provider commands: connections to GitHub and GitLab (lists, device
// sign-in, personal access tokens, browser authorization brokered by the
// cloud service, the GitHub App installation, tests, authentication state,
// disconnect), then the provider repositories, links, pull requests and
// comments of catalogued repositories and the provider pages.
//
// The objects the provider methods build themselves are written as they
// come; records are written in their types' JSON forms.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "app_core/app_core.hpp"
#include "kovra_desktop/service_commands.hpp"
#include "kovra_desktop/shell_commands.hpp"

namespace kovra_desktop_lib {

namespace {
using app_core::AppCore;
using git_domain::KvrError;
using git_domain::ProviderKind;
using Text = std::string;
namespace collaboration = git_domain::collaboration;

// The objects the provider methods build themselves reach the interface
// with their keys in byte order of the key text; the values, records among
// them, keep their own key order.
git_domain::json::Json in_key_order(const git_domain::json::Json& object) {
  if (!object.is_object()) return object;
  std::map<std::string, const git_domain::json::Json*> sorted;
  for (const auto& [key, value] : object.items()) sorted.emplace(key, &value);
  git_domain::json::Json out = git_domain::json::Json::object();
  for (const auto& [key, value] : sorted) out[key] = *value;
  return out;
}

template <class Method>
auto keys_in_order(Method method) {
  return [method](AppCore& core, const auto&... args) -> git_domain::Result<git_domain::json::Json> {
    auto built = std::invoke(method, core, args...);
    if (!built) return std::unexpected(std::move(built.error()));
    return in_key_order(*built);
  };
}

// How many provider repositories a discovery page asks for when the
// interface names no limit.
constexpr std::uint32_t kDefaultDiscoveryLimit = 50;

// Shows the authorization page of the pending browser attempt. The address
// never travels to the interface: the cloud client keeps it and hands it to
// the launcher only after checking the attempt and the address again.
git_domain::Status open_authorization_page(AppCore& core, const Text& state_id) {
  // Only a signed-in product account may open one; the account itself is
  // not needed further.
  auto account = core.cloud()->cached_product_account_id();
  if (!account) return std::unexpected(std::move(account.error()));
  if (!*account) return std::unexpected(KvrError::cloud_auth_required());
  auto opened = core.cloud()->with_provider_handoff_url(state_id, spawn_browser);
  if (!opened) return std::unexpected(std::move(opened.error()));
  if (!*opened) {
    return std::unexpected(
        KvrError::cloud_sync("the provider authorization page could not be opened: " + opened->error()));
  }
  return {};
}

// Opens a page of the repository's linked provider, once the core has
// checked that it lies on the linked connection's server.
git_domain::Status open_provider_page(AppCore& core, const Text& repository_id, const Text& url) {
  auto checked = core.provider_resource_url(repository_id, url);
  if (!checked) return std::unexpected(std::move(checked.error()));
  if (auto started = spawn_browser(*checked); !started) {
    return std::unexpected(
        KvrError::operation_failed("open provider page", "the browser could not be opened: " + started.error()));
  }
  return {};
}

void register_connections(CommandTable& table) {
  table.add_async("provider_accounts_list", [](const CommandContext& ctx) {
    return frame::call_with<AppCore>(ctx, &AppCore::provider_accounts_list);
  });
  table.add_async("provider_connections_list", [](const CommandContext& ctx) {
    return frame::call_with<AppCore>(ctx, &AppCore::provider_connections_list);
  });
  table.add_async("provider_connect_token", [](const CommandContext& ctx) {
    return frame::call_with<AppCore>(ctx, &AppCore::provider_connect_token,
                                     Arg<collaboration::ProviderTokenConnectRequest>{"request"});
  });
  table.add_async("provider_connection_test", [](const CommandContext& ctx) {
    return frame::call_with<AppCore>(ctx, &AppCore::provider_connection_test, Arg<Text>{"connectionId"});
  });
  table.add_async("provider_disconnect", [](const CommandContext& ctx) {
    return frame::call_with<AppCore>(ctx, &AppCore::provider_disconnect, Arg<Text>{"accountId"});
  });
  table.add_async("provider_auth_state", [](const CommandContext& ctx) {
    return frame::call_with<AppCore>(ctx, keys_in_order(&AppCore::provider_auth_state), Arg<Text>{"accountId"});
  });
  table.add_async("provider_connect_start", [](const CommandContext& ctx) {
    return frame::call_with<AppCore>(ctx, keys_in_order(&AppCore::provider_connect_start), Arg<ProviderKind>{"kind"},
                                     OptArg<Text>{"baseUrl"}, OptArg<Text>{"replacingAccountId"});
  });
  table.add_async("provider_connect_poll", [](const CommandContext& ctx) {
    return frame::call_with<AppCore>(ctx, keys_in_order(&AppCore::provider_connect_poll), Arg<Text>{"stateId"});
  });
  table.add_async("provider_browser_connect_start", [](const CommandContext& ctx) {
    return frame::call_with<AppCore>(ctx, &AppCore::provider_browser_connect_start, Arg<ProviderKind>{"kind"});
  });
  table.add_async("provider_app_install_start", [](const CommandContext& ctx) {
    return frame::call_with<AppCore>(ctx, &AppCore::provider_app_install_start);
  });
  table.add_async("provider_browser_connect_open", [](const CommandContext& ctx) {
    return frame::call_with<AppCore>(ctx, open_authorization_page, Arg<Text>{"stateId"});
  });
  table.add_async("provider_browser_connect_poll", [](const CommandContext& ctx) {
    return frame::call_with<AppCore>(ctx, keys_in_order(&AppCore::provider_browser_connect_poll), Arg<Text>{"stateId"});
  });
}

void register_repositories(CommandTable& table) {
  table.add_async("provider_repositories_discover", [](const CommandContext& ctx) {
    return frame::call_with<AppCore>(
        ctx,
        [](AppCore& core, const Text& connection_id, const std::optional<Text>& cursor,
           std::optional<std::uint32_t> limit) {
          return core.provider_repositories_discover(connection_id, cursor, limit.value_or(kDefaultDiscoveryLimit));
        },
        Arg<Text>{"connectionId"}, OptArg<Text>{"cursor"}, OptArg<std::uint32_t>{"limit"});
  });
  table.add_async("provider_repository_links", [](const CommandContext& ctx) {
    return frame::call_with<AppCore>(ctx, &AppCore::provider_repository_links, Arg<Text>{"repoId"});
  });
  table.add_async("provider_repository_link", [](const CommandContext& ctx) {
    return frame::call_with<AppCore>(ctx, &AppCore::provider_repository_link,
                                     Arg<collaboration::ProviderRepositoryLinkRequest>{"request"});
  });
  table.add_async("provider_repository_unlink", [](const CommandContext& ctx) {
    return frame::call_with<AppCore>(ctx, &AppCore::provider_repository_unlink, Arg<Text>{"repoId"},
                                     Arg<Text>{"remoteName"});
  });
  table.add_async("provider_prs", [](const CommandContext& ctx) {
    return frame::call_with<AppCore>(ctx, &AppCore::provider_prs, Arg<Text>{"repoId"});
  });
  table.add_async("provider_pr_comments", [](const CommandContext& ctx) {
    return frame::call_with<AppCore>(ctx, &AppCore::provider_pr_comments, Arg<Text>{"repoId"},
                                     Arg<std::uint64_t>{"number"});
  });
  table.add_async("provider_resource_open", [](const CommandContext& ctx) {
    return frame::call_with<AppCore>(ctx, open_provider_page, Arg<Text>{"repoId"}, Arg<Text>{"url"});
  });
}
}  // namespace

void register_provider_commands(CommandTable& table) {
  register_connections(table);
  register_repositories(table);
}

}  // namespace kovra_desktop_lib
