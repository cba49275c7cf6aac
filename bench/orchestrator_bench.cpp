// Orchestration overhead on a generated 100,000-file repository: a commit, a
// discard and a hard reset planned, executed and validated by the
// orchestrator, against the bare git command doing the same change, in the
// same run. The safety checkpoint is left out (its cost is the capsule
// benchmark's): the checkpoint folder is made unusable and the runs pass
// "emergencyNoCheckpoint", so the risky plans go on without one. The flight
// recorder is installed as the program installs it, so its state readings
// are part of every run, and the commit row checks the commit basis the way
// the application core does before it hands the commit to the lifecycle.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include "app_store/store.hpp"
#include "bench_support.hpp"
#include "checkpoint_store/checkpoint_store.hpp"
#include "git_domain/time.hpp"
#include "git_native_adapter/child_process.hpp"
#include "git_native_adapter/git_cli.hpp"
#include "operation_orchestrator/execution_bases.hpp"
#include "operation_orchestrator/flight.hpp"
#include "operation_orchestrator/orchestrator.hpp"

namespace {

namespace fs = std::filesystem;
using git_domain::operations::OperationStatus;
using git_domain::operations::OperationType;
using git_domain::operations::PlanOperationRequest;
using operation_orchestrator::Orchestrator;

constexpr int kFiles = 100000;  // d{0..99}/d{0..99}/f{0..9}.txt

using kovra_bench::spread_file_path;

std::string fast_import_stream() {
  std::string s;
  s.reserve(8u << 20);
  s += "commit refs/heads/main\ncommitter Bench <bench@example.com> 1704067200 +0000\ndata 7\ninitial\n";
  for (int f = 0; f < kFiles; ++f) {
    const std::string content = "file " + std::to_string(f) + "\n";
    s += "M 100644 inline " + spread_file_path(f) + "\ndata " + std::to_string(content.size()) + "\n" + content + "\n";
  }
  return s;
}

class NoEvents final : public operation_orchestrator::OrchestratorEvents {
 public:
  void progress(const git_domain::OperationProgressEvent&) override {}
  void changed(const std::string&) override {}
};

void must(git_domain::Result<git_native_adapter::GitOutput> r, const char* what) {
  if (!r || !r->success()) {
    std::cerr << what << " failed: " << (r ? r->stderr : r.error().what_happened()) << "\n";
    std::exit(1);
  }
}

struct Fixture {
  fs::path base;
  fs::path repo;
  std::unique_ptr<Orchestrator> orch;
  int counter = 0;

  Fixture() {
    git_native_adapter::ignore_sigpipe();
    char templ[] = "/tmp/kovra-orchestrator-bench-XXXXXX";
    base = ::mkdtemp(templ);
    repo = base / "repo";
    fs::create_directories(repo);
    kovra_bench::adopt_home(base / "home");

    git_native_adapter::RunOptions long_run;
    long_run.timeout = std::chrono::minutes(20);
    must(git().run_with_options({"init", "-q", "-b", "main", "."}, long_run), "git init");
    const std::string stream = fast_import_stream();
    long_run.input = stream;
    must(git().run_with_options({"fast-import", "--quiet"}, long_run), "git fast-import");
    long_run.input.reset();
    must(git().run_with_options({"reset", "-q", "--hard"}, long_run), "git reset");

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

  // A runner whose "git" logs each run to `base/runs` before starting the
  // real git: one extra, untimed run through it gives the process count.
  [[nodiscard]] git_native_adapter::GitCli counting_git() {
    const fs::path script = base / "counting-git";
    if (!fs::exists(script)) {
      std::ofstream(script) << "#!/bin/sh\necho \"$*\" >> '" << (base / "runs").string() << "'\nexec '"
                            << kovra_bench::git_on_path() << "' \"$@\"\n";
      fs::permissions(script, fs::perms::owner_all);
    }
    std::error_code ec;
    fs::remove(base / "runs", ec);
    return {script, repo};
  }

  [[nodiscard]] double counted_runs() const {
    std::ifstream in(base / "runs");
    double n = 0;
    for (std::string line; std::getline(in, line);) {
      // The runner's one read of a new program's view of the configuration
      // and the one version probe per program are not part of the action:
      // the program does both once, not per commit.
      if (!line.starts_with("config --list --show-scope") && line != "--version") ++n;
    }
    return n;
  }

  // A commit as the application core runs it: the basis read and checked
  // under the repository lease, then planned and executed in one call that
  // takes that reading over.
  void commit_like_the_core(benchmark::State& state, const git_native_adapter::GitCli& runner) {
    auto lease = orch->acquire_lease("bench-repo");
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

  void bare(const std::vector<std::string>& args) {
    git_native_adapter::RunOptions options;
    options.timeout = std::chrono::minutes(5);
    must(git().run_with_options(args, options), args.front().c_str());
  }

  // Plans, executes and validates one operation; the run must succeed.
  void orchestrate(benchmark::State& state, OperationType type, operation_orchestrator::gitops::Params params) {
    PlanOperationRequest request;
    request.request_id = "bench-" + std::to_string(++counter);
    request.repository_id = "bench-repo";
    request.type = type;
    request.intent = "bench";
    params["emergencyNoCheckpoint"] = "true";
    request.parameters = std::move(params);
    auto preview = orch->plan(git(), "bench-repo", request);
    if (!preview) {
      state.SkipWithError(preview.error().what_happened().c_str());
      return;
    }
    auto done = orch->execute(git(), "bench-repo", {*preview->operation_id, git_domain::time::iso_now()});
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

void BM_BareCommit(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    state.PauseTiming();
    f.edit(17);
    f.bare({"add", spread_file_path(17)});
    state.ResumeTiming();
    f.bare({"commit", "-q", "--no-verify", "-m", "bare commit"});
  }
  state.counters["git_processes"] = 1;
}

void BM_OrchestratedCommit(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    state.PauseTiming();
    f.edit(17);
    f.bare({"add", spread_file_path(17)});
    state.ResumeTiming();
    f.commit_like_the_core(state, f.git());
  }
  f.edit(17);
  f.bare({"add", spread_file_path(17)});
  f.commit_like_the_core(state, f.counting_git());
  state.counters["git_processes"] = f.counted_runs();
}

void BM_BareDiscard(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    state.PauseTiming();
    f.edit(4242);
    state.ResumeTiming();
    f.bare({"restore", "--worktree", "--", spread_file_path(4242)});
  }
}

void BM_OrchestratedDiscard(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    state.PauseTiming();
    f.edit(4242);
    state.ResumeTiming();
    f.orchestrate(state, OperationType::Discard, {{"paths", spread_file_path(4242)}});
  }
}

void BM_BareHardReset(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    state.PauseTiming();
    f.edit(99);
    f.bare({"commit", "-q", "--no-verify", "-a", "-m", "to reset"});
    state.ResumeTiming();
    f.bare({"reset", "-q", "--hard", "HEAD~1"});
  }
}

void BM_OrchestratedHardReset(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    state.PauseTiming();
    f.edit(99);
    f.bare({"commit", "-q", "--no-verify", "-a", "-m", "to reset"});
    state.ResumeTiming();
    f.orchestrate(state, OperationType::Reset, {{"mode", "hard"}, {"target", "HEAD~1"}});
  }
}

BENCHMARK(BM_BareCommit)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_OrchestratedCommit)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_BareDiscard)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_OrchestratedDiscard)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_BareHardReset)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_OrchestratedHardReset)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
