#pragma once
// What the benchmarks of the user's actions share: an application core
// assembled as the program assembles it (checkpoint store, policy
// evaluation, flight recorder), over its own data folder and with the
// generated repository in its catalogue, and a fixture that edits that
// repository, runs bare git in it and drives the core the way the screens
// do (the preview, then its confirmation; staging at once; the undo of a
// run from its checkpoint). A step that fails ends the program: a figure
// of an action that did not happen means nothing.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app_core/app_core.hpp"
#include "app_core/provisioning/git_runtime.hpp"
#include "bench_support.hpp"
#include "git_domain/time.hpp"
#include "git_native_adapter/child_process.hpp"
#include "git_native_adapter/git_cli.hpp"

extern char** environ;

namespace kovra_bench {

class NoEvents final : public app_core::CoreEventSink {
 public:
  void emit(app_core::CoreEvent) override {}
};

// One application core over its own data folder, with the repository in
// its catalogue. A new one has no checkpoint of the repository yet.
struct Core {
  std::unique_ptr<app_core::AppCore> core;
  std::string repository_id;

  Core(const fs::path& data, const fs::path& git_program, const fs::path& repo) {
    app_core::git_runtime::ResolvedGitRuntime runtime;
    runtime.path = git_program;
    runtime.version = git_native_adapter::GitCli::probe_version(git_program).value_or("unknown");
    auto assembled = app_core::AppCore::assemble(data / "kovra" / "app.db", runtime, std::nullopt,
                                                 std::make_shared<NoEvents>(), {});
    if (!assembled) {
      std::cerr << "core: " << assembled.error().to_text() << "\n";
      std::exit(1);
    }
    core = std::move(*assembled);
    auto added = core->catalogue_add(repo.string());
    if (!added) {
      std::cerr << "catalogue: " << added.error().to_text() << "\n";
      std::exit(1);
    }
    repository_id = added->id;
    // The first refresh records the flight recorder's baseline, as opening
    // the repository's screen does.
    (void)core->repository_status(repository_id);
  }
};

template <class R>
void must(const R& result, const std::string& what) {
  if (!result) {
    std::cerr << what << " failed: " << result.error().debug_string() << "\n";
    std::exit(1);
  }
}

// Called, untimed, before every timed action of either side: the writes
// of the action before (a large tree's index is megabytes, which the file
// system starts writing out as soon as git renames it into place) reach the
// disk first, as they have long done by a user's next click. Otherwise the
// first flush an action makes, the program's record of a run or its
// checkpoint, waits in the disk's queue behind the other side's index,
// and one side is charged with the other's writes.
inline void settle_writes() { ::sync(); }

struct ActionFixture {
  fs::path base;
  fs::path repo;
  std::string git_program;
  std::optional<CountingGit> counting;
  std::vector<std::string> env;
  int counter = 0;

  ActionFixture() {
    git_native_adapter::ignore_sigpipe();
    char templ[] = "/tmp/kovra-core-bench-XXXXXX";
    base = ::mkdtemp(templ);
    adopt_home(base / "home");
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    repo = repository_100k();
    git_program = git_on_path();
    counting.emplace(base / "counting", git_program);
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    env.emplace_back("LC_ALL=C");
  }

  ActionFixture(const ActionFixture&) = delete;
  ActionFixture& operator=(const ActionFixture&) = delete;

  ~ActionFixture() {
    std::error_code ec;
    fs::remove_all(base, ec);
  }

  // A core over a new data folder: the timed one runs the real git, the
  // counted one the git that logs every run.
  Core fresh_core(bool counted) {
    return Core(base / ("core-" + std::to_string(++counter)), counted ? counting->program().string() : git_program,
                repo);
  }

  void edit(int file) { std::ofstream(repo / spread_file_path(file), std::ios::app) << "edit " << ++counter << "\n"; }

  // One git process spawned directly, as the runner would; setup steps and
  // the timed bare side both go through here, and a failure ends the run.
  void bare(const std::vector<std::string>& args) const {
    const int status = run_drained(git_program, args, env, repo);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::cerr << "git " << args.front() << " failed\n";
      std::exit(1);
    }
  }

  // A bare git's standard output, its trailing blanks removed.
  [[nodiscard]] std::string bare_text(const std::vector<std::string>& args) const {
    std::string command = "cd '" + repo.string() + "' && git";
    for (const auto& arg : args) command += " '" + arg + "'";
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
      char buffer[4096];
      std::size_t n = 0;
      while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
      ::pclose(pipe);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
  }

  // The time a bare git run takes, started after `setup`.
  double timed_bare(const std::vector<std::string>& args) const {
    settle_writes();
    const auto start = Clock::now();
    bare(args);
    return ms_since(start);
  }

  [[nodiscard]] git_domain::operations::PlanOperationRequest request(
      const Core& c, git_domain::operations::OperationType type, git_domain::operations::Parameters params) {
    git_domain::operations::PlanOperationRequest out;
    out.request_id = "bench-" + std::to_string(++counter);
    out.repository_id = c.repository_id;
    out.type = type;
    out.intent = "bench";
    out.parameters = std::move(params);
    return out;
  }

  // Plans and executes as the operation screen does: the preview, then its
  // confirmation. The run must succeed; gives its transaction.
  git_domain::operations::OperationTransaction plan_and_execute(Core& c, git_domain::operations::OperationType type,
                                                                git_domain::operations::Parameters params) {
    auto preview = c.core->operation_plan(request(c, type, std::move(params)));
    must(preview, "operation_plan");
    auto done = c.core->operation_execute({preview->operation_id.value_or(""), git_domain::time::iso_now()});
    must(done, "operation_execute");
    if (done->status != git_domain::operations::OperationStatus::Succeeded) {
      std::cerr << "operation_execute: " << done->redacted_error.value_or("not succeeded") << "\n";
      std::exit(1);
    }
    return std::move(*done);
  }

  // The two waits of an action a user confirms, each timed on its own
  // after the writes before it reached the disk, as a user reading the
  // preview gives them time to: the click to the preview (the plan) and
  // the confirmation to the result (the run). The run must succeed.
  struct Waits {
    double preview_ms = 0;
    double result_ms = 0;
    git_domain::operations::OperationTransaction run;
  };
  Waits plan_then_execute(Core& c, git_domain::operations::OperationType type,
                          git_domain::operations::Parameters params) {
    Waits out;
    auto asked = request(c, type, std::move(params));
    settle_writes();
    auto start = Clock::now();
    auto preview = c.core->operation_plan(std::move(asked));
    out.preview_ms = ms_since(start);
    must(preview, "operation_plan");
    settle_writes();
    start = Clock::now();
    auto done = c.core->operation_execute({preview->operation_id.value_or(""), git_domain::time::iso_now()});
    out.result_ms = ms_since(start);
    must(done, "operation_execute");
    if (done->status != git_domain::operations::OperationStatus::Succeeded) {
      std::cerr << "operation_execute: " << done->redacted_error.value_or("not succeeded") << "\n";
      std::exit(1);
    }
    out.run = std::move(*done);
    return out;
  }

  // Stages or unstages at once, as the working-tree screen does.
  void execute_direct(Core& c, git_domain::operations::OperationType type, git_domain::operations::Parameters params) {
    auto done = c.core->operation_execute_direct(request(c, type, std::move(params)));
    must(done, "operation_execute_direct");
    if (done->status != git_domain::operations::OperationStatus::Succeeded) {
      std::cerr << "operation_execute_direct: " << done->redacted_error.value_or("not succeeded") << "\n";
      std::exit(1);
    }
  }

  // The undo the operations screen offers after a run: the complete
  // restore of the run's checkpoint.
  void undo(Core& c, const git_domain::operations::OperationTransaction& run) {
    if (!run.checkpoint_id) {
      std::cerr << "the run took no checkpoint to undo it from\n";
      std::exit(1);
    }
    git_domain::operations::RestoreRequest restore;
    restore.repository_id = c.repository_id;
    restore.checkpoint_id = run.checkpoint_id;
    restore.domains = {git_domain::operations::CapsuleDomain::Complete};
    auto done = c.core->operation_restore(restore);
    must(done, "operation_restore");
    if (done->status != git_domain::operations::OperationStatus::Succeeded) {
      std::cerr << "operation_restore: " << done->redacted_error.value_or("not succeeded") << "\n";
      std::exit(1);
    }
  }

  // The git processes `action` starts through the counted core.
  template <class F>
  double processes(F&& action, const std::string& heading = "action") {
    counting->clear();
    action();
    counting->keep_runs(heading);
    return counting->runs();
  }
};

// The parameters naming `paths`, as the screens send them.
inline git_domain::operations::Parameters paths_param(std::vector<std::string> paths) {
  git_domain::operations::Parameters out;
  out.paths = std::move(paths);
  return out;
}

}  // namespace kovra_bench
