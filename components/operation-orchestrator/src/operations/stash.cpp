// The stash: save, apply (or pop), make a branch of an entry, drop, clear.

#include <limits>

#include "git_domain/fill.hpp"
#include "git_domain/text.hpp"
#include "git_native_adapter/git_cli.hpp"
#include "git_native_adapter/ops.hpp"
#include "repo_reads/repo_queries.hpp"
#include "operations/family.hpp"

// ---- plan -------------------------------------------------------------------

namespace operation_orchestrator::plan::arms {

namespace {

// A stash entry as its list shows it: the words it was saved with (git's
// "On main: " or "WIP on main: " before them left out; the branch is not
// what the user named it by) and its place in the list. Its place alone when
// its words cannot be read.
std::string stash_named(const GitCli& git, const std::string& index, const std::optional<std::string>& entry) {
  // The index is counted from zero by git and from one for people, so "0" reads as "number 1 in
  // the stash list". An index that does not parse as a number keeps git's own spelling: "x" gives
  // "stash@{x} in the stash list", the doubled braces in the format standing for literal ones.
  const auto number = repo_reads::parse_unsigned(index, std::numeric_limits<std::uint32_t>::max());
  const std::string place =
      number ? textf("number {} in the stash list", *number + 1) : textf("stash@{{{}}} in the stash list", index);
  // A missing entry and an unreadable subject both end as empty words, which the last line of this
  // function turns into the place alone.
  std::string words = entry ? repo_reads::commit_subject(git, *entry).value_or("") : std::string();
  // At most one lead is cut, hence the break: without it, words that begin with "On " after a "WIP
  // on " lead could be cut a second time.
  for (const std::string_view lead : {"WIP on ", "On "}) {
    if (!words.starts_with(lead)) continue;
    // The first ": " ends the branch part, since git allows neither a colon nor a space in a
    // branch name. Later colons belong to the user's words: "On main: fix: parser" becomes "fix:
    // parser". A subject with the lead but no ": " is kept whole.
    if (const auto colon = words.find(": "); colon != std::string::npos) words = words.substr(colon + 2);
    break;
  }
  // Trimming comes before the empty test, so words made of blanks alone do not show up as a pair
  // of empty quotes.
  words = std::string(git_domain::text::trim(words));
  return words.empty() ? textf("the stash {}", place) : textf("the stash {} ({})", in_quotes(words), place);
}

// `text` with its first letter a capital, to open a sentence.
std::string sentence(std::string text) {
  // Only the ASCII letters a to z are changed. Empty text, or text that opens with another byte,
  // comes back as it was, so a multi-byte character is not damaged.
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
  return text;
}

}  // namespace

// Fills `parts` with what the user confirms: preconditions, risk, wording and the way back.
// Creating and clearing concern no single existing entry, so they finish early; apply, branch and
// drop go on to share the lookup of one entry. An unmet condition is recorded through `add` and
// planning continues, while a missing required parameter ends the plan with an error.
Status stash(const PlanContext& ctx, PlanParts& parts) {
  if (ctx.type == T::StashCreate) {
    const auto changes = ctx.dirty().staged + ctx.dirty().unstaged + ctx.dirty().untracked;
    parts.risk_level = RiskLevel::Safe;
    add(parts, "There are local changes to stash", changes != 0);
    // The old position is the one verify_stash_created later compares against; it is empty when
    // there was no stash yet. The new position stays empty because the stash commit has no id
    // until git has made it.
    parts.ref_movements.push_back({"refs/stash", rev_parse(ctx.git, "refs/stash"), std::nullopt});
    parts.summary = textf("{} changed file(s) are set aside as a new stash entry; your worktree becomes clean.", changes);
    parts.working_tree_implication = "Tracked modifications are reverted from the worktree (kept in the stash).";
    set_rollback(parts, {"Apply and drop the stash entry created"}, true);
    parts.simulation_confidence = SimulationConfidence::Deterministic;
    // This arm returns before the shared line at the end that derives the scope from the risk
    // level, so it must set the scope itself. The clear arm below does the same.
    parts.checkpoint_scope = kNoCheckpoint;
    return git_domain::ok();
  }
  if (ctx.type == T::StashClear) {
    std::size_t count = 0;
    // When the count cannot be read it stays 0, so the plan shows an unmet precondition instead of
    // failing.
    if (auto entries = repo_reads::stash_entry_count(ctx.git)) count = *entries;
    add(parts, "At least one stash entry exists", count != 0);
    parts.risk_level = RiskLevel::Destructive;
    parts.summary = textf("Permanently remove all {} stash entr{}.", count, count == 1 ? "y" : "ies");
    parts.working_tree_implication = "Your working tree is not touched.";
    // The checkpoint taken before the clear keeps the stash ref, its
    // reflog (the list of entries) and the entries' commits: restoring it
    // brings every entry back as it was, after git's cleanup too.
    set_rollback(parts, {"Restore the checkpoint to bring every cleared stash entry back"}, true);
    parts.simulation_confidence = SimulationConfidence::Deterministic;
    parts.checkpoint_scope = checkpoint_scope_for(RiskLevel::Destructive) +
                             ". It keeps every stash entry: the stash ref, its reflog and the entries' commits.";
    return git_domain::ok();
  }
  // Without an index the newest entry, stash@{0}, is meant. `entry` is empty when that place in
  // the list does not resolve, and the code below has to allow for that.
  const std::string index = params_opt(ctx.params, "index").value_or("0");
  const auto entry = rev_parse(ctx.git, "stash@{" + index + "}");
  // An index is a place, not an identity, so the object id the user looked at is required as well.
  // If stash@{0} was reviewed and something else is stashed afterwards, the reviewed entry becomes
  // stash@{1} and index 0 names another object.
  if (!ctx.seen.stash_oid || git_domain::text::trim(*ctx.seen.stash_oid).empty()) {
    return git_domain::fail(git_domain::KvrError::invalid_input("parameter \"stashOid\" is required"));
  }
  const std::string& reviewed = *ctx.seen.stash_oid;
  const std::string named = stash_named(ctx.git, index, entry);
  // The two conditions fail differently: an index past the end of the list fails both, while an
  // index that now holds another object passes this one and fails the next.
  add(parts, textf("{} exists", sentence(named)), entry.has_value());
  add(parts, "The selected stash entry still resolves to the object reviewed before confirmation",
      entry && *entry == reviewed);
  switch (ctx.type) {
    case T::StashBranch: {
      KVR_TRY(const std::string raw_branch, params_get(ctx.params, "branch"));
      // The name is trimmed here as it is in the command builder, so the branch tested for
      // existence is the branch git is asked to make: " fix " is looked up as refs/heads/fix.
      const std::string name = trimmed(raw_branch);
      add(parts, textf("No local branch named {} exists", in_quotes(name)), !rev_parse(ctx.git, "refs/heads/" + name));
      parts.risk_level = RiskLevel::Caution;
      parts.summary = textf(
          "Create branch {} at the stash base, apply {}, and drop it only if Git applies it successfully.",
          in_quotes(name), named);
      parts.working_tree_implication =
          "HEAD switches to the new branch and its working tree receives the saved changes. Conflicts stop for "
          "resolution without dropping the stash.";
      set_rollback(parts,
                   {"Switch back to the original branch and delete the new branch after checking its applied changes."},
                   true);
      parts.simulation_confidence = SimulationConfidence::High;
      break;
    }
    case T::StashApply: {
      // The diff needs an entry that resolves; a missing one is already recorded as an unmet
      // condition above. The first parent of a stash commit is the commit it was made on, so
      // comparing the two lists the tracked paths the entry changes. With -z, unusual file names
      // arrive unescaped, and with --no-renames a moved file gives both its old and its new path.
      if (entry) {
        add_local_changes_precondition(
            parts, "stash apply",
            local_changes_in_the_way(
                ctx, ls_files(ctx.git, {"diff", "--name-only", "-z", "--no-renames", *entry + "^1", *entry, "--"}),
                false));
      }
      parts.risk_level = RiskLevel::Caution;
      parts.summary = textf("{} is applied to your worktree{}{}.", sentence(named),
                           params_bool(ctx.params, "restoreIndex") ? ", its staged changes staged again," : "",
                           params_bool(ctx.params, "pop") ? " and dropped on success" : "");
      parts.working_tree_implication = "Conflicts are possible if files changed since the stash was created.";
      set_rollback(parts, {"Reset the worktree from the journal's pre-state"}, true);
      parts.simulation_confidence = SimulationConfidence::High;
      break;
    }
    // Of the types that kStashSpecs binds to this planner, StashDrop is the one left for this arm.
    // A new stash type without its own case would be described to the user as a drop, whereas the
    // command builder below refuses types it does not know.
    default: {
      parts.risk_level = RiskLevel::Destructive;
      parts.summary =
          textf("{} is dropped. Its changes remain findable via the stash reflog until it expires.", sentence(named));
      parts.working_tree_implication = "Your worktree is not touched.";
      set_rollback(parts, {"Recover the dropped entry from the stash reflog (time-limited)"}, true);
      parts.simulation_confidence = SimulationConfidence::Deterministic;
      break;
    }
  }
  // Must stay after the switch, because each arm sets the risk level that the scope is derived
  // from.
  parts.checkpoint_scope = checkpoint_scope_for(parts.risk_level);
  return git_domain::ok();
}

}  // namespace operation_orchestrator::plan::arms

// ---- commands ---------------------------------------------------------------

namespace operation_orchestrator::commands::arms {

using git_domain::text::textf;
using git_domain::Result;
using git_domain::Status;

// Turns the parameters into one git command for each operation type. Parameters are read and
// validated again here, and a bad one returns an error before any command is added. Arguments are
// separate list elements, so a message with spaces needs no quoting. The command names an entry by
// its place; that this place still holds the reviewed object is a precondition set by the planner
// above.
Commands stash(const GitCli& git, OperationType type, const Params& params) {
  std::vector<PlannedCommand> commands;
  switch (type) {
    case T::StashCreate: {
      std::vector<std::string> args = {"stash", "push"};
      // Git then leaves the staged changes in the index and the worktree as well as saving them.
      // pop_saved depends on this parameter to decide whether the index has to be put back.
      if (params_bool(params, "keepIndex")) args.push_back("--keep-index");
      if (params_bool(params, "includeUntracked")) args.push_back("-u");
      // The text follows -m as its own element, so a message that starts with a dash is still
      // taken as the message. Without one git writes its own "WIP on ..." subject, which is why
      // stash_named knows that lead too.
      if (const auto message = params_opt(params, "message")) {
        args.push_back("-m");
        args.push_back(*message);
      }
      commands.push_back(cmd_with(std::move(args), "stash-create", kBeforeStart, Does::working_tree().creates("refs/stash")));
      return commands;
    }
    case T::StashApply: {
      // The index becomes a number here and is printed back into the stash@{N} argument, so free
      // text from the parameter does not reach git in its place.
      KVR_TRY(const std::uint32_t index, stash_index(params));
      // With pop, git drops the entry only after it has applied without conflict; a conflict
      // leaves it in the list. Apply keeps it either way.
      std::vector<std::string> args = {"stash", params_bool(params, "pop") ? "pop" : "apply"};
      // Staged changes come back staged, so putting a stash back leaves the
      // index as it was when the entry was made.
      if (params_bool(params, "restoreIndex")) args.emplace_back("--index");
      args.push_back(std::string("stash@{") + std::to_string(index) + "}");
      commands.push_back(cmd_with(std::move(args), "stash-apply", kBeforeStart, Does::working_tree().moves("refs/stash")));
      return commands;
    }
    case T::StashBranch: {
      KVR_TRY(const std::uint32_t index, stash_index(params));
      KVR_TRY(const std::string branch_name, get_trimmed(params, "branch"));
      // The name is checked before it is used twice: as an argument to git and as part of the ref
      // this command declares it creates.
      KVR_TRY_STATUS(repo_reads::validate_branch_name(git, branch_name));
      // One git command does several things: it creates the branch at the commit the stash was
      // made on, switches to it, applies the entry and drops it if that succeeded. That is why the
      // declared effects cover the worktree, the new branch and the stash ref together.
      commands.push_back(cmd_with({"stash", "branch", branch_name, std::string("stash@{") + std::to_string(index) + "}"}, "stash-branch",
                                  kNonCancellable,
                                  Does::working_tree().creates("refs/heads/" + branch_name).moves("refs/stash")));
      return commands;
    }
    case T::StashDrop: {
      KVR_TRY(const std::uint32_t index, stash_index(params));
      // Dropping renumbers the entries below: after stash@{1} goes, the former stash@{2} answers
      // to that name. The checks after the run therefore look for the object id and not for the
      // index.
      commands.push_back(cmd_with({"stash", "drop", std::string("stash@{") + std::to_string(index) + "}"}, "stash-drop", kNonCancellable,
                                  Does::working_tree().moves("refs/stash")));
      return commands;
    }
    case T::StashClear:
      commands.push_back(cmd_with({"stash", "clear"}, "stash-clear", kNonCancellable, Does::working_tree().moves("refs/stash")));
      return commands;
    default: break;
  }
  // Reached by operation types outside the five cases above, so a wrong binding yields an error
  // and not an empty list of commands.
  return fail(KvrError::invalid_input("operation type is not plannable in this phase"));
}

}  // namespace operation_orchestrator::commands::arms

// ---- checks after the run ---------------------------------------------------

namespace operation_orchestrator::checks {

namespace {

// Having a stash ref is not enough, since an older entry would satisfy that; the ref must differ
// from its planned old position. From no stash to b2, or from a1 to b2, passes. From a1 to a1
// fails, which is what git leaves when it finds nothing to save and still exits with success.
void verify_stash_created(const CheckInput& in, Results& results) {
  const auto now = rev_parse(in.git, "refs/stash");
  std::optional<std::string> before;
  for (const RefMovement& m : in.planned) {
    if (m.ref == "refs/stash") {
      before = m.before;
      break;
    }
  }
  results.add("A new stash entry exists after saving the working changes",
              now.has_value() && (!before || *before != *now));
}

// Looks for the entry by object id, as its index may have shifted during the run. Pop expects it
// gone and apply expects it still listed. When no id was recorded there is nothing to look up, and
// either check passes.
void verify_stash_applied(const CheckInput& in, Results& results) {
  const repo_reads::Params& params = in.tx.input_parameters;
  const auto& stash_oid = in.tx.observations.stash_oid;
  if (params_bool(params, "pop")) {
    results.add("The applied stash entry was dropped after Git accepted the changes",
                !stash_oid || !repo_reads::stash_contains_oid(in.git, *stash_oid));
  } else {
    results.add("The applied stash entry remains available for reuse",
                !stash_oid || repo_reads::stash_contains_oid(in.git, *stash_oid));
  }
}

// Both halves are needed: git can create the branch and then keep the entry because applying it
// failed. Here a missing object id fails the check, unlike in verify_stash_applied.
void verify_stash_branch(const CheckInput& in, Results& results) {
  const repo_reads::Params& params = in.tx.input_parameters;
  const auto& stash_oid = in.tx.observations.stash_oid;
  const std::string branch = param(params, "branch");
  results.add(textf("Branch {} exists and the applied stash entry was dropped", in_quotes(branch)),
              rev_parse(in.git, "refs/heads/" + branch).has_value() && stash_oid &&
                  !repo_reads::stash_contains_oid(in.git, *stash_oid));
}

// Asking whether the index still resolves would mislead: after stash@{0} is dropped, the next
// entry takes its place. Without a recorded id the drop cannot be confirmed, so the check fails.
void verify_stash_dropped(const CheckInput& in, Results& results) {
  const auto& stash_oid = in.tx.observations.stash_oid;
  results.add("The selected stash entry is no longer in the live stash list",
              stash_oid && !repo_reads::stash_contains_oid(in.git, *stash_oid));
}

void verify_stash_cleared(const CheckInput& in, Results& results) {
  // The entries live in the reflog of refs/stash, and clearing removes the ref along with it, so a
  // ref that no longer resolves means an empty list.
  results.add("No stash ref remains after clearing the stash list", !rev_parse(in.git, "refs/stash"));
}

}  // namespace

}  // namespace operation_orchestrator::checks

namespace operation_orchestrator::operations {

namespace {

using namespace family;

// The five stash records share this planner and the command builder below, and both choose their
// arm by operation type. A new type needs an arm in each as well as a record in the table.
constexpr auto kStashPlan = Part<PlanFn>::of(&plan::arms::stash);
constexpr auto kStashCommands = Part<CommandsFn>::of(commands_of<&commands::arms::stash>);

// A saved entry is popped again, while it is still the one on top. What was
// staged comes back staged; an entry made keeping the index left the staged
// changes in place, so there is no index to put back.
std::optional<InverseRequest> pop_saved(const OperationTransaction& tx, const std::string& repository_id) {
  // Without a known position of refs/stash after the save, the expectation below could not be
  // stated, so no inverse is offered.
  const auto left = ref_left_at(tx, "refs/stash");
  if (!left) return std::nullopt;
  InverseRequest inverse;
  inverse.repository_id = repository_id;
  inverse.type = T::StashApply;
  // Index 0 is right only while the saved entry is on top. The expectation set below ties the undo
  // to that: a later stash moves refs/stash away from `left`.
  inverse.parameters = {{"index", "0"}, {"pop", "true"}};
  if (param(tx, "keepIndex") != "true") inverse.parameters["restoreIndex"] = "true";
  // The place matches the index above. The planner refuses a StashApply without the object id of
  // its entry, so the request has to say which entry that id belongs to.
  inverse.needs_stash_oid = 0;
  inverse.expect = git_domain::operations::UndoExpectation{{{"refs/stash", *left}}, std::nullopt};
  return inverse;
}

// Saving is the record with an inverse of its own, pop_saved, paired with Undo::InverseFirst; the
// other four pair kNoInverse with Undo::CheckpointOnly, and the two settings should change
// together. Designated initializers must follow the order in which OperationSpec declares its
// fields. A field left out, such as refs_without_after for apply and branch, takes its default.
constexpr OperationSpec kStashSpecs[] = {
    {.type = T::StashCreate,
     .family = Family::Stash,
     .parse = kNoParse,
     .plan = kStashPlan,
     .commands = kStashCommands,
     .reading = Reading::WholeStatus,
     .checkpoint = Scope::WholeTree,
     .history = History::None,
     .fingerprint = Print::None,
     .conflicts = Conflicts::Never,
     .lease = Lease::None,
     .loss = Loss::None,
     .commit = Commits::No,
     .checks = Checks::StashCreated,
     .verify = Part<CheckFn>::of(&checks::verify_stash_created),
     .head_check = Head::Checked,
     .after_failed_checks = Failed::RollsBack,
     .undo = Undo::InverseFirst,
     .inverse = Part<InverseFn>::of(&pop_saved),
     .stash = StashUse::None,
     .cancel = Cancel::BeforeStart,
     .refs_without_after = git_domain::operations::RefEnd::NewStash},
    {.type = T::StashApply,
     .family = Family::Stash,
     .parse = kNoParse,
     .plan = kStashPlan,
     .commands = kStashCommands,
     .reading = Reading::WholeStatus,
     .checkpoint = Scope::WholeTree,
     .history = History::Keep,
     .fingerprint = Print::None,
     .conflicts = Conflicts::LeavesMarkers,
     .lease = Lease::None,
     .loss = Loss::None,
     .commit = Commits::No,
     .checks = Checks::Stash,
     .verify = Part<CheckFn>::of(&checks::verify_stash_applied),
     .head_check = Head::Checked,
     .after_failed_checks = Failed::RollsBack,
     .undo = Undo::CheckpointOnly,
     .inverse = kNoInverse,
     .stash = StashUse::Applies,
     .cancel = Cancel::BeforeStart},
    {.type = T::StashBranch,
     .family = Family::Stash,
     .parse = kNoParse,
     .plan = kStashPlan,
     .commands = kStashCommands,
     .reading = Reading::WholeStatus,
     .checkpoint = Scope::WholeTree,
     .history = History::Keep,
     .fingerprint = Print::None,
     .conflicts = Conflicts::Never,
     .lease = Lease::None,
     .loss = Loss::None,
     .commit = Commits::No,
     .checks = Checks::Stash,
     .verify = Part<CheckFn>::of(&checks::verify_stash_branch),
     .head_check = Head::Checked,
     .after_failed_checks = Failed::RollsBack,
     .undo = Undo::CheckpointOnly,
     .inverse = kNoInverse,
     .stash = StashUse::Applies,
     .cancel = Cancel::BeforeStart},
    {.type = T::StashDrop,
     .family = Family::Stash,
     .parse = kNoParse,
     .plan = kStashPlan,
     .commands = kStashCommands,
     .reading = Reading::WholeStatus,
     .checkpoint = Scope::WholeTree,
     .history = History::Keep,
     .fingerprint = Print::None,
     .conflicts = Conflicts::Never,
     .lease = Lease::None,
     .loss = Loss::None,
     .commit = Commits::No,
     .checks = Checks::Stash,
     .verify = Part<CheckFn>::of(&checks::verify_stash_dropped),
     .head_check = Head::Checked,
     .after_failed_checks = Failed::RollsBack,
     .undo = Undo::CheckpointOnly,
     .inverse = kNoInverse,
     .stash = StashUse::Drops,
     .cancel = Cancel::BeforeStart,
     .refs_without_after = git_domain::operations::RefEnd::Deleted},
    {.type = T::StashClear,
     .family = Family::Stash,
     .parse = kNoParse,
     .plan = kStashPlan,
     .commands = kStashCommands,
     .reading = Reading::WholeStatus,
     .checkpoint = Scope::WholeTree,
     .history = History::Keep,
     .fingerprint = Print::None,
     .conflicts = Conflicts::Never,
     .lease = Lease::None,
     .loss = Loss::None,
     .commit = Commits::No,
     .checks = Checks::Stash,
     .verify = Part<CheckFn>::of(&checks::verify_stash_cleared),
     .head_check = Head::Checked,
     .after_failed_checks = Failed::RollsBack,
     .undo = Undo::CheckpointOnly,
     .inverse = kNoInverse,
     .stash = StashUse::None,
     .cancel = Cancel::BeforeStart,
     .refs_without_after = git_domain::operations::RefEnd::Deleted},
};

}  // namespace

// The span does not own the records; it points at the constant table above, which lives as long as
// the program.
std::span<const OperationSpec> stash_records() { return kStashSpecs; }

}  // namespace operation_orchestrator::operations
