// The user's actions as a screen calls them, on the generated repository of
// 100,000 commits and 100,001 files (shared with the other benchmarks): the
// application core assembled as the program assembles it (its checkpoint
// store, policy evaluation and flight recorder included), with only the
// options the interface sends. Each row runs the action and the bare git a
// user would type for the same result, interleaved in one run (alternating
// which goes first), and prints medians, quartiles, the ratio, the goal and
// the git processes each side starts:
//   commit              repository_commit            vs  git commit
//   status, clean       repository_status            vs  git status
//   status, dirty       repository_status            vs  git status and both
//                                                        git diff --numstat
//   status, 20,000 new  repository_status            vs  git status
// The process counts come from one more run of each action through a core
// whose git logs every run; tests in the application core pin them.
// Discards, hard resets and the other actions that take a checkpoint are
// timed from the first of a core on in action_runs_bench.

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

#include "core_support.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using kovra_bench::ms_since;
using kovra_bench::spread_file_path;

constexpr double kCommitGoal = 1.5;
constexpr double kStatusGoal = 1.15;

const std::vector<std::string> kStatusArgs = {"status", "--porcelain=v2", "--branch", "--untracked-files=all", "-z"};

std::vector<kovra_bench::Row> g_rows;

using kovra_bench::Core;

struct Fixture : kovra_bench::ActionFixture {
  std::optional<Core> timed;
  std::optional<Core> counted;

  Fixture() {
    timed.emplace(base / "timed", git_program, repo);
    counted.emplace(base / "counted", counting->program(), repo);
  }

  ~Fixture() {
    timed.reset();
    counted.reset();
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
  kovra_bench::Row row{
      .name = name, .goal = goal, .processes = 0, .git_processes = static_cast<double>(bare_commands.size())};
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

// The changes list of a tree with twenty thousand new files, the list the
// program must show within a second of opening the repository.
void BM_StatusManyUntracked(benchmark::State& state) {
  Fixture& f = fixture();
  for (int d = 0; d < 200; ++d) {
    const fs::path dir = f.repo / "incoming" / ("dir" + std::to_string(d));
    fs::create_directories(dir);
    for (int i = 0; i < 100; ++i) std::ofstream(dir / ("file" + std::to_string(d * 100 + i) + ".txt")) << i << "\n";
  }
  interleaved_row(
      state, "repository_status, 20,000 new files", kStatusGoal, [] {},
      [&](Core& c) { return timed([&] { f.status(state, c); }); }, {kStatusArgs});
  f.bare({"clean", "-q", "-fd"});
}

BENCHMARK(BM_StatusClean)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(11);
BENCHMARK(BM_StatusManyUntracked)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(11);
BENCHMARK(BM_StatusDirty)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(11);
BENCHMARK(BM_Commit)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(11);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  kovra_bench::print_summary("user actions through the application core on 100,000 commits / 100,001 files", g_rows);
  return 0;
}
