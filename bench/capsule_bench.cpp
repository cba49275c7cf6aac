// Checkpoints on the generated repository of 100,000 commits and 100,001
// files (shared with the other benchmarks), with some everyday state: 100
// edited files, one of them staged, and 1,000 untracked files. Each row runs
// the checkpoint store and ONE bare git command interleaved in one run
// (alternating which goes first) and reports medians, quartiles, the ratio
// and the git processes each side starts:
//   light checkpoint   vs  git stash create (a stash commit of the same
//                          working and staged changes, no ref written)
//   standard capsule   vs  git bundle create --all (the one part of a
//                          standard capsule whose cost grows with the whole
//                          history, so the difference is what the capsule
//                          adds on top of git)
// The run ends with a summary table.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app_store/store.hpp"
#include "bench_support.hpp"
#include "checkpoint_store/checkpoint_store.hpp"
#include "git_native_adapter/git_cli.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using kovra_bench::ms_since;
using kovra_bench::spread_file_path;

// A light checkpoint should cost at most this multiple of `git stash create`.
constexpr double kLightGoal = 1.2;

std::vector<kovra_bench::Row> g_rows;

struct Fixture {
  fs::path base;
  fs::path repo;
  std::string git_program;
  std::optional<kovra_bench::CountingGit> counting;
  std::vector<std::string> env;
  std::unique_ptr<app_store::Store> db;
  std::unique_ptr<checkpoint_store::CheckpointStore> store;

  Fixture() {
    git_native_adapter::ignore_sigpipe();
    char templ[] = "/tmp/kovra-capsule-bench-XXXXXX";
    base = ::mkdtemp(templ);
    kovra_bench::adopt_home(base / "home");
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    repo = kovra_bench::repository_100k();
    git_program = kovra_bench::git_on_path();
    counting.emplace(base / "counting", git_program);
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    env.emplace_back("LC_ALL=C");

    // Some everyday state: a few edits, a staged change and untracked files.
    for (int i = 0; i < 100; ++i) std::ofstream(repo / spread_file_path(i * 997), std::ios::app) << "edited\n";
    bare({"add", spread_file_path(0)});
    fs::create_directories(repo / "scratch");
    for (int i = 0; i < 1000; ++i) std::ofstream(repo / "scratch" / ("note-" + std::to_string(i) + ".txt")) << i;
    // Racily-clean index entries settle, as in a repository the user has
    // had open for more than a second, so every run measures the same work.
    ::sleep(1);
    bare({"status", "--porcelain"});

    auto opened = app_store::Store::open(base / "app.db");
    if (!opened) {
      std::cerr << opened.error().what_happened() << "\n";
      std::exit(1);
    }
    db = std::make_unique<app_store::Store>(std::move(*opened));
    store = std::make_unique<checkpoint_store::CheckpointStore>(base / "capsules", db->clone());
  }

  ~Fixture() {
    std::error_code ec;
    fs::remove_all(base, ec);
  }

  // One git process spawned directly, as the runner would; a failure ends
  // the run.
  void bare(const std::vector<std::string>& args) const {
    const int status = kovra_bench::run_drained(git_program, args, env, repo);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::cerr << "git " << args.front() << " failed\n";
      std::exit(1);
    }
  }

  // One extra, untimed run of an action through it gives a row's process
  // count.
  [[nodiscard]] git_native_adapter::GitCli counting_git() const {
    counting->clear();
    return {counting->program(), repo};
  }
  [[nodiscard]] double counted_runs() const { return counting->runs(); }

  // Creates one capsule through `runner` and removes it again; returns the
  // milliseconds of the creation alone.
  double capsule(benchmark::State& state, const git_native_adapter::GitCli& runner,
                 checkpoint_store::CapsuleType type) const {
    const auto start = Clock::now();
    auto c = store->create(runner, "bench-repo", type, "bench", checkpoint_store::CapsuleCreatedBy::User,
                           std::nullopt, std::nullopt);
    const double ms = ms_since(start);
    if (!c) {
      state.SkipWithError(c.error().what_happened().c_str());
      return ms;
    }
    state.counters["capsule_bytes"] = static_cast<double>(c->size_bytes);
    std::error_code ec;
    fs::remove_all(*store->capsule_dir("bench-repo", c->id), ec);
    return ms;
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void capsule_row(benchmark::State& state, const std::string& name, double goal, checkpoint_store::CapsuleType type,
                 const std::vector<std::string>& bare_args, const std::function<void()>& after_bare) {
  Fixture& f = fixture();
  const git_native_adapter::GitCli git("git", f.repo);
  kovra_bench::Row row{name, {}, {}, goal, 0, 1};
  f.capsule(state, f.counting_git(), type);
  row.processes = f.counted_runs();
  const auto app = [&] { return f.capsule(state, git, type); };
  const auto bare = [&] {
    const auto start = Clock::now();
    f.bare(bare_args);
    const double ms = ms_since(start);
    after_bare();
    return ms;
  };
  // One untimed pair first, so neither side pays for cold caches.
  app();
  bare();
  for (auto _ : state) {
    kovra_bench::interleaved_pair(row, app, bare);
    state.SetIterationTime(row.app_ms.back() / 1000.0);
  }
  kovra_bench::report_counters(state, row);
  g_rows.push_back(std::move(row));
}

void BM_LightCheckpoint(benchmark::State& state) {
  capsule_row(state, "light checkpoint", kLightGoal, checkpoint_store::CapsuleType::LightCheckpoint,
              {"stash", "create"}, [] {});
}

void BM_StandardCapsule(benchmark::State& state) {
  const fs::path bundle = fixture().base / "plain.bundle";
  capsule_row(state, "standard capsule (vs bundle --all)", 0, checkpoint_store::CapsuleType::Standard,
              {"bundle", "create", bundle.string(), "--all"}, [bundle] { fs::remove(bundle); });
}

BENCHMARK(BM_LightCheckpoint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(11);
BENCHMARK(BM_StandardCapsule)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  kovra_bench::print_summary("checkpoints (CheckpointStore) on 100,000 commits / 100,001 files", g_rows);
  return 0;
}
