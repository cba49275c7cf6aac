// Capsule creation on a large generated repository (100,000 commits,
// 100,000 files), against `git bundle create --all` alone in the same run:
// the bundle is the one part of a standard capsule whose cost grows with the
// whole history, so the difference is what the capsule adds on top of git.
// The light checkpoint is compared with `git stash create`, which keeps the
// same working and staged changes as a stash commit.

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
#include "git_native_adapter/git_cli.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kCommits = 100000;
constexpr int kFiles = 100000;  // d{0..99}/d{0..99}/f{0..9}.txt

using kovra_bench::spread_file_path;

void append_data(std::string& out, const std::string& content) {
  out += "data " + std::to_string(content.size()) + "\n" + content + "\n";
}

// One commit adding every file, then one small change per commit.
std::string fast_import_stream() {
  std::string s;
  s.reserve(32u << 20);
  auto header = [&](int n) {
    const std::string when = std::to_string(1704067200 + n) + " +0000";
    s += "commit refs/heads/main\nmark :" + std::to_string(n + 1) + "\n";
    s += "committer Bench <bench@example.com> " + when + "\n";
    append_data(s, "commit " + std::to_string(n));
    if (n > 0) s += "from :" + std::to_string(n) + "\n";
  };
  header(0);
  for (int f = 0; f < kFiles; ++f) {
    s += "M 100644 inline " + spread_file_path(f) + "\n";
    append_data(s, "file " + std::to_string(f) + "\n");
  }
  for (int n = 1; n < kCommits; ++n) {
    header(n);
    const int f = (n * 7919) % kFiles;
    s += "M 100644 inline " + spread_file_path(f) + "\n";
    append_data(s, "file " + std::to_string(f) + " revision " + std::to_string(n) + "\n");
  }
  return s;
}

git_native_adapter::GitOutput must(git_domain::Result<git_native_adapter::GitOutput> r, const char* what) {
  if (!r || !r->success()) {
    std::cerr << what << " failed: " << (r ? r->stderr : r.error().what_happened()) << "\n";
    std::exit(1);
  }
  return *r;
}

struct Fixture {
  fs::path base;
  fs::path repo;
  std::unique_ptr<app_store::Store> db;
  std::unique_ptr<checkpoint_store::CheckpointStore> store;

  Fixture() {
    char templ[] = "/tmp/kovra-capsule-bench-XXXXXX";
    base = ::mkdtemp(templ);
    repo = base / "repo";
    fs::create_directories(repo);
    kovra_bench::adopt_home(base / "home");

    git_native_adapter::GitCli git("git", repo);
    git_native_adapter::RunOptions long_run;
    long_run.timeout = std::chrono::minutes(20);
    must(git.run_with_options({"init", "-q", "-b", "main", "."}, long_run), "git init");
    const std::string stream = fast_import_stream();
    long_run.input = stream;
    must(git.run_with_options({"fast-import", "--quiet"}, long_run), "git fast-import");
    long_run.input.reset();
    must(git.run_with_options({"reset", "-q", "--hard"}, long_run), "git reset");
    // Some everyday state: a few edits, a staged change and untracked files.
    for (int i = 0; i < 100; ++i) std::ofstream(repo / spread_file_path(i * 997), std::ios::app) << "edited\n";
    must(git.run_with_options({"add", spread_file_path(0)}, long_run), "git add");
    fs::create_directories(repo / "scratch");
    for (int i = 0; i < 1000; ++i) std::ofstream(repo / "scratch" / ("note-" + std::to_string(i) + ".txt")) << i;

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
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_GitBundleCreateAll(benchmark::State& state) {
  Fixture& f = fixture();
  git_native_adapter::GitCli git("git", f.repo);
  const fs::path bundle = f.base / "plain.bundle";
  for (auto _ : state) {
    auto r = git.run_bounded_env({"bundle", "create", bundle.string(), "--all"}, std::chrono::minutes(20), true, {});
    must(std::move(r), "git bundle create");
    state.PauseTiming();
    state.counters["bundle_bytes"] = static_cast<double>(fs::file_size(bundle));
    fs::remove(bundle);
    state.ResumeTiming();
  }
}

// A runner whose "git" logs each run before starting the real git, for one
// extra, untimed capsule that gives the row's process count.
git_native_adapter::GitCli counting_git(const Fixture& f) {
  const fs::path script = f.base / "counting-git";
  if (!fs::exists(script)) {
    std::ofstream(script) << "#!/bin/sh\necho \"$*\" >> '" << (f.base / "runs").string() << "'\nexec '"
                          << kovra_bench::git_on_path() << "' \"$@\"\n";
    fs::permissions(script, fs::perms::owner_all);
  }
  std::error_code ec;
  fs::remove(f.base / "runs", ec);
  return {script, f.repo};
}

double counted_runs(const Fixture& f) {
  std::ifstream in(f.base / "runs");
  double n = 0;
  for (std::string line; std::getline(in, line);) {
    // The runner's one configuration read per new program is not the
    // capsule's.
    if (!line.starts_with("config --list --show-scope")) ++n;
  }
  return n;
}

void capsule_bench(benchmark::State& state, checkpoint_store::CapsuleType type) {
  Fixture& f = fixture();
  git_native_adapter::GitCli git("git", f.repo);
  {
    auto c = f.store->create(counting_git(f), "bench-repo", type, "count", checkpoint_store::CapsuleCreatedBy::User,
                             std::nullopt, std::nullopt);
    if (c) {
      std::error_code ec;
      fs::remove_all(*f.store->capsule_dir("bench-repo", c->id), ec);
    }
    state.counters["git_processes"] = counted_runs(f);
  }
  for (auto _ : state) {
    auto c = f.store->create(git, "bench-repo", type, "bench", checkpoint_store::CapsuleCreatedBy::User,
                             std::nullopt, std::nullopt);
    if (!c) {
      state.SkipWithError(c.error().what_happened().c_str());
      break;
    }
    state.PauseTiming();
    state.counters["capsule_bytes"] = static_cast<double>(c->size_bytes);
    std::error_code ec;
    fs::remove_all(*f.store->capsule_dir("bench-repo", c->id), ec);
    state.ResumeTiming();
  }
}

// What a light checkpoint keeps of the working changes, done by git alone:
// a stash commit of the index and the tracked edits, no ref written.
void BM_GitStashCreate(benchmark::State& state) {
  Fixture& f = fixture();
  git_native_adapter::GitCli git("git", f.repo);
  for (auto _ : state) {
    must(git.run_bounded_env({"stash", "create"}, std::chrono::minutes(5), true, {}), "git stash create");
  }
  state.counters["git_processes"] = 1;
}

void BM_StandardCapsule(benchmark::State& state) { capsule_bench(state, checkpoint_store::CapsuleType::Standard); }
void BM_LightCheckpoint(benchmark::State& state) {
  capsule_bench(state, checkpoint_store::CapsuleType::LightCheckpoint);
}

BENCHMARK(BM_GitBundleCreateAll)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_GitStashCreate)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_StandardCapsule)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LightCheckpoint)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
