// Commands of the worktree types and maintenance, the stash types, merge,
// rebase, interactive rebase, cherry-pick, revert and sequencer control.

#include <limits>
#include <set>

#include "arms.hpp"
#include "git_domain/fill.hpp"
#include "git_domain/record.hpp"
#include "git_domain/text.hpp"
#include "git_native_adapter/git_cli.hpp"
#include "git_native_adapter/ops.hpp"
#include "operation_orchestrator/repo_queries.hpp"

namespace operation_orchestrator::commands {

using git_domain::text::textf;

using git_domain::Result;
using git_domain::Status;
using Kind = git_domain::OperationInProgressKind;

namespace {

Status refuse(std::string message) { return fail(KvrError::invalid_input(message)); }

constexpr std::string_view kNothingInProgress =
    "there is no merge, rebase, cherry-pick, revert, patch application, or bisect in progress";
constexpr std::string_view kSkipText = "skip is available only while a rebase or patch application is in progress";
// Given for skip as well as continue, since an apply conflict has neither; only abort gets a
// command for that kind.
constexpr std::string_view kApplyText =
    "an apply conflict has no Git continue command; resolve and stage each file, or abort the apply";
constexpr std::string_view kBisectText =
    "bisect has no generic continue command; mark the checked-out commit good or bad instead";
}  // namespace

// ---- shared readers -------------------------------------------------------------

Status validate_worktree_path(std::string_view path) {
  // This check on the positional argument comes first because the path ends up as a bare argument
  // of "git worktree".
  KVR_TRY_STATUS(gitops::guard_positional(path, "worktree path"));
  // Purely a test of the text: "/srv/wt" passes, "wt" and "/" do not, and whether the folder
  // exists is not looked at.
  if (!path.starts_with("/") || path == "/") {
    return refuse("worktree path must be a non-root absolute filesystem path");
  }
  return git_domain::ok();
}

// Splits "sparsePaths" at commas, trims the pieces and drops the blank ones, so "src, docs,,"
// gives "src" and "docs". A comma always separates, so one path cannot contain it. The list is
// refused when nothing is left, and otherwise goes through validate_paths_arg as a whole.
Result<std::vector<std::string>> param_paths_sparse(const Params& params) {
  KVR_TRY(const std::string value, params_get(params, "sparsePaths"));
  std::vector<std::string> pieces;
  std::size_t pos = 0;
  while (true) {
    const std::size_t comma = value.find(',', pos);
    // After a trailing comma, pos equals the length of the value. substr accepts that and yields
    // an empty piece, which is dropped before the loop ends.
    const std::string_view piece = git_domain::text::trim(
        std::string_view(value).substr(pos, comma == std::string::npos ? std::string::npos : comma - pos));
    if (!piece.empty()) pieces.emplace_back(piece);
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  if (pieces.empty()) return fail(KvrError::invalid_input("at least one path is required"));
  return gitops::validate_paths_arg(pieces);
}

// Reads which stash entry is meant. A missing "index" means 0, the newest entry; a value that does
// not parse is an error and does not fall back to 0.
Result<std::uint32_t> stash_index(const Params& params) {
  const std::string text = params_opt(params, "index").value_or("0");
  // A lone "+" is turned down before the parser sees it. The 32-bit maximum passed as the limit is
  // what the narrowing cast below relies on.
  const auto value = text == "+" ? std::nullopt
                                 : gitops::parse_unsigned(text, std::numeric_limits<std::uint32_t>::max());
  if (!value) return fail(KvrError::invalid_input("parameter \"index\" must be a stash index number"));
  return static_cast<std::uint32_t>(*value);
}

// Settles the "-m" value for a cherry-pick or revert. Git needs a mainline to take the diff of a
// merge commit and has no use for one on an ordinary commit, so both mismatches are refused while
// planning. An empty optional means that no "-m" is to be passed; a chosen mainline comes back as
// the text it was given as.
Result<std::optional<std::string>> merge_mainline(const GitCli& git, const std::vector<std::string>& oids,
                                                  const Params& params) {
  const auto mainline = params_opt(params, "mainline");
  // One number cannot fit several commits, whose parents differ. This also refuses a mainline
  // given with no commits, so the empty-list return below is reached only without one.
  if (mainline && oids.size() != 1) {
    return fail(KvrError::invalid_input("mainline can be selected only when reverting or cherry-picking one merge commit"));
  }
  if (oids.empty()) return std::optional<std::string>{};
  if (mainline) {
    KVR_TRY(const auto parents, gitops::commit_parent_oids(git, oids.front()));
    if (parents.size() < 2) return fail(KvrError::invalid_input("mainline is valid only for a merge commit"));
    const auto number =
        *mainline == "+" ? std::nullopt : gitops::parse_unsigned(*mainline, std::numeric_limits<std::uint64_t>::max());
    if (!number) return fail(KvrError::invalid_input("mainline must be a positive parent number"));
    // Parents count from 1, as in git: for a merge of two branches "1" and "2" pass, while "0" and
    // "3" are refused.
    if (*number < 1 || *number > parents.size()) {
      return fail(KvrError::invalid_input(
          textf("mainline must name one of this merge commit's {} parents", parents.size())));
    }
    return mainline;
  }
  // Without a mainline, a single merge commit anywhere in the list refuses the whole request, so
  // the operation does not stop halfway at that commit. This costs one parent lookup per commit.
  for (const auto& oid : oids) {
    KVR_TRY(const auto parents, gitops::commit_parent_oids(git, oid));
    if (parents.size() > 1) {
      return fail(KvrError::invalid_input("reverting or cherry-picking a merge commit requires choosing its mainline parent"));
    }
  }
  return std::optional<std::string>{};
}

// Maps the operation in progress and the wanted control to one command without reading the
// repository, so a caller that already knows the kind can use it directly. The step name joins the
// subcommand and the control, as in "rebase-continue".
Result<PlannedCommand> sequencer_command_for(std::optional<Kind> kind, SequencerControl control) {
  if (!kind) return fail(KvrError::invalid_input(kNothingInProgress));
  const auto subcommand = [&]() -> std::string {
    switch (*kind) {
      case Kind::Merge: return "merge";
      case Kind::Rebase: return "rebase";
      case Kind::CherryPick: return "cherry-pick";
      case Kind::Revert: return "revert";
      case Kind::Am: return "am";
      case Kind::Bisect: return "bisect";
      case Kind::Apply: return "apply";
    }
    // Reached only by a value outside the listed kinds. The switch has no default, so a compiler
    // can warn when a new kind is added without a subcommand.
    return "";
  }();
  auto make = [&](std::vector<std::string> args, std::string step) {
    PlannedCommand command = PlannedCommand::cmd(std::move(args), std::move(step));
    command.cancellation = kNonCancellable;
    return command;
  };
  switch (control) {
    case SequencerControl::Continue:
      if (*kind == Kind::Apply) return fail(KvrError::invalid_input(kApplyText));
      if (*kind == Kind::Bisect) return fail(KvrError::invalid_input(kBisectText));
      // Continuing may open an editor for the commit message. With "true" as the editor, git gets
      // an immediate success and keeps the message as prepared, instead of waiting for input
      // nobody can give.
      return make({"-c", "core.editor=true", subcommand, "--continue"}, subcommand + "-continue");
    case SequencerControl::Skip:
      // Only these two kinds get a skip command. A merge, cherry-pick, revert or bisect falls
      // through to kSkipText, and an apply gets its own text first.
      if (*kind == Kind::Rebase || *kind == Kind::Am) {
        return make({"-c", "core.editor=true", subcommand, "--skip"}, subcommand + "-skip");
      }
      if (*kind == Kind::Apply) return fail(KvrError::invalid_input(kApplyText));
      return fail(KvrError::invalid_input(kSkipText));
    case SequencerControl::Abort:
      // Bisect and apply have no "--abort" of their own. "bisect reset" ends the session and goes
      // back to where it began; "reset --merge" drops the conflicted index entries while keeping
      // unstaged changes in files the index has unchanged.
      switch (*kind) {
        case Kind::Bisect: return make({"bisect", "reset"}, "bisect-abort");
        case Kind::Apply: return make({"reset", "--merge"}, "apply-abort");
        default: return make({subcommand, "--abort"}, subcommand + "-abort");
      }
  }
  return fail(KvrError::invalid_input(kNothingInProgress));
}

Result<PlannedCommand> sequencer_control_command(const GitCli& git, SequencerControl control) {
  auto kind = gitops::operation_in_progress_kind(git);
  // A reading that fails and one that finds nothing both become an empty kind here, so both end in
  // the kNothingInProgress refusal.
  return sequencer_command_for(kind ? *kind : std::nullopt, control);
}

// Checks that the actions cover exactly the newest commits of a linear history, and returns the
// commit just below them as the base. An empty optional means the range reaches the root commit.
// The order of the actions is not compared with the history, so commits may be reordered. With no
// actions it would return HEAD itself, which is why the caller refuses an empty list first.
Result<std::optional<std::string>> validate_interactive_rebase_range(const GitCli& git,
                                                                     const std::vector<RebaseAction>& actions) {
  // Untracked files are not counted: only staged, unstaged and conflicted changes stop the rebase.
  const auto dirty = gitops::dirty_facts(git);
  if (dirty.staged != 0 || dirty.unstaged != 0 || dirty.conflicted != 0) {
    return fail(KvrError::invalid_input("interactive rebase requires a clean tracked working tree and index"));
  }
  if (auto kind = gitops::operation_in_progress_kind(git); kind && kind->has_value()) {
    return fail(KvrError::invalid_input("finish or abort the existing Git operation before starting an interactive rebase"));
  }
  std::set<std::string> seen;
  bool retained = false;
  for (const auto& action : actions) {
    KVR_TRY_STATUS(gitops::validate_oid_arg(action.oid));
    // Uniqueness matters to the range check below: as many distinct ids as steps walked, all found
    // in the range, means the two sets are equal and no commit is left out unnoticed.
    if (!seen.insert(action.oid).second) {
      return fail(KvrError::invalid_input("interactive rebase actions must name each commit exactly once"));
    }
    // A squash or fixup melds into the commit kept before it, so a pick must come earlier in the
    // list. "drop A, squash B" is refused, since a drop leaves retained false, while "pick A,
    // squash B" passes.
    if (action.action == "pick") {
      retained = true;
    } else if (action.action == "drop") {
    } else if (action.action == "squash" || action.action == "fixup") {
      if (!retained) return fail(KvrError::invalid_input("the first retained rebase action cannot be squash or fixup"));
    } else if (action.action == "reword" || action.action == "edit") {
      return fail(KvrError::invalid_input("reword and edit are not supported until their editor workflow is implemented"));
    } else {
      return fail(KvrError::invalid_input(textf("unknown rebase action \"{}\"", action.action)));
    }
  }
  const auto head = gitops::rev_parse(git, "HEAD");
  if (!head) return fail(KvrError::invalid_input("interactive rebase requires an existing HEAD commit"));
  std::set<std::string> range;
  std::string current = *head;
  // Walks back from HEAD one parent per action. With history A, B, C and two actions, the range
  // becomes C and B and current ends at A, the base. With three actions current ends empty,
  // because A has no parent.
  for (std::size_t i = 0; i < actions.size(); ++i) {
    range.insert(current);
    KVR_TRY(const auto parents, gitops::commit_parent_oids(git, current));
    // A merge commit inside the range stops the walk: following its first parent alone would leave
    // the commits of its other side out of the check.
    if (parents.size() > 1) {
      return fail(KvrError::invalid_input("interactive rebase across merge commits is not supported yet"));
    }
    current = parents.empty() ? std::string() : parents.front();
  }
  for (const auto& action : actions) {
    // Ids are compared as exact text, so an action has to spell its commit the way the HEAD and
    // parent lookups return it.
    if (!range.contains(action.oid)) {
      return fail(KvrError::invalid_input(
          "interactive rebase actions must be the current contiguous first-parent range ending at HEAD"));
    }
  }
  if (current.empty()) return std::optional<std::string>{};
  return std::optional<std::string>(current);
}

// ---- arms ------------------------------------------------------------------------

namespace arms {

// Plans the worktree types and maintenance. Paths are validated before any command is built, and a
// type not listed ends in the refusal after the switch.
Commands worktree(const GitCli& git, OperationType type, const Params& params) {
  std::vector<PlannedCommand> commands;
  switch (type) {
    case T::WorktreeCreate: {
      KVR_TRY(const std::string path, get_trimmed(params, "path"));
      KVR_TRY(const std::string branch_name, get_trimmed(params, "branch"));
      KVR_TRY_STATUS(validate_worktree_path(path));
      KVR_TRY_STATUS(gitops::validate_branch_name(git, branch_name));
      if (params_bool(params, "createBranch")) {
        // A new branch starts at HEAD unless "startPoint" names another revision. Without
        // "createBranch" the branch name is handed to git as the thing to check out, and
        // "startPoint" is not read.
        const std::string start = params_opt(params, "startPoint").value_or("HEAD");
        KVR_TRY_STATUS(gitops::validate_ref_arg(git, start));
        commands.push_back(
            cmd_with({"worktree", "add", "-b", branch_name, path, start}, "worktree-create", kNonCancellable));
      } else {
        commands.push_back(cmd_with({"worktree", "add", path, branch_name}, "worktree-create", kNonCancellable));
      }
      return commands;
    }
    case T::WorktreeRemove: {
      KVR_TRY(const std::string path, params_get(params, "path"));
      KVR_TRY_STATUS(validate_worktree_path(path));
      std::vector<std::string> args = {"worktree", "remove"};
      // Without this flag git refuses to remove a worktree holding modified or untracked files. A
      // single "--force" does not cover a locked worktree, for which git wants the flag twice.
      if (params_bool(params, "force")) args.push_back("--force");
      args.push_back(path);
      commands.push_back(cmd_with(std::move(args), "worktree-remove", kNonCancellable));
      return commands;
    }
    case T::WorktreeLock: {
      KVR_TRY(const std::string path, get_trimmed(params, "path"));
      KVR_TRY_STATUS(validate_worktree_path(path));
      std::vector<std::string> args = {"worktree", "lock"};
      if (const auto reason = params_opt(params, "reason")) {
        // The limit counts bytes, so a reason with multi-byte characters reaches it before 512
        // characters. Control characters, line breaks among them, are refused.
        if (reason->size() > 512 || gitops::has_control_characters(*reason)) {
          return fail(KvrError::invalid_input("worktree lock reason must be at most 512 printable characters"));
        }
        args.push_back("--reason");
        args.push_back(*reason);
      }
      args.push_back(path);
      commands.push_back(cmd_with(std::move(args), "worktree-lock", kBeforeStart));
      return commands;
    }
    case T::WorktreeUnlock: {
      KVR_TRY(const std::string path, get_trimmed(params, "path"));
      KVR_TRY_STATUS(validate_worktree_path(path));
      commands.push_back(cmd_with({"worktree", "unlock", path}, "worktree-unlock", kBeforeStart));
      return commands;
    }
    case T::WorktreePrune:
      commands.push_back(cmd_with({"worktree", "prune"}, "worktree-prune", kNonCancellable));
      return commands;
    case T::Maintenance: {
      const auto task = params_opt(params, "task");
      // A missing "task" means a sparse-checkout edit, not a default maintenance task.
      // "sparse-checkout set" replaces the current list, so the parameter must name all the paths
      // to keep, not just additions. The "--" stops a path from being read as an option.
      if (!task) {
        KVR_TRY(const auto paths, param_paths_sparse(params));
        std::vector<std::string> args = {"sparse-checkout", "set", "--"};
        args.insert(args.end(), paths.begin(), paths.end());
        commands.push_back(cmd_with(std::move(args), "sparse-edit", kBeforeStart));
        return commands;
      }
      // The task name is joined into an argument only after it equals one of the two listed names,
      // so no other text reaches "--task=".
      if (*task == "commit-graph" || *task == "pack-refs") {
        commands.push_back(cmd_with({"maintenance", "run", "--task=" + *task}, "maintenance", kBeforeStart));
      } else if (*task == "worktree-prune") {
        commands.push_back(cmd_with({"worktree", "prune"}, "maintenance", kBeforeStart));
      } else {
        return fail(KvrError::invalid_input(textf(
            "maintenance task \"{}\" is not on the allowlist (commit-graph, pack-refs, worktree-prune)", *task)));
      }
      return commands;
    }
    default: break;
  }
  return fail(KvrError::invalid_input("operation type is not plannable in this phase"));
}

// Plans the stash types. Entries are addressed by position, index 2 becoming "stash@{2}", and git
// renumbers the later ones when an entry is dropped, so an index holds only for the stash list it
// was read from.
Commands stash(const GitCli& git, OperationType type, const Params& params) {
  std::vector<PlannedCommand> commands;
  switch (type) {
    case T::StashCreate: {
      std::vector<std::string> args = {"stash", "push"};
      if (params_bool(params, "keepIndex")) args.push_back("--keep-index");
      if (params_bool(params, "includeUntracked")) args.push_back("-u");
      // The message is an argument of its own after "-m", so it needs no quoting and may start
      // with a dash.
      if (const auto message = params_opt(params, "message")) {
        args.push_back("-m");
        args.push_back(*message);
      }
      commands.push_back(cmd_with(std::move(args), "stash-create", kBeforeStart));
      return commands;
    }
    case T::StashApply: {
      KVR_TRY(const std::uint32_t index, stash_index(params));
      // "pop" removes the entry only when it applies without conflicts; "apply" keeps it in either
      // case.
      std::vector<std::string> args = {"stash", params_bool(params, "pop") ? "pop" : "apply"};
      // Staged changes come back staged, so putting a stash back leaves the
      // index as it was when the entry was made.
      if (params_bool(params, "restoreIndex")) args.emplace_back("--index");
      args.push_back(std::string("stash@{") + std::to_string(index) + "}");
      commands.push_back(cmd_with(std::move(args), "stash-apply", kBeforeStart));
      return commands;
    }
    case T::StashBranch: {
      KVR_TRY(const std::uint32_t index, stash_index(params));
      KVR_TRY(const std::string branch_name, get_trimmed(params, "branch"));
      KVR_TRY_STATUS(gitops::validate_branch_name(git, branch_name));
      // Git creates the branch at the commit the stash was made on, applies the entry there with
      // its index, and drops it if that succeeds.
      commands.push_back(cmd_with({"stash", "branch", branch_name, std::string("stash@{") + std::to_string(index) + "}"}, "stash-branch",
                                  kNonCancellable));
      return commands;
    }
    case T::StashDrop: {
      KVR_TRY(const std::uint32_t index, stash_index(params));
      commands.push_back(cmd_with({"stash", "drop", std::string("stash@{") + std::to_string(index) + "}"}, "stash-drop", kNonCancellable));
      return commands;
    }
    case T::StashClear:
      commands.push_back(cmd_with({"stash", "clear"}, "stash-clear", kNonCancellable));
      return commands;
    default: break;
  }
  return fail(KvrError::invalid_input("operation type is not plannable in this phase"));
}

// Plans merge, both kinds of rebase, cherry-pick and revert. Revisions and commit ids are
// validated before they are placed on a command line.
Commands history(const GitCli& git, OperationType type, const Params& params) {
  std::vector<PlannedCommand> commands;
  switch (type) {
    case T::Merge: {
      KVR_TRY(const std::string ref, params_get(params, "ref"));
      KVR_TRY_STATUS(gitops::validate_ref_arg(git, ref));
      // "--ff" is passed explicitly even though it is git's default, because it overrides a
      // "merge.ff" setting in the user's configuration.
      commands.push_back(
          cmd_with({"merge", params_bool(params, "noFf") ? "--no-ff" : "--ff", ref}, "merge", kBeforeStart));
      return commands;
    }
    case T::Rebase: {
      KVR_TRY(const std::string onto, params_get(params, "onto"));
      KVR_TRY_STATUS(gitops::validate_ref_arg(git, onto));
      commands.push_back(cmd_with({"rebase", onto}, "rebase", kNonCancellable));
      return commands;
    }
    case T::InteractiveRebase: {
      KVR_TRY(const std::string onto, params_get(params, "onto"));
      KVR_TRY_STATUS(gitops::validate_ref_arg(git, onto));
      KVR_TRY(const std::string text, params_get(params, "actions"));
      auto actions = git_domain::json::read_text<std::vector<RebaseAction>>(text);
      if (!actions) {
        return fail(KvrError::invalid_input("actions is not a valid action list: " + actions.error().to_string()));
      }
      if (actions->empty()) return fail(KvrError::invalid_input("actions must not be empty"));
      KVR_TRY(const auto base, validate_interactive_rebase_range(git, *actions));
      RebaseTodo todo;
      todo.onto = onto;
      todo.base = base;
      for (const auto& action : *actions) {
        // One line per action in the order given, such as "pick" followed by the id. Dropped
        // commits keep their line and are also listed apart with their subject, which is empty
        // when the action has none.
        todo.todo_text += action.action + " " + action.oid + "\n";
        if (action.action == "drop") todo.dropped_commits.emplace_back(action.oid, action.subject.value_or(""));
      }
      // Git replays what comes after the base, so the base itself stays out. When the range
      // reaches the first commit there is no parent to name, and "--root" takes its place.
      std::vector<std::string> args = base ? std::vector<std::string>{"rebase", "-i", "--onto", onto, *base}
                                           : std::vector<std::string>{"rebase", "-i", "--root", "--onto", onto};
      PlannedCommand command = cmd_with(std::move(args), "interactive-rebase", kNonCancellable);
      command.rebase_todo = std::move(todo);
      commands.push_back(std::move(command));
      return commands;
    }
    case T::CherryPick:
    case T::Revert: {
      KVR_TRY(const auto oids, gitops::param_oids(params, "oids"));
      KVR_TRY(const auto mainline, merge_mainline(git, oids, params));
      std::vector<std::string> args;
      if (type == T::CherryPick) {
        args = {"cherry-pick"};
      } else {
        // "revert" would otherwise open an editor for its message when run from a terminal; a
        // plain "cherry-pick" reuses the original message without asking.
        args = {"revert", "--no-edit"};
      }
      if (mainline) {
        args.push_back("-m");
        args.push_back(*mainline);
      }
      // Commits go last, in the order given, which is the order git applies them in.
      // merge_mainline has made sure that "-m" stands only before a single commit.
      args.insert(args.end(), oids.begin(), oids.end());
      commands.push_back(cmd_with(std::move(args), type == T::CherryPick ? "cherry-pick" : "revert", kBeforeStart));
      return commands;
    }
    default: break;
  }
  return fail(KvrError::invalid_input("operation type is not plannable in this phase"));
}

// Types other than continue and skip are taken as an abort rather than refused, so the caller must
// send only sequencer types here. The parameters are not read.
Commands sequencer(const GitCli& git, OperationType type, const Params&) {
  const SequencerControl control = type == T::OperationContinue ? SequencerControl::Continue
                                   : type == T::OperationSkip   ? SequencerControl::Skip
                                                                : SequencerControl::Abort;
  KVR_TRY(PlannedCommand command, sequencer_control_command(git, control));
  std::vector<PlannedCommand> commands;
  commands.push_back(std::move(command));
  return commands;
}

}  // namespace arms

}  // namespace operation_orchestrator::commands
