// History reads on a generated repository of 100,000 commits with 10,000
// merges, each against the bare git command it stands for, measured in the
// same run and interleaved per iteration:
//   first page             GitCli::log_page(0, 100)      vs  git log ... -n 100
//   page after 99,800      GitCli::log_page(99800, 100)  vs  git log ... -n 100 --skip=99800
//                          (without and with a commit-graph)
//   comparison 10,000 apart  GitCli::compare_refs         vs  git rev-list --count, git log -n 500,
//                                                             git diff --numstat (three-dot)
// Counters: "app_ms" and "git_ms" per iteration and "ratio" = app_ms / git_ms.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "git_native_adapter/git_cli.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using git_native_adapter::GitCli;
using kovra_bench::ms_since;

constexpr int kBlocks = 10'000;       // of 10 commits: 2 on a topic, 7 on main, 1 merge
constexpr int kCompareBlocks = 1'000;  // 10,000 commits between the compared refs
constexpr std::uint32_t kPage = 100;
constexpr std::uint32_t kDeepSkip = 99'800;
const std::string kLogFormat =
    "--format=%x1e%H%x1f%h%x1f%s%x1f%b%x1f%an%x1f%ae%x1f%cn%x1f%ce%x1f%aI%x1f%cI%x1f%P%x1f%D%x1f%G?";

fs::path g_root;
fs::path g_repo;
std::string g_git;

void sh(const std::string& script) { kovra_bench::sh(g_repo, script); }

// Blocks of ten commits: two on a topic branch forked from main, seven on
// main, then a merge of the topic into main. Each commit changes one of 1,000
// files. The tag "compare-base" marks main 1,000 blocks before its tip.
void write_stream(const fs::path& file) {
  std::ofstream s(file, std::ios::binary);
  int mark = 0;
  int when = 1704067200;
  auto commit = [&](const std::string& ref, int from, int merge, int n) {
    ++mark;
    ++when;
    s << "commit " << ref << "\nmark :" << mark << "\nauthor Bench <bench@example.com> " << when << " +0000\n"
      << "committer Bench <bench@example.com> " << when << " +0000\n";
    const std::string message = "commit " + std::to_string(n) + "\n\nA body line for commit " + std::to_string(n) + ".\n";
    s << "data " << message.size() << "\n" << message;
    if (from > 0) s << "from :" << from << "\n";
    if (merge > 0) s << "merge :" << merge << "\n";
    const std::string content = "revision " + std::to_string(n) + "\n";
    s << "M 100644 inline d" << (n % 10) << "/f" << (n % 1000) << ".txt\ndata " << content.size() << "\n"
      << content << "\n";
    return mark;
  };
  int n = 0;
  int main_tip = commit("refs/heads/main", 0, 0, n++);
  for (int b = 0; b < kBlocks; ++b) {
    if (b == kBlocks - kCompareBlocks) s << "reset refs/tags/compare-base\nfrom :" << main_tip << "\n\n";
    int topic = commit("refs/heads/topic", main_tip, 0, n++);
    topic = commit("refs/heads/topic", topic, 0, n++);
    for (int i = 0; i < 7; ++i) main_tip = commit("refs/heads/main", main_tip, 0, n++);
    main_tip = commit("refs/heads/main", main_tip, topic, n++);
    if (b % 1000 == 0) s << "reset refs/tags/v" << b / 1000 << "\nfrom :" << main_tip << "\n\n";
  }
}

void generate() {
  g_root = fs::temp_directory_path() / ("kovra-history-bench-" + std::to_string(::getpid()));
  g_repo = g_root / "repo";
  fs::create_directories(g_repo);
  kovra_bench::adopt_home(g_root);
  sh("git init -q -b main .");
  write_stream(g_root / "stream");
  sh("git fast-import --quiet < '" + (g_root / "stream").string() + "' && git checkout -q main");
  g_git = kovra_bench::git_on_path();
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
                           {"PATH=" + std::string(::getenv("PATH")), "HOME=" + g_root.string(), "LC_ALL=C",
                            "GIT_TERMINAL_PROMPT=0"},
                           g_repo);
}

template <class R>
void must(const R& r, const char* what) {
  if (!r) {
    std::cerr << what << " failed: " << r.error().debug_string() << "\n";
    std::exit(1);
  }
}

void measure(benchmark::State& state, const std::function<void()>& app, const std::function<void()>& bare) {
  double app_ms = 0;
  double git_ms = 0;
  int n = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    app();
    app_ms += ms_since(start);
    start = Clock::now();
    bare();
    git_ms += ms_since(start);
    ++n;
  }
  state.counters["app_ms"] = app_ms / n;
  state.counters["git_ms"] = git_ms / n;
  state.counters["ratio"] = app_ms / git_ms;
}

std::vector<std::string> page_args(std::uint32_t skip) {
  std::vector<std::string> args = {"log",    "--topo-order",     "--branches", "--remotes",
                                   "--tags", "--decorate=short", kLogFormat,   "-n",
                                   std::to_string(kPage)};
  if (skip != 0) args.push_back("--skip=" + std::to_string(skip));
  return args;
}

void page(benchmark::State& state, std::uint32_t skip, bool graph) {
  use_commit_graph(graph);
  const GitCli git(g_git, g_repo);
  measure(
      state,
      [&] {
        auto rows = git.log_page(skip, kPage);
        must(rows, "log_page");
        if (rows->size() != kPage) std::abort();
        benchmark::DoNotOptimize(rows);
      },
      [&] { bare_git(page_args(skip)); });
}

void BM_FirstPage(benchmark::State& state) { page(state, 0, /*graph=*/false); }
void BM_FirstPageWithCommitGraph(benchmark::State& state) { page(state, 0, /*graph=*/true); }
void BM_DeepPage(benchmark::State& state) { page(state, kDeepSkip, /*graph=*/false); }
void BM_DeepPageWithCommitGraph(benchmark::State& state) { page(state, kDeepSkip, /*graph=*/true); }

void BM_Compare10000Apart(benchmark::State& state) {
  use_commit_graph(true);
  const GitCli git(g_git, g_repo);
  measure(
      state,
      [&] {
        auto comparison = git.compare_refs("compare-base", "main");
        must(comparison, "compare_refs");
        if (comparison->commit_count != 10'000) std::abort();
        benchmark::DoNotOptimize(comparison);
      },
      [&] {
        bare_git({"rev-list", "--count", "compare-base..main"});
        bare_git({"log", "--topo-order", "--decorate=short", kLogFormat, "-n", "500", "compare-base..main"});
        bare_git({"diff", "--numstat", "-z", "compare-base...main"});
      });
}

BENCHMARK(BM_FirstPage)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_DeepPage)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_FirstPageWithCommitGraph)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_DeepPageWithCommitGraph)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Compare10000Apart)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  generate();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // KOVRA_BENCH_KEEP=1 keeps the generated repository for a closer look.
  if (const char* keep = ::getenv("KOVRA_BENCH_KEEP"); keep != nullptr && std::string(keep) == "1") {
    std::cerr << "kept " << g_repo << "\n";
  } else {
    fs::remove_all(g_root);
  }
  return 0;
}
