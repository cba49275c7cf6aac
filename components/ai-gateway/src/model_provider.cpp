#include "ai_gateway/model_provider.hpp"

namespace ai_gateway::providers {

ModelCapabilities LocalModelProvider::capabilities() const {
  return ModelCapabilities{.structured_output = true, .streaming = false, .tool_calling = false, .max_context_tokens = 0};
}

std::string LocalModelProvider::retention_declaration() const { return std::string(kLocalRetentionDeclaration); }

git_domain::Result<Completion> LocalModelProvider::complete(const transport::AiTransport& /*transport*/,
                                                            const CompletionRequest& /*request*/) const {
  return std::unexpected(git_domain::KvrError::ai_local_unavailable());
}

}  // namespace ai_gateway::providers
