// The guarded connection: holders that fail half-way, the sign-out wipe, and
// many writers at once.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>

#include "kovra_testing/log_capture.hpp"
#include "app_store/store.hpp"
#include "kovra_testing/temp_dir.hpp"
#include "store_test_support.hpp"

namespace {

using app_store::Guard;
using app_store::Store;
using app_store::Transaction;
using namespace app_store_test;
using kovra_testing::TempDir;

// An open error is recorded with ADD_FAILURE, because GoogleTest's fatal assertions work only in
// functions returning void. The Store is moved out of the result, so tests hold a plain handle.
Store open_store(const std::filesystem::path& path) {
  auto store = Store::open(path);
  if (!store) ADD_FAILURE() << store.error().what_happened();
  return std::move(*store);
}

// Takes a guard of its own and releases it on return, after the count is read. The tests call it
// only while they hold no guard on that store.
std::int64_t count_settings(const Store& store) {
  auto guard = store.lock();
  return query_int(guard->connection(), "SELECT COUNT(*) FROM settings");
}

// Two holders throw with a transaction open, one begun by raw SQL and one through Transaction.
// Neither may leave a row behind, and the next holder must get a connection that is outside any
// transaction and can still write.
TEST(StoreLock, HolderThrowingInsideATransactionLeavesNothingAndTheConnectionUsable) {
  TempDir dir;
  Store store = open_store(dir / "app.db");
  // Capturing starts once the store is open, so anything logged while opening stays out of the
  // single event expected below.
  kovra_testing::LogCapture log;
  // Without an RAII transaction: only the guard can clean up.
  EXPECT_THROW(
      {
        auto guard = store.lock();
        exec(guard->connection(), "BEGIN IMMEDIATE");
        exec(guard->connection(), "INSERT INTO settings VALUES ('g', 'half', 'v', 'global')");
        throw std::runtime_error("holder failed");
      },
      std::runtime_error);
  // With one: the transaction rolls itself back while unwinding.
  EXPECT_THROW(
      {
        auto guard = store.lock();
        auto txn = Transaction::begin(guard->connection(), Transaction::Kind::Immediate);
        ASSERT_TRUE(txn.has_value());
        exec(guard->connection(), "INSERT INTO settings VALUES ('g', 'other', 'v', 'global')");
        throw std::runtime_error("holder failed");
      },
      std::runtime_error);

  auto guard = store.lock();
  ASSERT_TRUE(guard.has_value()) << "the lock stays usable after a failed holder";
  EXPECT_FALSE(guard->connection().in_transaction());
  // Zero means that both rows are gone, 'half' from the raw BEGIN and 'other' from the
  // Transaction.
  EXPECT_EQ(query_int(guard->connection(), "SELECT COUNT(*) FROM settings"), 0);
  // This insert runs in autocommit mode, so a count of 1 shows that the connection accepts writes
  // again and that no earlier row came back with it.
  exec(guard->connection(), "INSERT INTO settings VALUES ('g', 'after', 'v', 'global')");
  EXPECT_EQ(query_int(guard->connection(), "SELECT COUNT(*) FROM settings"), 1);
  const auto logged = log.events();
  // There were two failed holders but only one warning. In the second block txn is declared after
  // guard and so destroyed before it, which means the guard finds no open transaction and has
  // nothing to report.
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].level, git_domain::log::Level::Warning);
  EXPECT_EQ(logged[0].message, "app.db holder failed inside a transaction; it was rolled back");
}

// Same cleanup as for a throwing holder, but reached through an ordinary error return, with no
// exception involved.
TEST(StoreLock, TransactionLeftOpenByAnEarlyReturnIsNotInheritedByTheNextHolder) {
  TempDir dir;
  Store store = open_store(dir / "app.db");
  auto faulty_holder = [&]() -> git_domain::Status {
    KVR_TRY(Guard guard, store.lock());
    EXPECT_TRUE(guard.connection().execute("BEGIN").has_value());
    EXPECT_TRUE(guard.connection().execute("INSERT INTO settings VALUES ('g', 'k', 'v', 'global')").has_value());
    // Returning destroys the guard while the BEGIN is still open. No Transaction object exists
    // here, so releasing the guard is the only moment at which the row 'k' can be rolled back.
    return git_domain::fail(git_domain::KvrError::store("gave up half-way"));
  };
  EXPECT_FALSE(faulty_holder().has_value());
  // Another copy of the handle writes in autocommit mode; had it inherited
  // the open transaction, its row and the half-written one would persist
  // together at the next COMMIT.
  Store other = store.clone();
  {
    auto guard = other.lock();
    exec(guard->connection(), "INSERT INTO settings VALUES ('g', 'mine', 'v', 'global')");
  }
  auto guard = store.lock();
  // ElementsAre compares the whole list, so this checks two things at once: 'k' was dropped, and
  // 'mine' was committed on its own.
  EXPECT_THAT(query_texts(guard->connection(), "SELECT key FROM settings"), ::testing::ElementsAre("mine"));
}

// Uses a temporary table as a marker for the connection, since SQLite shows such a table only to
// the connection that created it.
TEST(StoreLock, CopiesShareOneConnectionThatClosesWithTheLast) {
  TempDir dir;
  std::optional<Store> first = open_store(dir / "app.db");
  Store second = first->clone();
  {
    auto a = first->lock();
    exec(a->connection(), "CREATE TEMP TABLE only_on_this_connection (x)");
  }
  // Destroying the handle that created the table must not close the connection, because the clone
  // still refers to it.
  first.reset();
  auto b = second.lock();
  ASSERT_TRUE(b.has_value());
  // Zero is the row count of an empty table that exists. On any other connection the same query
  // would fail with "no such table".
  EXPECT_EQ(query_int(b->connection(), "SELECT COUNT(*) FROM only_on_this_connection"), 0);
  EXPECT_EQ(second.path(), dir / "app.db");
}

TEST(StoreLock, GuardOutlivingEveryStoreHandleKeepsItsConnection) {
  TempDir dir;
  std::optional<Store> store = open_store(dir / "app.db");
  auto guard = store->lock();
  ASSERT_TRUE(guard.has_value());
  store.reset();
  // The last handle is gone; the guard must still own a live connection.
  EXPECT_EQ(query_int(guard->connection(), "SELECT COUNT(*) FROM schema_migrations"), 18);
}

// ---- the database file changing under the open connection ------------------------------

// SQLite keeps writing to the file it opened. Once that file is gone from
// its path, or another stands there, a write would land where no later start
// looks, so the handle refuses instead, naming the file; a file rewritten in
// place is still the same file.
TEST(StoreLock, RefusesOnceTheFileAtThePathIsNoLongerTheOneOpened) {
  // One way of disturbing the database path. The change runs while the store is open but no guard
  // is held, and refused says whether the next lock has to fail.
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> change;
    bool refused;
  };
  const std::vector<Case> cases = {
      {"removed", [](const std::filesystem::path& db) { std::filesystem::remove(db); }, true},
      {"replaced by a copy of itself",
       [](const std::filesystem::path& db) {
         // The copy holds the same bytes but is a different file, and the rename puts it at the
         // path. Comparing contents would miss this, so the store has to recognise the file
         // itself.
         std::filesystem::copy_file(db, db.string() + ".copy");
         std::filesystem::rename(db.string() + ".copy", db);
       },
       true},
      {"replaced by another database",
       [](const std::filesystem::path& db) {
         const auto other = db.parent_path() / "other" / "app.db";
         // The temporary Store is destroyed at the end of this statement, so the other database is
         // closed before it is moved over the first one.
         ASSERT_TRUE(Store::open(other).has_value());
         std::filesystem::rename(other, db);
       },
       true},
      {"its folder replaced",
       [](const std::filesystem::path& db) {
         // The opened file still exists under the renamed folder, but nothing stands at the
         // original path any more, which counts as removed.
         std::filesystem::rename(db.parent_path(), db.parent_path().string() + ".old");
       },
       true},
      {"touched in place", [](const std::filesystem::path& db) { std::filesystem::last_write_time(db, {}); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // The database sits one folder below the temporary directory, so the folder case can rename
    // "data" and leave its result inside the directory that TempDir manages.
    const auto db = dir / "data" / "app.db";
    Store store = open_store(db);
    {
      // Locking once before the change shows that the store worked until then, and the row gives
      // the accepted case something to read back.
      auto guard = store.lock();
      ASSERT_TRUE(guard.has_value());
      exec(guard->connection(), "INSERT INTO settings VALUES ('g', 'k', 'before', 'global')");
    }
    c.change(db);
    // The clone is made after the change and has never been locked, so the refusal has to come
    // from a check made when locking.
    const Store copy = store.clone();
    auto guard = copy.lock();
    if (!c.refused) {
      ASSERT_TRUE(guard.has_value()) << guard.error().debug_string();
      // The row written before the touch is still there: a new modification time alone does not
      // make it another file.
      EXPECT_EQ(query_int(guard->connection(), "SELECT COUNT(*) FROM settings"), 1);
      continue;
    }
    ASSERT_FALSE(guard.has_value());
    EXPECT_EQ(guard.error().code(), "KVR-STORE-0001");
    EXPECT_EQ(guard.error().summary(), "The app database file was removed or replaced.");
    EXPECT_THAT(guard.error().what_happened(), testing::HasSubstr("\"" + db.string() + "\""));
    // Every later holder is refused too, not only the first.
    EXPECT_FALSE(store.lock().has_value());
  }
}

// ---- sign-out wipe ------------------------------------------------------------------

void fill_every_table(Connection& c) {
  // Puts one row into each of ten tables. The repository is inserted before the share_cache row
  // that references it, as foreign keys are enforced on this connection. The share cache is
  // created here because the migrations do not provide it, so the wipe has to find it in the
  // database itself.
  exec(c, R"sql(
    CREATE TABLE IF NOT EXISTS share_cache (
      repository_id TEXT NOT NULL REFERENCES repositories(id),
      payload TEXT NOT NULL);
    INSERT INTO settings VALUES ('appearance', 'uiScale', '1.25', 'global');
    INSERT INTO release_manifests VALUES ('rm', 'cs', '{}', 'now');
    INSERT INTO repositories VALUES ('repo', 'hash', '{}', 'now');
    INSERT INTO share_cache VALUES ('repo', 'cached');
    INSERT INTO provider_accounts (id, kind, login, display_name, scopes_json, state, organizations_json)
      VALUES ('acc', 'github', 'octo', 'Octo', '[]', 'connected', '[]');
    INSERT INTO provider_connection_metadata (account_id, kind, origin, provider_user_id, auth_method,
      credential_location, state, capabilities_json, created_at, updated_at)
      VALUES ('acc', 'github', 'https://github.com', 'octo', 'pat', 'local-keychain', 'connected', '{}', 'n', 'n');
    INSERT INTO repository_provider_links VALUES ('repo', 'origin', 'acc', '1', 'ns', 'n', NULL, 'now');
    INSERT INTO operations (id, repository_id, type, intent, initiator, origin, risk_level, preconditions_json,
      input_parameters_json, affected_refs_json, affected_paths_json, started_at, validation_results_json,
      rollback_plan_json, status)
      VALUES ('op', 'repo', 'commit', 'i', 'user', 'desktop', 'safe', '[]', '{}', '[]', '[]', 'now', '[]', '{}', 'ready');
    INSERT INTO commit_request_reservations VALUES ('repo', 'req', 'op', 'now');
    INSERT INTO cloud_audit_queue (id, org_id, event_json, integrity, created_at, next_retry_at)
      VALUES ('a', 'org', '{}', 'sig', 'now', 'now');
  )sql");
}

// The expected list is built from the tables actually present, so a table added by a later
// migration has to be wiped too, unless it is one of the three named here.
TEST(StoreSignOut, EmptiesEveryTableButTheThreeKeptOnesWhateverTheirReferences) {
  TempDir dir;
  Store store = open_store(dir / "app.db");
  {
    auto guard = store.lock();
    fill_every_table(guard->connection());
  }
  auto cleared = store.clear_signed_out_workspace();
  ASSERT_TRUE(cleared.has_value()) << cleared.error().what_happened();

  auto guard = store.lock();
  Connection& c = guard->connection();
  std::vector<std::string> expected;
  for (const auto& table : user_tables(c)) {
    if (table != "settings" && table != "schema_migrations" && table != "release_manifests") expected.push_back(table);
  }
  // Comparing vectors also fixes the order: the names must come back in the order in which
  // user_tables lists them.
  EXPECT_EQ(*cleared, expected);
  EXPECT_THAT(*cleared, ::testing::Contains("share_cache"));
  EXPECT_EQ(cleared->size(), 29u);  // 31 tables of the schema and the share cache, less the three kept
  for (const auto& table : *cleared) {
    auto stmt = Statement::prepare(c, "SELECT COUNT(*) FROM " + app_store::quote_identifier(table));
    ASSERT_TRUE(stmt.has_value());
    // An error and a missing row both become false here, so neither can pass for an empty table.
    // The -1 below does the same for a failed column read.
    ASSERT_TRUE(stmt->step().value_or(false));
    EXPECT_EQ(stmt->int64(0).value_or(-1), 0) << table;
  }
  // The settings and release_manifests rows come from fill_every_table, so a count of 1 shows that
  // they were left in place.
  EXPECT_EQ(query_int(c, "SELECT COUNT(*) FROM settings"), 1);
  EXPECT_EQ(query_int(c, "SELECT COUNT(*) FROM release_manifests"), 1);
  EXPECT_EQ(query_int(c, "SELECT COUNT(*) FROM schema_migrations"), 18);
  // Enforcement has to be on after the wipe, since the next holder gets this same connection.
  EXPECT_EQ(query_int(c, "PRAGMA foreign_keys"), 1);
}

// One table refuses to be emptied, and the wipe must then undo everything else it deleted.
TEST(StoreSignOut, AFailingDeletionLeavesEveryTableAsItWas) {
  TempDir dir;
  Store store = open_store(dir / "app.db");
  {
    auto guard = store.lock();
    fill_every_table(guard->connection());
    // A SQLite trigger fires once for each affected row, so zz_guarded needs its one row: deleting
    // from an empty table would never reach the RAISE.
    exec(guard->connection(), R"sql(
      CREATE TABLE zz_guarded (x TEXT);
      INSERT INTO zz_guarded VALUES ('kept');
      CREATE TRIGGER zz_guarded_keep BEFORE DELETE ON zz_guarded BEGIN SELECT RAISE(ABORT, 'refused by trigger'); END;
    )sql");
  }
  auto cleared = store.clear_signed_out_workspace();
  ASSERT_FALSE(cleared.has_value());
  EXPECT_EQ(cleared.error().what_happened(), "cannot clear zz_guarded on sign-out: refused by trigger");
  auto guard = store.lock();
  EXPECT_FALSE(guard->connection().in_transaction());
  // These three tables are ones that a successful wipe empties, so a count of 1 in each shows that
  // no deletion survived the failure.
  EXPECT_EQ(query_int(guard->connection(), "SELECT COUNT(*) FROM repositories"), 1);
  EXPECT_EQ(query_int(guard->connection(), "SELECT COUNT(*) FROM operations"), 1);
  EXPECT_EQ(query_int(guard->connection(), "SELECT COUNT(*) FROM share_cache"), 1);
}

// The wipe builds its statements from table names found in the database, so a name containing
// quotes and SQL has to stay a name.
TEST(StoreSignOut, ATableNameWithQuotesNamesOnlyThatTable) {
  TempDir dir;
  Store store = open_store(dir / "app.db");
  {
    auto guard = store.lock();
    // A doubled quote inside a quoted identifier stands for one quote, so the table is really
    // called x" ; DROP TABLE settings; --. Placed between plain quotes, that name would end after
    // the x and the DROP would run as a statement.
    exec(guard->connection(), R"sql(
      INSERT INTO settings VALUES ('g', 'k', 'v', 'global');
      CREATE TABLE "x"" ; DROP TABLE settings; --" (v TEXT);
      INSERT INTO "x"" ; DROP TABLE settings; --" VALUES ('row');
    )sql");
  }
  auto cleared = store.clear_signed_out_workspace();
  ASSERT_TRUE(cleared.has_value()) << cleared.error().what_happened();
  auto guard = store.lock();
  EXPECT_EQ(query_int(guard->connection(), "SELECT COUNT(*) FROM settings"), 1);
  // The settings count shows that the DROP did not run; this one shows that the oddly named table
  // was still emptied.
  EXPECT_EQ(query_int(guard->connection(), R"(SELECT COUNT(*) FROM "x"" ; DROP TABLE settings; --")"), 0);
}

// Two instances of the program starting at the same moment on a new file:
// both open it, and the migrations are applied once.
TEST(StoreStress, SimultaneousFirstOpensMigrateOnce) {
  // Each round needs a new directory, because the openers compete to migrate only while the file
  // is new.
  for (int round = 0; round < 3; ++round) {
    TempDir dir;
    constexpr int kOpeners = 4;
    // Each thread writes only to its own element, so the vector needs no lock.
    std::vector<std::string> failures(kOpeners);
    {
      // A jthread joins when destroyed, so leaving this block waits for every opener before the
      // failures are read.
      std::vector<std::jthread> threads;
      for (int i = 0; i < kOpeners; ++i) {
        threads.emplace_back([&, i] {
          auto store = Store::open(dir / "app.db");
          if (!store) failures[i] = store.error().what_happened();
        });
      }
    }
    for (const auto& failure : failures) EXPECT_EQ(failure, "");
    Store store = open_store(dir / "app.db");
    auto guard = store.lock();
    // A migration recorded twice would push the count above 18.
    EXPECT_EQ(query_int(guard->connection(), "SELECT COUNT(*) FROM schema_migrations"), 18);
  }
}

// ---- many writers --------------------------------------------------------------------

// Threads write through two handles on one file: within a handle the mutex
// serialises them, between the two SQLite's file locks do, exactly as with a
// second process. No caller may see "database is locked".
TEST(StoreStress, ManyWritersNeverSeeABusyDatabase) {
  TempDir dir;
  Store first = open_store(dir / "app.db");
  Store second = open_store(dir / "app.db");
  constexpr int kThreads = 8;
  // All threads share one deadline and check it before each round, so a round already begun runs
  // to its end and is counted.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  std::atomic<int> written{0};
  std::atomic<int> failures{0};
  std::mutex failure_mutex;
  std::string first_failure;
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        // Even threads use the first handle and odd ones the second, four each, so both the mutex
        // and the file locks come under contention.
        Store& store = (t % 2 == 0) ? first : second;
        // Counts every failure but keeps only the first message. It returns void, so "return
        // report(...)" records the problem and ends that thread.
        auto report = [&](const std::string& what) {
          failures.fetch_add(1);
          std::lock_guard lock(failure_mutex);
          if (first_failure.empty()) first_failure = what;
        };
        for (int i = 0; std::chrono::steady_clock::now() < deadline; ++i) {
          // The guard lasts for one round only, which gives the other threads on this handle a
          // turn between writes.
          auto guard = store.lock();
          if (!guard) return report(guard.error().what_happened());
          Connection& c = guard->connection();
          // Thread 3 in round 7 writes the key "3-7". No two rounds share a key, so each success
          // adds exactly one row and the totals can be compared at the end.
          const std::string key = std::to_string(t) + "-" + std::to_string(i);
          if (i % 2 == 0) {
            // A single statement in its own implicit transaction.
            auto stmt = Statement::prepare(c, "INSERT INTO settings (group_id, key, value, source) VALUES ('s', ?1, 'v', 'global')");
            if (!stmt) return report(stmt.error().message);
            (void)stmt->bind(1, key);
            auto done = stmt->execute();
            if (!done) return report(done.error().message);
            written.fetch_add(1);
          } else {
            // A read-then-write transaction, as the journal's claims are.
            auto txn = Transaction::begin(c, Transaction::Kind::Immediate);
            if (!txn) return report(txn.error().message);
            auto count = Statement::prepare(c, "SELECT COUNT(*) FROM settings");
            if (!count || !count->step()) return report("count failed");
            auto stmt = Statement::prepare(c, "INSERT INTO settings (group_id, key, value, source) VALUES ('s', ?1, 'v', 'global')");
            if (!stmt) return report(stmt.error().message);
            (void)stmt->bind(1, key);
            if (auto done = stmt->execute(); !done) return report(done.error().message);
            // The count was stepped to its row but not to its end, so it is still reading. In
            // SQLite a read left pending keeps its lock beyond the commit, so both statements are
            // dropped first.
            count = {};
            stmt = {};
            if (auto done = txn->commit(); !done) return report(done.error().message);
            // Counted only after the commit has succeeded, so written matches the rows that must
            // be in the file.
            written.fetch_add(1);
          }
        }
      });
    }
  }
  EXPECT_EQ(failures.load(), 0) << first_failure;
  // Requires more than 80 writes, so that a run which hardly wrote anything cannot pass merely for
  // lack of failures.
  EXPECT_GT(written.load(), kThreads * 10);
  // Both connections must see every counted row, whichever handle wrote it.
  EXPECT_EQ(count_settings(first), written.load());
  EXPECT_EQ(count_settings(second), written.load());
}

}  // namespace

namespace {

std::int64_t synchronous_seen(const Store& store) {
  auto guard = store.lock();
  if (!guard) return -1;
  return query_int(guard->connection(), "PRAGMA synchronous");
}

// Writes made while a thread holds a FlushLater land as any other; only
// that thread's writes go unflushed, and the setting is back for everyone
// once the outermost one ends, nested or not.
TEST(StoreLock, AFlushLaterLowersTheFlushingOfItsOwnThreadsWritesOnly) {
  TempDir dir;
  Store store = open_store(dir / "app.db");
  const std::int64_t prepared = synchronous_seen(store);
  // In SQLite, 2 is FULL, which syncs the log at every commit in write-ahead mode, and 3 is EXTRA.
  // The 1 expected below is NORMAL, which leaves commits unsynced until a checkpoint.
  ASSERT_GE(prepared, 2) << "every commit is flushed";
  {
    const app_store::FlushLater later(store);
    EXPECT_EQ(synchronous_seen(store), 1);
    {
      const app_store::FlushLater inner(store);
      // Declared after inner, so the guard is released before the inner FlushLater ends.
      auto guard = store.lock();
      ASSERT_TRUE(guard.has_value());
      exec(guard->connection(), "INSERT INTO settings VALUES ('g', 'later', 'v', 'global')");
    }
    EXPECT_EQ(synchronous_seen(store), 1) << "the outer one still holds";
    {
      // A write that must reach the disk at once does, inside a FlushLater.
      const app_store::FlushNow now;
      EXPECT_EQ(synchronous_seen(store), prepared);
    }
    EXPECT_EQ(synchronous_seen(store), 1) << "and the FlushLater holds again after";
    std::int64_t other_thread = -1;
    // The join comes in the same statement, so the result is complete before it is read. Both
    // threads use the same store, so the level has to follow the thread that holds the lock.
    std::thread([&] { other_thread = synchronous_seen(store); }).join();
    EXPECT_EQ(other_thread, prepared) << "another thread's writes are flushed as always";
    // The other thread has just used the connection at the full level, so this thread's next lock
    // has to lower it again.
    EXPECT_EQ(synchronous_seen(store), 1);
  }
  EXPECT_EQ(synchronous_seen(store), prepared);
  EXPECT_EQ(count_settings(open_store(dir / "app.db")), 1) << "the write is in the file for a second connection";
}

}  // namespace
