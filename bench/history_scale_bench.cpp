// The history view on a history of 1,000,000 commits (see
// kovra_bench::repository_1m, generated once per machine), through the
// application core as the history screen asks for it, against one bare
// `git log` of the same records:
//   first page     repository_log(0, 200) of a fresh core  vs  git log -n 200
//   whole history  repository_log(0, 0) of a fresh core    vs  git log
//   whole history, summed peak   the most the program and every git process
//                  it started held at one moment (resident memory, MB),
//                  against the same of the bare git log; both sampled every
//                  few milliseconds from this small process, each run a
//                  process of its own.
// Pairs alternate which side goes first. The memory row's goal is the
// issue's bound of 200 MB, shown as the ratio against it; the resident
// figure counts the pages of the pack files git maps, which is what the
// machine holds, and the anonymous part is printed beside it, as is each
// part's own peak (the program alone, its git processes alone), which need
// not fall at the same moment.

#include <benchmark/benchmark.h>
#include <dirent.h>

#include <cstdio>
#include <atomic>
#include <cstring>
#include <map>
#include <optional>
#include <fstream>
#include <sstream>
#include <thread>

#include "core_support.hpp"

namespace {

namespace fs = std::filesystem;
using kovra_bench::Clock;
using kovra_bench::ms_since;
using kovra_bench::Row;

constexpr double kFirstPageGoal = 1.15;
constexpr double kWholeGoal = 1.0;
constexpr double kPeakBoundMb = 200.0;
constexpr int kPageRuns = 12;
constexpr int kWholePairs = 3;
constexpr std::uint32_t kPage = 200;

const std::vector<std::string> kLogArgs = {
    "log", "--topo-order", "--branches", "--remotes", "--tags", "--decorate=short", "-z",
    "--format=%H%n%h%n%P%n%aI%n%cI%n%G?%n%an%n%ae%n%cn%n%ce%n%D%n%s%n%b"};

fs::path g_base;
fs::path g_repo;
std::string g_git;
std::vector<Row> g_rows;
int g_counter = 0;

std::vector<std::string> environment() {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  env.emplace_back("LC_ALL=C");
  return env;
}

// ---- summed resident memory of a process and its descendants -------------------------

struct Memory {
  double rss_mb = 0, anon_mb = 0;
  // Of the sum: the root process alone, and every process below it.
  double root_mb = 0, below_mb = 0;
};

// Parent pid and resident figures of one process; false when it is gone.
bool read_process(pid_t pid, pid_t& parent, Memory& memory) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  if (!in) return false;
  bool any = false;
  for (std::string line; std::getline(in, line);) {
    const auto value = [&] { return std::stod(line.substr(line.find(':') + 1)) / 1024.0; };
    if (line.starts_with("PPid:")) {
      parent = static_cast<pid_t>(std::stol(line.substr(5)));
      any = true;
    } else if (line.starts_with("VmRSS:")) {
      memory.rss_mb = value();
    } else if (line.starts_with("RssAnon:")) {
      memory.anon_mb = value();
    }
  }
  return any;
}

// What `root` and every process below it hold now.
Memory tree_memory(pid_t root) {
  std::map<pid_t, std::pair<pid_t, Memory>> all;
  if (DIR* proc = ::opendir("/proc")) {
    while (dirent* entry = ::readdir(proc)) {
      char* end = nullptr;
      const long pid = std::strtol(entry->d_name, &end, 10);
      if (end == entry->d_name || *end != '\0') continue;
      pid_t parent = 0;
      Memory memory;
      if (read_process(static_cast<pid_t>(pid), parent, memory)) all[static_cast<pid_t>(pid)] = {parent, memory};
    }
    ::closedir(proc);
  }
  Memory sum;
  for (const auto& [pid, entry] : all) {
    for (pid_t at = pid; at > 1;) {
      if (at == root) {
        sum.rss_mb += entry.second.rss_mb;
        sum.anon_mb += entry.second.anon_mb;
        (pid == root ? sum.root_mb : sum.below_mb) += entry.second.rss_mb;
        break;
      }
      const auto up = all.find(at);
      if (up == all.end()) break;
      at = up->second.first;
    }
  }
  return sum;
}

struct Sampled {
  double ms = 0;
  Memory peak;
  std::string out;
};

// Runs `argv` (its output read here), sampling the memory of its process tree
// until it ends.
Sampled run_sampled(const std::vector<std::string>& args, const fs::path& cwd) {
  const auto start = Clock::now();
  const kovra_bench::Spawned child = kovra_bench::spawn_reading(args, environment(), cwd, false);
  const pid_t pid = child.pid;
  const int out = child.out;
  Sampled result;
  std::atomic<bool> running{true};
  std::thread sampler([&] {
    while (running.load()) {
      const Memory now = tree_memory(pid);
      if (now.rss_mb > result.peak.rss_mb) result.peak.rss_mb = now.rss_mb;
      if (now.anon_mb > result.peak.anon_mb) result.peak.anon_mb = now.anon_mb;
      if (now.root_mb > result.peak.root_mb) result.peak.root_mb = now.root_mb;
      if (now.below_mb > result.peak.below_mb) result.peak.below_mb = now.below_mb;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  char buffer[1 << 16];
  for (ssize_t n = 0; (n = ::read(out, buffer, sizeof buffer)) > 0;) {
    if (result.out.size() < 4096) result.out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(out);
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.ms = ms_since(start);
  running = false;
  sampler.join();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::cerr << "sampled run " << args.front() << " failed\n";
    std::exit(1);
  }
  return result;
}

// ---- the program's side, a process of its own ------------------------------------------

// Reads rows [0, limit) (limit 0: the whole history) through a fresh core
// and writes the rows read and the milliseconds of the read.
int read_history(const fs::path& data, const fs::path& repo, std::uint32_t limit) {
  git_native_adapter::ignore_sigpipe();
  kovra_bench::Core c(data, kovra_bench::git_on_path(), repo);
  const auto start = Clock::now();
  auto rows = c.core->repository_log(c.repository_id, 0, limit);
  const double ms = ms_since(start);
  kovra_bench::must(rows, "repository_log");
  std::printf("%zu %.1f %.1f\n", rows->size(), ms, static_cast<double>(rows->bytes_held()) / (1024.0 * 1024.0));
  return 0;
}

std::vector<std::string> app_args(std::uint32_t limit) {
  const fs::path data = g_base / ("core-" + std::to_string(++g_counter));
  return {(kovra_bench::program_folder() / "history_scale_bench").string(), "--read-history", data.string(),
          g_repo.string(), std::to_string(limit)};
}

std::vector<std::string> git_args(std::optional<std::uint32_t> limit) {
  std::vector<std::string> args = {g_git};
  args.insert(args.end(), kLogArgs.begin(), kLogArgs.end());
  if (limit) args.insert(args.begin() + 2, {"-n", std::to_string(*limit)});
  return args;
}

// The read's own milliseconds, as the sample process counted them (its
// core's opening outside), and the rows it read.
std::pair<double, double> app_figures(const Sampled& s) {
  std::istringstream words(s.out);
  double rows = 0, ms = 0, held = 0;
  words >> rows >> ms >> held;
  if (held > 0) std::printf("rows %.0f held in %.1f MB of compact rows\n", rows, held);
  return {rows, ms};
}

void BM_FirstPage(benchmark::State& state) {
  Row row{.name = "1M: first page, repository_log(0, 200), fresh core", .goal = kFirstPageGoal};
  row.judge_worst = true;
  row.baseline = "git log --topo-order --branches --remotes --tags -n 200 (same format)";
  const auto app = [&] {
    const auto [rows, ms] = app_figures(run_sampled(app_args(kPage), g_repo));
    if (rows != kPage) std::exit(1);
    return ms;
  };
  const auto git = [&] {
    const std::vector<std::string> args = git_args(kPage);
    const auto start = Clock::now();
    kovra_bench::run_drained(g_git, std::vector<std::string>(args.begin() + 1, args.end()), environment(), g_repo);
    return ms_since(start);
  };
  for (int i = 0; i < kPageRuns; ++i) kovra_bench::interleaved_pair(row, app, git);
  for (auto _ : state) state.SetIterationTime(row.app() / 1000.0);
  kovra_bench::report_counters(state, row);
  g_rows.push_back(std::move(row));
}

void BM_WholeHistory(benchmark::State& state) {
  Row time_row{.name = "1M: whole history, repository_log(0, 0), fresh core", .goal = kWholeGoal};
  time_row.judge_worst = true;
  time_row.baseline = "git log --topo-order --branches --remotes --tags (same format)";
  Row peak_row{.name = "1M: whole history, summed peak MB (not ms) / 200 MB bound", .goal = 1.0};
  peak_row.judge_worst = true;
  peak_row.baseline = "the bound: 200 MB (git log's own summed peak printed below)";
  std::vector<double> app_anon, app_own, app_git, git_rss, git_anon;
  const auto app = [&] {
    const Sampled s = run_sampled(app_args(0), g_repo);
    const auto [rows, ms] = app_figures(s);
    if (rows < kovra_bench::kScaleCommits) {
      std::cerr << "the whole history was not read: " << rows << " rows\n";
      std::exit(1);
    }
    peak_row.app_ms.push_back(s.peak.rss_mb);
    peak_row.git_ms.push_back(kPeakBoundMb);
    app_anon.push_back(s.peak.anon_mb);
    app_own.push_back(s.peak.root_mb);
    app_git.push_back(s.peak.below_mb);
    return ms;
  };
  const auto git = [&] {
    const Sampled s = run_sampled(git_args(std::nullopt), g_repo);
    git_rss.push_back(s.peak.rss_mb);
    git_anon.push_back(s.peak.anon_mb);
    return s.ms;
  };
  for (int i = 0; i < kWholePairs; ++i) kovra_bench::interleaved_pair(time_row, app, git);
  for (auto _ : state) state.SetIterationTime(time_row.app() / 1000.0);
  kovra_bench::report_counters(state, time_row);
  std::printf("1M whole history, summed peak MB: program and its git %s (anonymous %s); bare git log %s (anonymous %s)\n",
              kovra_bench::spread_text(peak_row.app_ms).c_str(), kovra_bench::spread_text(app_anon).c_str(),
              kovra_bench::spread_text(git_rss).c_str(), kovra_bench::spread_text(git_anon).c_str());
  std::printf("1M whole history, each part's own peak MB: the program %s, its git processes %s\n",
              kovra_bench::spread_text(app_own).c_str(), kovra_bench::spread_text(app_git).c_str());
  g_rows.push_back(std::move(time_row));
  g_rows.push_back(std::move(peak_row));
}

BENCHMARK(BM_FirstPage)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_WholeHistory)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--read-history") == 0) {
    return read_history(argv[2], argv[3], static_cast<std::uint32_t>(std::stoul(argv[4])));
  }
  char templ[] = "/tmp/kovra-history-scale-XXXXXX";
  g_base = ::mkdtemp(templ);
  kovra_bench::adopt_home(g_base / "home");
  ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
  g_repo = kovra_bench::repository_1m();
  g_git = kovra_bench::git_on_path();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  kovra_bench::print_summary("the history view on 1,000,000 commits through the application core", g_rows);
  std::error_code ec;
  fs::remove_all(g_base, ec);
  return 0;
}
