// Every provisioning, cloud account, provider and AI command is registered
// under its exact name as an asynchronous command, and without a core each
// is refused before its arguments are read.

#include <set>
#include <string>

#include "service_commands_fixture.hpp"

namespace kovra_desktop_lib::testing {
namespace {

// Both tests below run over this list, so a command added to or removed from the registration must
// be changed here too.
const std::set<std::string> kCommands{
    "clone_repository_start", "create_repository", "discover_repositories_start", "provisioning_cancel",
    "cloud_sign_in_start", "cloud_sign_in_poll", "cloud_sign_in_cancel", "cloud_sign_in_open_browser",
    "cloud_account", "cloud_account_profile_update", "cloud_sign_out", "cloud_status",
    "provider_accounts_list", "provider_connections_list", "provider_connect_token", "provider_connection_test",
    "provider_disconnect", "provider_auth_state", "provider_connect_start", "provider_connect_poll",
    "provider_browser_connect_start", "provider_app_install_start", "provider_browser_connect_open",
    "provider_browser_connect_poll",
    "provider_repositories_discover", "provider_repository_links", "provider_repository_link",
    "provider_repository_unlink", "provider_prs", "provider_pr_comments", "provider_resource_open",
    "ai_providers_list", "ai_feature_consent_set", "ai_feature_consent_list", "ai_explain_commit",
    "ai_load_saved_commit_report"};

TEST(ServiceCommandTable, EveryCommandIsRegisteredAsynchronouslyUnderItsName) {
  CommandTable table;
  register_service_commands(table);
  const auto names = table.names();
  // Equality catches a missing command as well as an unlisted one; the set removes any dependence
  // on registration order.
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), kCommands);
  for (const auto& name : kCommands) {
    const auto* entry = table.find(name);
    ASSERT_NE(entry, nullptr) << name;
    EXPECT_EQ(entry->kind, CommandKind::Asynchronous) << name;
  }
}

// Its test never calls start(), so the host's state holds no core.
class WithoutACoreTest : public ServiceCommandsTest {};

TEST_F(WithoutACoreTest, EveryCommandIsRefusedWithTheBridgesError) {
  // Takes the place of the real opener, so a page opened by mistake would be noted and not shown.
  BrowserStub browser;
  // The calls carry an empty object, yet commands with required arguments must give this same
  // answer and not an argument error.
  for (const auto& name : kCommands) EXPECT_EQ(call(name), frame::missing_state(name)) << name;
  EXPECT_TRUE(cloud_.requests().empty());
  // A count of 0 is met by the first read, so this returns at once and does not wait out the 10 s.
  EXPECT_TRUE(browser.opened(0).empty());
}

}  // namespace
}  // namespace kovra_desktop_lib::testing
