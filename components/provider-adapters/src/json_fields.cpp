/*
 * Turns a provider's answer body into JSON and a caller's paging input into usable numbers; bad
 * JSON comes back as an error value, bad paging input as a default or a bound.
 */
#include "json_fields.hpp"

#include <algorithm>

#include "git_domain/kvr_error.hpp"
#include "provider_adapters/http/http_client.hpp"

namespace provider_adapters::fields {

git_domain::Result<Value> parse_body(std::string_view body) {
  try {
    return Value::parse(body);
  } catch (const std::exception& e) {
    return std::unexpected(git_domain::KvrError::provider_unreachable(std::string("invalid JSON from provider: ") + e.what()));
  }
}

std::uint32_t page_of_cursor(const std::optional<std::string>& cursor) {
  if (!cursor) return 1;
  auto v = http::parse_decimal_u64(*cursor);
  // Checked before the cast, which would wrap 4294967296 to page 0.
  if (!v || *v > 0xFFFFFFFFull || *v < 1) return 1;
  return static_cast<std::uint32_t>(*v);
}

std::uint32_t clamp_page_size(std::uint32_t limit) { return std::clamp<std::uint32_t>(limit, 1, 100); }

}  // namespace provider_adapters::fields
