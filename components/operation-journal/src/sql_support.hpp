#pragma once
// Small helpers shared by the journal's statements: binding a row of
// parameters in one call and turning SQLite errors into store errors.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "app_store/sqlite.hpp"
#include "git_domain/result.hpp"

namespace operation_journal::detail {

inline std::unexpected<git_domain::KvrError> store_failure(const std::string& head, const app_store::SqlError& e) {
  return git_domain::fail(git_domain::KvrError::store(head + ": " + e.message));
}

inline app_store::SqlStatus bind_one(app_store::Statement& s, int i, std::string_view v) { return s.bind(i, v); }
inline app_store::SqlStatus bind_one(app_store::Statement& s, int i, const std::string& v) {
  return s.bind(i, std::string_view(v));
}
inline app_store::SqlStatus bind_one(app_store::Statement& s, int i, const char* v) {
  return s.bind(i, std::string_view(v));
}
inline app_store::SqlStatus bind_one(app_store::Statement& s, int i, const std::optional<std::string>& v) {
  return s.bind(i, v);
}
inline app_store::SqlStatus bind_one(app_store::Statement& s, int i, std::nullopt_t) { return s.bind_null(i); }
template <class I>
  requires std::is_integral_v<I>
app_store::SqlStatus bind_one(app_store::Statement& s, int i, I v) {
  return s.bind(i, static_cast<std::int64_t>(v));
}
template <class I>
  requires std::is_integral_v<I>
app_store::SqlStatus bind_one(app_store::Statement& s, int i, const std::optional<I>& v) {
  if (!v) return s.bind_null(i);
  return s.bind(i, static_cast<std::int64_t>(*v));
}

// Binds the arguments to ?1, ?2, ... in order; stops at the first failure.
template <class... A>
app_store::SqlStatus bind_all(app_store::Statement& s, const A&... args) {
  app_store::SqlStatus status;
  int index = 0;
  ((status ? (void)(status = bind_one(s, ++index, args)) : (void)0), ...);
  return status;
}

// Strict column reads into a typed destination, one overload per column kind.
inline app_store::SqlStatus read_one(const app_store::Statement& s, int i, std::string& out) {
  auto v = s.text(i);
  if (!v) return std::unexpected(v.error());
  out = std::move(*v);
  return {};
}
inline app_store::SqlStatus read_one(const app_store::Statement& s, int i, std::optional<std::string>& out) {
  auto v = s.optional_text(i);
  if (!v) return std::unexpected(v.error());
  out = std::move(*v);
  return {};
}
inline app_store::SqlStatus read_one(const app_store::Statement& s, int i, std::int64_t& out) {
  auto v = s.int64(i);
  if (!v) return std::unexpected(v.error());
  out = *v;
  return {};
}
inline app_store::SqlStatus read_one(const app_store::Statement& s, int i, std::optional<std::int64_t>& out) {
  auto v = s.optional_int64(i);
  if (!v) return std::unexpected(v.error());
  out = *v;
  return {};
}

// Reads columns 0, 1, ... of the current row into the destinations in order;
// stops at the first column that cannot be read and gives its error.
template <class... T>
app_store::SqlStatus read_columns(const app_store::Statement& s, T&... outs) {
  app_store::SqlStatus status;
  int index = 0;
  ((status ? (void)(status = read_one(s, index++, outs)) : (void)0), ...);
  return status;
}

// Steps through every row of a statement, calling `on_row` (which reads the
// current row and gives a SqlStatus) for each; stops at the first failure.
template <class F>
app_store::SqlStatus for_each_row(app_store::Statement& s, F&& on_row) {
  for (;;) {
    auto row = s.step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
    if (auto done = on_row(); !done) return done;
  }
}

// Prepares a constant statement and binds its parameters.
template <class... A>
app_store::SqlResult<app_store::Statement> prepare(app_store::Connection& c, std::string_view sql,
                                                   const A&... args) {
  auto stmt = app_store::Statement::prepare(c, sql);
  if (!stmt) return stmt;
  if (auto bound = bind_all(*stmt, args...); !bound) return std::unexpected(bound.error());
  return stmt;
}

// Runs a constant statement with parameters to its end; gives the number of
// rows it changed.
template <class... A>
app_store::SqlResult<int> run(app_store::Connection& c, std::string_view sql, const A&... args) {
  auto stmt = prepare(c, sql, args...);
  if (!stmt) return std::unexpected(stmt.error());
  return stmt->execute();
}

}  // namespace operation_journal::detail
