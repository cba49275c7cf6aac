/*
 * Decides from a rule list whether a path is shared and which state to show for it. The deepest
 * rule that names the path, or is a folder rule above it, governs; without one the path is not
 * shared.
 */
#include "git_domain/sharing/rule_evaluation.hpp"

#include <algorithm>

#include "git_domain/sharing/rule_normalization.hpp"

namespace git_domain::sharing {

namespace {

bool matches(const ShareRule& rule, std::string_view path) {
  return rule.path == path || (rule.is_dir && is_proper_ancestor(rule.path, path));
}

std::size_t depth(std::string_view path) { return static_cast<std::size_t>(std::ranges::count(path, '/')) + 1; }

}  // namespace

const ShareRule* governing_rule(std::span<const ShareRule> rules, std::string_view path) {
  const ShareRule* best = nullptr;
  std::size_t best_depth = 0;
  for (const ShareRule& rule : rules) {
    if (!matches(rule, path)) continue;
    const std::size_t d = depth(rule.path);
    // Matching rules all lie on the path's own chain of ancestors, so equal depth means equal
    // path, and the later rule wins.
    if (best == nullptr || d >= best_depth) {
      best = &rule;
      best_depth = d;
    }
  }
  return best;
}

bool is_path_shared(std::span<const ShareRule> rules, std::string_view path) {
  const ShareRule* rule = governing_rule(rules, path);
  return rule != nullptr && rule->kind == ShareRuleKind::Include;
}

SharePathState effective_state(std::span<const ShareRule> rules, std::string_view path, bool is_folder) {
  SharePathState state = SharePathState::NotShared;
  if (const ShareRule* rule = governing_rule(rules, path)) {
    const bool own = rule->path == path;
    if (rule->kind == ShareRuleKind::Exclude) {
      // An inherited exclusion looks the same as having no rule at all.
      state = own ? SharePathState::Excluded : SharePathState::NotShared;
    } else {
      state = own ? SharePathState::SharedExplicit : SharePathState::SharedInherited;
    }
  }
  if (!is_folder) return state;
  const ShareRuleKind opposite = (state == SharePathState::NotShared || state == SharePathState::Excluded)
                                     ? ShareRuleKind::Include
                                     : ShareRuleKind::Exclude;
  // With "docs" included and "docs/private" excluded, "docs" is Partial, because a rule below it
  // goes the other way.
  const bool overturned_below = std::ranges::any_of(
      rules, [&](const ShareRule& r) { return r.kind == opposite && is_proper_ancestor(path, r.path); });
  return overturned_below ? SharePathState::Partial : state;
}

}  // namespace git_domain::sharing
