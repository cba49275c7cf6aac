// The working-tree reads on a generated repository of 100,000 files, each
// against the bare git commands that read runs, measured in the same run:
//   clean status                   GitCli::status_with_numstat
//   status with 1,001 changes      (above the count threshold)
//   status with 50,000 untracked   files in a fresh folder
//   diff of one 5 MB file          GitCli::file_diff (unstaged)
//
// Before measuring, each read runs once through a recording `git` that saves
// the argument list and environment of every git process it starts. The
// benchmark then times, per iteration and interleaved, the read itself
// ("app_ms") and a replay of exactly those git processes, spawned directly
// with the same arguments and environment and their output drained
// ("git_cmds_ms"), plus one bare `git status --porcelain=v2` ("status_ms").
// "overhead" is app_ms / git_cmds_ms - 1 and "processes" the number of git
// processes the read starts.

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
#include "git_native_adapter/git_cli.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using git_native_adapter::GitCli;
using kovra_bench::ms_since;

constexpr int kFiles = 100'000;
constexpr int kChanged = 1'001;
constexpr int kUntracked = 50'000;
constexpr int kBigLines = 100'000;  // of 50 bytes: a 5 MB file

fs::path g_root;
fs::path g_repo;
std::string g_git;

void sh(const std::string& script) { kovra_bench::sh(g_repo, script); }

void write(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

std::string small_file(int i) { return "file " + std::to_string(i) + "\nsecond line\n"; }
fs::path small_path(int i) { return g_repo / ("d" + std::to_string(i / 100)) / ("f" + std::to_string(i) + ".txt"); }

std::string big_file(bool changed) {
  std::string out;
  out.reserve(static_cast<std::size_t>(kBigLines) * 50);
  char line[64];
  for (int i = 0; i < kBigLines; ++i) {
    const bool edit = changed && i % 50 == 0;
    std::snprintf(line, sizeof line, "%s line %07d of the five megabyte file ......\n", edit ? "EDIT" : "text", i);
    out += line;
  }
  return out;
}

// Lets racily-clean index entries settle, as they would in a repository the
// user has had open for more than a second, so every status measures the
// same work.
void settle() {
  ::sleep(1);
  sh("git status --porcelain >/dev/null");
}

void generate() {
  g_root = fs::temp_directory_path() / ("kovra-worktree-bench-" + std::to_string(::getpid()));
  g_repo = g_root / "repo";
  fs::create_directories(g_repo);
  kovra_bench::adopt_home(g_root);
  ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
  sh("git init -q -b main .");
  for (int i = 0; i < kFiles; ++i) write(small_path(i), small_file(i));
  write(g_repo / "big" / "five_mb.txt", big_file(false));
  sh("git add -A && git commit -q -m base");
  settle();
  g_git = kovra_bench::git_on_path();
}

// ---- recording and replaying the git processes of one read -----------------

struct Process {
  std::vector<std::string> args;
  std::vector<std::string> env;  // "NAME=value"
};

std::vector<std::string> nul_split(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  const std::string text = buffer.str();
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\0', start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Runs `read` once through a recording git; returns every git process it
// started, with GIT_INDEX_FILE pointed at a copy of the index (the read's
// own snapshot folders are gone by then).
std::vector<Process> record(const std::function<void(const GitCli&)>& read) {
  const fs::path dir = g_root / "recorder";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path script = dir / "git";
  write(script, "#!/bin/sh\nW='" + dir.string() + "'\nn=$(cat \"$W/n\" 2>/dev/null || echo 0); n=$((n+1)); "
                "echo $n > \"$W/n\"\nprintf '%s\\0' \"$@\" > \"$W/args.$n\"\nenv -0 > \"$W/env.$n\"\nexec '" +
                    g_git + "' \"$@\"\n");
  fs::permissions(script, fs::perms::owner_all);
  read(GitCli(script, g_repo));

  fs::copy_file(g_repo / ".git" / "index", g_root / "index-copy", fs::copy_options::overwrite_existing);
  std::vector<Process> out;
  for (int n = 1; fs::exists(dir / ("args." + std::to_string(n))); ++n) {
    Process p;
    p.args = nul_split(dir / ("args." + std::to_string(n)));
    for (auto& entry : nul_split(dir / ("env." + std::to_string(n)))) {
      if (entry.starts_with("GIT_INDEX_FILE=")) entry = "GIT_INDEX_FILE=" + (g_root / "index-copy").string();
      if (entry.starts_with("PWD=") || entry.starts_with("SHLVL=") || entry.starts_with("_=")) continue;
      p.env.push_back(entry);
    }
    out.push_back(std::move(p));
  }
  return out;
}

// One git process spawned directly in the repository, its output drained.
void run_bare(const Process& p) { kovra_bench::run_drained(g_git, p.args, p.env, g_repo); }

void replay(const std::vector<Process>& processes) {
  for (const auto& p : processes) run_bare(p);
}

Process bare_status() {
  Process p;
  p.args = {"status", "--porcelain=v2"};
  for (char** e = environ; *e != nullptr; ++e) p.env.emplace_back(*e);
  p.env.emplace_back("LC_ALL=C");
  return p;
}

// ---- one scenario -----------------------------------------------------------

void measure(benchmark::State& state, const std::function<void(const GitCli&)>& read) {
  const std::vector<Process> processes = record(read);
  const Process status = bare_status();
  const GitCli cli("git", g_repo);
  read(cli);  // warm caches once

  double app_total = 0, git_total = 0, status_total = 0;
  std::vector<double> apps, gits;
  for (auto _ : state) {
    auto start = Clock::now();
    read(cli);
    const double app = ms_since(start);
    start = Clock::now();
    replay(processes);
    const double git = ms_since(start);
    start = Clock::now();
    run_bare(status);
    status_total += ms_since(start);
    app_total += app;
    git_total += git;
    apps.push_back(app);
    gits.push_back(git);
    state.SetIterationTime(app / 1000.0);
  }
  const double n = static_cast<double>(state.iterations());
  std::sort(apps.begin(), apps.end());
  std::sort(gits.begin(), gits.end());
  const double app_median = apps[apps.size() / 2];
  const double git_median = gits[gits.size() / 2];
  state.counters["app_ms"] = app_median;
  state.counters["git_cmds_ms"] = git_median;
  state.counters["status_ms"] = status_total / n;
  state.counters["overhead"] = app_median / git_median - 1.0;
  state.counters["mean_overhead"] = app_total / git_total - 1.0;
  state.counters["processes"] = static_cast<double>(processes.size());
  std::string list;
  for (const auto& p : processes) list += "\n    git " + (p.args.empty() ? std::string() : p.args.front());
  state.SetLabel(std::to_string(processes.size()) + " git processes");
}

void status_read(const GitCli& cli) {
  auto status = cli.status_with_numstat();
  if (!status) {
    std::cerr << status.error().debug_string() << "\n";
    std::abort();
  }
  benchmark::DoNotOptimize(status->untracked.size());
}

void BM_StatusClean(benchmark::State& state) { measure(state, status_read); }

void BM_Status1001Changes(benchmark::State& state) {
  for (int i = 0; i < kChanged; ++i) write(small_path(i * 97), small_file(i * 97) + "changed\n");
  settle();
  measure(state, status_read);
  for (int i = 0; i < kChanged; ++i) write(small_path(i * 97), small_file(i * 97));
  settle();
}

void BM_Status50000Untracked(benchmark::State& state) {
  for (int i = 0; i < kUntracked; ++i) {
    write(g_repo / "new" / ("n" + std::to_string(i / 100)) / ("u" + std::to_string(i) + ".txt"), "untracked\n");
  }
  measure(state, status_read);
  fs::remove_all(g_repo / "new");
  settle();
}

void BM_FileDiff5MB(benchmark::State& state) {
  write(g_repo / "big" / "five_mb.txt", big_file(true));
  settle();
  measure(state, [](const GitCli& cli) {
    auto diff = cli.file_diff("big/five_mb.txt", false);
    if (!diff) {
      std::cerr << diff.error().debug_string() << "\n";
      std::abort();
    }
    benchmark::DoNotOptimize(diff->hunks.size());
  });
  write(g_repo / "big" / "five_mb.txt", big_file(false));
  settle();
}

}  // namespace

BENCHMARK(BM_StatusClean)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(BM_Status1001Changes)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(BM_Status50000Untracked)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(BM_FileDiff5MB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

int main(int argc, char** argv) {
  git_native_adapter::ignore_sigpipe();
  generate();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(g_root, ec);
  return 0;
}
