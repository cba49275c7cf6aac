#pragma once
// A real app.db in a temporary data folder, the cloud client's real policy
// lock check over it, and helpers to publish a policy document and read rows.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "app_core/settings_service.hpp"
#include "app_store/sqlite.hpp"
#include "app_store/store.hpp"
#include "cloud_sync/sync.hpp"
#include "git_domain/json.hpp"
#include "kovra_testing/temp_dir.hpp"

namespace app_core::testing {

// A database of its own, as one installation has.
class Installation {
 public:
  explicit Installation(const std::string& name = "kovra-install") : dir_(name) {
    auto opened = app_store::Store::open(db_path());
    EXPECT_TRUE(opened.has_value()) << (opened ? "" : opened.error().debug_string());
    store_ = std::make_unique<app_store::Store>(std::move(*opened));
    cloud_ = std::make_unique<cloud_sync::sync::CloudSync>(store_->clone(), nullptr);
  }

  [[nodiscard]] std::filesystem::path db_path() const { return dir_.path() / "kovra" / "app.db"; }
  [[nodiscard]] const app_store::Store& store() const { return *store_; }
  [[nodiscard]] const std::filesystem::path& root() const { return dir_.path(); }

  // The cloud client's policy lock check, as the core installs it.
  [[nodiscard]] SettingWriteCheck policy() const {
    const auto* cloud = cloud_.get();
    return [cloud](std::string_view group, std::string_view key, const std::optional<std::string>& value) {
      return cloud->policy_check_write(group, key, value);
    };
  }

  template <class... A>
  void sql(std::string_view text, const A&... args) const {
    auto guard = store_->lock();
    ASSERT_TRUE(guard.has_value());
    auto ran = app_store::run(guard->connection(), text, args...);
    ASSERT_TRUE(ran.has_value()) << ran.error().message;
  }

  void put_setting(const std::string& group, const std::string& key, const std::optional<std::string>& value,
                   const std::string& source = "global") const {
    sql("INSERT OR REPLACE INTO settings (group_id, key, value, source) VALUES (?1, ?2, ?3, ?4)", group, key, value,
        source);
  }

  // A cached organisation policy that locks group/key to `value`, valid
  // for the next day.
  void lock_setting(const std::string& group, const std::string& key, const std::string& value) const {
    git_domain::json::Json doc = {{"lockedSettings",
                                   {{{"groupId", group}, {"key", key}, {"value", value}, {"reason", "org"}}}}};
    put_setting("cloud-policy", "doc", doc.dump(), "organization-policy");
    put_setting("cloud-policy", "expiresAt", "2999-01-01T00:00:00Z", "organization-policy");
  }

  // The stored value and source of a row; none when there is no row.
  [[nodiscard]] std::optional<std::pair<std::optional<std::string>, std::string>> setting_row(
      const std::string& group, const std::string& key) const {
    auto guard = store_->lock();
    EXPECT_TRUE(guard.has_value());
    auto stmt = app_store::prepare(guard->connection(),
                                   "SELECT value, source FROM settings WHERE group_id = ?1 AND key = ?2", group, key);
    EXPECT_TRUE(stmt.has_value());
    auto row = stmt->step();
    EXPECT_TRUE(row.has_value());
    if (!*row) return std::nullopt;
    return std::make_pair(*stmt->optional_text(0), *stmt->text(1));
  }

  [[nodiscard]] std::int64_t count(std::string_view query) const {
    auto guard = store_->lock();
    EXPECT_TRUE(guard.has_value());
    auto stmt = app_store::Statement::prepare(guard->connection(), query);
    EXPECT_TRUE(stmt.has_value());
    auto row = stmt->step();
    EXPECT_TRUE(row.has_value() && *row);
    return *stmt->int64(0);
  }

 private:
  kovra_testing::TempDir dir_;
  std::unique_ptr<app_store::Store> store_;
  std::unique_ptr<cloud_sync::sync::CloudSync> cloud_;
};

}  // namespace app_core::testing
