// The step runner: one planned git command, its record and its outcome.

#include "step_runner.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "git_domain/events.hpp"
#include "git_domain/record.hpp"
#include "git_domain/text.hpp"
#include "git_native_adapter/cli.hpp"
#include "git_native_adapter/git_cli.hpp"
#include "git_native_adapter/redact.hpp"

namespace operation_orchestrator::exec {

namespace fs = std::filesystem;
using git_domain::fail;
using git_domain::Result;

namespace {

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Removes a scratch folder (and everything in it) when the step ends, on
// every path; a failure to remove is ignored.
class ScratchDir {
 public:
  explicit ScratchDir(fs::path path) : path_(std::move(path)) {}
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  ~ScratchDir() {
    if (!path_.empty()) {
      std::error_code ec;
      fs::remove_all(path_, ec);
    }
  }

 private:
  fs::path path_;
};

// Writes a whole file; the system error on failure.
std::expected<void, std::string> write_whole(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return std::unexpected(std::error_code(errno, std::generic_category()).message());
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.flush();
  if (!out) return std::unexpected(std::error_code(errno, std::generic_category()).message());
  return {};
}

bool is_commit_id(std::string_view text) {
  return (text.size() == 40 || text.size() == 64) && git_domain::text::is_hex(text);
}

std::string joined(const std::vector<std::string>& args) {
  std::string out = "git";
  for (const std::string& a : args) {
    out += ' ';
    out += a;
  }
  return out;
}

bool push_rejected_for_staleness(std::string_view stderr_text) {
  const std::string lower = git_domain::text::ascii_lower(stderr_text);
  return lower.find("non-fast-forward") != std::string::npos || lower.find("fetch first") != std::string::npos ||
         lower.find("stale info") != std::string::npos;
}

}  // namespace

std::string truncate(std::string_view text, std::size_t limit) {
  std::string redacted = git_native_adapter::redact::redact(git_domain::text::trim(text));
  if (redacted.size() <= limit) return redacted;
  std::size_t cut = limit;
  while (cut > 0 && is_continuation_byte(redacted[cut])) --cut;
  redacted.resize(cut);
  redacted += "\xE2\x80\xA6";  // "…"
  return redacted;
}

std::chrono::seconds command_timeout(CommandClass cls) {
  switch (cls) {
    case CommandClass::Network:
      return std::chrono::minutes(15);
    case CommandClass::WorkingTree:
      return std::chrono::minutes(5);
    case CommandClass::Quick:
      break;
  }
  return git_native_adapter::kDefaultTimeout;
}

std::string shell_quote(std::string_view word) {
  std::string out = "'";
  for (const char c : word) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

std::string sequence_editor_script(std::string_view todo_path) {
  return "#!/bin/sh\ncp " + shell_quote(todo_path) + " \"$1\"\n";
}

Result<StepRun> run_planned(const repo_reads::GitCli& git, const PlannedCommand& command, const std::string& repository_id,
                            const checkpoint_store::CheckpointStore& checkpoints, const EnvPairs& env) {
  StepRun run;
  // Asked once per git program file, not once per step, and only once the
  // command has ended: the record needs it no sooner. A thread asking it
  // beside the command was still starting as git started, and git's run
  // then took about 10 ms longer in the median on 100,000 files (its own
  // threads refreshing the index wait on the ones it shares the machine
  // with), where the one `git --version` of a program costs 1-2 ms.
  const auto recorded_version = [&git, &run] {
    const Result<std::string> version = git.known_version();
    run.record.git_version = version ? *version : std::string("unknown");
  };
  run.record.argv.reserve(command.args.size() + 1);
  run.record.argv.emplace_back("git");
  // Arguments can carry a URL with credentials; the journal keeps only the
  // redacted form.
  for (const std::string& arg : command.args) run.record.argv.push_back(git_native_adapter::redact::redact(arg));
  run.record.cwd = git_domain::text::utf8_lossy(git.cwd().string());
  run.record.backend = "native";

  EnvPairs run_env = env;
  std::optional<ScratchDir> scratch;
  if (command.rebase_todo) {
    KVR_TRY(const fs::path dir, checkpoints.temp_dir(repository_id));
    scratch.emplace(dir);
    const fs::path todo = dir / "todo.txt";
    const fs::path script = dir / "sequence-editor.sh";
    if (auto written = write_whole(todo, command.rebase_todo->todo_text); !written) {
      return fail(KvrError::store("cannot write rebase todo: " + written.error()));
    }
    const std::string todo_text_path = git_domain::text::utf8_lossy(todo.string());
    if (auto written = write_whole(script, sequence_editor_script(todo_text_path)); !written) {
      return fail(KvrError::store("cannot write sequence editor: " + written.error()));
    }
    ::chmod(script.c_str(), 0755);
    // Git runs the editor through the shell: quoted, a data folder whose
    // path holds blanks or quotes still names this one script.
    run_env.emplace_back("GIT_SEQUENCE_EDITOR", shell_quote(git_domain::text::utf8_lossy(script.string())));
    run_env.emplace_back("GIT_EDITOR", "true");
  }

  if (command.stdin_bytes && !run_env.empty()) {
    return fail(KvrError::operation_failed(
        "operation execution", "This operation cannot combine generated Git input with an execution environment."));
  }
  git_native_adapter::RunOptions options;
  options.env = run_env;
  options.timeout = command_timeout(command.traits.cls);
  options.exit_policy = git_native_adapter::ExitPolicy::allow_failure;
  if (command.stdin_bytes) options.input = std::string_view(*command.stdin_bytes);

  const auto started = std::chrono::steady_clock::now();
  auto output = git.run_with_options(command.args, options);
  const auto elapsed = std::chrono::steady_clock::now() - started;
  run.record.duration_ms =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  recorded_version();

  if (!output) {
    run.record.stderr_summary = output.error().to_text();
    run.outcome = fail(std::move(output).error());
    return run;
  }
  const std::string stdout_text = output->text();
  const bool commit_object = command.traits.role == commands::StepRole::CommitObject;
  if (commit_object) {
    const std::string id(git_domain::text::trim(stdout_text));
    if (is_commit_id(id)) run.generated_commit_oid = id;
  }
  run.record.exit_code = output->exit_code;
  if (command.traits.cls == CommandClass::Network) run.transfer_report = output->stderr;
  run.record.stdout_summary = truncate(stdout_text, kRecordSummaryLimit);
  run.record.stderr_summary = truncate(output->stderr, kRecordSummaryLimit);

  if (output->success()) {
    if (commit_object && !run.generated_commit_oid) {
      run.outcome = fail(
          KvrError::operation_failed("commit", "git commit-tree returned success without a full commit object id"));
    } else if (!git_domain::text::trim(stdout_text).empty()) {
      run.outcome = truncate(stdout_text, kResultSummaryLimit);
    } else {
      run.outcome = truncate(output->stderr, kResultSummaryLimit);
    }
    return run;
  }
  if (command.traits.role == commands::StepRole::Push && push_rejected_for_staleness(output->stderr)) {
    run.outcome = fail(KvrError::remote_non_fast_forward("the pushed branch", 0));
    return run;
  }
  // The command is named by its redacted form: an argument may hold a URL
  // with credentials, and this text reaches the user and the journal.
  // Git's own message and a next step travel in the details, so the failure
  // says why and what to do, not only that a command failed.
  const std::string reason = truncate(output->stderr, kErrorStderrLimit);
  run.outcome = fail(KvrError::git_command_failed(git_native_adapter::redact::redact(joined(command.args)),
                                                  output->exit_code, reason)
                         .with_details(git_domain::error::git_failure_details(reason)));
  return run;
}

std::uint32_t step_percent(std::uint32_t k, std::uint32_t n) { return git_domain::step_percent(k, n); }

void progress_step(OrchestratorEvents& events, const std::string& operation_id, std::uint32_t k, std::uint32_t n,
                   const std::string& label) {
  OperationProgressEvent event;
  event.operation_id = operation_id;
  event.status = "executing";
  event.percent = step_percent(k, n);
  event.phase = label;
  event.step = git_domain::OperationProgressStep{k, n, label};
  events.progress(event);
}

void progress(OrchestratorEvents& events, const OperationTransaction& transaction, std::uint32_t percent,
              const std::string& phase) {
  OperationProgressEvent event;
  event.operation_id = transaction.id;
  event.status = std::string(git_domain::json::to_text(transaction.status));
  event.percent = percent;
  event.phase = phase;
  events.progress(event);
}

}  // namespace operation_orchestrator::exec
