#include "kovra_desktop/dispatcher.hpp"

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <utility>

#include "kovra_desktop/event_bridge.hpp"

namespace kovra_desktop_lib {

TaskPool::TaskPool(std::size_t workers, std::size_t long_limit) {
  if (workers == 0) workers = 1;
  long_limit_ = long_limit != 0 ? long_limit : std::max<std::size_t>(1, workers / 2);
  workers_.reserve(workers);
  for (std::size_t i = 0; i < workers; ++i) {
    workers_.emplace_back([this](std::stop_token stop) { work(stop); });
  }
}

TaskPool::~TaskPool() {
  for (auto& worker : workers_) worker.request_stop();
  ready_.notify_all();
  workers_.clear();  // joins
}

void TaskPool::post(std::function<void()> task, TaskClass task_class) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(Queued{std::move(task), task_class});
  }
  // A waiting worker may be unable to take this one (a long task over its
  // bound) while another could: wake them all.
  ready_.notify_all();
}

std::deque<TaskPool::Queued>::iterator TaskPool::runnable() {
  const bool long_allowed = long_running_ < long_limit_;
  return std::find_if(queue_.begin(), queue_.end(), [&](const Queued& queued) {
    return queued.task_class == TaskClass::Quick || long_allowed;
  });
}

void TaskPool::work(std::stop_token stop) {
  for (;;) {
    Queued next;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, stop, [this] { return runnable() != queue_.end(); });
      // At shutdown the windows are gone: calls not yet started are dropped
      // rather than run for nobody.
      if (stop.stop_requested()) return;
      const auto found = runnable();
      next = std::move(*found);
      queue_.erase(found);
      if (next.task_class == TaskClass::Long) ++long_running_;
    }
    next.task();
    if (next.task_class == TaskClass::Long) {
      {
        std::lock_guard lock(mutex_);
        --long_running_;
      }
      ready_.notify_all();
    }
  }
}

bool long_running_command(std::string_view name) {
  // Network round trips (fetch, providers, the cloud account, updates) and
  // work over a whole repository (scans, searches, exports, operations).
  // Direct execution is not among them: it only moves content between the
  // index and the working tree, and the user watches the row while it runs,
  // so it must not queue behind network calls holding the long slots.
  static constexpr std::string_view kLong[] = {
      "update_check", "update_install", "doctor_scan", "doctor_export", "repair_run", "maintenance_run",
      "bisect_start", "bisect_next", "bisect_status", "lostwork_list", "lostwork_recover", "workspace_export",
      "workspace_import",
      "support_bundle_generate", "clone_repository_start", "discover_repositories_start", "repository_fetch",
      "repository_test_remote", "operation_simulate", "operation_execute",
      "provider_connect_token", "provider_connection_test", "provider_connect_start", "provider_connect_poll",
      "provider_browser_connect_poll", "provider_repositories_discover", "provider_repository_links",
      "provider_repository_link", "provider_prs", "provider_pr_comments", "ai_explain_commit", "cloud_sign_in_start",
      "cloud_sign_in_poll", "cloud_account", "cloud_account_profile_update", "cloud_sign_out", "cloud_status",
      "git_authentication_diagnostics", "capsule_create", "repository_file_history", "repository_compare",
      "history_search", "history_blame", "composer_propose", "composer_apply"};
  return std::find(std::begin(kLong), std::end(kLong), name) != std::end(kLong);
}

void CommandTable::add_sync(std::string name, CommandBody body) {
  add(std::move(name), CommandKind::Synchronous, std::move(body));
}

void CommandTable::add_async(std::string name, CommandBody body) {
  add(std::move(name), CommandKind::Asynchronous, std::move(body));
}

void CommandTable::add(std::string name, CommandKind kind, CommandBody body) {
  // Two groups claiming one name is a programming error that must not ship.
  if (!entries_.emplace(name, Entry{kind, std::move(body)}).second) {
    throw std::logic_error("command registered twice: " + name);
  }
}

const CommandTable::Entry* CommandTable::find(std::string_view name) const {
  const auto found = entries_.find(name);
  return found == entries_.end() ? nullptr : &found->second;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const auto& [name, entry] : entries_) out.push_back(name);
  return out;
}

Dispatcher::Dispatcher(std::shared_ptr<const CommandTable> table, ShellHost& host, TaskPool& pool)
    : table_(std::move(table)), host_(host), pool_(pool) {}

Answer run_body(const CommandBody& body, ShellHost& host, std::string_view command, std::string_view args_json) {
  auto parsed = git_domain::json::parse(args_json.empty() ? std::string_view("{}") : args_json);
  git_domain::json::Node args;
  args.kind = git_domain::json::NodeKind::Object;
  if (parsed && parsed->is_object()) args = std::move(*parsed);
  const CommandContext ctx{host, command, args};
  try {
    return body(ctx);
  } catch (const std::exception& e) {
    // Bodies answer errors as values; this only keeps a stray exception from
    // leaving the call unanswered.
    return Answer::plain_failure(e.what());
  }
}

bool Dispatcher::dispatch(CommandCall& call) {
  const CommandTable::Entry* entry = table_->find(call.name);
  if (entry == nullptr) return false;
  if (entry->kind == CommandKind::Synchronous) {
    HeldChanges held;
    Answer answer = run_body(entry->body, host_, call.name, call.args_json);
    if (!answer.silent) call.reply(std::move(answer));
    held.release();
    return true;
  }
  const auto task_class = long_running_command(call.name) ? TaskPool::TaskClass::Long : TaskPool::TaskClass::Quick;
  pool_.post(
      [table = table_, entry, &host = host_, call = std::move(call)]() mutable {
        // The answer goes out before the change events the body emitted, so
        // the page never starts a read the answer would make stale.
        HeldChanges held;
        Answer answer = run_body(entry->body, host, call.name, call.args_json);
        if (!answer.silent) call.reply(std::move(answer));
        held.release();
      },
      task_class);
  return true;
}

void Dispatcher::handle(CommandCall call) {
  if (!dispatch(call)) call.reply(Answer::plain_failure("Command " + call.name + " not found"));
}

}  // namespace kovra_desktop_lib
