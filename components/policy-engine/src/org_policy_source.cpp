/*
 * Looks up the expiry and then the document text in the settings table, and turns the text into a
 * JSON value only if the expiry check lets it through. Each call queries the table again, so
 * nothing is remembered between calls.
 */
#include "policy_engine/org_policy_source.hpp"

#include "git_domain/record.hpp"
#include "git_domain/time.hpp"

namespace policy_engine {

namespace {

using git_domain::json::Value;

// One row of the "cloud-policy" group; any failure reads as no value.
std::optional<std::string> cached_setting(app_store::Connection& connection, std::string_view key) {
  auto stmt = app_store::Statement::prepare(connection,
                                            "SELECT value FROM settings WHERE group_id = 'cloud-policy' AND key = ?1");
  if (!stmt || !stmt->bind(1, key)) return std::nullopt;
  auto row = stmt->step();
  // An error leaves the outer result empty, while a missing row gives false inside it.
  if (!row || !*row) return std::nullopt;
  auto value = stmt->optional_text(0);
  if (!value) return std::nullopt;
  return *value;
}

}  // namespace

// An empty `now` falls back to the real clock, so now_ can be called unchecked.
CachedOrgPolicySource::CachedOrgPolicySource(app_store::Store store, Clock now)
    : store_(std::move(store)), now_(now ? std::move(now) : Clock(&git_domain::time::iso_now)) {}

std::optional<Value> CachedOrgPolicySource::fresh_document() const {
  std::optional<std::string> text;
  {
    // One guard spans both reads; the block drops it before parsing, which needs only the copied
    // text.
    auto guard = store_.lock();
    if (!guard) return std::nullopt;
    auto expires_at = cached_setting(guard->connection(), "expiresAt");
    // Time stamps of one fixed form compare correctly as plain byte strings.
    if (expires_at && !(*expires_at > now_())) return std::nullopt;
    text = cached_setting(guard->connection(), "doc");
  }
  if (!text) return std::nullopt;
  auto node = git_domain::json::parse(*text);
  if (!node) return std::nullopt;
  auto value = git_domain::json::read<Value>(*node);
  if (!value) return std::nullopt;
  return std::move(*value);
}

}  // namespace policy_engine
