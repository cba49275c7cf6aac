#pragma once
// The way a provider would post a JSON request to an AI service of its own.
// This build ships no such provider: its one transport refuses every call.

#include <string_view>

#include <nlohmann/json.hpp>

#include "git_domain/result.hpp"

namespace ai_gateway::transport {

class AiTransport {
 public:
  virtual ~AiTransport() = default;
  // The service's reply, or the failure to reach it.
  [[nodiscard]] virtual git_domain::Result<nlohmann::json> post_json(std::string_view url,
                                                                     const nlohmann::json& body) const = 0;
};

class OfflineAiTransport final : public AiTransport {
 public:
  [[nodiscard]] git_domain::Result<nlohmann::json> post_json(std::string_view url,
                                                             const nlohmann::json& body) const override;
};

}  // namespace ai_gateway::transport
