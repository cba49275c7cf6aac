#include "kovra_desktop/dispatcher.hpp"

#include <stdexcept>
#include <utility>

namespace kovra_desktop_lib {

TaskPool::TaskPool(std::size_t workers) {
  if (workers == 0) workers = 1;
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

void TaskPool::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
  }
  ready_.notify_one();
}

void TaskPool::work(std::stop_token stop) {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, stop, [this] { return !queue_.empty(); });
      // At shutdown the windows are gone: calls not yet started are dropped
      // rather than run for nobody.
      if (stop.stop_requested()) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
  }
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
    Answer answer = run_body(entry->body, host_, call.name, call.args_json);
    if (!answer.silent) call.reply(std::move(answer));
    return true;
  }
  pool_.post([table = table_, entry, &host = host_, call = std::move(call)]() mutable {
    Answer answer = run_body(entry->body, host, call.name, call.args_json);
    if (!answer.silent) call.reply(std::move(answer));
  });
  return true;
}

void Dispatcher::handle(CommandCall call) {
  if (!dispatch(call)) call.reply(Answer::plain_failure("Command " + call.name + " not found"));
}

}  // namespace kovra_desktop_lib
