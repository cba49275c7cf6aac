#pragma once
// app_store::Store: the handle to the application database "app.db".
//
// One SQLite connection behind one mutex, shared by every copy of the handle;
// there is never a second connection and no pool. Every statement or
// transaction of every store runs under one `Guard` from `lock`, and a
// transaction is committed or rolled back before its guard is released.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app_store/migrations.hpp"
#include "app_store/sqlite.hpp"
#include "git_domain/result.hpp"

namespace app_store {

// Exclusive access to the one connection for as long as the guard lives.
//
// A holder that fails half-way (an error returned early, or an exception
// unwinding through it) never leaves its transaction to the next holder:
// when the guard ends while a transaction is still open, that transaction is
// rolled back first, so the connection stays usable and nothing half-written
// is ever committed by somebody else.
class Guard {
 public:
  Guard(Guard&& other) noexcept = default;
  Guard& operator=(Guard&&) = delete;
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;
  ~Guard();

  [[nodiscard]] Connection& connection() const { return *connection_; }
  Connection* operator->() const { return connection_; }
  Connection& operator*() const { return *connection_; }

 private:
  friend class Store;
  Guard(std::shared_ptr<void> keep_alive, std::unique_lock<std::mutex> lock, Connection* connection)
      : keep_alive_(std::move(keep_alive)),
        lock_(std::move(lock)),
        connection_(connection),
        uncaught_at_start_(std::uncaught_exceptions()) {}

  // Keeps the connection and its mutex alive while the guard exists, even if
  // every Store handle is dropped first; declared first so it goes last.
  std::shared_ptr<void> keep_alive_;
  std::unique_lock<std::mutex> lock_;
  Connection* connection_ = nullptr;
  int uncaught_at_start_ = 0;
};

class Store;

// While one lives, the writes this thread makes through the store are not
// flushed to disk commit by commit: each is flushed with the next flushed
// commit of any thread (the write-ahead log is flushed as a whole), or by
// SQLite when it moves the log into the database file, and the system
// writes it out in its time meanwhile.
//
// For what is written about a run after git ran, and before the next write
// that must be durable: git has just replaced files of the repository (its
// index among them), and the first flush after that waits for the file
// system to write those too, where git itself left them to be written in
// their time. A program killed meanwhile loses nothing (the writes are in
// the system's cache); a power loss can lose them, and the journal then
// shows the run in flight, as it was when git started (that write, and
// every checkpoint before it, are flushed as always), for the next start to
// settle. Other threads' writes meanwhile are flushed as always.
class FlushLater {
 public:
  explicit FlushLater(const Store& store);
  FlushLater(const FlushLater&) = delete;
  FlushLater& operator=(const FlushLater&) = delete;
  ~FlushLater();
};

// While one lives, the writes this thread makes through the store are
// flushed commit by commit as prepared, even inside a `FlushLater`: for a
// write that must be on disk before something else happens (the row that
// says a run started, before git runs), whoever called it.
class FlushNow {
 public:
  FlushNow();
  FlushNow(const FlushNow&) = delete;
  FlushNow& operator=(const FlushNow&) = delete;
  ~FlushNow();
};

class Store {
 public:
  // Opens or creates the database, prepares the connection and brings the
  // schema to the newest version (after copying the file aside when a
  // migration is due).
  static git_domain::Result<Store> open(const std::filesystem::path& path);

  // Waits for the connection and gives exclusive access to it. Refuses
  // (`KvrError::store_file_replaced`) once the database file at the path is
  // no longer the file the connection opened: SQLite would go on writing to
  // a deleted file, or beside a replacement, and every operation journaled
  // or checkpoint recorded there would be lost at the next start.
  [[nodiscard]] git_domain::Result<Guard> lock() const;

  // A further handle on the same connection.
  [[nodiscard]] Store clone() const { return *this; }

  // The two preparation steps of `open`, in this order.
  git_domain::Status init_pragmas();
  git_domain::Status migrate();

  // Empties the local workspace after a sign-out: every table except
  // "settings", "schema_migrations" and "release_manifests" loses its rows.
  // Gives the names of the emptied tables in the order they were emptied.
  git_domain::Result<std::vector<std::string>> clear_signed_out_workspace();

  // Empties what belongs to a cloud account the service refused (a removed
  // device, a revoked session): like `clear_signed_out_workspace`, but the
  // user's local safety records (the repositories, the operation journal,
  // the capsules and the flight history) keep their rows.
  git_domain::Result<std::vector<std::string>> clear_refused_account();

  // The file path given to `open`; files such as the cloud session lock are
  // placed beside it.
  [[nodiscard]] const std::optional<std::filesystem::path>& path() const { return path_; }

  // Where the copy taken before migrating from `version` goes: the database
  // path with its extension replaced by "backup-v" and the version.
  static std::filesystem::path backup_path(const std::filesystem::path& database, std::uint32_t version);

 private:
  // The database file as the connection opened it: its absolute path (a
  // later change of the working folder changes nothing), device and inode.
  struct FileIdentity {
    std::filesystem::path path;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
  };

  struct Shared {
    std::mutex mutex;
    Connection connection;
    // Absent for a database that is not a file of its own (in memory).
    std::optional<FileIdentity> file;
    // How the connection flushes its commits ("PRAGMA synchronous"), as
    // prepared; and whether it is lowered now for a `FlushLater`.
    std::optional<std::int64_t> synchronous;
    bool lowered = false;
  };

  Store(std::optional<std::filesystem::path> path, std::shared_ptr<Shared> shared)
      : path_(std::move(path)), shared_(std::move(shared)) {}

  // The migration body over a held connection; the list is a parameter so a
  // broken migration can be exercised.
  friend git_domain::Status migrate_with(Store& store, std::span<const Migration> list);

  git_domain::Result<std::vector<std::string>> clear_tables_except(std::span<const std::string_view> kept,
                                                                   std::string_view purpose);

  std::optional<std::filesystem::path> path_;
  std::shared_ptr<Shared> shared_;
};

// `Store::migrate` with another migration list (for tests of a failing batch).
git_domain::Status migrate_with(Store& store, std::span<const Migration> list);

// The tables a sign-out leaves with their rows.
inline constexpr std::array<std::string_view, 3> kTablesKeptOnSignOut{"settings", "schema_migrations",
                                                                      "release_manifests"};
// The tables a refused cloud account leaves with their rows.
inline constexpr std::array<std::string_view, 11> kTablesKeptOnAccountRefusal{
    "settings",        "schema_migrations", "release_manifests",           "repositories",
    "operations",      "operation_steps",   "command_records",             "commit_request_reservations",
    "capsules",        "flight_events",     "operation_plan_request_reservations"};

}  // namespace app_store
