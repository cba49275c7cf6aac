/*
 * Refuses every post with a fixed KVR-AI-0002 error and ignores both URL and body, so a gateway
 * holding this transport can be built and called while nothing is sent through it.
 */
#include "ai_gateway/transport.hpp"

namespace ai_gateway::transport {

git_domain::Result<nlohmann::json> OfflineAiTransport::post_json(std::string_view /*url*/,
                                                                 const nlohmann::json& /*body*/) const {
  return std::unexpected(git_domain::KvrError::make(
      "KVR-AI-0002", "This build has no AI provider.",
      "This build is made without an HTTP client for AI services, so no model provider can be reached.",
      "Nothing was sent. No repository content left this Mac.",
      "Every Git feature works without AI. Provider-backed assistance arrives in a later release."));
}

}  // namespace ai_gateway::transport
