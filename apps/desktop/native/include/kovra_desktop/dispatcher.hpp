#pragma once
// The command dispatcher: the one handler the bridge calls for every
// command. It looks the name up in the command table (exact, case-sensitive)
// and either answers at once (the synchronous commands) or starts the
// command's body on the task pool, which answers through the call's reply.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "kovra_desktop/command_frame.hpp"

namespace kovra_desktop_lib {

// A pool of worker threads running queued tasks; the destructor lets running
// tasks finish, drops those not started and joins the workers.
//
// Tasks are quick or long (a network round trip, a walk over a whole
// repository). At most `long_limit` long tasks run at once, so the other
// workers stay free for quick ones: a queued quick task is taken before
// long tasks waiting for their bound. Order is kept within each class.
class TaskPool {
 public:
  enum class TaskClass { Quick, Long };

  // `long_limit` 0 means half the workers (at least one).
  explicit TaskPool(std::size_t workers, std::size_t long_limit = 0);
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  void post(std::function<void()> task, TaskClass task_class = TaskClass::Quick);
  [[nodiscard]] std::size_t long_limit() const { return long_limit_; }

 private:
  struct Queued {
    std::function<void()> task;
    TaskClass task_class;
  };
  void work(std::stop_token stop);
  // The next task a worker may start; end() when none (lock held).
  std::deque<Queued>::iterator runnable();

  std::mutex mutex_;
  std::condition_variable_any ready_;
  std::deque<Queued> queue_;
  std::size_t long_limit_ = 1;
  std::size_t long_running_ = 0;
  std::vector<std::jthread> workers_;
};

// The commands that wait on the network or walk a whole repository; they run
// as long tasks.
bool long_running_command(std::string_view name);

enum class CommandKind { Synchronous, Asynchronous };

using CommandBody = std::function<Answer(const CommandContext&)>;

// The table binding command names to their bodies. Each handler group fills
// its part from its own source file (`register_shell_commands`, ...).
class CommandTable {
 public:
  struct Entry {
    CommandKind kind;
    CommandBody body;
  };

  void add_sync(std::string name, CommandBody body);
  void add_async(std::string name, CommandBody body);

  [[nodiscard]] const Entry* find(std::string_view name) const;
  [[nodiscard]] std::vector<std::string> names() const;

 private:
  void add(std::string name, CommandKind kind, CommandBody body);
  std::map<std::string, Entry, std::less<>> entries_;
};

// One call as the bridge delivers it; `reply` takes exactly one answer.
struct CommandCall {
  std::string name;
  std::string args_json;  // the JSON text of the argument object
  std::function<void(Answer)> reply;
};

class Dispatcher {
 public:
  Dispatcher(std::shared_ptr<const CommandTable> table, ShellHost& host, TaskPool& pool);

  // True when the name is known: the call is answered now (synchronous
  // commands) or by its task. False for an unknown name: the call is left
  // untouched for the bridge to refuse.
  bool dispatch(CommandCall& call);

  // The bridge: dispatches, and refuses an unknown name with
  // "Command {} not found".
  void handle(CommandCall call);

 private:
  std::shared_ptr<const CommandTable> table_;
  ShellHost& host_;
  TaskPool& pool_;
};

// Runs one body over the argument text (the frame's steps 2 to 6).
Answer run_body(const CommandBody& body, ShellHost& host, std::string_view command, std::string_view args_json);

}  // namespace kovra_desktop_lib
