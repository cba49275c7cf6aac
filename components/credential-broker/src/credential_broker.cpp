/*
 * Pairs each secret in the secret store with a metadata row in the database, changing the secret
 * first and the row second. The public store, retrieve and delete calls take the record mutex of
 * the key and hand over to the `_unlocked` methods, which assume it is held. When the row
 * statement fails, the earlier bytes, read before the change, are put back through
 * `restore_or_remove_secret`. `retrieve_provider_token` also runs these unlocked steps one after
 * another to move a token from its legacy key to its connection key.
 */
#include "credential_broker/credential_broker.hpp"

#include <vector>

#include "app_store/sqlite.hpp"
#include "git_domain/kvr_error.hpp"
#include "git_domain/record.hpp"
#include "git_domain/time.hpp"
#include "locks.hpp"

namespace credential_broker {

using git_domain::KvrError;
using git_domain::Result;
using git_domain::Status;
using git_domain::collaboration::CredentialState;

namespace {

// On conflict `kind` and `last_tested_at` keep their old values: ?2 and ?6 count only for a new
// row. Replacing a secret resets the state but does not pretend that the credential was tested
// again.
constexpr std::string_view kUpsertEntry =
    "INSERT INTO credential_entries (id, kind, label, target, state, last_tested_at)\n"
    "             VALUES (?1, ?2, ?3, ?4, ?5, ?6)\n"
    "             ON CONFLICT (id) DO UPDATE SET label = ?3, target = ?4, state = ?5";

// Plain ASCII ranges, independent of the locale. The bytes of a multi-byte UTF-8 letter such as
// "é" fall outside them and are refused.
bool id_byte_allowed(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

std::string kind_text(git_domain::ProviderKind kind) { return std::string(git_domain::json::to_text(kind)); }

// Binds two or three parameters, depending on `third`, and turns each failure into a store error.
// A COUNT query yields one row, so a result without rows is an error too, not a zero.
Result<std::int64_t> count(app_store::Connection& c, std::string_view sql, const std::string& a, const std::string& b,
                           const std::optional<std::string>& third) {
  auto stmt = third ? app_store::prepare(c, sql, a, b, *third) : app_store::prepare(c, sql, a, b);
  if (!stmt) return std::unexpected(KvrError::store(stmt.error().message));
  auto row = stmt->step();
  if (!row) return std::unexpected(KvrError::store(row.error().message));
  if (!*row) return std::unexpected(KvrError::store("no row"));
  auto n = stmt->int64(0);
  if (!n) return std::unexpected(KvrError::store(n.error().message));
  return *n;
}

}  // namespace

// Since '/' is refused, an accepted id cannot add a path segment: the key has exactly four pieces,
// which `target_of` relies on to show it as a connection.
Result<std::string> provider_token_key(std::string_view connection_id) {
  const bool valid = !connection_id.empty() && connection_id.size() <= 128 &&
                     std::all_of(connection_id.begin(), connection_id.end(), id_byte_allowed);
  if (!valid) {
    return std::unexpected(KvrError::invalid_input(
        "a provider connection id must contain only letters, numbers, '.', '_' or '-' and be at most 128 characters"));
  }
  return "kovra/provider/connection/" + std::string(connection_id);
}

std::string legacy_token_key(git_domain::ProviderKind kind, std::string_view login) {
  return "kovra/provider/" + kind_text(kind) + "/" + std::string(login);
}

// Splits at each '/' and keeps empty pieces, so "a//b/c" becomes "a", "", "b", "c" and gives "b
// (c)". A key without exactly four pieces, such as "cloud/session", is its own target.
std::string target_of(std::string_view key) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    const auto slash = key.find('/', start);
    if (slash == std::string_view::npos) {
      pieces.push_back(key.substr(start));
      break;
    }
    pieces.push_back(key.substr(start, slash - start));
    start = slash + 1;
  }
  if (pieces.size() != 4) return std::string(key);
  if (pieces[2] == "connection") return "Provider connection (" + std::string(pieces[3]) + ")";
  return std::string(pieces[2]) + " (" + std::string(pieces[3]) + ")";
}

std::string_view enum_str(CredentialState state) { return git_domain::json::to_text(state); }

CredentialBroker CredentialBroker::platform(app_store::Store store) {
  return CredentialBroker(std::move(store),
                          std::make_unique<NativeSecretStore>(std::make_shared<OsCredentialApi>()));
}

// Reads the entry back after the removal, whatever the `SecretStore` behind it checks itself. The
// read takes raw bytes, so a leftover that is not text still counts as present.
Status CredentialBroker::delete_secret_verified(std::string_view key) {
  KVR_TRY_STATUS(secrets_->remove(key));
  KVR_TRY(std::optional<std::string> still, secrets_->retrieve_bytes(key));
  if (still) {
    return std::unexpected(KvrError::operation_failed(
        "credential deletion", "the credential store reported success but the credential is still present"));
  }
  return {};
}

// Success means the store again holds exactly `previous`, or nothing when there was nothing. A
// restore counts only after the bytes have been read back and compared.
Status CredentialBroker::restore_or_remove_secret(std::string_view key, const std::optional<std::string>& previous) {
  if (!previous) return delete_secret_verified(key);
  bool restored = false;
  if (secrets_->store_secret(key, *previous)) {
    auto back = secrets_->retrieve_bytes(key);
    restored = back && back->has_value() && **back == *previous;
  }
  if (restored) return {};
  // Without the old secret, the entry is removed rather than left holding a value that no row
  // describes. The result stays an error even when this removal works, because the earlier state
  // is lost.
  KVR_TRY_STATUS(delete_secret_verified(key));
  return std::unexpected(KvrError::operation_failed(
      "credential rollback", "the previous credential could not be restored; the newly written credential was removed instead"));
}

Status CredentialBroker::store_token_unlocked(std::string_view key, std::string_view secret) {
  // Kept as bytes for the rollback: an old secret that is not text must
  // neither block the replacement nor be lost if it fails.
  KVR_TRY(std::optional<std::string> previous, secrets_->retrieve_bytes(key));
  // A refused write returns here, before the database is touched, so the existing row still
  // describes the old secret.
  KVR_TRY_STATUS(secrets_->store_secret(key, secret));
  const std::string target = target_of(key);
  const std::string label = "Provider token (" + target + ")";

  // Carries the database error out of the block below, so that the guard is released before the
  // rollback takes the native mutex, as the lock order demands.
  std::optional<KvrError> failure;
  if (auto guard = store_.lock(); !guard) {
    failure = guard.error();
  } else {
    auto written = app_store::run(guard->connection(), kUpsertEntry, std::string(key), "https-token", label, target,
                                  std::string(enum_str(CredentialState::Available)), git_domain::time::iso_now());
    if (written) return {};
    failure = KvrError::store("cannot write credential entry: " + written.error().message);
  }
  auto restore = restore_or_remove_secret(key, previous);
  // After a clean rollback the caller gets the database error itself; otherwise the error below
  // reports the rollback's own reason.
  if (restore) return std::unexpected(std::move(*failure));
  return std::unexpected(KvrError::operation_failed(
      "credential rollback",
      "credential metadata could not be recorded, and the OS credential store could not be returned to its prior state: " +
          restore.error().what_happened()));
}

// A missing secret is an empty success, not an error. Marking the row is a side effect whose
// failure is ignored, so a database problem does not hide the answer.
Result<std::optional<std::string>> CredentialBroker::retrieve_token_unlocked(std::string_view key) {
  KVR_TRY(std::optional<std::string> secret, secrets_->retrieve(key));
  if (secret) return secret;
  (void)set_state(key, CredentialState::Missing);
  return std::optional<std::string>();
}

Status CredentialBroker::delete_token_unlocked(std::string_view key) {
  // The bytes must be read before the removal, as they are the only source for putting the secret
  // back when the row cannot be deleted.
  KVR_TRY(std::optional<std::string> previous, secrets_->retrieve_bytes(key));
  KVR_TRY_STATUS(delete_secret_verified(key));
  // Only a placeholder: it is overwritten before the code below the block can return it.
  KvrError failure = KvrError::store("");
  {
    KVR_TRY(app_store::Guard guard, store_.lock());
    auto removed = app_store::run(guard.connection(), "DELETE FROM credential_entries WHERE id = ?1", std::string(key));
    if (removed) return {};
    failure = KvrError::store("cannot delete credential entry: " + removed.error().message);
  }
  auto restore = restore_or_remove_secret(key, previous);
  if (restore) return std::unexpected(std::move(failure));
  return std::unexpected(KvrError::operation_failed(
      "credential deletion rollback",
      "credential metadata could not be removed, and the OS credential store could not be returned to its prior state: " +
          restore.error().what_happened()));
}

// Updates an existing row only; a key without one stays without one. It takes no record mutex,
// because the retrieve methods call it while holding that non-recursive mutex.
Status CredentialBroker::set_state(std::string_view key, CredentialState state) {
  KVR_TRY(app_store::Guard guard, store_.lock());
  auto updated = app_store::run(guard.connection(),
                                "UPDATE credential_entries SET state = ?2, last_tested_at = ?3 WHERE id = ?1",
                                std::string(key), std::string(enum_str(state)), git_domain::time::iso_now());
  if (!updated) return std::unexpected(KvrError::store("cannot update credential entry: " + updated.error().message));
  return {};
}

// The mutex covers the read of the old secret, both writes and a rollback. Otherwise a rollback
// could overwrite what another call stored in between.
Status CredentialBroker::store_token(std::string_view key, std::string_view secret) {
  std::lock_guard lock(locks::record_mutex(key));
  return store_token_unlocked(key, secret);
}

Result<std::optional<std::string>> CredentialBroker::retrieve_token(std::string_view key) {
  std::lock_guard lock(locks::record_mutex(key));
  return retrieve_token_unlocked(key);
}

Status CredentialBroker::delete_token(std::string_view key) {
  std::lock_guard lock(locks::record_mutex(key));
  return delete_token_unlocked(key);
}

// The id is checked before a lock is taken or a store is touched.
Status CredentialBroker::store_provider_token(std::string_view connection_id, std::string_view token) {
  KVR_TRY(std::string key, provider_token_key(connection_id));
  return store_token(key, token);
}

Status CredentialBroker::delete_provider_token(std::string_view connection_id) {
  KVR_TRY(std::string key, provider_token_key(connection_id));
  return delete_token(key);
}

Result<std::optional<std::string>> CredentialBroker::retrieve_provider_token(std::string_view connection_id,
                                                                             git_domain::ProviderKind kind,
                                                                             std::string_view login) {
  KVR_TRY(std::string key, provider_token_key(connection_id));
  // Also covers the legacy key used below, since neither is the audit key and both map to the same
  // mutex. The steps that follow must therefore use the `_unlocked` methods; locking again would
  // deadlock.
  std::lock_guard lock(locks::record_mutex(key));
  KVR_TRY(std::optional<std::string> token, secrets_->retrieve(key));
  if (token) return token;
  (void)set_state(key, CredentialState::Missing);

  const std::string kind_name = kind_text(kind);
  std::int64_t same_account = 0;
  std::int64_t same_login = 0;
  {
    // Both counts are taken under one guard, which ends with this block: the migration below takes
    // the native mutex and locks the database again.
    KVR_TRY(app_store::Guard guard, store_.lock());
    auto first = count(guard.connection(),
                       "SELECT COUNT(*) FROM provider_accounts WHERE id = ?1 AND kind = ?2 AND login = ?3",
                       std::string(connection_id), kind_name, std::string(login));
    if (!first) {
      return std::unexpected(KvrError::store("cannot validate the provider account before credential migration: " +
                                             first.error().what_happened()));
    }
    auto second = count(guard.connection(), "SELECT COUNT(*) FROM provider_accounts WHERE kind = ?1 AND login = ?2",
                        kind_name, std::string(login), std::nullopt);
    if (!second) {
      return std::unexpected(
          KvrError::store("cannot check legacy provider credential ownership: " + second.error().what_happened()));
    }
    same_account = *first;
    same_login = *second;
  }
  // The id, kind and login must belong to one account row, or a caller could obtain the legacy
  // token with a connection id that does not own it.
  if (same_account != 1) {
    return std::unexpected(
        KvrError::invalid_input("the provider account does not match the credential identity being requested"));
  }
  // The legacy key holds only kind and login. Two accounts "github" and "alice" share one key, the
  // count is 2, and the owner cannot be told.
  if (same_login != 1) {
    return std::unexpected(KvrError::operation_failed(
        "provider credential migration",
        "the legacy credential matches more than one provider account; reconnect the intended account so Tarnwick "
        "does not guess which host owns it"));
  }
  const std::string legacy = legacy_token_key(kind, login);
  KVR_TRY(std::optional<std::string> legacy_token, retrieve_token_unlocked(legacy));
  if (!legacy_token) return std::optional<std::string>();
  // The new entry is written before the old one is deleted, so a failed write leaves the legacy
  // token in place for another try.
  KVR_TRY_STATUS(store_token_unlocked(key, *legacy_token));
  KVR_TRY_STATUS(delete_token_unlocked(legacy));
  return legacy_token;
}

}  // namespace credential_broker
