// What a user meets on the generated repository of 100,000 commits and
// 100,001 files, through the application core assembled as the program
// assembles it (checkpoint store, policy evaluation, flight recorder), with
// only the requests the screens send. An action the user confirms is two
// waits, never waited for at once, and each is a row of its own: the click
// to the preview against git's read of what the preview tells, and the
// confirmation to the result against git's command; the whole action
// follows as information, with no goal.
//   first discard of one file in a core with no checkpoint of the
//   repository yet, and twelve more   vs  git status -- <path>;
//                                          git restore --worktree
//   first hard reset, and twelve more  vs  git status -uall;
//                                          git reset --hard HEAD~1
//   a discard's checkpoint over 20,000-entry reflogs, its time and bytes
//                                      vs  the same over the generated ones
//   undo of a one-file discard         vs  git apply of the same patch
//   undo of a hard reset               vs  git reset --hard back
//   first switch to a branch whose tip rewrites the 5 MB file, with its
//   checkpoint, and twelve more        vs  git status -uall; git switch
//   first staging of one file, and twelve more (one wait: it runs at the
//   click)                             vs  git add
// (The whole history's memory has a benchmark of its own,
// history_memory_bench: each of its samples is a process of its own.)
// Every action is timed, the first of a core included (no untimed warm-up
// runs before it); the program's action and the bare git alternate, each
// going first in turn, and each wait starts once the writes of the one
// before reached the disk. Every row reports its slowest beside its
// median, and meets its goal only when both do. The process counts come
// from the same actions through a core whose git logs every run; the
// flushes to disk of a change, from one more action of each side under
// strace. The hard-reset rows are followed by the bytes each reset's
// checkpoint keeps in the checkpoint store.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>

#include "core_support.hpp"

namespace {

using git_domain::operations::OperationType;
using kovra_bench::ActionFixture;
using kovra_bench::Core;
using kovra_bench::Row;
namespace fs = std::filesystem;

constexpr double kDiscardGoal = 1.5;
constexpr double kResetGoal = 1.5;
constexpr double kSwitchGoal = 1.5;
constexpr double kStageGoal = 1.3;
constexpr double kUndoDiscardGoal = 2.0;
constexpr double kUndoResetGoal = 1.5;

// Fresh cores timed for a first action, and the length of a run.
constexpr int kFirstSamples = 3;
constexpr int kRunLength = 12;
constexpr int kUndoSamples = 5;

std::vector<Row> g_rows;
// The bytes of each timed hard reset's checkpoint folder.
std::vector<double> g_reset_capsule_bytes;

ActionFixture& fixture() {
  static ActionFixture f;
  return f;
}

// Every row is judged by its slowest action as well as its median: the
// first of a core is one a user meets as often as any.
Row row_of(std::string name, double goal, std::string baseline) {
  Row row;
  row.name = std::move(name);
  row.goal = goal;
  row.baseline = std::move(baseline);
  row.judge_worst = true;
  return row;
}

double timed(const std::function<void()>& action) {
  kovra_bench::settle_writes();
  const auto start = kovra_bench::Clock::now();
  action();
  return kovra_bench::ms_since(start);
}

// A different small file for every action, so no action finds the work of
// the one before.
int next_file() {
  static int n = 5000;
  n += 37;
  return n;
}

// The bytes of the files of the checkpoint `id`, found among the cores'
// data folders under `base`.
double capsule_bytes(const fs::path& base, const std::string& id) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(base, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->path().filename() != id || !it->is_directory()) continue;
    std::uintmax_t total = 0;
    for (const auto& file : fs::recursive_directory_iterator(it->path(), ec)) {
      if (file.is_regular_file()) total += file.file_size();
    }
    return static_cast<double>(total);
  }
  std::cerr << "the checkpoint " << id << " is not in the store\n";
  std::exit(1);
}

void finish(benchmark::State& state, Row row) {
  for (auto _ : state) state.SetIterationTime(row.app() / 1000.0);
  kovra_bench::report_counters(state, row);
  state.counters["worst_ms"] = row.worst();
  g_rows.push_back(std::move(row));
}

// ---- discard and hard reset: the first of a core, then a run -----------------------

// A user waits twice for an action they confirm: from the click to its
// preview, and from the confirmation to its result; the two are never
// waited for at once, so each is a row of its own against git's own
// work of the same kind (the read that tells what the preview tells, and
// the command), and the whole action is shown beside them for
// information only.
struct Timings {
  std::vector<double> preview, result, whole;
};

struct GitTimings {
  double read = 0;     // git's read of what the preview shows
  double command = 0;  // git's command doing the change
};

struct Action {
  std::function<void(ActionFixture&, Core&, Timings&)> app;  // times itself, its setup untimed
  std::function<GitTimings(ActionFixture&)> git;
  // Gives the whole action once, for the process and flush counts.
  std::function<void(ActionFixture&, Core&)> app_once;
  std::function<void(ActionFixture&)> git_once;
};

void record(Timings& t, const ActionFixture::Waits& waits) {
  t.preview.push_back(waits.preview_ms);
  t.result.push_back(waits.result_ms);
  t.whole.push_back(waits.preview_ms + waits.result_ms);
}

Action discard_action() {
  const auto app = [](ActionFixture& f, Core& c) {
    const int file = next_file();
    f.edit(file);
    return f.plan_then_execute(c, OperationType::Discard,
                               kovra_bench::paths_param({kovra_bench::spread_file_path(file)}));
  };
  const auto git = [](ActionFixture& f) {
    const int file = next_file();
    f.edit(file);
    const std::string path = kovra_bench::spread_file_path(file);
    GitTimings out;
    out.read = f.timed_bare({"status", "--porcelain=v2", "--", path});
    out.command = f.timed_bare({"restore", "--worktree", "--", path});
    return out;
  };
  return {[app](ActionFixture& f, Core& c, Timings& t) { record(t, app(f, c)); }, git,
          [app](ActionFixture& f, Core& c) { (void)app(f, c); }, [git](ActionFixture& f) { (void)git(f); }};
}

Action reset_action() {
  const auto app = [](ActionFixture& f, Core& c) {
    f.edit(next_file());
    f.bare({"commit", "-q", "-a", "-m", "to reset"});
    return f.plan_then_execute(c, OperationType::Reset, {{"mode", "hard"}, {"target", "HEAD~1"}});
  };
  const auto git = [](ActionFixture& f) {
    f.edit(next_file());
    f.bare({"commit", "-q", "-a", "-m", "to reset"});
    GitTimings out;
    out.read = f.timed_bare({"status", "--porcelain=v2", "--untracked-files=all"});
    out.command = f.timed_bare({"reset", "-q", "--hard", "HEAD~1"});
    return out;
  };
  return {[app](ActionFixture& f, Core& c, Timings& t) {
            const auto waits = app(f, c);
            record(t, waits);
            g_reset_capsule_bytes.push_back(capsule_bytes(f.base, waits.run.checkpoint_id.value_or("")));
          },
          git, [app](ActionFixture& f, Core& c) { (void)app(f, c); }, [git](ActionFixture& f) { (void)git(f); }};
}

// The rows of one stretch of actions (the first of fresh cores, or a run):
// the preview's wait, the result's wait, and the whole action.
struct Rows {
  Row preview, result, whole;
  // An action with no preview to read (`read` empty) runs at the click:
  // its one wait is its result.
  bool confirmed;
  Rows(const std::string& what, double goal, const std::string& read, const std::string& command)
      : preview(row_of("click -> preview: " + what, goal, read)),
        result(row_of((read.empty() ? "click -> result: " : "confirm -> result: ") + what, goal, command)),
        whole(row_of("whole action: " + what, 0, read.empty() ? command : read + ", then " + command)),
        confirmed(!read.empty()) {}
  // One pair: the program's action and git's, the side that goes first
  // alternating.
  void pair(const Action& action, ActionFixture& f, Core& c) {
    Timings t;
    GitTimings g;
    if (whole.git_ms.size() % 2 == 0) {
      action.app(f, c, t);
      g = action.git(f);
    } else {
      g = action.git(f);
      action.app(f, c, t);
    }
    preview.app_ms.push_back(t.preview.back());
    result.app_ms.push_back(t.result.back());
    whole.app_ms.push_back(t.whole.back());
    preview.git_ms.push_back(g.read);
    result.git_ms.push_back(g.command);
    whole.git_ms.push_back(g.read + g.command);
  }
  void add_to(std::vector<Row>& out) {
    if (!confirmed) {
      result.processes = whole.processes;
      result.git_processes = 1;
      result.syncs = whole.syncs;
      out.push_back(std::move(result));
      return;
    }
    out.push_back(std::move(preview));
    out.push_back(std::move(result));
    out.push_back(std::move(whole));
  }
};

// The first action in fresh cores, then a run of more in the last of them;
// gives their rows. The program and bare git alternate which goes first.
void first_and_run(benchmark::State& state, const std::string& what, double goal, const std::string& read,
                   const std::string& command, Action (*make)()) {
  ActionFixture& f = fixture();
  const Action action = make();
  Rows first("first " + what + " (no earlier checkpoint)", goal, read, command);
  Rows run(what + ", " + std::to_string(kRunLength) + " more in a row", goal, read, command);
  std::optional<Core> core;
  for (int s = 0; s < kFirstSamples; ++s) {
    core.reset();
    core.emplace(f.fresh_core(false));
    first.pair(action, f, *core);
  }
  for (int i = 0; i < kRunLength; ++i) run.pair(action, f, *core);
  core.reset();

  Core counted = f.fresh_core(true);
  first.whole.processes = f.processes([&] { action.app_once(f, counted); }, first.whole.name);
  run.whole.processes = f.processes([&] { action.app_once(f, counted); }, run.whole.name);
  first.whole.git_processes = run.whole.git_processes = first.confirmed ? 2 : 1;
  {
    Core synced = f.fresh_core(false);
    const std::string git_syncs = kovra_bench::count_syncs([&] { action.git_once(f); });
    first.whole.syncs = kovra_bench::count_syncs([&] { action.app_once(f, synced); }) + " / " + git_syncs;
    run.whole.syncs = kovra_bench::count_syncs([&] { action.app_once(f, synced); }) + " / " + git_syncs;
  }
  for (auto _ : state) state.SetIterationTime(first.result.app() / 1000.0);
  kovra_bench::report_counters(state, first.result);
  state.counters["preview_ms"] = first.preview.app();
  state.counters["worst_ms"] = run.result.worst();
  first.add_to(g_rows);
  run.add_to(g_rows);
}

void BM_Discards(benchmark::State& state) {
  first_and_run(state, "discard of one file", kDiscardGoal, "git status -- <path>",
                "git restore --worktree -- <path>", discard_action);
}

void BM_HardResets(benchmark::State& state) {
  g_reset_capsule_bytes.clear();
  first_and_run(state, "hard reset to HEAD~1", kResetGoal, "git status -uall", "git reset --hard HEAD~1",
                reset_action);
  // The timed resets only: the counted and synced ones come after.
  g_reset_capsule_bytes.resize(kFirstSamples + kRunLength);
  state.counters["capsule_bytes"] = kovra_bench::percentile(g_reset_capsule_bytes, 0.5);
}

// ---- a checkpoint over a busy clone's reflogs ------------------------------------

// A busy clone's reflogs run to 20,000 entries: the same discard, its
// checkpoint taken over HEAD's and the branch's reflogs of that length and
// over the generated ones (a few entries), interleaved. A checkpoint keeps
// where a long reflog ended, not its entries, so neither its bytes nor its
// time grow with it.
constexpr int kLongReflogEntries = 20000;
constexpr double kLongReflogGoal = 1.1;

void BM_DiscardOverALongReflog(benchmark::State& state) {
  ActionFixture& f = fixture();
  Row row;
  row.name = "confirm -> result: discard of one file, " + std::to_string(kLongReflogEntries) +
             "-entry HEAD and branch reflogs";
  row.goal = kLongReflogGoal;
  row.baseline = "the same discard over the generated reflogs";
  const std::string branch = f.bare_text({"symbolic-ref", "HEAD"});
  const fs::path logs = f.repo / ".git" / "logs";
  const std::vector<fs::path> reflogs = {logs / "HEAD", logs / branch};
  std::vector<std::string> as_generated;
  for (const fs::path& log : reflogs) {
    std::ifstream in(log, std::ios::binary);
    as_generated.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const std::string tip = f.bare_text({"rev-parse", "HEAD"});
  const std::string parent = f.bare_text({"rev-parse", "HEAD~1"});
  std::string older;
  for (int i = 0; i < kLongReflogEntries; ++i) {
    older += (i % 2 == 0 ? parent + " " + tip : tip + " " + parent) +
             " A U Thor <author@example.com> " + std::to_string(1600000000 + i) +
             " +0000\tcheckout: moving from main to topic-" + std::to_string(i) + "\n";
  }
  const auto write_reflogs = [&](bool long_ones) {
    for (std::size_t i = 0; i < reflogs.size(); ++i) {
      std::ofstream(reflogs[i], std::ios::binary | std::ios::trunc) << (long_ones ? older : "") << as_generated[i];
    }
  };
  std::vector<double> long_bytes, short_bytes;
  Core core = f.fresh_core(false);
  const auto discard = [&](bool long_ones, std::vector<double>& bytes) {
    write_reflogs(long_ones);
    const int file = next_file();
    f.edit(file);
    const auto waits =
        f.plan_then_execute(core, OperationType::Discard, kovra_bench::paths_param({kovra_bench::spread_file_path(file)}));
    bytes.push_back(capsule_bytes(f.base, waits.run.checkpoint_id.value_or("")));
    return waits.result_ms;
  };
  // The first checkpoint of a core asks git for what later ones find kept
  // (the first discard has a row of its own): neither side is charged it.
  (void)discard(false, short_bytes);
  short_bytes.clear();
  for (int i = 0; i < kRunLength; ++i) {
    kovra_bench::interleaved_pair(row, [&] { return discard(true, long_bytes); },
                                  [&] { return discard(false, short_bytes); });
  }
  write_reflogs(false);
  std::printf("checkpoint of a discard: median %.0f bytes over %d-entry reflogs (%.0f bytes of reflogs), %.0f over "
              "the generated ones\n",
              kovra_bench::percentile(long_bytes, 0.5), kLongReflogEntries,
              static_cast<double>(older.size() * 2 + as_generated[0].size() + as_generated[1].size()),
              kovra_bench::percentile(short_bytes, 0.5));
  state.counters["long_capsule_bytes"] = kovra_bench::percentile(long_bytes, 0.5);
  state.counters["capsule_bytes"] = kovra_bench::percentile(short_bytes, 0.5);
  finish(state, std::move(row));
}

// ---- undo -------------------------------------------------------------------------

void BM_UndoDiscard(benchmark::State& state) {
  ActionFixture& f = fixture();
  // The first undo of a core is one of them.
  Row row = row_of("undo of a one-file discard", kUndoDiscardGoal, "git apply <the discarded patch>");
  const fs::path patch = f.base / "discarded.patch";
  Core core = f.fresh_core(false);
  Core counted = f.fresh_core(true);
  const auto app = [&](Core& c) {
    const int file = next_file();
    const std::string path = kovra_bench::spread_file_path(file);
    f.edit(file);
    const auto run = f.plan_and_execute(c, OperationType::Discard, kovra_bench::paths_param({path}));
    const double ms = timed([&] { f.undo(c, run); });
    f.bare({"checkout", "-q", "--", path});
    return ms;
  };
  const auto git = [&] {
    const int file = next_file();
    const std::string path = kovra_bench::spread_file_path(file);
    f.edit(file);
    kovra_bench::sh(f.repo, "git diff --binary -- '" + path + "' > '" + patch.string() + "'");
    f.bare({"restore", "--worktree", "--", path});
    const double ms = f.timed_bare({"apply", patch.string()});
    f.bare({"checkout", "-q", "--", path});
    return ms;
  };
  for (int s = 0; s < kUndoSamples; ++s) kovra_bench::interleaved_pair(row, [&] { return app(core); }, git);
  // Counted: the undo alone, after a discard in the counted core.
  {
    const int file = next_file();
    const std::string path = kovra_bench::spread_file_path(file);
    f.edit(file);
    const auto run =
        f.plan_and_execute(counted, OperationType::Discard, kovra_bench::paths_param({path}));
    row.processes = f.processes([&] { f.undo(counted, run); }, row.name);
    f.bare({"checkout", "-q", "--", path});
  }
  // The flushes of one undo and of one git apply.
  {
    const int file = next_file();
    const std::string path = kovra_bench::spread_file_path(file);
    f.edit(file);
    const auto run = f.plan_and_execute(core, OperationType::Discard, kovra_bench::paths_param({path}));
    row.syncs = kovra_bench::count_syncs([&] { f.undo(core, run); });
    f.bare({"checkout", "-q", "--", path});
    const int other = next_file();
    const std::string other_path = kovra_bench::spread_file_path(other);
    f.edit(other);
    kovra_bench::sh(f.repo, "git diff --binary -- '" + other_path + "' > '" + patch.string() + "'");
    f.bare({"restore", "--worktree", "--", other_path});
    row.syncs += " / " + kovra_bench::count_syncs([&] { f.bare({"apply", patch.string()}); });
    f.bare({"checkout", "-q", "--", other_path});
  }
  finish(state, std::move(row));
}

void BM_UndoHardReset(benchmark::State& state) {
  ActionFixture& f = fixture();
  Row row = row_of("undo of a hard reset", kUndoResetGoal, "git reset --hard <the commit before>");
  Core core = f.fresh_core(false);
  Core counted = f.fresh_core(true);
  const auto reset_through = [&](Core& c) {
    f.edit(next_file());
    f.bare({"commit", "-q", "-a", "-m", "to reset"});
    return f.plan_and_execute(c, OperationType::Reset, {{"mode", "hard"}, {"target", "HEAD~1"}});
  };
  const auto app = [&] {
    const auto run = reset_through(core);
    return timed([&] { f.undo(core, run); });
  };
  const auto git = [&] {
    f.edit(next_file());
    f.bare({"commit", "-q", "-a", "-m", "to reset"});
    const std::string before = f.bare_text({"rev-parse", "HEAD"});
    f.bare({"reset", "-q", "--hard", "HEAD~1"});
    return f.timed_bare({"reset", "-q", "--hard", before});
  };
  for (int s = 0; s < kUndoSamples; ++s) kovra_bench::interleaved_pair(row, app, git);
  const auto run = reset_through(counted);
  row.processes = f.processes([&] { f.undo(counted, run); }, "undo of a hard reset");
  finish(state, std::move(row));
}

// ---- switch and staging: the first of a core, then a run ---------------------------

// The branch whose tip rewrites the 5 MB file (every 50th line), forked
// from main's tip: a switch to it overwrites that file, and the checkpoint
// reads it whole.
const char* const kBigBranch = "bench-big";

void make_big_branch(ActionFixture& f) {
  f.bare({"switch", "-q", "-c", kBigBranch});
  std::ofstream(f.repo / kovra_bench::kBigPath, std::ios::trunc) << kovra_bench::big_file_text(true);
  f.bare({"commit", "-q", "-a", "-m", "rewrite the big file"});
  f.bare({"switch", "-q", "main"});
}

Action switch_action() {
  const auto app = [](ActionFixture& f, Core& c) {
    auto waits = f.plan_then_execute(c, OperationType::SwitchBranch, {{"ref", kBigBranch}});
    f.bare({"switch", "-q", "main"});
    return waits;
  };
  const auto git = [](ActionFixture& f) {
    GitTimings out;
    out.read = f.timed_bare({"status", "--porcelain=v2", "--untracked-files=all"});
    out.command = f.timed_bare({"switch", "-q", kBigBranch});
    f.bare({"switch", "-q", "main"});
    return out;
  };
  return {[app](ActionFixture& f, Core& c, Timings& t) { record(t, app(f, c)); }, git,
          [app](ActionFixture& f, Core& c) { (void)app(f, c); }, [git](ActionFixture& f) { (void)git(f); }};
}

// Staging runs at the click, with no preview: its one wait is the result.
Action stage_action() {
  const auto undo_edit = [](ActionFixture& f, const std::string& path) {
    f.bare({"reset", "-q", "--", path});
    f.bare({"checkout", "-q", "--", path});
  };
  const auto app = [undo_edit](ActionFixture& f, Core& c) {
    const int file = next_file();
    const std::string path = kovra_bench::spread_file_path(file);
    f.edit(file);
    const double ms = timed([&] { f.execute_direct(c, OperationType::Stage, kovra_bench::paths_param({path})); });
    undo_edit(f, path);
    return ms;
  };
  const auto git = [undo_edit](ActionFixture& f) {
    const int file = next_file();
    const std::string path = kovra_bench::spread_file_path(file);
    f.edit(file);
    GitTimings out;
    out.command = f.timed_bare({"add", "--", path});
    undo_edit(f, path);
    return out;
  };
  return {[app](ActionFixture& f, Core& c, Timings& t) {
            const double ms = app(f, c);
            t.preview.push_back(0);
            t.result.push_back(ms);
            t.whole.push_back(ms);
          },
          git, [app](ActionFixture& f, Core& c) { (void)app(f, c); }, [git](ActionFixture& f) { (void)git(f); }};
}

void BM_Switches(benchmark::State& state) {
  make_big_branch(fixture());
  first_and_run(state, "switch overwriting the 5 MB file", kSwitchGoal, "git status -uall", "git switch <branch>",
                switch_action);
}

void BM_Stages(benchmark::State& state) {
  first_and_run(state, "staging of one file", kStageGoal, "", "git add -- <path>", stage_action);
}

BENCHMARK(BM_Discards)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_HardResets)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_DiscardOverALongReflog)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_UndoDiscard)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_UndoHardReset)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Switches)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Stages)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  kovra_bench::print_summary(
      "first actions, runs, undo, switch and staging through the application core on 100,000 commits / 100,001 "
      "files",
      g_rows);
  if (!g_reset_capsule_bytes.empty()) {
    double total = 0;
    for (const double bytes : g_reset_capsule_bytes) total += bytes;
    std::printf("checkpoint kept by each hard reset to HEAD~1: median %.0f bytes, largest %.0f, %.0f for all %zu\n",
                kovra_bench::percentile(g_reset_capsule_bytes, 0.5),
                *std::max_element(g_reset_capsule_bytes.begin(), g_reset_capsule_bytes.end()), total,
                g_reset_capsule_bytes.size());
  }
  return 0;
}
