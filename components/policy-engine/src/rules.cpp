/*
 * Turns one rule id, the document entry that switched it on and the facts of an operation into a
 * hit message or nothing. evaluate_rule picks the check by id; the checks read operation
 * parameters through param and param_is, and their lists from the entry through str_list. No state
 * is kept between calls, so a result depends on the arguments alone. How severe a hit is gets
 * decided elsewhere: a check returns just its text.
 */
#include "rules.hpp"

#include <algorithm>
#include <array>
#include <span>

namespace policy_engine {

namespace {

using git_domain::json::Value;

// Used when the entry's "branches" gives no texts. A list in the entry replaces these names and
// does not add to them: with ["release"], main is no longer protected.
constexpr std::array<std::string_view, 2> kDefaultProtectedBranches{"main", "master"};
constexpr std::array<std::string_view, 6> kDefaultCommitPrefixes{"feat", "fix", "chore", "docs", "test", "refactor"};

constexpr std::string_view kDestructiveMessage =
    "destructive or history-rewriting operation requires a simulated preview or an explicit override";

// A missing parameter map and a missing key both give nullopt, while a key with an empty value
// gives an empty view. The view points into the map, so it must not outlive the context's
// parameters.
std::optional<std::string_view> param(const RuleContext& context, std::string_view key) {
  if (context.parameters == nullptr) return std::nullopt;
  auto it = context.parameters->find(std::string(key));
  if (it == context.parameters->end()) return std::nullopt;
  return std::string_view(it->second);
}

// Exact text comparison: "1" or "True" does not match "true", and an absent key matches nothing,
// not even an empty text.
bool param_is(const RuleContext& context, std::string_view key, std::string_view expected) {
  auto value = param(context, key);
  return value.has_value() && *value == expected;
}

// The entry's list, or the built-in defaults when the entry gives no texts.
std::vector<std::string> list_or_defaults(const Value& entry, std::string_view key,
                                          std::span<const std::string_view> defaults) {
  auto list = str_list(entry, key);
  // An empty array, or one without any text, also falls back to the defaults, so a document cannot
  // empty such a list.
  if (list.empty()) list.assign(defaults.begin(), defaults.end());
  return list;
}

bool contains(const std::vector<std::string>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

std::string quoted_message(std::string_view before, std::string_view value, std::string_view after) {
  std::string out;
  // The extra 2 is for the quotation marks.
  out.reserve(before.size() + value.size() + after.size() + 2);
  out += before;
  out += '"';
  out += value;
  out += '"';
  out += after;
  return out;
}

// Deletion is judged by the "name" parameter, since the branch to delete need not be the
// checked-out one. Force push and hard reset are judged by the checked-out branch. With a detached
// head that name is empty and matches none of the defaults.
std::optional<std::string> protected_branches(const Value& entry, const RuleContext& context) {
  auto is_protected = [&](std::string_view name) {
    return contains(list_or_defaults(entry, "branches", kDefaultProtectedBranches), name);
  };
  switch (context.type) {
    case OperationType::BranchDelete: {
      auto name = param(context, "name");
      if (name && is_protected(*name)) return quoted_message("deleting the protected branch ", *name, " is blocked");
      return std::nullopt;
    }
    case OperationType::ForcePush:
      if (is_protected(context.branch)) {
        return quoted_message("force-pushing the protected branch ", context.branch, " is blocked");
      }
      return std::nullopt;
    case OperationType::Reset:
      // Soft, mixed or unstated modes pass; the mode must be exactly "hard".
      if (param_is(context, "mode", "hard") && is_protected(context.branch)) {
        return quoted_message("hard reset on the protected branch ", context.branch, " is blocked");
      }
      return std::nullopt;
    default: return std::nullopt;
  }
}

std::optional<std::string> unconditional_force_push(const RuleContext& context) {
  if (context.type != OperationType::ForcePush) return std::nullopt;
  if (context.lease_basis.empty()) return std::string("force push without a lease basis is refused (unconditional)");
  return std::nullopt;
}

std::optional<std::string> simulation_for_destructive(const RuleContext& context) {
  bool hit = false;
  switch (context.type) {
    case OperationType::Rebase:
    // A rebase counts only when the branch has an upstream, which stands for work that is already
    // published. A purely local branch can be rebased without a hit.
    case OperationType::InteractiveRebase: hit = context.has_upstream; break;
    case OperationType::Reset: hit = param_is(context, "mode", "hard"); break;
    case OperationType::Clean: hit = true; break;
    default: break;
  }
  if (hit) return std::string(kDestructiveMessage);
  return std::nullopt;
}

// Has no test of the operation type, so the parameter is refused on a push just as on a commit.
std::optional<std::string> no_verify(const RuleContext& context) {
  if (param_is(context, "noVerify", "true")) return std::string("--no-verify hook bypass is refused");
  return std::nullopt;
}

std::optional<std::string> commit_signing(const RuleContext& context) {
  // An absent "sign" parameter counts as unsigned, so a commit has to state "true" to pass.
  if (context.type == OperationType::Commit && !param_is(context, "sign", "true")) {
    return std::string("the commit is not signed");
  }
  return std::nullopt;
}

std::optional<std::string> author_domains(const Value& entry, const RuleContext& context) {
  if (context.type != OperationType::Commit) return std::nullopt;
  auto domains = str_list(entry, "domains");
  // There are no built-in domains: without a list the rule restricts nothing.
  if (domains.empty()) return std::nullopt;
  auto domain = author_domain(context.email);
  if (contains(domains, domain)) return std::nullopt;
  return quoted_message("author domain ", domain, " is not in the allowed list");
}

std::optional<std::string> branch_naming(const RuleContext& context) {
  if (context.type != OperationType::BranchCreate) return std::nullopt;
  // A missing name becomes an empty one, which breaks the convention and so gives a hit.
  auto name = param(context, "name").value_or(std::string_view());
  if (branch_name_follows_convention(name)) return std::nullopt;
  return quoted_message("branch name ", name,
                        " does not match the convention (lowercase alnum + . _ / -, starting alnum)");
}

std::optional<std::string> commit_message(const Value& entry, const RuleContext& context) {
  if (context.type != OperationType::Commit) return std::nullopt;
  auto prefixes = list_or_defaults(entry, "prefixes", kDefaultCommitPrefixes);
  auto message = param(context, "message").value_or(std::string_view());
  for (const auto& prefix : prefixes) {
    // The size test comes first so that message[prefix.size()] stays in range. With the prefix
    // "feat", "feat: x" passes, while "feature: x" has a "u" and "feat(ui): x" a "(" where the
    // colon must be, so both are hits.
    if (message.size() > prefix.size() && message.starts_with(prefix) && message[prefix.size()] == ':') {
      return std::nullopt;
    }
  }
  std::string joined;
  for (const auto& prefix : prefixes) {
    if (!joined.empty()) joined += ", ";
    joined += prefix;
  }
  return "commit message does not start with a conventional prefix (" + joined + ")";
}

}  // namespace

std::vector<std::string> str_list(const Value& entry, std::string_view key) {
  std::vector<std::string> out;
  if (!entry.is_object()) return out;
  auto it = entry.find(std::string(key));
  if (it == entry.end() || !it->is_array()) return out;
  for (const auto& item : *it) {
    if (item.is_string()) out.push_back(item.get<std::string>());
  }
  return out;
}

bool branch_name_follows_convention(std::string_view name) {
  if (name.empty()) return false;
  // Compares ASCII ranges directly, so the result does not depend on the locale. "topic/a-1"
  // passes; "Topic" fails on its first letter and "-x" on its leading dash.
  auto lower_or_digit = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (!lower_or_digit(name.front())) return false;
  return std::all_of(name.begin(), name.end(), [&](char c) {
    return lower_or_digit(c) || c == '-' || c == '.' || c == '/' || c == '_';
  });
}

std::string_view author_domain(std::string_view email) {
  auto at = email.rfind('@');
  if (at == std::string_view::npos) return email;
  return email.substr(at + 1);
}

// Each id here has to equal its catalogue entry letter for letter. A rule marked as evaluated in
// the catalogue also needs a line here, or it never produces a hit. Only three of the checks take
// the entry; the others have nothing to configure.
std::optional<std::string> evaluate_rule(std::string_view rule_id, const Value& entry, const RuleContext& context) {
  if (rule_id == "protected-branches") return protected_branches(entry, context);
  if (rule_id == "disallow-unconditional-force-push") return unconditional_force_push(context);
  if (rule_id == "require-simulation-for-destructive") return simulation_for_destructive(context);
  if (rule_id == "restrict-no-verify") return no_verify(context);
  if (rule_id == "require-commit-signing") return commit_signing(context);
  if (rule_id == "allowed-author-domains") return author_domains(entry, context);
  if (rule_id == "branch-naming-convention") return branch_naming(context);
  if (rule_id == "commit-message-convention") return commit_message(entry, context);
  return std::nullopt;
}

}  // namespace policy_engine
