/*
 * Turns a completion request into one call on the cloud client and its JSON reply into a
 * Completion. complete() builds the message array and calls the client, then hands the reply to
 * completion_from_reply(), which insists on the answer text, fills gaps in the rest and reads both
 * usage numbers through token_count(). A failed client call is returned before any parsing.
 */
#include "ai_gateway/cloud_provider.hpp"

#include <limits>

namespace ai_gateway::providers {

namespace {

// A missing path, negative number, fraction or non-number gives 0, so bad usage data does not cost
// the caller the answer. An unsigned 5000000000 becomes 4294967295.
std::uint32_t token_count(const nlohmann::json& reply, const char* pointer) {
  const nlohmann::json::json_pointer at(pointer);
  // This check covers each level of the path; without it, at() would throw when "usage" or the
  // count is absent.
  if (!reply.contains(at)) return 0;
  const auto& value = reply.at(at);
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    // A count past 32 bits is not a count this client can hold; it is
    // clamped rather than wrapped.
    return n > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                          : static_cast<std::uint32_t>(n);
  }
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    return static_cast<std::uint32_t>(value.get<std::int64_t>());
  }
  return 0;
}

}  // namespace

ModelCapabilities CloudAiProvider::capabilities() const {
  return ModelCapabilities{
      .structured_output = true, .streaming = false, .tool_calling = false, .max_context_tokens = 128000};
}

std::string CloudAiProvider::retention_declaration() const { return std::string(kHostedRetentionDeclaration); }

git_domain::Result<Completion> CloudAiProvider::completion_from_reply(const nlohmann::json& reply) {
  // The order matters: operator[] on a const JSON object requires the key to exist, so contains()
  // has to come first.
  if (!reply.is_object() || !reply.contains("text") || !reply["text"].is_string()) {
    return std::unexpected(git_domain::KvrError::cloud_sync("the AI service response carried no text field"));
  }
  Completion completion;
  completion.text = reply["text"].get<std::string>();
  // Unlike the text, the model name is optional: an absent or non-string one becomes "unknown".
  completion.model =
      reply.contains("model") && reply["model"].is_string() ? reply["model"].get<std::string>() : "unknown";
  completion.retention_declaration = std::string(kHostedRetentionDeclaration);
  completion.usage.input_tokens = token_count(reply, "/usage/inputTokens");
  completion.usage.output_tokens = token_count(reply, "/usage/outputTokens");
  completion.provider = ProviderKind::KovraHosted;
  return completion;
}

// The transport goes unused because the call runs through cloud_. Only role and content of a
// message are sent, so its data value must already be written into the content.
git_domain::Result<Completion> CloudAiProvider::complete(const transport::AiTransport& /*transport*/,
                                                         const CompletionRequest& request) const {
  nlohmann::json messages = nlohmann::json::array();
  for (const auto& message : request.messages) {
    messages.push_back(nlohmann::json{{"role", to_text(message.role)}, {"content", message.content}});
  }
  KVR_TRY(auto reply, cloud_->ai_complete(request.feature, messages, request.max_tokens, request.response_schema));
  return completion_from_reply(reply);
}

}  // namespace ai_gateway::providers
