#pragma once
// The four process-wide mutexes of the broker: the record mutex of a key is
// held for a whole broker call, its native mutex for one secret-store
// operation. "cloud/audit-key" has its own pair at both levels.
// Lock order: record mutex, native mutex, then the database connection; the
// native mutex is never held while the database is locked.

#include <mutex>
#include <string_view>

namespace credential_broker::locks {

inline bool is_audit_key(std::string_view key) { return key == "cloud/audit-key"; }

inline std::mutex& record_mutex(std::string_view key) {
  static std::mutex credential_record_operations;
  static std::mutex audit_credential_record_operations;
  return is_audit_key(key) ? audit_credential_record_operations : credential_record_operations;
}

inline std::mutex& native_mutex(std::string_view key) {
  static std::mutex native_credential_operations;
  static std::mutex native_audit_credential_operations;
  return is_audit_key(key) ? native_audit_credential_operations : native_credential_operations;
}

}  // namespace credential_broker::locks
