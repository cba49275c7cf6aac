// The operation lifecycle as the interface drives it: plan, rehearse,
// execute, plan-and-execute, restore, read, cancel and list, with the
// catalogue upkeep, remote metadata and change event after each execution.

#include <system_error>

#include "app_core/app_core.hpp"
#include "git_domain/kvr_error.hpp"
#include "git_domain/log.hpp"
#include "git_domain/text.hpp"
#include "operation_orchestrator/planner.hpp"
#include "operation_orchestrator/ref_ends.hpp"
#include "operation_orchestrator/undo_route.hpp"
#include "safeops_simulator/simulator.hpp"

namespace app_core {

using git_domain::KvrError;
using git_domain::operations::OperationPreview;
using git_domain::operations::OperationTransaction;
using git_domain::operations::OperationType;
using git_domain::operations::OperationStatus;
namespace log = git_domain::log;

namespace {

// A transaction as the interface is handed it: with the way back the engine
// proposes, which the interface shows rather than works out, checked
// against the repository when it can be opened (a way back that needs a
// commit git's cleanup pruned is not offered).
OperationTransaction with_undo_route(OperationTransaction transaction, const std::optional<std::string>& repository_id,
                                     const git_native_adapter::GitCli* git) {
  // Without a runner the route is worked out from the transaction alone, with no check against the
  // repository.
  transaction.undo_route = git != nullptr
                               ? operation_orchestrator::undo_route_of(transaction, repository_id, *git)
                               : operation_orchestrator::undo_route_of(transaction, repository_id);
  transaction.refs_without_after = operation_orchestrator::refs_without_after(transaction.type);
  return transaction;
}

// A preview as the interface is handed it: with its type's word on the
// movements that give no new value, which the interface shows as it is.
git_domain::Result<OperationPreview> with_ref_ends(git_domain::Result<OperationPreview> preview) {
  if (preview) preview->refs_without_after = operation_orchestrator::refs_without_after(preview->operation_type);
  return preview;
}

// Passes an error through untouched, so callers can wrap an orchestrator result directly without
// testing it first.
git_domain::Result<OperationTransaction> with_undo_route(git_domain::Result<OperationTransaction> transaction,
                                                         const std::optional<std::string>& repository_id,
                                                         const git_native_adapter::GitCli* git) {
  if (!transaction) return transaction;
  return with_undo_route(std::move(*transaction), repository_id, git);
}

// The worktree folder a "worktree-remove" names, in the form the catalogue
// stores paths: canonical when it (or else its parent) can be resolved.
std::string worktree_folder_text(const std::string& repository_path, const std::string& parameter) {
  // With the repository at /repos/app, the parameter "../app-fix" becomes /repos/app-fix when no
  // symbolic links are involved. If that folder is missing, resolving its parent and adding the
  // name back gives the same text. The result must match the catalogue's path_alias exactly, since
  // operation_execute compares the two as strings.
  std::filesystem::path path(parameter);
  if (!path.is_absolute()) path = std::filesystem::path(repository_path) / path;
  std::error_code ec;
  auto canonical = std::filesystem::canonical(path, ec);
  if (!ec) return git_domain::text::utf8_lossy(canonical.native());
  // A path ending in a slash has no file name to add back to its parent, so it skips this step and
  // is returned as it was joined.
  if (path.has_parent_path() && path.has_filename()) {
    auto parent = std::filesystem::canonical(path.parent_path(), ec);
    if (!ec) return git_domain::text::utf8_lossy((parent / path.filename()).native());
  }
  return git_domain::text::utf8_lossy(path.native());
}

// Staging, unstaging and discarding change only the index and the working
// tree: the catalogue's remotes cannot have moved, so the `git remote` read
// after them would only delay the answer the user is watching.
bool leaves_remotes_alone(OperationType type) {
  return type == OperationType::Stage || type == OperationType::Unstage || type == OperationType::Discard;
}

// What operation_execute must remember from the parameters before the operation runs, for use once
// it has succeeded. A deinit without deinit_path is passed on as an absent path, which is
// different from an empty one.
struct CatalogueUpkeep {
  std::optional<std::string> removed_worktree;
  bool deinit = false;
  std::optional<std::string> deinit_path;
};

}  // namespace

git_domain::Result<OperationPreview> AppCore::operation_plan(const git_domain::operations::PlanOperationRequest& request) {
  // Opening is handed over as a function, so the orchestrator decides when the repository is
  // opened and receives the error if that fails, instead of the request ending here.
  const auto open = [&]() -> git_domain::Result<git_native_adapter::GitCli> {
    auto access = repo_and_cli(request.repository_id);
    if (!access) return std::unexpected(access.error());
    return std::move(access->second);
  };
  return with_ref_ends(orchestrator_->plan(open, request.repository_id, request));
}

// Rehearses an operation that is already in the journal. The preview is built afresh from the
// stored type, intent, parameters and observations, so it reflects the repository as it is now and
// not as it was when first planned.
git_domain::Result<OperationPreview> AppCore::operation_simulate(const std::string& operation_id) {
  auto stored = orchestrator_->journal().get(operation_id);
  if (!stored) return std::unexpected(stored.error());
  // The journal answers on two levels: an error when the read failed, and an empty optional when
  // there is no such operation.
  if (!*stored) return std::unexpected(KvrError::operation_not_found(operation_id));
  const OperationTransaction& operation = **stored;
  if (!operation.repository_id) return std::unexpected(KvrError::invalid_input("operation has no repository"));
  auto access = repo_and_cli(*operation.repository_id);
  if (!access) return std::unexpected(access.error());
  // A rehearsal adds a worktree and reads the repository at length; an
  // operation running at the same time would change what it measures.
  auto lease = orchestrator_->acquire_lease(*operation.repository_id);
  if (!lease) return std::unexpected(lease.error());
  const auto& git = access->second;
  auto preview =
      operation_orchestrator::plan::build_plan(git, operation.type, operation.intent, operation.input_parameters,
                                               operation.observations);
  if (!preview) return std::unexpected(preview.error());
  // Ties the rebuilt preview to the journalled operation, so the rehearsal is reported under the
  // id the caller asked about.
  preview->operation_id = operation.id;
  auto sandbox = orchestrator_->checkpoints().temp_dir(*operation.repository_id);
  if (!sandbox) return std::unexpected(sandbox.error());
  auto result = safeops_simulator::simulate(safeops_simulator::SimulationRequest{
      std::move(*preview), *sandbox, git, operation.intent, operation.input_parameters, operation.type,
      operation.observations});
  // Only an emptied folder goes; a sandbox kept for debugging stays.
  std::error_code ignored;
  // This remove is not recursive: it fails on a folder with contents, and that failure is
  // deliberately ignored.
  std::filesystem::remove(*sandbox, ignored);
  return with_ref_ends(std::move(result));
}

// Runs a planned operation, then brings the catalogue, the remote metadata and the listeners up to
// date. An error from the orchestrator returns before any of that. Trouble in the later steps is
// logged or ignored, because the operation itself has already run and its result must still reach
// the caller.
git_domain::Result<OperationTransaction> AppCore::operation_execute(
    const git_domain::operations::ExecuteOperationRequest& request) {
  auto stored = orchestrator_->journal().get(request.operation_id);
  if (!stored) return std::unexpected(stored.error());
  if (!*stored || !(*stored)->repository_id) return std::unexpected(KvrError::operation_not_found(request.operation_id));
  const OperationTransaction operation = std::move(**stored);
  const std::string repository_id = *operation.repository_id;
  auto access = repo_and_cli(repository_id);
  if (!access) return std::unexpected(access.error());
  const auto& [repository, git] = *access;

  // Collected before execution because the worktree folder still exists at this point and can be
  // resolved through symbolic links; afterwards only its parent could be.
  CatalogueUpkeep upkeep;
  const auto& params = operation.input_parameters;
  if (operation.type == OperationType::WorktreeRemove) {
    if (auto path = params.find("path"); path != params.end()) {
      upkeep.removed_worktree = worktree_folder_text(repository.path_alias, path->second);
    }
  }
  if (operation.type == OperationType::SubmoduleUpdate) {
    if (auto action = params.find("action"); action != params.end() && action->second == "deinit") {
      upkeep.deinit = true;
      if (auto path = params.find("path"); path != params.end()) upkeep.deinit_path = path->second;
    }
  }

  auto executed = orchestrator_->execute(git, repository_id, request);
  if (!executed) return std::unexpected(executed.error());
  const OperationTransaction& transaction = *executed;

  // A result without an error can still hold a transaction that did not succeed, so the status is
  // checked before any catalogue entry is dropped.
  if (transaction.status == OperationStatus::Succeeded && transaction.type == OperationType::WorktreeRemove &&
      upkeep.removed_worktree) {
    const auto& folder = *upkeep.removed_worktree;
    auto listed = catalogue_.list();
    if (!listed) {
      log::warning("removed worktree could not be cleared from catalogue: " + listed.error().to_text(),
                   {{"path", folder}});
    } else {
      for (const auto& entry : *listed) {
        if (entry.path_alias != folder) continue;
        // The order matters: the watcher stops and the checkpoints go while the entry still
        // exists, and the catalogue entry is removed last.
        watchers_->stop(entry.id);
        // The worktree's own folder is gone; its checkpoints' refs are in
        // the Git folder the operation's repository shares.
        remove_repository_checkpoints(entry.id, &git, entry.display_name);
        if (auto removed = catalogue_.remove(entry.id); !removed) {
          log::warning("removed worktree could not be cleared from catalogue: " + removed.error().to_text(),
                       {{"path", folder}});
          // One failed removal ends the clean-up, leaving any further entries with the same path
          // in place.
          break;
        }
      }
    }
  }
  if (transaction.status == OperationStatus::Succeeded && upkeep.deinit) {
    // The path views text owned by upkeep, which outlives the call. It stays empty when the deinit
    // named no path.
    std::optional<std::string_view> path;
    if (upkeep.deinit_path) path = *upkeep.deinit_path;
    if (auto removed = catalogue_.remove_submodule_tree(repository_id, path); !removed) {
      log::warning("deinitialized submodule could not be cleared from catalogue: " + removed.error().to_text(),
                   {{"path", upkeep.deinit_path.value_or("")}});
    }
  }
  (void)refresh_catalogue_remote_metadata(repository_id);
  // Runs for any transaction the orchestrator returned, whatever its status, so the status is left
  // for the callee to judge.
  if (auto recorded = record_remote_operation_access(repository_id, transaction); !recorded) {
    log::warning("remote operation access state could not be recorded: " + recorded.error().to_text(),
                 {{"repo_id", repository_id}});
  }
  emit_changed(repository_id);
  // The transaction reference points into executed, so nothing may read it after this move.
  return with_undo_route(std::move(executed), repository_id, &git);
}

// Plans and executes in one call, and can be repeated with the same request: if an earlier attempt
// is on record and has finished, its stored transaction is returned and nothing runs again. If
// that attempt is not final, or has no journal row, control falls through to the orchestrator,
// which is given the same request.
git_domain::Result<OperationTransaction> AppCore::operation_execute_direct(
    const git_domain::operations::PlanOperationRequest& request) {
  auto replayed = orchestrator_->replay_plan_request(request.repository_id, request);
  if (!replayed) return std::unexpected(replayed.error());
  if (*replayed) {
    // The id is the only link from a replayed preview to its journal row. Without it there is no
    // telling whether the operation ran, so the call fails rather than risk a second run.
    if (!(*replayed)->operation_id) {
      return std::unexpected(KvrError::store("a durable direct-operation preview has no operation id"));
    }
    auto stored = orchestrator_->journal().get(*(*replayed)->operation_id);
    if (!stored) return std::unexpected(stored.error());
    if (*stored && git_domain::operations::is_final((*stored)->status)) {
      // The follow-up work is repeated for a replay, since the first attempt may have ended before
      // reaching it.
      if (!leaves_remotes_alone(request.type)) (void)refresh_catalogue_remote_metadata(request.repository_id);
      (void)record_remote_operation_access(request.repository_id, **stored);
      emit_changed(request.repository_id);
      // A repository that no longer opens does not hide the finished result; the way back is then
      // offered without being checked.
      auto access = repo_and_cli(request.repository_id);
      return with_undo_route(std::move(**stored), request.repository_id, access ? &access->second : nullptr);
    }
  }
  auto access = repo_and_cli(request.repository_id);
  if (!access) {
    // With no earlier attempt on record nothing has been planned yet, so the error is marked as a
    // planning failure. After a replayed preview that would be untrue, and the error goes out
    // unchanged.
    if (!*replayed) return std::unexpected(std::move(access.error()).planning_failure_without_authorization());
    return std::unexpected(access.error());
  }
  auto executed = orchestrator_->execute_direct_safe_request(access->second, request.repository_id, request);
  if (!executed) return std::unexpected(executed.error());
  // The request's type decides this, so a stage, unstage or discard skips the remote read here
  // just as it does for a replay.
  if (!leaves_remotes_alone(request.type)) (void)refresh_catalogue_remote_metadata(request.repository_id);
  if (auto recorded = record_remote_operation_access(request.repository_id, *executed); !recorded) {
    log::warning("remote operation access state could not be recorded: " + recorded.error().to_text(),
                 {{"repo_id", request.repository_id}});
  }
  emit_changed(request.repository_id);
  return with_undo_route(std::move(executed), request.repository_id, &access->second);
}

git_domain::Result<OperationTransaction> AppCore::operation_restore(
    const git_domain::operations::RestoreRequest& request) {
  auto access = repo_and_cli(request.repository_id);
  if (!access) return std::unexpected(access.error());
  // Success and failure both pass through here, as the wrapper adds the route only to a
  // transaction that exists.
  return with_undo_route(orchestrator_->restore(access->second, request), request.repository_id, &access->second);
}

// Restoring from the flight views takes the same path as an ordinary restore, so a change to
// operation_restore affects both.
git_domain::Result<OperationTransaction> AppCore::flight_restore(const git_domain::operations::RestoreRequest& request) {
  return operation_restore(request);
}

git_domain::Result<std::optional<OperationTransaction>> AppCore::operation_get(const std::string& operation_id) {
  auto stored = orchestrator_->journal().get(operation_id);
  // A failed read and an unknown id both return as they came: the first is an error, the second a
  // successful empty answer.
  if (!stored || !*stored) return stored;
  // Declared outside the block below because the wrapper receives a pointer into it. It stays
  // empty when the operation names no repository or the repository cannot be opened, and the
  // transaction is returned all the same.
  std::optional<std::pair<git_domain::Repository, git_native_adapter::GitCli>> access;
  if ((**stored).repository_id) {
    if (auto opened = repo_and_cli(*(**stored).repository_id)) access.emplace(std::move(*opened));
  }
  // No repository id is passed on here, unlike after an execution, because this lookup was made by
  // operation id and not from within a repository.
  return std::optional<OperationTransaction>(
      with_undo_route(std::move(**stored), std::nullopt, access ? &access->second : nullptr));
}

git_domain::Status AppCore::operation_cancel(const std::string& operation_id) {
  return orchestrator_->cancel(operation_id);
}

git_domain::Result<std::vector<OperationTransaction>> AppCore::operation_list_page(
    const std::optional<std::string>& repository_id, std::optional<std::uint32_t> limit, std::uint32_t offset) {
  auto page = orchestrator_->journal().list_page(repository_id, limit, offset);
  if (!page) return page;
  // Each repository of the page is opened once, for the ways back that
  // need a commit from it.
  std::map<std::string, std::optional<git_native_adapter::GitCli>> opened;
  for (auto& transaction : *page) {
    const git_native_adapter::GitCli* git = nullptr;
    if (transaction.repository_id) {
      // A repository that fails to open keeps its empty entry, so the following rows find it and
      // do not try again. With ten rows from one missing repository, the open is attempted once.
      auto [at, fresh] = opened.try_emplace(*transaction.repository_id);
      if (fresh) {
        if (auto access = repo_and_cli(*transaction.repository_id)) at->second.emplace(std::move(access->second));
      }
      // Points into the map's own value, so the runner is shared by the rows of that repository
      // and not copied for each.
      if (at->second) git = &*at->second;
    }
    // Replaces the row in place, which keeps the order and the number of rows the journal
    // returned.
    transaction = with_undo_route(std::move(transaction), std::nullopt, git);
  }
  return page;
}

}  // namespace app_core
