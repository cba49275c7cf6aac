/*
 * Holds the built-in rules as one constant table and offers it whole or by id. The table fixes the
 * order in which rules are walked and the effect that applies when a policy document names none.
 * Its ids are the link to evaluate_rule, which compares against the same spellings, so an id
 * changed in one place only would lose its check without any error. Since the table is constant
 * static data, references and pointers to it stay valid for the whole run.
 */
#include "rule_catalogue.hpp"

namespace policy_engine {

namespace {

// Fields are positional: id, default effect, evaluated, description, cover note. An entry beyond
// kRuleCount does not compile, but one too few does and leaves an empty entry at the end, so
// change the count along with the table. In the last note the literal is split before 13 because a
// hex escape would otherwise take in those digits.
constexpr std::array<RuleMeta, kRuleCount> kCatalogue{{
    {"protected-branches", PolicyEffect::Blocking, true,
     "Protected branches reject force pushes, deletion, and hard resets.", ""},
    {"disallow-unconditional-force-push", PolicyEffect::Blocking, true, "Force push without a lease basis is refused.",
     ""},
    {"require-fresh-fetch-before-force-with-lease", PolicyEffect::Advisory, false,
     "Fetch freshness cannot be verified deterministically offline.",
     "Advisory note only in v1 (SAFE-009 lease re-validation runs at execution)."},
    {"require-simulation-for-destructive", PolicyEffect::ApprovalRequired, true,
     "Hard reset, clean, and rebase of published work need a simulated preview or an explicit override.", ""},
    {"require-capsule-before-selected-operations", PolicyEffect::Blocking, false,
     "Capsules before caution/destructive operations.",
     "Engine-enforced since P2 (checkpoint policy blocks without one)."},
    {"restrict-no-verify", PolicyEffect::Blocking, true, "--no-verify hook bypass is refused.", ""},
    {"require-commit-signing", PolicyEffect::Warning, true, "Commits should be signed.", ""},
    {"allowed-author-domains", PolicyEffect::Warning, true, "Author email domains are restricted.", ""},
    {"restrict-hooks-filters-untrusted", PolicyEffect::Warning, false, "Hooks/filters in untrusted repositories.",
     "Declared; enforcement lands with hook management."},
    {"restrict-agent-paths-and-git-actions", PolicyEffect::Blocking, false, "Agent path/git restrictions.",
     "Enforced by the P8 agent shim (AGENT-005/006)."},
    {"branch-naming-convention", PolicyEffect::Warning, true, "Branch names follow the convention.", ""},
    {"commit-message-convention", PolicyEffect::Warning, true, "Commit messages follow the convention.", ""},
    {"require-validation-commands", PolicyEffect::Warning, false, "Validation commands before selected commits.",
     "Covered by the P7 composer validation allowlist."},
    {"capsule-retention-cloud-sync-rules", PolicyEffect::Advisory, false, "Capsule retention and cloud-sync rules.",
     "Covered by the P9 sync opt-in design."},
    {"approved-ai-providers-and-redaction", PolicyEffect::Blocking, false,
     "Approved AI providers and redaction requirements.",
     "Covered structurally: explicit provider per call, class gates, redaction (\xC2\xA7" "13)."},
}};

}  // namespace

const std::array<RuleMeta, kRuleCount>& rule_catalogue() { return kCatalogue; }

// Compares the id exactly, including case, and returns nullptr for an unknown one.
const RuleMeta* find_rule(std::string_view id) {
  for (const auto& rule : kCatalogue) {
    if (rule.id == id) return &rule;
  }
  return nullptr;
}

}  // namespace policy_engine
