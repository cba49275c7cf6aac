/*
 * Turns the stored "ai"/"provider" setting into a routing choice and uses that choice to decide
 * which model provider may serve a request. read_routing loads the text and hands it to
 * AiRouting::parse; pick_provider then checks the caller's wish against allowed_kinds and against
 * what the gateway has configured. feature_consent_set goes the other way and writes consent,
 * feature switch and routing in that order, stopping at the first failure.
 */
#include "ai_gateway/routing.hpp"

#include <algorithm>

#include "git_domain/text.hpp"

namespace ai_gateway::routing {

using git_domain::KvrError;

git_domain::Result<AiRouting> AiRouting::parse(std::string_view text) {
  // Surrounding whitespace is dropped but letter case counts: " hosted\n" parses, "Hosted" is
  // refused.
  const std::string_view trimmed = git_domain::text::trim(text);
  if (trimmed == "none") return AiRouting{Kind::None};
  if (trimmed == "hosted") return AiRouting{Kind::Hosted};
  return std::unexpected(KvrError::invalid_input("unknown AI provider selection \"" + std::string(trimmed) +
                                                 "\"; expected none or hosted"));
}

std::vector<ProviderKind> AiRouting::allowed_kinds() const {
  if (kind == Kind::Hosted) return {ProviderKind::KovraHosted};
  return {};
}

git_domain::Result<AiRouting> read_routing(const app_store::Store& store) {
  std::optional<std::string> value;
  {
    // The guard lives only in this inner block, so the lock is released before the text is parsed.
    KVR_TRY(auto guard, store.lock());
    auto stmt = app_store::prepare(*guard, "SELECT value FROM settings WHERE group_id = ?1 AND key = ?2", "ai",
                                   "provider");
    if (stmt) {
      auto row = stmt->step();
      if (row && *row) {
        if (auto text = stmt->text(0)) value = std::move(*text);
      }
    }
  }
  // An absent row means None, while a row with unknown text is an error from parse.
  if (!value) return AiRouting{AiRouting::Kind::None};
  return AiRouting::parse(*value);
}

git_domain::Result<ProviderKind> pick_provider(const Gateway& gateway, const AiRouting& routing,
                                               std::optional<ProviderKind> requested) {
  const auto allowed = routing.allowed_kinds();
  if (!requested) {
    if (routing.kind == AiRouting::Kind::None) {
      return std::unexpected(KvrError::ai_provider_not_configured("none"));
    }
    for (auto kind : allowed) {
      if (gateway.configured(kind)) return kind;
    }
    return std::unexpected(KvrError::ai_provider_not_configured("hosted"));
  }
  // Permission is checked before configuration, so under None a request for the hosted kind is
  // invalid input even when that provider is registered.
  if (std::find(allowed.begin(), allowed.end(), *requested) == allowed.end()) {
    return std::unexpected(KvrError::invalid_input("the AI provider setting is \"" + std::string(routing.text()) +
                                                   "\", which does not allow " + std::string(to_text(*requested))));
  }
  if (!gateway.configured(*requested)) {
    return std::unexpected(KvrError::ai_provider_not_configured(to_text(*requested)));
  }
  return *requested;
}

std::vector<ProviderInfo> providers_list(const Gateway& gateway) {
  std::vector<ProviderInfo> out;
  for (auto& info : gateway.list_providers()) {
    if (info.kind == ProviderKind::KovraHosted) out.push_back(std::move(info));
  }
  return out;
}

git_domain::Status feature_consent_set(const Gateway& gateway, std::string_view feature, ProviderKind provider,
                                       DataClass data_class, bool enabled, bool requires_preview,
                                       const std::function<git_domain::Status()>& write_hosted_routing) {
  // Checked before the first write, so a refused provider leaves consent and switch untouched.
  if (provider != ProviderKind::KovraHosted) {
    return std::unexpected(KvrError::invalid_input(
        "Tarnwick AI is the only supported provider in this build; choose Tarnwick AI or None"));
  }
  KVR_TRY_STATUS(gateway.consent_set(feature, data_class, ProviderKind::KovraHosted, enabled, requires_preview));
  KVR_TRY_STATUS(gateway.setting_set_pub("ai-features", feature, std::string(enabled ? "on" : "off")));
  // The routing is one setting for all features, so withdrawing one feature leaves it alone. If
  // this write fails, the two writes above stay.
  if (enabled) return write_hosted_routing();
  return {};
}

}  // namespace ai_gateway::routing
