/*
 * Gives each test its own store and the engines that read it. SetUp opens the database, the insert
 * helpers write through the held store, and the engines work on clones of it, so rows written by a
 * helper count in what an engine returns. With engine_with_org the organisation document skips the
 * database and reaches the engine through a source object. The writing helpers each take the
 * store's lock and keep it until they return.
 */
#pragma once
// A real application database in a temporary folder, with one-line helpers
// to store local policies, the cached organisation document and raw rows.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app_store/sqlite.hpp"
#include "app_store/store.hpp"
#include "git_domain/json.hpp"
#include "kovra_testing/temp_dir.hpp"
#include "policy_engine/org_policy_source.hpp"
#include "policy_engine/policy_engine.hpp"

namespace policy_engine_test {

using git_domain::json::Value;

// An organisation source that hands out whatever the test put in it.
class FixedOrgPolicySource final : public policy_engine::OrgPolicySource {
 public:
  explicit FixedOrgPolicySource(std::optional<Value> document) : document_(std::move(document)) {}
  [[nodiscard]] std::optional<Value> fresh_document() const override { return document_; }

 private:
  std::optional<Value> document_;
};

class PolicyDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = app_store::Store::open(dir_ / "app.db");
    // A fatal failure in SetUp keeps the test body from running, so store_ is filled whenever a
    // test uses it.
    ASSERT_TRUE(opened.has_value()) << opened.error().debug_string();
    store_.emplace(std::move(*opened));
  }

  app_store::Store& store() { return *store_; }
  policy_engine::PolicyEngine engine() { return policy_engine::PolicyEngine(store_->clone()); }
  policy_engine::PolicyEngine engine_with_org(std::optional<Value> document) {
    return policy_engine::PolicyEngine(store_->clone(), std::make_shared<FixedOrgPolicySource>(std::move(document)));
  }

  // Runs constant SQL (triggers, raw rows) on the held connection.
  void exec(std::string_view sql) {
    auto guard = store_->lock();
    ASSERT_TRUE(guard.has_value());
    auto done = guard->connection().execute_batch(sql);
    ASSERT_TRUE(done.has_value()) << sql << ": " << done.error().message;
  }

  void add_local(const std::string& id, const std::string& scope, const std::string& document_json,
                 bool locked = false, const std::string& created_at = "2026-01-01T00:00:00Z",
                 const std::string& name = "", const std::string& source = "local") {
    auto guard = store_->lock();
    ASSERT_TRUE(guard.has_value());
    // ?7 is used twice, so updated_at equals created_at.
    auto stmt = app_store::Statement::prepare(
        guard->connection(),
        "INSERT INTO local_policies (id, scope, scope_target, name, document_json, locked, source, created_at, "
        "updated_at) VALUES (?1, ?2, 'any', ?3, ?4, ?5, ?6, ?7, ?7)");
    ASSERT_TRUE(stmt.has_value()) << stmt.error().message;
    // An empty name becomes "Policy " plus the id: p1 is stored as "Policy p1".
    ASSERT_TRUE(stmt->bind(1, id) && stmt->bind(2, scope) && stmt->bind(3, name.empty() ? "Policy " + id : name) &&
                stmt->bind(4, document_json) && stmt->bind(5, std::int64_t{locked ? 1 : 0}) &&
                stmt->bind(6, source) && stmt->bind(7, created_at));
    auto done = stmt->execute();
    ASSERT_TRUE(done.has_value()) << done.error().message;
  }

  void set_setting(const std::string& key, const std::optional<std::string>& value) {
    auto guard = store_->lock();
    ASSERT_TRUE(guard.has_value());
    // OR REPLACE removes a row that collides on a unique key before inserting, instead of failing.
    auto stmt = app_store::Statement::prepare(
        guard->connection(),
        "INSERT OR REPLACE INTO settings (group_id, key, value, source) VALUES ('cloud-policy', ?1, ?2, 'global')");
    ASSERT_TRUE(stmt.has_value()) << stmt.error().message;
    ASSERT_TRUE(stmt->bind(1, key) && stmt->bind(2, value));
    auto done = stmt->execute();
    ASSERT_TRUE(done.has_value()) << done.error().message;
  }

  // Declared before store_ and so destroyed after it: the store goes first, while its folder
  // object still exists.
  kovra_testing::TempDir dir_{"kovra-policy"};
  std::optional<app_store::Store> store_;
};

}  // namespace policy_engine_test
