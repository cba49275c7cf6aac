// The memory of reading the whole history of the generated repository
// (100,000 commits) through the application core, as the history view asks
// for it (`repository_log` from row 0 with no limit), against the peak of
// one bare `git log` writing the same records; without and with a
// commit-graph. Figures in MB.
//
// Every sample is a process of its own, so nothing an earlier read left
// resident lowers a later figure:
//   program  this program started again to read the history once through a
//            fresh core; the figure is how far its resident memory rose
//            above what it held just before the read (the core's own
//            opening, the status read among it, already done and its freed
//            memory given back). Its peak as a whole is shown beside it.
//   git      this program started again only to start git and wait for it:
//            Linux hands a process the peak of the one it was forked from
//            when it starts another program, so git's own peak is read from
//            a parent that is small, never from this one, which has held the
//            benchmark's data.
// The two sides alternate, each going first in turn.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "core_support.hpp"

namespace {

namespace fs = std::filesystem;
using kovra_bench::Row;

constexpr double kHistoryMemoryGoal = 1.0;
constexpr int kSamples = 5;

const std::vector<std::string> kLogArgs = {
    "log", "--topo-order", "--branches", "--remotes", "--tags", "--decorate=short", "-z",
    "--format=%H%n%h%n%P%n%aI%n%cI%n%G?%n%an%n%ae%n%cn%n%ce%n%D%n%s%n%b"};

// A figure of this process's /proc status ("VmRSS", "VmHWM"), in MB.
double status_mb(const std::string& key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with(key + ":")) continue;
    std::istringstream words(line.substr(key.size() + 1));
    double kb = 0;
    words >> kb;
    return kb / 1024.0;
  }
  return 0;
}

std::vector<std::string> environment() {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  env.emplace_back("LC_ALL=C");
  return env;
}

// ---- the two kinds of sample process ------------------------------------------------

// Reads the whole history once through a fresh core over `data`; writes
// "<rise MB> <peak MB> <rows> <git runs>".
int read_history(const fs::path& data, const fs::path& git, const fs::path& repo, const fs::path& counting) {
  git_native_adapter::ignore_sigpipe();
  kovra_bench::Core c(data, git, repo);
  std::optional<kovra_bench::CountingGit> counted;
  if (!counting.empty()) {
    counted.emplace(counting, kovra_bench::git_on_path());
    counted->clear();
  }
  // What the opening freed goes back to the system, so the rise below is
  // the read's own and not hidden in memory the allocator kept.
  ::malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
  const double before = status_mb("VmRSS");
  auto rows = c.core->repository_log(c.repository_id, 0, 0);
  kovra_bench::must(rows, "repository_log");
  const double peak = status_mb("VmHWM");
  std::printf("%.1f %.1f %zu %.0f\n", peak - before, peak, rows->size(), counted ? counted->runs() : 0.0);
  return 0;
}

// Starts one bare git log of the same records and writes its peak in MB.
int git_peak(const fs::path& git, const fs::path& repo) {
  struct rusage used{};
  const int status = kovra_bench::run_drained(git.string(), kLogArgs, environment(), repo, &used);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;
  std::printf("%.1f\n", static_cast<double>(used.ru_maxrss) / 1024.0);
  return 0;
}

// ---- the runs, from the benchmark's own process -------------------------------------

fs::path g_base;
fs::path g_repo;
std::string g_git;
std::vector<Row> g_rows;
int g_counter = 0;

// This program started again with `args`; its standard output.
std::vector<double> sample(const std::vector<std::string>& args) {
  std::string command = "'" + kovra_bench::program_folder().string() + "/history_memory_bench'";
  for (const auto& arg : args) command += " '" + arg + "'";
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[256];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    if (::pclose(pipe) != 0) out.clear();
  }
  std::istringstream words(out);
  std::vector<double> figures;
  for (double v = 0; words >> v;) figures.push_back(v);
  if (figures.empty()) {
    std::cerr << "sample " << args.front() << " failed\n";
    std::exit(1);
  }
  return figures;
}

std::vector<double> app_sample(const std::string& git, const std::string& counting = "") {
  const fs::path data = g_base / ("core-" + std::to_string(++g_counter));
  auto figures = sample({"--read-history", data.string(), git, g_repo.string(), counting});
  std::error_code ec;
  fs::remove_all(data, ec);
  if (figures.size() < 4 || figures[2] < static_cast<double>(kovra_bench::kRepositoryCommits)) {
    std::cerr << "the whole history was not read\n";
    std::exit(1);
  }
  return figures;
}

void use_commit_graph(bool wanted) {
  const fs::path graph = g_repo / ".git" / "objects" / "info" / "commit-graph";
  if (wanted && !fs::exists(graph)) kovra_bench::sh(g_repo, "git commit-graph write --reachable");
  if (!wanted && fs::exists(graph)) {
    fs::remove(graph);
    fs::remove_all(g_repo / ".git" / "objects" / "info" / "commit-graphs");
  }
}

void peak_row(benchmark::State& state, const std::string& name, bool graph) {
  use_commit_graph(graph);
  Row row;
  row.name = name;
  row.goal = kHistoryMemoryGoal;
  row.judge_worst = true;
  row.baseline = "git log --topo-order --branches --remotes --tags (its peak, from a small parent)";
  std::vector<double> whole;
  const auto app = [&] {
    const auto figures = app_sample(g_git);
    whole.push_back(figures[1]);
    return figures[0];
  };
  const auto git = [&] { return sample({"--git-peak", g_git, g_repo.string()}).front(); };
  for (int s = 0; s < kSamples; ++s) kovra_bench::interleaved_pair(row, app, git);
  const kovra_bench::CountingGit counting(g_base / "counting", g_git);
  row.processes = app_sample(counting.program().string(), (g_base / "counting").string())[3];
  for (auto _ : state) state.SetIterationTime(row.app() / 1000.0);
  kovra_bench::report_counters(state, row);
  state.counters["whole_peak_mb"] = kovra_bench::percentile(whole, 0.5);
  std::printf("%s: the program's whole peak %s MB (its rise above what it held: %s MB)\n", name.c_str(),
              kovra_bench::spread_text(whole).c_str(), kovra_bench::spread_text(row.app_ms).c_str());
  g_rows.push_back(std::move(row));
}

void BM_WholeHistoryPeak(benchmark::State& state) { peak_row(state, "whole history, MB (not ms)", false); }
void BM_WholeHistoryPeakWithCommitGraph(benchmark::State& state) {
  peak_row(state, "whole history, MB (not ms), commit-graph", true);
}

BENCHMARK(BM_WholeHistoryPeak)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_WholeHistoryPeakWithCommitGraph)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::strcmp(argv[1], "--read-history") == 0) return read_history(argv[2], argv[3], argv[4], argv[5]);
  if (argc == 4 && std::strcmp(argv[1], "--git-peak") == 0) return git_peak(argv[2], argv[3]);

  char templ[] = "/tmp/kovra-history-memory-XXXXXX";
  g_base = ::mkdtemp(templ);
  kovra_bench::adopt_home(g_base / "home");
  ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
  g_repo = kovra_bench::repository_100k();
  g_git = kovra_bench::git_on_path();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  kovra_bench::print_summary(
      "the whole history's memory through the application core on 100,000 commits, in MB (the ms columns), one "
      "process per sample",
      g_rows);
  std::error_code ec;
  fs::remove_all(g_base, ec);
  return 0;
}
