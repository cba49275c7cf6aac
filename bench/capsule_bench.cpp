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
//                          adds on top of git), once with a ref moved
//                          before every capsule and once with the refs as
//                          the previous capsule saw them (which shares that
//                          capsule's bundle)
// Each new capsule is kept, with the capsules its bundle builds on, until
// the next one is written, as capsules are kept in use (retention never
// removes a base while a capsule that builds on it stays). The run ends with
// a summary table and the disk each capsule takes beyond what it shares with
// the one before.

#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
// A standard capsule: at most this multiple of `git bundle create --all`
// when a ref moved, and this fraction of it when none did.
constexpr double kStandardMovedGoal = 1.2;
constexpr double kStandardUnchangedGoal = 0.1;

std::vector<kovra_bench::Row> g_rows;
// Per row: the bytes on disk each capsule holds alone (files it shares by
// hard link with another capsule are not counted).
std::vector<std::pair<std::string, std::vector<double>>> g_disk;

double own_disk_bytes(const fs::path& dir) {
  double bytes = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink > 1) continue;
    bytes += static_cast<double>(st.st_blocks) * 512;
  }
  return bytes;
}

struct Fixture {
  fs::path base;
  fs::path repo;
  std::string git_program;
  std::optional<kovra_bench::CountingGit> counting;
  // What the application core keeps between actions, kept the same way for
  // the counting runner's actions.
  std::shared_ptr<git_native_adapter::Caches> counting_caches = std::make_shared<git_native_adapter::Caches>();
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
    return {counting->program(), repo, false, counting_caches};
  }
  [[nodiscard]] double counted_runs() const { return counting->runs(); }

  std::vector<std::string> kept;  // the newest capsule and its bases, removed when no longer needed
  std::vector<double>* disk = nullptr;

  // Creates one capsule through `runner` and removes the one before;
  // returns the milliseconds of the creation alone.
  double capsule(benchmark::State& state, const git_native_adapter::GitCli& runner,
                 checkpoint_store::CapsuleType type) {
    const auto start = Clock::now();
    auto c = store->create(runner, "bench-repo", type, "bench", checkpoint_store::CapsuleCreatedBy::User,
                           std::nullopt, std::nullopt);
    const double ms = ms_since(start);
    if (!c) {
      state.SkipWithError(c.error().what_happened().c_str());
      return ms;
    }
    state.counters["capsule_bytes"] = static_cast<double>(c->size_bytes);
    const fs::path dir = *store->capsule_dir("bench-repo", c->id);
    if (disk != nullptr) disk->push_back(own_disk_bytes(dir));
    std::vector<std::string> needed = {c->id};
    for (auto base = store->bundle_base("bench-repo", c->id); base;
         base = store->bundle_base("bench-repo", base->capsule_id)) {
      needed.push_back(base->capsule_id);
    }
    std::error_code ec;
    for (const std::string& id : kept) {
      if (std::find(needed.begin(), needed.end(), id) == needed.end()) {
        fs::remove_all(*store->capsule_dir("bench-repo", id), ec);
      }
    }
    kept = std::move(needed);
    return ms;
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void capsule_row(benchmark::State& state, const std::string& name, double goal, checkpoint_store::CapsuleType type,
                 const std::vector<std::string>& bare_args, const std::function<void()>& after_bare,
                 const std::function<void()>& before_app = [] {}) {
  Fixture& f = fixture();
  const git_native_adapter::GitCli git("git", f.repo);
  kovra_bench::Row row{.name = name, .goal = goal, .processes = 0, .git_processes = 1, .baseline = "git"};
  for (const auto& arg : bare_args) row.baseline += " " + arg;
  before_app();
  f.capsule(state, f.counting_git(), type);
  row.processes = f.counted_runs();
  g_disk.emplace_back(name, std::vector<double>{});
  const auto app = [&] {
    before_app();
    f.disk = &g_disk.back().second;
    const double ms = f.capsule(state, git, type);
    f.disk = nullptr;
    return ms;
  };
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

void BM_StandardCapsuleRefsMoved(benchmark::State& state) {
  const fs::path bundle = fixture().base / "plain.bundle";
  // A branch that moves between two commits before every capsule, so no
  // capsule finds the refs the previous one saw.
  int moves = 0;
  capsule_row(
      state, "standard capsule, a ref moved", kStandardMovedGoal, checkpoint_store::CapsuleType::Standard,
      {"bundle", "create", bundle.string(), "--all"}, [bundle] { fs::remove(bundle); },
      [&moves] { fixture().bare({"branch", "-f", "bench-moving", ++moves % 2 == 0 ? "HEAD" : "HEAD~1"}); });
  fixture().bare({"branch", "-D", "bench-moving"});
}

void BM_StandardCapsuleRefsUnchanged(benchmark::State& state) {
  const fs::path bundle = fixture().base / "plain.bundle";
  capsule_row(state, "standard capsule, refs unchanged", kStandardUnchangedGoal,
              checkpoint_store::CapsuleType::Standard, {"bundle", "create", bundle.string(), "--all"},
              [bundle] { fs::remove(bundle); });
}

BENCHMARK(BM_LightCheckpoint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(11);
BENCHMARK(BM_StandardCapsuleRefsMoved)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_StandardCapsuleRefsUnchanged)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  kovra_bench::print_summary("checkpoints (CheckpointStore) on 100,000 commits / 100,001 files", g_rows);
  std::printf("\ndisk each capsule holds alone (files shared by hard link with another capsule not counted), median\n");
  for (const auto& [name, bytes] : g_disk) {
    std::printf("%-44s %10.1f MB\n", name.c_str(), kovra_bench::percentile(bytes, 0.5) / (1024.0 * 1024.0));
  }
  return 0;
}
