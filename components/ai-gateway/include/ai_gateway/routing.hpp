#pragma once
// Whether and where an AI request may go: the routing setting ("none" or
// "hosted"), the choice of the one provider a request is sent to (refusing
// rather than falling back to another), and the small consent and provider
// list steps the application core offers around them.

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "ai_gateway/gateway.hpp"
#include "ai_gateway/records.hpp"
#include "app_store/store.hpp"
#include "git_domain/result.hpp"

namespace ai_gateway::routing {

struct AiRouting {
  enum class Kind : std::uint8_t { None, Hosted };
  Kind kind = Kind::None;

  // "none" or "hosted" once Unicode white space is trimmed from both ends;
  // letter case counts.
  static git_domain::Result<AiRouting> parse(std::string_view text);
  [[nodiscard]] std::string_view text() const { return kind == Kind::Hosted ? "hosted" : "none"; }
  // The provider kinds this routing lets a request go to.
  [[nodiscard]] std::vector<ProviderKind> allowed_kinds() const;

  friend bool operator==(const AiRouting&, const AiRouting&) = default;
};

// The stored routing (settings row "ai"/"provider"). A row that is missing
// or cannot be read is none; a stored text that does not parse is refused.
git_domain::Result<AiRouting> read_routing(const app_store::Store& store);

// The one provider kind a request goes to.
git_domain::Result<ProviderKind> pick_provider(const Gateway& gateway, const AiRouting& routing,
                                               std::optional<ProviderKind> requested);

// The provider list the interface shows: only the hosted entry.
std::vector<ProviderInfo> providers_list(const Gateway& gateway);

// Records a feature's consent and its feature switch. When consent is
// given, `write_hosted_routing` stores the routing "hosted" through the
// application's checked settings write (policy locks apply); its refusal is
// returned and what was written before it stays.
git_domain::Status feature_consent_set(const Gateway& gateway, std::string_view feature, ProviderKind provider,
                                       DataClass data_class, bool enabled, bool requires_preview,
                                       const std::function<git_domain::Status()>& write_hosted_routing);

}  // namespace ai_gateway::routing
