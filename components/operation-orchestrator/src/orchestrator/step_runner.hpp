#pragma once
// The step runner: carries out one planned git command of an executing
// operation and turns what happened into durable records: the command record
// for the journal, a short success summary or the error of the step, and,
// for the step that creates a commit object, the id of the new commit.
//
// Also the progress records the executor sends while it runs.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "checkpoint_store/checkpoint_store.hpp"
#include "git_domain/operations/transaction.hpp"
#include "git_domain/result.hpp"
#include "operation_orchestrator/command_builder.hpp"
#include "operation_orchestrator/services.hpp"

namespace operation_orchestrator::exec {

using commands::PlannedCommand;
using git_domain::KvrError;
using git_domain::operations::CommandRecord;
using EnvPairs = std::vector<std::pair<std::string, std::string>>;

// Byte limits of the texts that leave a step.
inline constexpr std::size_t kRecordSummaryLimit = 400;
inline constexpr std::size_t kResultSummaryLimit = 200;
inline constexpr std::size_t kErrorStderrLimit = 600;

// Trimmed, credentials redacted, and cut at a character boundary to at most
// `limit` bytes with "…" appended when cut.
std::string truncate(std::string_view text, std::size_t limit);

// How long one command of a class may run (its class is among the traits
// it was built with). Network transfers and commands that rewrite a large
// working tree get more than the 30-second default, which is meant for
// quick local plumbing.
using commands::CommandClass;
std::chrono::seconds command_timeout(CommandClass cls);

// The outcome of one step beside its record: a summary or the step's error.
struct StepRun {
  CommandRecord record;
  // Success summary (at most 200 bytes plus the cut mark) or the failure.
  git_domain::Result<std::string> outcome = std::string();
  std::optional<std::string> generated_commit_oid;  // only for a `StepRole::CommitObject` command
  // The whole standard error of a command that talks to a remote: its
  // report names the refs the transfer created.
  std::string transfer_report;
};

// Runs one materialised command. An error means the step could not be
// prepared: git was not started and nothing is recorded. A failing git is
// not an error here: it comes back as a record with a failed outcome.
git_domain::Result<StepRun> run_planned(const repo_reads::GitCli& git, const PlannedCommand& command,
                                        const std::string& repository_id,
                                        const checkpoint_store::CheckpointStore& checkpoints, const EnvPairs& env);

// The shell form of one word: enclosed in single quotes, each single quote
// inside written as '\'' so no character is special to the shell.
std::string shell_quote(std::string_view word);
// The two lines of the sequence-editor script that copies `todo_path` over
// the todo file git names as the script's first argument.
std::string sequence_editor_script(std::string_view todo_path);

// The percent of step k of n: min(90, 10 + k * 80 / max(n, 1)).
std::uint32_t step_percent(std::uint32_t k, std::uint32_t n);
// Sends the "executing" event of step k of n.
void progress_step(OrchestratorEvents& events, const std::string& operation_id, std::uint32_t k, std::uint32_t n,
                   const std::string& label);
// Sends a milestone of the transaction with its current status.
void progress(OrchestratorEvents& events, const OperationTransaction& transaction, std::uint32_t percent,
              const std::string& phase);

}  // namespace operation_orchestrator::exec
