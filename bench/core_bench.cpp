// The user's actions as a screen calls them, on the generated repository of
// 100,000 commits and 100,001 files (shared with the other benchmarks): the
// application core assembled as the program assembles it (its checkpoint
// store, policy evaluation and flight recorder included), with only the
// options the interface sends. Each row runs the action and the bare git a
// user would type for the same result, interleaved in one run (alternating
// which goes first), and prints medians, quartiles, the ratio, the goal and
// the git processes each side starts:
//   commit              repository_commit            vs  git commit
//   discard one file    operation_plan + _execute    vs  git restore --worktree
//                       (with its standard capsule)
//   hard reset          operation_plan + _execute    vs  git reset --hard
//                       (with its standard capsule)
//   status, clean       repository_status            vs  git status
//   status, dirty       repository_status            vs  git status and both
//                                                        git diff --numstat
// The process counts come from one more run of each action through a core
// whose git logs every run; tests in the application core pin them.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app_core/app_core.hpp"
#include "app_core/provisioning/git_runtime.hpp"
#include "bench_support.hpp"
#include "git_domain/time.hpp"
#include "git_native_adapter/child_process.hpp"
#include "git_native_adapter/git_cli.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using git_domain::operations::OperationStatus;
using git_domain::operations::OperationType;
using kovra_bench::ms_since;
using kovra_bench::spread_file_path;

constexpr double kCommitGoal = 1.5;
constexpr double kDiscardGoal = 2.0;
constexpr double kResetGoal = 2.0;
constexpr double kStatusGoal = 1.15;

const std::vector<std::string> kStatusArgs = {"status", "--porcelain=v2", "--branch", "--untracked-files=all", "-z"};

std::vector<kovra_bench::Row> g_rows;

class NoEvents final : public app_core::CoreEventSink {
 public:
  void emit(app_core::CoreEvent) override {}
};

// One application core over its own data folder, with the repository in
// its catalogue.
struct Core {
  std::unique_ptr<app_core::AppCore> core;
  std::string repository_id;

  Core(const fs::path& data, const fs::path& git_program, const fs::path& repo) {
    app_core::git_runtime::ResolvedGitRuntime runtime;
    runtime.path = git_program;
    runtime.version = git_native_adapter::GitCli::probe_version(git_program).value_or("unknown");
    auto assembled = app_core::AppCore::assemble(data / "kovra" / "app.db", runtime, std::nullopt,
                                                 std::make_shared<NoEvents>(), {});
    if (!assembled) {
      std::cerr << "core: " << assembled.error().to_text() << "\n";
      std::exit(1);
    }
    core = std::move(*assembled);
    auto added = core->catalogue_add(repo.string());
    if (!added) {
      std::cerr << "catalogue: " << added.error().to_text() << "\n";
      std::exit(1);
    }
    repository_id = added->id;
    // The first refresh records the flight recorder's baseline, as opening
    // the repository's screen does.
    (void)core->repository_status(repository_id);
  }
};

struct Fixture {
  fs::path base;
  fs::path repo;
  std::string git_program;
  std::optional<kovra_bench::CountingGit> counting;
  std::vector<std::string> env;
  std::optional<Core> timed;
  std::optional<Core> counted;
  int counter = 0;

  Fixture() {
    git_native_adapter::ignore_sigpipe();
    char templ[] = "/tmp/kovra-core-bench-XXXXXX";
    base = ::mkdtemp(templ);
    kovra_bench::adopt_home(base / "home");
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    repo = kovra_bench::repository_100k();
    git_program = kovra_bench::git_on_path();
    counting.emplace(base / "counting", git_program);
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    env.emplace_back("LC_ALL=C");
    timed.emplace(base / "timed", git_program, repo);
    counted.emplace(base / "counted", counting->program(), repo);
  }

  ~Fixture() {
    timed.reset();
    counted.reset();
    std::error_code ec;
    fs::remove_all(base, ec);
  }

  void edit(int file) {
    std::ofstream(repo / spread_file_path(file), std::ios::app) << "edit " << ++counter << "\n";
  }

  // One git process spawned directly, as the runner would; setup steps and
  // the timed bare side both go through here, and a failure ends the run.
  void bare(const std::vector<std::string>& args) const {
    const int status = kovra_bench::run_drained(git_program, args, env, repo);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::cerr << "git " << args.front() << " failed\n";
      std::exit(1);
    }
  }

  [[nodiscard]] std::string bare_text(const std::vector<std::string>& args) const {
    std::string command = "cd '" + repo.string() + "' && git";
    for (const auto& arg : args) command += " '" + arg + "'";
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
      char buffer[256];
      while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
      ::pclose(pipe);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
  }

  // Plans and executes as the operation screen does: the preview, then its
  // confirmation. The run must succeed.
  void plan_and_execute(benchmark::State& state, Core& c, OperationType type,
                        std::map<std::string, std::string> params) {
    git_domain::operations::PlanOperationRequest request;
    request.request_id = "bench-" + std::to_string(++counter);
    request.repository_id = c.repository_id;
    request.type = type;
    request.intent = "bench";
    request.parameters = std::move(params);
    auto preview = c.core->operation_plan(request);
    if (!preview) {
      state.SkipWithError(preview.error().what_happened().c_str());
      return;
    }
    auto done = c.core->operation_execute({preview->operation_id.value_or(""), git_domain::time::iso_now()});
    if (!done || done->status != OperationStatus::Succeeded) {
      state.SkipWithError(done ? done->redacted_error.value_or("not succeeded").c_str()
                               : done.error().what_happened().c_str());
    }
  }

  // The commit screen's request for what is staged now.
  void commit(benchmark::State& state, Core& c, const std::vector<std::string>& staged) {
    git_domain::CommitRequest request;
    request.request_id = "bench-commit-" + std::to_string(++counter);
    request.message = "core commit";
    request.profile_id = "repository-git-config";
    request.expected_index_tree_oid = bare_text({"write-tree"});
    request.expected_staged_paths = staged;
    request.expected_head_ref = "refs/heads/main";
    request.expected_head_oid = bare_text({"rev-parse", "HEAD"});
    const auto start = Clock::now();
    auto done = c.core->repository_commit(c.repository_id, request);
    last_ms = ms_since(start);
    if (!done) state.SkipWithError(done.error().what_happened().c_str());
  }

  void status(benchmark::State& state, Core& c) const {
    auto read = c.core->repository_status(c.repository_id);
    if (!read) state.SkipWithError(read.error().what_happened().c_str());
  }

  double last_ms = 0;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// Runs the action and the bare commands alternately (`setup` before each,
// untimed), then counts the processes of one more, untimed run of the action
// through the core whose git logs every run. `action` returns the
// milliseconds it counts.
void interleaved_row(benchmark::State& state, const std::string& name, double goal, const std::function<void()>& setup,
                     const std::function<double(Core&)>& action,
                     const std::vector<std::vector<std::string>>& bare_commands) {
  Fixture& f = fixture();
  kovra_bench::Row row{name, {}, {}, goal, 0, static_cast<double>(bare_commands.size()), {}};
  for (const auto& command : bare_commands) {
    if (!row.baseline.empty()) row.baseline += " + ";
    row.baseline += "git";
    for (const auto& arg : command) row.baseline += " " + arg;
  }
  const auto app = [&] {
    setup();
    return action(*f.timed);
  };
  const auto git = [&] {
    setup();
    const auto start = Clock::now();
    for (const auto& command : bare_commands) f.bare(command);
    return ms_since(start);
  };
  // One untimed pair first, so neither side pays for cold caches.
  app();
  git();
  for (auto _ : state) {
    kovra_bench::interleaved_pair(row, app, git);
    state.SetIterationTime(row.app_ms.back() / 1000.0);
  }
  setup();
  f.counting->clear();
  action(*f.counted);
  row.processes = f.counting->runs();
  kovra_bench::report_counters(state, row);
  g_rows.push_back(std::move(row));
}

double timed(const std::function<void()>& action) {
  const auto start = Clock::now();
  action();
  return ms_since(start);
}

void BM_Commit(benchmark::State& state) {
  Fixture& f = fixture();
  const std::string path = spread_file_path(17);
  interleaved_row(
      state, "commit (repository_commit)", kCommitGoal,
      [&] {
        f.edit(17);
        f.bare({"add", path});
      },
      [&](Core& c) {
        f.commit(state, c, {path});
        return f.last_ms;
      },
      {{"commit", "-q", "-m", "bare commit"}});
}

void BM_Discard(benchmark::State& state) {
  Fixture& f = fixture();
  const std::string path = spread_file_path(4242);
  interleaved_row(
      state, "discard one file (with its checkpoint)", kDiscardGoal, [&] { f.edit(4242); },
      [&](Core& c) {
        return timed([&] { f.plan_and_execute(state, c, OperationType::Discard, {{"paths", path}}); });
      },
      {{"restore", "--worktree", "--", path}});
}

void BM_HardReset(benchmark::State& state) {
  Fixture& f = fixture();
  interleaved_row(
      state, "hard reset to HEAD~1 (with its checkpoint)", kResetGoal,
      [&] {
        f.edit(99);
        f.bare({"commit", "-q", "-a", "-m", "to reset"});
      },
      [&](Core& c) {
        return timed([&] {
          f.plan_and_execute(state, c, OperationType::Reset, {{"mode", "hard"}, {"target", "HEAD~1"}});
        });
      },
      {{"reset", "-q", "--hard", "HEAD~1"}});
}

void BM_StatusClean(benchmark::State& state) {
  Fixture& f = fixture();
  interleaved_row(
      state, "repository_status, clean tree", kStatusGoal, [] {},
      [&](Core& c) { return timed([&] { f.status(state, c); }); }, {kStatusArgs});
}

void BM_StatusDirty(benchmark::State& state) {
  Fixture& f = fixture();
  // A hundred edited files, one of them staged, and some untracked ones.
  for (int i = 0; i < 100; ++i) f.edit(i * 997 + 1);
  f.bare({"add", spread_file_path(1)});
  fs::create_directories(f.repo / "scratch");
  for (int i = 0; i < 100; ++i) std::ofstream(f.repo / "scratch" / ("note-" + std::to_string(i))) << i;
  interleaved_row(
      state, "repository_status, dirty tree", kStatusGoal, [] {},
      [&](Core& c) { return timed([&] { f.status(state, c); }); },
      {kStatusArgs, {"diff", "--numstat", "-z"}, {"diff", "--cached", "--numstat", "-z"}});
  f.bare({"reset", "-q", "--hard"});
  f.bare({"clean", "-q", "-fd"});
}

BENCHMARK(BM_StatusClean)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(11);
BENCHMARK(BM_StatusDirty)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(11);
BENCHMARK(BM_Commit)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(11);
BENCHMARK(BM_Discard)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_HardReset)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  kovra_bench::print_summary("user actions through the application core on 100,000 commits / 100,001 files", g_rows);
  return 0;
}
