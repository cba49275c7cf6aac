#pragma once
// The exact git invocations of an operation, fixed before anything runs.
//
// `build_commands` turns an operation type and its text parameters into the
// ordered list of `PlannedCommand` records that the executor runs one after
// the other; the planner shows their display form as the preview's exact
// commands. Every parameter a command needs is read and validated here, so
// a request the builder refuses never gets a preview.
//
// Commands whose paths come from the request start with the global option
// "--literal-pathspecs": git then reads every path as a file name, never as
// a pattern or pathspec magic, so the command touches exactly the paths the
// preview lists. Sparse-checkout patterns are the one exception: they are
// patterns by design.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "git_domain/operations/observations.hpp"
#include "git_domain/operations/operation_type.hpp"
#include "git_domain/operations/operation_status.hpp"
#include "git_domain/partial_diff.hpp"
#include "git_domain/repository_facts.hpp"
#include "git_domain/result.hpp"
#include "git_native_adapter/git_cli.hpp"
#include "repo_reads/parameters.hpp"

namespace operation_orchestrator::commands {

using git_domain::operations::CancellationBehavior;
using git_domain::operations::Observations;
using git_domain::operations::OperationType;
using repo_reads::GitCli;
using repo_reads::Params;

inline constexpr std::string_view kLiteralPathspecs = "--literal-pathspecs";
inline constexpr std::string_view kNewCommitOidPlaceholder = "<new-commit-oid>";

// The plan of an interactive rebase, handed to git by the step runner.
struct RebaseTodo {
  std::string onto;
  std::string todo_text;  // one action per line, each line ending in a line feed
  std::vector<std::pair<std::string, std::string>> dropped_commits;  // (id, subject) in action order
  std::optional<std::string> base;  // none when the range reaches the root commit

  friend bool operator==(const RebaseTodo&, const RebaseTodo&) = default;
};

// ---- what a command does ------------------------------------------------------
// A planned command carries what it does from the moment it is built, as
// git's own table of commands gives each command its traits: the code that
// builds a command declares them beside its words, and the step runner, the
// loss check, the checkpoint and the rollback read these and never the
// command's words.

// How long one command may run: network transfers and commands that rewrite
// a large working tree get more than the default meant for quick plumbing.
enum class CommandClass : std::uint8_t { Quick, WorkingTree, Network };

// What a command writes in the index and the working tree, where the loss
// check has to look before it runs.
enum class TreeWrite : std::uint8_t {
  // Nothing the loss check looks for (its checkpoint covers what it writes).
  Unlisted,
  // A checkout of `target`: it writes where HEAD and the target differ and
  // refuses to overwrite an untracked file there.
  CheckoutTo,
  // A two-tree merge that updates the files ("read-tree -m -u HEAD
  // <target>", a keep reset's): it writes where a checkout of it writes.
  TwoTreeMergeTo,
  // A merge of `target`: it can write where neither side has a file yet.
  MergeOf,
  // A hard reset to `target`: it overwrites untracked and ignored files in
  // the target's way, and every local change of a tracked file.
  ResetHardTo,
  // A clean: it deletes the untracked files below `pathspec` (ignored ones
  // too with `ignored_too`).
  Clean,
};

struct TreeWrites {
  TreeWrite kind = TreeWrite::Unlisted;
  std::string target;  // the revision as the command names it
  // The command names the target and nothing else ("checkout <rev>",
  // "reset --hard <rev>"): what it writes is what its target differs in.
  bool sole = false;
  bool ignored_too = false;
  std::vector<std::string> pathspec;  // a clean's "--" and the paths after it; empty: all

  friend bool operator==(const TreeWrites&, const TreeWrites&) = default;
};

// The refs a command may create, move or delete.
struct RefMoves {
  // A command whose refs its builder cannot name: any ref at all.
  bool any = false;
  // The branch HEAD is on (a reset, a merge, a commit ...).
  bool moves_head = false;
  // Full names of the refs it creates: the branch of "checkout -b",
  // "branch", "branch -m" and "stash branch", the stash of "stash push",
  // the ref of "update-ref" and the tag of "tag". A name ending in "/"
  // stands for every ref below it (the remote-tracking refs of a renamed
  // remote).
  std::vector<std::string> created;
  // Refs it may move: by name, by prefix, and the branches HEAD may be on
  // after it.
  std::vector<std::string> names;
  std::vector<std::string> prefixes;
  std::vector<std::string> heads;

  friend bool operator==(const RefMoves&, const RefMoves&) = default;
};

// What the step runner makes of a command's outcome beside its record.
enum class StepRole : std::uint8_t {
  Plain,
  // Writes a commit object and prints its id, which the commands after it
  // take in place of `kNewCommitOidPlaceholder`; it runs as the author an
  // amend keeps.
  CommitObject,
  // Sends a branch: a refusal because the remote moved is a
  // non-fast-forward, with its own next step.
  Push,
  // Parks the local work in a stash entry around a switch, and applies back
  // only the entry that push made (skipped when it saved nothing).
  ParkWork,
  ApplyParkedWork,
};

enum class IgnoredFiles : std::uint8_t { Kept, Deleted };

struct CommandTraits {
  CommandClass cls = CommandClass::Quick;
  TreeWrites writes;
  RefMoves refs;
  StepRole role = StepRole::Plain;
  // The argument that takes the id of the commit an earlier command of the
  // run makes (`kNewCommitOidPlaceholder` stands there until then, as the
  // preview shows it); none for a command that takes none.
  std::optional<std::size_t> new_commit_arg;

  friend bool operator==(const CommandTraits&, const CommandTraits&) = default;

  // The declarations a builder chains: a class to start from, then what the
  // command writes and moves ("working_tree().resets_hard_to(id, Names::
  // TargetAlone).moves_head()"). A command starts writing nothing the loss
  // check looks at and moving no ref.
  static CommandTraits quick() { return {}; }
  static CommandTraits working_tree() { return of_class(CommandClass::WorkingTree); }
  static CommandTraits network() { return of_class(CommandClass::Network); }

  // Whether the command's words name the tree target and nothing else.
  enum class Names : std::uint8_t { TargetAlone, MoreThanTarget };
  CommandTraits checks_out(std::string target, Names names) const;
  CommandTraits resets_hard_to(std::string target, Names names) const;
  CommandTraits merges_two_trees_to(std::string target) const;
  CommandTraits merges(std::string target) const;
  // `pathspec`: "--" and the paths after it, as the command gives them;
  // empty for the whole tree.
  CommandTraits cleans(std::vector<std::string> pathspec, IgnoredFiles ignored) const;

  // A ref it creates (a full name; one ending in "/" stands for every ref
  // below it), and so may move.
  CommandTraits creates(std::string ref) const;
  CommandTraits moves(std::string ref) const;
  // Moves `from` to `to` ("branch -m"; two names ending in "/" for every
  // ref below them).
  CommandTraits renames(std::string from, std::string to) const;
  CommandTraits moves_below(std::string prefix) const;
  CommandTraits moves_head() const;
  // A branch HEAD may be on after it.
  CommandTraits may_leave_head_on(std::string branch_ref) const;
  CommandTraits moves_any_ref() const;

  CommandTraits as(StepRole step_role) const;
  // Its argument at `index` takes the commit the run makes before it.
  CommandTraits takes_new_commit_at(std::size_t index) const;

 private:
  static CommandTraits of_class(CommandClass command_class) {
    CommandTraits out;
    out.cls = command_class;
    return out;
  }
};

// One git invocation of an operation.
struct PlannedCommand {
  std::vector<std::string> args;  // without the program name
  std::string step;               // kebab-case step label
  std::optional<std::string> stdin_bytes;  // only for patch applications
  std::optional<RebaseTodo> rebase_todo;   // only for an interactive rebase
  CancellationBehavior cancellation = CancellationBehavior::SafeBeforeStart;
  // What it does, fixed as it is built.
  CommandTraits traits;

  // These arguments, label and traits, no input, no rebase plan,
  // safe-before-start.
  static PlannedCommand cmd(std::vector<std::string> args, std::string step, CommandTraits traits);
  // "git " and the arguments joined by single blanks, credentials redacted.
  // Shown to the user; the command that runs is always `args`.
  [[nodiscard]] std::string redacted() const;

  friend bool operator==(const PlannedCommand&, const PlannedCommand&) = default;
};

// The index file git reads for the working tree, as a reading just taken
// named it, and the length of the repository's object ids in bytes.
struct IndexFile {
  std::filesystem::path path;
  std::size_t hash_bytes = 20;
};

// `index`, when given, lets the commands of a discard look the paths up in
// the index file itself instead of asking git which of them are tracked.
// `seen`: what the engine pinned the run to (a commit's basis, a push's
// lease basis); none for a type that pins nothing.
git_domain::Result<std::vector<PlannedCommand>> build_commands(const GitCli& git, OperationType type,
                                                               const Params& params,
                                                               const Observations& seen = {},
                                                               const IndexFile* index = nullptr);

// ---- shared pieces of the arms -------------------------------------------------

using git_native_adapter::PartialDiffMode;

// The "partialDiff" parameter (exact lookup); none when absent.
git_domain::Result<std::optional<git_domain::PartialDiffMutationRequest>> partial_diff_request(const Params& params);
// The patch-applying command of a mode; the patch goes to standard input.
// It writes the index or the files of the paths the patch names, which the
// checkpoint keeps, and moves no ref.
PlannedCommand partial_apply_command(PartialDiffMode mode, std::string patch, std::string step);
// Checks a partial-diff request against the repository and gives the patch
// of exactly the selection (for discard, the patch that reverses it).
git_domain::Result<std::string> prepare_partial_patch(const GitCli& git,
                                                      const git_domain::PartialDiffMutationRequest& request,
                                                      PartialDiffMode mode);

// The working-tree paths an operation can change when they are all it can
// lose (a discard of named paths, or of part of one file): its checkpoint
// keeps those paths' changes and untracked files only. Nothing for every
// other operation, whose checkpoint keeps the whole working tree.
git_domain::Result<std::optional<std::vector<std::string>>> checkpoint_scope_paths(OperationType type,
                                                                                   const Params& params);

// The step of a discard that takes the intent-to-add mark off new files
// ("rm --cached", the files stay); the files go with the untracked ones.
inline constexpr std::string_view kDiscardIntentToAddStep = "discard-intent-to-add";

struct TrackedSplit {
  std::vector<std::string> tracked;
  std::vector<std::string> untracked;
  // The index entries at or below the paths that are marked intent-to-add
  // ("git add -N"): new files whose content the index does not hold yet.
  // A path is tracked only for the other entries at or below it.
  std::vector<std::string> intent_to_add;
};
// Splits request paths into those git tracks (or directories holding tracked
// files) and the rest; a directory may land in both lists. With `with_head`,
// paths HEAD tracks count as tracked too (a staged deletion is a change of
// a tracked path, not an untracked file).
TrackedSplit split_tracked_paths(const GitCli& git, const std::vector<std::string>& paths, bool with_head = false,
                                const IndexFile* index = nullptr);

// The stash entry number of "index" (0 when missing or blank).
git_domain::Result<std::uint32_t> stash_index(const Params& params);
// The "-m" value of a cherry-pick or revert, when one is needed.
git_domain::Result<std::optional<std::string>> merge_mainline(const GitCli& git, const std::vector<std::string>& oids,
                                                              const Params& params);
// An absolute, non-root path without a leading "-" or control characters.
git_domain::Status validate_worktree_path(std::string_view path);
// "sparsePaths": comma-separated, each normalised as a repository path.
git_domain::Result<std::vector<std::string>> param_paths_sparse(const Params& params);

enum class SequencerControl { Continue, Skip, Abort };
// The command that continues, skips or aborts the kind in progress.
git_domain::Result<PlannedCommand> sequencer_command_for(std::optional<git_domain::OperationInProgressKind> kind,
                                                         SequencerControl control);
git_domain::Result<PlannedCommand> sequencer_control_command(const GitCli& git, SequencerControl control);

// One element of the "actions" parameter of an interactive rebase.
struct RebaseAction {
  std::string action;
  std::string oid;
  std::optional<std::string> message;
  std::optional<std::string> subject;

  friend bool operator==(const RebaseAction&, const RebaseAction&) = default;
};
// Checks that the actions name exactly the newest first-parent commits up to
// HEAD in a clean repository; gives the range base (none at the root).
git_domain::Result<std::optional<std::string>> validate_interactive_rebase_range(
    const GitCli& git, const std::vector<RebaseAction>& actions);

}  // namespace operation_orchestrator::commands

template <>
struct git_domain::json::RecordTraits<operation_orchestrator::commands::RebaseAction> {
  using R = operation_orchestrator::commands::RebaseAction;
  static constexpr std::string_view name = "RebaseAction";
  // The array form may end after "oid".
  static constexpr auto fields = std::make_tuple(field("action", &R::action), field("oid", &R::oid),
                                                 field("message", &R::message, WhenAbsent::Skip, WhenMissing::Default),
                                                 field("subject", &R::subject, WhenAbsent::Skip, WhenMissing::Default));
};
