#pragma once
// The checks behind the evaluated catalogue rules. Each check looks at one
// rule entry of a policy document (the object that switched the rule on, or
// an empty object when the document named the rule by its bare id), the
// operation about to run and a few repository facts, and yields the message
// of a hit or nothing.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git_domain/json.hpp"
#include "git_domain/operations/operation_type.hpp"
#include "repo_reads/parameters.hpp"

namespace policy_engine {

using git_domain::operations::OperationType;
using repo_reads::Params;

// What a rule is judged against besides its entry.
struct RuleContext {
  OperationType type = OperationType::Commit;
  const Params* parameters = nullptr;
  std::string_view branch;  // the checked-out branch; empty when detached or unknown
  std::string_view email;   // the configured user.email; empty when unset
  bool has_upstream = false;
  // The remote tip a forced push is pinned to; empty when none was recorded.
  std::string_view lease_basis;
};

// The text elements of the entry's array member `key`, in order; other
// elements are skipped, and a missing member or one that is not an array
// gives an empty list. Texts are kept exactly as written.
std::vector<std::string> str_list(const git_domain::json::Value& entry, std::string_view key);

// The message of the hit rule `rule_id` produces for this operation, or
// nothing. Ids without a check (and unknown ids) never produce one.
std::optional<std::string> evaluate_rule(std::string_view rule_id, const git_domain::json::Value& entry,
                                         const RuleContext& context);

// Whether a new branch name follows the convention: not empty, only "a"-"z",
// "0"-"9", "-", ".", "/", "_", and starting with a letter or digit.
bool branch_name_follows_convention(std::string_view name);

// The part of an e-mail address after its last "@" (the whole text without one).
std::string_view author_domain(std::string_view email);

}  // namespace policy_engine
