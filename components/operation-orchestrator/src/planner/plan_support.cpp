// The pieces of a plan that the planner frame and the families' plans share:
// the preview the parts make, the plan's status reading, and the readers
// and texts several families use.

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "git_native_adapter/git_cli.hpp"
#include "repo_reads/index_copy.hpp"
#include "repo_reads/nul_fields.hpp"
#include "operation_orchestrator/planner.hpp"
#include "git_engine/status_parser.hpp"
#include "git_domain/text.hpp"
#include "plan_support.hpp"
#include "ref_answers.hpp"

namespace operation_orchestrator::plan {

using git_domain::KvrError;
using git_domain::Result;
using git_domain::fail;

// Empties the parts into the preview by moving them, which is why it runs on an rvalue: the parts
// must not be read afterwards. A field added to PlanParts reaches the preview only when it is
// carried over here too.
OperationPreview PlanParts::into_preview(OperationType type, std::string intent) && {
  OperationPreview preview;
  preview.operation_id = std::nullopt;
  preview.intent = std::move(intent);
  preview.operation_type = type;
  preview.risk_level = risk_level;
  preview.summary = std::move(summary);
  preview.preconditions = std::move(preconditions);
  preview.ref_movements = std::move(ref_movements);
  preview.commits_unreachable = std::move(commits_unreachable);
  preview.commits_rewritten = std::move(commits_rewritten);
  preview.files_overwritten = std::move(files_overwritten);
  preview.files_deleted = std::move(files_deleted);
  preview.files_conflicted = std::move(files_conflicted);
  preview.working_tree_implication = std::move(working_tree_implication);
  preview.remote_implication = std::move(remote_implication);
  preview.provider_policy_warnings = std::move(provider_policy_warnings);
  preview.exact_commands = std::move(exact_commands);
  preview.checkpoint_scope = std::move(checkpoint_scope);
  preview.rollback_plan = std::move(rollback_plan);
  preview.simulation_confidence = simulation_confidence;
  preview.simulation_limitations = std::move(simulation_limitations);
  preview.alternatives = std::move(alternatives);
  // Derived from the simulation confidence here rather than set by the plans, so the two cannot
  // disagree.
  preview.confidence = git_domain::operations::confidence_from_simulation(simulation_confidence);
  preview.loss_acceptance = loss_acceptance;
  return preview;
}

// Folds one more answer into the plan's. Required is final: whatever is noted after it changes
// nothing. Otherwise the latest answer wins, and an absent one leaves the earlier answer standing.
void PlanParts::note_loss(std::optional<git_domain::operations::LossAcceptance> answer) {
  using git_domain::operations::LossAcceptance;
  if (!answer || loss_acceptance == LossAcceptance::Required) return;
  loss_acceptance = answer;
}

std::optional<std::string> resolve_revision(const GitCli& git, RefAnswers* answers, const std::string& revision) {
  // Git is asked afresh when no answers are kept, and for a revision like "HEAD:path" or "@{1}",
  // which the refs alone do not settle: kept, its answer could be stale in a re-plan.
  if (answers == nullptr || !answer_kept_for(revision)) return repo_reads::rev_parse(git, revision);
  if (auto listed = answers->listed_ref(revision)) return listed;
  // The key carries the command, which keeps it apart from other questions about the same
  // revision. The kept type is the optional itself, so a revision that did not resolve is
  // remembered too and not asked about again.
  return answers->get<std::optional<std::string>>("rev-parse " + revision,
                                                  [&] { return repo_reads::rev_parse(git, revision); });
}

std::optional<std::string> PlanContext::resolve(const std::string& revision) const {
  return resolve_revision(git, reads != nullptr ? reads->ref_answers.get() : nullptr, revision);
}

// ---- the plan's status ------------------------------------------------------------

PlanStatus::PlanStatus(repo_reads::DirtyFacts dirty) : ready_{std::nullopt, dirty} {}

PlanStatus::PlanStatus(std::string text, bool tracked_only) : tracked_only_(tracked_only) {
  // The facts are read before the text is moved away on the next line; the other way round they
  // would be read from a moved-from string.
  ready_.dirty = repo_reads::dirty_facts_of(text);
  ready_.text = std::move(text);
}

// Starts the reading on its own thread at once, so the caller can go on until it needs the answer.
// The thread holds `git` by reference, so that object must outlive the reading.
PlanStatus::PlanStatus(const GitCli& git, bool tracked_only, std::function<std::optional<std::string>()> before)
    : tracked_only_(tracked_only),
      pending_(std::async(std::launch::async, [&git, tracked_only, before = std::move(before)] {
        Read out;
        // A text that `before` gives stands in for the reading, and git is not run. An absent
        // `before`, or one that gives nothing, falls through to git.
        if (auto given = before ? before() : std::nullopt) {
          out.dirty = repo_reads::dirty_facts_of(*given);
          out.text = std::move(*given);
          return out;
        }
        if (auto read = tracked_only ? repo_reads::tracked_status_porcelain_v2_read_only(git)
                                     : repo_reads::status_porcelain_v2_read_only(git, false)) {
          out.dirty = repo_reads::dirty_facts_of(*read);
          out.text = std::move(*read);
        }
        // Reached with the text still absent when git could not tell; known() is then false and
        // the dirty facts are only the defaults.
        return out;
      }).share()) {}

// True for a status built with a background reading, and still true once that reading has
// finished: getting from a shared future leaves it valid.
bool PlanStatus::will_read() const { return pending_.valid(); }

// Waits for the background reading when there is one. The reference points into the future's
// shared state or into ready_, so it must not outlive this status. text(), dirty() and known() all
// come through here and can wait too.
const PlanStatus::Read& PlanStatus::read() const { return pending_.valid() ? pending_.get() : ready_; }

const std::optional<std::string>& PlanStatus::text() const { return read().text; }

const repo_reads::DirtyFacts& PlanStatus::dirty() const { return read().dirty; }

// Goes by the text alone: a status built from dirty facts only is not "known", though dirty()
// answers for it.
bool PlanStatus::known() const { return read().text.has_value(); }

// ---- helpers ------------------------------------------------------------------------

std::string checkpoint_scope_for(RiskLevel risk) {
  switch (risk) {
    case RiskLevel::Caution: return "Light checkpoint: refs, HEAD, index metadata, staged + working patches";
    case RiskLevel::Destructive:
      return "Standard checkpoint: refs, HEAD, index, staged + working patches, untracked archive, bundle";
    default: return std::string(kNoCheckpoint);
  }
}

Precondition no_operation_in_progress(const GitCli& git) {
  // A query that fails leaves the precondition unsatisfied: "unknown" must
  // not read as "nothing in progress".
  auto kind = repo_reads::operation_in_progress_kind(git);
  // Two layers: the outer one says whether the query worked, the inner one whether it found an
  // operation. Only a query that worked and found none satisfies the precondition.
  const bool satisfied = kind && !kind->has_value();
  return {"No merge/rebase/cherry-pick is already in progress", satisfied};
}

// Runs `args` as the whole git command, not only "ls-files". They must ask for "-z" output,
// because the result is split at NUL bytes. A failed run gives an empty list, which the caller
// cannot tell from "no paths".
std::vector<std::string> ls_files(const GitCli& git, const std::vector<std::string>& args) {
  auto out = git.run(args);
  if (!out) return {};
  return repo_reads::split_nul_paths(out->stdout);
}

// Compares the index with HEAD, not with the files on disk, so it needs no index copy as
// unstaged_paths does.
std::vector<std::string> staged_paths(const GitCli& git) {
  return ls_files(git, {"diff", "--cached", "--name-only", "-z"});
}

std::vector<std::string> unstaged_paths(const GitCli& git) {
  // Comparing with the working tree would refresh and rewrite the user's
  // index; a plan reads against a copy.
  auto out = repo_reads::run_on_index_copy(git, {"diff", "--name-only", "-z"});
  if (!out) return {};
  return repo_reads::split_nul_paths(out->stdout);
}

namespace {

// The components of a path that name something: repeated separators, a
// trailing separator and "." do not count; a leading separator does.
std::vector<std::string> path_components(std::string_view path) {
  std::vector<std::string> out;
  if (path.starts_with('/')) out.emplace_back("/");
  std::size_t pos = 0;
  // The bound takes in path.size() so that a trailing separator ends the loop with one empty part,
  // which is dropped: "/a//./b/" gives "/", "a", "b". A ".." stays as a component, since what it
  // means can depend on links.
  while (pos <= path.size()) {
    const std::size_t slash = path.find('/', pos);
    const std::string_view part = path.substr(pos, slash == std::string_view::npos ? path.npos : slash - pos);
    if (!part.empty() && part != ".") out.emplace_back(part);
    if (slash == std::string_view::npos) break;
    pos = slash + 1;
  }
  return out;
}

}  // namespace

// The spelling is compared first, which needs no disk access and also works for a path that no
// longer exists. Only when the spellings differ are links resolved, and then both paths must
// exist: if either cannot be resolved, they count as different.
bool same_worktree_path(const std::string& a, const std::string& b) {
  if (path_components(a) == path_components(b)) return true;
  std::error_code ec_a;
  std::error_code ec_b;
  const auto canonical_a = std::filesystem::canonical(a, ec_a);
  const auto canonical_b = std::filesystem::canonical(b, ec_b);
  if (ec_a || ec_b) return false;
  return path_components(canonical_a.string()) == path_components(canonical_b.string());
}

// Gives the first entry whose path matches. None means either that no worktree is there or that
// the list could not be read.
std::optional<git_domain::WorktreeInfo> worktree_at_path(const GitCli& git, const std::string& path) {
  auto entries = repo_reads::worktree_entries(git);
  if (!entries) return std::nullopt;
  for (auto& entry : *entries) {
    if (same_worktree_path(entry.path, path)) return std::move(entry);
  }
  return std::nullopt;
}

// A plain cut to seven characters for display: nothing checks that it is unique in the repository,
// so it must not be handed back to git as an id.
std::string short_oid(const std::optional<std::string>& oid) {
  if (!oid) return "(unknown)";
  return oid->substr(0, 7);
}

// Takes off one known prefix: "refs/remotes/origin/main" becomes "origin/main", and a name with
// none of them, such as "refs/stash", stays whole.
std::string short_ref(std::string_view ref) {
  for (const std::string_view prefix : {"refs/heads/", "refs/remotes/", "refs/tags/"}) {
    if (ref.starts_with(prefix)) return std::string(ref.substr(prefix.size()));
  }
  return std::string(ref);
}

// A file both staged and edited again counts once. A rename counts under its new path only, as
// old_path is not read.
std::set<std::string> distinct_changed_paths(const std::vector<git_domain::FileChange>& staged,
                                             const std::vector<git_domain::FileChange>& unstaged,
                                             const std::vector<git_domain::FileChange>& untracked,
                                             const std::vector<git_domain::FileChange>& conflicted) {
  std::set<std::string> paths;
  for (const auto* list : {&staged, &unstaged, &untracked, &conflicted}) {
    for (const auto& change : *list) paths.insert(change.path);
  }
  return paths;
}

namespace arms {

// The local changes git would refuse to run over: every staged path when the
// change needs an index that matches HEAD (a merge that makes a merge commit,
// a cherry-pick, a revert), and every changed tracked path, staged or not,
// among the paths the change writes. Sorted; empty when the status is unknown.
std::vector<std::string> local_changes_in_the_way(const PlanContext& ctx, const std::vector<std::string>& touched,
                                                  bool index_must_match_head) {
  return local_changes_in_the_way(ctx.status(), touched, index_must_match_head);
}

std::vector<std::string> local_changes_in_the_way(const std::optional<std::string>& text,
                                                  const std::vector<std::string>& touched, bool index_must_match_head) {
  // An unknown status gives the same empty list as a clean one, so a caller that must tell them
  // apart has to look at the status itself.
  if (!text) return {};
  const auto status = parsers::status_porcelain_v2(*text);
  const std::set<std::string> wanted(touched.begin(), touched.end());
  std::set<std::string> blocking;
  // Untracked files are left out: this list is about tracked changes only. The set above sorts the
  // paths and merges a file that stands in more than one list.
  for (const auto* list : {&status.staged, &status.unstaged, &status.conflicted}) {
    for (const auto& change : *list) {
      // With `touched` holding only a.txt and b.txt staged, b.txt blocks when the index must match
      // HEAD and does not otherwise.
      const bool whole_index = index_must_match_head && change.staged;
      if (whole_index || wanted.contains(change.path)) blocking.insert(change.path);
      // A local rename also changes its old path, so a change that writes there runs into it even
      // when the new path is not touched.
      if (change.old_path && wanted.contains(*change.old_path)) blocking.insert(*change.old_path);
    }
  }
  return {blocking.begin(), blocking.end()};
}

std::optional<std::string> tracked_status_at(const GitCli& git, const std::vector<std::string>& paths) {
  // An empty text, not none: with no paths the status is known and has no entries, while none
  // would read as "git could not tell".
  if (paths.empty()) return std::string();
  // The whole tree's status also lists other paths, so whoever reads the result must still filter
  // by path.
  if (!repo_reads::fits_one_command_line(paths)) {
    auto whole = repo_reads::tracked_status_porcelain_v2_read_only(git);
    if (!whole) return std::nullopt;
    return std::move(*whole);
  }
  return repo_reads::tracked_status_of_paths(git, paths);
}

// The precondition that names local changes the change would run into, so
// the preview says it before git refuses.
void add_local_changes_precondition(PlanParts& parts, std::string_view what, const std::vector<std::string>& blocking,
                                    std::string_view satisfied_text) {
  if (blocking.empty()) {
    add(parts, satisfied_text.empty() ? textf("No local changes are in the way of the {}", what)
                                      : std::string(satisfied_text),
        true);
    return;
  }
  std::string names;
  for (const auto& path : blocking) {
    if (!names.empty()) names += ", ";
    names += git_domain::text::display_name(path);
  }
  add(parts,
      textf("Local changes to {} would be overwritten by the {}: stash or commit your changes first", names, what),
      false);
}

// Where HEAD stands now, in words: the branch it is on, or the commit it is
// detached at.
std::string where_head_is(const PlanContext& ctx) {
  // No current branch is taken as a detached HEAD; if HEAD does not resolve either, the text shows
  // "(unknown)" for the commit.
  if (const auto branch = ctx.current_branch()) return textf("branch {}", git_domain::text::display_name(*branch));
  return textf("the detached commit {}", short_oid(ctx.resolve("HEAD")));
}

// Where a checkout of `ref` puts HEAD: on a local branch of that name, or
// detached at the commit it names.
std::string where_head_goes(const PlanContext& ctx, const std::string& ref) {
  // Asked by the full name, so a tag or remote branch called `ref` does not pass for a local
  // branch.
  if (ctx.resolve("refs/heads/" + ref)) return textf("enters branch {}", git_domain::text::display_name(ref));
  return textf("is detached at {}", named_rev(ctx.git, ref, git_domain::text::display_name(ref)));
}

// Judges the form alone, 40 hex digits for SHA-1 or 64 for SHA-256, and does not ask whether such
// an object exists.
bool is_full_commit_id(std::string_view rev) {
  return (rev.size() == 40 || rev.size() == 64) && git_domain::text::is_hex(rev);
}

std::string named_rev(const GitCli& git, const std::string& rev, const std::string& as_given) {
  if (!is_full_commit_id(rev)) return as_given;
  // A commit whose subject cannot be read falls back to the caller's wording, so the text is never
  // left without a name.
  const auto subject = repo_reads::commit_subject(git, rev);
  if (!subject) return as_given;
  return textf("{} ({})", in_quotes(*subject), short_oid(rev));
}

bool note_detached_commits_left(const PlanContext& ctx, const std::optional<std::string>& head,
                                const std::optional<std::string>& target, PlanParts& parts) {
  // On a branch, the branch itself keeps the commits; without HEAD's id there is nothing to look
  // from.
  if (ctx.current_branch() || !head) return false;
  std::vector<std::string> keep;
  if (target) keep.push_back(*target);
  const auto stranded = repo_reads::commits_only_on(ctx.git, *head, "HEAD", keep);
  if (!stranded) return true;  // "unknown" must not read as "none"
  // The sample may hold fewer commits than were counted, so the return value goes by the count and
  // not by the list.
  for (const auto& entry : stranded->sample) parts.commits_unreachable.push_back({entry.oid, entry.subject, false});
  return stranded->count > 0;
}

// Replaces whatever rollback plan was set before, limitations included: leaving that argument out
// clears earlier ones.
void set_rollback(PlanParts& parts, std::vector<std::string> steps, bool available,
                  std::optional<std::string> limitations) {
  parts.rollback_plan.steps = std::move(steps);
  parts.rollback_plan.available = available;
  parts.rollback_plan.limitations = std::move(limitations);
}

}  // namespace arms

}  // namespace operation_orchestrator::plan
