// Orchestration overhead on the generated repository of 100,000 commits and
// 100,001 files (shared with the other benchmarks): a commit, a discard and
// a hard reset planned, executed and validated by the orchestrator, each
// against ONE bare git command doing the same change, interleaved in one
// run (alternating which side goes first), with medians, quartiles, the
// ratio and the git processes each side starts. The safety checkpoint is
// left out (its cost is the capsule benchmark's): the checkpoint folder is
// made unusable and the discard and reset pass "emergencyNoCheckpoint", so
// they go on without one. The flight recorder is installed as the program
// installs it, so its state readings are part of every run, and the commit
// row checks the commit basis the way the application core does before it
// hands the commit to the lifecycle. The run ends with a summary table.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app_store/store.hpp"
#include "bench_support.hpp"
#include "checkpoint_store/checkpoint_store.hpp"
#include "git_domain/time.hpp"
#include "git_native_adapter/child_process.hpp"
#include "git_native_adapter/git_cli.hpp"
#include "operation_orchestrator/execution_bases.hpp"
#include "operation_orchestrator/flight.hpp"
#include "operation_orchestrator/orchestrator.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using git_domain::operations::OperationStatus;
using git_domain::operations::OperationType;
using git_domain::operations::PlanOperationRequest;
using kovra_bench::ms_since;
using kovra_bench::spread_file_path;
using operation_orchestrator::Orchestrator;

// A commit through plan and execute should cost at most this multiple of
// one `git commit`.
constexpr double kCommitGoal = 2.0;

std::vector<kovra_bench::Row> g_rows;

class NoEvents final : public operation_orchestrator::OrchestratorEvents {
 public:
  void progress(const git_domain::OperationProgressEvent&) override {}
  void changed(const std::string&) override {}
};

struct Fixture {
  fs::path base;
  fs::path repo;
  std::string git_program;
  std::optional<kovra_bench::CountingGit> counting;
  std::vector<std::string> env;
  std::unique_ptr<Orchestrator> orch;
  int counter = 0;

  Fixture() {
    git_native_adapter::ignore_sigpipe();
    char templ[] = "/tmp/kovra-orchestrator-bench-XXXXXX";
    base = ::mkdtemp(templ);
    kovra_bench::adopt_home(base / "home");
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    repo = kovra_bench::repository_100k();
    git_program = kovra_bench::git_on_path();
    counting.emplace(base / "counting", git_program);
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    env.emplace_back("LC_ALL=C");

    auto opened = app_store::Store::open(base / "app.db");
    if (!opened) {
      std::cerr << opened.error().what_happened() << "\n";
      std::exit(1);
    }
    // A file where the checkpoint folder would go: checkpoints fail at once.
    std::ofstream(base / "capsules") << "no checkpoints in this benchmark";
    checkpoint_store::CheckpointStore checkpoints(base / "capsules", opened->clone());
    orch = std::make_unique<Orchestrator>(Orchestrator::with_flight(
        std::move(*opened), std::move(checkpoints), std::make_shared<NoEvents>(), 90,
        std::make_shared<operation_orchestrator::InMemoryFlightRecorder>()));
  }

  ~Fixture() {
    std::error_code ec;
    fs::remove_all(base, ec);
  }

  [[nodiscard]] git_native_adapter::GitCli git() const { return {"git", repo}; }

  // One extra, untimed run of an action through it gives a row's process
  // count.
  [[nodiscard]] git_native_adapter::GitCli counting_git() const {
    counting->clear();
    return {counting->program(), repo};
  }
  [[nodiscard]] double counted_runs() const { return counting->runs(); }

  // A commit as the application core runs it: the basis read and checked
  // under the repository lease, then planned and executed in one call that
  // takes that reading over.
  void commit_like_the_core(benchmark::State& state, const git_native_adapter::GitCli& runner) {
    auto lease = orch->acquire_lease_for_change("bench-repo", runner);
    auto basis = lease ? operation_orchestrator::exec::read_commit_basis(runner)
                       : git_domain::Result<operation_orchestrator::exec::CommitBasisReading>(
                             std::unexpected(lease.error()));
    if (!basis) {
      state.SkipWithError(basis.error().what_happened().c_str());
      return;
    }
    operation_orchestrator::gitops::Params params{{"message", "orchestrated commit"}};
    if (basis->index_tree) params["expectedTree"] = *basis->index_tree;
    auto done = orch->execute_immediate_safe_under_lease(*lease, runner, "bench-repo", OperationType::Commit,
                                                         "Commit staged changes", std::move(params), &*basis);
    if (!done || done->status != OperationStatus::Succeeded) {
      state.SkipWithError(done ? done->redacted_error.value_or("not succeeded").c_str()
                               : done.error().what_happened().c_str());
    }
  }

  void edit(int file) {
    std::ofstream(repo / spread_file_path(file), std::ios::app) << "edit " << ++counter << "\n";
  }

  // One git process spawned directly, as the runner would; setup steps and
  // the timed bare side both go through here, and a failure ends the run.
  void bare(const std::vector<std::string>& args) {
    const int status = kovra_bench::run_drained(git_program, args, env, repo);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::cerr << "git " << args.front() << " failed\n";
      std::exit(1);
    }
  }

  double timed_bare(const std::vector<std::string>& args) {
    const auto start = Clock::now();
    bare(args);
    return ms_since(start);
  }

  // Plans, executes and validates one operation; the run must succeed.
  void orchestrate(benchmark::State& state, const git_native_adapter::GitCli& runner, OperationType type,
                   operation_orchestrator::gitops::Params params) {
    PlanOperationRequest request;
    request.request_id = "bench-" + std::to_string(++counter);
    request.repository_id = "bench-repo";
    request.type = type;
    request.intent = "bench";
    params["emergencyNoCheckpoint"] = "true";
    request.parameters = std::move(params);
    auto preview = orch->plan(runner, "bench-repo", request);
    if (!preview) {
      state.SkipWithError(preview.error().what_happened().c_str());
      return;
    }
    auto done = orch->execute(runner, "bench-repo", {*preview->operation_id, git_domain::time::iso_now()});
    if (!done || done->status != OperationStatus::Succeeded) {
      state.SkipWithError(done ? done->redacted_error.value_or("not succeeded").c_str()
                               : done.error().what_happened().c_str());
    }
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// Runs the program's action and the bare command alternately (`setup`
// before each, untimed), then counts the processes of one more, untimed run
// of the action through the logging git.
void interleaved_row(benchmark::State& state, const std::string& name, double goal, const std::function<void()>& setup,
                     const std::function<void(const git_native_adapter::GitCli&)>& action,
                     const std::vector<std::string>& bare_args) {
  Fixture& f = fixture();
  kovra_bench::Row row{name, {}, {}, goal, 0, 1};
  const auto app = [&] {
    setup();
    const auto start = Clock::now();
    action(f.git());
    return ms_since(start);
  };
  const auto git = [&] {
    setup();
    return f.timed_bare(bare_args);
  };
  // One untimed pair first, so neither side pays for cold caches.
  app();
  git();
  for (auto _ : state) {
    kovra_bench::interleaved_pair(row, app, git);
    state.SetIterationTime(row.app_ms.back() / 1000.0);
  }
  setup();
  action(f.counting_git());
  row.processes = f.counted_runs();
  kovra_bench::report_counters(state, row);
  g_rows.push_back(std::move(row));
}

void BM_Commit(benchmark::State& state) {
  Fixture& f = fixture();
  interleaved_row(
      state, "commit (plan + execute, AppCore path)", kCommitGoal,
      [&] {
        f.edit(17);
        f.bare({"add", spread_file_path(17)});
      },
      [&](const git_native_adapter::GitCli& runner) { f.commit_like_the_core(state, runner); },
      {"commit", "-q", "--no-verify", "-m", "bare commit"});
}

void BM_Discard(benchmark::State& state) {
  Fixture& f = fixture();
  interleaved_row(
      state, "discard one file", 0, [&] { f.edit(4242); },
      [&](const git_native_adapter::GitCli& runner) {
        f.orchestrate(state, runner, OperationType::Discard, {{"paths", spread_file_path(4242)}});
      },
      {"restore", "--worktree", "--", spread_file_path(4242)});
}

void BM_HardReset(benchmark::State& state) {
  Fixture& f = fixture();
  interleaved_row(
      state, "hard reset to HEAD~1", 0,
      [&] {
        f.edit(99);
        f.bare({"commit", "-q", "--no-verify", "-a", "-m", "to reset"});
      },
      [&](const git_native_adapter::GitCli& runner) {
        f.orchestrate(state, runner, OperationType::Reset, {{"mode", "hard"}, {"target", "HEAD~1"}});
      },
      {"reset", "-q", "--hard", "HEAD~1"});
}

BENCHMARK(BM_Commit)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(11);
BENCHMARK(BM_Discard)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);
BENCHMARK(BM_HardReset)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  kovra_bench::print_summary("operations (Orchestrator, flight recorder on) on 100,000 commits / 100,001 files",
                             g_rows);
  return 0;
}
