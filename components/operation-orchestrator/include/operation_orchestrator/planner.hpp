#pragma once
// What an operation would do, worked out before anything touches the
// repository.
//
// `build_plan` builds the commands first (so every refusal of the command
// builder is a refusal of planning), reads the repository through read-only
// queries and fills a `PlanParts` record through the arm of the operation's
// family; the parts become the `OperationPreview` the user confirms. The
// same request planned twice against the same repository gives the same
// preview, field for field: the orchestrator compares them before it runs a
// confirmed plan. A query that fails never makes a plan look safer.

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "git_domain/file_change.hpp"
#include "git_domain/operations/observations.hpp"
#include "git_domain/operations/preview.hpp"
#include "git_domain/repository_facts.hpp"
#include "git_domain/result.hpp"
#include "operation_orchestrator/command_builder.hpp"
#include "repo_reads/parameters.hpp"
#include "repo_reads/repo_queries.hpp"

namespace operation_orchestrator::plan {

using git_domain::operations::Observations;
using git_domain::operations::OperationAlternative;
using git_domain::operations::OperationPreview;
using git_domain::operations::OperationType;
using git_domain::operations::Precondition;
using git_domain::operations::RefMovement;
using git_domain::operations::RewrittenCommit;
using git_domain::operations::RiskLevel;
using git_domain::operations::RollbackPlan;
using git_domain::operations::SimulationConfidence;
using git_domain::operations::UnreachableCommit;
using repo_reads::GitCli;
using repo_reads::Params;

inline constexpr std::string_view kNoCheckpoint = "No checkpoint (safe operation)";

class RefAnswers;

// The working record an arm fills; every field starts at its default.
struct PlanParts {
  std::vector<Precondition> preconditions;
  std::vector<RefMovement> ref_movements;
  std::vector<UnreachableCommit> commits_unreachable;
  std::vector<RewrittenCommit> commits_rewritten;
  std::vector<std::string> files_overwritten;
  std::vector<std::string> files_deleted;
  std::vector<std::string> files_conflicted;
  std::string working_tree_implication;
  std::vector<std::string> provider_policy_warnings;
  std::vector<std::string> exact_commands;
  std::string checkpoint_scope = std::string(kNoCheckpoint);
  RollbackPlan rollback_plan;
  std::string summary;
  std::optional<std::string> remote_implication;
  std::optional<std::string> simulation_limitations;
  std::optional<std::vector<OperationAlternative>> alternatives;
  SimulationConfidence simulation_confidence = SimulationConfidence::High;
  RiskLevel risk_level = RiskLevel::Blocked;  // unclassified until an arm sets it
  std::optional<git_domain::operations::LossAcceptance> loss_acceptance;
  // Set by an arm whose sentences count the files it overwrites: called once
  // the frame has listed the untracked and ignored files in the target's way
  // beside the arm's own, with how many of those the checkpoint keeps and
  // how many it cannot, so that every sentence agrees with the list.
  std::function<void(PlanParts&, std::size_t kept, std::size_t lost)> with_files_in_the_way;

  // Keeps the stronger of the answers: one loss still to accept outweighs
  // another already accepted.
  void note_loss(std::optional<git_domain::operations::LossAcceptance> answer);

  // Consumes the parts; the preview's confidence follows the simulation
  // confidence and its operation id is left absent.
  OperationPreview into_preview(OperationType type, std::string intent) &&;
};

// What every arm receives besides the parameters.
// What the caller already read in the same phase, so the plan does not ask
// git for it again.
struct PlanReads {
  // A commit's basis, read just before: the staged paths, the tree written
  // from the index (absent when none could be written) and HEAD's id.
  std::optional<std::vector<std::string>> staged_paths;
  std::optional<std::string> index_tree;
  std::optional<std::string> head;
  // "refs/heads/<branch>", or "HEAD" when detached.
  std::optional<std::string> head_ref;
  // How many executable hooks the repository has.
  std::optional<std::uint64_t> hooks;
  // The index file, as the reading before the plan named it.
  std::optional<commands::IndexFile> index_file;
  // The answers about refs and objects this plan keeps, filled as it asks
  // (or, for a re-plan against unchanged refs, the first plan's).
  std::shared_ptr<RefAnswers> ref_answers;
  // The commands, when the caller knows them already: a re-plan against
  // unchanged refs of an operation whose commands follow from its
  // parameters and the refs they name (a reset, a switch).
  std::optional<std::vector<commands::PlannedCommand>> commands;
  // A plan that reads the status without untracked files: that status as
  // read a moment ago, when the caller can vouch that the index and the
  // working tree are still what it read (see repo_reads::TreeWitness). The
  // plan then takes it instead of walking the tree again.
  std::optional<std::string> tracked_status;
  // A plan that reads a whole-tree status without untracked files: called
  // just before the status starts (on the thread that reads it), to arm
  // what watches the tree. It may give that status itself, worked out from
  // a status the watches vouched for earlier (see
  // repo_reads::tracked_status_since); git is then not asked for the whole tree.
  std::function<std::optional<std::string>()> before_status;
};

// The porcelain-v2 status ("-z", no branch header) a plan reads once for the
// whole plan. The whole-tree read runs beside the arm's other reads (refs,
// commits, configuration), which do not need it; the arm waits for it only
// where it uses it.
class PlanStatus {
 public:
  // Nothing to read: the counts known without a status (or none).
  explicit PlanStatus(repo_reads::DirtyFacts dirty = {});
  // Starts the read; `git` must outlive the reading. `tracked_only` leaves
  // out the untracked files, for a plan that never shows them.
  explicit PlanStatus(const GitCli& git, bool tracked_only = false,
                      std::function<std::optional<std::string>()> before = nullptr);
  // A status read earlier, which the caller vouches for.
  PlanStatus(std::string text, bool tracked_only);
  PlanStatus(const PlanStatus&) = delete;
  PlanStatus& operator=(const PlanStatus&) = delete;

  // None when it was not read or could not be read.
  [[nodiscard]] const std::optional<std::string>& text() const;
  // All 0 when the status could not be read.
  [[nodiscard]] const repo_reads::DirtyFacts& dirty() const;
  // Whether the status was read.
  [[nodiscard]] bool known() const;
  // Whether git is asked for the status (rather than counts given).
  [[nodiscard]] bool will_read() const;
  // Whether a status is read or given, rather than counts alone.
  [[nodiscard]] bool has_text() const { return will_read() || ready_.text.has_value(); }
  // Whether the status leaves out the untracked files.
  [[nodiscard]] bool tracked_only() const { return tracked_only_; }

 private:
  struct Read {
    std::optional<std::string> text;
    repo_reads::DirtyFacts dirty;
  };
  const Read& read() const;
  Read ready_;
  bool tracked_only_ = false;
  std::shared_future<Read> pending_;
};

struct PlanContext {
  const GitCli& git;
  OperationType type;
  const Params& params;
  // What the engine pinned the run to (the commit basis, the lease basis,
  // the stash entry).
  const Observations& seen;
  const std::vector<commands::PlannedCommand>& commands;
  const PlanStatus& reading;
  std::string head;  // "refs/heads/<branch>" or "HEAD"
  // What the caller read in this phase; none when the plan reads everything.
  const PlanReads* reads = nullptr;

  // The status, none when it could not be read.
  [[nodiscard]] const std::optional<std::string>& status() const { return reading.text(); }
  // All 0 when the status cannot be read.
  [[nodiscard]] const repo_reads::DirtyFacts& dirty() const { return reading.dirty(); }
  // False when it could not be read.
  [[nodiscard]] bool dirty_known() const { return reading.known(); }

  // The short name of the checked-out branch; none when HEAD is detached.
  [[nodiscard]] std::optional<std::string> current_branch() const {
    if (!head.starts_with("refs/heads/")) return std::nullopt;
    return head.substr(std::string_view("refs/heads/").size());
  }

  // `compute()`'s answer, kept with the plan under `key` when the plan
  // keeps answers (see RefAnswers): only for questions HEAD, the refs and
  // the objects alone decide. Defined beside RefAnswers, in the engine's
  // planner/ref_answers.hpp, which an arm that asks includes.
  template <class T, class F>
  T ref_answer(const std::string& key, F&& compute) const;
  // The commit (or other object) `revision` names, kept with the plan when
  // its meaning follows from the refs alone.
  [[nodiscard]] std::optional<std::string> resolve(const std::string& revision) const;
};

// What `revision` names: from `answers` when given and the revision's
// meaning follows from the refs alone (kept there for the plan's other
// questions), else from git.
std::optional<std::string> resolve_revision(const GitCli& git, RefAnswers* answers, const std::string& revision);

// What a plan read on its way that its caller may use again in the same run
// instead of asking git once more.
struct PlanTaken {
  // The whole-tree status (as `PlanContext::status`); none when the plan
  // read none or could not read it.
  std::optional<std::string> status;
  // The commands the plan was built from.
  std::optional<std::vector<commands::PlannedCommand>> commands;
  // Whether `status` leaves out the untracked files.
  bool status_tracked_only = false;
  // The untracked and ignored files the commands would overwrite or remove
  // to make way for the target (a checkout, merge or hard reset), as the
  // plan found them.
  std::vector<std::string> in_the_way;
};

// `seen`: what the engine pinned the run to; none for a type that pins
// nothing.
git_domain::Result<OperationPreview> build_plan(const GitCli& git, OperationType type, const std::string& intent,
                                                const Params& params, const Observations& seen = {},
                                                const PlanReads& reads = {}, PlanTaken* taken = nullptr);

// ---- helpers shared by the arms ---------------------------------------------------

std::string checkpoint_scope_for(RiskLevel risk);
Precondition no_operation_in_progress(const GitCli& git);
std::vector<std::string> staged_paths(const GitCli& git);
std::vector<std::string> unstaged_paths(const GitCli& git);
std::vector<std::string> ls_files(const GitCli& git, const std::vector<std::string>& args);
std::optional<git_domain::WorktreeInfo> worktree_at_path(const GitCli& git, const std::string& path);
bool same_worktree_path(const std::string& a, const std::string& b);
using repo_reads::first_remote_ref_containing;
std::string short_oid(const std::optional<std::string>& oid);
std::string short_ref(std::string_view ref);
std::set<std::string> distinct_changed_paths(const std::vector<git_domain::FileChange>& staged,
                                             const std::vector<git_domain::FileChange>& unstaged,
                                             const std::vector<git_domain::FileChange>& untracked,
                                             const std::vector<git_domain::FileChange>& conflicted);

}  // namespace operation_orchestrator::plan
