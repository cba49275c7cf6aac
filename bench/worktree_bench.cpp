// The working-tree reads the interface waits on, through the program's
// public path (GitEngine, as the repository commands call it), each against
// ONE bare git doing the same user-visible job, on a repository of 100,000
// commits and 100,001 files (generated once with fast-import and kept below
// the build tree, shared with the other benchmarks):
//   clean status                 vs git status -uall + git diff --numstat
//   status with 100 changes      vs the same
//   status with 1,001 changes    (above the count threshold) vs the same
//   status with 50,000 untracked files, -uall on both sides
//   diff of one 5 MB file        vs git diff -- <file>
// The two sides run interleaved in one loop, alternating which goes first.
// Counters: "app_ms" and "git_ms" (medians), "app_iqr_ms" and "git_iqr_ms"
// (spread: upper minus lower quartile), "ratio" (app_ms / git_ms),
// "processes" (git processes the read starts, counted by a logging git) and
// "git_processes" (those of the bare side). The run ends with a summary
// table of every row against its goal.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "git_engine_facade/git_engine.hpp"
#include "git_native_adapter/git_cli.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using git_engine::GitEngine;
using git_native_adapter::GitCli;
using kovra_bench::ms_since;

constexpr int kChanged = 100;
constexpr int kManyChanged = 1'001;
constexpr int kUntracked = 50'000;
using kovra_bench::kBigPath;
// What the status and file-diff reads should cost at most, as a multiple of
// the bare git doing the same job.
constexpr double kStatusGoal = 1.15;
constexpr double kFileDiffGoal = 1.15;

fs::path g_root;  // this run's HOME and scratch files
fs::path g_repo;  // the cached repository
std::string g_git;
// What the counting runner keeps between counts, the way the application
// core keeps it between reads.
const auto g_counting_caches = std::make_shared<git_native_adapter::Caches>();
std::vector<kovra_bench::Row> g_rows;

void sh(const std::string& script) { kovra_bench::sh(g_repo, script); }

void write(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

fs::path small_path(int n) { return g_repo / kovra_bench::spread_file_path(n); }
std::string small_file(int n) { return kovra_bench::small_file_text(n); }
std::string big_file(bool changed) { return kovra_bench::big_file_text(changed); }

// Lets racily-clean index entries settle, as they would in a repository the
// user has had open for more than a second, so every read measures the
// same work.
void settle() {
  ::sleep(1);
  sh("git status --porcelain >/dev/null");
}

void generate() {
  g_root = fs::temp_directory_path() / ("kovra-worktree-bench-" + std::to_string(::getpid()));
  fs::create_directories(g_root);
  kovra_bench::adopt_home(g_root);
  ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
  g_repo = kovra_bench::repository_100k();
  settle();
  g_git = kovra_bench::git_on_path();
}

// ---- counting and measuring ---------------------------------------------------

// The subcommands of the git processes one read starts, from a git that
// logs each run; the runner's cached configuration read is left out, as it
// is not part of any one read.
std::vector<std::string> count_processes(const std::function<void(const GitCli&)>& read) {
  static const kovra_bench::CountingGit counting(g_root / "counter", g_git);
  counting.clear();
  read(GitCli(counting.program(), g_repo, false, g_counting_caches));
  return counting.subcommands();
}

using Command = std::vector<std::string>;

std::vector<std::string> bare_env() {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  env.emplace_back("LC_ALL=C");
  return env;
}

void measure(benchmark::State& state, const std::string& name, double goal,
             const std::function<void(const GitCli&)>& read, const std::vector<Command>& bare) {
  const std::vector<std::string> processes = count_processes(read);
  const std::vector<std::string> env = bare_env();
  const GitCli cli("git", g_repo);
  const auto run_bare = [&] {
    for (const auto& command : bare) kovra_bench::run_drained(g_git, command, env, g_repo);
  };
  read(cli);  // warm caches once on each side
  run_bare();

  kovra_bench::Row row{.name = name,
                       .goal = goal,
                       .processes = static_cast<double>(processes.size()),
                       .git_processes = static_cast<double>(bare.size())};
  const auto app = [&] {
    const auto start = Clock::now();
    read(cli);
    return ms_since(start);
  };
  const auto git = [&] {
    const auto start = Clock::now();
    run_bare();
    return ms_since(start);
  };
  for (auto _ : state) {
    kovra_bench::interleaved_pair(row, app, git);
    state.SetIterationTime(row.app_ms.back() / 1000.0);
  }
  kovra_bench::report_counters(state, row);
  state.counters["app_iqr_ms"] = kovra_bench::percentile(row.app_ms, 0.75) - kovra_bench::percentile(row.app_ms, 0.25);
  state.counters["git_iqr_ms"] = kovra_bench::percentile(row.git_ms, 0.75) - kovra_bench::percentile(row.git_ms, 0.25);
  state.counters["git_processes"] = row.git_processes;
  std::string list;
  for (const auto& p : processes) list += (list.empty() ? "" : " ") + p;
  state.SetLabel(list);
  g_rows.push_back(std::move(row));
}

void status_read(const GitCli& cli) {
  auto status = GitEngine::status_with_numstat(cli);
  if (!status) {
    std::cerr << status.error().debug_string() << "\n";
    std::abort();
  }
  benchmark::DoNotOptimize(status->untracked.size());
}

// What a user types for the same list with line counts.
const std::vector<Command> kBareStatus = {{"status", "--porcelain=v2", "--branch", "--untracked-files=all", "-z"},
                                         {"diff", "--numstat", "-z"}};

void BM_StatusClean(benchmark::State& state) {
  measure(state, "status, clean", kStatusGoal, status_read, kBareStatus);
}

void status_with_changes(benchmark::State& state, const std::string& name, int count) {
  const int step = 100'000 / count;
  for (int i = 0; i < count; ++i) write(small_path(i * step), small_file(i * step) + "changed\n");
  settle();
  measure(state, name, kStatusGoal, status_read, kBareStatus);
  for (int i = 0; i < count; ++i) write(small_path(i * step), small_file(i * step));
  sh("git checkout -q -f main");
  settle();
}

void BM_Status100Changes(benchmark::State& state) {
  status_with_changes(state, "status, 100 changed files", kChanged);
}
void BM_Status1001Changes(benchmark::State& state) {
  status_with_changes(state, "status, 1,001 changed files", kManyChanged);
}

void BM_Status50000Untracked(benchmark::State& state) {
  for (int i = 0; i < kUntracked; ++i) {
    write(g_repo / "new" / ("n" + std::to_string(i / 100)) / ("u" + std::to_string(i) + ".txt"), "untracked\n");
  }
  settle();
  measure(state, "status, 50,000 untracked (-uall both)", kStatusGoal, status_read, kBareStatus);
  fs::remove_all(g_repo / "new");
  settle();
}

void BM_FileDiff5MB(benchmark::State& state) {
  write(g_repo / kBigPath, big_file(true));
  settle();
  measure(
      state, "file diff, 5 MB file", kFileDiffGoal,
      [](const GitCli& cli) {
        auto diff = GitEngine::file_diff(cli, kBigPath, false);
        if (!diff) {
          std::cerr << diff.error().debug_string() << "\n";
          std::abort();
        }
        benchmark::DoNotOptimize(diff->hunks.size());
      },
      {{"diff", "--", kBigPath}});
  write(g_repo / kBigPath, big_file(false));
  settle();
}

}  // namespace

BENCHMARK(BM_StatusClean)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(BM_Status100Changes)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(BM_Status1001Changes)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(BM_Status50000Untracked)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(BM_FileDiff5MB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

int main(int argc, char** argv) {
  git_native_adapter::ignore_sigpipe();
  generate();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  kovra_bench::print_summary("working tree (GitEngine) on 100,000 commits / 100,001 files", g_rows);
  std::error_code ec;
  fs::remove_all(g_root, ec);
  return 0;
}
