#pragma once
// Lenient reading of provider JSON for the mappers: a member that is
// missing or of another type counts as absent; nothing here fails.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "git_domain/json.hpp"
#include "git_domain/result.hpp"

namespace provider_adapters::fields {

using Value = git_domain::json::Value;

inline const Value* member(const Value& v, std::string_view key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

inline std::optional<std::string> text(const Value& v, std::string_view key) {
  const Value* m = member(v, key);
  if (m == nullptr || !m->is_string()) return std::nullopt;
  return m->get<std::string>();
}

// A non-negative whole JSON number.
inline std::optional<std::uint64_t> as_number(const Value& m) {
  if (m.is_number_unsigned()) return m.get<std::uint64_t>();
  if (m.is_number_integer()) {
    const auto i = m.get<std::int64_t>();
    if (i >= 0) return static_cast<std::uint64_t>(i);
  }
  return std::nullopt;
}

inline std::optional<std::uint64_t> number(const Value& v, std::string_view key) {
  const Value* m = member(v, key);
  return m == nullptr ? std::nullopt : as_number(*m);
}

inline std::optional<bool> boolean(const Value& v, std::string_view key) {
  const Value* m = member(v, key);
  if (m == nullptr || !m->is_boolean()) return std::nullopt;
  return m->get<bool>();
}

// The member when it is an object, else null (so nested reads find nothing).
inline const Value& object(const Value& v, std::string_view key) {
  static const Value kNull;
  const Value* m = member(v, key);
  return m != nullptr && m->is_object() ? *m : kNull;
}

inline bool has_suggestion(std::string_view body) { return body.find("```suggestion") != std::string_view::npos; }

// An answer body parsed as JSON, or the provider error that names the fault.
git_domain::Result<Value> parse_body(std::string_view body);

// "+"-prefixed or plain decimal page cursor; 0, 1, absent and unreadable give 1.
std::uint32_t page_of_cursor(const std::optional<std::string>& cursor);
// The page size of a listing: 0 becomes 1, above 100 becomes 100.
std::uint32_t clamp_page_size(std::uint32_t limit);

}  // namespace provider_adapters::fields
