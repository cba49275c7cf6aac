// Tags, and the branch that brings lost work back (made the way a tag is).

#include "git_domain/fill.hpp"
#include "git_domain/text.hpp"
#include "git_native_adapter/git_cli.hpp"
#include "git_native_adapter/ops.hpp"
#include "repo_reads/repo_queries.hpp"
#include "operations/family.hpp"

// ---- plan -------------------------------------------------------------------

namespace operation_orchestrator::plan::arms {

// Plans two operations that each add one new ref: a tag, which returns early, and otherwise a
// recovery branch. A name already taken, or a candidate that does not resolve, becomes an unmet
// precondition; a missing required parameter ends the plan with an error.
Status tag_or_recover(const PlanContext& ctx, PlanParts& parts) {
  if (ctx.type == T::TagCreate) {
    parts.risk_level = RiskLevel::Safe;
    KVR_TRY(const std::string name, params_get(ctx.params, "name"));
    const bool sign = params_bool(ctx.params, "sign");
    // A message or a signature makes the tag annotated even when `annotated` is not set, because a
    // lightweight tag is a bare ref with room for neither. The command builder repeats this rule;
    // if the two drift apart, the summary describes another kind of tag than git makes.
    const bool annotated = params_bool(ctx.params, "annotated") || params_opt(ctx.params, "message") || sign;
    add(parts, textf("No existing tag named {}", in_quotes(name)), !rev_parse(ctx.git, "refs/tags/" + name));
    // HEAD is also what `git tag` uses when no target is given, and the command builder relies on
    // that by leaving the argument out.
    const std::string target = params_opt(ctx.params, "target").value_or("HEAD");
    parts.ref_movements.push_back({"refs/tags/" + name, std::nullopt, rev_parse(ctx.git, target)});
    const std::string at = named_rev(ctx.git, target, shown(target));
    // Signing is tested first because it also sets `annotated`; in the other order a signed tag
    // would be announced as a plain annotated one.
    if (sign) {
      parts.summary = textf("Create a signed annotated tag {} at {}.", shown(name), at);
    } else if (annotated) {
      parts.summary = textf("Create an annotated tag {} at {}.", shown(name), at);
    } else {
      parts.summary = textf("Create a lightweight tag {} at {}.", shown(name), at);
    }
    parts.working_tree_implication = kTreeUntouched;
    if (sign) {
      parts.provider_policy_warnings.push_back(
          "Git uses the signing identity configured on this computer. If that identity or its agent is unavailable, "
          "Git will reject the tag and no ref is created.");
    }
    set_rollback(parts, {textf("Delete tag {}", shown(name))}, true);
    parts.simulation_confidence = SimulationConfidence::Deterministic;
    parts.checkpoint_scope = kNoCheckpoint;
    return git_domain::ok();
  }
  KVR_TRY(const std::string candidate, params_get(ctx.params, "candidateOid"));
  KVR_TRY(const std::string name, params_get(ctx.params, "branchName"));
  // The ^{commit} suffix makes git follow a tag object to its commit and refuse a blob or a tree,
  // as a branch may only point at a commit.
  const auto target = rev_parse(ctx.git, candidate + "^{commit}");
  add(parts, "The selected lost-work candidate still resolves to a commit", target.has_value());
  add(parts, textf("Recovery branch {} does not already exist", in_quotes(name)), !rev_parse(ctx.git, "refs/heads/" + name));
  parts.risk_level = RiskLevel::Safe;
  // No old position, as the branch is new. When the candidate does not resolve, the new position
  // is empty too, and the precondition above already says why.
  parts.ref_movements.push_back({"refs/heads/" + name, std::nullopt, target});
  parts.summary = textf("Create a new recovery branch {} at the selected commit.", in_quotes(name));
  parts.working_tree_implication = "Your current branch, working files, and remotes are not changed.";
  set_rollback(parts, {textf("Delete the new local branch {} if it is no longer needed.", in_quotes(name))}, true);
  parts.simulation_confidence = SimulationConfidence::Deterministic;
  parts.checkpoint_scope = "No checkpoint (a new branch is created without overwriting any ref)";
  return git_domain::ok();
}

}  // namespace operation_orchestrator::plan::arms

// ---- commands ---------------------------------------------------------------

namespace operation_orchestrator::commands::arms {

using git_domain::text::textf;

// Checks the parameters and builds a single command. The git runs made directly here only ask
// questions; the ref is created when the returned command runs. A failed check returns an error
// before the command is added.
Commands tag_or_recover(const GitCli& git, OperationType type, const Params& params) {
  std::vector<PlannedCommand> commands;
  if (type == T::TagCreate) {
    KVR_TRY(const std::string name, params_get(params, "name"));
    // Needed beside the format check below, which sees the name behind refs/tags/, where a leading
    // dash is allowed. The tag command gets the bare name, where such a dash would be read as an
    // option.
    KVR_TRY_STATUS(repo_reads::guard_positional(name, "tag name"));
    // The prefix is required because git's format check refuses a ref without a slash: "v1.0"
    // alone fails, "refs/tags/v1.0" passes and "refs/tags/v1..0" fails. A check that could not be
    // run counts as a refusal too.
    auto check = git.run_allow_failure({"check-ref-format", "refs/tags/" + name});
    if (!check || !check->success()) return fail(KvrError::invalid_input(textf("{} is not a valid tag name", git_domain::text::quoted_name(name))));
    const bool sign = params_bool(params, "sign");
    const auto message = params_opt(params, "message");
    const bool annotated = params_bool(params, "annotated") || message.has_value() || sign;
    // Without -m, git would open an editor to ask for the message, so the request is refused here.
    // This also guarantees that `message` holds a value when it is read below.
    if (annotated && !message) {
      return fail(KvrError::invalid_input("annotated and signed tags need a non-empty message"));
    }
    std::vector<std::string> args = {"tag"};
    if (annotated) {
      // -s already makes an annotated tag, so it takes the place of -a and is not added to it.
      args.push_back(sign ? "-s" : "-a");
      args.push_back("-m");
      args.push_back(*message);
    }
    args.push_back(name);
    // The order matters: git reads the first bare argument as the tag's name and the second as
    // what it points to. Without a target, git tags HEAD, as the plan says.
    if (const auto target = params_opt(params, "target")) {
      KVR_TRY_STATUS(repo_reads::validate_ref_arg(git, *target));
      args.push_back(*target);
    }
    commands.push_back(PlannedCommand::cmd(std::move(args), "tag-create", Does::quick().creates("refs/tags/" + name)));
    return commands;
  }
  KVR_TRY(const std::string candidate, params_get(params, "candidateOid"));
  KVR_TRY(const std::string branch_name, params_get(params, "branchName"));
  KVR_TRY_STATUS(repo_reads::validate_oid_arg(candidate));
  KVR_TRY_STATUS(repo_reads::validate_branch_name(git, branch_name));
  // Asked again although the plan has checked it: lost work is typically held by no ref, so git's
  // cleanup may remove it in between. cat-file -e prints nothing and answers by exit status alone.
  auto check = git.run_allow_failure({"cat-file", "-e", candidate + "^{commit}"});
  if (!check || !check->success()) {
    return fail(KvrError::invalid_input("lost-work candidate no longer resolves to a commit"));
  }
  // Without a force option git refuses a branch name that exists, so an existing branch is not
  // overwritten even if it appeared after planning. HEAD stays where it is.
  commands.push_back(PlannedCommand::cmd({"branch", branch_name, candidate}, "lost-work-recover",
                                         Does::quick().creates("refs/heads/" + branch_name)));
  return commands;
}

}  // namespace operation_orchestrator::commands::arms

// ---- checks after the run ---------------------------------------------------

namespace operation_orchestrator::checks {

namespace {

// Both sides are resolved by git before they are compared, so a candidate that names a tag object
// still matches the commit the branch holds. If either fails to resolve, the check fails.
void verify_recovered_branch(const CheckInput& in, Results& results) {
  const repo_reads::Params& params = in.tx.input_parameters;
  const std::string branch = param(params, "branchName");
  const auto candidate = rev_parse(in.git, param(params, "candidateOid") + "^{commit}");
  const auto at = rev_parse(in.git, "refs/heads/" + branch);
  results.add(textf("Recovery branch {} points to the selected lost-work commit", in_quotes(branch)),
              candidate && at && *candidate == *at);
}

}  // namespace

}  // namespace operation_orchestrator::checks

namespace operation_orchestrator::operations {

namespace {

using namespace family;

// Both shared functions treat any type other than TagCreate as a recovery. Binding TagDelete to
// them without an arm of its own would make them ask for a candidate and plan a branch.
constexpr auto kTagPlan = Part<PlanFn>::of(&plan::arms::tag_or_recover);
constexpr auto kTagCommands = Part<CommandsFn>::of(commands_of<&commands::arms::tag_or_recover>);

// Undoing a recovery means deleting the branch it made, found by the name in the recorded
// parameters. The recovered commit itself is not part of the request.
std::optional<InverseRequest> unrecover(const OperationTransaction& tx, const std::string& repository_id) {
  return delete_made_branch(tx, repository_id, param(tx, "branchName"));
}

// Recovery has its own check and an inverse that is tried first. Creating a tag has neither, so
// its record carries the reason shown to the user. TagDelete stays listed with no planner and no
// command builder, which keeps the type known to the table without making it runnable.
constexpr OperationSpec kTagSpecs[] = {
    {.type = T::LostWorkRecover,
     .family = Family::Tags,
     .parse = kNoParse,
     .plan = kTagPlan,
     .commands = kTagCommands,
     .reading = Reading::WholeStatus,
     .checkpoint = Scope::WholeTree,
     .history = History::Keep,
     .fingerprint = Print::None,
     .conflicts = Conflicts::Never,
     .lease = Lease::None,
     .loss = Loss::None,
     .commit = Commits::No,
     .checks = Checks::RecoveredBranch,
     .verify = Part<CheckFn>::of(&checks::verify_recovered_branch),
     .head_check = Head::Skipped,
     .after_failed_checks = Failed::RollsBack,
     .undo = Undo::InverseFirst,
     .inverse = Part<InverseFn>::of(&unrecover),
     .stash = StashUse::None,
     .cancel = Cancel::BeforeStart},
    {.type = T::TagCreate,
     .family = Family::Tags,
     .parse = kNoParse,
     .plan = kTagPlan,
     .commands = kTagCommands,
     .reading = Reading::WholeStatus,
     .checkpoint = Scope::WholeTree,
     .history = History::Keep,
     .fingerprint = Print::None,
     .conflicts = Conflicts::Never,
     .lease = Lease::None,
     .loss = Loss::None,
     .commit = Commits::No,
     .checks = Checks::None,
     .verify = kNoVerify,
     .head_check = Head::Checked,
     .after_failed_checks = Failed::RollsBack,
     .undo = Undo::CheckpointOnly,
     .inverse = kNoInverse,
     .stash = StashUse::None,
     .cancel = Cancel::BeforeStart,
     // Its way back would be a tag deletion, which the engine does not run.
     .no_undo_reason = "Deleting a tag is not a change this app makes, so the new tag stays until you delete it "
                       "with Git."},
    // Deleting a tag is not run by the engine yet.
    {.type = T::TagDelete,
     .family = Family::Tags,
     .parse = kNoParse,
     .plan = Part<PlanFn>::none(),
     .commands = Part<CommandsFn>::none(),
     .reading = Reading::None,
     .checkpoint = Scope::None,
     .history = History::None,
     .fingerprint = Print::None,
     .conflicts = Conflicts::Never,
     .lease = Lease::None,
     .loss = Loss::None,
     .commit = Commits::No,
     .checks = Checks::None,
     .verify = kNoVerify,
     .head_check = Head::Checked,
     .after_failed_checks = Failed::RollsBack,
     .undo = Undo::CheckpointOnly,
     .inverse = kNoInverse,
     .stash = StashUse::None,
     .cancel = Cancel::BeforeStart,
     .refs_without_after = git_domain::operations::RefEnd::Deleted},
};

}  // namespace

// Hands out a view of the constant table, so callers neither copy nor free the records.
std::span<const OperationSpec> tag_records() { return kTagSpecs; }

}  // namespace operation_orchestrator::operations
