// AI assistance in the core: the routing setting, the provider list, the
// features' consents and the commit explanation with its saved report.

#include "ai_tools/commit_reports.hpp"
#include "ai_tools/explanation.hpp"
#include "app_core/app_core.hpp"

namespace app_core {

// The routing is read from the settings store on each call and no copy is kept here, so a changed
// setting shows at the next call.
git_domain::Result<ai_gateway::routing::AiRouting> AppCore::ai_routing() const {
  return ai_gateway::routing::read_routing(store_);
}

std::vector<ai_gateway::ProviderInfo> AppCore::ai_providers_list() const {
  return ai_gateway::routing::providers_list(*ai_gateway_);
}

// The gateway module decides what a consent change involves. The core only lends it a callback for
// the one step that must pass through its own settings write, so storing the hosted provider
// directly in the store here would skip the policy lock.
git_domain::Status AppCore::ai_feature_consent_set(std::string_view feature, ai_gateway::ProviderKind provider,
                                                   ai_gateway::DataClass data_class, bool enabled,
                                                   bool requires_preview) {
  // The routing goes through the settings write so that an organisation's
  // policy lock on it is honoured.
  const auto write_hosted_routing = [this]() {
    return settings_write({git_domain::operations::SettingsWritePatch{"ai", "provider", std::string("hosted")}});
  };
  return ai_gateway::routing::feature_consent_set(*ai_gateway_, feature, provider, data_class, enabled,
                                                  requires_preview, write_hosted_routing);
}

git_domain::Result<std::vector<nlohmann::json>> AppCore::ai_feature_consent_list() const {
  return ai_gateway_->consent_list();
}

// The repository is resolved before the gateway is involved, so an unknown identifier returns its
// lookup error and no explanation is requested. The second half of the lookup result is the Git
// runner that the report code works with.
git_domain::Result<nlohmann::json> AppCore::ai_explain_commit(const std::string& repository_id,
                                                              const std::string& commit, bool force_regenerate,
                                                              std::optional<ai_gateway::ProviderKind> provider) {
  auto found = repo_and_cli(repository_id);
  if (!found) return std::unexpected(found.error());
  return ai_tools::explain_commit_with_report(*ai_gateway_, store_, found->second, commit, force_regenerate, provider);
}

// Only the repository's runner and the commit are passed on. Without the gateway in the call,
// loading a saved report cannot ask a provider for a new one.
git_domain::Result<std::optional<nlohmann::json>> AppCore::ai_load_saved_commit_report(
    const std::string& repository_id, const std::string& commit) const {
  auto found = repo_and_cli(repository_id);
  if (!found) return std::unexpected(found.error());
  return ai_tools::load_saved_commit_report(found->second, commit);
}

}  // namespace app_core
