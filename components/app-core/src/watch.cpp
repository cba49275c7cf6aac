// Watch dispatch and watcher control: outside changes of watched
// repositories become flight events and "repository-changed" events.

#include "app_core/app_core.hpp"
#include "git_domain/kvr_error.hpp"
#include "git_domain/log.hpp"

namespace app_core {

using flight_recorder::reconciler::ReconcileTrigger;
using git_domain::KvrError;
namespace log = git_domain::log;

void dispatch_notice(const flight_recorder::FlightRecorder& flight, const repo_discovery::Catalogue& catalogue,
                     const std::optional<std::filesystem::path>& git_program, CoreEventSink& sink,
                     const flight_recorder::watchers::WatchNotice& notice,
                     const std::shared_ptr<git_native_adapter::Caches>& caches) {
  auto repository = catalogue.get(notice.repository_id);
  if (!repository || !*repository) return;
  if (!git_program) return;
  const git_native_adapter::GitCli git(*git_program, (*repository)->path_alias, false, caches);
  const auto trigger = notice.overflow ? ReconcileTrigger::Overflow : ReconcileTrigger::Watcher;
  // The status only decides whether the screens refresh; every event comes
  // from the refs, HEAD, the index, the stash and the markers, which the
  // reading takes without the walk. A batch of metadata alone (the
  // program's own staging or commit, a fetch) therefore costs no walk of a
  // large tree, which would compete with the screen's own status read.
  //
  // Nor does a batch of the program's own run alone (its events all came
  // while the run changed the repository): the run's end took the state it
  // left as the baseline, and the screen reads the working tree at once.
  const bool own = !notice.overflow && flight.reconciler()->own_events(notice.repository_id, notice.first_event,
                                                                       notice.last_event);
  const auto working_tree = notice.worktree_touched && !own ? flight_recorder::state::RepoState::WorkingTree::Read
                                                            : flight_recorder::state::RepoState::WorkingTree::Skip;
  auto outcome = flight.reconciler()->reconcile(git, notice.repository_id, trigger, std::nullopt, working_tree);
  if (outcome && outcome->changed) {
    sink.emit(repository_changed(notice.repository_id, git_domain::RepositoryChangedReason::ExternalChange));
  }
}

git_native_adapter::GitCli AppCore::plain_cli(const git_domain::Repository& repository) const {
  return git_native_adapter::GitCli(git_program_.value_or(std::filesystem::path()), repository.path_alias, false,
                                    caches_);
}

git_domain::Status AppCore::start_watching(const git_domain::Repository& repository) {
  if (repository.type == git_domain::RepositoryType::Bare) {
    return std::unexpected(KvrError::bare_repository_requires_working_tree());
  }
  if (watchers_->is_watching(repository.id)) return {};
  const auto pending = watchers_->begin_start(repository.id);
  if (!git_program_) {
    const std::string why = runtime_problem_ ? runtime_problem_->detail : "no Git executable was found";
    return std::unexpected(KvrError::operation_failed(
        "watcher", "no Git runtime is available, so this repository cannot be watched: " + why));
  }
  const auto git = plain_cli(repository);
  auto paths = git.repo_paths();
  if (!paths) {
    return std::unexpected(KvrError::operation_failed(
        "watcher", "cannot resolve repository paths, so it cannot be watched: " + paths.error().to_text()));
  }
  const std::filesystem::path worktree = paths->worktree.value_or(std::filesystem::path(repository.path_alias));
  auto& reconciler = *flight_->reconciler();
  // Neither reading walks the working tree: its status only tells the
  // screens to refresh, and a screen that opens the repository reads the
  // status at once and hands it to the reconciler. Two walks of their own
  // would compete with that read and hold the reconciler it waits on, which
  // on a tree of many thousand changes costs the user seconds before the
  // list shows. The first reading that walks the tree afterwards counts as
  // a change, so nothing done meanwhile goes unshown.
  constexpr auto kNoWalk = flight_recorder::state::RepoState::WorkingTree::Skip;
  if (auto seeded = reconciler.seed(git, repository.id, kNoWalk); !seeded) return std::unexpected(seeded.error());
  if (auto started = watchers_->start(repository.id, worktree, paths->git_dir); !started) {
    return std::unexpected(started.error());
  }
  auto outcome = reconciler.reconcile(git, repository.id, ReconcileTrigger::Refresh, std::nullopt, kNoWalk);
  if (!outcome) {
    log::warning("startup reconciliation failed: " + outcome.error().to_text(), {{"repo", repository.id}});
  } else if (outcome->changed) {
    emit(repository_changed(repository.id, git_domain::RepositoryChangedReason::ExternalChange));
  }
  return {};
}

void AppCore::start_configured_watchers() {
  auto repositories = catalogue_.list();
  if (!repositories) return;
  for (const auto& listed : *repositories) {
    if (!listed.monitoring_enabled) continue;
    auto fresh = catalogue_.get(listed.id);
    if (!fresh) {
      log::warning("cannot re-read catalogue row: " + fresh.error().to_text(), {{"repo", listed.id}});
      continue;
    }
    if (!*fresh || !(*fresh)->monitoring_enabled) continue;
    if (auto started = start_watching(**fresh); !started) {
      log::warning("watcher failed to start: " + started.error().to_text(), {{"repo", listed.id}});
    }
  }
}

void AppCore::reconcile_focused() {
  auto repositories = catalogue_.list();
  if (!repositories) return;
  for (const auto& repository : *repositories) {
    if (watchers_->is_watching(repository.id)) {
      if (!git_program_) continue;
      auto outcome = flight_->reconciler()->reconcile(plain_cli(repository), repository.id, ReconcileTrigger::Focus);
      if (outcome && outcome->changed) {
        emit(repository_changed(repository.id, git_domain::RepositoryChangedReason::ExternalChange));
      }
    } else if (repository.monitoring_enabled && !watchers_->is_starting(repository.id)) {
      if (auto started = start_watching(repository); !started) {
        log::warning("watcher failed to start on focus: " + started.error().to_text(), {{"repo", repository.id}});
      }
    }
  }
}

git_domain::Status AppCore::watch_set(const std::string& repository_id, bool enabled) {
  auto record = catalogue_.get(repository_id);
  if (!record) return std::unexpected(record.error());
  if (!*record) return std::unexpected(KvrError::repo_not_found(repository_id));
  if (enabled && (*record)->type == git_domain::RepositoryType::Bare) {
    return std::unexpected(KvrError::bare_repository_requires_working_tree());
  }
  if (auto stored = catalogue_.set_monitoring(repository_id, enabled); !stored) return stored;
  if (enabled) {
    if (auto started = start_watching(**record); !started) {
      (void)catalogue_.set_monitoring(repository_id, false);
      return started;
    }
    return {};
  }
  watchers_->stop(repository_id);
  return {};
}

}  // namespace app_core
