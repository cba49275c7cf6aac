/*
 * Keeps two tables of the app database: which provider repository a local remote is linked to, and
 * cached provider answers with their etags. Each method takes the store lock, runs one SQL
 * statement and turns a failed statement into a store error with a short prefix. Writes are single
 * upserts, so a row is replaced whole and needs no earlier read.
 */
#include "provider_adapters/repository_link_store.hpp"

#include "app_store/sqlite.hpp"
#include "git_domain/kvr_error.hpp"
#include "git_domain/time.hpp"
#include "store_error.hpp"

namespace provider_adapters {

using git_domain::KvrError;
using git_domain::Result;
using git_domain::Status;
using git_domain::collaboration::RepositoryProviderLink;

namespace {
using detail::store_error;
}  // namespace

Result<std::vector<RepositoryProviderLink>> RepositoryLinkStore::for_repository(std::string_view repository_id) const {
  // Declared before the statement and so destroyed after it: the rows are stepped through and the
  // statement is released while the guard is still held.
  KVR_TRY(app_store::Guard guard, store_.lock());
  auto stmt = app_store::prepare(guard.connection(),
                                 "SELECT repository_id, remote_name, connection_id, provider_repository_id, namespace, "
                                 "name, web_url, linked_at FROM repository_provider_links WHERE repository_id = ?1 "
                                 "ORDER BY remote_name",
                                 std::string(repository_id));
  if (!stmt) return std::unexpected(store_error("cannot read provider links", stmt.error()));
  std::vector<RepositoryProviderLink> out;
  // A step has three outcomes: an error, a row, or false at the end. A row that cannot be read
  // fails the whole call, so callers do not get a list that is silently short.
  while (true) {
    auto row = stmt->step();
    if (!row) return std::unexpected(store_error("bad provider link row", row.error()));
    if (!*row) break;
    RepositoryProviderLink link;
    // The order of these pointers must match the first six columns of the SELECT. Changing one
    // without the other would put texts into the wrong fields without any error.
    std::string* texts[] = {&link.repository_id, &link.remote_name, &link.connection_id, &link.provider_repository_id,
                            &link.namespace_, &link.name};
    for (int i = 0; i < 6; ++i) {
      auto v = stmt->text(i);
      if (!v) return std::unexpected(store_error("bad provider link row", v.error()));
      *texts[i] = std::move(*v);
    }
    // Read as optional, because a link may be stored without a web address.
    auto web = stmt->optional_text(6);
    if (!web) return std::unexpected(store_error("bad provider link row", web.error()));
    link.web_url = std::move(*web);
    auto linked = stmt->text(7);
    if (!linked) return std::unexpected(store_error("bad provider link row", linked.error()));
    link.linked_at = std::move(*linked);
    out.push_back(std::move(link));
  }
  return out;
}

Status RepositoryLinkStore::upsert(const RepositoryProviderLink& l) const {
  KVR_TRY(app_store::Guard guard, store_.lock());
  // Repository and remote name together are the key, so linking "origin" again overwrites its row.
  // All other columns are set from the new link, and an absent web address clears the stored one.
  auto done = app_store::run(
      guard.connection(),
      "INSERT INTO repository_provider_links ( repository_id, remote_name, connection_id, provider_repository_id, "
      "namespace, name, web_url, linked_at ) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) ON CONFLICT (repository_id, "
      "remote_name) DO UPDATE SET connection_id = ?3, provider_repository_id = ?4, namespace = ?5, name = ?6, "
      "web_url = ?7, linked_at = ?8",
      l.repository_id, l.remote_name, l.connection_id, l.provider_repository_id, l.namespace_, l.name, l.web_url,
      l.linked_at);
  if (!done) return std::unexpected(store_error("cannot link provider repository", done.error()));
  return {};
}

Status RepositoryLinkStore::remove(std::string_view repository_id, std::string_view remote_name) const {
  KVR_TRY(app_store::Guard guard, store_.lock());
  // Deleting a link that does not exist also succeeds, since the number of rows removed is not
  // looked at.
  auto done = app_store::run(guard.connection(),
                             "DELETE FROM repository_provider_links WHERE repository_id = ?1 AND remote_name = ?2",
                             std::string(repository_id), std::string(remote_name));
  if (!done) return std::unexpected(store_error("cannot unlink provider repository", done.error()));
  return {};
}

Result<std::optional<CacheEntry>> ProviderCache::get(std::string_view key) const {
  KVR_TRY(app_store::Guard guard, store_.lock());
  auto stmt = app_store::prepare(guard.connection(),
                                 "SELECT etag, payload_json, cached_at FROM provider_cache WHERE cache_key = ?1",
                                 std::string(key));
  if (!stmt) return std::unexpected(store_error("cannot read cache", stmt.error()));
  auto row = stmt->step();
  if (!row) return std::unexpected(store_error("cannot read cache", row.error()));
  // A miss is a success holding an empty optional, which callers can tell apart from a failed
  // read.
  if (!*row) return std::optional<CacheEntry>();
  auto etag = stmt->optional_text(0);
  auto payload = stmt->text(1);
  auto cached_at = stmt->text(2);
  if (!etag) return std::unexpected(store_error("cannot read cache", etag.error()));
  if (!payload) return std::unexpected(store_error("cannot read cache", payload.error()));
  if (!cached_at) return std::unexpected(store_error("cannot read cache", cached_at.error()));
  return std::optional<CacheEntry>(CacheEntry{std::move(*etag), std::move(*payload), std::move(*cached_at)});
}

Status ProviderCache::put(std::string_view key, const std::optional<std::string>& etag, std::string_view payload) const {
  const auto now = git_domain::time::iso_now();
  KVR_TRY(app_store::Guard guard, store_.lock());
  // The etag is replaced together with the payload, even by null; keeping the old one would pair
  // it with an answer it does not describe. The payload is stored as plain text and is not checked
  // to be JSON.
  auto done = app_store::run(guard.connection(),
                             "INSERT INTO provider_cache (cache_key, etag, payload_json, cached_at) VALUES (?1, ?2, ?3, "
                             "?4) ON CONFLICT (cache_key) DO UPDATE SET etag = ?2, payload_json = ?3, cached_at = ?4",
                             std::string(key), etag, std::string(payload), now);
  if (!done) return std::unexpected(store_error("cannot write cache", done.error()));
  return {};
}

}  // namespace provider_adapters
