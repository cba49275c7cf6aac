// The stored session, its refresh, and storing and clearing a session as one
// unit of credential and settings.

#include "cloud_sync/sync.hpp"
#include "git_domain/fill.hpp"
#include "git_domain/json.hpp"
#include "git_domain/log.hpp"
#include "git_domain/time.hpp"

namespace cloud_sync::sync {

using git_domain::text::textf;
namespace {

using git_domain::fail;

// Keeps a signed-in session in two places, one secret with the tokens and a set of 'cloud' rows in
// the settings table, and works to keep them in step. A refresh trades the stored refresh token
// for a new session, validated_session_state checks the answer, and persist_approved_sign_in
// writes the credential and then the settings, undoing both on failure. Methods ending in _locked
// rely on the caller holding the process guard, refresh_mutex_ and session_mutex_. Clearing an
// account removes credentials before the local data that lists them.
bool same_device(const std::optional<std::string>& a, const std::optional<std::string>& b) { return a == b; }

// One session setting as it was before a sign-in was stored.
struct SettingSnapshotEntry {
  std::string_view key;
  // Tells a missing row from a row whose value is NULL. The undo deletes the first kind and writes
  // back the second, and value alone could not separate them.
  bool had_row = false;
  std::optional<std::string> value;
  std::string source;
};

}  // namespace

Result<std::optional<StoredSession>> CloudSync::session() const {
  KVR_TRY(auto text, secrets_->retrieve_token(kSessionSecretKey));
  // Nobody signed in is a success without a value; stored text that cannot be parsed is an error.
  if (!text) return std::optional<StoredSession>();
  KVR_TRY(auto parsed, parse_stored_session(*text));
  return std::optional<StoredSession>(std::move(parsed));
}

Result<bool> CloudSync::session_needs_refresh() const {
  KVR_TRY(auto expires_at, setting_get("cloud", "sessionExpiresAt"));
  // A missing or unreadable expiry counts as due, so doubt leads to a refresh instead of the use
  // of a token of unknown age.
  if (!expires_at) return true;
  auto expiry = git_domain::time::parse_iso8601(*expires_at);
  if (!expiry) return true;
  // Refreshes ahead of expiry: a remaining time equal to the window is already due.
  return *expiry - now_epoch() <= kRefreshWindowSeconds;
}

// Takes the locks itself, so code that already holds them must call refresh_session_locked
// instead, as authorized_send does.
Status CloudSync::refresh_session() {
  KVR_TRY(auto guard, session_process_guard());
  std::lock_guard refresh_lock(refresh_mutex_);
  std::lock_guard session_lock(session_mutex_);
  return refresh_session_locked(false);
}

// With force the expiry check is skipped, which send_with_one_retry needs after the service has
// refused a token that is not yet due.
Status CloudSync::refresh_session_locked(bool force) {
  if (!force) {
    KVR_TRY(bool due, session_needs_refresh());
    if (!due) return {};
  }
  KVR_TRY(auto stored, session());
  if (!stored) return fail(KvrError::cloud_auth_required());
  KVR_TRY(auto origin, gateway_url());
  // Sent without a session token; the refresh token in the body is what identifies the session.
  auto answer = transport_->post_json(origin, origin_policy::api_path("/session/refresh"),
                                      Json{{"refreshToken", stored->refresh_token}}, std::nullopt);
  if (!answer) {
    KvrError refusal = std::move(answer).error();
    if (refusal.code() == "KVR-CLOUD-REFRESH-RACE") {
      // Another process may already have stored the rotated session.
      KVR_TRY(auto now_stored, session());
      // A different refresh token for the same user and device shows that the rotation has been
      // stored, so this counts as success and the caller reads the new session. Otherwise the
      // refusal is returned.
      if (now_stored && now_stored->user_id == stored->user_id &&
          same_device(now_stored->device_id, stored->device_id) &&
          now_stored->refresh_token != stored->refresh_token) {
        return {};
      }
    }
    // A request that failed as such leaves the stored session in place, so a passing network error
    // does not sign the user out.
    return fail(std::move(refusal));
  }
  // From here on the service has rotated the refresh token: the stored one
  // is spent, so any failure removes it.
  auto approved = validated_session_state(answer->body, "session refresh");
  if (!approved) return fail(failed_refresh_after_server_rotation(std::move(approved).error()));
  if (approved->session.user_id != stored->user_id) {
    return fail(failed_refresh_after_server_rotation(
        KvrError::cloud_sync("the session refresh belongs to a different account")));
  }
  // A stored session without a device id cannot be matched to the answer, so it is refused like a
  // mismatch and removed.
  if (!stored->device_id || approved->session.device_id != stored->device_id) {
    return fail(failed_refresh_after_server_rotation(
        KvrError::cloud_sync("the session refresh belongs to a different device")));
  }
  // On failure persist_approved_sign_in may have put the earlier credential back. Its refresh
  // token is spent by now, so the handler below deletes it again.
  if (auto persisted = persist_approved_sign_in(*approved); !persisted) {
    return fail(failed_refresh_after_server_rotation(std::move(persisted).error()));
  }
  return {};
}

// Attempts both removals whatever the first one gives. The original error is returned only if both
// worked; otherwise the message says what was left behind, and the original error is dropped.
KvrError CloudSync::failed_refresh_after_server_rotation(KvrError error) {
  auto deleted = secrets_->delete_token(kSessionSecretKey);
  auto cleared = clear_session_settings_batch();
  if (deleted && cleared) return error;
  if (deleted) {
    return KvrError::cloud_sync(textf(
        "the refreshed sign-in was refused and its credential was removed, but stale account settings could not be "
        "cleared: {}",
        cleared.error().what_happened()));
  }
  if (cleared) {
    return KvrError::cloud_sync(
        textf("the refreshed sign-in was refused, but its uncertain stored credential could not be removed: {}",
              deleted.error().what_happened()));
  }
  return KvrError::cloud_sync(textf(
      "the refreshed sign-in was refused, and neither its uncertain credential nor stale account settings could be "
      "cleared: {}; {}",
      deleted.error().what_happened(), cleared.error().what_happened()));
}

Status CloudSync::clear_local_session_locked() {
  // The credential goes first and each failure stops the sequence, so account data is not cleared
  // while the session secret could not be deleted.
  KVR_TRY_STATUS(secrets_->delete_token(kSessionSecretKey));
  KVR_TRY_STATUS(clear_session_settings_batch());
  return clear_refused_account();
}

Result<ApprovedSignIn> CloudSync::validated_session_state(const Json& answer, std::string_view context) {
  KVR_TRY(auto user_id, required_string(answer, {"user", "id"}, "user id", context));
  KVR_TRY(auto email, required_string(answer, {"user", "email"}, "email address", context));
  std::string display_name;
  // A missing or null display name becomes an empty string; a number or an object fails the whole
  // answer.
  if (answer.is_object() && answer.contains("user") && answer["user"].is_object() &&
      answer["user"].contains("displayName")) {
    const Json& name = answer["user"]["displayName"];
    if (name.is_string()) {
      display_name = name.get<std::string>();
    } else if (!name.is_null()) {
      return fail(KvrError::cloud_sync(textf("the {} carried an invalid display name", context)));
    }
  }
  KVR_TRY(auto session_token, required_string(answer, {"sessionToken"}, "session token", context));
  KVR_TRY(auto refresh_token, required_string(answer, {"refreshToken"}, "refresh token", context));
  KVR_TRY(auto expires_at, required_string(answer, {"expiresAt"}, "session expiry", context));
  KVR_TRY(auto refresh_expires_at, required_string(answer, {"refreshExpiresAt"}, "refresh-token expiry", context));
  KVR_TRY(auto device_id, required_string(answer, {"deviceId"}, "device id", context));
  const auto expiry = git_domain::time::parse_iso8601(expires_at);
  // Judged by the local clock, and an expiry equal to the present second already counts as
  // expired.
  if (!expiry || *expiry <= now_epoch()) {
    return fail(KvrError::cloud_sync(textf("the {} carried an expired session", context)));
  }
  const auto refresh_expiry = git_domain::time::parse_iso8601(refresh_expires_at);
  // The refresh token must outlast the session strictly: with a session expiry of 1000, a refresh
  // expiry of 1000 is refused and 1001 passes.
  if (!refresh_expiry || *refresh_expiry <= *expiry) {
    return fail(KvrError::cloud_sync(textf("the {} carried an invalid refresh-token expiry", context)));
  }
  git_domain::json::Json profile = git_domain::json::Json::object();
  profile["displayName"] = display_name;
  profile["email"] = email;
  profile["userId"] = user_id;
  ApprovedSignIn approved;
  // Filled by position with values that are nearly all strings, so swapping two would still
  // compile. The device id and refresh expiry are also copied into the fields below, which feed
  // the settings rows.
  approved.session = StoredSession{session_token, refresh_token, user_id, device_id, refresh_expires_at};
  approved.profile = git_domain::json::dump_compact(profile);
  approved.session_expires_at = expires_at;
  approved.refresh_expires_at = refresh_expires_at;
  approved.device_id = device_id;
  return approved;
}

// ---- storing and clearing ------------------------------------------------------

Status CloudSync::write_session_settings_batch(const ApprovedSignIn& approved) const {
  KVR_TRY(auto guard, store_.lock());
  auto tx = app_store::Transaction::begin(*guard, app_store::Transaction::Kind::Deferred);
  if (!tx) {
    return fail(KvrError::store(
        textf("cannot start the cloud account settings batch: {}", tx.error().message)));
  }
  // The order must match kSessionSettingKeys, since the loop pairs the two by index. A key added
  // there needs a value here, or values[i] runs past the end.
  const std::array<const std::string*, 4> values{&approved.profile, &approved.session_expires_at,
                                                 &approved.refresh_expires_at, &approved.device_id};
  for (std::size_t i = 0; i < kSessionSettingKeys.size(); ++i) {
    // A new row gets the source 'global', while an existing row keeps its own source and changes
    // only its value.
    auto done = app_store::run(*guard,
                               "INSERT INTO settings (group_id, key, value, source) VALUES ('cloud', ?1, ?2, 'global')\n"
                               "ON CONFLICT (group_id, key) DO UPDATE SET value = ?2",
                               kSessionSettingKeys[i], *values[i]);
    if (!done) {
      return fail(KvrError::store(textf("cannot write cloud account setting: {}", done.error().message)));
    }
  }
  if (auto committed = tx->commit(); !committed) {
    return fail(KvrError::store(
        textf("cannot commit the cloud account settings batch: {}", committed.error().message)));
  }
  return {};
}

Status CloudSync::persist_approved_sign_in(const ApprovedSignIn& approved) {
  // Read before anything is written, because the new credential overwrites the old one and the
  // undo needs it. If this read fails, nothing has changed yet.
  KVR_TRY(auto prior, secrets_->retrieve_token(kSessionSecretKey));

  std::vector<SettingSnapshotEntry> snapshot;
  {
    // The block releases the store lock once the snapshot is taken; write_session_settings_batch
    // and the undo each lock the store again.
    KVR_TRY(auto guard, store_.lock());
    for (std::string_view key : kSessionSettingKeys) {
      auto fail_snapshot = [](const std::string& message) {
        return fail(KvrError::store(textf("cannot snapshot cloud account setting: {}", message)));
      };
      auto stmt = app_store::prepare(*guard, "SELECT value, source FROM settings WHERE group_id = 'cloud' AND key = ?1",
                                     key);
      if (!stmt) return fail_snapshot(stmt.error().message);
      auto row = stmt->step();
      if (!row) return fail_snapshot(row.error().message);
      // Starts as "no row" and keeps that state if the query finds nothing, so the undo knows to
      // delete the key.
      SettingSnapshotEntry entry{key, false, std::nullopt, {}};
      if (*row) {
        auto value = stmt->optional_text(0);
        if (!value) return fail_snapshot(value.error().message);
        auto source = stmt->text(1);
        if (!source) return fail_snapshot(source.error().message);
        entry.had_row = true;
        entry.value = *value;
        entry.source = *source;
      }
      snapshot.push_back(std::move(entry));
    }
  }

  const std::string text = stored_session_text(approved.session);

  // The credential is written before the settings, so a failure here comes while the settings rows
  // are still the old ones.
  if (auto written = secrets_->store_token(kSessionSecretKey, text); !written) {
    KvrError write_error = std::move(written).error();
    auto reread = secrets_->retrieve_token(kSessionSecretKey);
    // The old value still being there means the failed write changed nothing, so the earlier
    // session stays usable. A different value, or a failed read, makes the credential uncertain,
    // and it is removed together with the settings.
    if (reread && *reread == prior) return fail(std::move(write_error));
    auto deleted = secrets_->delete_token(kSessionSecretKey);
    auto cleared = clear_session_settings_batch();
    // Tested ahead of the settings result, so if both removals failed the message names the
    // credential.
    if (!deleted) {
      return fail(KvrError::cloud_sync(textf(
          "the sign-in credential write failed and the uncertain credential could not be removed: {}",
          deleted.error().what_happened())));
    }
    if (!cleared) {
      return fail(KvrError::cloud_sync(textf(
          "the sign-in credential write failed; its credential was removed, but stale account settings could not be "
          "cleared: {}",
          cleared.error().what_happened())));
    }
    return fail(std::move(write_error));
  }

  auto batch = write_session_settings_batch(approved);
  if (batch) return {};
  KvrError batch_error = std::move(batch).error();

  // Undo the credential first.
  enum class Credential { Restored, Removed, Lost };
  Credential credential = Credential::Removed;
  std::optional<KvrError> lost;
  bool restored = false;
  if (prior) {
    auto rewritten = secrets_->store_token(kSessionSecretKey, *prior);
    if (rewritten) {
      auto reread = secrets_->retrieve_token(kSessionSecretKey);
      // A successful write is not enough: the credential counts as restored only if reading it
      // back gives exactly the prior text.
      restored = reread && *reread == prior;
    }
  }
  // Without a prior session restored stays false, so the new credential is deleted, which brings
  // back the signed-out state. The same happens when the old text could not be put back.
  if (restored) {
    credential = Credential::Restored;
  } else if (auto deleted = secrets_->delete_token(kSessionSecretKey); deleted) {
    credential = Credential::Removed;
  } else {
    credential = Credential::Lost;
    lost = std::move(deleted).error();
  }

  // Then the settings.
  Status settings_undo;
  // The old rows return only together with their credential. If that was removed or lost, they
  // would describe a session that has no matching token, so they are cleared instead.
  if (credential == Credential::Restored) {
    settings_undo = [&]() -> Status {
      KVR_TRY(auto guard, store_.lock());
      auto tx = app_store::Transaction::begin(*guard, app_store::Transaction::Kind::Deferred);
      if (!tx) {
        return fail(KvrError::store(
            textf("cannot start cloud account settings recovery: {}", tx.error().message)));
      }
      // For example, a key that had a row gets its old value and source back, even if the value
      // was NULL, while a key the failed sign-in introduced is deleted.
      for (const auto& entry : snapshot) {
        app_store::SqlResult<int> done =
            entry.had_row
                ? app_store::run(*guard,
                                 "INSERT INTO settings (group_id, key, value, source) VALUES ('cloud', ?1, ?2, ?3)\n"
                                 "ON CONFLICT (group_id, key) DO UPDATE SET value = ?2, source = ?3",
                                 entry.key, entry.value, entry.source)
                : app_store::run(*guard, "DELETE FROM settings WHERE group_id = 'cloud' AND key = ?1", entry.key);
        if (!done) {
          return fail(KvrError::store(textf("cannot restore cloud account setting: {}", done.error().message)));
        }
      }
      if (auto committed = tx->commit(); !committed) {
        return fail(KvrError::store(
            textf("cannot commit cloud account settings recovery: {}", committed.error().message)));
      }
      return {};
    }();
  } else {
    settings_undo = clear_session_settings_batch();
  }

  // Checked before the settings result because a credential that could not be removed matters
  // more; the outcome of the settings undo is not reported in this case.
  if (credential == Credential::Lost) {
    return fail(KvrError::cloud_sync(textf(
        "the sign-in was not saved, and the stored credential could neither be restored nor safely removed: {}",
        lost->what_happened())));
  }
  // The undo is complete here, so the caller gets the error that started it.
  if (settings_undo) return fail(std::move(batch_error));
  // The settings no longer fit the credential, even one restored a moment ago, so both are
  // dropped. The second clearing is a last attempt whose result is ignored, since an error is
  // returned either way.
  auto deleted_again = secrets_->delete_token(kSessionSecretKey);
  (void)clear_session_settings_batch();
  if (deleted_again) {
    return fail(KvrError::cloud_sync(textf(
        "the sign-in was not saved; local account settings could not be returned to their prior state, so the stored "
        "credential was removed: {}",
        settings_undo.error().what_happened())));
  }
  return fail(KvrError::cloud_sync(
      textf("the sign-in was not saved; neither its account settings nor its stored credential could be "
            "recovered: {}",
            deleted_again.error().what_happened())));
}

Status CloudSync::clear_session_settings_batch() const {
  KVR_TRY(auto guard, store_.lock());
  auto tx = app_store::Transaction::begin(*guard, app_store::Transaction::Kind::Deferred);
  if (!tx) {
    return fail(KvrError::store(textf("cannot start cloud account settings cleanup: {}", tx.error().message)));
  }
  // Removes only the session keys; other rows in the 'cloud' group stay. The commit is reached
  // only after every delete has succeeded.
  for (std::string_view key : kSessionSettingKeys) {
    auto done = app_store::run(*guard, "DELETE FROM settings WHERE group_id = 'cloud' AND key = ?1", key);
    if (!done) {
      return fail(KvrError::store(textf("cannot clear cloud account setting: {}", done.error().message)));
    }
  }
  if (auto committed = tx->commit(); !committed) {
    return fail(KvrError::store(
        textf("cannot commit cloud account settings cleanup: {}", committed.error().message)));
  }
  return {};
}

Status CloudSync::delete_listed_secrets() const {
  // The ids are collected first so that the store lock and the statement are released before the
  // secret store is called.
  std::vector<std::string> keys;
  {
    KVR_TRY(auto guard, store_.lock());
    auto stmt = app_store::prepare(*guard, "SELECT id FROM credential_entries ORDER BY id");
    if (!stmt) return fail(KvrError::store(textf("cannot list stored credentials: {}", stmt.error().message)));
    for (;;) {
      auto row = stmt->step();
      if (!row) return fail(KvrError::store(textf("cannot list stored credentials: {}", row.error().message)));
      if (!*row) break;
      auto id = stmt->text(0);
      if (!id) return fail(KvrError::store(textf("cannot list stored credentials: {}", id.error().message)));
      keys.push_back(std::move(*id));
    }
  }
  for (const std::string& key : keys) {
    // The audit key signs events still queued for upload and survives.
    if (key == kAuditKeySecretKey) continue;
    // Stops at the first failure. Both callers then return before clearing the tables, so the
    // remaining ids are still listed for another try.
    if (auto deleted = secrets_->delete_token(key); !deleted) {
      return fail(KvrError::cloud_sync(textf(
          "a stored credential could not be removed from this device, so the local data that names it was kept: {}",
          deleted.error().what_happened())));
    }
  }
  return {};
}

namespace {

// Passes a failed clearing on and logs only a successful one, with the table names joined by
// commas: "a" and "b" give "a,b", and no tables give an empty string.
Status log_cleared(const Result<std::vector<std::string>>& tables, std::string_view message) {
  if (!tables) return fail(tables.error());
  std::string joined;
  for (const auto& table : *tables) {
    if (!joined.empty()) joined += ",";
    joined += table;
  }
  git_domain::log::info(message, {{"tables", joined}});
  return {};
}

}  // namespace

Status CloudSync::clear_signed_out_workspace() const {
  // Must precede the clearing of the store, because the ids of the secrets are read from it.
  KVR_TRY_STATUS(delete_listed_secrets());
  app_store::Store store = store_.clone();
  return log_cleared(store.clear_signed_out_workspace(), "local workspace cleared on sign-out");
}

// Follows the same two steps as a sign-out but calls the store's clearing for a refused account.
// It is the last step of clear_local_session_locked, after the session secret and settings are
// gone.
Status CloudSync::clear_refused_account() const {
  KVR_TRY_STATUS(delete_listed_secrets());
  app_store::Store store = store_.clone();
  return log_cleared(store.clear_refused_account(), "cloud account data cleared after the service refused it");
}

}  // namespace cloud_sync::sync
