/*
 * Wraps the SQLite C API in owning, movable objects whose failures come back as SqlError values. A
 * Connection owns the database handle; a Statement and a Transaction only point at their
 * Connection, so it must stay at the same address and outlive their use. SQL is prepared, bound,
 * stepped and read through Statement, and Connection's execute calls run on top of it. Lock
 * contention is retried in two places, stepping a statement and committing, both limited by the
 * connection's busy retry window. A Transaction that is destroyed without a commit rolls back.
 */
#include "app_store/sqlite.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

namespace app_store {
namespace {

using Clock = std::chrono::steady_clock;

// Splits a result code and picks the best message. The connection's own text is used only while
// its last error has the same primary code as rc; otherwise it could describe some other call, and
// the generic text for rc is taken.
SqlError error_of(sqlite3* db, int rc) {
  SqlError e;
  e.extended_code = rc;
  // The low byte is the primary code: SQLITE_CONSTRAINT_UNIQUE, 2067, gives 19, SQLITE_CONSTRAINT.
  e.code = rc & 0xff;
  if (db != nullptr && sqlite3_errcode(db) == e.code) {
    e.message = sqlite3_errmsg(db);
  } else if (db != nullptr && (sqlite3_extended_errcode(db) & 0xff) == e.code) {
    e.message = sqlite3_errmsg(db);
  } else {
    e.message = sqlite3_errstr(rc);
  }
  if (db != nullptr && e.code == SQLITE_IOERR) e.system_errno = sqlite3_system_errno(db);
  return e;
}

SqlError misuse(std::string message) {
  SqlError e;
  e.code = SQLITE_MISUSE;
  e.extended_code = SQLITE_MISUSE;
  e.message = std::move(message);
  return e;
}

// Semicolons count as blank, so a closing ";" or a run of them is not taken for another statement.
// SQL comments do not count as blank.
bool only_blank(std::string_view rest) {
  return std::all_of(rest.begin(), rest.end(), [](char c) {
    return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == ';';
  });
}

std::string_view type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

// A wait between two tries of a busy statement: short at first, then longer,
// so a burst of writers settles quickly without spinning.
class Backoff {
 public:
  // The deadline is fixed here, so the window covers all tries together. A window of zero allows
  // no retry.
  explicit Backoff(std::chrono::milliseconds window) : deadline_(Clock::now() + window) {}
  // Sleeps 1, 2, 4, 8, 16, 32 and then 50 ms at a time. The deadline is checked before the sleep,
  // so the last sleep may run past it.
  bool wait() {
    if (Clock::now() >= deadline_) return false;
    std::this_thread::sleep_for(delay_);
    delay_ = std::min(delay_ * 2, std::chrono::milliseconds(50));
    return true;
  }

 private:
  Clock::time_point deadline_;
  std::chrono::milliseconds delay_{1};
};

}  // namespace

// A full disk can surface as SQLITE_FULL or as an I/O error whose errno is ENOSPC, which is why
// error_of records the errno for I/O errors.
bool SqlError::disk_full() const { return code == SQLITE_FULL || (code == SQLITE_IOERR && system_errno == ENOSPC); }

// ---- Statement ---------------------------------------------------------------

Statement::Statement(Statement&& other) noexcept
    : connection_(std::exchange(other.connection_, nullptr)),
      stmt_(std::exchange(other.stmt_, nullptr)),
      produced_row_(other.produced_row_) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    if (stmt_ != nullptr) sqlite3_finalize(stmt_);
    connection_ = std::exchange(other.connection_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
    produced_row_ = other.produced_row_;
  }
  return *this;
}

Statement::~Statement() {
  if (stmt_ != nullptr) sqlite3_finalize(stmt_);
}

// Compiles exactly one statement. Text with nothing to run, and text with more after the first
// statement, are both refused as misuse.
SqlResult<Statement> Statement::prepare(Connection& connection, std::string_view sql) {
  if (connection.handle() == nullptr) return std::unexpected(misuse("the connection is closed"));
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  const int rc = sqlite3_prepare_v2(connection.handle(), sql.data(), static_cast<int>(sql.size()), &stmt, &tail);
  if (rc != SQLITE_OK) {
    SqlError e = error_of(connection.handle(), rc);
    if (stmt != nullptr) sqlite3_finalize(stmt);
    return std::unexpected(std::move(e));
  }
  if (stmt == nullptr) return std::unexpected(misuse("empty SQL statement"));
  // tail points just past the first statement. For "SELECT 1; SELECT 2" used is 9, and the
  // remaining " SELECT 2" is not blank, so the text is refused.
  const std::size_t used = static_cast<std::size_t>(tail - sql.data());
  if (!only_blank(sql.substr(used))) {
    sqlite3_finalize(stmt);
    return std::unexpected(misuse("multiple statements provided"));
  }
  return Statement(&connection, stmt);
}

SqlError Statement::error_from(int rc) const { return error_of(connection_->handle(), rc); }

// SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the view need not outlive it.
// Parameter indexes start at 1, while the column indexes of the readers below start at 0.
SqlStatus Statement::bind(int index, std::string_view value) {
  const int rc = sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK) return std::unexpected(error_from(rc));
  return {};
}

SqlStatus Statement::bind(int index, std::int64_t value) {
  const int rc = sqlite3_bind_int64(stmt_, index, value);
  if (rc != SQLITE_OK) return std::unexpected(error_from(rc));
  return {};
}

// An absent value is stored as SQL NULL, which stays distinct from an empty string.
SqlStatus Statement::bind(int index, const std::optional<std::string>& value) {
  if (!value) return bind_null(index);
  return bind(index, std::string_view(*value));
}

SqlStatus Statement::bind(int index, const std::optional<std::int64_t>& value) {
  if (!value) return bind_null(index);
  return bind(index, *value);
}

SqlStatus Statement::bind_null(int index) {
  const int rc = sqlite3_bind_null(stmt_, index);
  if (rc != SQLITE_OK) return std::unexpected(error_from(rc));
  return {};
}

// Returns true when a row is ready to read and false when the statement has finished. On an error
// the statement is already reset when the caller sees it.
SqlResult<bool> Statement::step() {
  // A statement that runs in its own implicit transaction can be tried again
  // after SQLITE_BUSY: the failed try changed nothing. Inside an explicit
  // transaction that is not so (the transaction may have to start over), so
  // the error goes to the caller; the journal's write transactions begin
  // IMMEDIATE, which waits for the write lock up front instead.
  const bool retry_safe = !produced_row_ && !connection_->in_transaction();
  Backoff backoff(connection_->busy_retry_window());
  for (;;) {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) {
      produced_row_ = true;
      return true;
    }
    if (rc == SQLITE_DONE) return false;
    SqlError e = error_from(rc);
    // The statement has to be reset before it can be stepped afresh; its bound values survive
    // that. The error was copied first.
    sqlite3_reset(stmt_);
    // wait() comes last in the condition because it sleeps: an error that will not be retried
    // returns without delay.
    if (e.code == SQLITE_BUSY && retry_safe && backoff.wait()) continue;
    produced_row_ = false;
    return std::unexpected(std::move(e));
  }
}

SqlResult<int> Statement::execute() {
  for (;;) {
    auto row = step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
  }
  const int changed = sqlite3_changes(connection_->handle());
  reset();
  return changed;
}

// Bound values are kept; a parameter not bound again keeps its old value on the next run.
void Statement::reset() {
  sqlite3_reset(stmt_);
  produced_row_ = false;
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

bool Statement::is_null(int index) const { return sqlite3_column_type(stmt_, index) == SQLITE_NULL; }

SqlError Statement::column_type_error(int index, std::string_view wanted) const {
  SqlError e;
  e.code = SQLITE_MISMATCH;
  e.extended_code = SQLITE_MISMATCH;
  const char* name = sqlite3_column_name(stmt_, index);
  e.message = "invalid column type " + std::string(type_name(sqlite3_column_type(stmt_, index))) +
              " at index " + std::to_string(index) + " (" + (name ? name : "?") + "), expected " +
              std::string(wanted);
  return e;
}

// Strict about the stored type: an integer 5 is an error here, not "5", although SQLite itself
// would convert it.
SqlResult<std::string> Statement::text(int index) const {
  if (sqlite3_column_type(stmt_, index) != SQLITE_TEXT) return std::unexpected(column_type_error(index, "Text"));
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
  // Asked after sqlite3_column_text, so the size is that of the UTF-8 text. Using it instead of a
  // terminator keeps embedded NUL bytes.
  const int size = sqlite3_column_bytes(stmt_, index);
  return std::string(data ? data : "", static_cast<std::size_t>(size));
}

// Only NULL becomes an empty optional; any other non-text type is still an error from text().
SqlResult<std::optional<std::string>> Statement::optional_text(int index) const {
  if (sqlite3_column_type(stmt_, index) == SQLITE_NULL) return std::optional<std::string>{};
  auto value = text(index);
  if (!value) return std::unexpected(value.error());
  return std::optional<std::string>(std::move(*value));
}

SqlResult<std::int64_t> Statement::int64(int index) const {
  if (sqlite3_column_type(stmt_, index) != SQLITE_INTEGER) {
    return std::unexpected(column_type_error(index, "Integer"));
  }
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, index));
}

SqlResult<std::optional<std::int64_t>> Statement::optional_int64(int index) const {
  if (sqlite3_column_type(stmt_, index) == SQLITE_NULL) return std::optional<std::int64_t>{};
  auto value = int64(index);
  if (!value) return std::unexpected(value.error());
  return std::optional<std::int64_t>(*value);
}

// ---- Connection ----------------------------------------------------------------

Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), busy_retry_window_(other.busy_retry_window_) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    // sqlite3_close_v2 puts off the real close until leftover statements are finalized, so the
    // order of destruction does not leak the handle.
    if (db_ != nullptr) sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
    busy_retry_window_ = other.busy_retry_window_;
  }
  return *this;
}

Connection::~Connection() {
  if (db_ != nullptr) sqlite3_close_v2(db_);
}

SqlResult<Connection> Connection::open(const std::filesystem::path& path, int flags) {
  const std::string& native = path.native();
  // SQLite takes a C string and would stop at the NUL, opening a different, shorter path.
  if (native.find('\0') != std::string::npos) return std::unexpected(misuse("the path contains a NUL byte"));
  // SQLite creates a database with the process's umask, and its -wal and
  // -shm files with the database's mode: a database made here is created
  // first, readable and writable by its owner only, so all three stay
  // private.
  if ((flags & SQLITE_OPEN_CREATE) != 0 && (flags & SQLITE_OPEN_MEMORY) == 0 && !native.empty() &&
      native != ":memory:" && !native.starts_with("file:")) {
    // O_EXCL leaves an existing file and its mode alone. A failure is not reported here: the open
    // below meets the same path and gives its own error. An empty file is a valid new database to
    // SQLite.
    const int fd = ::open(native.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) ::close(fd);
  }
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(native.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually supplies a handle even when opening fails; it holds the message, so it is
    // read before the handle is closed.
    SqlError e = error_of(db, rc);
    if (db != nullptr) sqlite3_close_v2(db);
    return std::unexpected(std::move(e));
  }
  sqlite3_extended_result_codes(db, 1);
  return Connection(db);
}

SqlStatus Connection::execute(std::string_view sql) {
  auto stmt = Statement::prepare(*this, sql);
  if (!stmt) return std::unexpected(stmt.error());
  auto done = stmt->execute();
  if (!done) return std::unexpected(done.error());
  return {};
}

// Each statement is compiled only after the one before it has run, so a later one can use a table
// created earlier in the batch. The first error stops the batch, and what already ran is undone
// only if the caller's transaction is rolled back.
SqlStatus Connection::execute_batch(std::string_view sql) {
  while (!only_blank(sql)) {
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &raw, &tail);
    if (rc != SQLITE_OK) {
      SqlError e = error_of(db_, rc);
      if (raw != nullptr) sqlite3_finalize(raw);
      return std::unexpected(std::move(e));
    }
    sql.remove_prefix(static_cast<std::size_t>(tail - sql.data()));
    if (raw == nullptr) continue;  // a comment or white space only
    // Takes ownership of raw, which is finalized at the end of each round.
    Statement stmt(this, raw);
    auto done = stmt.execute();
    if (!done) return std::unexpected(done.error());
  }
  return {};
}

// SQLite turns autocommit off between BEGIN and the matching COMMIT or ROLLBACK.
bool Connection::in_transaction() const { return db_ != nullptr && sqlite3_get_autocommit(db_) == 0; }

std::int64_t Connection::changes() const { return db_ != nullptr ? sqlite3_changes64(db_) : 0; }

// Some errors make SQLite roll back by itself, and a ROLLBACK would then fail, hence the check.
// The result is dropped because a noexcept cleanup has nobody to report to.
void Connection::rollback_if_open() noexcept {
  if (!in_transaction()) return;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_, "ROLLBACK", -1, &stmt, nullptr) == SQLITE_OK && stmt != nullptr) {
    sqlite3_step(stmt);
  }
  if (stmt != nullptr) sqlite3_finalize(stmt);
}

SqlError Connection::last_error() const { return error_of(db_, db_ ? sqlite3_extended_errcode(db_) : SQLITE_MISUSE); }

// ---- Transaction -----------------------------------------------------------------

Transaction::Transaction(Transaction&& other) noexcept
    : connection_(std::exchange(other.connection_, nullptr)), open_(std::exchange(other.open_, false)) {}

Transaction::~Transaction() {
  if (open_) rollback();
}

// The guard exists only once BEGIN has succeeded, so a failed begin leaves nothing to roll back.
SqlResult<Transaction> Transaction::begin(Connection& connection, Kind kind) {
  auto done = connection.execute(kind == Kind::Immediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED");
  if (!done) return std::unexpected(done.error());
  Transaction t(&connection);
  t.open_ = true;
  return t;
}

SqlStatus Transaction::commit() {
  if (!open_) return std::unexpected(misuse("the transaction is no longer open"));
  // COMMIT in WAL mode waits for no reader; a busy answer can only come from
  // another connection's checkpoint and goes away, and the transaction stays
  // open meanwhile, so trying again is safe.
  Backoff backoff(connection_->busy_retry_window());
  for (;;) {
    auto stmt = Statement::prepare(*connection_, "COMMIT");
    if (!stmt) {
      rollback();
      return std::unexpected(stmt.error());
    }
    const int rc = sqlite3_step(stmt->handle());
    if (rc == SQLITE_DONE) {
      open_ = false;
      return {};
    }
    // Taken before rollback(), whose own statement would replace the connection's last error.
    SqlError e = error_of(connection_->handle(), rc);
    // If SQLite has already ended the transaction, another COMMIT has nothing to commit, so the
    // busy error is returned instead.
    if (e.code == SQLITE_BUSY && connection_->in_transaction() && backoff.wait()) continue;
    rollback();
    return std::unexpected(std::move(e));
  }
}

// Harmless to repeat, and after a move, when the connection pointer is null. Afterwards commit()
// answers with misuse.
void Transaction::rollback() noexcept {
  open_ = false;
  if (connection_ != nullptr) connection_->rollback_if_open();
}

// Doubles each inner quote, so a"b becomes "a""b" and the name cannot end the identifier early.
std::string quote_identifier(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace app_store
