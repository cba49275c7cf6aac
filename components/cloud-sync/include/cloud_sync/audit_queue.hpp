#pragma once
// The offline queue of signed audit events (table cloud_audit_queue).
//
// Each event is stored as its stable JSON text with an HMAC-SHA-256 under
// this installation's audit key, survives restarts and sign-outs, and is
// uploaded per organisation in batches; a row leaves the queue only when the
// service accepts it or when it fails the integrity re-check, and is
// otherwise retried with a growing delay.

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app_store/store.hpp"
#include "cloud_sync/transport.hpp"
#include "git_domain/result.hpp"

namespace cloud_sync::audit {

inline constexpr int kFlushBatchRows = 100;
inline constexpr std::uint64_t kBaseRetrySeconds = 60;
inline constexpr std::uint64_t kMaxRetrySeconds = 3600;

struct AuditFlushCounts {
  std::uint32_t sent = 0;     // accepted and removed
  std::uint32_t pending = 0;  // kept: the request failed or was refused with an error
  std::uint32_t failed = 0;   // kept: answered with a status outside 200-299
  std::uint32_t corrupt = 0;  // removed: failed the integrity re-check
  friend bool operator==(const AuditFlushCounts&, const AuditFlushCounts&) = default;
};

// The delay before the next attempt of a row that has failed `attempts`
// times before this failure: 120 s, doubling, at most an hour.
std::uint64_t retry_delay_seconds(std::uint32_t attempts);

class AuditQueue {
 public:
  explicit AuditQueue(app_store::Store store) : store_(std::move(store)) {}

  git_domain::Status enqueue(std::string_view org_id, const nlohmann::json& event, std::string_view audit_key);
  git_domain::Result<AuditFlushCounts> flush(const transport::CloudTransport& transport, std::string_view origin,
                                             std::string_view session_token, std::string_view audit_key,
                                             std::string_view now);
  git_domain::Status reschedule(std::string_view id, std::uint32_t attempts, std::string_view now);
  git_domain::Status delete_row(std::string_view id);
  git_domain::Result<std::uint32_t> pending_count();

 private:
  app_store::Store store_;
};

}  // namespace cloud_sync::audit
