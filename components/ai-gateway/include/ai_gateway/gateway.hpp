#pragma once
// ai_gateway::Gateway: the single door through which every AI feature reaches
// a model provider.
//
// It owns the registry of providers (at most one per kind), enforces the
// administrator's AI switch, the per-feature switches and consents, caps the
// size of a request, removes secrets from every message before a remote
// provider sees it, and records every answered call in the application
// database. One gateway exists per process; it has no lock of its own and
// takes the database lock for one statement at a time, never across a
// provider call.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai_gateway/model_provider.hpp"
#include "ai_gateway/records.hpp"
#include "ai_gateway/transport.hpp"
#include "app_store/store.hpp"
#include "git_domain/result.hpp"

namespace ai_gateway {

// Content bytes of all messages of one request, measured before redaction.
inline constexpr std::uint64_t kRequestByteCap = 49152;

class Gateway {
 public:
  Gateway(app_store::Store store, std::shared_ptr<const transport::AiTransport> transport);

  // Registration during assembly: the provider goes under the kind it
  // reports, replacing one already registered there.
  [[nodiscard]] Gateway with_provider(std::shared_ptr<const ModelProvider> provider) &&;
  void register_provider(std::shared_ptr<const ModelProvider> provider);

  [[nodiscard]] bool configured(ProviderKind kind) const;
  [[nodiscard]] std::vector<ProviderInfo> list_providers() const;

  // Switch, data-class gate, provider lookup, size cap, redaction, provider
  // call, usage row; the first failure ends the call.
  [[nodiscard]] git_domain::Result<Completion> complete(const CompletionRequest& request) const;

  // Consents: {"dataClass","enabled","feature","grantedAt","provider","requiresPreview"}.
  [[nodiscard]] git_domain::Result<std::optional<nlohmann::json>> consent_get(std::string_view feature) const;
  [[nodiscard]] git_domain::Status consent_set(std::string_view feature, DataClass data_class, ProviderKind provider,
                                               bool enabled, bool requires_preview) const;
  [[nodiscard]] git_domain::Result<std::vector<nlohmann::json>> consent_list() const;

  // Settings rows; a NULL value reads as none. Writing none deletes the row;
  // a new row gets the source "global", an existing one keeps its source.
  [[nodiscard]] git_domain::Result<std::optional<std::string>> setting(std::string_view group,
                                                                       std::string_view key) const;
  [[nodiscard]] git_domain::Status setting_set_pub(std::string_view group, std::string_view key,
                                                   const std::optional<std::string>& value) const;

  [[nodiscard]] git_domain::Status record_usage(const CompletionRequest& sent, const Completion& completion,
                                                std::uint32_t redactions) const;

 private:
  app_store::Store store_;
  std::shared_ptr<const transport::AiTransport> transport_;
  std::map<ProviderKind, std::shared_ptr<const ModelProvider>> providers_;
};

// The gateway as the application core assembles it: the offline transport,
// the local provider, nothing else yet (the hosted provider is registered
// next).
Gateway make_gateway(app_store::Store store);

}  // namespace ai_gateway
