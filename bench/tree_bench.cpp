// The tree browser on generated trees, against the bare `git ls-tree` that
// feeds it, measured in the same run:
//   first page and 100th page of a 50,000-entry folder   vs git ls-tree -z
//   path search over a 100,000-file tree                   vs git ls-tree -r -t -z
// A retained listing makes the 100th page cost one page of reading, so it
// should be close to the first page and far below the whole listing. The
// search streams the whole recursive listing when few paths match, and stops
// git early once its cap is reached. Times are wall-clock: git runs in a
// child process.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "git_engine_facade/git_engine.hpp"

namespace {

namespace fs = std::filesystem;
using git_engine::GitEngine;
using git_engine::TreePageRequest;
using git_engine::TreeSessions;
using git_native_adapter::GitCli;

constexpr std::size_t kFolderEntries = 50'000;
constexpr int kDirectories = 100;
constexpr int kFilesPerDirectory = 1'000;
constexpr std::uint64_t kBigCap = 256ull * 1024 * 1024;

struct Fixture {
  fs::path root;
  std::optional<GitCli> cli;
  std::string flat_tree;  // one folder of 50,000 files
  std::string deep_tree;  // 100 folders of 1,000 files each
};

Fixture* g_fixture = nullptr;

std::string must(const git_domain::Result<git_native_adapter::GitOutput>& out, const char* what) {
  if (!out || !out->success()) {
    std::fprintf(stderr, "tree_bench: %s failed: %s\n", what,
                 out ? out->stderr.c_str() : out.error().what_happened().c_str());
    std::exit(1);
  }
  std::string text = out->stdout;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

std::string mktree(const GitCli& cli, const std::string& lines) {
  git_native_adapter::RunOptions options;
  options.input = lines;
  options.exit_policy = git_native_adapter::ExitPolicy::allow_failure;
  return must(cli.run_with_options({"mktree"}, options), "git mktree");
}

Fixture& fixture() {
  if (g_fixture != nullptr) return *g_fixture;
  static Fixture f;
  char pattern[] = "/tmp/kovra-tree-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) std::exit(1);
  f.root = pattern;
  // A private HOME so no personal configuration shapes the numbers.
  fs::create_directories(f.root / "home");
  ::setenv("HOME", (f.root / "home").c_str(), 1);
  const GitCli outside("git", f.root);
  must(outside.run({"init", "-q", "repo"}), "git init");
  f.cli.emplace("git", f.root / "repo");
  const GitCli& cli = *f.cli;

  git_native_adapter::RunOptions blob_options;
  blob_options.input = "generated content\n";
  blob_options.exit_policy = git_native_adapter::ExitPolicy::allow_failure;
  const std::string blob = must(cli.run_with_options({"hash-object", "-w", "--stdin"}, blob_options), "hash-object");

  std::string flat;
  char name[64];
  for (std::size_t i = 0; i < kFolderEntries; ++i) {
    std::snprintf(name, sizeof name, "entry-%05zu.txt", i);
    flat += "100644 blob " + blob + "\t" + name + "\n";
  }
  f.flat_tree = mktree(cli, flat);

  std::string root_lines;
  for (int d = 0; d < kDirectories; ++d) {
    std::string dir;
    for (int i = 0; i < kFilesPerDirectory; ++i) {
      std::snprintf(name, sizeof name, "d%03d-file%04d.txt", d, i);
      dir += "100644 blob " + blob + "\t" + name + "\n";
    }
    std::snprintf(name, sizeof name, "module%03d", d);
    root_lines += "040000 tree " + mktree(cli, dir) + "\t" + name + "\n";
  }
  f.deep_tree = mktree(cli, root_lines);
  g_fixture = &f;
  return f;
}

git_domain::Result<git_native_adapter::GitOutput> bare(const GitCli& cli, const std::vector<std::string>& args) {
  return cli.run_inner_capped(args, {}, std::chrono::seconds(120), false, kBigCap);
}

TreePageRequest first_request(const std::string& tree) {
  TreePageRequest request;
  request.request_id = "bench";
  request.tree = tree;
  return request;
}

void BM_BareLsTree_Folder50k(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    auto out = bare(*f.cli, {"ls-tree", "-z", "--full-tree", f.flat_tree});
    if (!out) state.SkipWithError("git ls-tree failed");
    benchmark::DoNotOptimize(out);
  }
}

void BM_TreePage_First_Folder50k(benchmark::State& state) {
  Fixture& f = fixture();
  std::optional<TreeSessions> sessions;
  for (auto _ : state) {
    state.PauseTiming();
    sessions.emplace();
    state.ResumeTiming();
    auto page = GitEngine::tree_page(*f.cli, *sessions, first_request(f.flat_tree));
    if (!page || page->records.size() != 200) state.SkipWithError("first page failed");
    benchmark::DoNotOptimize(page);
    state.PauseTiming();
    sessions.reset();  // kills and reaps the retained git
    state.ResumeTiming();
  }
}

void BM_TreePage_100th_Folder50k(benchmark::State& state) {
  Fixture& f = fixture();
  std::optional<TreeSessions> sessions;
  for (auto _ : state) {
    state.PauseTiming();
    sessions.emplace();
    TreePageRequest request = first_request(f.flat_tree);
    std::string cursor;
    for (int i = 1; i < 100; ++i) {
      auto page = GitEngine::tree_page(*f.cli, *sessions, request);
      if (!page || !page->next_cursor) {
        state.SkipWithError("a page before the 100th failed");
        break;
      }
      cursor = *page->next_cursor;
      request.cursor = cursor;
    }
    state.ResumeTiming();
    auto page = GitEngine::tree_page(*f.cli, *sessions, request);
    if (!page || page->records.size() != 200 || page->records.front().ordinal != 19'800) {
      state.SkipWithError("the 100th page failed");
    }
    benchmark::DoNotOptimize(page);
    state.PauseTiming();
    sessions.reset();
    state.ResumeTiming();
  }
}

void BM_BareLsTreeRecursive_Files100k(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    auto out = bare(*f.cli, {"ls-tree", "-r", "-t", "-z", "--full-tree", f.deep_tree});
    if (!out) state.SkipWithError("git ls-tree -r failed");
    benchmark::DoNotOptimize(out);
  }
}

// Few matches (one per folder): the whole listing is streamed and parsed.
void BM_Search_Files100k_FullScan(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    auto found = GitEngine::ls_files_matching(*f.cli, git_engine::TreeLimits{}, f.deep_tree, "FILE0999", 200);
    if (!found || found->matches.size() != 100 || found->truncated) state.SkipWithError("search failed");
    benchmark::DoNotOptimize(found);
  }
}

// Many matches: the search stops git once it holds 200 of them.
void BM_Search_Files100k_CapReached(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    auto found = GitEngine::ls_files_matching(*f.cli, git_engine::TreeLimits{}, f.deep_tree, "file", 200);
    if (!found || !found->truncated) state.SkipWithError("search failed");
    benchmark::DoNotOptimize(found);
  }
}

BENCHMARK(BM_BareLsTree_Folder50k)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TreePage_First_Folder50k)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TreePage_100th_Folder50k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
BENCHMARK(BM_BareLsTreeRecursive_Files100k)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Search_Files100k_FullScan)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Search_Files100k_CapReached)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  git_native_adapter::ignore_sigpipe();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_fixture != nullptr) {
    std::error_code ec;
    fs::remove_all(g_fixture->root, ec);
  }
  return 0;
}
