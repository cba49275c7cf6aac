/*
 * Reads and writes provider accounts and connections through SQL on the shared app store, taking
 * the store lock for each database operation. Connection reads funnel through one joined listing
 * that is filtered in memory, so lookups by id and by scope share its decoding and its errors.
 * Writes that touch both tables run in one transaction, with ownership and identity checks placed
 * before the first change and the account row written before its metadata. A refused request comes
 * back as an invalid-input error, while SQL failures and corrupt JSON columns become store errors.
 */
#include "provider_adapters/connection_store.hpp"

#include "app_store/sqlite.hpp"
#include "git_domain/kvr_error.hpp"
#include "git_domain/record.hpp"
#include "git_domain/time.hpp"
#include "enum_sql.hpp"
#include "store_error.hpp"

namespace provider_adapters {

using git_domain::KvrError;
using git_domain::Result;
using git_domain::Status;
using namespace git_domain::collaboration;

namespace {

// AccountStore::list reads these columns by position, 0 to 8, so a change in their order must be
// made there too.
constexpr std::string_view kListAccounts =
    "SELECT id, kind, login, display_name, avatar_color, base_url, scopes_json, state, organizations_json "
    "FROM provider_accounts ORDER BY login";

// The inner join leaves out an account without a metadata row, although AccountStore::list still
// returns it. Login, display name, scopes and organizations come from the account row, the rest
// from the metadata. list_all_owned decodes the 21 columns by position, with the owner at 18.
constexpr std::string_view kListConnections =
    "SELECT m.account_id, m.kind, m.origin, m.provider_user_id, a.login, a.display_name, m.avatar_url, "
    "m.auth_method, m.credential_location, a.scopes_json, m.state, m.capabilities_json, a.organizations_json, "
    "m.expires_at, m.refresh_expires_at, m.last_tested_at, m.created_at, m.updated_at, m.product_account_id, "
    "m.github_app_repository_selection, m.github_app_suspended_at "
    "FROM provider_connection_metadata m JOIN provider_accounts a ON a.id = m.account_id "
    "ORDER BY lower(a.login), lower(m.origin)";

// The avatar colour starts as NULL and is absent from the update part, so writing a connection
// again keeps a colour already stored in the row.
constexpr std::string_view kUpsertAccount =
    "INSERT INTO provider_accounts (id, kind, login, display_name, avatar_color, base_url, scopes_json, state, "
    "organizations_json) VALUES (?1, ?2, ?3, ?4, NULL, ?5, ?6, ?7, ?8) ON CONFLICT (id) DO UPDATE SET kind = ?2, "
    "login = ?3, display_name = ?4, base_url = ?5, scopes_json = ?6, state = ?7, organizations_json = ?8";

// ?13, the creation time, is used by the insert alone: on conflict the row keeps its first
// created_at while updated_at takes the new value. The owner in ?15 is overwritten on conflict,
// also by NULL.
constexpr std::string_view kUpsertMetadata =
    "INSERT INTO provider_connection_metadata ( account_id, kind, origin, provider_user_id, avatar_url, auth_method, "
    "credential_location, state, capabilities_json, expires_at, refresh_expires_at, last_tested_at, created_at, "
    "updated_at, product_account_id, github_app_repository_selection, github_app_suspended_at ) VALUES (?1, ?2, ?3, "
    "?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17) ON CONFLICT (account_id) DO UPDATE SET kind = "
    "?2, origin = ?3, provider_user_id = ?4, avatar_url = ?5, auth_method = ?6, credential_location = ?7, state = "
    "?8, capabilities_json = ?9, expires_at = ?10, refresh_expires_at = ?11, last_tested_at = ?12, updated_at = ?14, "
    "product_account_id = ?15, github_app_repository_selection = ?16, github_app_suspended_at = ?17";

using detail::store_error;

// Corrupt text becomes a store error that starts with `what`, so a damaged column is reported and
// not mistaken for an empty list.
Result<std::vector<std::string>> read_string_list(const std::string& text, std::string_view what) {
  auto list = git_domain::json::read_text<std::vector<std::string>>(text);
  if (!list) return std::unexpected(KvrError::store(std::string(what) + ": " + list.error().to_string()));
  return std::move(*list);
}

// The JSON texts and enumeration texts of one connection write.
struct ConnectionTexts {
  std::string kind, scopes, organizations, account_state, auth_method, location, state, capabilities;
  // Both stay absent for a connection without an app installation, which writes NULL to the two
  // columns.
  std::optional<std::string> selection, suspended_at;
};

ConnectionTexts texts_of(const ProviderConnection& c) {
  ConnectionTexts t;
  t.kind = enum_str(c.kind);
  // Writing a list of texts or the capability flags cannot fail.
  t.scopes = git_domain::json::write_text(c.scopes);
  t.organizations = git_domain::json::write_text(c.organizations);
  // The account row's state is derived from the connection's state, never passed in separately.
  // ConnectionStore::set_state uses the same derivation, which keeps the two rows in step.
  t.account_state = enum_str(account_state_of(c.state));
  t.auth_method = enum_str(c.auth_method);
  t.location = enum_str(c.credential_location);
  t.state = enum_str(c.state);
  t.capabilities = git_domain::json::write_text(c.capabilities);
  // list_all_owned takes a stored selection as the sign that an installation exists, so the
  // selection must be written whenever there is one, even if it is not suspended.
  if (c.app_installation) {
    t.selection = enum_str(c.app_installation->repository_selection);
    t.suspended_at = c.app_installation->suspended_at;
  }
  return t;
}

app_store::SqlResult<int> write_account_row(app_store::Connection& db, const ProviderConnection& c,
                                            const ConnectionTexts& t) {
  // The arguments bind to ?1 to ?8 in order. The connection's origin fills the account's base_url
  // column.
  return app_store::run(db, kUpsertAccount, c.id, t.kind, c.login, c.display_name, c.origin, t.scopes,
                        t.account_state, t.organizations);
}

// The owner is a parameter of its own because it is not part of the connection record; reads hand
// it back as the second half of OwnedConnection.
app_store::SqlResult<int> write_metadata_row(app_store::Connection& db, const ProviderConnection& c,
                                             const ConnectionTexts& t, const std::optional<std::string>& owner) {
  return app_store::run(db, kUpsertMetadata, c.id, t.kind, c.origin, c.provider_user_id, c.avatar_url,
                        t.auth_method, t.location, t.state, t.capabilities, c.expires_at, c.refresh_expires_at,
                        c.last_tested_at, c.created_at, c.updated_at, owner, t.selection, t.suspended_at);
}

// Empty text counts as blank. Only the six ASCII whitespace characters are recognised, whatever
// the locale.
bool is_blank(std::string_view s) {
  for (char c : s) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') return false;
  }
  return true;
}

// One provider identity belongs to one connection: refuses when a row other
// than `self` (and `replaced`, the row a replacement takes over) holds it.
Status refuse_identity_held_elsewhere(app_store::Connection& db, const std::string& kind, const std::string& origin,
                                      const std::string& provider_user_id, const std::string& self,
                                      const std::string& replaced) {
  // Runs on the caller's connection inside its open transaction, before the caller writes. One
  // foreign holder is enough to refuse, hence LIMIT 1. A caller that replaces nothing passes its
  // own id for both exclusions.
  auto stmt = app_store::prepare(db,
                                 "SELECT account_id FROM provider_connection_metadata WHERE kind = ?1 AND origin = ?2 "
                                 "AND provider_user_id = ?3 AND account_id <> ?4 AND account_id <> ?5 LIMIT 1",
                                 kind, origin, provider_user_id, self, replaced);
  if (!stmt) return std::unexpected(store_error("cannot check provider identity", stmt.error()));
  auto row = stmt->step();
  if (!row) return std::unexpected(store_error("cannot check provider identity", row.error()));
  if (*row) {
    auto other = stmt->text(0);
    if (!other) return std::unexpected(store_error("cannot check provider identity", other.error()));
    // Names the id that holds the identity, so that the user can be led to that connection.
    return std::unexpected(KvrError::invalid_input("this provider identity is already connected as " + *other +
                                                   "; reconnect that connection instead"));
  }
  return {};
}

}  // namespace

// ---- accounts -----------------------------------------------------------------

Result<std::vector<ProviderAccount>> AccountStore::list() const {
  // The guard is declared before the statement and so destroyed after it: the statement is
  // finished while the lock is still held.
  KVR_TRY(app_store::Guard guard, store_.lock());
  auto stmt = app_store::Statement::prepare(guard.connection(), kListAccounts);
  if (!stmt) return std::unexpected(store_error("cannot list provider accounts", stmt.error()));
  std::vector<ProviderAccount> out;
  while (true) {
    auto row = stmt->step();
    if (!row) return std::unexpected(store_error("bad account row", row.error()));
    if (!*row) break;
    auto id = stmt->text(0);
    auto kind = stmt->text(1);
    auto login = stmt->text(2);
    auto display = stmt->text(3);
    auto avatar = stmt->optional_text(4);
    auto base = stmt->optional_text(5);
    auto scopes = stmt->text(6);
    auto state = stmt->text(7);
    auto orgs = stmt->text(8);
    // Checks the nine reads in column order and reports the first failure. If kind and state both
    // fail, the error of kind is returned. After this loop every result holds a value and may be
    // dereferenced.
    for (const app_store::SqlError* e :
         {id ? nullptr : &id.error(), kind ? nullptr : &kind.error(), login ? nullptr : &login.error(),
          display ? nullptr : &display.error(), avatar ? nullptr : &avatar.error(), base ? nullptr : &base.error(),
          scopes ? nullptr : &scopes.error(), state ? nullptr : &state.error(), orgs ? nullptr : &orgs.error()}) {
      if (e != nullptr) return std::unexpected(store_error("bad account row", *e));
    }
    ProviderAccount a;
    a.id = std::move(*id);
    // An enumeration text that does not parse or a corrupt list ends the whole listing with an
    // error; the row is not skipped.
    KVR_TRY(a.kind, parse_enum<git_domain::ProviderKind>(*kind));
    KVR_TRY(a.scopes, read_string_list(*scopes, "corrupt scopes"));
    KVR_TRY(a.state, parse_enum<ProviderAccountState>(*state));
    KVR_TRY(a.organizations, read_string_list(*orgs, "corrupt organizations"));
    a.login = std::move(*login);
    a.display_name = std::move(*display);
    a.avatar_color = std::move(*avatar);
    a.base_url = std::move(*base);
    out.push_back(std::move(a));
  }
  return out;
}

// Scans the full listing, so a corrupt row of another account makes this lookup fail too. An
// unknown id is an empty optional, not an error.
Result<std::optional<ProviderAccount>> AccountStore::get(std::string_view id) const {
  KVR_TRY(std::vector<ProviderAccount> all, list());
  for (auto& a : all) {
    if (a.id == id) return std::optional<ProviderAccount>(std::move(a));
  }
  return std::optional<ProviderAccount>();
}

Status AccountStore::remove(std::string_view id) const {
  KVR_TRY(app_store::Guard guard, store_.lock());
  // Deleting an id that does not exist matches no row and still counts as success.
  auto done = app_store::run(guard.connection(), "DELETE FROM provider_accounts WHERE id = ?1", std::string(id));
  if (!done) return std::unexpected(store_error("cannot delete account", done.error()));
  return {};
}

// Changes the account row alone and leaves a connection's metadata state as it was;
// ConnectionStore::set_state writes both.
Status AccountStore::set_state(std::string_view id, ProviderAccountState state) const {
  KVR_TRY(app_store::Guard guard, store_.lock());
  auto done = app_store::run(guard.connection(), "UPDATE provider_accounts SET state = ?2 WHERE id = ?1",
                             std::string(id), enum_str(state));
  if (!done) return std::unexpected(store_error("cannot update account state", done.error()));
  return {};
}

// ---- connections ----------------------------------------------------------------

bool visible_to(ProviderCredentialLocation location, const std::optional<std::string>& owner,
                const std::optional<std::string>& scope) {
  switch (location) {
    // Needs an owner and a scope that are equal. With owner "a", scope "a" sees the connection,
    // while scope "b" and the signed-out state do not; a row without an owner is hidden from all
    // scopes.
    case ProviderCredentialLocation::Gateway: return scope && owner && *owner == *scope;
    case ProviderCredentialLocation::LocalKeychain: return true;
    // Hidden only when owner and scope are both known and differ. Owner "a" is hidden from scope
    // "b" but visible when signed out, and a row without an owner is visible to every scope.
    case ProviderCredentialLocation::LocalKeychainWithGateway: return !(scope && owner && *owner != *scope);
  }
  // A value outside the listed cases is treated as not visible.
  return false;
}

Result<std::vector<OwnedConnection>> ConnectionStore::list_all_owned() const {
  KVR_TRY(app_store::Guard guard, store_.lock());
  auto stmt = app_store::Statement::prepare(guard.connection(), kListConnections);
  if (!stmt) return std::unexpected(store_error("cannot list provider connections", stmt.error()));
  std::vector<OwnedConnection> out;
  while (true) {
    auto row = stmt->step();
    if (!row) return std::unexpected(store_error("bad provider connection row", row.error()));
    if (!*row) break;
    // Raw columns are collected first and decoded afterwards, so NULL handling sits in one place.
    std::array<std::optional<std::string>, 21> col;
    for (int i = 0; i < 21; ++i) {
      // The nullable positions: avatar URL (6), the expiry and test times (13 to 15), the owner
      // (18), and the app selection and suspension time (19, 20). The other positions are filled
      // or the function has returned, which is what permits the plain *col[n] below. Keep this
      // list in step with kListConnections.
      const bool optional = i == 6 || i == 13 || i == 14 || i == 15 || i == 18 || i == 19 || i == 20;
      if (optional) {
        auto v = stmt->optional_text(i);
        if (!v) return std::unexpected(store_error("bad provider connection row", v.error()));
        col[static_cast<std::size_t>(i)] = std::move(*v);
      } else {
        auto v = stmt->text(i);
        if (!v) return std::unexpected(store_error("bad provider connection row", v.error()));
        col[static_cast<std::size_t>(i)] = std::move(*v);
      }
    }
    ProviderConnection c;
    // The selection column decides whether there is an installation; a suspension time without a
    // selection is ignored.
    if (col[19]) {
      KVR_TRY(ProviderAppRepositorySelection selection, parse_enum<ProviderAppRepositorySelection>(*col[19]));
      c.app_installation = ProviderAppInstallation{selection, col[20]};
    }
    KVR_TRY(c.kind, parse_enum<git_domain::ProviderKind>(*col[1]));
    KVR_TRY(c.auth_method, parse_enum<ProviderAuthMethod>(*col[7]));
    KVR_TRY(c.credential_location, parse_enum<ProviderCredentialLocation>(*col[8]));
    KVR_TRY(c.scopes, read_string_list(*col[9], "corrupt provider scopes"));
    KVR_TRY(c.state, parse_enum<ProviderConnectionState>(*col[10]));
    auto caps = git_domain::json::read_text<ProviderCapabilities>(*col[11]);
    if (!caps) return std::unexpected(KvrError::store("corrupt provider capabilities: " + caps.error().to_string()));
    c.capabilities = *caps;
    KVR_TRY(c.organizations, read_string_list(*col[12], "corrupt provider organizations"));
    c.id = std::move(*col[0]);
    c.origin = std::move(*col[2]);
    c.provider_user_id = std::move(*col[3]);
    c.login = std::move(*col[4]);
    c.display_name = std::move(*col[5]);
    c.avatar_url = std::move(col[6]);
    c.expires_at = std::move(col[13]);
    c.refresh_expires_at = std::move(col[14]);
    c.last_tested_at = std::move(col[15]);
    c.created_at = std::move(*col[16]);
    c.updated_at = std::move(*col[17]);
    // The owner stays beside the record because visible_to needs it for the scope decision.
    out.emplace_back(std::move(c), std::move(col[18]));
  }
  return out;
}

// Filters in memory, so the visibility rule lives in visible_to alone and not in a second SQL
// form. The order of the listing is kept.
Result<std::vector<ProviderConnection>> ConnectionStore::list_scoped(const std::optional<std::string>& scope) const {
  KVR_TRY(std::vector<OwnedConnection> all, list_all_owned());
  std::vector<ProviderConnection> out;
  for (auto& [connection, owner] : all) {
    if (visible_to(connection.credential_location, owner, scope)) out.push_back(std::move(connection));
  }
  return out;
}

// A connection hidden from the scope gives the same empty result as an id that does not exist, so
// a caller cannot tell the two apart.
Result<std::optional<ProviderConnection>> ConnectionStore::get_scoped(std::string_view id,
                                                                      const std::optional<std::string>& scope) const {
  KVR_TRY(std::vector<ProviderConnection> visible, list_scoped(scope));
  for (auto& c : visible) {
    if (c.id == id) return std::optional<ProviderConnection>(std::move(c));
  }
  return std::optional<ProviderConnection>();
}

// Looks up as if signed out. visible_to rejects gateway connections without a scope, so this
// returns none of them; use get_scoped with the owning product account for those.
Result<std::optional<ProviderConnection>> ConnectionStore::get(std::string_view id) const {
  return get_scoped(id, std::nullopt);
}

// Serves both keychain locations and stores no owner, so what it writes is visible to every scope.
// Gateway connections are turned away because without an owner no scope could see them.
Status ConnectionStore::upsert(const ProviderConnection& connection) const {
  if (connection.credential_location == ProviderCredentialLocation::Gateway) {
    return std::unexpected(KvrError::invalid_input("a gateway connection must be stored with its product account owner"));
  }
  return upsert_inner(connection, false, std::nullopt);
}

Status ConnectionStore::upsert_gateway_reconciled(const ProviderConnection& connection,
                                                  std::string_view product_account_id) const {
  // The mirror of the check in upsert: each entry point accepts only its own credential locations,
  // so a caller cannot skip the ownership checks by choosing the other one.
  if (connection.credential_location != ProviderCredentialLocation::Gateway) {
    return std::unexpected(KvrError::invalid_input("gateway reconciliation cannot persist a local credential"));
  }
  if (is_blank(product_account_id)) {
    return std::unexpected(KvrError::invalid_input("gateway reconciliation requires the signed-in product account id"));
  }
  return upsert_inner(connection, true, std::string(product_account_id));
}

Status ConnectionStore::upsert_inner(const ProviderConnection& c, bool gateway,
                                     const std::optional<std::string>& owner) const {
  KVR_TRY(app_store::Guard guard, store_.lock());
  auto& db = guard.connection();
  // Commit is reached only after both rows are written; any earlier return leaves the transaction
  // uncommitted. A deferred transaction takes no database lock until its first statement.
  auto tx = app_store::Transaction::begin(db, app_store::Transaction::Kind::Deferred);
  if (!tx) return std::unexpected(store_error("cannot start provider connection write", tx.error()));

  const auto kind = enum_str(c.kind);
  // An existing row under this id may be rewritten only if it is a gateway row that has no owner
  // yet or already belongs to this product account. A new id passes straight through.
  if (gateway) {
    auto stmt = app_store::prepare(
        db, "SELECT credential_location, product_account_id FROM provider_connection_metadata WHERE account_id = ?1",
        c.id);
    if (!stmt) return std::unexpected(store_error("cannot check gateway ownership", stmt.error()));
    auto row = stmt->step();
    if (!row) return std::unexpected(store_error("cannot check gateway ownership", row.error()));
    if (*row) {
      auto location_text = stmt->text(0);
      auto stored_owner = stmt->optional_text(1);
      if (!location_text) return std::unexpected(store_error("cannot check gateway ownership", location_text.error()));
      if (!stored_owner) return std::unexpected(store_error("cannot check gateway ownership", stored_owner.error()));
      KVR_TRY(ProviderCredentialLocation location, parse_enum<ProviderCredentialLocation>(*location_text));
      // The write below would replace the stored credential location, so a gateway record must not
      // land on a connection whose credential lives on the device.
      if (location != ProviderCredentialLocation::Gateway) {
        return std::unexpected(KvrError::invalid_input("this connection id belongs to a device-owned provider credential"));
      }
      // The owner is set on the gateway path, so this compares two ids: stored "a" against a given
      // "b" is refused. A stored NULL passes, and the write then records the given owner.
      if (*stored_owner && *stored_owner != owner) {
        return std::unexpected(KvrError::invalid_input("this gateway connection id belongs to a different product account"));
      }
    }
  } else {
    // Nothing is being replaced, so the connection's id is passed twice. Its own row does not
    // count as a conflict, which lets the same connection be saved again.
    KVR_TRY_STATUS(refuse_identity_held_elsewhere(db, kind, c.origin, c.provider_user_id, c.id, c.id));
  }

  const auto t = texts_of(c);
  // The account row goes first because the metadata row refers to it by id.
  if (auto w = write_account_row(db, c, t); !w) {
    return std::unexpected(store_error("cannot persist provider account", w.error()));
  }
  if (auto w = write_metadata_row(db, c, t, owner); !w) {
    return std::unexpected(store_error("cannot persist provider connection", w.error()));
  }
  if (auto done = tx->commit(); !done) return std::unexpected(store_error("cannot commit provider connection", done.error()));
  return {};
}

Status ConnectionStore::replace_preserving_links(std::string_view old_id, const ProviderConnection& replacement,
                                                 std::string_view product_account_id) const {
  KVR_TRY(app_store::Guard guard, store_.lock());
  auto& db = guard.connection();
  auto tx = app_store::Transaction::begin(db, app_store::Transaction::Kind::Deferred);
  if (!tx) return std::unexpected(store_error("cannot start connection replace", tx.error()));
  // The ids may come from the gateway: neither the row overwritten nor the
  // row retired may belong to another product account, and the identity
  // may not already be connected under a third id.
  for (const std::string& id : {std::string(old_id), replacement.id}) {
    auto stmt = app_store::prepare(db, "SELECT product_account_id FROM provider_connection_metadata WHERE account_id = ?1",
                                   id);
    if (!stmt) return std::unexpected(store_error("cannot check connection ownership", stmt.error()));
    auto row = stmt->step();
    if (!row) return std::unexpected(store_error("cannot check connection ownership", row.error()));
    // A missing row has no owner to protect. This is the normal case for a replacement id that has
    // not been stored before.
    if (!*row) continue;
    auto stored_owner = stmt->optional_text(0);
    if (!stored_owner) return std::unexpected(store_error("cannot check connection ownership", stored_owner.error()));
    // A NULL or empty owner counts as unowned and may be taken over. A stored "a" blocks product
    // account "b".
    if (*stored_owner && !(*stored_owner)->empty() && **stored_owner != product_account_id) {
      return std::unexpected(KvrError::invalid_input("this connection id belongs to a different product account"));
    }
  }
  {
    // The old row still exists at this point and usually holds the same identity, so it has to be
    // excluded as well; otherwise reconnecting an account under a new id would be refused.
    KVR_TRY_STATUS(refuse_identity_held_elsewhere(db, enum_str(replacement.kind), replacement.origin,
                                                  replacement.provider_user_id, replacement.id, std::string(old_id)));
  }
  const auto t = texts_of(replacement);
  if (auto w = write_account_row(db, replacement, t); !w) {
    return std::unexpected(store_error("cannot insert replacement account", w.error()));
  }
  // The owner is recorded whatever the credential location. For a keychain connection that also
  // has a gateway side, this hides it from other signed-in accounts.
  if (auto w = write_metadata_row(db, replacement, t, std::string(product_account_id)); !w) {
    return std::unexpected(store_error("cannot insert replacement connection metadata", w.error()));
  }
  // With equal ids the writes above have already updated the connection in place, and the delete
  // below would remove what was just stored.
  if (old_id != replacement.id) {
    // Links move after the new rows exist and before the old account goes. Replacing "c1" by "c2"
    // turns each link to "c1" into one to "c2", so none still names the old id when its row is
    // deleted.
    if (auto w = app_store::run(db, "UPDATE repository_provider_links SET connection_id = ?1 WHERE connection_id = ?2",
                                replacement.id, std::string(old_id));
        !w) {
      return std::unexpected(store_error("cannot migrate repository links", w.error()));
    }
    if (auto w = app_store::run(db, "DELETE FROM provider_accounts WHERE id = ?1", std::string(old_id)); !w) {
      return std::unexpected(store_error("cannot remove old connection", w.error()));
    }
  }
  if (auto done = tx->commit(); !done) return std::unexpected(store_error("cannot commit connection replace", done.error()));
  return {};
}

Status ConnectionStore::set_state(std::string_view id, ProviderConnectionState state,
                                  const std::optional<std::string>& last_tested_at) const {
  KVR_TRY(app_store::Guard guard, store_.lock());
  auto& db = guard.connection();
  auto tx = app_store::Transaction::begin(db, app_store::Transaction::Kind::Deferred);
  if (!tx) return std::unexpected(store_error("cannot start provider state write", tx.error()));
  // A missing test time keeps the stored one through COALESCE, so a state change without a test
  // does not erase when the last test ran. updated_at moves to the current time either way.
  if (auto w = app_store::run(db,
                              "UPDATE provider_connection_metadata SET state = ?2, last_tested_at = COALESCE(?3, "
                              "last_tested_at), updated_at = ?4 WHERE account_id = ?1",
                              std::string(id), enum_str(state), last_tested_at, git_domain::time::iso_now());
      !w) {
    return std::unexpected(store_error("cannot update provider connection state", w.error()));
  }
  // Same transaction as the metadata update, so the two states change together or not at all. An
  // unknown id matches no row in either table and still succeeds.
  if (auto w = app_store::run(db, "UPDATE provider_accounts SET state = ?2 WHERE id = ?1", std::string(id),
                              enum_str(account_state_of(state)));
      !w) {
    return std::unexpected(store_error("cannot update provider account state", w.error()));
  }
  if (auto done = tx->commit(); !done) return std::unexpected(store_error("cannot commit provider state", done.error()));
  return {};
}

Status ConnectionStore::remove(std::string_view id) const {
  KVR_TRY(app_store::Guard guard, store_.lock());
  // The listing joins on the account row, so once that is gone the connection no longer appears in
  // any read here. Removing an unknown id succeeds.
  auto done = app_store::run(guard.connection(), "DELETE FROM provider_accounts WHERE id = ?1", std::string(id));
  if (!done) return std::unexpected(store_error("cannot delete provider connection", done.error()));
  return {};
}

}  // namespace provider_adapters
