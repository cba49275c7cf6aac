// The capsule rows of the table `capsules`: writing, reading, listing and
// pinning. Every statement runs under one hold of the database lock.

#include <string>

#include "app_store/sqlite.hpp"
#include "checkpoint_store/checkpoint_store.hpp"
#include "git_domain/enum_table.hpp"
#include "git_domain/json.hpp"
#include "row_reader.hpp"

namespace checkpoint_store {

using git_domain::KvrError;

namespace {

// The placeholders are bound by position in insert_row, so a column added or moved here must
// change there as well.
constexpr std::string_view kInsert =
    "INSERT INTO capsules (id, repository_id, type, label, created_at, created_by, operation_id, size_bytes, "
    "checksum, domains_json, pinned, retention_expires_at, integrity, head_ref, head_oid) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)";

// The column order is a contract with row_to_capsule, which reads by index from 0 (id) to 14
// (head_oid); kList must keep the same order. Asking for both ids keeps a capsule of another
// repository from being returned.
constexpr std::string_view kGet =
    "SELECT id, repository_id, type, label, created_at, created_by, operation_id, size_bytes, checksum, "
    "domains_json, pinned, retention_expires_at, integrity, head_ref, head_oid "
    "FROM capsules WHERE id = ?1 AND repository_id = ?2";

// Newest first; rows with equal created_at fall back on rowid, which as a rule puts the later
// insert first.
constexpr std::string_view kList =
    "SELECT id, repository_id, type, label, created_at, created_by, operation_id, size_bytes, checksum, "
    "domains_json, pinned, retention_expires_at, integrity, head_ref, head_oid "
    "FROM capsules WHERE repository_id = ?1 ORDER BY created_at DESC, rowid DESC";

// The numbers fix the binding order: id, repository, then the flag, although ?3 stands first in
// the text.
constexpr std::string_view kPin = "UPDATE capsules SET pinned = ?3 WHERE id = ?1 AND repository_id = ?2";

// Turns stored text into an enum value. Text that the enum does not know becomes a store error
// quoting it, rather than some default value.
template <class E>
git_domain::Result<E> parse_enum(std::string_view column) {
  auto value = git_domain::read_stored_text<E>(column);
  if (!value) {
    return git_domain::fail(
        KvrError::store("corrupt enum value \"" + std::string(column) + "\": " + value.error().to_string()));
  }
  return *value;
}

KvrError row_error(const app_store::SqlError& e) { return KvrError::store("cannot read capsule row: " + e.message); }

// A column that is allowed to be missing: NULL, or anything that is not
// text, reads as absent.
std::optional<std::string> lenient_text(const app_store::Statement& stmt, int index) {
  auto value = stmt.optional_text(index);
  if (!value) return std::nullopt;
  return *value;
}

}  // namespace

// Reads the row the statement stands on, so step() must have returned a row before. The first
// required column that cannot be read or parsed ends the work with an error; operation_id,
// retention_expires_at, head_ref and head_oid may be absent.
git_domain::Result<RecoveryCapsule> row_to_capsule(const app_store::Statement& stmt) {
  RecoveryCapsule c;
  auto id = stmt.text(0);
  if (!id) return git_domain::fail(row_error(id.error()));
  c.id = std::move(*id);
  auto repository_id = stmt.text(1);
  if (!repository_id) return git_domain::fail(row_error(repository_id.error()));
  c.repository_id = std::move(*repository_id);

  auto type_text = stmt.text(2);
  if (!type_text) return git_domain::fail(row_error(type_text.error()));
  KVR_TRY(c.type, parse_enum<CapsuleType>(*type_text));

  auto label = stmt.text(3);
  if (!label) return git_domain::fail(row_error(label.error()));
  c.label = std::move(*label);
  auto created_at = stmt.text(4);
  if (!created_at) return git_domain::fail(row_error(created_at.error()));
  c.created_at = std::move(*created_at);

  auto created_by = stmt.text(5);
  if (!created_by) return git_domain::fail(row_error(created_by.error()));
  KVR_TRY(c.created_by, parse_enum<CapsuleCreatedBy>(*created_by));

  c.operation_id = lenient_text(stmt, 6);

  auto size = stmt.int64(7);
  if (!size) return git_domain::fail(row_error(size.error()));
  // SQLite integers are signed 64-bit, so the unsigned size is cast back here.
  c.size_bytes = static_cast<std::uint64_t>(*size);

  auto checksum = stmt.text(8);
  if (!checksum) return git_domain::fail(row_error(checksum.error()));
  c.checksum = std::move(*checksum);

  auto domains = stmt.text(9);
  if (!domains) return git_domain::fail(row_error(domains.error()));
  // The domains are one JSON text in a single column, written by insert_row; text that does not
  // parse makes the row unreadable.
  auto parsed = git_domain::json::read_text<std::vector<CapsuleDomain>>(*domains);
  if (!parsed) return git_domain::fail(KvrError::store("corrupt domains: " + parsed.error().to_string()));
  c.domains = std::move(*parsed);

  auto pinned = stmt.int64(10);
  if (!pinned) return git_domain::fail(row_error(pinned.error()));
  // insert_row and set_pinned store 1 or 0, but any nonzero value reads as pinned.
  c.pinned = *pinned != 0;

  c.retention_expires_at = lenient_text(stmt, 11);

  auto integrity = stmt.text(12);
  if (!integrity) return git_domain::fail(row_error(integrity.error()));
  KVR_TRY(c.integrity, parse_enum<CapsuleIntegrity>(*integrity));

  c.head_ref = lenient_text(stmt, 13);
  c.head_oid = lenient_text(stmt, 14);
  // No column holds this, so a capsule read from the table has it false whatever it was when
  // inserted.
  c.cloud_synced = false;
  return c;
}

git_domain::Status CheckpointStore::insert_row(const RecoveryCapsule& c) {
  // Serialized before the lock is taken, which keeps the hold on the database short.
  const std::string domains = git_domain::json::write_text(c.domains);
  KVR_TRY(app_store::Guard guard, store_.lock());
  auto persist_error = [&](const app_store::SqlError& e) {
    return git_domain::fail(KvrError::store("cannot persist capsule " + c.id + ": " + e.message));
  };
  // The arguments follow ?1 to ?15 of kInsert one by one. Enums are stored as their text, which
  // parse_enum must be able to read back.
  auto stmt = app_store::prepare(guard.connection(), kInsert, c.id, c.repository_id, enum_str(c.type), c.label,
                                 c.created_at, enum_str(c.created_by), c.operation_id, c.size_bytes, c.checksum,
                                 domains, c.pinned ? 1 : 0, c.retention_expires_at, enum_str(c.integrity), c.head_ref,
                                 c.head_oid);
  if (!stmt) return persist_error(stmt.error());
  auto done = stmt->execute();
  if (!done) return persist_error(done.error());
  return {};
}

// Has three outcomes: an error when the database or the row cannot be read, an empty optional when
// no row has both ids, and otherwise the capsule. An id that exists under another repository
// therefore looks the same as an unknown one.
git_domain::Result<std::optional<RecoveryCapsule>> CheckpointStore::get(std::string_view repository_id,
                                                                        std::string_view capsule_id) const {
  KVR_TRY(app_store::Guard guard, store_.lock());
  auto read_error = [&](const app_store::SqlError& e) {
    return git_domain::fail(KvrError::store("cannot read capsule " + std::string(capsule_id) + ": " + e.message));
  };
  auto stmt = app_store::prepare(guard.connection(), kGet, capsule_id, repository_id);
  if (!stmt) return read_error(stmt.error());
  auto row = stmt->step();
  if (!row) return read_error(row.error());
  if (!*row) return std::optional<RecoveryCapsule>{};
  KVR_TRY(RecoveryCapsule capsule, row_to_capsule(*stmt));
  return std::optional<RecoveryCapsule>(std::move(capsule));
}

// Reads to the end even after a row that cannot be converted, then returns the first such error in
// place of the list. With three rows and the second corrupt, the third is still read, but the
// caller gets the second one's error. A failing step() ends the listing at once.
git_domain::Result<std::vector<RecoveryCapsule>> CheckpointStore::list(std::string_view repository_id) const {
  std::vector<RecoveryCapsule> out;
  std::optional<KvrError> first_bad_row;
  {
    // The inner block ends the hold on the database before the result is put together.
    KVR_TRY(app_store::Guard guard, store_.lock());
    auto list_error = [](const app_store::SqlError& e) {
      return git_domain::fail(KvrError::store("cannot list capsules: " + e.message));
    };
    auto stmt = app_store::prepare(guard.connection(), kList, repository_id);
    if (!stmt) return list_error(stmt.error());
    for (;;) {
      auto row = stmt->step();
      if (!row) return list_error(row.error());
      if (!*row) break;
      auto capsule = row_to_capsule(*stmt);
      if (capsule) {
        out.push_back(std::move(*capsule));
      } else if (!first_bad_row) {
        first_bad_row = std::move(capsule).error();
      }
    }
  }
  if (first_bad_row) return git_domain::fail(std::move(*first_bad_row));
  return out;
}

// Filters the result of `list`, so it keeps the newest-first order and takes no lock of its own.
// It also fails as `list` does: an unreadable row fails the call even if that row is no light
// checkpoint.
git_domain::Result<std::vector<Checkpoint>> CheckpointStore::list_checkpoints(std::string_view repository_id) const {
  KVR_TRY(std::vector<RecoveryCapsule> capsules, list(repository_id));
  std::vector<Checkpoint> out;
  for (auto& c : capsules) {
    if (c.type != CapsuleType::LightCheckpoint) continue;
    std::string scope;
    for (std::size_t i = 0; i < c.domains.size(); ++i) {
      // The separator goes before every domain but the first: two domains are joined by one ", ",
      // and a capsule without domains gets an empty scope.
      if (i > 0) scope += ", ";
      scope += git_domain::json::to_text(c.domains[i]);
    }
    out.push_back(Checkpoint{std::move(c.id), std::move(c.repository_id), std::nullopt, std::move(c.label),
                             std::move(c.created_at), c.size_bytes, c.pinned, std::move(c.retention_expires_at),
                             std::move(scope)});
  }
  return out;
}

// Success means that a row with both ids exists. SQLite counts the rows an UPDATE matches, even if
// the value stays the same, so pinning a pinned capsule again succeeds.
git_domain::Status CheckpointStore::set_pinned(std::string_view repository_id, std::string_view capsule_id,
                                               bool pinned) {
  int changed = 0;
  {
    KVR_TRY(app_store::Guard guard, store_.lock());
    auto pin_error = [](const app_store::SqlError& e) {
      return git_domain::fail(KvrError::store("cannot pin capsule: " + e.message));
    };
    auto done = app_store::run(guard.connection(), kPin, capsule_id, repository_id, pinned ? 1 : 0);
    if (!done) return pin_error(done.error());
    changed = *done;
  }
  // No matching row is reported as invalid input, apart from the store errors above, since the
  // statement itself ran well.
  if (changed == 0) {
    return git_domain::fail(KvrError::invalid_input("unknown capsule \"" + std::string(capsule_id) +
                                                    "\" in repository \"" + std::string(repository_id) + "\""));
  }
  return {};
}

}  // namespace checkpoint_store
