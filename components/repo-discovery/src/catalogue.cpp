// The repository catalogue over the table `repositories`.

#include "repo_discovery/catalogue.hpp"

#include <sqlite3.h>

#include <exception>
#include <set>

#include "git_domain/record.hpp"
#include "git_domain/time.hpp"

namespace repo_discovery {

using app_store::Connection;
using app_store::SqlError;
using app_store::Statement;
using git_domain::KvrError;
using git_domain::Repository;
using git_domain::Result;
using git_domain::Status;

namespace {

// A plain INSERT, with no OR IGNORE or OR REPLACE, so a clash with a table constraint comes back
// as an error. `add` relies on that to notice a duplicate without querying first.
constexpr std::string_view kInsertSql =
    "INSERT INTO repositories (id, canonical_hash, json, last_opened_at) VALUES (?1, ?2, ?3, ?4)";
constexpr std::string_view kGetSql = "SELECT json FROM repositories WHERE id = ?1";
constexpr std::string_view kByHashSql = "SELECT json FROM repositories WHERE canonical_hash = ?1";
// The order comes from comparing the stored `iso_now` values, so timestamps must keep a form that
// sorts by time.
constexpr std::string_view kListSql = "SELECT json FROM repositories ORDER BY last_opened_at DESC";
constexpr std::string_view kAllSql = "SELECT json FROM repositories";
// Changes the JSON and the sort column in one statement, so the two cannot end up with different
// opening times.
constexpr std::string_view kTouchSql = "UPDATE repositories SET json = ?1, last_opened_at = ?2 WHERE id = ?3";
constexpr std::string_view kUpdateSql = "UPDATE repositories SET json = ?1 WHERE id = ?2";
constexpr std::string_view kDeleteSql = "DELETE FROM repositories WHERE id = ?1";

KvrError store_error(std::string_view what, const SqlError& error) {
  return KvrError::store(std::string(what) + ": " + error.to_string());
}

// Turns an exception from the JSON writer into an error result. Callers serialize before they run
// their statement, so a record that cannot be written leaves its row unchanged.
Result<std::string> serialize(const Repository& record) {
  try {
    return git_domain::json::write_text(record);
  } catch (const std::exception& error) {
    return git_domain::fail(KvrError::store(std::string("cannot serialize repository: ") + error.what()));
  }
}

// Expects the JSON in column 0, which is why each SELECT above asks for that column alone.
Result<Repository> decode_row(const Statement& row) {
  auto text = row.text(0);
  if (!text) return git_domain::fail(store_error("bad catalogue row", text.error()));
  auto record = git_domain::json::read_text<Repository>(*text);
  if (!record) return git_domain::fail(KvrError::store("corrupt catalogue row: " + record.error().to_string()));
  return std::move(*record);
}

// The error texts of one kind of multi-row read.
struct ReadTexts {
  std::string_view prepare;
  std::string_view start;
};

// Reads every row of a constant query without parameters: a failure to
// prepare or to start is worded by `texts`; a failure on a later row or
// column is a bad row; undecodable JSON a corrupt row.
Result<std::vector<Repository>> read_all(Connection& connection, std::string_view sql, ReadTexts texts) {
  auto stmt = Statement::prepare(connection, sql);
  if (!stmt) return git_domain::fail(store_error(texts.prepare, stmt.error()));
  std::vector<Repository> records;
  // The first `step` is what starts the query, so its failure gets the `start` text. Two rows take
  // three steps: row, row, end. An empty table ends on the first step and gives an empty list.
  bool first = true;
  for (;;) {
    auto has_row = stmt->step();
    if (!has_row) return git_domain::fail(store_error(first ? texts.start : "bad catalogue row", has_row.error()));
    first = false;
    if (!*has_row) break;
    KVR_TRY(Repository record, decode_row(*stmt));
    records.push_back(std::move(record));
  }
  return records;
}

// One record by a key, worded by `failure` when the query fails.
Result<std::optional<Repository>> read_one(Connection& connection, std::string_view sql, std::string_view key,
                                           const std::string& failure) {
  auto stmt = app_store::prepare(connection, sql, key);
  if (!stmt) return git_domain::fail(store_error(failure, stmt.error()));
  auto has_row = stmt->step();
  if (!has_row) return git_domain::fail(store_error(failure, has_row.error()));
  // No matching row is a success with an empty value, which keeps "not catalogued" apart from a
  // failed query.
  if (!*has_row) return std::optional<Repository>();
  KVR_TRY(Repository record, decode_row(*stmt));
  return std::optional<Repository>(std::move(record));
}

// Works on a connection the caller has already locked. The read-modify-write methods use it
// instead of `get`, which would take the lock a second time.
Result<std::optional<Repository>> get_on(Connection& connection, std::string_view id) {
  return read_one(connection, kGetSql, id, "cannot read repository " + std::string(id));
}

// Writes a record's JSON back under its id; gives the number of rows changed.
Result<int> write_json(Connection& connection, const Repository& record) {
  KVR_TRY(const std::string json, serialize(record));
  // The row is found by the id inside the record, so the JSON and the id column must agree; `add`
  // fills both from the same record. A count of 0 means no such row, which only `replace` has to
  // check, as the other callers have just read the row under the same lock.
  auto changed = app_store::run(connection, kUpdateSql, json, record.id);
  if (!changed) return git_domain::fail(store_error("cannot update repository " + record.id, changed.error()));
  return *changed;
}

}  // namespace

Result<Repository> Catalogue::add(const OpenedRepository& opened) const {
  const Repository& record = opened.repository;
  KVR_TRY(const std::string json, serialize(record));
  {
    KVR_TRY(app_store::Guard guard, store_.lock());
    // This time goes into the column only. The JSON was made before it and keeps the record's own
    // `opened_at`.
    const std::string now = git_domain::time::iso_now();
    auto inserted = app_store::run(*guard, kInsertSql, record.id, opened.canonical_hash, json, now);
    if (inserted) return record;
    // Compares with the primary result code, 19. An extended code such as
    // SQLITE_CONSTRAINT_UNIQUE, 2067, would not match and would be reported as a plain store
    // failure.
    if (inserted.error().code != SQLITE_CONSTRAINT) {
      return git_domain::fail(store_error("cannot persist repository", inserted.error()));
    }
  }
  // The lookup takes the connection lock again, so it runs after the guard
  // above is gone.
  KVR_TRY(std::optional<Repository> existing, find_by_hash(opened.canonical_hash));
  // Reached when the other row was removed between the two locks, or when the constraint that
  // failed was not about the hash.
  if (!existing) return git_domain::fail(KvrError::store("duplicate reported but existing row missing"));
  return git_domain::fail(KvrError::duplicate_repo(*existing));
}

Result<std::optional<Repository>> Catalogue::get(std::string_view id) const {
  KVR_TRY(app_store::Guard guard, store_.lock());
  return get_on(*guard, id);
}

Result<std::optional<Repository>> Catalogue::find_by_hash(std::string_view canonical_hash) const {
  KVR_TRY(app_store::Guard guard, store_.lock());
  return read_one(*guard, kByHashSql, canonical_hash, "cannot query catalogue");
}

Result<std::vector<Repository>> Catalogue::list() const {
  KVR_TRY(app_store::Guard guard, store_.lock());
  return read_all(*guard, kListSql, {"cannot list repositories", "cannot list repositories"});
}

// The read-modify-write methods keep the connection lock from the read to the
// write, so two of them on one record (say a monitoring switch and a remote
// refresh) cannot undo each other's change.

Result<std::optional<Repository>> Catalogue::touch_opened(std::string_view id) const {
  KVR_TRY(app_store::Guard guard, store_.lock());
  KVR_TRY(std::optional<Repository> record, get_on(*guard, id));
  if (!record) return std::optional<Repository>();
  // One clock reading serves both record fields and the sort column, so all three agree exactly.
  const std::string now = git_domain::time::iso_now();
  record->opened_at = now;
  record->last_activity_at = now;
  KVR_TRY(const std::string json, serialize(*record));
  auto changed = app_store::run(*guard, kTouchSql, json, now, id);
  if (!changed) return git_domain::fail(store_error("cannot update repository " + std::string(id), changed.error()));
  return record;
}

Status Catalogue::set_monitoring(std::string_view id, bool enabled) const {
  KVR_TRY(app_store::Guard guard, store_.lock());
  KVR_TRY(std::optional<Repository> record, get_on(*guard, id));
  if (!record) return git_domain::fail(KvrError::repo_not_found(id));
  record->monitoring_enabled = enabled;
  KVR_TRY_STATUS(write_json(*guard, *record));
  return git_domain::ok();
}

Result<Repository> Catalogue::update_remotes(std::string_view id,
                                             const std::vector<git_domain::RemoteInfo>& remotes) const {
  KVR_TRY(app_store::Guard guard, store_.lock());
  KVR_TRY(std::optional<Repository> record, get_on(*guard, id));
  if (!record) return git_domain::fail(KvrError::repo_not_found(id));
  record->remotes = remotes;
  record->last_activity_at = git_domain::time::iso_now();
  KVR_TRY_STATUS(write_json(*guard, *record));
  return std::move(*record);
}

Status Catalogue::replace(const Repository& record) const {
  KVR_TRY(app_store::Guard guard, store_.lock());
  // Writes without reading first: the whole stored JSON is overwritten, including changes saved
  // since the caller obtained its record.
  KVR_TRY(const int changed, write_json(*guard, record));
  if (changed == 0) return git_domain::fail(KvrError::repo_not_found(record.id));
  return git_domain::ok();
}

// Deletes this one row only. Records naming it as their parent stay until `remove_submodule_tree`
// is called.
Result<bool> Catalogue::remove(std::string_view id) const {
  KVR_TRY(app_store::Guard guard, store_.lock());
  auto deleted = app_store::run(*guard, kDeleteSql, id);
  if (!deleted) return git_domain::fail(store_error("cannot remove repository " + std::string(id), deleted.error()));
  return *deleted != 0;
}

Result<std::uint64_t> Catalogue::remove_submodule_tree(std::string_view parent_id,
                                                       std::optional<std::string_view> path) const {
  KVR_TRY(app_store::Guard guard, store_.lock());
  // Everything is read before anything is deleted, so one undecodable row stops the cleanup with
  // the table untouched.
  KVR_TRY(const std::vector<Repository> records,
          read_all(*guard, kAllSql, {"cannot list submodule relationships", "cannot read submodule relationships"}));

  std::optional<std::string> prefix;
  // The slash keeps the match on whole folder names: for "libs/a" the prefix "libs/a/" takes in
  // "libs/a/b" but not "libs/ab".
  if (path) prefix = std::string(*path) + "/";

  std::set<std::string> doomed;
  for (const Repository& record : records) {
    // A record without a parent compares unequal to `parent_id` and is skipped here too.
    if (record.parent_repository_id != parent_id || !record.parent_submodule_path) continue;
    if (path && *record.parent_submodule_path != *path && !record.parent_submodule_path->starts_with(*prefix)) {
      continue;
    }
    doomed.insert(record.id);
  }
  // Submodules of removed submodules, at any depth. The parent itself stays
  // even when a damaged row makes it a descendant of one of its submodules.
  for (bool grew = true; grew;) {
    grew = false;
    for (const Repository& record : records) {
      if (record.id != parent_id && record.parent_repository_id && doomed.contains(*record.parent_repository_id) &&
          doomed.insert(record.id).second) {
        grew = true;
      }
    }
  }
  // The loop above never adds the parent, but the first pass does when its row names itself as
  // parent.
  doomed.erase(std::string(parent_id));

  auto transaction = app_store::Transaction::begin(*guard, app_store::Transaction::Kind::Deferred);
  if (!transaction) return git_domain::fail(store_error("cannot start catalogue cleanup", transaction.error()));
  std::uint64_t removed = 0;
  for (const std::string& id : doomed) {
    auto deleted = app_store::run(*guard, kDeleteSql, id);
    if (!deleted) {
      // Undoes the deletions already made, so the tree goes completely or not at all.
      transaction->rollback();
      return git_domain::fail(store_error("cannot clear submodule from catalogue", deleted.error()));
    }
    removed += static_cast<std::uint64_t>(*deleted);
  }
  if (auto committed = transaction->commit(); !committed) {
    return git_domain::fail(store_error("cannot commit submodule cleanup", committed.error()));
  }
  return removed;
}

}  // namespace repo_discovery
