#pragma once
// The interface every model provider implements, and the always-unavailable
// on-device provider. Providers are immutable and shared between threads.

#include <string>

#include "ai_gateway/records.hpp"
#include "ai_gateway/transport.hpp"

namespace ai_gateway {

class ModelProvider {
 public:
  virtual ~ModelProvider() = default;
  [[nodiscard]] virtual ProviderKind kind() const = 0;
  [[nodiscard]] virtual ModelCapabilities capabilities() const = 0;
  [[nodiscard]] virtual std::string retention_declaration() const = 0;
  // Called by the gateway after its gates, size cap and redaction. The
  // completion names the provider's own kind and carries no redaction report.
  [[nodiscard]] virtual git_domain::Result<Completion> complete(const transport::AiTransport& transport,
                                                                const CompletionRequest& request) const = 0;
};

namespace providers {

inline constexpr std::string_view kLocalRetentionDeclaration =
    "Local inference (when shipped): nothing leaves the device; model files are downloaded only with explicit "
    "consent, size display, and checksum verification.";

// On-device inference is not shipped: this provider refuses every request.
class LocalModelProvider final : public ModelProvider {
 public:
  [[nodiscard]] ProviderKind kind() const override { return ProviderKind::Local; }
  [[nodiscard]] ModelCapabilities capabilities() const override;
  [[nodiscard]] std::string retention_declaration() const override;
  [[nodiscard]] git_domain::Result<Completion> complete(const transport::AiTransport& transport,
                                                        const CompletionRequest& request) const override;
};

}  // namespace providers

}  // namespace ai_gateway
