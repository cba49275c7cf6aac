#include "ai_gateway/records.hpp"

namespace ai_gateway {

namespace {

template <class E>
git_domain::Result<E> read_enum(const nlohmann::json& value) {
  auto read = git_domain::json::read_value<E>(value);
  if (!read) return std::unexpected(git_domain::KvrError::invalid_input(read.error().to_string()));
  return *read;
}

}  // namespace

std::string_view to_text(ProviderKind kind) { return provider_kind_table[static_cast<std::size_t>(kind)].text; }
std::string_view to_text(DataClass data_class) {
  return data_class_table[static_cast<std::size_t>(data_class)].text;
}
std::string_view row_text(DataClass data_class) {
  return data_class_table[static_cast<std::size_t>(data_class)].display;
}

std::string_view to_text(ChatRole role) {
  switch (role) {
    case ChatRole::System:
      return "system";
    case ChatRole::User:
      return "user";
    case ChatRole::Assistant:
      return "assistant";
  }
  return "user";
}

git_domain::Result<ProviderKind> read_provider_kind(const nlohmann::json& value) {
  return read_enum<ProviderKind>(value);
}

git_domain::Result<std::optional<ProviderKind>> read_optional_provider_kind(const nlohmann::json& value) {
  if (value.is_null()) return std::optional<ProviderKind>();
  auto kind = read_enum<ProviderKind>(value);
  if (!kind) return std::unexpected(kind.error());
  return std::optional<ProviderKind>(*kind);
}

git_domain::Result<DataClass> read_data_class(const nlohmann::json& value) { return read_enum<DataClass>(value); }

}  // namespace ai_gateway
