#pragma once
// The hosted model provider: carries a completion request to the cloud
// service through the shared cloud client and maps the answer back.

#include <memory>
#include <string>
#include <string_view>

#include "ai_gateway/model_provider.hpp"
#include "cloud_sync/sync.hpp"

namespace ai_gateway::providers {

inline constexpr std::string_view kHostedRetentionDeclaration =
    "Processed by Tarnwick Cloud (Cloudflare Workers AI) to produce this answer; prompts and completions are not "
    "used to train models. Tarnwick records usage counts (feature, model, token totals) on your account.";

class CloudAiProvider final : public ModelProvider {
 public:
  explicit CloudAiProvider(std::shared_ptr<cloud_sync::sync::CloudSync> cloud) : cloud_(std::move(cloud)) {}

  [[nodiscard]] ProviderKind kind() const override { return ProviderKind::KovraHosted; }
  [[nodiscard]] ModelCapabilities capabilities() const override;
  [[nodiscard]] std::string retention_declaration() const override;
  // The gateway's transport is not used: the cloud client carries the call.
  [[nodiscard]] git_domain::Result<Completion> complete(const transport::AiTransport& transport,
                                                        const CompletionRequest& request) const override;

  // The answer's members as this provider reads them.
  static git_domain::Result<Completion> completion_from_reply(const nlohmann::json& reply);

 private:
  std::shared_ptr<cloud_sync::sync::CloudSync> cloud_;
};

}  // namespace ai_gateway::providers
