// The declarations a command's builder makes of what it does. Everything
// downstream (the step runner's time limit, the loss check, the
// checkpoint's scope, the rollback's refs) reads the traits declared here
// and never the command's words.

#include "operation_orchestrator/command_builder.hpp"

namespace operation_orchestrator::commands {

namespace {

// Builds a command's traits by chaining: each method copies the traits it is called on, changes
// the copy and returns it, so the original stays as it was and a dropped result loses the
// declaration. There is one tree write, so a later kind replaces an earlier one, while ref names
// and prefixes are appended and add up.
CommandTraits with_tree_write(CommandTraits traits, TreeWrite kind, std::string target, CommandTraits::Names names) {
  traits.writes.kind = kind;
  traits.writes.target = std::move(target);
  traits.writes.sole = names == CommandTraits::Names::TargetAlone;
  return traits;
}

}  // namespace

CommandTraits CommandTraits::checks_out(std::string target, Names names) const {
  return with_tree_write(*this, TreeWrite::CheckoutTo, std::move(target), names);
}

CommandTraits CommandTraits::resets_hard_to(std::string target, Names names) const {
  return with_tree_write(*this, TreeWrite::ResetHardTo, std::move(target), names);
}

CommandTraits CommandTraits::merges_two_trees_to(std::string target) const {
  return with_tree_write(*this, TreeWrite::TwoTreeMergeTo, std::move(target), Names::MoreThanTarget);
}

CommandTraits CommandTraits::merges(std::string target) const {
  return with_tree_write(*this, TreeWrite::MergeOf, std::move(target), Names::MoreThanTarget);
}

CommandTraits CommandTraits::cleans(std::vector<std::string> pathspec, IgnoredFiles ignored) const {
  CommandTraits out = *this;
  // Starts from empty writes, so no target or sole flag of an earlier declaration survives;
  // with_tree_write sets three fields and leaves the others.
  out.writes = TreeWrites{};
  out.writes.kind = TreeWrite::Clean;
  out.writes.ignored_too = ignored == IgnoredFiles::Deleted;
  out.writes.pathspec = std::move(pathspec);
  return out;
}

CommandTraits CommandTraits::creates(std::string ref) const {
  CommandTraits out = *this;
  // A trailing slash decides the list: "refs/x/" goes to prefixes, "refs/x/y" to names. Either way
  // the ref is also listed as created.
  if (ref.ends_with('/')) {
    // Copied, not moved, because the created list takes the same string below.
    out.refs.prefixes.push_back(ref);
  } else {
    out.refs.names.push_back(ref);
  }
  out.refs.created.push_back(std::move(ref));
  return out;
}

CommandTraits CommandTraits::moves(std::string ref) const {
  CommandTraits out = *this;
  out.refs.names.push_back(std::move(ref));
  return out;
}

CommandTraits CommandTraits::renames(std::string from, std::string to) const {
  // The old ref counts as moved, the new one as created too: from "refs/x/a" to "refs/x/b" adds
  // both to names but only the second to created.
  return (from.ends_with('/') ? moves_below(std::move(from)) : moves(std::move(from))).creates(std::move(to));
}

CommandTraits CommandTraits::moves_below(std::string prefix) const {
  CommandTraits out = *this;
  out.refs.prefixes.push_back(std::move(prefix));
  return out;
}

CommandTraits CommandTraits::moves_head() const {
  CommandTraits out = *this;
  out.refs.moves_head = true;
  return out;
}

CommandTraits CommandTraits::may_leave_head_on(std::string branch_ref) const {
  CommandTraits out = *this;
  // Leaves the moves_head flag alone; a command needing both must chain both.
  out.refs.heads.push_back(std::move(branch_ref));
  return out;
}

CommandTraits CommandTraits::moves_any_ref() const {
  CommandTraits out = *this;
  // Names and prefixes declared earlier stay beside this flag.
  out.refs.any = true;
  return out;
}

CommandTraits CommandTraits::as(StepRole step_role) const {
  CommandTraits out = *this;
  out.role = step_role;
  return out;
}

CommandTraits CommandTraits::takes_new_commit_at(std::size_t index) const {
  CommandTraits out = *this;
  // A single slot: a second call replaces the index.
  out.new_commit_arg = index;
  return out;
}

}  // namespace operation_orchestrator::commands
