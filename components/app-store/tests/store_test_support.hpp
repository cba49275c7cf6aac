/*
 * Builds SQLite databases for tests and reads them back through short queries. A database is
 * brought to a chosen schema version by applying just the start of the program's own migration
 * list, so a test can then open it as an upgrade would. The query functions prepare a statement,
 * step it and read column 0. They report a failed prepare to GoogleTest and still return a
 * fallback value, so the test runs on after the failure.
 */
#pragma once
// Helpers for the app-store tests: databases stopped at an earlier schema
// version (made from the migration list itself) and one-line queries.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app_store/migrations.hpp"
#include "app_store/sqlite.hpp"
#include "app_store/store.hpp"

namespace app_store_test {

using app_store::Connection;
using app_store::Statement;

// A raw connection (no pragmas, no migration) on a file.
inline Connection raw_connection(const std::filesystem::path& path) {
  auto c = Connection::open(path);
  if (!c) ADD_FAILURE() << "cannot open " << path << ": " << c.error().message;
  return std::move(*c);
}

inline void exec(Connection& c, std::string_view sql) {
  // ASSERT_TRUE returns from this function alone; the caller carries on with its next statement
  // after a failure.
  auto done = c.execute_batch(sql);
  ASSERT_TRUE(done.has_value()) << sql << ": " << done.error().message;
}

// A database in WAL mode whose schema stops at `version`, as an older
// program would have left it.
inline void make_database_at(const std::filesystem::path& path, std::uint32_t version) {
  Connection c = raw_connection(path);
  // WAL mode is stored in the database file, so it outlasts this connection, which closes when the
  // function returns.
  exec(c, "PRAGMA journal_mode=WAL");
  exec(c, app_store::kCreateSchemaMigrations);
  // The version is used as a count: 3 takes the first three migrations, 0 takes none. It must not
  // exceed the length of the list.
  auto list = app_store::migrations().first(version);
  auto applied = app_store::apply_pending(c, list);
  ASSERT_TRUE(applied.has_value()) << applied.error().what_happened();
}

inline std::int64_t query_int(Connection& c, std::string_view sql) {
  auto stmt = Statement::prepare(c, sql);
  EXPECT_TRUE(stmt.has_value()) << sql << ": " << stmt.error().message;
  // EXPECT_TRUE does not return, so this guard keeps the code below off a missing statement.
  if (!stmt) return -1;
  auto row = stmt->step();
  EXPECT_TRUE(row.has_value() && *row) << sql;
  if (!row || !*row) return -1;
  auto v = stmt->int64(0);
  EXPECT_TRUE(v.has_value()) << sql;
  return v ? *v : -1;
}

inline std::optional<std::string> query_text(Connection& c, std::string_view sql) {
  auto stmt = Statement::prepare(c, sql);
  EXPECT_TRUE(stmt.has_value()) << sql << ": " << stmt.error().message;
  if (!stmt) return std::nullopt;
  auto row = stmt->step();
  // No row gives nullopt without failing the test, just as a NULL column does.
  if (!row || !*row) return std::nullopt;
  auto v = stmt->optional_text(0);
  return v ? *v : std::nullopt;
}

inline std::vector<std::string> query_texts(Connection& c, std::string_view sql) {
  std::vector<std::string> out;
  auto stmt = Statement::prepare(c, sql);
  EXPECT_TRUE(stmt.has_value()) << sql << ": " << stmt.error().message;
  if (!stmt) return out;
  for (;;) {
    auto row = stmt->step();
    EXPECT_TRUE(row.has_value()) << sql;
    if (!row || !*row) break;
    auto v = stmt->optional_text(0);
    // The outer check is for a failed read, the inner one for NULL; either adds a placeholder, so
    // results stay aligned with rows.
    out.push_back(v && *v ? **v : std::string("<null>"));
  }
  return out;
}

inline std::vector<std::string> user_tables(Connection& c) {
  return query_texts(c, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name");
}

inline std::vector<std::string> columns_of(Connection& c, const std::string& table) {
  std::vector<std::string> out;
  auto stmt = Statement::prepare(c, "SELECT name FROM pragma_table_info(?1) ORDER BY cid");
  EXPECT_TRUE(stmt.has_value());
  if (!stmt) return out;
  EXPECT_TRUE(stmt->bind(1, table).has_value());
  for (;;) {
    auto row = stmt->step();
    if (!row || !*row) break;
    out.push_back(stmt->text(0).value_or("<?>"));
  }
  return out;
}

}  // namespace app_store_test
