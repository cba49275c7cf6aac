/*
 * Gives each test its own store, opened on a file in a temporary directory before the test body
 * runs. The helpers take the store's lock for one call and run raw SQL on its connection, so tests
 * can seed and inspect tables directly.
 */
#pragma once
// A fresh app database file for the provider store tests, with one-line SQL.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app_store/sqlite.hpp"
#include "app_store/store.hpp"
#include "kovra_testing/temp_dir.hpp"

namespace provider_test {

class StoreFixture : public testing::Test {
 protected:
  void SetUp() override {
    auto opened = app_store::Store::open(dir.path() / "app.db");
    ASSERT_TRUE(opened) << opened.error().what_happened();
    store.emplace(std::move(*opened));
  }

  void sql(std::string_view text) {
    auto guard = store->lock();
    ASSERT_TRUE(guard);
    auto done = guard->connection().execute_batch(text);
    ASSERT_TRUE(done) << text << ": " << done.error().message;
  }

  // First column of the first row. No row, a failed step and NULL all give nullopt; only a query
  // that cannot be prepared fails the test.
  std::optional<std::string> text(std::string_view query) {
    auto guard = store->lock();
    auto stmt = app_store::Statement::prepare(guard->connection(), query);
    if (!stmt) {
      ADD_FAILURE() << stmt.error().message;
      return std::nullopt;
    }
    auto row = stmt->step();
    if (!row || !*row) return std::nullopt;
    auto v = stmt->optional_text(0);
    return v ? *v : std::nullopt;
  }

  std::int64_t count(std::string_view query) {
    auto guard = store->lock();
    auto stmt = app_store::Statement::prepare(guard->connection(), query);
    if (!stmt || !*stmt->step()) return -1;
    return *stmt->int64(0);
  }

  // Declared before the store, so it is destroyed after it.
  kovra_testing::TempDir dir{"kovra-provider-store"};
  std::optional<app_store::Store> store;
};

}  // namespace provider_test
