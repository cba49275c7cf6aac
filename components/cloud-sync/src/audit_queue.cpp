/*
 * Keeps audit events in the cloud_audit_queue table until the service accepts them. Enqueueing
 * stores an event's stable JSON with an HMAC over that text, and flushing recomputes the HMAC
 * before anything is sent, so both need the same audit key. Due rows are posted in one batch per
 * organisation; a row leaves the table after a 2xx answer or a failed integrity check, and
 * otherwise gets a later retry time. Each database step takes the store lock for itself, and none
 * is held during a request.
 */
#include "cloud_sync/audit_queue.hpp"

#include <algorithm>
#include <limits>
#include <map>

#include "crypto.hpp"
#include "cloud_sync/origin_policy.hpp"
#include "policy.hpp"
#include "git_domain/fill.hpp"
#include "git_domain/log.hpp"
#include "git_domain/time.hpp"
#include "git_domain/uuid.hpp"

namespace cloud_sync::audit {

using git_domain::text::textf;
namespace {

using git_domain::KvrError;
using git_domain::fail;

// Owns copies of the column values, so a row stays usable after the statement and the store lock
// are gone.
struct QueuedRow {
  std::string id;
  std::string org_id;
  std::string event_json;
  std::string integrity;
  std::uint32_t attempts = 0;
};

}  // namespace

// Doubles the wait with each attempt: 0 earlier attempts give 2 times the base, 3 give 16 times,
// and from 9 on the factor stays at 1024, all capped at kMaxRetrySeconds. Widening before the
// addition keeps the largest 32-bit count from wrapping to 0.
std::uint64_t retry_delay_seconds(std::uint32_t attempts) {
  const std::uint64_t shift = std::min<std::uint64_t>(static_cast<std::uint64_t>(attempts) + 1, 10);
  return std::min<std::uint64_t>(kBaseRetrySeconds << shift, kMaxRetrySeconds);
}

git_domain::Status AuditQueue::enqueue(std::string_view org_id, const nlohmann::json& event,
                                       std::string_view audit_key) {
  // The HMAC covers exactly the text that is stored, because flush recomputes it from the column
  // and not from a parsed event.
  const std::string event_json = policy::stable_json(event);
  const std::string integrity = crypto::hmac_sha256_hex(audit_key, event_json);
  KVR_TRY(auto guard, store_.lock());
  const std::string id = "aq-" + git_domain::new_uuid_v4();
  const std::string created_at = git_domain::time::iso_now();
  // ?5 fills both created_at and next_retry_at, so a new event is due at once.
  auto done = app_store::run(*guard,
                             "INSERT INTO cloud_audit_queue (id, org_id, event_json, integrity, created_at, attempts, "
                             "next_retry_at) VALUES (?1, ?2, ?3, ?4, ?5, 0, ?5)",
                             id, org_id, event_json, integrity, created_at);
  if (!done) return fail(KvrError::store(textf("cannot queue audit event: {}", done.error().message)));
  return {};
}

// Returns counts of rows, not of batches. A database error ends the flush early and returns no
// counts; rows already deleted or rescheduled stay so, and the others remain queued as they were.
git_domain::Result<AuditFlushCounts> AuditQueue::flush(const transport::CloudTransport& transport,
                                                       std::string_view origin, std::string_view session_token,
                                                       std::string_view audit_key, std::string_view now) {
  std::vector<QueuedRow> rows;
  {
    auto fail_read = [](const std::string& message) {
      return fail(KvrError::store(textf("cannot read audit queue: {}", message)));
    };
    // The guard lives only in this block, since delete_row and reschedule below lock the store
    // themselves and the requests should not hold up other database users.
    KVR_TRY(auto guard, store_.lock());
    // One flush takes at most the 100 oldest due rows; further ones wait for a later flush.
    auto stmt = app_store::prepare(*guard,
                                   "SELECT id, org_id, event_json, integrity, attempts FROM cloud_audit_queue "
                                   "WHERE next_retry_at <= ?1 ORDER BY created_at LIMIT 100",
                                   now);
    if (!stmt) return fail_read(stmt.error().message);
    while (true) {
      auto more = stmt->step();
      if (!more) return fail_read(more.error().message);
      if (!*more) break;
      QueuedRow row;
      auto id = stmt->text(0);
      auto org = stmt->text(1);
      auto event = stmt->text(2);
      auto integrity = stmt->text(3);
      auto attempts = stmt->int64(4);
      if (!id) return fail_read(id.error().message);
      if (!org) return fail_read(org.error().message);
      if (!event) return fail_read(event.error().message);
      if (!integrity) return fail_read(integrity.error().message);
      if (!attempts) return fail_read(attempts.error().message);
      // Checked before the narrowing cast, which would otherwise wrap: 4294967296 would turn into
      // 0 and restart the backoff.
      if (*attempts < 0 || *attempts > std::numeric_limits<std::uint32_t>::max()) {
        return fail_read(textf("attempts value {} is out of range", std::to_string(*attempts)));
      }
      rows.push_back(QueuedRow{*id, *org, *event, *integrity, static_cast<std::uint32_t>(*attempts)});
    }
  }

  AuditFlushCounts counts;
  // The pointers refer into `rows`, which must not grow or be moved from after this point.
  std::map<std::string, std::vector<const QueuedRow*>> by_org;  // ascending byte order of the ids
  for (const auto& row : rows) {
    // A row whose text no longer matches its HMAC is dropped for good and counted as corrupt, and
    // the loop goes on with the next one.
    if (!crypto::equal_in_constant_time(crypto::hmac_sha256_hex(audit_key, row.event_json), row.integrity)) {
      git_domain::log::warning("audit queue row failed integrity re-check; dropped", {{"id", row.id}});
      KVR_TRY_STATUS(delete_row(row.id));
      ++counts.corrupt;
      continue;
    }
    by_org[row.org_id].push_back(&row);
  }

  const std::string path = origin_policy::api_path("/audit/batch");
  for (const auto& [org_id, batch] : by_org) {
    nlohmann::json events = nlohmann::json::array();
    for (const QueuedRow* row : batch) {
      // Parsing without exceptions yields a discarded value for bad JSON. Anything but an object
      // becomes an empty object, because setting a member by name throws on an array or a number.
      nlohmann::json event = nlohmann::json::parse(row->event_json, nullptr, /*allow_exceptions=*/false);
      if (event.is_discarded()) event = nullptr;
      if (!event.is_object()) event = nlohmann::json::object();
      // Added after the HMAC was computed, so the value covers the event without this member; a
      // member of the same name in the event is overwritten.
      event["integrity"] = row->integrity;
      events.push_back(std::move(event));
    }
    const nlohmann::json body{{"events", std::move(events)}, {"orgId", org_id}};
    auto answer = transport.post_json(origin, path, body, session_token);
    // An error defers this organisation's rows only; the loop still tries the other organisations.
    if (!answer) {
      git_domain::log::info("audit flush deferred",
                            {{"orgId", org_id}, {"error", answer.error().code() + ": " + answer.error().what_happened()}});
      for (const QueuedRow* row : batch) {
        KVR_TRY_STATUS(reschedule(row->id, row->attempts, now));
        ++counts.pending;
      }
    } else if (answer->status >= 200 && answer->status <= 299) {
      for (const QueuedRow* row : batch) {
        KVR_TRY_STATUS(delete_row(row->id));
        ++counts.sent;
      }
    } else {
      git_domain::log::warning("audit batch rejected", {{"orgId", org_id}, {"status", std::to_string(answer->status)}});
      for (const QueuedRow* row : batch) {
        KVR_TRY_STATUS(reschedule(row->id, row->attempts, now));
        ++counts.failed;
      }
    }
  }
  return counts;
}

// `attempts` is the count read before this failure, while the SQL adds one to the stored value
// itself. An unreadable or negative `now` counts as 0, which puts the next retry near 1970 and so
// makes the row due at the next flush.
git_domain::Status AuditQueue::reschedule(std::string_view id, std::uint32_t attempts, std::string_view now) {
  const auto base = git_domain::time::parse_iso8601(now).value_or(0);
  const std::string next =
      git_domain::time::format_iso8601(static_cast<std::uint64_t>(std::max<std::int64_t>(base, 0)) +
                                       retry_delay_seconds(attempts));
  KVR_TRY(auto guard, store_.lock());
  auto done = app_store::run(
      *guard, "UPDATE cloud_audit_queue SET attempts = attempts + 1, next_retry_at = ?2 WHERE id = ?1", id, next);
  if (!done) return fail(KvrError::store(textf("cannot reschedule audit row: {}", done.error().message)));
  return {};
}

git_domain::Status AuditQueue::delete_row(std::string_view id) {
  KVR_TRY(auto guard, store_.lock());
  auto done = app_store::run(*guard, "DELETE FROM cloud_audit_queue WHERE id = ?1", id);
  if (!done) return fail(KvrError::store(textf("cannot drop audit row: {}", done.error().message)));
  return {};
}

// Counts every queued row, including those whose retry time has not come yet.
git_domain::Result<std::uint32_t> AuditQueue::pending_count() {
  auto fail_count = [](const std::string& message) {
    return fail(KvrError::store(textf("cannot count audit queue: {}", message)));
  };
  KVR_TRY(auto guard, store_.lock());
  auto stmt = app_store::prepare(*guard, "SELECT COUNT(*) FROM cloud_audit_queue");
  if (!stmt) return fail_count(stmt.error().message);
  auto row = stmt->step();
  if (!row) return fail_count(row.error().message);
  // COUNT(*) without grouping always yields one row, so column 0 is read without checking for an
  // end of rows.
  auto count = stmt->int64(0);
  if (!count) return fail_count(count.error().message);
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(*count, 0, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace cloud_sync::audit
