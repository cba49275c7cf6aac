// The planner's frame: builds a type's commands, reads the status its
// record asks for, lets the record's plan fill the preview's parts and adds
// what every plan shares (the files a checkout would overwrite without a
// word from git, and the risk and checkpoint that follow). It never names an
// operation type: what differs between types is in their records.

#include <algorithm>
#include <thread>

#include "git_domain/text.hpp"
#include "analysis/checkout_writes.hpp"
#include "restore/loss_check.hpp"
#include "repo_reads/parameters.hpp"
#include "operation_orchestrator/planner.hpp"
#include "operations/operation_record.hpp"

namespace operation_orchestrator::plan {

using git_domain::KvrError;
using git_domain::Result;
using git_domain::fail;

Result<OperationPreview> build_plan(const GitCli& git, OperationType type, const std::string& intent,
                                    const Params& params, const Observations& seen, const PlanReads& reads,
                                    PlanTaken* taken) {
  const operations::OperationSpec& spec = operations::record_for(type);
  // The status is read once here, started first since it is the plan's
  // longest read; the plans take the counts and paths they need from it
  // instead of asking git again. What is read is the record's to say: a
  // commit needs only how many paths are staged, which the index against
  // HEAD tells without walking the working tree; a preview that names its
  // paths reads those alone and never the counts of a whole-tree status,
  // which costs a walk of every file; a reset shows the staged, modified and
  // conflicted paths it overwrites and never the untracked files, which it
  // leaves alone (the few in the target's way are found below), so its
  // status leaves out the walk of every folder for them, most of its time in
  // a large tree.
  std::optional<PlanStatus> reading;
  switch (spec.reading) {
    case operations::PlanReading::StagedCount: {
      const auto staged = reads.staged_paths ? *reads.staged_paths : staged_paths(git);
      reading.emplace(repo_reads::DirtyFacts{.staged = staged.size()});
      break;
    }
    case operations::PlanReading::TrackedOnly:
      if (reads.tracked_status) {
        reading.emplace(*reads.tracked_status, /*tracked_only=*/true);
      } else {
        reading.emplace(git, /*tracked_only=*/true, reads.before_status);
      }
      break;
    case operations::PlanReading::WholeStatus: reading.emplace(git, /*tracked_only=*/false); break;
    case operations::PlanReading::NamedPaths:
    case operations::PlanReading::PathsItWrites:
    case operations::PlanReading::None:
    case operations::PlanReading::Unset: reading.emplace(); break;
  }
  // The commands' checks of the revisions they name (that a target is a
  // commit) take the plan's kept answers: the plan asks for the same
  // revisions again below and is then answered without a git run.
  //
  // A plan that reads only the paths its checkout writes compares the
  // checkout's target with HEAD next (which paths it writes, and what is in
  // their way). That comparison of two trees needs only the revision's
  // text, so it starts beside the check of the target instead of after it;
  // its answer is kept with the others. Joined before the plan returns.
  std::optional<std::jthread> compared_ahead;
  std::optional<repo_reads::RevisionLookupScope> lookups;
  if (reads.ref_answers && !reads.commands) {
    const bool compares_target = spec.reading == operations::PlanReading::PathsItWrites;
    lookups.emplace([&git, &compared_ahead, compares_target,
                     answers = reads.ref_answers.get()](const std::string& revision) {
      if (compares_target && !compared_ahead && revision.ends_with("^{commit}") && answer_kept_for(revision)) {
        compared_ahead.emplace(
            [&git, answers, revision] { (void)analysis::paths_a_checkout_writes(git, revision, answers); });
      }
      return resolve_revision(git, answers, revision);
    });
  }
  KVR_TRY(const auto commands, reads.commands ? Result<std::vector<commands::PlannedCommand>>(*reads.commands)
                                              : commands::build_commands(git, type, params, seen,
                                                                         reads.index_file ? &*reads.index_file : nullptr));
  lookups.reset();
  PlanParts parts;
  for (const auto& command : commands) parts.exact_commands.push_back(command.redacted());
  // What a checkout, merge or hard reset would overwrite is looked for where
  // the working tree differs from the target: the status tells where it
  // differs from HEAD, and the target is compared with HEAD beside it.
  std::optional<std::vector<std::string>> overwritten;
  const analysis::StatusSource status_source = [&reading]() -> const std::optional<std::string>& {
    return reading->text();
  };
  const bool status_read = reading->has_text();
  std::jthread overwritten_reader([&] {
    overwritten =
        analysis::files_to_overwrite(git, commands, status_read ? &status_source : nullptr, reads.ref_answers.get(),
                                    reads.index_file ? &*reads.index_file : nullptr);
  });
  const PlanContext ctx{git,
                        type,
                        params,
                        seen,
                        commands,
                        *reading,
                        reads.head_ref ? *reads.head_ref : repo_reads::head_ref(git),
                        &reads};

  if (!spec.plan.given()) return fail(KvrError::invalid_input("operation type is not plannable in this phase"));
  git_domain::Status filled = spec.plan.fn(ctx, parts);
  if (!filled) return std::unexpected(std::move(filled).error());
  // An untracked or ignored file (a local secret, say) that the target
  // tracks is overwritten without a word from git: the preview lists it, and
  // the run takes the full checkpoint that can keep the untracked ones.
  overwritten_reader.join();
  if (taken != nullptr) taken->in_the_way = *overwritten;
  if (parts.with_files_in_the_way) {
    std::size_t lost = 0;
    std::size_t added = 0;
    if (!overwritten->empty()) {
      lost = restore::predicted_unrecoverable(git, *overwritten).size();
      for (const auto& path : *overwritten) {
        const std::string text = git_domain::text::path_to_text(path);
        if (std::find(parts.files_overwritten.begin(), parts.files_overwritten.end(), text) ==
            parts.files_overwritten.end()) {
          ++added;
        }
      }
    }
    parts.with_files_in_the_way(parts, added > lost ? added - lost : 0, std::min(lost, added));
  }
  if (!overwritten->empty()) {
    if (parts.risk_level == RiskLevel::Safe || parts.risk_level == RiskLevel::Caution) {
      parts.risk_level = RiskLevel::Destructive;
      parts.checkpoint_scope = checkpoint_scope_for(RiskLevel::Destructive);
    }
    parts.note_loss(restore::add_overwrite_precondition(git, params, *overwritten, parts.preconditions));
    // Listed as exact path texts: the preview is journaled as JSON, and a
    // name that is not UTF-8 would come back from it changed, so that the
    // plan made again before the run would never match it.
    for (const auto& path : *overwritten) {
      std::string text = git_domain::text::path_to_text(path);
      if (std::find(parts.files_overwritten.begin(), parts.files_overwritten.end(), text) ==
          parts.files_overwritten.end()) {
        parts.files_overwritten.push_back(std::move(text));
      }
    }
  }
  if (parts.risk_level == RiskLevel::Blocked) {
    return fail(KvrError::invalid_input("operation risk classification is missing; execution is refused"));
  }
  if (taken != nullptr) {
    taken->status = ctx.status();
    taken->status_tracked_only = reading->tracked_only();
    taken->commands = commands;
  }
  return std::move(parts).into_preview(type, intent);
}

}  // namespace operation_orchestrator::plan
