#include "policy_engine/policy_engine.hpp"

#include <algorithm>
#include <map>

#include "git_domain/kvr_error.hpp"
#include "git_domain/log.hpp"
#include "git_domain/record.hpp"
#include "rule_catalogue.hpp"
#include "rules.hpp"

namespace policy_engine {

namespace {

using git_domain::KvrError;
using git_domain::collaboration::PolicyEffect;
using git_domain::json::Value;

// A local_policies row as stored, before its document is parsed.
struct StoredRow {
  std::string id;
  std::string scope;
  std::string name;
  std::string document_json;
  std::int64_t locked = 0;
  std::string source;
};

// One local_policies row, or why it cannot be used.
using RowReading = git_domain::Result<StoredRow>;

// Reads every row; a row whose columns have the wrong types is one failed
// reading, the others are still read. Failing to run the query at all fails
// the whole read.
git_domain::Result<std::vector<RowReading>> read_local_rows(const app_store::Store& store) {
  KVR_TRY(auto guard, store.lock());
  auto failed = [](const app_store::SqlError& e) { return KvrError::store("cannot load policies: " + e.to_string()); };
  auto stmt = app_store::Statement::prepare(
      guard.connection(), "SELECT id, scope, name, document_json, locked, source FROM local_policies ORDER BY created_at");
  if (!stmt) return git_domain::fail(failed(stmt.error()));
  std::vector<RowReading> rows;
  for (;;) {
    auto more = stmt->step();
    if (!more) return git_domain::fail(failed(more.error()));
    if (!*more) break;
    auto row = [&]() -> RowReading {
      auto id = stmt->text(0);
      if (!id) return git_domain::fail(failed(id.error()));
      auto scope = stmt->text(1);
      if (!scope) return git_domain::fail(failed(scope.error()));
      auto name = stmt->text(2);
      if (!name) return git_domain::fail(failed(name.error()));
      auto document = stmt->text(3);
      if (!document) return git_domain::fail(failed(document.error()));
      auto locked = stmt->int64(4);
      if (!locked) return git_domain::fail(failed(locked.error()));
      auto source = stmt->text(5);
      if (!source) return git_domain::fail(failed(source.error()));
      return StoredRow{std::move(*id), std::move(*scope), std::move(*name), std::move(*document), *locked,
                       std::move(*source)};
    }();
    rows.push_back(std::move(row));
  }
  return rows;
}

git_domain::Result<LoadedPolicy> decode_row(StoredRow row) {
  auto node = git_domain::json::parse(row.document_json);
  if (!node) return git_domain::fail(KvrError::store("corrupt policy document: " + node.error().to_string()));
  auto document = git_domain::json::read<Value>(*node);
  if (!document) return git_domain::fail(KvrError::store("corrupt policy document: " + document.error().to_string()));
  auto scope = git_domain::json::from_text<PolicyScope>(row.scope);
  if (!scope) {
    return git_domain::fail(KvrError::invalid_input("unknown policy scope \"" + row.scope +
                                                    "\" (organization|team|workspace|repository)"));
  }
  return LoadedPolicy{std::move(row.id), std::move(row.name), std::move(row.source), std::move(*document),
                      row.locked != 0, *scope};
}

// The entry that switches `rule_id` on in a document: the first element of
// "rules" naming it, as an empty object for a bare id. Nothing when the
// document does not name the rule or is not shaped as a policy document.
std::optional<Value> rule_entry(const Value& document, std::string_view rule_id) {
  if (!document.is_object()) return std::nullopt;
  auto rules = document.find("rules");
  if (rules == document.end() || !rules->is_array()) return std::nullopt;
  for (const auto& element : *rules) {
    if (element.is_string() && element.get_ref<const std::string&>() == rule_id) return Value::object();
    if (element.is_object()) {
      auto id = element.find("id");
      if (id != element.end() && id->is_string() && id->get_ref<const std::string&>() == rule_id) return element;
    }
  }
  return std::nullopt;
}

// The entry's own "effect" when it is exactly one of the effect texts,
// otherwise the catalogue's default.
PolicyEffect effect_of(const Value& entry, PolicyEffect fallback) {
  auto it = entry.find("effect");
  if (it == entry.end() || !it->is_string()) return fallback;
  return git_domain::json::from_text<PolicyEffect>(it->get_ref<const std::string&>()).value_or(fallback);
}

std::string precedence_note(std::size_t superseded) {
  return "supersedes " + std::to_string(superseded) + " lower-precedence polic" + (superseded == 1 ? "y" : "ies");
}

}  // namespace

PolicyEngine::PolicyEngine(app_store::Store store)
    : store_(store.clone()), org_source_(std::make_shared<CachedOrgPolicySource>(std::move(store))) {}

PolicyEngine::PolicyEngine(app_store::Store store, std::shared_ptr<const OrgPolicySource> org_source)
    : store_(std::move(store)), org_source_(std::move(org_source)) {}

std::optional<Value> PolicyEngine::fresh_cached_org_doc() const {
  if (!org_source_) return std::nullopt;
  return org_source_->fresh_document();
}

git_domain::Result<std::vector<LoadedPolicy>> PolicyEngine::load() const {
  std::vector<LoadedPolicy> policies;
  if (auto org = fresh_cached_org_doc()) {
    policies.push_back({std::string(kOrgPolicyId), std::string(kOrgPolicyName), std::string(kOrgPolicySource),
                        std::move(*org), true, PolicyScope::Organization});
  }
  KVR_TRY(auto rows, read_local_rows(store_));
  for (auto& row : rows) {
    if (!row) return git_domain::fail(std::move(row.error()));
    KVR_TRY(auto policy, decode_row(std::move(*row)));
    policies.push_back(std::move(policy));
  }
  return policies;
}

UsablePolicies PolicyEngine::load_usable() const {
  UsablePolicies usable;
  if (auto org = fresh_cached_org_doc()) {
    usable.policies.push_back({std::string(kOrgPolicyId), std::string(kOrgPolicyName),
                               std::string(kOrgPolicySource), std::move(*org), true, PolicyScope::Organization});
  }
  auto rows = read_local_rows(store_);
  if (!rows) {
    usable.problems.push_back(std::move(rows.error()));
    return usable;
  }
  for (auto& row : *rows) {
    auto policy = row ? decode_row(std::move(*row)) : git_domain::Result<LoadedPolicy>(std::unexpected(row.error()));
    if (!policy) {
      usable.problems.push_back(std::move(policy.error()));
      continue;
    }
    usable.policies.push_back(std::move(*policy));
  }
  return usable;
}

PolicyDecision PolicyEngine::evaluate(OperationType type, const Params& parameters, const OpFactsLite& facts) const {
  // A damaged row must not switch the other rules off: it is skipped and
  // reported, and every readable policy (the organisation's first) still
  // applies.
  const UsablePolicies usable = load_usable();
  for (const auto& problem : usable.problems) {
    git_domain::log::warning("a stored policy cannot be read and is not applied", {{"error", problem.to_text()}});
  }
  const auto& policies = usable.policies;

  const std::string branch = facts.branch.value_or(std::string());
  const std::string email = facts.user_email.value_or(std::string());
  const std::string lease_basis = facts.lease_basis.value_or(std::string());
  const RuleContext context{type, &parameters, branch, email, facts.upstream.has_value(), lease_basis};

  // Hits grouped by rule id; the map keeps the ids in ascending byte order,
  // which is the order both precedence and the final list use.
  std::map<std::string, std::vector<PolicyHit>, std::less<>> groups;
  for (const auto& policy : policies) {
    for (const auto& rule : rule_catalogue()) {
      if (!rule.evaluated) continue;
      auto entry = rule_entry(policy.document, rule.id);
      if (!entry) continue;
      auto message = evaluate_rule(rule.id, *entry, context);
      if (!message) continue;
      groups[std::string(rule.id)].push_back(PolicyHit{policy.id, policy.name, std::string(rule.id),
                                                       effect_of(*entry, rule.default_effect), std::move(*message),
                                                       policy.source, policy.scope, std::nullopt});
    }
  }

  auto locked_policy = [&](const std::string& policy_id) {
    auto it = std::find_if(policies.begin(), policies.end(), [&](const auto& p) { return p.id == policy_id; });
    return it != policies.end() && it->locked;
  };

  // The broadest scope wins a rule, a locked policy before an unlocked one of
  // the same scope; the winner keeps its own effect even when a narrower
  // policy asked for a stronger one.
  std::vector<PolicyHit> winners;
  for (auto& [rule_id, hits] : groups) {
    std::stable_sort(hits.begin(), hits.end(), [&](const PolicyHit& a, const PolicyHit& b) {
      if (a.scope != b.scope) return a.scope < b.scope;
      return locked_policy(a.policy_id) && !locked_policy(b.policy_id);
    });
    PolicyHit winner = std::move(hits.front());
    if (hits.size() >= 2) winner.precedence_note = precedence_note(hits.size() - 1);
    winners.push_back(std::move(winner));
  }

  auto with_effects = [&](std::initializer_list<PolicyEffect> effects) {
    std::vector<PolicyHit> out;
    for (const auto& hit : winners) {
      if (std::find(effects.begin(), effects.end(), hit.effect) != effects.end()) out.push_back(hit);
    }
    return out;
  };
  if (auto blocking = with_effects({PolicyEffect::Blocking}); !blocking.empty()) {
    return PolicyDecision::block(std::move(blocking));
  }
  if (auto approval = with_effects({PolicyEffect::ApprovalRequired}); !approval.empty()) {
    return PolicyDecision::approval_required(std::move(approval));
  }
  if (auto warnings = with_effects({PolicyEffect::Advisory, PolicyEffect::Warning}); !warnings.empty()) {
    return PolicyDecision::warn(std::move(warnings));
  }
  return PolicyDecision::allow();
}

}  // namespace policy_engine
