#pragma once
// Small helpers shared by the journal's statements: reading a row's columns
// in one call and turning SQLite errors into store errors.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "app_store/sqlite.hpp"
#include "git_domain/result.hpp"

namespace operation_journal::detail {

// A full disk is named as such: SQLite's own words for it ("database or
// disk is full", or a bare I/O error when the system refused the space) do
// not tell the user what to do.
inline std::unexpected<git_domain::KvrError> store_failure(const std::string& head, const app_store::SqlError& e) {
  if (e.disk_full()) {
    return git_domain::fail(git_domain::KvrError::store(
        head + ": the disk holding the app database is full (" + e.message + "). Free some disk space, then try again"));
  }
  return git_domain::fail(git_domain::KvrError::store(head + ": " + e.message));
}

using app_store::bind_all;
using app_store::prepare;
using app_store::run;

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

}  // namespace operation_journal::detail
