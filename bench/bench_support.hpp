#pragma once
// What the benchmarks that generate their own repository share: a HOME with
// a fixed identity, setup commands that end the program when they fail, the
// git on PATH, and bare git processes spawned directly, as the runner
// would, with their output drained, to measure against.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <map>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

extern char** environ;

namespace kovra_bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

inline double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Points HOME at `home` (created if needed) holding a global configuration
// with a fixed identity, so commits need no user setting and the user's
// own configuration stays out of the measurement.
inline void adopt_home(const fs::path& home) {
  fs::create_directories(home);
  std::ofstream(home / ".gitconfig") << "[user]\n\tname = Bench\n\temail = bench@example.com\n";
  ::setenv("HOME", home.c_str(), 1);
}

// The path of file `n` in the generated 100,000-file trees:
// d{0..99}/d{0..99}/f{0..9}.txt, ten files to a folder.
inline std::string spread_file_path(int n) {
  return "d" + std::to_string(n / 1000) + "/d" + std::to_string((n / 10) % 100) + "/f" + std::to_string(n % 10) +
         ".txt";
}

// Runs a shell snippet in `dir`; a failed setup step ends the program.
inline void sh(const fs::path& dir, const std::string& script) {
  const std::string command = "cd '" + dir.string() + "' && " + script;
  if (std::system(command.c_str()) != 0) {
    std::cerr << "setup command failed: " << script << "\n";
    std::exit(1);
  }
}

// The git program found first on PATH.
inline std::string git_on_path() {
  const char* path = ::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    std::error_code ec;
    const fs::path candidate = fs::path(dir) / "git";
    if (!dir.empty() && fs::is_regular_file(candidate, ec)) return candidate.string();
  }
  return "/usr/bin/git";
}

// A process started by `spawn_reading`, and the read end of the pipe its
// standard output goes to.
struct Spawned {
  pid_t pid = 0;
  int out = -1;
};

// Spawns `argv` (its first word the program) with exactly the environment
// `env` ("NAME=value") in `cwd`, its standard input from /dev/null and its
// standard output into a pipe the caller reads, closes and waits for; with
// `quiet`, its errors are discarded as well.
inline Spawned spawn_reading(std::vector<std::string> argv_strings, const std::vector<std::string>& env,
                             const fs::path& cwd, bool quiet) {
  std::vector<char*> argv;
  for (auto& a : argv_strings) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_strings = env;
  std::vector<char*> envp;
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);

  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) std::abort();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  if (quiet) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid = 0;
  if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) std::abort();
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  return {pid, out[0]};
}

// Spawns `program` with `args` and exactly the environment `env`
// ("NAME=value") in `cwd`, drains its standard output, discards its errors
// and waits for it. Returns its wait status; `usage`, when given, receives
// what the process used (its peak memory among it).
inline int run_drained(const std::string& program, const std::vector<std::string>& args,
                        const std::vector<std::string>& env, const fs::path& cwd, struct rusage* usage = nullptr) {
  std::vector<std::string> argv_strings;
  argv_strings.reserve(args.size() + 1);
  argv_strings.push_back(program);
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  const auto [pid, out] = spawn_reading(std::move(argv_strings), env, cwd, true);
  static char buffer[1 << 16];
  while (::read(out, buffer, sizeof buffer) > 0) {
  }
  ::close(out);
  int status = 0;
  struct rusage used{};
  ::wait4(pid, &status, 0, &used);
  if (usage != nullptr) *usage = used;
  return status;
}

}  // namespace kovra_bench

namespace kovra_bench {

// The folder of the running benchmark program (below the build tree), where
// the generated repository is kept between runs.
inline fs::path program_folder() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::temp_directory_path() : self.parent_path();
}

// ---- the one generated repository ----------------------------------------------
//
// Every benchmark that needs a large repository works on the same one:
// 100,000 commits and 100,001 files, written once by `git fast-import` below
// the build tree and reused by later runs of any of them.
//
// Shape: a root commit adding the 100,000 small files of spread_file_path
// (two short lines each) and the 5 MB file kBigPath; nine commits on main;
// then 9,999 blocks of ten commits — two on "topic" forked from main, seven
// on main, and a merge of "topic" into main. Every commit after the root
// rewrites one small file. Tags: "v0".."v9" every 1,000 blocks and
// "compare-base" on main 1,000 blocks (10,000 commits) before its tip.

// Bump when the stream below changes: a cached repository with another
// stamp is generated again.
inline constexpr const char* kRepositoryVersion = "kovra-bench-repository 1";
inline constexpr int kRepositoryCommits = 100'000;
inline constexpr int kSmallFiles = 100'000;
inline constexpr int kBlocks = 9'999;
inline constexpr int kCompareBlocks = 1'000;
inline constexpr int kBigLines = 100'000;  // of 50 bytes: a 5 MB file
inline const std::string kBigPath = "big/five_mb.txt";

// The committed text of small file `n`.
inline std::string small_file_text(int n) { return "file " + std::to_string(n) + "\nsecond line\n"; }

// The 5 MB file, committed (`edited` false) or with every 50th line changed.
inline std::string big_file_text(bool edited) {
  std::string out;
  out.reserve(static_cast<std::size_t>(kBigLines) * 50);
  char line[64];
  for (int i = 0; i < kBigLines; ++i) {
    const bool edit = edited && i % 50 == 0;
    std::snprintf(line, sizeof line, "%s line %07d of the five megabyte file ......\n", edit ? "EDIT" : "text", i);
    out += line;
  }
  return out;
}

inline std::string fast_import_stream_100k() {
  std::string s;
  s.reserve(64u << 20);
  const auto data = [&s](const std::string& content) {
    s += "data " + std::to_string(content.size()) + "\n";
    s += content;
    s += "\n";
  };
  int mark = 0;
  int number = 0;  // commits written
  const auto commit = [&](const std::string& ref, int from, int merge) {
    ++mark;
    const int n = number++;
    const std::string when = std::to_string(1704067200 + n) + " +0000";
    s += "commit " + ref + "\nmark :" + std::to_string(mark) + "\n";
    s += "author Bench <bench@example.com> " + when + "\ncommitter Bench <bench@example.com> " + when + "\n";
    data("commit " + std::to_string(n) + "\n\nA body line for commit " + std::to_string(n) + ".\n");
    if (from > 0) s += "from :" + std::to_string(from) + "\n";
    if (merge > 0) s += "merge :" + std::to_string(merge) + "\n";
    if (n == 0) {
      for (int f = 0; f < kSmallFiles; ++f) {
        s += "M 100644 inline " + spread_file_path(f) + "\n";
        data(small_file_text(f));
      }
      s += "M 100644 inline " + kBigPath + "\n";
      data(big_file_text(false));
    } else {
      const int f = static_cast<int>((static_cast<long long>(n) * 7919) % kSmallFiles);
      s += "M 100644 inline " + spread_file_path(f) + "\n";
      data("file " + std::to_string(f) + "\nrevision " + std::to_string(n) + "\n");
    }
    s += "\n";
    return mark;
  };
  int main_tip = commit("refs/heads/main", 0, 0);
  for (int i = 0; i < 9; ++i) main_tip = commit("refs/heads/main", main_tip, 0);
  for (int b = 0; b < kBlocks; ++b) {
    if (b == kBlocks - kCompareBlocks) s += "reset refs/tags/compare-base\nfrom :" + std::to_string(main_tip) + "\n\n";
    int topic = commit("refs/heads/topic", main_tip, 0);
    topic = commit("refs/heads/topic", topic, 0);
    for (int i = 0; i < 7; ++i) main_tip = commit("refs/heads/main", main_tip, 0);
    main_tip = commit("refs/heads/main", main_tip, topic);
    if (b % 1000 == 0) {
      s += "reset refs/tags/v" + std::to_string(b / 1000) + "\nfrom :" + std::to_string(main_tip) + "\n\n";
    }
  }
  return s;
}

// The generated repository, checked out on "main" in its committed state.
// A reused one is put back first — refs as generated (benchmarks that commit
// or reset move them), no stash, no commit-graph, a clean working tree — so
// a run that stopped half-way, or an earlier benchmark, leaves nothing for
// the next.
inline fs::path repository_100k() {
  const fs::path dir = program_folder() / "bench-cache" / "repo-100k";
  const fs::path stamp = dir / ".git" / "kovra-bench-version";
  const fs::path refs = dir / ".git" / "kovra-bench-packed-refs";
  std::error_code ec;
  std::string found;
  std::getline(std::ifstream(stamp), found);
  if (found == kRepositoryVersion) {
    // Loose refs written since generation override the saved packed list;
    // drop them and every ref the benchmarks added, then take the list back.
    fs::remove_all(dir / ".git" / "refs", ec);
    fs::create_directories(dir / ".git" / "refs" / "heads");
    fs::create_directories(dir / ".git" / "refs" / "tags");
    fs::remove_all(dir / ".git" / "logs", ec);
    fs::copy_file(refs, dir / ".git" / "packed-refs", fs::copy_options::overwrite_existing);
    // Whichever benchmark ran before, the next starts without a commit-graph
    // (the history benchmark writes one for the rows that want it).
    fs::remove(dir / ".git" / "objects" / "info" / "commit-graph", ec);
    fs::remove_all(dir / ".git" / "objects" / "info" / "commit-graphs", ec);
    sh(dir, "git checkout -q -f main && git reset -q --hard main && git clean -q -fdx");
    return dir;
  }
  std::cerr << "generating the benchmark repository (100,000 commits, 100,001 files) in " << dir << "\n";
  fs::remove_all(dir, ec);
  fs::create_directories(dir);
  sh(dir, "git init -q -b main .");
  const std::string stream = fast_import_stream_100k();
  const std::string command = "cd '" + dir.string() + "' && git fast-import --quiet";
  FILE* pipe = ::popen(command.c_str(), "w");
  if (pipe == nullptr || std::fwrite(stream.data(), 1, stream.size(), pipe) != stream.size() || ::pclose(pipe) != 0) {
    std::cerr << "fast-import failed in " << dir << "\n";
    std::exit(1);
  }
  sh(dir, "git pack-refs --all && git checkout -q -f main && git reset -q --hard main");
  fs::copy_file(dir / ".git" / "packed-refs", refs, fs::copy_options::overwrite_existing);
  std::ofstream(stamp) << kRepositoryVersion << "\n";
  return dir;
}

// ---- the million-commit history -----------------------------------------------
//
// The scale rows read a history of 1,000,000 commits over 10,000 files, with
// a commit-graph, generated once per machine: below KOVRA_BENCH_CACHE when
// set (several build trees share one), else below the build tree. It is
// only read, never changed, by the benchmarks.
//
// Shape: a root commit adding the 10,000 files of spread_file_path; nine
// commits on main; then 99,999 blocks of ten commits as in the 100,000-commit
// repository (two on "topic", seven on main, a merge of "topic"). Authors
// and committers rotate over kScalePeople, names with accents, CJK and
// quotes among them; every 37th commit has no body. Tags "s0".."s9" every
// 10,000 blocks, and "release-<n>" annotated every 25,000 blocks.

inline constexpr const char* kScaleRepositoryVersion = "kovra-bench-repository-1m 1";
inline constexpr int kScaleCommits = 1'000'000;
inline constexpr int kScaleFiles = 10'000;
inline constexpr int kScaleBlocks = 99'999;
inline constexpr const char* kScalePeople[] = {
    "Bench <bench@example.com>",          "Åsa Öberg <asa@example.se>",
    "李小龍 <lee@example.cn>",            "O'Brien \"Bob\" Smith <bob@example.ie>",
    "Zoë Ünal <zoe@example.tr>",          "dev-bot[bot] <bot@users.example.com>",
    "José María García <jm@example.es>", "Renée d'Aubigné <renee@example.fr>",
};

inline fs::path bench_cache() {
  const char* shared = std::getenv("KOVRA_BENCH_CACHE");
  if (shared != nullptr && *shared != '\0') return fs::path(shared);
  return program_folder() / "bench-cache";
}

// Writes the fast-import stream of the million-commit history to `out`
// as it goes, never holding more than one commit of it.
inline bool write_scale_stream(FILE* out) {
  std::string s;
  const auto flush = [&] {
    const bool ok = std::fwrite(s.data(), 1, s.size(), out) == s.size();
    s.clear();
    return ok;
  };
  const auto data = [&s](const std::string& content) {
    s += "data " + std::to_string(content.size()) + "\n";
    s += content;
    s += "\n";
  };
  constexpr int people = static_cast<int>(std::size(kScalePeople));
  int mark = 0;
  int number = 0;
  const auto commit = [&](const std::string& ref, int from, int merge) {
    ++mark;
    const int n = number++;
    const std::string when = std::to_string(1500000000 + n) + " +0000";
    s += "commit " + ref + "\nmark :" + std::to_string(mark) + "\n";
    s += std::string("author ") + kScalePeople[n % people] + " " + when + "\n";
    s += std::string("committer ") + kScalePeople[(n / 3) % people] + " " + when + "\n";
    if (n % 37 == 0) {
      data("commit " + std::to_string(n) + "\n");
    } else {
      data("commit " + std::to_string(n) + " of the scale history\n\nBody of commit " + std::to_string(n) + ".\n");
    }
    if (from > 0) s += "from :" + std::to_string(from) + "\n";
    if (merge > 0) s += "merge :" + std::to_string(merge) + "\n";
    if (n == 0) {
      for (int f = 0; f < kScaleFiles; ++f) {
        s += "M 100644 inline " + spread_file_path(f) + "\n";
        data(small_file_text(f));
        if (s.size() > (1u << 20) && !flush()) return -1;
      }
    } else {
      const int f = static_cast<int>((static_cast<long long>(n) * 7919) % kScaleFiles);
      s += "M 100644 inline " + spread_file_path(f) + "\n";
      data("file " + std::to_string(f) + "\nrevision " + std::to_string(n) + "\n");
    }
    s += "\n";
    if (s.size() > (1u << 16) && !flush()) return -1;
    return mark;
  };
  int main_tip = commit("refs/heads/main", 0, 0);
  for (int i = 0; i < 9; ++i) main_tip = commit("refs/heads/main", main_tip, 0);
  for (int b = 0; b < kScaleBlocks; ++b) {
    int topic = commit("refs/heads/topic", main_tip, 0);
    topic = commit("refs/heads/topic", topic, 0);
    for (int i = 0; i < 7; ++i) main_tip = commit("refs/heads/main", main_tip, 0);
    main_tip = commit("refs/heads/main", main_tip, topic);
    if (main_tip < 0 || topic < 0) return false;
    if (b % 10'000 == 0) {
      s += "reset refs/tags/s" + std::to_string(b / 10'000) + "\nfrom :" + std::to_string(main_tip) + "\n\n";
    }
    if (b % 25'000 == 0) {
      const std::string when = std::to_string(1500000000 + number) + " +0000";
      s += "tag release-" + std::to_string(b / 25'000) + "\nfrom :" + std::to_string(main_tip) +
           "\ntagger Bench <bench@example.com> " + when + "\n";
      data("Release " + std::to_string(b / 25'000) + "\n");
    }
  }
  return flush();
}

// The million-commit repository, generated on first use (minutes) and
// reused after; read-only for the benchmarks.
inline fs::path repository_1m() {
  const fs::path dir = bench_cache() / "repo-1m";
  const fs::path stamp = dir / ".git" / "kovra-bench-version";
  std::string found;
  std::getline(std::ifstream(stamp), found);
  if (found == kScaleRepositoryVersion) return dir;
  std::cerr << "generating the scale repository (1,000,000 commits, 10,000 files) in " << dir
            << " — once per machine, several minutes\n";
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir);
  sh(dir, "git init -q -b main .");
  const std::string command = "cd '" + dir.string() + "' && git fast-import --quiet";
  FILE* pipe = ::popen(command.c_str(), "w");
  if (pipe == nullptr || !write_scale_stream(pipe) || ::pclose(pipe) != 0) {
    std::cerr << "fast-import failed in " << dir << "\n";
    std::exit(1);
  }
  sh(dir, "git pack-refs --all && git commit-graph write --reachable && git checkout -q -f main");
  std::ofstream(stamp) << kScaleRepositoryVersion << "\n";
  return dir;
}

// ---- interleaved measurement and the summary -------------------------------------

inline double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const double at = p * static_cast<double>(v.size() - 1);
  const auto lo = static_cast<std::size_t>(at);
  const std::size_t hi = std::min(lo + 1, v.size() - 1);
  return v[lo] + (v[hi] - v[lo]) * (at - static_cast<double>(lo));
}

// One row: the program's action and the bare git doing the same job,
// timed alternately in one run (medians and quartiles, milliseconds), with
// the git processes each starts and the ratio the action should stay under
// (0: none set).
struct Row {
  std::string name;
  std::vector<double> app_ms, git_ms;
  double goal = 0;
  double processes = 0;
  double git_processes = 1;
  // The bare git command(s) a user would type for the same result.
  std::string baseline;
  // The flushes to disk one action made (see count_syncs), program and
  // bare git; "-" where not counted.
  std::string syncs = "-";
  // A run of consecutive actions is judged by its slowest one as well as
  // its median: every position must meet the goal.
  bool judge_worst = false;

  [[nodiscard]] double app() const { return percentile(app_ms, 0.5); }
  [[nodiscard]] double git() const { return percentile(git_ms, 0.5); }
  [[nodiscard]] double ratio() const { return git() > 0 ? app() / git() : 0; }
  [[nodiscard]] double worst() const { return app_ms.empty() ? 0 : *std::max_element(app_ms.begin(), app_ms.end()); }
  // The slowest action against the median bare git.
  [[nodiscard]] double worst_ratio() const { return git() > 0 ? worst() / git() : 0; }
  // The slowest bare git of the run, shown beside the program's: how much
  // the machine itself varied while the run went on.
  [[nodiscard]] double git_worst() const { return git_ms.empty() ? 0 : *std::max_element(git_ms.begin(), git_ms.end()); }
  [[nodiscard]] bool met() const { return ratio() <= goal && (!judge_worst || worst_ratio() <= goal); }
};

// Runs one pair, the side that goes first alternating with every pair so
// neither always finds the caches the other warmed. Each side returns the
// milliseconds it counts (setup it does before starting its clock is
// outside the figure).
inline void interleaved_pair(Row& row, const std::function<double()>& app, const std::function<double()>& git) {
  if (row.app_ms.size() % 2 == 0) {
    row.app_ms.push_back(app());
    row.git_ms.push_back(git());
  } else {
    row.git_ms.push_back(git());
    row.app_ms.push_back(app());
  }
}

inline void interleave(Row& row, int iterations, const std::function<double()>& app,
                       const std::function<double()>& git) {
  for (int i = 0; i < iterations; ++i) interleaved_pair(row, app, git);
}

// The row's figures as the benchmark's own counters.
inline void report_counters(benchmark::State& state, const Row& row) {
  state.counters["app_ms"] = row.app();
  state.counters["git_ms"] = row.git();
  state.counters["ratio"] = row.ratio();
  state.counters["processes"] = row.processes;
}

// A "git" that logs each run to a file in `folder` before starting the real
// git: one extra, untimed run of an action through it gives the row's
// process count.
class CountingGit {
 public:
  CountingGit(fs::path folder, const std::string& real_git) : folder_(std::move(folder)) {
    fs::create_directories(folder_);
    const char* keep = std::getenv("KOVRA_BENCH_RUNS");
    if (keep != nullptr && *keep != '\0') {
      // Each run's time beside it, for the record kept under KOVRA_BENCH_RUNS.
      std::ofstream(program()) << "#!/bin/sh\necho \"$*\" >> '" << log().string() << "'\nstart=$(date +%s%N)\n'"
                               << real_git << "' \"$@\"\nrc=$?\necho \"$(( ($(date +%s%N) - start) / 1000000 )) ms $*\" >> '"
                               << timed_log().string() << "'\nexit $rc\n";
    } else {
      std::ofstream(program()) << "#!/bin/sh\necho \"$*\" >> '" << log().string() << "'\nexec '" << real_git
                               << "' \"$@\"\n";
    }
    fs::permissions(program(), fs::perms::owner_all);
  }
  [[nodiscard]] fs::path program() const { return folder_ / "git"; }
  void clear() const {
    std::error_code ec;
    fs::remove(log(), ec);
    fs::remove(timed_log(), ec);
  }
  // The subcommands of the runs since the last clear (each run's first
  // argument that is not an option), without the runner's one configuration
  // read and one version probe per new program: the program does both once,
  // not per action.
  [[nodiscard]] std::vector<std::string> subcommands() const {
    std::vector<std::string> out;
    std::ifstream in(log());
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with("config --list --show-scope") || line == "--version") continue;
      std::istringstream words(line);
      std::string word;
      while (words >> word && word.starts_with('-')) {
        if (word == "-c" || word == "-C") words >> word;
      }
      out.push_back(word);
    }
    return out;
  }
  [[nodiscard]] double runs() const { return static_cast<double>(subcommands().size()); }
  // With KOVRA_BENCH_RUNS naming a file, the whole command lines of the runs
  // since the last clear are appended to it under `heading`: where a row's
  // processes go, when its count is to be brought down.
  void keep_runs(const std::string& heading) const {
    const char* to = std::getenv("KOVRA_BENCH_RUNS");
    if (to == nullptr || *to == '\0') return;
    std::ofstream out(to, std::ios::app);
    out << "== " << heading << "\n";
    std::ifstream in(timed_log());
    for (std::string line; std::getline(in, line);) out << line << "\n";
  }

 private:
  [[nodiscard]] fs::path log() const { return folder_ / "runs.log"; }
  [[nodiscard]] fs::path timed_log() const { return folder_ / "timed-runs.log"; }
  fs::path folder_;
};

inline std::string spread_text(const std::vector<double>& v) {
  char out[80];
  std::snprintf(out, sizeof out, "%.1f (%.1f-%.1f)", percentile(v, 0.5), percentile(v, 0.25), percentile(v, 0.75));
  return out;
}

// The table every benchmark ends with.
// The flushes to disk (fsync, fdatasync, syncfs, sync_file_range) that
// `action` makes in this process, its threads and the processes it
// starts, as strace attached to this process sees them, with the threads
// the action leaves behind (a flush handed to the background) followed
// until they end: "3 (fsync 1, syncfs 1, fdatasync 1)". "-" when strace is
// not installed or cannot attach.
inline std::string count_syncs(const std::function<void()>& action) {
  const char* strace = "/usr/bin/strace";
  if (::access(strace, X_OK) != 0) return "-";
  const auto tasks = [] {
    std::size_t n = 0;
    std::error_code ec;
    for (fs::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec)) ++n;
    return n;
  };
  // Whether every thread of this process is traced.
  const auto all_traced = [] {
    std::error_code ec;
    for (fs::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec)) {
      std::ifstream status(it->path() / "status");
      std::string line;
      bool traced = false;
      while (std::getline(status, line)) {
        if (line.starts_with("TracerPid:")) traced = std::stol(line.substr(10)) != 0;
      }
      if (!traced) return false;
    }
    return true;
  };
  char templ[] = "/tmp/kovra-syncs-XXXXXX";
  const int fd = ::mkstemp(templ);
  if (fd < 0) return "-";
  ::close(fd);
  const std::string log = templ;
  const std::string self = std::to_string(::getpid());
  const std::vector<std::string> args = {strace, "-f", "-qq", "-e", "trace=fsync,fdatasync,syncfs,sync_file_range",
                                         "-o", log, "-p", self};
  std::vector<char*> argv;
  std::vector<std::string> copies = args;
  for (auto& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t tracer = 0;
  const bool spawned = ::posix_spawn(&tracer, strace, &actions, nullptr, argv.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  if (!spawned) return "-";
  // Bounded: strace attaches within moments or not at all.
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (!all_traced() && Clock::now() < deadline) ::usleep(1000);
  if (!all_traced()) {
    ::kill(tracer, SIGINT);
    ::waitpid(tracer, nullptr, 0);
    fs::remove(log);
    return "-";
  }
  const std::size_t threads_before = tasks();
  action();
  // The threads the action handed a flush to, until they end (bounded).
  const auto settle = Clock::now() + std::chrono::seconds(10);
  while (tasks() > threads_before && Clock::now() < settle) ::usleep(1000);
  ::kill(tracer, SIGINT);
  ::waitpid(tracer, nullptr, 0);
  std::map<std::string, int> counts;
  int total = 0;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    for (const char* name : {"fsync(", "fdatasync(", "syncfs(", "sync_file_range("}) {
      const std::size_t at = line.find(name);
      // The call itself, not a word of its arguments: after the pid.
      if (at == std::string::npos || (at > 0 && line[at - 1] != ' ')) continue;
      ++counts[std::string(name, std::strlen(name) - 1)];
      ++total;
      break;
    }
  }
  fs::remove(log);
  std::string out = std::to_string(total);
  if (!counts.empty()) {
    out += " (";
    bool first = true;
    for (const auto& [name, n] : counts) {
      out += (first ? "" : ", ") + name + " " + std::to_string(n);
      first = false;
    }
    out += ")";
  }
  return out;
}

inline void print_summary(const std::string& title, const std::vector<Row>& rows) {
  std::printf("\n%s — medians in ms (25th-75th percentile), program and bare git interleaved in one run\n",
              title.c_str());
  int width = 44;
  for (const Row& r : rows) width = std::max(width, static_cast<int>(r.name.size()));
  std::printf("%-*s %24s %24s %7s %17s %9s %7s %4s %6s %4s %-22s  %s\n", width, "row", "program ms", "git ms",
              "ratio", "worst ms (ratio)", "git worst", "goal", "met", "procs", "git", "syncs (program/git)",
              "bare git baseline");
  for (const Row& r : rows) {
    char goal[16] = "-";
    if (r.goal > 0) std::snprintf(goal, sizeof goal, "<=%.2fx", r.goal);
    const char* met = r.goal > 0 ? (r.met() ? "yes" : "no") : "-";
    char worst[40];
    std::snprintf(worst, sizeof worst, "%.1f (%.2fx)", r.worst(), r.worst_ratio());
    std::printf("%-*s %24s %24s %6.2fx %17s %9.1f %7s %4s %6.0f %4.0f %-22s  %s\n", width, r.name.c_str(),
                spread_text(r.app_ms).c_str(), spread_text(r.git_ms).c_str(), r.ratio(), worst, r.git_worst(), goal, met,
                r.processes, r.git_processes, r.syncs.c_str(), r.baseline.c_str());
  }
  std::fflush(stdout);
}

}  // namespace kovra_bench
