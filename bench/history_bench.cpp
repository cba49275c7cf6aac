// History reads on the generated repository of 100,000 commits (9,999
// merges) and 100,001 files, each against ONE bare git command doing the same user-visible job,
// measured in the same run and interleaved per iteration:
//   first page                  GitEngine::log_page(streams, 0, 100), a
//                               history view opened afresh      vs  git log ... -n 100
//   page at 99,800, first visit the same, jumping straight there vs  git log ... -n 100 --skip=99800
//   page at 99,800, kept        once the view has streamed there vs  git log ... -n 100 --skip=99800
//   rows already read while the end of the history is being found: page
//                               100..199 once the first page was read, while
//                               another thread probes for the last row as the
//                               history view does                vs  git log ... -n 100 --skip=100
//                               (without and with a commit-graph)
//   full load                   GitEngine::log_page(streams, 0, 0)  vs  one git log ... (everything)
//                               (each without and with a commit-graph)
//   comparison 10,000 apart     GitCli::compare_refs  vs  git rev-list --count, git log -n 500,
//                                                         git diff --numstat (three-dot)
// Each row reports the median and the spread (25th to 75th percentile) of
// both sides, their ratio, and the number of git processes the program's
// action starts, counted through a `git` that logs each run (the runner's
// configuration read included).
//
// The generated repository is kept under the build tree (bench-cache/),
// shared with the other benchmarks and reused by later runs. The run ends
// with a summary table of every row against its goal.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "git_engine_facade/git_engine.hpp"
#include "git_engine_facade/history_streams.hpp"
#include "git_native_adapter/git_cli.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using git_engine::GitEngine;
using git_engine::HistoryStreams;
using git_native_adapter::GitCli;
using kovra_bench::ms_since;

constexpr std::size_t kCommits = kovra_bench::kRepositoryCommits;
// What a history page and a full load should cost at most, as a multiple of
// one bare git log.
constexpr double kPageGoal = 1.15;
constexpr double kFullLoadGoal = 1.1;
// A first visit to a far page: at most this multiple of `git log --skip`.
constexpr double kDeepPageGoal = 1.5;
// Rows already read answer without waiting for any git run, whatever else
// is being read: a small part of one bare git log of the same page.
constexpr double kKeptWhileProbingGoal = 0.1;
constexpr std::uint32_t kPage = 100;
constexpr std::uint32_t kDeepSkip = 99'800;
// The program's own listing format (parsers::kLogRecordFormat), so both
// sides make git do the same work.
const std::string kLogFormat = "--format=%H%n%h%n%P%n%aI%n%cI%n%G?%n%an%n%ae%n%cn%n%ce%n%D%n%s%n%b";

fs::path g_cache;
fs::path g_repo;
std::optional<kovra_bench::CountingGit> g_counting;
std::string g_git;
// What the application core keeps between the actions of a view, kept the
// same way between the actions timed here.
const auto g_caches = std::make_shared<git_native_adapter::Caches>();

void sh(const std::string& script) { kovra_bench::sh(g_repo, script); }

// The shared generated repository (see kovra_bench::repository_100k), and
// a git that logs each run, for counting the processes of one action.
void prepare() {
  g_cache = kovra_bench::program_folder() / "bench-cache" / "history";
  kovra_bench::adopt_home(g_cache / "home");
  g_git = kovra_bench::git_on_path();
  g_repo = kovra_bench::repository_100k();
  g_counting.emplace(g_cache / "counting", g_git);
}

fs::path commit_graph() { return g_repo / ".git" / "objects" / "info" / "commit-graph"; }

void use_commit_graph(bool wanted) {
  const bool present = fs::exists(commit_graph());
  if (wanted && !present) sh("git commit-graph write --reachable");
  if (!wanted && present) {
    fs::remove(commit_graph());
    fs::remove_all(g_repo / ".git" / "objects" / "info" / "commit-graphs");
  }
}

// One git process in the repository with the environment the runner gives
// git (PATH, HOME, LC_ALL=C, no prompts), its output drained.
void bare_git(const std::vector<std::string>& args) {
  kovra_bench::run_drained(g_git, args,
                           {"PATH=" + std::string(::getenv("PATH")), "HOME=" + (g_cache / "home").string(),
                            "LC_ALL=C", "GIT_TERMINAL_PROMPT=0"},
                           g_repo);
}

template <class R>
void must(const R& r, const char* what) {
  if (!r) {
    std::cerr << what << " failed: " << r.error().debug_string() << "\n";
    std::exit(1);
  }
}

// The git processes `action` starts when given the runner's program, counted
// after one uncounted run so the runner's configuration read is counted only
// where the application would make it (when the configuration changed).
std::size_t count_processes(const std::function<void(const fs::path& program)>& action) {
  action(g_counting->program());
  g_counting->clear();
  action(g_counting->program());
  return static_cast<std::size_t>(g_counting->runs());
}

std::vector<kovra_bench::Row> g_rows;

// Interleaves the program's action and the bare git command per iteration,
// alternating which goes first. `app` returns the milliseconds it counts
// (work it does before or after, such as dropping a registry, is outside
// the figure).
void measure(benchmark::State& state, const std::string& name, double goal, const std::function<double()>& app,
             const std::function<void()>& bare, std::size_t processes, double bare_processes = 1) {
  kovra_bench::Row row{
      .name = name, .goal = goal, .processes = static_cast<double>(processes), .git_processes = bare_processes};
  const auto git = [&] {
    const auto start = Clock::now();
    bare();
    return ms_since(start);
  };
  for (auto _ : state) kovra_bench::interleaved_pair(row, app, git);
  kovra_bench::report_counters(state, row);
  g_rows.push_back(std::move(row));
}

std::vector<std::string> listing_args(std::uint32_t limit, std::uint32_t skip) {
  std::vector<std::string> args = {"log",    "--topo-order",     "--branches", "--remotes",
                                   "--tags", "--decorate=short", "-z",         kLogFormat};
  if (limit != 0) {
    args.emplace_back("-n");
    args.push_back(std::to_string(limit));
  }
  if (skip != 0) args.push_back("--skip=" + std::to_string(skip));
  return args;
}

// One page from a history view opened afresh: a new registry, so the page
// starts its git log and reads the refs. The registry (and its git process)
// is dropped after the clock stopped, as the application keeps it.
double fresh_page(const fs::path& program, std::uint32_t skip, std::uint32_t count, std::size_t expected) {
  const GitCli cli(program, g_repo, false, g_caches);
  auto streams = std::make_unique<HistoryStreams>();
  const auto start = Clock::now();
  auto rows = GitEngine::log_page(cli, *streams, skip, count);
  const double ms = ms_since(start);
  must(rows, "log_page");
  if (rows->size() != expected) {
    std::cerr << "log_page gave " << rows->size() << " rows, not " << expected << "\n";
    std::exit(1);
  }
  streams.reset();
  return ms;
}

void page_row(benchmark::State& state, const std::string& name, double goal, std::uint32_t skip, bool graph) {
  use_commit_graph(graph);
  const std::size_t processes =
      count_processes([&](const fs::path& program) { fresh_page(program, skip, kPage, kPage); });
  measure(
      state, name, goal, [&] { return fresh_page(g_git, skip, kPage, kPage); },
      [&] { bare_git(listing_args(kPage, skip)); }, processes);
}

void full_row(benchmark::State& state, const std::string& name, double goal, bool graph) {
  use_commit_graph(graph);
  const std::size_t processes =
      count_processes([&](const fs::path& program) { fresh_page(program, 0, 0, kCommits); });
  measure(
      state, name, goal, [&] { return fresh_page(g_git, 0, 0, kCommits); }, [&] { bare_git(listing_args(0, 0)); },
      processes);
}

// A page deep in the history once the view has streamed past it: the
// registry answers from what it kept.
void kept_row(benchmark::State& state, const std::string& name, bool graph) {
  use_commit_graph(graph);
  auto action = [&](const fs::path& program, HistoryStreams& streams) {
    const GitCli cli(program, g_repo, false, g_caches);
    const auto start = Clock::now();
    auto rows = GitEngine::log_page(cli, streams, kDeepSkip, kPage);
    const double ms = ms_since(start);
    must(rows, "log_page");
    if (rows->size() != kPage) std::exit(1);
    return ms;
  };
  auto streamed = [&](const fs::path& program) {
    auto streams = std::make_unique<HistoryStreams>();
    const GitCli cli(program, g_repo, false, g_caches);
    must(GitEngine::log_page(cli, *streams, 0, kPage), "log_page");
    must(GitEngine::log_page(cli, *streams, kDeepSkip + kPage, 1), "log_page");
    return streams;
  };
  auto counting = streamed(g_counting->program());
  const std::size_t processes = count_processes([&](const fs::path& program) { action(program, *counting); });
  auto streams = streamed(g_git);
  measure(
      state, name, 0, [&] { return action(g_git, *streams); }, [&] { bare_git(listing_args(kPage, kDeepSkip)); },
      processes);
}

// Finds the last row as the history view does while the first pages are
// shown: one-row pages at doubling rows until one is empty, then halving
// between the last row found and the first missing one. Returns the number
// of rows, or 0 when stopped.
std::uint64_t find_the_end(const GitCli& cli, HistoryStreams& streams, const std::stop_token& stop) {
  const auto exists = [&](std::uint64_t row) {
    auto rows = GitEngine::log_page(cli, streams, static_cast<std::uint32_t>(row), 1);
    must(rows, "log_page");
    return !rows->empty();
  };
  std::uint64_t low = 199;
  std::uint64_t high = 400;
  while (!stop.stop_requested() && exists(high)) {
    low = high;
    high *= 2;
  }
  while (!stop.stop_requested() && high - low > 1) {
    const std::uint64_t mid = (low + high) / 2;
    (exists(mid) ? low : high) = mid;
  }
  return stop.stop_requested() ? 0 : low + 1;
}

// Rows the view has read (the second half of its first 200) asked again,
// say when scrolled back, while another thread looks for the end of the
// history through the same registry, as the history view does after its
// first page.
void kept_while_probing_row(benchmark::State& state, const std::string& name, bool graph) {
  use_commit_graph(graph);
  constexpr std::uint32_t kFrom = 100;
  auto action = [&](const fs::path& program, HistoryStreams& streams) {
    const GitCli cli(program, g_repo, false, g_caches);
    const auto start = Clock::now();
    auto rows = GitEngine::log_page(cli, streams, kFrom, kPage);
    const double ms = ms_since(start);
    must(rows, "log_page");
    if (rows->size() != kPage) std::exit(1);
    return ms;
  };
  auto opened = [&](const fs::path& program) {
    auto streams = std::make_unique<HistoryStreams>();
    must(GitEngine::log_page(GitCli(program, g_repo, false, g_caches), *streams, 0, 2 * kPage), "log_page");
    return streams;
  };
  auto counting = opened(g_counting->program());
  const std::size_t processes = count_processes([&](const fs::path& program) { action(program, *counting); });

  auto streams = opened(g_git);
  const GitCli cli(g_git, g_repo, false, g_caches);
  if (find_the_end(cli, *streams, {}) != kCommits) {
    std::cerr << "the end of the history was not found at row " << kCommits << "\n";
    std::exit(1);
  }
  std::atomic<std::size_t> probes_run{0};
  std::jthread prober([&](std::stop_token stop) {
    while (!stop.stop_requested()) {
      find_the_end(cli, *streams, stop);
      ++probes_run;
    }
  });
  measure(
      state, name, kKeptWhileProbingGoal,
      [&] {
        // Lands while a probe runs, not between two of them.
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        return action(g_git, *streams);
      },
      [&] { bare_git(listing_args(kPage, kFrom)); }, processes);
  prober.request_stop();
  prober.join();
  state.counters["end_searches"] = static_cast<double>(probes_run.load());
}

void BM_KeptPageWhileTheEndIsFound(benchmark::State& state) {
  kept_while_probing_row(state, "kept page while the end is found", false);
}
void BM_KeptPageWhileTheEndIsFoundWithCommitGraph(benchmark::State& state) {
  kept_while_probing_row(state, "kept page while end is found, commit-graph", true);
}

void BM_FirstPage(benchmark::State& state) { page_row(state, "first page", 0, 0, false); }
void BM_FirstPageWithCommitGraph(benchmark::State& state) {
  page_row(state, "first page, commit-graph", kPageGoal, 0, true);
}
void BM_DeepPageFirstVisit(benchmark::State& state) {
  page_row(state, "page at 99,800, first visit, commit-graph", kDeepPageGoal, kDeepSkip, true);
}
void BM_DeepPageKept(benchmark::State& state) { kept_row(state, "page at 99,800, kept, commit-graph", true); }
void BM_FullLoad(benchmark::State& state) { full_row(state, "full load (100,000 commits)", kFullLoadGoal, false); }
void BM_FullLoadWithCommitGraph(benchmark::State& state) {
  full_row(state, "full load (100,000 commits), commit-graph", kFullLoadGoal, true);
}

void BM_Compare10000Apart(benchmark::State& state) {
  use_commit_graph(true);
  auto compare = [&](const fs::path& program) {
    const GitCli git(program, g_repo, false, g_caches);
    const auto start = Clock::now();
    auto comparison = git.compare_refs("compare-base", "main");
    const double ms = ms_since(start);
    must(comparison, "compare_refs");
    if (comparison->commit_count != 10'000) std::exit(1);
    return ms;
  };
  const std::size_t processes = count_processes([&](const fs::path& program) { compare(program); });
  measure(
      state, "comparison 10,000 apart (three bare commands)", 0, [&] { return compare(g_git); },
      [&] {
        bare_git({"rev-list", "--count", "compare-base..main"});
        bare_git({"log", "--topo-order", "--decorate=short", kLogFormat, "-n", "500", "compare-base..main"});
        bare_git({"diff", "--numstat", "-z", "compare-base...main"});
      },
      processes, 3);
}

BENCHMARK(BM_FirstPage)->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(BM_FirstPageWithCommitGraph)->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK(BM_DeepPageFirstVisit)->Unit(benchmark::kMillisecond)->Iterations(9);
BENCHMARK(BM_DeepPageKept)->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(BM_KeptPageWhileTheEndIsFound)->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(BM_KeptPageWhileTheEndIsFoundWithCommitGraph)->Unit(benchmark::kMillisecond)->Iterations(25);
BENCHMARK(BM_FullLoad)->Unit(benchmark::kMillisecond)->Iterations(7);
BENCHMARK(BM_FullLoadWithCommitGraph)->Unit(benchmark::kMillisecond)->Iterations(7);
BENCHMARK(BM_Compare10000Apart)->Unit(benchmark::kMillisecond)->Iterations(9);

}  // namespace

int main(int argc, char** argv) {
  prepare();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  kovra_bench::print_summary("history (GitEngine) on 100,000 commits / 100,001 files", g_rows);
  return 0;
}
