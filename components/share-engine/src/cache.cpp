/*
 * Keeps the last fetched share list of each account, organisation and repository in a SQLite
 * table, one JSON payload per share. A ShareCacheKey can be built only from three non-blank parts,
 * and open prepares the table before it hands out a cache. From then on replace swaps the whole
 * list of one key inside a single transaction, under the store's lock. Failures of the database or
 * the serialiser come back as store errors with a short prefix naming the step.
 */
#include "share_engine/cache.hpp"

#include "app_store/sqlite.hpp"
#include "git_domain/record.hpp"

namespace share_engine::cache {

using app_store::Statement;
using app_store::Transaction;
using git_domain::fail;
using git_domain::KvrError;
using git_domain::Result;
using git_domain::Status;

namespace {

// IF NOT EXISTS makes this harmless to run on each open, but it also means that editing a column
// here leaves an existing table as it was. The cascade works only on connections with foreign keys
// switched on, which SQLite decides per connection.
constexpr std::string_view kCreateTable = R"sql(
CREATE TABLE IF NOT EXISTS share_cache (
  account_id TEXT NOT NULL,
  org_id TEXT NOT NULL,
  repository_id TEXT NOT NULL REFERENCES repositories(id) ON DELETE CASCADE,
  share_id TEXT NOT NULL,
  payload_json TEXT NOT NULL CHECK (json_valid(payload_json)),
  fetched_at TEXT NOT NULL,
  PRIMARY KEY (account_id, org_id, repository_id, share_id)
);
CREATE INDEX IF NOT EXISTS idx_share_cache_context
  ON share_cache(account_id, org_id, repository_id, fetched_at);
)sql";

// Leaves out share_id so that shares missing from the new list disappear too.
constexpr std::string_view kDeleteContext = R"sql(DELETE FROM share_cache
                       WHERE account_id = ?1 AND org_id = ?2 AND repository_id = ?3)sql";

// A plain INSERT, so a share id that occurs twice in one list breaks the primary key and fails the
// replacement.
constexpr std::string_view kInsertShare = R"sql(INSERT INTO share_cache
                            (account_id, org_id, repository_id, share_id, payload_json, fetched_at)
                          VALUES (?1, ?2, ?3, ?4, ?5, ?6))sql";

// True for empty text as well, since the loop then finds nothing to object to. Only ASCII white
// space counts.
bool blank(std::string_view text) {
  for (char c : text) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f') return false;
  }
  return true;
}

KvrError store_error(std::string_view what, std::string_view detail) {
  return KvrError::store(std::string(what) + ": " + std::string(detail));
}

// The share's JSON as the share record's writer gives it, compact.
Result<std::string> share_payload(const git_domain::sharing_types::Share& share) {
  // Turns exceptions from the writer into a Result, so that replace can leave through its normal
  // error path.
  try {
    std::string text;
    text.reserve(128);
    text += git_domain::json::write_text(share);
    return text;
  } catch (const std::exception& e) {
    return fail(store_error("cannot serialize a share for the cache", e.what()));
  }
}

}  // namespace

// The parts are tested for blankness but stored as given, without trimming: " a" and "a" are
// different keys.
Result<ShareCacheKey> ShareCacheKey::create(std::string_view account_id, std::string_view org_id,
                                            std::string_view repository_id) {
  const std::pair<std::string_view, std::string_view> parts[] = {
      {account_id, "account"}, {org_id, "organization"}, {repository_id, "repository"}};
  for (const auto& [value, name] : parts) {
    if (blank(value)) {
      return fail(KvrError::invalid_input("a cached share list is keyed by an explicit " + std::string(name) +
                                          "; an empty one would match rows belonging to another context"));
    }
  }
  return ShareCacheKey(std::string(account_id), std::string(org_id), std::string(repository_id));
}

Result<ShareCache> ShareCache::open(app_store::Store store) {
  {
    // The inner scope releases the lock before the store is moved into the cache below.
    KVR_TRY(auto guard, store.lock());
    auto created = guard->execute_batch(kCreateTable);
    if (!created) return fail(store_error("cannot prepare share cache", created.error().message));
  }
  return ShareCache(std::move(store));
}

// An empty list is valid: the old rows go, none are added, and fetched_at is then stored nowhere.
Status ShareCache::replace(const ShareCacheKey& key, const std::vector<git_domain::sharing_types::Share>& shares,
                           std::string_view fetched_at) const {
  // Declared first so that it is destroyed last; the transaction and the statements use the
  // connection it guards.
  KVR_TRY(auto guard, store_.lock());
  // Deferred means SQLite takes the write lock at the first write, here the DELETE, so a busy
  // database shows up there rather than at the start.
  auto tx = Transaction::begin(*guard, Transaction::Kind::Deferred);
  if (!tx) return fail(store_error("cannot start the share cache write", tx.error().message));

  auto cleared = [&]() -> app_store::SqlStatus {
    auto stmt = Statement::prepare(*guard, kDeleteContext);
    if (!stmt) return std::unexpected(stmt.error());
    if (auto bound = app_store::bind_all(*stmt, key.account_id(), key.org_id(), key.repository_id()); !bound) {
      return bound;
    }
    auto done = stmt->execute();
    if (!done) return std::unexpected(done.error());
    return {};
  }();
  if (!cleared) return fail(store_error("cannot clear the share cache", cleared.error().message));

  auto insert = Statement::prepare(*guard, kInsertShare);
  if (!insert) return fail(store_error("cannot cache a share", insert.error().message));
  for (const auto& share : shares) {
    KVR_TRY(const std::string payload, share_payload(share));
    // The statement is reused for each share, and SQLite refuses new bindings on one that has been
    // stepped and not reset.
    insert->reset();
    auto inserted = [&]() -> app_store::SqlStatus {
      if (auto bound = app_store::bind_all(*insert, key.account_id(), key.org_id(), key.repository_id(), share.id,
                                           payload, fetched_at);
          !bound) {
        return bound;
      }
      auto done = insert->execute();
      if (!done) return std::unexpected(done.error());
      return {};
    }();
    if (!inserted) return fail(store_error("cannot cache a share", inserted.error().message));
  }

  // Each earlier failure returns before this point, so a half-written list is never committed.
  auto committed = tx->commit();
  if (!committed) return fail(store_error("cannot commit the share cache write", committed.error().message));
  return {};
}

}  // namespace share_engine::cache
