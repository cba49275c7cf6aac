/*
 * Answers whether an agent lease stands in the way of moving a branch. A check runs down one path:
 * the repository's unreleased rows are read under the store's lock, decoded into lease records
 * once the lock is gone, narrowed to the branch and a live expiry, and then compared with the
 * asking session. Nothing is kept between calls apart from the store handle. A failure on the way
 * becomes a store error and is returned, so an operation is not let through on leases that could
 * not be read.
 */
#include "agent_runtime/leases.hpp"

#include "git_domain/enum_table.hpp"
#include "git_domain/json.hpp"
#include "git_domain/record.hpp"
#include "git_domain/time.hpp"

namespace agent_runtime::leases {

namespace {

using git_domain::KvrError;

// read_row takes these columns by position, 0 for id to 7 for scope, so a change to the list must
// be made there too. Expiry is left to active_for_branch, which compares parsed times, not text.
constexpr std::string_view kSelectLeases =
    "SELECT id, repository_id, branch, owner_session_id, base_oid, expires_at, allowed_operations_json, scope "
    "FROM branch_leases WHERE repository_id = ?1 AND released_at IS NULL";

struct LeaseRow {
  std::string id;
  std::string repository_id;
  std::string branch;
  std::optional<std::string> owner_session_id;
  std::string base_oid;
  std::string expires_at;
  std::string allowed_operations_json;
  std::string scope;
};

KvrError list_error(const app_store::SqlError& error) {
  return KvrError::store("cannot list branch leases: " + error.message);
}

// Stops at the first column that cannot be read as text and hands back that column's error. The
// owner goes through optional_text because NULL is a legal value there, while the other seven
// columns must hold text.
app_store::SqlResult<LeaseRow> read_row(const app_store::Statement& stmt) {
  LeaseRow row;
  auto take = [&](int index, std::string& into) -> app_store::SqlStatus {
    auto text = stmt.text(index);
    if (!text) return std::unexpected(text.error());
    into = std::move(*text);
    return {};
  };
  if (auto s = take(0, row.id); !s) return std::unexpected(s.error());
  if (auto s = take(1, row.repository_id); !s) return std::unexpected(s.error());
  if (auto s = take(2, row.branch); !s) return std::unexpected(s.error());
  auto owner = stmt.optional_text(3);
  if (!owner) return std::unexpected(owner.error());
  row.owner_session_id = std::move(*owner);
  if (auto s = take(4, row.base_oid); !s) return std::unexpected(s.error());
  if (auto s = take(5, row.expires_at); !s) return std::unexpected(s.error());
  if (auto s = take(6, row.allowed_operations_json); !s) return std::unexpected(s.error());
  if (auto s = take(7, row.scope); !s) return std::unexpected(s.error());
  return row;
}

}  // namespace

// Operations must be a JSON array of strings, whereas scope is matched as bare stored text without
// JSON quotes. Both are decoded before the record is filled, so a damaged row yields an error and
// no partial lease.
git_domain::Result<BranchLease> row_to_lease(std::string id, std::string repository_id, std::string branch,
                                             std::optional<std::string> owner_session_id, std::string base_oid,
                                             std::string expires_at, std::string_view allowed_operations_json,
                                             std::string_view scope) {
  auto operations = git_domain::json::read_text<std::vector<std::string>>(allowed_operations_json);
  if (!operations) return std::unexpected(KvrError::store("corrupt lease ops: " + operations.error().to_string()));
  auto lease_scope = git_domain::read_stored_text<git_domain::agents::LeaseScope>(scope);
  if (!lease_scope) return std::unexpected(KvrError::store("corrupt lease scope: " + lease_scope.error().to_string()));
  BranchLease lease;
  lease.id = std::move(id);
  lease.repository_id = std::move(repository_id);
  lease.branch = std::move(branch);
  lease.owner_session_id = std::move(owner_session_id);
  lease.base_oid = std::move(base_oid);
  lease.expires_at = std::move(expires_at);
  lease.allowed_operations = std::move(*operations);
  lease.scope = *lease_scope;
  return lease;
}

git_domain::Result<std::vector<BranchLease>> LeaseStore::for_repo(std::string_view repository_id) const {
  std::vector<LeaseRow> rows;
  {
    KVR_TRY(auto guard, store_.lock());
    auto stmt = app_store::prepare(*guard, kSelectLeases, repository_id);
    if (!stmt) return std::unexpected(list_error(stmt.error()));
    while (true) {
      auto more = stmt->step();
      if (!more) return std::unexpected(list_error(more.error()));
      if (!*more) break;
      auto row = read_row(*stmt);
      if (!row) return std::unexpected(list_error(row.error()));
      rows.push_back(std::move(*row));
    }
  }
  // Decoded after the connection is released.
  std::vector<BranchLease> leases;
  leases.reserve(rows.size());
  for (auto& row : rows) {
    // One undecodable row fails the whole list, whichever branch it belongs to.
    KVR_TRY(auto lease, row_to_lease(std::move(row.id), std::move(row.repository_id), std::move(row.branch),
                                     std::move(row.owner_session_id), std::move(row.base_oid),
                                     std::move(row.expires_at), row.allowed_operations_json, row.scope));
    leases.push_back(std::move(lease));
  }
  return leases;
}

git_domain::Result<std::optional<BranchLease>> LeaseStore::active_for_branch(std::string_view repository_id,
                                                                             std::string_view branch) const {
  KVR_TRY(auto leases, for_repo(repository_id));
  // The clock is read after the rows. With now at 1000, an expiry of 1000 has lapsed and 1001 is
  // still active.
  const std::int64_t now = git_domain::time::parse_iso8601(git_domain::time::iso_now()).value_or(0);
  for (auto& lease : leases) {
    if (lease.branch != branch) continue;
    const auto expires = git_domain::time::parse_iso8601(lease.expires_at);
    if (expires && *expires > now) return std::optional<BranchLease>(std::move(lease));
  }
  return std::optional<BranchLease>();
}

git_domain::Status LeaseStore::check(const std::string& repository_id, const std::string& branch,
                                     const std::optional<std::string>& agent_session_id) {
  KVR_TRY(auto active, active_for_branch(repository_id, branch));
  if (!active) return {};
  // Both sides must name a session: a lease without an owner matches nobody, and a caller without
  // a session never counts as the holder.
  if (agent_session_id && active->owner_session_id && *agent_session_id == *active->owner_session_id) return {};
  const std::string holder = "agent session " + active->owner_session_id.value_or("") + " (lease " + active->id +
                             ", expires " + active->expires_at + ")";
  return std::unexpected(KvrError::branch_lease_conflict(branch, holder));
}

}  // namespace agent_runtime::leases
