#pragma once
// The vocabulary of AI assistance: who may answer (provider kinds), how
// sensitive a request is (data classes), and the records that travel between
// an AI feature, the gateway and a model provider.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai_gateway/redact.hpp"
#include "git_domain/enum_table.hpp"
#include "git_domain/record.hpp"
#include "git_domain/result.hpp"

namespace ai_gateway {

// The AI provider kind (not the hosting provider of a repository). The
// declaration order is the order of the registry and of the provider list.
enum class ProviderKind : std::uint8_t {
  Local,
  ByokAnthropic,
  ByokGoogle,
  ByokOpenrouter,
  KovraHosted,
  EnterprisePrivate,
};

inline constexpr std::array<git_domain::EnumEntry<ProviderKind>, 6> provider_kind_table{{
    {ProviderKind::Local, "local"},
    {ProviderKind::ByokAnthropic, "byok-anthropic"},
    {ProviderKind::ByokGoogle, "byok-google"},
    {ProviderKind::ByokOpenrouter, "byok-openrouter"},
    {ProviderKind::KovraHosted, "kovra-hosted"},
    {ProviderKind::EnterprisePrivate, "enterprise-private"},
}};
static_assert(git_domain::positions_match(provider_kind_table));

// How sensitive the content of a request is; each class has its own gate.
enum class DataClass : std::uint8_t {
  Class0SafeMetadata,
  Class1RepoMetadata,
  Class2CodeDerived,
  Class3Sensitive,
};

inline constexpr std::array<git_domain::EnumEntry<DataClass>, 4> data_class_table{{
    {DataClass::Class0SafeMetadata, "class0-safe-metadata", "class-0"},
    {DataClass::Class1RepoMetadata, "class1-repo-metadata", "class-1"},
    {DataClass::Class2CodeDerived, "class2-code-derived", "class-2"},
    {DataClass::Class3Sensitive, "class3-sensitive", "class-3"},
}};
static_assert(git_domain::positions_match(data_class_table));

// "kovra-hosted" and so on: the JSON text without quotes, also used in
// messages, consent rows and usage rows.
std::string_view to_text(ProviderKind kind);
// "class1-repo-metadata" and so on.
std::string_view to_text(DataClass data_class);
// "class-0" to "class-3": the form kept in database rows.
std::string_view row_text(DataClass data_class);

// Readers of the command arguments: exact, case-sensitive texts; anything
// else (another text, a number, an object) is refused with a message that
// lists the accepted texts. The optional form reads null as none.
git_domain::Result<ProviderKind> read_provider_kind(const nlohmann::json& value);
git_domain::Result<std::optional<ProviderKind>> read_optional_provider_kind(const nlohmann::json& value);
git_domain::Result<DataClass> read_data_class(const nlohmann::json& value);

struct ModelCapabilities {
  bool structured_output = false;
  bool streaming = false;
  bool tool_calling = false;
  std::uint32_t max_context_tokens = 0;
  friend bool operator==(const ModelCapabilities&, const ModelCapabilities&) = default;
};

// One entry of the AI provider list.
struct ProviderInfo {
  ProviderKind kind = ProviderKind::Local;
  bool configured = false;
  ModelCapabilities capabilities;
  std::string retention_declaration;
  std::string note;
  friend bool operator==(const ProviderInfo&, const ProviderInfo&) = default;
};

enum class ChatRole : std::uint8_t { System, User, Assistant };
std::string_view to_text(ChatRole role);

// Repository facts that a message carries as a JSON value rather than as
// text. Secrets are removed from such a value string by string before it is
// written out (see redact.hpp for why written JSON cannot be scanned).
struct RepoData {
  std::string label;
  nlohmann::json value;
  friend bool operator==(const RepoData&, const RepoData&) = default;
};

struct ChatMessage {
  ChatRole role = ChatRole::User;
  // What the provider sends. For a message with data, the data's framed JSON
  // text (framing::repo_data_message); the gateway writes it again from the
  // redacted value before the message leaves the device.
  std::string content;
  std::optional<RepoData> data = std::nullopt;
  friend bool operator==(const ChatMessage&, const ChatMessage&) = default;
};

struct CompletionRequest {
  std::string feature;
  std::vector<ChatMessage> messages;
  std::optional<std::string> provider_hint;
  std::optional<nlohmann::json> response_schema;
  std::uint32_t max_tokens = 0;
  DataClass data_class = DataClass::Class0SafeMetadata;
  ProviderKind provider = ProviderKind::Local;
};

struct Usage {
  std::uint32_t input_tokens = 0;
  std::uint32_t output_tokens = 0;
  friend bool operator==(const Usage&, const Usage&) = default;
};

struct Completion {
  std::string text;
  std::string model;
  std::string retention_declaration;
  std::optional<redact::RedactionReport> redaction_report;
  Usage usage;
  ProviderKind provider = ProviderKind::Local;
};

}  // namespace ai_gateway

template <>
struct git_domain::json::EnumTraits<ai_gateway::ProviderKind> {
  static constexpr std::string_view name = "ProviderKind";
  static constexpr auto values = enum_text_pairs(ai_gateway::provider_kind_table);
};

template <>
struct git_domain::json::EnumTraits<ai_gateway::DataClass> {
  static constexpr std::string_view name = "DataClass";
  static constexpr auto values = enum_text_pairs(ai_gateway::data_class_table);
};

template <>
struct git_domain::json::RecordTraits<ai_gateway::ModelCapabilities> {
  static constexpr std::string_view name = "ModelCapabilities";
  static constexpr auto fields = std::make_tuple(
      field("structuredOutput", &ai_gateway::ModelCapabilities::structured_output),
      field("streaming", &ai_gateway::ModelCapabilities::streaming),
      field("toolCalling", &ai_gateway::ModelCapabilities::tool_calling),
      field("maxContextTokens", &ai_gateway::ModelCapabilities::max_context_tokens));
};

template <>
struct git_domain::json::RecordTraits<ai_gateway::ProviderInfo> {
  static constexpr std::string_view name = "ProviderInfo";
  static constexpr auto fields =
      std::make_tuple(field("kind", &ai_gateway::ProviderInfo::kind),
                      field("configured", &ai_gateway::ProviderInfo::configured),
                      field("capabilities", &ai_gateway::ProviderInfo::capabilities),
                      field("retentionDeclaration", &ai_gateway::ProviderInfo::retention_declaration),
                      field("note", &ai_gateway::ProviderInfo::note));
};

template <>
struct git_domain::json::RecordTraits<ai_gateway::Usage> {
  static constexpr std::string_view name = "Usage";
  static constexpr auto fields = std::make_tuple(field("inputTokens", &ai_gateway::Usage::input_tokens),
                                                 field("outputTokens", &ai_gateway::Usage::output_tokens));
};
