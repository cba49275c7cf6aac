// Postcondition validation: read-only checks that an operation's promises
// hold once its commands succeeded.

#include "postconditions.hpp"

#include <algorithm>
#include <fstream>

#include "checks/check_support.hpp"
#include "conflict_types.hpp"
#include "git_domain/fill.hpp"
#include "git_domain/git_layout.hpp"
#include "git_domain/text.hpp"
#include "git_engine/status_parser.hpp"
#include "git_native_adapter/git_cli.hpp"
#include "git_native_adapter/index_stat.hpp"
#include "git_native_adapter/worktree_ops.hpp"
#include "operation_orchestrator/command_builder.hpp"
#include "commit_materialization.hpp"
#include "repo_reads/repo_queries.hpp"
#include "operations/operation_record.hpp"
#include "git_native_adapter/whole_file.hpp"

namespace git_layout = git_domain::git_layout;

namespace operation_orchestrator::exec {

using git_domain::text::textf;
using git_domain::operations::OperationType;
using repo_reads::params_bool;
using repo_reads::params_exact;
using repo_reads::params_opt;
using repo_reads::rev_parse;
using T = OperationType;
using checks::Results;
using checks::shown;

namespace {

// A ref as the user knows it: a branch or a remote-tracking branch by its
// short name, a tag as "tag v1", the stash as the stash; anything else whole.
std::string ref_named(std::string_view ref) {
  if (ref.starts_with("refs/heads/")) return checks::shown(ref.substr(11));
  if (ref.starts_with("refs/remotes/")) return checks::shown(ref.substr(13));
  if (ref.starts_with("refs/tags/")) return "tag " + checks::shown(ref.substr(10));
  if (ref == "refs/stash") return "the stash";
  return checks::shown(ref);
}

// Whether the checks of `type` read the status of its paths.
bool reads_path_status(T type, const repo_reads::Params& params) {
  const operations::Checks checks = operations::record_for(type).checks;
  return (checks == operations::Checks::Paths || checks == operations::Checks::PathsMatchIndex) &&
         !params.contains("partialDiff");
}

// A reset moves its ref from whatever the ref holds when git runs, not from
// the value the preview showed: a commit made meanwhile (from a terminal,
// after the checks before the run) would leave the branch without a word.
// What git moved it from must be the value the plan saw.
void reset_checks(const repo_reads::GitCli& git, const std::vector<RefMovement>& planned, const RepoSnapshot* after,
                  Results& results) {
  if (planned.empty() || !planned.front().before) return;
  const RefMovement& movement = planned.front();
  const std::string& seen = *movement.before;
  const auto from = reset_moved_from(git, after);
  if (!from) {
    results.add(textf("What the reset moved {} from could not be read", ref_named(movement.ref)), false);
  } else if (*from == seen) {
    results.add(textf("{} moved from {}, where the preview showed it", ref_named(movement.ref), seen.substr(0, 7)), true);
  } else {
    results.add(textf("{} was at {}, not at {} where the preview showed it, when the reset moved it: commit {} was "
                      "made meanwhile and is not in the preview",
                      ref_named(movement.ref), from->substr(0, 7), seen.substr(0, 7), from->substr(0, 7)),
                false);
  }
}

// The type's own checks, as its record gives them.
void type_checks(const repo_reads::GitCli& git, const operations::OperationSpec& spec, const OperationTransaction& tx,
                 const std::vector<RefMovement>& planned, const EarlyReads* early, Results& results) {
  if (!spec.verify.given()) return;
  const checks::CheckInput input{.git = git,
                                 .tx = tx,
                                 .planned = planned,
                                 .paths_unchanged = early != nullptr && early->paths_unchanged,
                                 .path_status = early != nullptr ? &early->path_status : nullptr};
  spec.verify.fn(input, results);
}

void commit_checks(const repo_reads::GitCli& git, OperationTransaction& tx, const std::vector<RefMovement>& planned,
                   const std::optional<std::string>& head, const RepoSnapshot* after, Results& results) {
  const repo_reads::Params& params = tx.input_parameters;
  const auto& seen = tx.observations;
  std::optional<std::string> before = seen.head;
  if (!before && !planned.empty() && planned.front().before) before = planned.front().before;

  if (before) results.add("HEAD moved to a new commit object", !(head && *head == *before));

  std::optional<std::vector<std::string>> expected;
  std::string description;
  if (operations::record_for(tx.type).commit == operations::MakesCommit::Amend) {
    description = "The amended commit preserves the complete original parent set";
    expected = seen.parents;
  } else if (before) {
    description = "The new commit has exactly the previous HEAD as its parent";
    expected = std::vector<std::string>{*before};
  } else {
    description = "The initial commit has zero parents";
    expected = std::vector<std::string>{};
  }
  std::optional<std::vector<std::string>> actual;
  if (head) {
    if (auto parents = repo_reads::commit_parent_oids(git, *head)) actual = std::move(*parents);
  }
  results.add(description, expected && actual && *expected == *actual);

  if (!planned.empty()) {
    const std::string& ref = planned.front().ref;
    const bool landed = head && (after != nullptr ? after->head_at(ref, *head) : commit_ref_contains(git, ref, *head));
    results.add(textf("HEAD and {} point to the resulting commit", ref_named(ref)), landed);
    if (landed && !tx.affected_refs.empty()) tx.affected_refs.front().after = *head;
  } else {
    results.add("The resulting commit ref is known", false);
  }

  const bool message_only = params_bool(params, "messageOnly");
  if (const auto& tree = seen.tree) {
    const auto actual_tree = rev_parse(git, "HEAD^{tree}");
    results.add(message_only ? "The rewritten commit preserves the original checked-out tree"
                             : "The committed tree matches the submitted index",
                actual_tree && *actual_tree == *tree);
  }
  if (message_only) {
    const auto& reviewed = seen.message_only_index_tree;
    auto index_tree = git.index_tree_oid();
    results.add("The staged index remains unchanged by the message-only amend",
                reviewed && index_tree && *index_tree == *reviewed);
  }
  if (params_bool(params, "sign")) {
    results.add("The resulting commit contains the requested Git signature",
                head && repo_reads::commit_has_signature(git, *head));
  }
  if (const auto branch = params_exact(params, "newBranchName")) {
    const auto current = repo_reads::current_branch(git);
    results.add(textf("HEAD is attached to the requested branch {}", shown(*branch)), current && *current == *branch);
  }
}

bool skips_head_check(T type) { return operations::record_for(type).head_check == operations::HeadCheck::Skipped; }

// An object id as a file of the Git folder holds it: 40 or 64 hexadecimal
// digits, then a line feed or nothing.
std::optional<std::string> id_in_file(const std::filesystem::path& file) {
  // Without waiting, from a regular file only: a pipe in a ref's place
  // must not hold the check for good.
  const auto read = git_native_adapter::whole_file::read_small(file, 64 * 1024);
  if (!read) return std::nullopt;
  const std::string id(git_domain::text::trim(std::string_view(*read).substr(0, 66)));
  if ((id.size() != 40 && id.size() != 64) || !git_domain::text::is_hex(id)) return std::nullopt;
  return id;
}

}  // namespace

std::optional<std::string> reset_moved_from(const repo_reads::GitCli& git, const RepoSnapshot* after) {
  // git writes it on every reset, from the value it found; a ref backend
  // that keeps it elsewhere is asked through git.
  if (after != nullptr && !after->bare && !after->git_dir.empty()) {
    if (auto id = id_in_file(git_layout::orig_head(after->git_dir))) return id;
  }
  return rev_parse(git, std::string(git_domain::git_markers::kOrigHead.name));
}

std::optional<std::optional<git_domain::OperationInProgressKind>> in_progress_before(const repo_reads::GitCli& git,
                                                                                     T type,
                                                                                     const RepoSnapshot* before) {
  if (conflict_capable(type) || before == nullptr || before->bare || !before->head ||
      (before->head->size() != 40 && before->head->size() != 64)) {
    return std::nullopt;
  }
  auto kind = git.operation_in_progress_kind_at(before->git_dir, true, before->head->size() / 2);
  if (!kind) return std::nullopt;
  return *kind;
}

EarlyReads read_early(const repo_reads::GitCli& git, const OperationTransaction& transaction,
                      const RepoSnapshot* before) {
  EarlyReads early;
  if (!reads_path_status(transaction.type, transaction.input_parameters)) return early;
  auto paths = repo_reads::param_paths(transaction.input_parameters);
  // A run that leaves its paths matching the index (a discard writes these
  // files, a staging their content into the index) had git record what it
  // wrote in the index: where that record settles every path, a status of
  // them would only read the whole index again to say the same (a staged
  // path is then in the index with exactly its file's content).
  if (paths && operations::record_for(transaction.type).checks == operations::Checks::PathsMatchIndex &&
      before != nullptr && !before->bare && before->head &&
      (before->head->size() == 40 || before->head->size() == 64) &&
      git_native_adapter::index_stat::certainly_unchanged(git_layout::index(before->git_dir), git.cwd(), *paths,
                                                          before->head->size() / 2)) {
    early.paths_unchanged = true;
    return early;
  }
  early.path_status.emplace(paths ? checks::status_of_paths(git, *paths) : std::nullopt);
  return early;
}

std::pair<OperationStatus, std::vector<ValidationResult>> validate_postconditions(
    const repo_reads::GitCli& git, OperationTransaction& transaction, const std::vector<RefMovement>& planned_movements,
    const RepoSnapshot* after, const EarlyReads* early) {
  const operations::OperationSpec& spec = operations::record_for(transaction.type);
  Results results;
  const auto head = after != nullptr ? after->head : rev_parse(git, "HEAD");
  if (!skips_head_check(transaction.type)) results.add("HEAD resolves to a commit", head.has_value());

  if (after != nullptr) {
    // The index git will read next starts with its signature; a whole-tree
    // status would only repeat what the commands' own exit codes said.
    if (after->bare) {
      results.add("Bare repository remains readable", true);
    } else {
      results.add("Index and worktree state parse cleanly", after->index_readable);
    }
  } else if (auto paths = git.repo_paths(); paths && !paths->is_bare) {
    results.add("Index and worktree state parse cleanly", git.status_porcelain_v2_read_only(false).has_value());
  } else {
    results.add("Bare repository remains readable", true);
  }

  type_checks(git, spec, transaction, planned_movements, early, results);
  if (spec.checks == operations::Checks::MovedFromPlanned) reset_checks(git, planned_movements, after, results);
  if (spec.checks == operations::Checks::Commit) commit_checks(git, transaction, planned_movements, head, after, results);

  // The reading after the commands listed HEAD and the refs as they are
  // now, unless the type's reading takes them from before its run: a name
  // it lists is answered from it, anything else by git.
  const RepoSnapshot* listed_after =
      after != nullptr && !after->refs_unread && spec.refs_after == operations::RefsAfter::ReadAgain ? after : nullptr;
  const auto listed = [listed_after](const std::string& ref) -> std::optional<std::optional<std::string>> {
    if (listed_after == nullptr) return std::nullopt;
    if (ref == "HEAD") return listed_after->head;
    const auto found = listed_after->refs.find(ref);
    if (!ref.starts_with("refs/") || found == listed_after->refs.end()) return std::nullopt;
    return std::optional<std::string>(found->second);
  };
  for (const RefMovement& movement : planned_movements) {
    if (!movement.after) continue;
    const std::string& wanted = *movement.after;
    // A tag is planned at the commit it names; an annotated tag's ref holds
    // the tag object that peels to it.
    const bool tag = movement.ref.starts_with("refs/tags/");
    const auto known = tag ? std::nullopt : listed(movement.ref);
    const auto actual = known ? *known : rev_parse(git, tag ? movement.ref + "^{}" : movement.ref);
    results.add(textf("{} {} {}", ref_named(movement.ref), tag ? "resolves to" : "moved to", wanted.substr(0, 7)),
                actual && *actual == wanted);
  }

  // A commit writes objects and one ref and never the index, and its tree
  // was written from an index without conflicts: only the markers can show
  // an operation in progress. Other types may leave conflicts without one.
  std::optional<git_domain::OperationInProgressKind> left;
  if (after != nullptr && spec.commit != operations::MakesCommit::No) {
    left = git_native_adapter::ops::detect_operation_kind(after->git_dir);
  } else if (after != nullptr && !after->bare && after->head &&
             (after->head->size() == 40 || after->head->size() == 64)) {
    // The reading after the commands named the Git folder, and HEAD's id
    // tells the object format: nothing to ask git again.
    if (auto kind = git.operation_in_progress_kind_at(after->git_dir, true, after->head->size() / 2)) left = *kind;
  } else {
    if (auto kind = git.operation_in_progress_kind()) left = *kind;
  }
  const bool in_progress = left.has_value();
  // A run that cannot stop for conflicts found this very operation in
  // progress before its commands: it is still there, not the run's doing.
  const bool there_before = in_progress && !conflict_capable(transaction.type) && early != nullptr &&
                            early->in_progress_before && *early->in_progress_before == left;
  OperationStatus status;
  if (there_before) {
    results.add("An operation in progress before this change is still in progress; this change did not start it",
                true);
    status = results.failed() ? OperationStatus::RequiresIntervention : OperationStatus::Succeeded;
  } else if (in_progress) {
    const bool capable = conflict_capable(transaction.type);
    const bool failed_before = results.failed();
    results.add(
        "Stopped for conflict resolution: the repository shows an operation in progress. Resolve and continue, or "
        "abort from the journal's rollback plan.",
        capable);
    status = capable && !failed_before ? OperationStatus::PartiallySucceeded : OperationStatus::RequiresIntervention;
  } else {
    status = results.failed() ? OperationStatus::RequiresIntervention : OperationStatus::Succeeded;
  }
  return {status, results.take()};
}

}  // namespace operation_orchestrator::exec
