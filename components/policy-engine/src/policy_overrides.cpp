// Recorded overrides, the policy listing and the orchestrator's evaluator.

#include "git_domain/kvr_error.hpp"
#include "git_domain/log.hpp"
#include "git_domain/record.hpp"
#include "git_domain/time.hpp"
#include "git_domain/uuid.hpp"
#include "policy_engine/policy_engine.hpp"
#include "rule_catalogue.hpp"

namespace policy_engine {

namespace {

using git_domain::KvrError;
using git_domain::json::Value;

// Placeholders ?1 to ?7 follow the column list, and insert_override binds them by number.
// Reordering columns here without changing its index and value pairs would store texts under the
// wrong column.
constexpr std::string_view kInsertOverride =
    "INSERT INTO policy_overrides (id, operation_id, policy_id, policy_name, actor, reason, created_at)\n"
    "       VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";

// The column order is a contract with read_override, which reads positions 0 to 6 by number. No
// LIMIT applies, so an operation gets back all of its overrides, newest first.
constexpr std::string_view kOverridesOfOperation =
    "SELECT id, operation_id, policy_id, policy_name, actor, reason, created_at FROM policy_overrides "
    "WHERE operation_id = ?1 ORDER BY created_at DESC";

// Selects the same seven columns in the same order as the query above, so read_override serves
// both. Here ?1 is a row count and not an operation id.
constexpr std::string_view kNewestOverrides =
    "SELECT id, operation_id, policy_id, policy_name, actor, reason, created_at FROM policy_overrides "
    "ORDER BY created_at DESC LIMIT ?1";

// Writes one hit as one row. The connection has to come from a held store guard, as in
// record_override; no lock is taken here. Every failure comes back as the SqlError so that the
// caller can add its own context.
app_store::SqlStatus insert_override(app_store::Connection& connection, const std::string& operation_id,
                                     const PolicyHit& hit, const std::string& actor, const std::string& reason) {
  auto stmt = app_store::Statement::prepare(connection, kInsertOverride);
  if (!stmt) return std::unexpected(stmt.error());
  const std::string id = "pov-" + git_domain::new_uuid_v4();
  const std::string now = git_domain::time::iso_now();
  // The pairs hold pointers, so the texts are not copied into the list, and all of them outlive
  // the loop. Bind positions count from 1, unlike the result columns in read_override, which count
  // from 0. The first failed bind ends the insert before anything is executed.
  for (auto [index, value] : {std::pair<int, const std::string*>{1, &id}, {2, &operation_id}, {3, &hit.policy_id},
                              {4, &hit.policy_name}, {5, &actor}, {6, &reason}, {7, &now}}) {
    if (auto bound = stmt->bind(index, *value); !bound) return bound;
  }
  auto done = stmt->execute();
  if (!done) return std::unexpected(done.error());
  return {};
}

// Needs a statement whose last step() reported a row, and does not advance it. A column that
// cannot be read fails the whole row, so a half-filled PolicyOverride is never returned.
app_store::SqlResult<PolicyOverride> read_override(const app_store::Statement& stmt) {
  PolicyOverride row;
  auto id = stmt.text(0);
  if (!id) return std::unexpected(id.error());
  // Read as optional, so an override stored without an operation id is still listed, with an empty
  // optional in that field.
  auto operation_id = stmt.optional_text(1);
  if (!operation_id) return std::unexpected(operation_id.error());
  // The targets stand in SELECT order starting at column 2, so column - 2 is the index: column 4
  // lands in texts[2], the actor. A new column needs a change in the query, this array and the
  // loop bound together.
  std::string* texts[] = {&row.policy_id, &row.policy_name, &row.actor, &row.reason, &row.created_at};
  for (int column = 2; column < 7; ++column) {
    auto value = stmt.text(column);
    if (!value) return std::unexpected(value.error());
    *texts[column - 2] = std::move(*value);
  }
  row.id = std::move(*id);
  row.operation_id = std::move(*operation_id);
  return row;
}

// Lists rules without a check as well, told apart by "evaluated". The order is that of the
// catalogue, and an entry without a cover note carries an empty text, not a missing key.
Value catalogue_value() {
  Value out = Value::array();
  for (const auto& rule : rule_catalogue()) {
    out.push_back(Value{{"id", rule.id},
                        {"defaultEffect", git_domain::json::to_text(rule.default_effect)},
                        {"evaluated", rule.evaluated},
                        {"description", rule.description},
                        {"coverNote", rule.cover_note}});
  }
  return out;
}

}  // namespace

git_domain::Status PolicyEngine::record_override(const std::string& operation_id, const std::vector<PolicyHit>& hits,
                                                 const std::string& actor, const std::string& reason) const {
  // The guard lives until the method returns, so all hits of one call are written under a single
  // lock. With no hits, nothing is written and the call succeeds.
  KVR_TRY(auto guard, store_.lock());
  // Each row is its own statement: an override that was recorded stays
  // recorded even when a later one of the same call cannot be.
  for (const auto& hit : hits) {
    auto inserted = insert_override(guard.connection(), operation_id, hit, actor, reason);
    // Stops at the first failure; hits after it are not tried.
    if (!inserted) return git_domain::fail(KvrError::store("cannot record override: " + inserted.error().to_string()));
  }
  return {};
}

// With an id, returns that operation's overrides; without one, the newest overrides of all
// operations, at most kOverrideListLimit of them. No match gives an empty vector, not an error.
git_domain::Result<std::vector<PolicyOverride>> PolicyEngine::overrides_for(
    const std::optional<std::string>& operation_id) const {
  KVR_TRY(auto guard, store_.lock());
  auto failed = [](const app_store::SqlError& e) {
    return git_domain::fail(KvrError::store("cannot read overrides: " + e.to_string()));
  };
  auto stmt = app_store::Statement::prepare(guard.connection(), operation_id ? kOverridesOfOperation : kNewestOverrides);
  if (!stmt) return failed(stmt.error());
  // Both queries have exactly one placeholder, but of different kinds: a text id or an integer
  // limit. This condition must stay the same as the one that chose the query.
  auto bound = operation_id ? stmt->bind(1, *operation_id) : stmt->bind(1, std::int64_t{kOverrideListLimit});
  if (!bound) return failed(bound.error());
  std::vector<PolicyOverride> out;
  // step() yields false once the rows run out. An error midway drops the rows gathered so far, so
  // a caller never takes a partial list for a full one.
  for (;;) {
    auto more = stmt->step();
    if (!more) return failed(more.error());
    if (!*more) break;
    auto row = read_override(*stmt);
    if (!row) return failed(row.error());
    out.push_back(std::move(*row));
  }
  return out;
}

git_domain::Result<Value> PolicyEngine::list_policies() const {
  // Uses the strict load(), so one unreadable policy fails the listing instead of quietly
  // disappearing from it.
  KVR_TRY(auto policies, load());
  Value stored = Value::array();
  for (const auto& policy : policies) {
    stored.push_back(Value{{"id", policy.id},
                           {"name", policy.name},
                           {"scope", git_domain::json::to_text(policy.scope)},
                           {"locked", policy.locked},
                           {"source", policy.source},
                           {"document", policy.document}});
  }
  return Value{{"catalogue", catalogue_value()}, {"stored", std::move(stored)}};
}

PolicyDecision PolicyEngineEvaluator::evaluate(OperationType type, const Params& parameters,
                                               const OpFactsLite& facts) {
  return engine_.evaluate(type, parameters, facts);
}

git_domain::Status PolicyEngineEvaluator::record_override(const std::string& operation_id,
                                                          const std::vector<PolicyHit>& hits, const std::string& actor,
                                                          const std::string& reason) {
  auto recorded = engine_.record_override(operation_id, hits, actor, reason);
  // The failure is logged and also returned. The caller needs the returned status to stop an
  // operation whose approval could not be recorded.
  if (!recorded) {
    git_domain::log::warning("failed to record policy override", {{"error", recorded.error().to_text()}});
  }
  return recorded;
}

}  // namespace policy_engine
