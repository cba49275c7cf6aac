#pragma once
// The numbered schema migrations of the application database.
//
// A database file only moves forward: `Store::migrate` applies every
// migration above the version recorded in `schema_migrations`, all in one
// transaction, and refuses a file whose version is newer than this program
// knows.

#include <cstdint>
#include <span>
#include <string_view>

#include "app_store/sqlite.hpp"
#include "git_domain/result.hpp"

namespace app_store {

struct Migration {
  std::uint32_t version = 0;
  std::string_view name;  // stored in schema_migrations.name exactly as written
  std::string_view sql;   // one or more statements
};

// Versions 1 to 17 in ascending order, without gaps.
std::span<const Migration> migrations();

// The newest schema version this program can open: the highest in the list.
inline constexpr std::uint32_t kLatestSchemaVersion = 18;

// The table of applied versions; created by `migrate` itself, not one of the
// numbered migrations.
inline constexpr std::string_view kCreateSchemaMigrations =
    "CREATE TABLE IF NOT EXISTS schema_migrations ("
    "version INTEGER PRIMARY KEY, "
    "name TEXT NOT NULL, "
    "applied_at TEXT NOT NULL)";

// The highest applied version, 0 for a database without migrations.
// Failure: "cannot read migrations: {}".
git_domain::Result<std::uint32_t> current_schema_version(Connection& connection);

// Applies the given migrations (ascending) in one transaction, recording one
// row per migration; on any failure the whole batch is rolled back, so the
// schema stays at the version it had. A version already recorded when the
// transaction holds the write lock is skipped (another connection applied it
// meanwhile).
git_domain::Status apply_pending(Connection& connection, std::span<const Migration> pending);

}  // namespace app_store
