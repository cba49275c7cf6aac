// The git output parsers on generated repositories, each against the git
// command that produced its input, measured in the same run:
//   status_porcelain_v2   on 100,000 status entries   vs git status
//   numstat_z             on 100,000 rows             vs git diff --numstat
//   log_records + lanes   on 100,000 commits, merges  vs git log --topo-order
//   diff_unified + moved  on a diff of about 5 MB     vs git diff
// Each parser benchmark reports "git_ms" (the git command, best of three),
// "parse_ms" (the parser, mean per iteration), "git_over_parse" (how many
// times faster the parser is than git), and "peak_per_input_byte" (the
// parser's peak live heap over the input size). The same parser also runs
// on a tenth of the input, so linear memory shows as an equal ratio.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "git_engine/diff_parser.hpp"
#include "git_engine/log_parser.hpp"
#include "git_engine/numstat.hpp"
#include "git_engine/status_parser.hpp"

// ---- heap accounting --------------------------------------------------------
// Live and peak heap bytes of the whole process; the benchmarks reset the
// peak right before a parse and read it right after.

namespace {
std::size_t g_live = 0;
std::size_t g_peak = 0;

void* counted_alloc(std::size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (!p) throw std::bad_alloc();
  g_live += malloc_usable_size(p);
  if (g_live > g_peak) g_peak = g_live;
  return p;
}

void counted_free(void* p) noexcept {
  if (!p) return;
  g_live -= malloc_usable_size(p);
  std::free(p);
}
}  // namespace

void* operator new(std::size_t n) { return counted_alloc(n); }
void* operator new[](std::size_t n) { return counted_alloc(n); }
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kEntries = 100000;
constexpr int kCommits = 100000;

// ---- generated repositories -------------------------------------------------

fs::path g_root;

void cleanup() {
  if (!g_root.empty()) {
    std::error_code ec;
    fs::remove_all(g_root, ec);
  }
}

// Paths come from mkdtemp and fixed names, so quoting with '' is enough.
std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

std::string run(const fs::path& repo, const std::string& args) {
  const std::string cmd = "git -C " + quoted(repo) + " " + args + " 2>/dev/null";
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) {
    std::cerr << "cannot run: " << cmd << "\n";
    std::exit(1);
  }
  std::string out;
  char buf[1 << 16];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  pclose(f);
  return out;
}

void feed(const fs::path& repo, const std::string& args, const std::string& input) {
  const std::string cmd = "git -C " + quoted(repo) + " " + args + " >/dev/null";
  FILE* f = popen(cmd.c_str(), "w");
  if (!f || std::fwrite(input.data(), 1, input.size(), f) != input.size() || pclose(f) != 0) {
    std::cerr << "failed: " << cmd << "\n";
    std::exit(1);
  }
}

fs::path init_repo(const std::string& name) {
  const fs::path dir = g_root / name;
  fs::create_directories(dir);
  run(dir, "init -q -b main .");
  return dir;
}

void data(std::string& s, const std::string& content) {
  s += "data " + std::to_string(content.size()) + "\n" + content + "\n";
}

void commit_header(std::string& s, const std::string& branch, int mark, int time) {
  s += "commit refs/heads/" + branch + "\nmark :" + std::to_string(mark) + "\n";
  const std::string when = std::to_string(1704067200 + time) + " +0000";
  s += "author Bench <bench@example.com> " + when + "\ncommitter Bench <bench@example.com> " + when + "\n";
}

std::string entry_path(int i) {
  return "dir " + std::to_string(i % 100) + "/sub" + std::to_string((i / 100) % 10) + "/file " + std::to_string(i) +
         ".txt";
}

// Best of three runs of one git command, in milliseconds.
double git_ms(const fs::path& repo, const std::string& args) {
  double best = 1e300;
  for (int i = 0; i < 3; ++i) {
    const auto start = Clock::now();
    benchmark::DoNotOptimize(run(repo, args));
    best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return best;
}

struct Sample {
  std::string output;
  double git_ms = 0;
};

// 100,000 committed files, every one rewritten in the working tree: git
// status hashes each file and reports 100,000 modified entries.
const std::string kStatusArgs = "status --porcelain=v2 --branch --untracked-files=all -z";

const Sample& status_sample() {
  static const Sample sample = [] {
    const fs::path repo = init_repo("status");
    std::string s;
    commit_header(s, "main", 1, 0);
    data(s, "files\n");
    for (int i = 0; i < kEntries; ++i) {
      s += "M 100644 inline " + entry_path(i) + "\n";
      data(s, "original " + std::to_string(i) + "\n");
    }
    feed(repo, "fast-import --quiet", s);
    run(repo, "read-tree main");
    for (int i = 0; i < kEntries; ++i) {
      const fs::path file = repo / entry_path(i);
      fs::create_directories(file.parent_path());
      std::ofstream(file) << "changed " << i << "\n";
    }
    Sample out;
    out.output = run(repo, kStatusArgs);
    out.git_ms = git_ms(repo, kStatusArgs);
    return out;
  }();
  return sample;
}

// Two commits of 100,000 files, every file changed and one in ten renamed.
const std::string kNumstatArgs = "diff --numstat -z -M main~1 main";

const Sample& numstat_sample() {
  static const Sample sample = [] {
    const fs::path repo = init_repo("numstat");
    std::string s;
    commit_header(s, "main", 1, 0);
    data(s, "before\n");
    for (int i = 0; i < kEntries; ++i) {
      s += "M 100644 inline " + entry_path(i) + "\n";
      data(s, "line a " + std::to_string(i) + "\nline b\nline c\nline d\nline e\n");
    }
    commit_header(s, "main", 2, 60);
    data(s, "after\n");
    s += "from :1\ndeleteall\n";
    for (int i = 0; i < kEntries; ++i) {
      const std::string path = i % 10 == 0 ? "renamed/" + entry_path(i) : entry_path(i);
      s += "M 100644 inline " + path + "\n";
      data(s, "line a " + std::to_string(i) + "\nline b\nline c\nline d\nline e\nline f\n");
    }
    feed(repo, "fast-import --quiet", s);
    Sample out;
    out.output = run(repo, kNumstatArgs);
    out.git_ms = git_ms(repo, kNumstatArgs);
    return out;
  }();
  return sample;
}

// 100,000 commits of a project with feature branches: up to eight features
// live at once, each starts from main, takes commits, and is merged back
// (every twentieth merge is an octopus of up to three features); main takes
// commits of its own and a tag every thousand commits.
const std::string kLogArgs =
    "log --topo-order --branches --remotes --tags --decorate=short "
    "--format=%x1e%H%x1f%h%x1f%s%x1f%b%x1f%an%x1f%ae%x1f%cn%x1f%ce%x1f%aI%x1f%cI%x1f%P%x1f%D%x1f%G?";

const Sample& log_sample() {
  static const Sample sample = [] {
    const fs::path repo = init_repo("log");
    struct Feature {
      std::string branch;
      int tip;
    };
    std::uint64_t seed = 42;
    const auto next = [&seed](std::uint64_t bound) {
      seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
      return (seed >> 33) % bound;
    };
    std::string s;
    std::vector<Feature> features;
    int main_tip = 0, started = 0, merges = 0;
    const auto commit = [&](const std::string& branch, int mark, const std::vector<int>& parents) {
      commit_header(s, branch, mark, mark);
      data(s, "commit " + std::to_string(mark) + " on " + branch + "\n\nBody line one\nBody line two\n");
      for (std::size_t k = 0; k < parents.size(); ++k) {
        s += (k == 0 ? "from :" : "merge :") + std::to_string(parents[k]) + "\n";
      }
      s += "\n";
    };
    for (int mark = 1; mark <= kCommits; ++mark) {
      const auto roll = next(100);
      if (mark > 1 && (features.empty() || (roll < 6 && features.size() < 8))) {
        features.push_back({"feature-" + std::to_string(++started), mark});
        commit(features.back().branch, mark, {main_tip});
      } else if (mark > 1 && roll < 16) {
        std::vector<int> parents = {main_tip};
        const std::size_t count = ++merges % 20 == 0 ? std::min<std::size_t>(3, features.size()) : 1;
        for (std::size_t k = 0; k < count; ++k) {
          const std::size_t pick = next(features.size());
          parents.push_back(features[pick].tip);
          features.erase(features.begin() + static_cast<std::ptrdiff_t>(pick));
        }
        commit("main", mark, parents);
        main_tip = mark;
      } else if (mark == 1 || roll < 35) {
        commit("main", mark, main_tip ? std::vector<int>{main_tip} : std::vector<int>{});
        main_tip = mark;
      } else {
        Feature& f = features[next(features.size())];
        commit(f.branch, mark, {f.tip});
        f.tip = mark;
      }
      if (mark % 1000 == 0) s += "reset refs/tags/v" + std::to_string(mark / 1000) + "\nfrom :" + std::to_string(main_tip) + "\n\n";
    }
    feed(repo, "fast-import --quiet", s);
    Sample out;
    out.output = run(repo, kLogArgs);
    out.git_ms = git_ms(repo, kLogArgs);
    return out;
  }();
  return sample;
}

// A file of 133,000 lines whose new version edits one line in ten and
// moves a six-line block (re-indented) three segments down every thirtieth
// segment: a unified diff of about 5 MB in some 13,000 hunks.
const std::string kDiffArgs = "diff --no-ext-diff --src-prefix=a/ --dst-prefix=b/ main~1 main -- big.txt";

const Sample& diff_sample() {
  static const Sample sample = [] {
    const fs::path repo = init_repo("diff");
    constexpr int kSegment = 10;
    constexpr int kSegments = 13300;
    const auto old_line = [](int i) {
      return "    value_" + std::to_string(i % 5000) + " = compute(" + std::to_string(i * 31 % 997) + ", \"" +
             std::to_string(i) + "\");";
    };
    std::string old_text, new_text;
    for (int i = 0; i < kSegment * kSegments; ++i) old_text += old_line(i) + "\n";
    for (int k = 0; k < kSegments; ++k) {
      const bool moved_away = k % 30 == 0 && k + 3 < kSegments;
      for (int j = 0; j < kSegment; ++j) {
        const int i = k * kSegment + j;
        if (moved_away && j < 6) continue;
        new_text += old_line(i) + (!moved_away && j == 5 ? " // edited\n" : "\n");
        if (k % 30 == 3 && j == 8) {
          for (int m = 0; m < 6; ++m) new_text += "  " + old_line((k - 3) * kSegment + m) + "\n";
        }
      }
    }
    std::string s;
    commit_header(s, "main", 1, 0);
    data(s, "old\n");
    s += "M 100644 inline big.txt\n";
    data(s, old_text);
    commit_header(s, "main", 2, 60);
    data(s, "new\n");
    s += "from :1\nM 100644 inline big.txt\n";
    data(s, new_text);
    feed(repo, "fast-import --quiet", s);
    Sample out;
    out.output = run(repo, kDiffArgs);
    out.git_ms = git_ms(repo, kDiffArgs);
    return out;
  }();
  return sample;
}

// The first `fraction` of the records of `text`, cut after a separator.
std::string_view head_records(const std::string& text, char sep, int percent, bool sep_starts_record = false) {
  if (percent >= 100) return text;
  std::size_t cut = text.size() * static_cast<std::size_t>(percent) / 100;
  cut = text.find(sep, cut);
  if (cut == std::string::npos) return text;
  return std::string_view(text).substr(0, sep_starts_record ? cut : cut + 1);
}

template <class Parse>
void measure(benchmark::State& state, const Sample& sample, std::string_view input, Parse&& parse) {
  double parse_ms = 0;
  std::size_t peak = 0;
  for (auto _ : state) {
    const std::size_t base = g_live;
    g_peak = g_live;
    const auto start = Clock::now();
    auto result = parse(input);
    parse_ms += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    peak = std::max(peak, g_peak - base);
    benchmark::DoNotOptimize(result);
  }
  const double per_iteration = parse_ms / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(input.size()) * state.iterations());
  state.counters["input_MB"] = static_cast<double>(input.size()) / 1e6;
  state.counters["parse_ms"] = per_iteration;
  state.counters["peak_per_input_byte"] = static_cast<double>(peak) / static_cast<double>(input.size());
  if (input.size() == sample.output.size()) {
    state.counters["git_ms"] = sample.git_ms;
    state.counters["git_over_parse"] = sample.git_ms / per_iteration;
  }
}

void BM_StatusPorcelainV2(benchmark::State& state) {
  const Sample& s = status_sample();
  const auto input = head_records(s.output, '\0', static_cast<int>(state.range(0)));
  std::size_t entries = 0;
  measure(state, s, input, [&](std::string_view in) {
    auto status = parsers::status_porcelain_v2(in);
    entries = status.staged.size() + status.unstaged.size() + status.untracked.size();
    return status;
  });
  state.counters["entries"] = static_cast<double>(entries);
}

void BM_NumstatZ(benchmark::State& state) {
  const Sample& s = numstat_sample();
  // Renames span three pieces; cutting at a row that ends with a digit count
  // field keeps the prefix well formed enough for a size comparison.
  const auto input = head_records(s.output, '\0', static_cast<int>(state.range(0)));
  std::size_t rows = 0;
  measure(state, s, input, [&](std::string_view in) {
    auto r = parsers::numstat_z(in);
    rows = r.size();
    return r;
  });
  state.counters["entries"] = static_cast<double>(rows);
}

void BM_LogRecordsWithLanes(benchmark::State& state) {
  const Sample& s = log_sample();
  const auto input = head_records(s.output, '\x1e', static_cast<int>(state.range(0)), true);
  std::size_t commits = 0, lanes = 0;
  measure(state, s, input, [&](std::string_view in) {
    auto rows = parsers::log_records(in);
    commits = rows.size();
    for (const auto& r : rows) lanes = std::max<std::size_t>(lanes, r.lane + 1);
    return rows;
  });
  state.counters["commits"] = static_cast<double>(commits);
  state.counters["lanes"] = static_cast<double>(lanes);
}

void BM_DiffUnifiedWithMovedBlocks(benchmark::State& state) {
  const Sample& s = diff_sample();
  std::size_t hunks = 0, moved = 0;
  measure(state, s, s.output, [&](std::string_view in) {
    auto diff = parsers::diff_unified(in, "big.txt", false);
    parsers::mark_moved_blocks(diff);
    hunks = diff.hunks.size();
    moved = 0;
    for (const auto& h : diff.hunks) {
      for (const auto& l : h.lines) moved += l.moved_block_id.has_value();
    }
    return diff;
  });
  state.counters["hunks"] = static_cast<double>(hunks);
  state.counters["moved_lines"] = static_cast<double>(moved);
}

// The two halves of the diff benchmark on their own.
void BM_DiffUnifiedOnly(benchmark::State& state) {
  const Sample& s = diff_sample();
  measure(state, s, s.output, [](std::string_view in) { return parsers::diff_unified(in, "big.txt", false); });
}

void BM_MarkMovedBlocksOnly(benchmark::State& state) {
  const git_domain::FileDiff parsed = parsers::diff_unified(diff_sample().output, "big.txt", false);
  for (auto _ : state) {
    state.PauseTiming();
    git_domain::FileDiff diff = parsed;
    state.ResumeTiming();
    parsers::mark_moved_blocks(diff);
    benchmark::DoNotOptimize(diff);
  }
}

BENCHMARK(BM_StatusPorcelainV2)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NumstatZ)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LogRecordsWithLanes)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DiffUnifiedWithMovedBlocks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DiffUnifiedOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MarkMovedBlocksOnly)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  char tmpl[] = "/tmp/kovra-parsers-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  g_root = tmpl;
  std::atexit(cleanup);
  // A fixed, isolated git environment: no user or system configuration.
  const fs::path home = g_root / "home";
  fs::create_directories(home);
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
  setenv("GIT_CONFIG_GLOBAL", "/dev/null", 1);
  setenv("GIT_OPTIONAL_LOCKS", "0", 1);
  setenv("LC_ALL", "C", 1);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
