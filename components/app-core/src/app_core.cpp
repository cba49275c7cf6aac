// Assembly, shutdown and start-up maintenance of the application core.

#include "app_core/app_core.hpp"

#include <pthread.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <system_error>

#include "app_core/setting_rules.hpp"
#include "ai_gateway/cloud_provider.hpp"
#include "app_store/sqlite.hpp"
#include "cloud_sync/broker_secret_store.hpp"
#include "flight_recorder/channel.hpp"
#include "git_domain/kvr_error.hpp"
#include "git_domain/log.hpp"
#include "git_domain/time.hpp"
#include "git_domain/uuid.hpp"
#include "safeops_simulator/simulator.hpp"

#include "git_domain/fill.hpp"
#include "core_support.hpp"

namespace app_core {

namespace detail {

// Builds an unread notification with a fresh identifier and the current time. Every caller gets
// the same kind, so history trimming, expired capsules and capsules set aside differ only in their
// title and body.
git_domain::flight::AppNotification retention_notification(std::string title, std::string body) {
  git_domain::flight::AppNotification notification;
  notification.id = "ntf-" + git_domain::new_uuid_v4();
  notification.kind = git_domain::flight::NotificationKind::RecoveryRetentionExpiring;
  notification.title = std::move(title);
  notification.body = std::move(body);
  notification.created_at = git_domain::time::iso_now();
  notification.read = false;
  return notification;
}

}  // namespace detail

using detail::retention_notification;
using git_domain::KvrError;
namespace log = git_domain::log;
using flight_recorder::watchers::WatchNotice;

namespace {

// Both statements bind the group first and the key second; swapping the arguments would match no
// row and report no error.
constexpr std::string_view kSelectSetting = "SELECT value FROM settings WHERE group_id = ?1 AND key = ?2";
constexpr std::string_view kDeleteSetting = "DELETE FROM settings WHERE group_id = ?1 AND key = ?2";

// `name` beside the database file: the parent folder (empty for a bare file
// name, so the folder is relative), or "." for a path without any parent.
std::filesystem::path beside_database(const std::filesystem::path& db_path, std::string_view name) {
  // With the name "capsules", "/data/app.db" gives "/data/capsules", "app.db" gives plain
  // "capsules", and an empty path or "/" gives "./capsules".
  if (db_path.empty() || !db_path.has_relative_path()) return std::filesystem::path(".") / name;
  return db_path.parent_path() / name;
}

// One lock covers the whole list. A setting that is already gone matches no row and is no error,
// so this can run at every start. The first failing delete ends the loop and its error reaches the
// caller.
git_domain::Status delete_retired_settings(const app_store::Store& store) {
  auto guard = store.lock();
  if (!guard) return std::unexpected(guard.error());
  for (const auto& retired : kRetiredSettings) {
    auto deleted = app_store::run(guard->connection(), kDeleteSetting, retired.group, retired.key);
    if (!deleted) return std::unexpected(KvrError::store("cannot remove retired setting: " + deleted.error().message));
  }
  return {};
}

void name_current_thread(std::string_view name) {
  // Linux allows a thread name of 16 bytes including the terminating zero and rejects a longer one
  // outright, so the name is cut to 15 characters to have it set at all.
  std::string truncated(name.substr(0, 15));
  pthread_setname_np(pthread_self(), truncated.c_str());
}

// Runs on its own thread and takes its arguments by value, so it holds its own shares of the
// recorder, sink and caches. The loop blocks in recv and ends when that returns nothing, which
// happens once the last sender is gone.
void watch_dispatch_loop(flight_recorder::Receiver<WatchNotice> notices,
                         std::shared_ptr<flight_recorder::FlightRecorder> flight, repo_discovery::Catalogue catalogue,
                         std::optional<std::filesystem::path> git_program, std::shared_ptr<CoreEventSink> sink,
                         std::shared_ptr<git_native_adapter::Caches> caches) {
  name_current_thread(kWatchDispatchThreadName);
  while (auto notice = notices.recv()) {
    dispatch_notice(*flight, catalogue, git_program, *sink, *notice, caches);
  }
}

}  // namespace

// Leaves a usable provider setting alone and deletes any other, so later readers find either a
// value that parses or no row at all. A missing row is success. Failing to lock, query or delete
// is an error, and assemble then gives up the start.
git_domain::Status purge_invalid_ai_provider_setting(const app_store::Store& store) {
  auto guard = store.lock();
  if (!guard) return std::unexpected(guard.error());
  auto stmt = app_store::prepare(guard->connection(), kSelectSetting, "ai", "provider");
  if (!stmt) return std::unexpected(KvrError::store("cannot read AI provider setting: " + stmt.error().message));
  auto row = stmt->step();
  if (!row) return std::unexpected(KvrError::store("cannot read AI provider setting: " + row.error().message));
  if (!*row) return {};
  // A NULL or wrongly typed value is no provider either: it goes like any
  // other unusable one instead of stopping the start.
  auto value = stmt->optional_text(0);
  // Three things must hold to keep the row: the column could be read as text, it is not NULL, and
  // the routing parser accepts it. Only the first failing is logged; NULL and unknown text are
  // removed quietly.
  if (value && *value && ai::AiRouting::parse(**value)) return {};
  if (!value) log::warning("the stored AI provider setting cannot be read; removing it");
  // Ends the SELECT before the DELETE runs on the same connection, so no read stays open on the
  // row while it is being removed.
  stmt->reset();
  auto deleted = app_store::run(guard->connection(), kDeleteSetting, "ai", "provider");
  if (!deleted) {
    return std::unexpected(KvrError::store("cannot remove obsolete AI provider setting: " + deleted.error().message));
  }
  return {};
}

// Number of flight events to keep per repository. Any obstacle, from a failed lock to a missing
// row or unusable text, yields the default instead of an error, so a bad setting cannot stop the
// start.
std::uint64_t flight_budget(const app_store::Store& store) {
  // The text is carried out of the inner block, so the store lock and the statement are released
  // before parsing and logging.
  std::optional<std::string> stored;
  {
    auto guard = store.lock();
    if (!guard) return kFlightRetentionDefault;
    auto stmt = app_store::prepare(guard->connection(), kSelectSetting, "safety", "flightRetentionEvents");
    if (!stmt) return kFlightRetentionDefault;
    auto row = stmt->step();
    if (!row || !*row) return kFlightRetentionDefault;
    auto value = stmt->optional_text(0);
    if (!value || !*value) return kFlightRetentionDefault;
    stored = **value;
  }
  auto parsed = parse_flight_retention(*stored);
  if (!parsed) {
    log::warning("stored flight retention is not a usable event count; keeping the default", {{"value", *stored}});
    return kFlightRetentionDefault;
  }
  return *parsed;
}

// Uses steps of 1024 and one decimal below 100 of a unit, whole numbers from there on: 1023 gives
// "1023 B", 1536 gives "1.5 KB" and 153600 gives "150 KB".
std::string size_text(std::uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  static constexpr std::string_view kUnits[] = {"KB", "MB", "GB", "TB"};
  double v = static_cast<double>(bytes) / 1024.0;
  std::size_t unit = 0;
  // The second condition stops at the last unit, so 2048 TB stays "2048 TB" and the index never
  // runs past the table. Exactly 1024 KB moves on and becomes "1.0 MB".
  while (v >= 1024.0 && unit + 1 < std::size(kUnits)) {
    v /= 1024.0;
    ++unit;
  }
  if (v >= 100.0) return std::to_string(std::llround(v)) + " " + std::string(kUnits[unit]);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.1f", v);
  return std::string(buffer) + " " + std::string(kUnits[unit]);
}

// The catalogue clones the member store_, since the parameter has already been moved from. This
// needs store_ to be declared before catalogue_, because members are initialised in declaration
// order.
AppCore::AppCore(app_store::Store store) : store_(std::move(store)), catalogue_(store_.clone()) {}

AppCore::~AppCore() { shutdown(); }

// May run more than once, for instance explicitly and then from the destructor: the second time
// both pointers are empty and the thread is no longer joinable, so nothing happens.
void AppCore::shutdown() {
  // Stopping every watcher drops their copies of the notice sender; dropping
  // the manager drops the last one, so the dispatch loop sees the channel
  // closed and ends. Running clone and discover jobs are asked to stop and
  // their workers joined first: they still report through the sink.
  provisioning_.reset();
  watchers_.reset();
  // Not joinable either when assemble gave up before it started the thread; the destructor of the
  // half-built core comes through here as well. Joining before the watchers are reset would wait
  // forever, as their senders keep the channel open.
  if (dispatch_.joinable()) dispatch_.join();
}

// Without a sink the event is dropped, so callers need not check for one.
void AppCore::emit(CoreEvent event) {
  if (sink_) sink_->emit(std::move(event));
}

void AppCore::emit_changed(const std::string& repository_id) {
  emit(repository_changed(repository_id, git_domain::RepositoryChangedReason::OperationCompleted));
}

// A problem with the bundled Git is logged but does not end the start. Both the runtime, which may
// be absent, and the problem go on to assemble, which keeps them in the core for later use.
git_domain::Result<std::unique_ptr<AppCore>> AppCore::new_with_resources(
    std::filesystem::path db_path, std::optional<std::filesystem::path> resource_dir,
    std::shared_ptr<CoreEventSink> sink, AppCoreServices services) {
  auto resolution = git_runtime::resolve(resource_dir);
  if (resolution.problem) {
    log::warning("the bundled Git runtime was not used",
                 {{"kind", std::string(resolution.problem->kind_text())}, {"detail", resolution.problem->detail}});
  }
  return assemble(std::move(db_path), std::move(resolution.runtime), std::move(resolution.problem), std::move(sink),
                  std::move(services));
}

// Builds the core in dependency order, since later services take references to earlier ones.
// Failing to open or clean the store, recover the journal, create the share service or start the
// dispatch thread ends the start; failing to record crash events or trim history is only logged.
// An early return destroys the partly built core, whose destructor runs shutdown.
git_domain::Result<std::unique_ptr<AppCore>> AppCore::assemble(std::filesystem::path db_path,
                                                               std::optional<git_runtime::ResolvedGitRuntime> runtime,
                                                               std::optional<git_runtime::GitRuntimeProblem> problem,
                                                               std::shared_ptr<CoreEventSink> sink,
                                                               AppCoreServices services) {
  // Stays empty when no runtime was resolved. The dispatch loop and the provisioning service
  // receive it in that form, so both have to allow for a missing Git.
  std::optional<std::filesystem::path> git_program;
  if (runtime) git_program = runtime->path;

  auto opened = app_store::Store::open(db_path);
  if (!opened) return std::unexpected(opened.error());
  const app_store::Store store = std::move(*opened);

  // Settings are cleaned before any service exists, so none of them can pick up a retired key or
  // an unusable provider while it is being built.
  if (auto cleaned = delete_retired_settings(store); !cleaned) return std::unexpected(cleaned.error());
  if (auto purged = purge_invalid_ai_provider_setting(store); !purged) return std::unexpected(purged.error());

  std::unique_ptr<AppCore> core(new AppCore(store.clone()));
  core->db_path_ = db_path;
  core->git_program_ = git_program;
  if (runtime) core->selected_runtime_ = runtime->to_info();
  core->resolved_runtime_ = runtime;
  core->runtime_problem_ = std::move(problem);
  core->sink_ = sink;
  core->doctor_ = std::make_shared<repair_engine::Doctor>(store.clone());
  core->safe_mode_ = std::move(services.safe_mode);
  // A check supplied by the caller wins. Otherwise the answer comes from the doctor's last scan,
  // and the function holds its own share of the doctor so that it stays valid wherever it is
  // copied.
  if (!core->safe_mode_) {
    core->safe_mode_ = [doctor = core->doctor_](const std::string& repository_id) {
      return doctor->last_scan_safe_mode(repository_id);
    };
  }
  core->flight_ = std::make_shared<flight_recorder::FlightRecorder>(store.clone());

  // Operations a crash left in flight become requires-intervention, each
  // with one crash flight event.
  operation_journal::Journal recovery_journal(store.clone());
  // Runs before the orchestrator is created, so operations found incomplete here come from an
  // earlier run and not from this one. An unreadable journal ends the start, because unfinished
  // work would otherwise go unnoticed.
  auto recovered = recovery_journal.recover_incomplete();
  if (!recovered) return std::unexpected(recovered.error());
  if (!recovered->empty()) {
    log::warning("crash recovery: operations marked requires-intervention",
                 {{"count", std::to_string(recovered->size())}});
    if (auto recorded = core->flight_->record_crash_incomplete(*recovered); !recorded) {
      log::warning("crash recovery: flight events could not be recorded: " + recorded.error().to_text());
    }
  }

  // Capsules live in a folder next to the database. The store object is moved into the
  // orchestrator, so later users, such as the start-up maintenance, reach it through
  // orchestrator_->checkpoints().
  checkpoint_store::CheckpointStore checkpoints(beside_database(db_path, "capsules"), store.clone());
  auto adapter = std::make_shared<SinkAdapter>(sink);
  core->orchestrator_ = std::make_unique<operation_orchestrator::Orchestrator>(
      operation_orchestrator::Orchestrator::with_flight(store.clone(), std::move(checkpoints), adapter,
                                                        kCheckpointRetentionDays,
                                                        std::make_shared<flight_recorder::OrchestratorFlight>(core->flight_)));

  core->policy_engine_ = std::make_unique<policy_engine::PolicyEngine>(store.clone());
  // The evaluator gets a policy engine of its own over a clone of the store, so it does not depend
  // on the lifetime of policy_engine_.
  core->orchestrator_->set_policy_evaluator(
      std::make_shared<policy_engine::PolicyEngineEvaluator>(policy_engine::PolicyEngine(store.clone())));
  // The one cloud client, shared by every cloud-facing service of the core.
  auto cloud_secrets = services.cloud_secrets ? services.cloud_secrets
                                              : cloud_sync::BrokerSessionSecretStore::platform(store.clone());
  // The options are copied here, not moved, because services.cloud is read again further down when
  // the audit queue factory is made.
  core->cloud_ = std::make_shared<cloud_sync::sync::CloudSync>(store.clone(), cloud_secrets,
                                                                services.cloud.value_or(cloud_sync::sync::CloudOptions{}));
  core->provider_service_ =
      services.provider_factories
          ? std::make_unique<providers::ProviderService>(
                store.clone(), credential_broker::CredentialBroker::platform(store.clone()),
                std::move(*services.provider_factories))
          : std::make_unique<providers::ProviderService>(store.clone());
  // The facades are owned by the core and call back into it through this plain pointer. It stays
  // valid after the return, since handing over the unique_ptr does not move the AppCore object
  // itself.
  AppCore* facade_core = core.get();
  core->provider_facade_ = std::make_unique<providers::ProviderFacade>(
      *core->provider_service_, *core->cloud_, repo_discovery::Catalogue(store.clone()),
      [facade_core](std::string_view repository_id) { return facade_core->repo_and_cli(std::string(repository_id)); });
  // The one sharing service over the one cloud client, and the facade the
  // sharing commands reach it through.
  auto share_service = share_engine::ShareService::create(store.clone(), core->cloud_);
  if (!share_service) return std::unexpected(share_service.error());
  core->share_service_ = std::make_unique<share_engine::ShareService>(std::move(*share_service));
  // Holds references to the share service, the cloud client and the provider service, so all three
  // must exist by now. Replacing one of those objects later would leave the facade with a dangling
  // reference.
  core->sharing_facade_ = std::make_unique<sharing::SharingFacade>(
      *core->share_service_, *core->cloud_, repo_discovery::Catalogue(store.clone()),
      [facade_core](std::string_view repository_id) { return facade_core->repo_and_cli(std::string(repository_id)); },
      *core->provider_service_);
  // Agent sessions, whose branch leases the orchestrator checks before it
  // moves a branch.
  core->agents_ = std::make_unique<agent_runtime::sessions::AgentService>(
      store.clone(), agent_runtime::sessions::AgentService::agents_dir_for(db_path));
  core->orchestrator_->set_branch_lease_checker(core->agents_->lease_store());

  // The AI gateway with the hosted provider over the one cloud client.
  core->ai_gateway_ = std::make_unique<ai_gateway::Gateway>(ai_gateway::make_gateway(store.clone()));
  core->ai_gateway_->register_provider(std::make_shared<ai_gateway::providers::CloudAiProvider>(core->cloud_));

  AuditQueueFactory audit_queue = services.audit_queue ? std::move(services.audit_queue)
                                                       : cloud_audit_queue_factory(services.cloud, services.cloud_secrets);
  // The sink turns finished operations into audit entries and asks the factory for a queue for
  // each one, so no queue is opened during the start.
  core->orchestrator_->set_audit_sink(std::make_shared<CoreAuditSink>(store.clone(), std::move(audit_queue)));

  // Trim every repository's flight history to the budget, sparing events
  // of pinned capsules.
  const auto budget = flight_budget(store);
  // An unreadable catalogue skips the trimming without ending the start. The budget was read once
  // above and applies to each repository separately: with a budget of 1000, two repositories may
  // keep 1000 events each.
  if (auto repositories = core->catalogue_.list()) {
    std::uint64_t total = 0;
    std::string named;
    for (const auto& repository : *repositories) {
      std::vector<std::string> pinned;
      if (auto capsules = core->orchestrator_->checkpoints().list(repository.id)) {
        for (const auto& capsule : *capsules) {
          if (capsule.pinned) pinned.push_back(capsule.id);
        }
      }
      // One damaged row must not keep the program from starting: that
      // repository keeps its whole history until the row is readable.
      auto deleted = core->flight_->retention_sweep(repository.id, budget, core->orchestrator_->journal(), pinned);
      if (!deleted) {
        log::warning("flight retention skipped for a repository: " + deleted.error().to_text(),
                     {{"repo", repository.id}});
        continue;
      }
      if (*deleted > 0) {
        total += *deleted;
        named = repository.display_name;
      }
    }
    // One notice covers the whole sweep, and a start that trimmed nothing stays silent.
    if (total > 0) {
      core->emit(retention_notification(
          "Flight history trimmed by retention",
          git_domain::text::fill("{} older flight event(s) expired for {}. Pinned checkpoints and events linked to unfinished "
                       "operations are never removed.",
                       {std::to_string(total), named})));
    }
  }

  // The sender is moved into the watcher manager and no copy is kept in the core. An extra copy
  // held elsewhere would keep the channel open and make shutdown hang in the join.
  auto [sender, receiver] = flight_recorder::make_channel<WatchNotice>();
  core->watchers_ = std::make_unique<flight_recorder::watchers::WatcherManager>(std::move(sender));
  try {
    // The loop takes no stop token, so the stop request a jthread makes on destruction has no
    // effect on it; only the closed channel ends it. The constructor throws when the system cannot
    // start a thread, which is turned into an ordinary error below.
    core->dispatch_ = std::jthread(watch_dispatch_loop, std::move(receiver), core->flight_,
                                   repo_discovery::Catalogue(store.clone()), git_program, sink, core->caches_);
  } catch (const std::system_error& error) {
    return std::unexpected(KvrError::operation_failed("watcher", std::string("dispatcher failed: ") + error.what()));
  }

  core->job_registry_ = std::make_shared<provisioning::JobRegistry>();
  core->provisioning_ = std::make_unique<provisioning::ProvisioningService>(
      git_program, core->runtime_problem_, store.clone(), core->job_registry_,
      [sink](provisioning::ProgressEventPtr event) {
        if (sink) sink->emit(CoreEvent(std::move(event)));
      });
  return core;
}

// Works through the repositories one by one: expired capsules first, then leftover rehearsal
// worktrees, then folders without a row. assemble does not call it, and it needs the orchestrator
// and flight recorder built there. A failure in one repository is logged and the others still get
// their turn; only an unreadable catalogue ends the run.
void AppCore::run_startup_maintenance() {
  auto repositories = catalogue_.list();
  if (!repositories) {
    log::warning("capsule retention skipped, catalogue unreadable: " + repositories.error().to_text());
    return;
  }
  auto checkpoints = orchestrator_->checkpoints();
  auto& journal = orchestrator_->journal();
  // Tells the sweep which capsules an unfinished operation still refers to, so they survive their
  // expiry. The lambda holds a reference to the journal inside the orchestrator and must not
  // outlive it.
  const checkpoint_store::IncompleteReferenceCheck referenced = [&journal](const std::string& capsule_id) {
    return journal.has_incomplete_referencing(capsule_id);
  };
  std::uint64_t removed = 0;
  std::uint64_t freed = 0;
  std::string named;
  std::vector<std::string> ids;
  for (const auto& repository : *repositories) ids.push_back(repository.id);
  // Worked out once for all repositories, because it depends on the whole list. A repository
  // without an entry shares with nobody and gets an empty list below.
  const auto sharing = repositories_sharing_git_folders(ids);
  for (const auto& repository : *repositories) {
    const auto shared = sharing.find(repository.id);
    const std::vector<std::string> same_git_folder =
        shared == sharing.end() ? std::vector<std::string>{} : shared->second;
    // Sizes are noted before the sweep, because the sweep returns only identifiers and the
    // capsules are gone by then.
    std::map<std::string, std::uint64_t> sizes;
    if (auto capsules = checkpoints.list(repository.id)) {
      for (const auto& capsule : *capsules) sizes[capsule.id] = capsule.size_bytes;
    }
    // The repository's runner deletes the refs that kept the history of the
    // capsules that go; a repository that cannot be opened has none to keep.
    auto access = repo_and_cli(repository.id);
    std::error_code gone;
    // A successful lookup does not prove that the folder still exists, for instance after it was
    // deleted or its drive unplugged. The error_code overload reports such a case as false instead
    // of throwing, and the sweep then gets no runner.
    const bool reachable = access && std::filesystem::is_directory(access->second.cwd(), gone);
    auto swept = checkpoints.retention_sweep(repository.id, referenced, orchestrator_->checkpoint_retention_days(),
                                             reachable ? &access->second : nullptr, same_git_folder);
    if (!swept) {
      log::warning("capsule retention failed: " + swept.error().to_text(), {{"repo", repository.id}});
    } else {
      for (const auto& id : *swept) {
        // A capsule whose size was not listed still counts as removed but adds nothing to the
        // freed total, so that figure can be too low, never too high for this reason.
        if (auto it = sizes.find(id); it != sizes.end()) freed += it->second;
        // Flight events that pointed at the capsule are unlinked so that they do not lead to
        // something that no longer exists. A failure is logged and the remaining capsules are
        // still handled.
        if (auto detached = flight_->detach_checkpoint(id); !detached) {
          log::warning("cannot unlink flight events: " + detached.error().to_text(), {{"capsule", id}});
        }
      }
      if (!swept->empty()) {
        removed += swept->size();
        named = repository.display_name;
      }
    }
    // Rehearsals a crash cut short leave a registered worktree in the user's
    // repository and scratch folders here; nothing of ours runs yet.
    if (access) {
      const auto removed_sandboxes =
          safeops_simulator::remove_leftover_sandboxes(access->second, checkpoints.root() / repository.id);
      if (!removed_sandboxes.empty()) {
        log::info("removed rehearsal worktrees left by an earlier run",
                  {{"repo", repository.id}, {"count", std::to_string(removed_sandboxes.size())}});
      }
    }
    // A creation cut short (a kill) leaves its folder unfinished, and the
    // refs it made go with it.
    auto pruned = checkpoints.prune_orphan_dirs(repository.id, reachable ? &access->second : nullptr, same_git_folder);
    if (!pruned) {
      log::warning("capsule pruning failed: " + pruned.error().to_text(), {{"repo", repository.id}});
      // Skips only the reports on this repository's pruning; the loop goes on with the next one,
      // and capsules already swept stay in the totals.
      continue;
    }
    if (!pruned->removed.empty()) {
      log::info("reclaimed capsule directories left without a row",
                {{"repo", repository.id}, {"count", std::to_string(pruned->removed.size())}});
    }
    if (!pruned->scratch.empty()) {
      log::info("removed scratch folders left by runs that were stopped",
                {{"repo", repository.id}, {"count", std::to_string(pruned->scratch.size())}});
    }
    if (!pruned->set_aside.empty()) {
      // Finished capsules the database does not know: it lost their rows
      // (deleted, replaced by an older copy) and they may hold the only copy
      // of someone's work, so they are kept where a person can find them.
      const std::string aside = checkpoints.set_aside_dir(repository.id).value_or(checkpoints.root()).string();
      log::warning("recovery capsules without a database row were set aside, not removed",
                   {{"repo", repository.id},
                    {"count", std::to_string(pruned->set_aside.size())},
                    {"folder", aside}});
      emit(retention_notification(
          "Recovery capsules set aside",
          git_domain::text::fill("{} recovery capsule(s) of {} are not listed in the app database (it may have been "
                                 "removed or replaced). They were kept, not removed, in {}.",
                                 {std::to_string(pruned->set_aside.size()), repository.display_name, aside})));
    }
  }
  // Notices about capsules set aside have already gone out inside the loop, so this return leaves
  // out only the closing summary of expired capsules.
  if (removed == 0) return;
  emit(retention_notification(
      "Expired recovery capsules removed",
      git_domain::text::fill("{} expired capsule(s) removed for {}, freeing {}. Pinned capsules and capsules referenced by an "
                   "unfinished operation are never removed.",
                   {std::to_string(removed), named, size_text(freed)})));
}

}  // namespace app_core
