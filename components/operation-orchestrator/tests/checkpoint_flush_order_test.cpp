// A checkpoint is on disk before the repository is written: a change and an
// undo flush every file and folder of the checkpoint they take (and the
// journal row that names it) before the first git run that writes the
// repository. A kill of the process cannot show this order (the kernel
// keeps what was written either way), so the action runs in a child process
// with a small library preloaded that logs, in order, each flush once it
// returned and each process start with its arguments before it starts.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>

#include "undo_fixture.hpp"

namespace undo_test {
namespace {

using T = OperationType;

// The child side: the one action the parent names, through the real
// orchestrator and the real git, with its flushes and process starts logged.
TEST(CheckpointFlushOrderChild, RunsOneActionLogged) {
  const char* db_path = std::getenv("KOVRA_FLUSH_ORDER_DB");
  if (db_path == nullptr) GTEST_SKIP() << "only run as the child of the flush order cases";
  git_native_adapter::ignore_sigpipe();
  auto store = app_store::Store::open(db_path);
  if (!store) std::_Exit(3);
  checkpoint_store::CheckpointStore checkpoints(std::getenv("KOVRA_FLUSH_ORDER_CAPSULES"), store->clone());
  auto orch = Orchestrator::with_flight(std::move(*store), std::move(checkpoints), std::make_shared<RecordingEvents>(),
                                        90, nullptr);
  const GitCli git(std::getenv("KOVRA_FLUSH_ORDER_GIT"), std::getenv("KOVRA_FLUSH_ORDER_REPO"));
  const std::string repository_id = std::getenv("KOVRA_FLUSH_ORDER_REPO_ID");
  git_domain::Result<OperationTransaction> done = std::unexpected(git_domain::KvrError::invalid_input("no action"));
  if (const char* checkpoint = std::getenv("KOVRA_FLUSH_ORDER_CHECKPOINT")) {
    RestoreRequest r;
    r.repository_id = repository_id;
    r.checkpoint_id = checkpoint;
    r.domains = {CapsuleDomain::Complete};
    done = orch.restore(git, r);
  } else if (const char* operation = std::getenv("KOVRA_FLUSH_ORDER_OPERATION")) {
    done = orch.execute(git, repository_id,
                        {operation, git_domain::time::format_iso8601(git_domain::time::epoch_now())});
  }
  std::_Exit(done && done->status == OperationStatus::Succeeded ? 0 : 4);
}

// One line of the log: what happened ("loaded", "flush", "flush-failed",
// "start") and its words (the flushed path, or the started argv).
struct Event {
  std::string kind;
  std::vector<std::string> words;
};

std::vector<std::string> split(const std::string& text, char by) {
  std::vector<std::string> parts;
  std::size_t from = 0;
  for (std::size_t at = text.find(by); at != std::string::npos; at = text.find(by, from)) {
    parts.push_back(text.substr(from, at - from));
    from = at + 1;
  }
  parts.push_back(text.substr(from));
  return parts;
}

// The events process `pid` logged, in order.
std::vector<Event> events_of(const fs::path& log, pid_t pid) {
  std::vector<Event> events;
  std::ifstream in(log);
  const std::string mine = std::to_string(pid) + " ";
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with(mine)) continue;
    const std::string rest = line.substr(mine.size());
    const std::size_t space = rest.find(' ');
    Event e{rest.substr(0, space), {}};
    if (space != std::string::npos) e.words = split(rest.substr(space + 1), '\x1f');
    events.push_back(std::move(e));
  }
  return events;
}

// The git subcommand a started argv runs: its first word after git's own
// options (and their values).
std::string verb_of(const std::vector<std::string>& argv) {
  for (std::size_t k = 1; k < argv.size(); ++k) {
    const std::string& word = argv[k];
    if (word == "-C" || word == "-c" || word == "--git-dir" || word == "--work-tree" || word == "--namespace") {
      ++k;
      continue;
    }
    if (word.starts_with("-")) continue;
    return word;
  }
  return "";
}

// Subcommands that only read the repository; any other counts as a write.
bool reads_only(const std::vector<std::string>& argv) {
  static const std::set<std::string> kReads = {
      "cat-file", "check-attr", "check-ignore", "count-objects", "describe", "diff", "diff-files", "diff-index",
      "diff-tree", "for-each-ref", "help", "log", "ls-files", "ls-tree", "merge-base", "name-rev", "rev-list",
      "rev-parse", "show", "show-index", "show-ref", "status", "var", "verify-pack", "version"};
  const std::string verb = verb_of(argv);
  if (verb.empty()) return true;  // git's own options only (`git --version`)
  if (kReads.contains(verb)) return true;
  // `config` reads when asked for values; anything else would set them.
  if (verb == "config") {
    return std::ranges::any_of(argv, [](const std::string& w) {
      return w == "--get" || w == "--get-all" || w == "--get-regexp" || w == "--list" || w == "-l";
    });
  }
  return false;
}

std::string joined(const std::vector<std::string>& words) {
  std::string text;
  for (const auto& w : words) text += (text.empty() ? "" : " ") + w;
  return text;
}

std::string described(const std::vector<Event>& events) {
  std::string text;
  for (const auto& e : events) text += "  " + e.kind + " " + joined(e.words) + "\n";
  return text;
}

// The path as the kernel names it (what /proc/self/fd shows).
std::string kernel_path(const fs::path& path) {
  std::error_code ec;
  const fs::path real = fs::canonical(path, ec);
  return ec ? path.string() : real.string();
}

struct ChildRun {
  pid_t pid = -1;
  bool succeeded = false;
};

// Runs the child side in a fresh process with the logging library preloaded.
ChildRun run_child(Harness& h, const World& w, const std::pair<std::string, std::string>& action, const fs::path& log) {
  const std::string exe = fs::read_symlink("/proc/self/exe").string();
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return {};
  if (pid == 0) {
    ::setenv("KOVRA_FLUSH_ORDER_DB", (h.capsules().parent_path() / "app.db").c_str(), 1);
    ::setenv("KOVRA_FLUSH_ORDER_CAPSULES", h.capsules().c_str(), 1);
    ::setenv("KOVRA_FLUSH_ORDER_GIT", kovra_testing::real_git().c_str(), 1);
    ::setenv("KOVRA_FLUSH_ORDER_REPO", w.repo().c_str(), 1);
    ::setenv("KOVRA_FLUSH_ORDER_REPO_ID", h.repository_id().c_str(), 1);
    ::setenv(action.first.c_str(), action.second.c_str(), 1);
    ::setenv("KOVRA_FLUSH_LOG", log.c_str(), 1);
    ::setenv("KOVRA_FLUSH_LOG_PID", std::to_string(::getpid()).c_str(), 1);  // the id stays through exec
    ::setenv("LD_PRELOAD", KOVRA_FLUSH_LOG_LIBRARY, 1);
    ::execl(exe.c_str(), exe.c_str(), "--gtest_filter=CheckpointFlushOrderChild.RunsOneActionLogged",
            static_cast<char*>(nullptr));
    std::_Exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return {pid, WIFEXITED(status) && WEXITSTATUS(status) == 0};
}

struct OrderCase {
  std::string name;
  T type;
  Params params;
  bool undo;  // the undo of the change (a restore of its checkpoint), or the change itself
};

void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }

std::vector<OrderCase> order_cases() {
  return {
      {"hard_reset", T::Reset, {{"mode", "hard"}, {"target", "HEAD~2"}}, false},
      {"undo_of_a_hard_reset", T::Reset, {{"mode", "hard"}, {"target", "HEAD~2"}}, true},
      {"discard", T::Discard, {{"paths", "a.txt,dir/b.txt"}}, false},
      {"undo_of_a_discard", T::Discard, {{"paths", "a.txt,dir/b.txt"}}, true},
  };
}

class CheckpointFlushOrder : public testing::TestWithParam<OrderCase> {};

TEST_P(CheckpointFlushOrder, FlushesTheCheckpointBeforeTheFirstWrite) {
  const OrderCase& c = GetParam();
  World w = World::copy();
  Harness h(w);
  const kovra_testing::TempDir logs("kovra-flush-order");
  const fs::path log = logs.path() / "events.log";

  std::pair<std::string, std::string> action;
  std::optional<std::string> operation_id;
  if (c.undo) {
    OperationTransaction done;
    ASSERT_NO_FATAL_FAILURE(run_keeping_checkpoint(h, c.type, c.params, done));
    w.write("a.txt", "alpha\nedited after the change\n");
    action = {"KOVRA_FLUSH_ORDER_CHECKPOINT", *done.checkpoint_id};
  } else {
    auto preview = h.plan(c.type, c.params);
    ASSERT_TRUE(preview) << preview.error().debug_string();
    ASSERT_TRUE(preview->operation_id);
    operation_id = preview->operation_id;
    action = {"KOVRA_FLUSH_ORDER_OPERATION", *operation_id};
  }

  const ChildRun ran = run_child(h, w, action, log);
  ASSERT_GT(ran.pid, 0) << "cannot start the child";
  const std::vector<Event> events = events_of(log, ran.pid);
  if (events.empty() || events.front().kind != "loaded") {
    GTEST_SKIP() << "the flush logging library was not loaded into the child (LD_PRELOAD has no effect here)";
  }
  ASSERT_TRUE(ran.succeeded) << "the action failed in the child; it logged:\n" << described(events);

  // The run's own checkpoint: the one its journal row names.
  std::optional<OperationTransaction> row;
  for (const auto& tx : h.journaled()) {
    if (c.undo ? tx.type == T::CapsuleRestore : tx.id == operation_id) {
      row = tx;
      break;
    }
  }
  ASSERT_TRUE(row && row->checkpoint_id) << "no journal row naming the run's checkpoint";
  const fs::path capsule = h.capsule_dir(*row->checkpoint_id);
  ASSERT_TRUE(fs::is_directory(capsule)) << capsule;

  const std::string folder = kernel_path(capsule);
  const std::string repo = kernel_path(w.repo());
  const auto inside = [](const std::string& path, const std::string& dir) {
    return path == dir || path.starts_with(dir + "/");
  };

  // The checkpoint is whole once its checksums are in place (the refs that
  // keep its history were written by git before that); from there on,
  // nothing but reads may reach the repository until it is on disk. The
  // first write: a git run that is not a read, or a file the run puts in
  // place in the repository itself.
  std::size_t sealed = events.size();
  for (std::size_t k = 0; k < events.size(); ++k) {
    const Event& e = events[k];
    if (e.kind == "rename" && !e.words.empty() && kernel_path(e.words.front()) == folder + "/checksums.json") {
      sealed = k;
    }
  }
  ASSERT_LT(sealed, events.size()) << "the checkpoint's checksums were never put in place; the child logged:\n"
                                   << described(events);
  std::size_t first_write = events.size();
  for (std::size_t k = sealed + 1; k < events.size() && first_write == events.size(); ++k) {
    const Event& e = events[k];
    const bool writes = (e.kind == "start" && !reads_only(e.words)) ||
                        (e.kind == "rename" && !e.words.empty() && inside(kernel_path(e.words.front()), repo));
    if (writes) first_write = k;
  }
  ASSERT_LT(first_write, events.size()) << "the run never wrote the repository; the child logged:\n"
                                        << described(events);
  const std::string write_text = events[first_write].kind + " " + joined(events[first_write].words);

  std::set<std::string> flushed;
  std::set<std::string> failed;
  for (std::size_t k = 0; k < first_write; ++k) {
    const Event& e = events[k];
    if (e.words.empty()) continue;
    if (e.kind == "flush") flushed.insert(kernel_path(e.words.front()));
    if (e.kind == "flush-failed") failed.insert(kernel_path(e.words.front()));
  }
  EXPECT_TRUE(failed.empty()) << "a flush failed before the first write: " << *failed.begin();

  // Every file and folder of the checkpoint, the checkpoint's folder, and
  // the folder that holds its name.
  std::vector<std::string> wanted = {folder, kernel_path(capsule.parent_path())};
  for (const auto& entry : fs::recursive_directory_iterator(capsule)) wanted.push_back(kernel_path(entry.path()));
  std::string unflushed;
  for (const auto& path : wanted) {
    if (!flushed.contains(path)) unflushed += "  " + path + "\n";
  }
  EXPECT_TRUE(unflushed.empty()) << "not on disk before the first write (" << write_text << "):\n"
                                 << unflushed << "the child logged:\n"
                                 << described(events);

  // The journal row naming the checkpoint is written after the seal and
  // must be on disk with it: a flush of the journal database between the
  // two.
  const std::string db = kernel_path(h.capsules().parent_path() / "app.db");
  bool journaled = false;
  for (std::size_t k = sealed + 1; k < first_write; ++k) {
    const Event& e = events[k];
    if (e.kind == "flush" && !e.words.empty() && e.words.front().starts_with(db)) journaled = true;
  }
  EXPECT_TRUE(journaled) << "the journal was not flushed between the checkpoint's seal and the first write ("
                         << write_text << "); the child logged:\n"
                         << described(events);
}

INSTANTIATE_TEST_SUITE_P(Runs, CheckpointFlushOrder, testing::ValuesIn(order_cases()),
                         [](const testing::TestParamInfo<OrderCase>& info) { return info.param.name; });

}  // namespace
}  // namespace undo_test
