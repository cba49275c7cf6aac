// Opening the application database: folders, pragmas, the pre-migration
// backup, refusal of a newer schema and all-or-nothing migration batches.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <regex>

#include "app_store/store.hpp"
#include "kovra_testing/temp_dir.hpp"
#include "store_test_support.hpp"

namespace {

using app_store::Store;
using namespace app_store_test;
using kovra_testing::TempDir;

// Matches "backup" anywhere in a file name, so a backup of any version counts. Subfolders are not
// searched.
int backup_files_in(const std::filesystem::path& folder) {
  int n = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().filename().string().find("backup") != std::string::npos) ++n;
  }
  return n;
}

// Two folder levels are missing, so opening has to create both before it can create the file.
TEST(StoreOpen, NewDatabaseInMissingFolderIsBackedUpThenFullyMigrated) {
  TempDir dir;
  const auto db = dir.path() / "data" / "kovra" / "app.db";
  auto store = Store::open(db);
  ASSERT_TRUE(store.has_value()) << store.error().what_happened();
  EXPECT_TRUE(std::filesystem::is_regular_file(db));
  // Nothing had been applied yet, so the version in the backup's name is 0; even a new database is
  // backed up before its first migration.
  EXPECT_TRUE(std::filesystem::is_regular_file(dir.path() / "data" / "kovra" / "app.backup-v0"));
  ASSERT_EQ(store->path(), db);

  auto guard = store->lock();
  ASSERT_TRUE(guard.has_value());
  Connection& c = guard->connection();
  EXPECT_EQ(query_int(c, "SELECT COUNT(*) FROM schema_migrations"), 18);
  // The count and the highest version are both 18, so with distinct versions starting at 1 there
  // is no gap in the sequence.
  EXPECT_EQ(query_int(c, "SELECT MAX(version) FROM schema_migrations"), 18);
  EXPECT_EQ(query_text(c, "SELECT name FROM schema_migrations WHERE version = 10"), "AI gateway + policy engine");
  EXPECT_EQ(query_text(c, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(query_int(c, "PRAGMA foreign_keys"), 1);
  // The timeout is in milliseconds, so a statement waits up to five seconds for another
  // connection's lock before reporting busy.
  EXPECT_EQ(query_int(c, "PRAGMA busy_timeout"), 5000);
  // Checks the form of a UTC time in whole seconds, such as 2024-01-31T08:05:09Z, and not its
  // value.
  const std::regex stamp(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)");
  for (const auto& at : query_texts(c, "SELECT applied_at FROM schema_migrations")) {
    EXPECT_TRUE(std::regex_match(at, stamp)) << at;
  }
}

// Opening a database that has nothing left to migrate must not create a backup.
TEST(StoreOpen, DatabaseAtNewestVersionIsLeftAloneAndNotBackedUp) {
  TempDir dir;
  const auto db = dir / "app.db";
  ASSERT_TRUE(Store::open(db).has_value());
  // The first open made this backup. With it gone, any backup found later can only come from the
  // second open.
  std::filesystem::remove(dir / "app.backup-v0");
  auto again = Store::open(db);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(backup_files_in(dir.path()), 0);
  auto guard = again->lock();
  EXPECT_EQ(query_int(guard->connection(), "SELECT COUNT(*) FROM schema_migrations"), 18);
}

// The check on the version has to come before the backup and before any migration, as neither may
// leave a trace.
TEST(StoreOpen, NewerSchemaIsRefusedWithoutBackupOrChange) {
  TempDir dir;
  const auto db = dir / "app.db";
  make_database_at(db, 18);
  {
    Connection c = raw_connection(db);
    // Only the recorded version is raised to 19; the tables are still those of version 18. The
    // refusal therefore rests on schema_migrations alone.
    exec(c, "INSERT INTO schema_migrations (version, name, applied_at) VALUES (19, 'from the future', 'x')");
  }
  auto store = Store::open(db);
  ASSERT_FALSE(store.has_value());
  EXPECT_EQ(store.error().code(), "KVR-STORE-0001");
  EXPECT_EQ(store.error().what_happened(),
            "this app.db was created by a NEWER version of the app (schema v19 > supported v18); data is "
            "forward-only (§21.8): upgrade the app instead of opening it with an older one");
  EXPECT_EQ(backup_files_in(dir.path()), 0);
  Connection c = raw_connection(db);
  // The 18 original rows and the added one are still there, so the refused open did not alter the
  // migration records.
  EXPECT_EQ(query_int(c, "SELECT COUNT(*) FROM schema_migrations"), 19);
}

// The parameter is the schema version at which the database starts.
class StoreFromEarlierVersion : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(StoreFromEarlierVersion, AppliesTheRestInOneBatchAfterABackup) {
  const std::uint32_t from = GetParam();
  TempDir dir;
  const auto db = dir / "app.db";
  make_database_at(db, from);
  // The backup is named after the version before the upgrade, so a database at 12 gives
  // app.backup-v12.
  const auto backup = dir / ("app.backup-v" + std::to_string(from));
  // A stale file of the same name is replaced, not appended to or kept.
  kovra_testing::write_file(backup, "stale bytes, not a database");

  auto store = Store::open(db);
  ASSERT_TRUE(store.has_value()) << store.error().what_happened();
  {
    auto guard = store->lock();
    Connection& c = guard->connection();
    EXPECT_EQ(query_int(c, "SELECT COUNT(*) FROM schema_migrations"), 18);
    // The fresh database is the reference for the table set.
    TempDir fresh_dir;
    auto fresh = Store::open(fresh_dir / "app.db");
    ASSERT_TRUE(fresh.has_value());
    auto fresh_guard = fresh->lock();
    // Each table of a fresh database must have the same columns in the upgraded one, so the
    // starting version makes no difference to these tables.
    for (const auto& table : user_tables(fresh_guard->connection())) {
      EXPECT_EQ(columns_of(c, table), columns_of(fresh_guard->connection(), table)) << table;
    }
  }
  // Opening the backup as a database already shows that the stale text was replaced, since those
  // bytes could not be read as one.
  Connection copy = raw_connection(backup);
  // The highest version and the row count both equal the starting version, so the copy was taken
  // before the first new migration was recorded.
  EXPECT_EQ(query_int(copy, "SELECT COALESCE(MAX(version), 0) FROM schema_migrations"), from);
  EXPECT_EQ(query_int(copy, "SELECT COUNT(*) FROM schema_migrations"), from);
}

// The number of migrations left to run ranges from seventeen, starting at 1, to two, starting at
// 16.
INSTANTIATE_TEST_SUITE_P(Versions, StoreFromEarlierVersion, ::testing::Values(1u, 2u, 8u, 11u, 12u, 13u, 16u));

TEST(StoreOpen, FailingMigrationRollsBackTheWholeBatch) {
  TempDir dir;
  const auto db = dir / "app.db";
  make_database_at(db, 12);
  {
    // A column that migration 14 is about to add already exists, so 14 fails
    // after 13 succeeded inside the same batch.
    Connection c = raw_connection(db);
    // Adding a column that already exists is an error in SQLite, which gives a failure at a known
    // point in the batch.
    exec(c, "ALTER TABLE operations ADD COLUMN cancellation_requested INTEGER");
  }
  auto store = Store::open(db);
  ASSERT_FALSE(store.has_value());
  EXPECT_EQ(store.error().what_happened(),
            "migration 14 (durable operation cancellation requests) failed and the batch was rolled back cleanly: "
            "duplicate column name: cancellation_requested");
  // The backup is made before the batch and stays in place when the batch fails.
  EXPECT_TRUE(std::filesystem::is_regular_file(dir / "app.backup-v12"));
  Connection c = raw_connection(db);
  // Migration 13 had succeeded by itself, yet its record is gone as well: the database is back at
  // 12 and does not stop at 13.
  EXPECT_EQ(query_int(c, "SELECT MAX(version) FROM schema_migrations"), 12);
  EXPECT_EQ(query_int(c, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'operation_plan_request_reservations'"), 0);
}

TEST(StoreOpen, FailureInsideOneMigrationUndoesItsEarlierStatementsAndTheMigrationsBefore) {
  TempDir dir;
  const auto db = dir / "app.db";
  auto store = Store::open(db);
  ASSERT_TRUE(store.has_value());
  // The built-in list is copied and two entries are added, so only 19 and 20 are pending on a
  // database already at 18.
  std::vector<app_store::Migration> list(app_store::migrations().begin(), app_store::migrations().end());
  list.push_back({19, "first extra", "CREATE TABLE extra_one (x TEXT)"});
  // The first statement succeeds and the second fails, so there is work to undo inside this
  // migration as well as in 19 before it.
  list.push_back({20, "second extra", "CREATE TABLE extra_two (x TEXT); INSERT INTO nowhere VALUES (1);"});
  auto migrated = app_store::migrate_with(*store, list);
  ASSERT_FALSE(migrated.has_value());
  EXPECT_EQ(migrated.error().what_happened(),
            "migration 20 (second extra) failed and the batch was rolled back cleanly: no such table: nowhere");
  EXPECT_TRUE(std::filesystem::is_regular_file(dir / "app.backup-v18"));
  auto guard = store->lock();
  ASSERT_TRUE(guard.has_value());
  Connection& c = guard->connection();
  EXPECT_FALSE(c.in_transaction());
  // Neither extra migration stays recorded, not even 19, which had completed before 20 failed.
  EXPECT_EQ(query_int(c, "SELECT MAX(version) FROM schema_migrations"), 18);
  // Here extra_one comes from the completed migration 19 and extra_two from the first half of 20.
  // Both have to be gone.
  EXPECT_EQ(query_int(c, "SELECT COUNT(*) FROM sqlite_master WHERE name IN ('extra_one', 'extra_two')"), 0);
}

TEST(StoreOpen, BackupHoldsRowsThatOnlyTheWriteAheadLogHas) {
  TempDir dir;
  const auto db = dir / "app.db";
  make_database_at(db, 12);
  // A reader that keeps an old snapshot open stops the checkpoint from moving
  // the newer rows into the main file; a plain file copy would miss them.
  Connection reader = raw_connection(db);
  exec(reader, "BEGIN");
  // A plain BEGIN takes no snapshot in SQLite; the first read does. This query therefore fixes the
  // reader's view at zero rows before the writer adds any.
  EXPECT_EQ(query_int(reader, "SELECT COUNT(*) FROM settings"), 0);
  {
    // The writer closes at the end of this block, but the reader is still connected, so that close
    // is not the last one, which would fold the log into the main file.
    Connection writer = raw_connection(db);
    exec(writer, "INSERT INTO settings (group_id, key, value, source) VALUES ('appearance', 'uiScale', '1.25', 'global')");
    exec(writer, "INSERT INTO settings (group_id, key, value, source) VALUES ('appearance', 'theme', 'dark', 'global')");
  }
  auto store = Store::open(db);
  ASSERT_TRUE(store.has_value()) << store.error().what_happened();
  // The reader keeps its snapshot until the store has been opened, so it covers the backup and the
  // migrations as well.
  exec(reader, "COMMIT");

  Connection copy = raw_connection(dir / "app.backup-v12");
  // Both rows were committed after the reader's snapshot, and the backup has to contain them.
  EXPECT_EQ(query_int(copy, "SELECT COUNT(*) FROM settings"), 2);
  EXPECT_EQ(query_text(copy, "PRAGMA integrity_check"), "ok");
}

// One path that cannot be opened. prepare sets up the temporary directory and returns the path to
// open. message_prefix is compared with the start of the error only, since the rest may hold a
// path that differs on every run. name becomes part of the test name, so it has only letters and
// digits.
struct OpenFailureCase {
  std::string name;
  std::function<std::filesystem::path(const TempDir&)> prepare;
  std::string message_prefix;
};

// Test names carry the case name; this keeps ctest listings readable.
void PrintTo(const OpenFailureCase& c, std::ostream* os) { *os << c.name; }

class StoreOpenFailure : public ::testing::TestWithParam<OpenFailureCase> {};

TEST_P(StoreOpenFailure, IsAStoreErrorNamingWhatFailed) {
  TempDir dir;
  const auto path = GetParam().prepare(dir);
  auto store = Store::open(path);
  ASSERT_FALSE(store.has_value());
  EXPECT_EQ(store.error().code(), "KVR-STORE-0001");
  EXPECT_THAT(store.error().what_happened(), ::testing::StartsWith(GetParam().message_prefix));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StoreOpenFailure,
    ::testing::Values(
        OpenFailureCase{"ParentIsAFile",
                        [](const TempDir& d) {
                          // A regular file stands where the parent folder should be, so the folder
                          // cannot be created and the failure comes before SQLite is involved.
                          kovra_testing::write_file(d / "blocker", "x");
                          return d / "blocker" / "app.db";
                        },
                        "cannot create "},
        OpenFailureCase{"NulInPath",
                        [](const TempDir& d) {
                          // The explicit length of 8 keeps the NUL and the ".db" after it. Without
                          // it the string would end at the NUL and give "/app", an ordinary path.
                          return std::filesystem::path(d.path().string() + std::string("/app\0.db", 8));
                        },
                        "cannot open "},
        OpenFailureCase{"NotADatabase",
                        [](const TempDir& d) {
                          // SQLite reads the header only when a statement needs the file, so
                          // opening succeeds and the error appears in the next step, switching to
                          // the write-ahead log.
                          kovra_testing::write_file(d / "app.db", std::string(4096, 'z'));
                          return d / "app.db";
                        },
                        "cannot enable WAL: file is not a database"},
        // An in-memory database cannot use a write-ahead log; SQLite keeps
        // its mode and says so instead of failing, which must not pass.
        OpenFailureCase{"NoWriteAheadLog", [](const TempDir&) { return std::filesystem::path(":memory:"); },
                        "cannot enable WAL: the journal mode is memory"}),
    [](const auto& info) { return info.param.name; });

}  // namespace

namespace {

// Returns only the permission bits, without following a symbolic link. The failure value 01000
// lies outside the 0777 mask, so it cannot equal the mode of an existing file.
unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return 01000;
  return st.st_mode & 0777;
}

// The database, its write-ahead log and shared-memory file and its backups
// are private to their owner whatever the umask, and a database an earlier
// version left readable by others is narrowed when opened.
TEST(StoreOpen, DatabaseFilesAndBackupsAreReadableByTheirOwnerOnly) {
  // With this umask a new file would normally be readable by everyone, 0666 becoming 0644, so
  // finding 0600 shows that the store sets the mode itself. The umask applies to the whole
  // process, so the earlier value is kept to be restored.
  const mode_t previous = ::umask(022);
  TempDir dir;
  const auto folder = dir.path() / "data";
  const auto db = folder / "app.db";
  {
    auto store = Store::open(db);
    ASSERT_TRUE(store.has_value()) << store.error().what_happened();
    auto guard = store->lock();
    ASSERT_TRUE(guard.has_value());
    // A write makes sure that the log and the shared-memory file are in use when the folder is
    // listed. The listing runs while the store is open, because SQLite normally removes both when
    // the last connection closes.
    ASSERT_TRUE(guard->connection().execute("CREATE TABLE probe(x)").has_value());
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      EXPECT_EQ(mode_of(entry.path()), 0600u) << entry.path();
      ++files;
    }
    EXPECT_GE(files, 3);  // the database, its log and shared memory, a backup
  }
  // Makes the closed database readable by others, so the next open has an existing file to narrow
  // and not a new one to create.
  ASSERT_EQ(::chmod(db.c_str(), 0644), 0);
  {
    auto store = Store::open(db);
    ASSERT_TRUE(store.has_value());
    EXPECT_EQ(mode_of(db), 0600u);
  }
  ::umask(previous);
}

}  // namespace
