#include <sys/stat.h>

#include "app_store/store.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "git_domain/atomic_file.hpp"
#include "git_domain/log.hpp"
#include "git_domain/text.hpp"

namespace app_store {
namespace {

using git_domain::KvrError;

// How long SQLite waits for a lock held by another connection.
constexpr int kBusyTimeoutMs = 5000;

std::unexpected<KvrError> store_failure(std::string head, const SqlError& error) {
  return git_domain::fail(KvrError::store(head + ": " + error.message));
}

std::unexpected<KvrError> store_failure(std::string head, const std::string& detail) {
  return git_domain::fail(KvrError::store(head + ": " + detail));
}

// Flushes a file to disk; gives the system's reason on failure.
std::optional<std::string> fsync_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::string(std::strerror(errno));
  std::optional<std::string> failure;
  if (::fsync(fd) != 0) failure = std::string(std::strerror(errno));
  ::close(fd);
  return failure;
}

// Copies the live database through SQLite's online backup into `target`.
// Reading through the connection sees every committed row, also those still
// in the write-ahead log, so the copy is complete even when the checkpoint
// before it could not run. The copy is written beside the target and renamed
// over it only when finished, so an existing backup of that name is replaced
// whole or not at all.
std::optional<std::string> write_backup(Connection& source, const std::filesystem::path& target) {
  // A name of its own per writer: two instances starting together each
  // write a whole copy, and the last rename wins.
  static std::atomic<unsigned> counter{0};
  std::filesystem::path partial = target;
  partial += ".partial-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
  std::error_code ec;
  std::filesystem::remove(partial, ec);
  {
    auto destination = Connection::open(partial, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    if (!destination) return destination.error().message;
    sqlite3_backup* backup = sqlite3_backup_init(destination->handle(), "main", source.handle(), "main");
    if (backup == nullptr) {
      std::string reason = sqlite3_errmsg(destination->handle());
      destination = {};
      std::filesystem::remove(partial, ec);
      return reason;
    }
    int rc = SQLITE_OK;
    do {
      rc = sqlite3_backup_step(backup, -1);
      if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) sqlite3_sleep(5);
    } while (rc == SQLITE_OK || rc == SQLITE_BUSY || rc == SQLITE_LOCKED);
    const int finished = sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE || finished != SQLITE_OK) {
      std::string reason = sqlite3_errstr(rc != SQLITE_DONE ? rc : finished);
      destination = {};
      std::filesystem::remove(partial, ec);
      return reason;
    }
  }  // the destination connection closes here
  if (auto failure = fsync_file(partial)) {
    std::filesystem::remove(partial, ec);
    return failure;
  }
  std::filesystem::rename(partial, target, ec);
  if (ec) {
    std::filesystem::remove(partial, ec);
    return ec.message();
  }
  if (target.has_parent_path()) (void)git_domain::atomic_file::sync_directory(target.parent_path());
  return std::nullopt;
}

}  // namespace

// ---- Guard ------------------------------------------------------------------------

Guard::~Guard() {
  if (!lock_.owns_lock() || connection_ == nullptr) return;
  if (connection_->in_transaction()) {
    const bool unwinding = std::uncaught_exceptions() > uncaught_at_start_;
    connection_->rollback_if_open();
    git_domain::log::warning(unwinding ? "app.db holder failed inside a transaction; it was rolled back"
                                       : "app.db transaction left open by its holder was rolled back");
  }
}

// ---- Store -------------------------------------------------------------------------

std::filesystem::path Store::backup_path(const std::filesystem::path& database, std::uint32_t version) {
  std::filesystem::path out = database;
  out.replace_extension("backup-v" + std::to_string(version));
  return out;
}

git_domain::Result<Store> Store::open(const std::filesystem::path& path) {
  if (path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return store_failure("cannot create " + path.parent_path().string(), ec.message());
  }
  auto connection = Connection::open(path, kAppDatabaseOpenFlags);
  if (!connection) return store_failure("cannot open " + path.string(), connection.error());
  // A database left by an earlier version with a wider mode is narrowed,
  // with its write-ahead log and shared-memory file.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    const std::string file = path.string() + suffix;
    struct stat st {};
    if (::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0) {
      (void)::chmod(file.c_str(), st.st_mode & 0700);
    }
  }

  auto shared = std::make_shared<Shared>();
  shared->connection = std::move(*connection);
  // Taken right after SQLite opened the file, so it names the file the
  // connection holds.
  if (struct stat st {}; ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    if (ec) absolute = path;
    shared->file = FileIdentity{std::move(absolute), static_cast<std::uint64_t>(st.st_dev),
                                static_cast<std::uint64_t>(st.st_ino)};
  }
  Store store(path, std::move(shared));
  KVR_TRY_STATUS(store.init_pragmas());
  KVR_TRY_STATUS(store.migrate());
  return store;
}

namespace {

// How many `FlushLater` and `FlushNow` this thread holds.
thread_local int t_flush_later = 0;
thread_local int t_flush_now = 0;

}  // namespace

FlushLater::FlushLater(const Store& /*store*/) { ++t_flush_later; }

FlushLater::~FlushLater() { --t_flush_later; }

FlushNow::FlushNow() { ++t_flush_now; }

FlushNow::~FlushNow() { --t_flush_now; }

git_domain::Result<Guard> Store::lock() const {
  std::unique_lock<std::mutex> lock(shared_->mutex);
  // Commits flush as prepared unless this thread holds a `FlushLater` (and
  // no `FlushNow`).
  // Lowered only from a setting that flushes every commit, and only on a
  // write-ahead log, where a commit not yet flushed cannot damage the file.
  const bool later = t_flush_later > 0 && t_flush_now == 0 && shared_->synchronous.value_or(0) >= 2;
  if (later != shared_->lowered) {
    const std::string setting =
        later ? std::string("NORMAL") : std::to_string(shared_->synchronous.value_or(2));
    if (auto set = shared_->connection.execute("PRAGMA synchronous = " + setting); set) {
      shared_->lowered = later;
    } else if (shared_->lowered) {
      // Never a write of another thread's flushed less than it expects.
      return store_failure("cannot restore how the database flushes its writes", set.error());
    }
  }
  if (shared_->file) {
    // A file removed, or another put in its place (a copy restored from a
    // backup, a second program's fresh database): the connection's writes
    // would land in a file nobody opens again. Other failures to look are
    // left to SQLite to report.
    struct stat st {};
    bool replaced = false;
    if (::stat(shared_->file->path.c_str(), &st) == 0) {
      replaced = static_cast<std::uint64_t>(st.st_dev) != shared_->file->device ||
                 static_cast<std::uint64_t>(st.st_ino) != shared_->file->inode;
    } else {
      replaced = errno == ENOENT || errno == ENOTDIR;
    }
    if (replaced) return git_domain::fail(KvrError::store_file_replaced(shared_->file->path.string()));
  }
  return Guard(shared_, std::move(lock), &shared_->connection);
}

git_domain::Status Store::init_pragmas() {
  KVR_TRY(Guard guard, lock());
  Connection& connection = guard.connection();

  // The wait for another connection's lock is configured before anything
  // else so that switching the journal mode also waits instead of failing
  // when another process holds the file.
  const int busy = sqlite3_busy_timeout(connection.handle(), kBusyTimeoutMs);
  if (busy != SQLITE_OK) {
    return store_failure("cannot configure database wait time", connection.last_error());
  }

  {
    auto stmt = Statement::prepare(connection, "PRAGMA journal_mode=WAL");
    if (!stmt) return store_failure("cannot enable WAL", stmt.error());
    auto row = stmt->step();
    if (!row) return store_failure("cannot enable WAL", row.error());
    if (!*row) return store_failure("cannot enable WAL", std::string("the journal mode was not reported"));
    auto mode = stmt->text(0);
    if (!mode) return store_failure("cannot enable WAL", mode.error());
    // SQLite answers with the mode now in force; a file that cannot use a
    // write-ahead log keeps its old mode without an error.
    if (git_domain::text::ascii_lower(*mode) != "wal") return store_failure("cannot enable WAL", "the journal mode is " + *mode);
  }

  if (auto done = connection.execute("PRAGMA foreign_keys = ON"); !done) {
    return store_failure("cannot enable foreign keys", done.error());
  }
  {
    auto stmt = Statement::prepare(connection, "PRAGMA synchronous");
    if (stmt) {
      if (auto row = stmt->step(); row && *row) {
        if (auto value = stmt->int64(0)) shared_->synchronous = *value;
      }
    }
  }
  return {};
}

git_domain::Status Store::migrate() { return migrate_with(*this, migrations()); }

git_domain::Status migrate_with(Store& store, std::span<const Migration> list) {
  KVR_TRY(Guard guard, store.lock());
  Connection& connection = guard.connection();

  if (auto done = connection.execute(kCreateSchemaMigrations); !done) {
    return store_failure("cannot initialize migrations", done.error());
  }
  KVR_TRY(const std::uint32_t current, current_schema_version(connection));

  std::uint32_t newest = 0;
  for (const Migration& m : list) newest = std::max(newest, m.version);
  if (current > newest) {
    return git_domain::fail(KvrError::store(
        "this app.db was created by a NEWER version of the app (schema v" + std::to_string(current) +
        " > supported v" + std::to_string(newest) +
        "); data is forward-only (§21.8): upgrade the app instead of opening it with an older one"));
  }

  auto first_pending = std::find_if(list.begin(), list.end(), [&](const Migration& m) { return m.version > current; });
  const std::span<const Migration> pending(first_pending, list.end());
  if (pending.empty()) return {};

  if (store.path()) {
    const std::filesystem::path backup = Store::backup_path(*store.path(), current);
    // Moves the log into the main file before the copy when nobody is in the
    // way. The copy reads through the connection, so a checkpoint that cannot
    // run loses nothing; it is therefore not waited for (a reader in another
    // process would otherwise hold up start-up for the whole busy timeout).
    sqlite3_busy_timeout(connection.handle(), 0);
    (void)sqlite3_wal_checkpoint_v2(connection.handle(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    sqlite3_busy_timeout(connection.handle(), kBusyTimeoutMs);
    if (auto failure = write_backup(connection, backup)) {
      return store_failure("cannot write the pre-migration backup " + backup.string(), *failure);
    }
  }
  return apply_pending(connection, pending);
}

git_domain::Result<std::vector<std::string>> Store::clear_signed_out_workspace() {
  return clear_tables_except(kTablesKeptOnSignOut, "sign-out");
}

git_domain::Result<std::vector<std::string>> Store::clear_refused_account() {
  return clear_tables_except(kTablesKeptOnAccountRefusal, "account refusal");
}

git_domain::Result<std::vector<std::string>> Store::clear_tables_except(std::span<const std::string_view> kept,
                                                                         std::string_view purpose) {
  KVR_TRY(Guard guard, lock());
  Connection& connection = guard.connection();

  std::vector<std::string> tables;
  {
    auto stmt = Statement::prepare(
        connection, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name");
    if (!stmt) return store_failure("cannot list local tables to clear", stmt.error());
    bool first = true;
    for (;;) {
      auto row = stmt->step();
      if (!row) {
        return store_failure(first ? "cannot read local table list" : "cannot read a local table name", row.error());
      }
      first = false;
      if (!*row) break;
      auto name = stmt->text(0);
      if (!name) return store_failure("cannot read a local table name", name.error());
      if (std::find(kept.begin(), kept.end(), *name) != kept.end()) {
        continue;
      }
      tables.push_back(std::move(*name));
    }
  }

  // Immediate, so the deletions never have to upgrade a read snapshot that
  // another connection made stale (which would fail instead of waiting).
  auto cleanup = Transaction::begin(connection, Transaction::Kind::Immediate);
  if (!cleanup) return store_failure("cannot start the " + std::string(purpose) + " cleanup", cleanup.error());
  // Foreign keys are checked at commit only, so the alphabetical order of
  // the deletions cannot trip them.
  if (auto done = connection.execute("PRAGMA defer_foreign_keys = ON;"); !done) {
    return store_failure("cannot defer foreign keys for cleanup", done.error());
  }
  for (const std::string& table : tables) {
    // A table name cannot be a bound parameter. The names come from the
    // database's own catalogue and are quoted as identifiers, so each one
    // names exactly that table whatever characters it holds.
    if (auto done = connection.execute("DELETE FROM " + quote_identifier(table)); !done) {
      return store_failure("cannot clear " + table + " on " + std::string(purpose), done.error());
    }
  }
  if (auto committed = cleanup->commit(); !committed) {
    return store_failure("cannot commit the " + std::string(purpose) + " cleanup", committed.error());
  }
  return tables;
}

}  // namespace app_store
