/*
 * Opens a store over a fresh folder for each fixture object and lets a test put it in a chosen
 * state. A test builds a capsule with row, adjusts its fields, and passes it to insert; exec
 * reaches the same database through raw SQL, without going through the capsule store.
 */
#pragma once
// A migrated app database in a temporary folder and a capsule store over it,
// with helpers to plant rows and folders.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "app_store/sqlite.hpp"
#include "app_store/store.hpp"
#include "checkpoint_store/checkpoint_store.hpp"
#include "kovra_testing/temp_dir.hpp"

namespace capsule_testing {

struct StoreFixture {
  // Must stay the first member: db and store are built from its path, and reverse destruction ends
  // them before the folder object.
  kovra_testing::TempDir dir{"kovra-capsule-store"};
  app_store::Store db = open_db(dir.path() / "app.db");
  checkpoint_store::CheckpointStore store{dir.path() / "capsules", db.clone()};

  static app_store::Store open_db(const std::filesystem::path& path) {
    auto opened = app_store::Store::open(path);
    if (!opened) {
      ADD_FAILURE() << opened.error().what_happened();
      // ADD_FAILURE only records the failure, and there is no Store to return.
      std::abort();
    }
    return std::move(*opened);
  }

  // A row with the given fields and everything else plain.
  static checkpoint_store::RecoveryCapsule row(const std::string& id, const std::string& created_at,
                                               const std::string& repository_id = "repo-1") {
    checkpoint_store::RecoveryCapsule c;
    c.id = id;
    c.repository_id = repository_id;
    c.type = id.starts_with("chk-") ? checkpoint_store::CapsuleType::LightCheckpoint
                                    : checkpoint_store::CapsuleType::Standard;
    c.label = "label " + id;
    c.created_at = created_at;
    c.created_by = checkpoint_store::CapsuleCreatedBy::User;
    // Fixed values, not measured: the HEAD file insert writes is 21 bytes.
    c.size_bytes = 10;
    c.checksum = "0";
    c.domains = {checkpoint_store::CapsuleDomain::Refs, checkpoint_store::CapsuleDomain::Index};
    return c;
  }

  void insert(const checkpoint_store::RecoveryCapsule& c, bool with_folder = true) {
    // A failed assertion leaves only this helper, so no folder is made but the calling test runs
    // on.
    ASSERT_TRUE(store.insert_row(c));
    if (with_folder) {
      std::filesystem::create_directories(store.root() / c.repository_id / c.id);
      kovra_testing::write_file(store.root() / c.repository_id / c.id / "HEAD", "ref: refs/heads/main\n");
    }
  }

  // Runs one constant statement with text parameters (for planting bad rows).
  void exec(const std::string& sql, const std::vector<std::string>& params = {}) {
    // Declared before stmt, so the statement is destroyed before the lock is released.
    auto guard = db.lock();
    ASSERT_TRUE(guard);
    auto stmt = app_store::Statement::prepare(guard->connection(), sql);
    ASSERT_TRUE(stmt) << stmt.error().message;
    // SQL parameters count from 1: params[0] binds to position 1.
    for (std::size_t i = 0; i < params.size(); ++i) ASSERT_TRUE(stmt->bind(static_cast<int>(i + 1), params[i]));
    auto done = stmt->execute();
    ASSERT_TRUE(done) << done.error().message;
  }
};

}  // namespace capsule_testing
