#pragma once
// The SQL text forms of the provider enumerations: a value's column text is
// its JSON text without the quotes ("reconnect-required"); reading puts the
// stored text between quotes and reads it as JSON, so only the exact names
// are accepted.

#include <string>
#include <string_view>

#include "git_domain/enum_table.hpp"
#include "git_domain/kvr_error.hpp"
#include "git_domain/record.hpp"
#include "git_domain/result.hpp"

namespace provider_adapters {

template <git_domain::json::JsonEnum E>
std::string enum_str(E value) {
  std::string text = git_domain::json::write_text(value);
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && text[begin] == '"') ++begin;
  while (end > begin && text[end - 1] == '"') --end;
  return text.substr(begin, end - begin);
}

template <git_domain::json::JsonEnum E>
git_domain::Result<E> parse_enum(std::string_view stored) {
  auto value = git_domain::read_stored_text<E>(stored);
  if (!value) {
    return std::unexpected(git_domain::KvrError::store("corrupt enum value \"" + std::string(stored) +
                                                       "\": " + value.error().to_string()));
  }
  return *value;
}

}  // namespace provider_adapters
