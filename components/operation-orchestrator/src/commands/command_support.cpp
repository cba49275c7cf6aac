/*
 * Builds the git commands that operations plan, and does the checks and repository reads that must
 * come before them. Arguments pass from literal_cmd through cmd_with to PlannedCommand::cmd,
 * gaining a step name, traits and a cancellation rule on the way. The readers turn raw parameters
 * into checked values and refuse bad ones as invalid input, so a refusal comes before a command
 * exists. The functions share no mutable state: each works from its parameters and, where it must
 * look at the repository, from the GitCli it is given.
 */
#include "command_support.hpp"
#include "git_domain/fill.hpp"
#include "git_domain/text.hpp"
#include "git_native_adapter/git_cli.hpp"
#include "git_native_adapter/index_stat.hpp"
#include "git_native_adapter/ops.hpp"
#include "git_native_adapter/redact.hpp"
#include "repo_reads/nul_fields.hpp"

#include <algorithm>
#include <limits>
#include <set>

#include "git_domain/record.hpp"
#include "repo_reads/repo_queries.hpp"

namespace operation_orchestrator::commands {

using git_domain::text::textf;

using git_domain::KvrError;
using git_domain::Result;
using git_domain::fail;

// Cancellation and stdin keep the defaults of PlannedCommand; a caller that needs others sets them
// on the returned command, as cmd_with and partial_apply_command do.
PlannedCommand PlannedCommand::cmd(std::vector<std::string> args, std::string step, CommandTraits traits) {
  PlannedCommand command;
  command.args = std::move(args);
  command.step = std::move(step);
  command.traits = std::move(traits);
  return command;
}

// Arguments are joined by single spaces without quoting, so the result is a line to read, not one
// to split back into arguments. Redaction sees the whole joined line, before its bytes are turned
// into path text.
std::string PlannedCommand::redacted() const {
  std::string line = "git ";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) line.push_back(' ');
    line += args[i];
  }
  // A path argument may hold bytes that are not UTF-8: the shown command
  // keeps them as exact path text, so it reads back the same from the
  // journal and two such paths never look like one.
  return git_domain::text::path_to_text(git_native_adapter::redact::redact(line));
}

// ---- shared pieces ------------------------------------------------------------

Result<std::optional<git_domain::PartialDiffMutationRequest>> partial_diff_request(const Params& params) {
  const auto value = repo_reads::params_exact(params, "partialDiff");
  // An absent parameter is a success holding an empty optional, which tells the caller to handle
  // whole paths; a parameter that cannot be read is a failure.
  if (!value) return std::optional<git_domain::PartialDiffMutationRequest>{};
  KVR_TRY(auto request, git_domain::read_partial_diff_parameter(*value));
  // The parameter carries the path as text, and git needs its exact bytes.
  request.path = git_domain::text::path_from_text(request.path);
  return std::optional<git_domain::PartialDiffMutationRequest>(std::move(request));
}

// The mode picks what the patch touches: --cached limits it to the index, so Stage and Unstage
// leave the files alone, while Discard reverses it in the working tree and leaves the index alone.
// The hunks may come without context lines, which git apply refuses unless --unidiff-zero is
// given. The patch travels on stdin, since no patch file is named.
PlannedCommand partial_apply_command(PartialDiffMode mode, std::string patch, std::string step) {
  PlannedCommand command;
  switch (mode) {
    case PartialDiffMode::Stage: command.args = {"apply", "--cached", "--unidiff-zero"}; break;
    case PartialDiffMode::Unstage: command.args = {"apply", "--cached", "--reverse", "--unidiff-zero"}; break;
    case PartialDiffMode::Discard: command.args = {"apply", "--reverse", "--unidiff-zero"}; break;
  }
  command.step = std::move(step);
  command.traits = CommandTraits::working_tree();
  command.stdin_bytes = std::move(patch);
  command.cancellation = CancellationBehavior::NonCancellable;
  return command;
}

// The patch is made for one mode and must go to partial_apply_command with that same mode, because
// the mode also decides which side it is applied to and in which direction.
Result<std::string> prepare_partial_patch(const GitCli& git, const git_domain::PartialDiffMutationRequest& request,
                                          PartialDiffMode mode) {
  KVR_TRY(auto prepared, git.prepare_partial_diff(request, mode));
  return std::move(prepared.patch);
}

// Sorts the asked paths by what git knows of them; the lists may overlap. With "src/x.c" and "a.c"
// listed, the paths "src", "new.c" and "a.c" give tracked {"src", "a.c"} and untracked {"src",
// "new.c"}: a folder is in both because it can hold files of both sorts. intent_to_add holds entry
// names, not the asked paths.
TrackedSplit split_tracked_paths(const GitCli& git, const std::vector<std::string>& paths, bool with_head,
                                const IndexFile* index) {
  TrackedSplit split;
  // Without HEAD to overlay, the names in the index are the answer, and the
  // index file itself gives them without a git process reading it whole.
  std::optional<git_native_adapter::index_stat::EntryNames> from_index;
  // from_index also stays empty when the index file yields no answer, and the listing by git below
  // then takes over.
  if (index != nullptr && !with_head) {
    from_index = git_native_adapter::index_stat::entry_names_at_or_under(index->path, paths, index->hash_bytes);
  }
  const auto list = [&](bool overlay_head) {
    // The entries' cached data tells which are marked intent-to-add.
    std::vector<std::string> args = {"ls-files", "-z", "--debug"};
    if (overlay_head) args.emplace_back("--with-tree=HEAD");
    args.emplace_back("--");
    args.insert(args.end(), paths.begin(), paths.end());
    git_native_adapter::RunOptions options;
    options.literal_pathspecs = true;
    // A non-zero exit must come back as output here, or the success() check below could not notice
    // a missing HEAD and list again without it.
    if (overlay_head) options.exit_policy = git_native_adapter::ExitPolicy::allow_failure;
    return git.run_with_options(args, options);
  };
  // Compared as bytes: a lossy reading would make a tracked file whose name
  // is not UTF-8 look untracked, or two such files look like one.
  std::vector<std::string> listed;
  std::vector<std::string> marked;
  if (from_index) {
    listed = std::move(from_index->all);
    marked = std::move(from_index->intent_to_add);
  } else {
    auto out = list(with_head);
    // No HEAD to read yet (an unborn branch): the index alone tells.
    if (with_head && out && !out->success()) out = list(false);
    // When nothing can be listed, each path counts as tracked and none as untracked. A discard
    // then plans a restore, which can fail, and not a clean, which would delete files.
    if (!out) {
      split.tracked = paths;
      return split;
    }
    for (auto& entry : repo_reads::split_debug_listing(out->stdout)) {
      // The name is copied into marked before the next line moves it away; the two lines cannot be
      // swapped.
      if (entry.intent_to_add) marked.push_back(entry.name);
      listed.push_back(std::move(entry.name));
    }
  }
  // A path is tracked for the entries at or below it that hold content; one
  // whose only entries are marked intent-to-add is a new file, which
  // restoring from the index would empty.
  const auto is_marked = [&](const std::string& entry) {
    return std::find(marked.begin(), marked.end(), entry) != marked.end();
  };
  for (const auto& path : paths) {
    // Both "src" and "src/" become the prefix "src/", so entries below the folder match and
    // "src2/a.c" does not.
    std::string prefix = path;
    while (prefix.ends_with('/')) prefix.pop_back();
    prefix.push_back('/');
    bool exact = false;
    bool holds_content = false;
    for (const std::string& entry : listed) {
      const bool at = entry == path;
      if (!at && !entry.starts_with(prefix)) continue;
      exact = exact || at;
      // One entry with content is enough to make the path tracked. A marked entry is added once
      // even when asked paths overlap, as "src" and "src/a.c" do.
      if (!is_marked(entry)) {
        holds_content = true;
      } else if (std::find(split.intent_to_add.begin(), split.intent_to_add.end(), entry) ==
                 split.intent_to_add.end()) {
        split.intent_to_add.push_back(entry);
      }
    }
    if (holds_content) split.tracked.push_back(path);
    // Anything the index has no entry of exactly this name for may hold
    // untracked files.
    if (!exact) split.untracked.push_back(path);
  }
  return split;
}

namespace arms {

PlannedCommand cmd_with(std::vector<std::string> args, std::string step, CancellationBehavior cancellation,
                        CommandTraits traits) {
  PlannedCommand command = PlannedCommand::cmd(std::move(args), std::move(step), std::move(traits));
  command.cancellation = cancellation;
  return command;
}

// --literal-pathspecs is an option of git itself and has to stand before the subcommand. With it a
// path such as "*.c" names one file of that name and is not a pattern.
PlannedCommand literal_cmd(std::vector<std::string> args, std::string step, CancellationBehavior cancellation,
                           CommandTraits traits) {
  args.insert(args.begin(), std::string(kLiteralPathspecs));
  return cmd_with(std::move(args), std::move(step), cancellation, std::move(traits));
}

// A value that trims to nothing comes back as an empty string, not as a failure, so a caller that
// needs text must check for it.
Result<std::string> get_trimmed(const Params& params, std::string_view key) {
  KVR_TRY(const std::string value, repo_reads::params_get(params, key));
  return std::string(git_domain::text::trim(value));
}

}  // namespace arms

using git_domain::Status;
using Kind = git_domain::OperationInProgressKind;

namespace {

Status refuse(std::string message) { return fail(KvrError::invalid_input(message)); }

constexpr std::string_view kNothingInProgress =
    "there is no merge, rebase, cherry-pick, revert, patch application, or bisect in progress";
constexpr std::string_view kSkipText = "skip is available only while a rebase or patch application is in progress";
constexpr std::string_view kApplyText =
    "an apply conflict has no Git continue command; resolve and stage each file, or abort the apply";
constexpr std::string_view kBisectText =
    "bisect has no generic continue command; mark the checked-out commit good or bad instead";
}  // namespace

// ---- shared readers -------------------------------------------------------------

Status validate_worktree_path(std::string_view path) {
  KVR_TRY_STATUS(repo_reads::guard_positional(path, "worktree path"));
  if (!path.starts_with("/") || path == "/") {
    return refuse("worktree path must be a non-root absolute filesystem path");
  }
  return git_domain::ok();
}

// Splits on commas, trims each piece and drops empty ones: " src, ,docs," gives "src" and "docs".
// A comma always separates, so a path holding one cannot be given here.
Result<std::vector<std::string>> param_paths_sparse(const Params& params) {
  KVR_TRY(const std::string value, params_get(params, "sparsePaths"));
  std::vector<std::string> pieces;
  std::size_t pos = 0;
  while (true) {
    const std::size_t comma = value.find(',', pos);
    const std::string_view piece = git_domain::text::trim(
        std::string_view(value).substr(pos, comma == std::string::npos ? std::string::npos : comma - pos));
    if (!piece.empty()) pieces.emplace_back(piece);
    // The break comes after the piece is stored, so the text behind the last comma is kept: for
    // "a,b" the first round stores "a" and moves pos to 2, the second finds no comma, stores "b"
    // and stops.
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  if (pieces.empty()) return fail(KvrError::invalid_input("at least one path is required"));
  return repo_reads::validate_paths_arg(pieces);
}

// A missing index means 0, the newest stash. The limit given to parse_unsigned keeps the cast
// below from losing bits: 4294967296 is refused rather than wrapped to 0.
Result<std::uint32_t> stash_index(const Params& params) {
  const std::string text = params_opt(params, "index").value_or("0");
  const auto value = text == "+" ? std::nullopt
                                 : repo_reads::parse_unsigned(text, std::numeric_limits<std::uint32_t>::max());
  if (!value) return fail(KvrError::invalid_input("parameter \"index\" must be a stash index number"));
  return static_cast<std::uint32_t>(*value);
}

// Settles which parent a revert or cherry-pick of a merge is compared with. An empty optional
// means that no mainline is needed; merges without a choice are refused here, before git would
// stop on them.
Result<std::optional<std::string>> merge_mainline(const GitCli& git, const std::vector<std::string>& oids,
                                                  const Params& params) {
  const auto mainline = params_opt(params, "mainline");
  if (mainline && oids.size() != 1) {
    return fail(KvrError::invalid_input("mainline can be selected only when reverting or cherry-picking one merge commit"));
  }
  if (oids.empty()) return std::optional<std::string>{};
  if (mainline) {
    KVR_TRY(const auto parents, repo_reads::commit_parent_oids(git, oids.front()));
    if (parents.size() < 2) return fail(KvrError::invalid_input("mainline is valid only for a merge commit"));
    const auto number =
        *mainline == "+" ? std::nullopt : repo_reads::parse_unsigned(*mainline, std::numeric_limits<std::uint64_t>::max());
    if (!number) return fail(KvrError::invalid_input("mainline must be a positive parent number"));
    // Parents are counted from 1: for a merge of two, "1" and "2" pass while "0" and "3" are
    // refused.
    if (*number < 1 || *number > parents.size()) {
      return fail(KvrError::invalid_input(
          textf("mainline must name one of this merge commit's {} parents", parents.size())));
    }
    return mainline;
  }
  // One merge among several commits refuses the whole list, since a mainline can be given for a
  // single commit only.
  for (const auto& oid : oids) {
    KVR_TRY(const auto parents, repo_reads::commit_parent_oids(git, oid));
    if (parents.size() > 1) {
      return fail(KvrError::invalid_input("reverting or cherry-picking a merge commit requires choosing its mainline parent"));
    }
  }
  return std::optional<std::string>{};
}

// Maps the kind in progress and the wanted control to one command without reading the repository,
// so the caller must pass the kind as it is now. Rebase with Continue gives "git -c
// core.editor=true rebase --continue" and the step "rebase-continue".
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
    return "";
  }();
  // Each of them carries on, skips or leaves what the kind in progress does
  // to HEAD's branch: a rebase may move the other branches that point into
  // what it rewrites too. Leaving a bisect checks out where it began (the
  // tree of a large repository, with its time) and deletes its own refs.
  const CommandTraits does = [&] {
    switch (*kind) {
      case Kind::Rebase: return CommandTraits::working_tree().moves_head().moves_below("refs/heads/");
      case Kind::Bisect: return CommandTraits::working_tree().moves_head().moves_below("refs/bisect/");
      default: return CommandTraits::working_tree().moves_head();
    }
  }();
  auto make = [&](std::vector<std::string> args, std::string step) {
    PlannedCommand command = PlannedCommand::cmd(std::move(args), std::move(step), does);
    command.cancellation = kNonCancellable;
    return command;
  };
  switch (control) {
    case SequencerControl::Continue:
      if (*kind == Kind::Apply) return fail(KvrError::invalid_input(kApplyText));
      if (*kind == Kind::Bisect) return fail(KvrError::invalid_input(kBisectText));
      // The program "true" stands in as the editor: it exits at once with success, so git keeps
      // the prepared message and does not wait for someone to type. The -c option must come before
      // the subcommand.
      return make({"-c", "core.editor=true", subcommand, "--continue"}, subcommand + "-continue");
    case SequencerControl::Skip:
      if (*kind == Kind::Rebase || *kind == Kind::Am) {
        return make({"-c", "core.editor=true", subcommand, "--skip"}, subcommand + "-skip");
      }
      if (*kind == Kind::Apply) return fail(KvrError::invalid_input(kApplyText));
      return fail(KvrError::invalid_input(kSkipText));
    case SequencerControl::Abort:
      // Bisect and apply have no --abort. A bisect ends with its own reset; a conflicted apply is
      // undone by reset --merge, which resets the index and the files that differ between it and
      // HEAD.
      switch (*kind) {
        case Kind::Bisect: return make({"bisect", "reset"}, "bisect-abort");
        case Kind::Apply: return make({"reset", "--merge"}, "apply-abort");
        default: return make({subcommand, "--abort"}, subcommand + "-abort");
      }
  }
  return fail(KvrError::invalid_input(kNothingInProgress));
}

Result<PlannedCommand> sequencer_control_command(const GitCli& git, SequencerControl control) {
  // A failed look-up is passed on as no kind, so the caller gets the refusal that nothing is in
  // progress.
  auto kind = repo_reads::operation_in_progress_kind(git);
  return sequencer_command_for(kind ? *kind : std::nullopt, control);
}

// Checks that the actions cover exactly the newest commits of HEAD's line and returns the commit
// below them, the base to rebase onto. With history A, B, C and HEAD at C, actions for B and C
// return A; actions for all three return an empty optional, as the range then reaches the root
// commit.
Result<std::optional<std::string>> validate_interactive_rebase_range(const GitCli& git,
                                                                     const std::vector<RebaseAction>& actions) {
  const auto dirty = repo_reads::dirty_facts(git);
  // Untracked files are not looked at and do not block the rebase.
  if (dirty.staged != 0 || dirty.unstaged != 0 || dirty.conflicted != 0) {
    return fail(KvrError::invalid_input("interactive rebase requires a clean tracked working tree and index"));
  }
  if (auto kind = repo_reads::operation_in_progress_kind(git); kind && kind->has_value()) {
    return fail(KvrError::invalid_input("finish or abort the existing Git operation before starting an interactive rebase"));
  }
  std::set<std::string> seen;
  bool retained = false;
  for (const auto& action : actions) {
    KVR_TRY_STATUS(repo_reads::validate_oid_arg(action.oid));
    // Distinct ids also matter for the range check below, which relies on the number of actions
    // being the number of commits.
    if (!seen.insert(action.oid).second) {
      return fail(KvrError::invalid_input("interactive rebase actions must name each commit exactly once"));
    }
    // A squash or fixup melds into the commit kept before it, so a pick must come earlier in the
    // list: pick, drop, squash passes, while drop, squash is refused. A drop leaves retained as it
    // was.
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
  const auto head = repo_reads::rev_parse(git, "HEAD");
  if (!head) return fail(KvrError::invalid_input("interactive rebase requires an existing HEAD commit"));
  std::set<std::string> range;
  std::string current = *head;
  // Takes as many steps down from HEAD as there are actions. A commit with two parents stops the
  // walk, so the range is one straight line; after the last step current is the parent of the
  // oldest commit in it.
  for (std::size_t i = 0; i < actions.size(); ++i) {
    range.insert(current);
    KVR_TRY(const auto parents, repo_reads::commit_parent_oids(git, current));
    if (parents.size() > 1) {
      return fail(KvrError::invalid_input("interactive rebase across merge commits is not supported yet"));
    }
    current = parents.empty() ? std::string() : parents.front();
  }
  // The walk gathered no more commits than there are actions, and the actions are distinct, so
  // finding each of them in the range proves that the two sets are equal and no commit is left
  // out.
  for (const auto& action : actions) {
    if (!range.contains(action.oid)) {
      return fail(KvrError::invalid_input(
          "interactive rebase actions must be the current contiguous first-parent range ending at HEAD"));
    }
  }
  if (current.empty()) return std::optional<std::string>{};
  return std::optional<std::string>(current);
}

}  // namespace operation_orchestrator::commands
