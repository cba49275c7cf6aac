#pragma once
// Thin RAII layer over the SQLite C interface: one connection, prepared
// statements with bound parameters, and transactions that roll back unless
// committed.
//
// Errors at this level are `SqlError` values carrying SQLite's own message;
// the stores above turn them into `KvrError::store` with a sentence that says
// what failed ("cannot journal operation X: UNIQUE constraint failed ...").
//
// SQL text is only ever a constant of the program. Values travel through
// `bind`; the one place that must name an identifier taken from the database
// (the sign-out wipe, which empties every table it finds) goes through
// `quote_identifier`.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

struct sqlite3;
struct sqlite3_stmt;

namespace app_store {

struct SqlError {
  int code = 0;           // primary result code (SQLITE_BUSY, SQLITE_CONSTRAINT, ...)
  int extended_code = 0;  // extended result code
  std::string message;    // SQLite's text, e.g. "UNIQUE constraint failed: operations.id"
  // The operating system's error number behind an I/O error (0: none known).
  int system_errno = 0;

  // The text placed at the end of a store error.
  [[nodiscard]] const std::string& to_string() const { return message; }
  // Whether the write failed for want of space: SQLite's own "full", or an
  // I/O error the system gave as no space left on the device.
  [[nodiscard]] bool disk_full() const;
};

template <class T>
using SqlResult = std::expected<T, SqlError>;
using SqlStatus = std::expected<void, SqlError>;

class Connection;

// One prepared statement. Finalized when the object goes away.
class Statement {
 public:
  Statement() = default;
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Prepares exactly one statement; text after it (other than white space and
  // comments) is refused so a constant cannot hide a second statement.
  static SqlResult<Statement> prepare(Connection& connection, std::string_view sql);

  // Parameters are numbered from 1 as in the SQL text ("?1").
  SqlStatus bind(int index, std::string_view value);
  SqlStatus bind(int index, const char* value) { return bind(index, std::string_view(value)); }
  SqlStatus bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
  SqlStatus bind(int index, std::int64_t value);
  SqlStatus bind(int index, const std::optional<std::string>& value);
  SqlStatus bind(int index, const std::optional<std::int64_t>& value);
  SqlStatus bind_null(int index);

  // Advances to the next row: true when a row is available, false when the
  // statement is done. A busy database is waited for (see Connection).
  SqlResult<bool> step();
  // Runs the statement to its end and gives the number of rows it changed.
  SqlResult<int> execute();
  // Makes the statement runnable again; bindings stay.
  void reset();

  // ---- columns of the current row (index from 0) ----
  [[nodiscard]] int column_count() const;
  [[nodiscard]] bool is_null(int index) const;
  // Strict readers: the column must hold that type (an optional one may also
  // be NULL); anything else is an error naming the column, as a reader of a
  // typed row would report it.
  [[nodiscard]] SqlResult<std::string> text(int index) const;
  [[nodiscard]] SqlResult<std::optional<std::string>> optional_text(int index) const;
  [[nodiscard]] SqlResult<std::int64_t> int64(int index) const;
  [[nodiscard]] SqlResult<std::optional<std::int64_t>> optional_int64(int index) const;

  [[nodiscard]] sqlite3_stmt* handle() const { return stmt_; }

 private:
  friend class Connection;
  Statement(Connection* connection, sqlite3_stmt* stmt) : connection_(connection), stmt_(stmt) {}
  [[nodiscard]] SqlError column_type_error(int index, std::string_view wanted) const;
  SqlError error_from(int rc) const;

  Connection* connection_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  bool produced_row_ = false;  // since the last reset: a busy retry is only safe before the first row
};

// Open flags of the application database: read-write, create, URI file names
// and no SQLite-level mutex (the store's own mutex serialises all use).
inline constexpr int kAppDatabaseOpenFlags = 0x8046;

// One SQLite connection. Closed when the object goes away.
class Connection {
 public:
  Connection() = default;
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  static SqlResult<Connection> open(const std::filesystem::path& path, int flags = kAppDatabaseOpenFlags);

  // Runs one constant statement without parameters to its end.
  SqlStatus execute(std::string_view sql);
  // Runs a constant text of several statements, one after the other, each
  // prepared on its own; stops at the first failure.
  SqlStatus execute_batch(std::string_view sql);

  // False while an explicit transaction is open.
  [[nodiscard]] bool in_transaction() const;
  [[nodiscard]] std::int64_t changes() const;
  // Rolls back an open transaction; does nothing outside one. Never fails:
  // a failed rollback leaves SQLite to roll back when the connection closes.
  void rollback_if_open() noexcept;

  // How long a statement keeps retrying a busy database on top of SQLite's
  // own busy timeout (which covers most waits by itself; the retry covers
  // the cases SQLite reports at once, such as a snapshot that went stale).
  void set_busy_retry_window(std::chrono::milliseconds window) { busy_retry_window_ = window; }
  [[nodiscard]] std::chrono::milliseconds busy_retry_window() const { return busy_retry_window_; }

  [[nodiscard]] SqlError last_error() const;
  [[nodiscard]] sqlite3* handle() const { return db_; }

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
  std::chrono::milliseconds busy_retry_window_{std::chrono::seconds(10)};
};

// An explicit transaction on a connection the caller holds. Rolled back when
// the object goes away without a successful commit, including when an
// exception unwinds through it.
class Transaction {
 public:
  enum class Kind { Deferred, Immediate };

  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  static SqlResult<Transaction> begin(Connection& connection, Kind kind);

  // Commits; when the commit fails the transaction is rolled back before the
  // error is given.
  SqlStatus commit();
  // Rolls back now (its failure ignored).
  void rollback() noexcept;

  [[nodiscard]] Connection& connection() const { return *connection_; }

 private:
  explicit Transaction(Connection* connection) : connection_(connection) {}
  Connection* connection_ = nullptr;
  bool open_ = false;
};

// ---- binding a row of parameters in one call ----

inline SqlStatus bind_one(Statement& s, int i, std::string_view v) { return s.bind(i, v); }
inline SqlStatus bind_one(Statement& s, int i, const std::string& v) { return s.bind(i, std::string_view(v)); }
inline SqlStatus bind_one(Statement& s, int i, const char* v) { return s.bind(i, std::string_view(v)); }
inline SqlStatus bind_one(Statement& s, int i, const std::optional<std::string>& v) { return s.bind(i, v); }
inline SqlStatus bind_one(Statement& s, int i, std::nullopt_t) { return s.bind_null(i); }
template <class I>
  requires std::is_integral_v<I>
SqlStatus bind_one(Statement& s, int i, I v) {
  return s.bind(i, static_cast<std::int64_t>(v));
}
template <class I>
  requires std::is_integral_v<I>
SqlStatus bind_one(Statement& s, int i, const std::optional<I>& v) {
  if (!v) return s.bind_null(i);
  return s.bind(i, static_cast<std::int64_t>(*v));
}

// Binds the arguments to ?1, ?2, ... in order; stops at the first failure.
template <class... A>
SqlStatus bind_all(Statement& s, const A&... args) {
  SqlStatus status;
  int index = 0;
  ((status ? (void)(status = bind_one(s, ++index, args)) : (void)0), ...);
  return status;
}

// Prepares a constant statement and binds its parameters.
template <class... A>
SqlResult<Statement> prepare(Connection& c, std::string_view sql, const A&... args) {
  auto stmt = Statement::prepare(c, sql);
  if (!stmt) return stmt;
  if (auto bound = bind_all(*stmt, args...); !bound) return std::unexpected(bound.error());
  return stmt;
}

// Runs a constant statement with parameters to its end; gives the number of
// rows it changed.
template <class... A>
SqlResult<int> run(Connection& c, std::string_view sql, const A&... args) {
  auto stmt = prepare(c, sql, args...);
  if (!stmt) return std::unexpected(stmt.error());
  return stmt->execute();
}

// An SQL identifier in double quotes with embedded quotes doubled, so that any
// table name read from the database is used as exactly that name.
std::string quote_identifier(std::string_view name);

}  // namespace app_store
