// Committing accepted composer groups and validating each new commit.

#include "semantic_composer/apply.hpp"

#include <cstdlib>

#include "git_domain/host_exec.hpp"
#include "git_domain/operations/operation_status.hpp"
#include "git_domain/text.hpp"
#include "git_native_adapter/child_process.hpp"
#include "git_native_adapter/git_cli.hpp"
#include "git_native_adapter/redact.hpp"
#include "operation_orchestrator/orchestrator.hpp"
#include "operation_orchestrator/repo_queries.hpp"

namespace semantic_composer::apply {

namespace {

using git_domain::KvrError;
using git_native_adapter::ChildProcess;
using git_native_adapter::Clock;

constexpr std::array<std::string_view, 3> kAllowedPrograms{"npm", "cargo", "pnpm"};

std::vector<std::string> split_white_space(std::string_view text) {
  std::vector<std::string> pieces;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = git_domain::text::find_white_space(text, at);
    if (end == std::string_view::npos) {
      pieces.emplace_back(text.substr(at));
      break;
    }
    if (end > at) pieces.emplace_back(text.substr(at, end - at));
    // Step over the white-space character, whatever its encoded length.
    const auto lead = static_cast<unsigned char>(text[end]);
    at = end + (lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2);
  }
  return pieces;
}

// The application's own PATH and HOME; nothing else reaches the program.
std::vector<std::pair<std::string, std::string>> validation_environment() {
  std::vector<std::pair<std::string, std::string>> env;
  for (const char* name : {"PATH", "HOME"}) {
    if (const char* value = std::getenv(name)) env.emplace_back(name, value);
  }
  return env;
}

std::string first_chars(std::string_view text, std::size_t count) {
  return std::string(text.substr(0, git_domain::text::char_prefix_bytes(text, count)));
}

}  // namespace

Result<std::vector<std::string>> parse_validation_command(std::string_view command) {
  std::vector<std::string> pieces = split_white_space(command);
  if (pieces.empty()) return git_domain::fail(KvrError::invalid_input("empty validation command"));
  if (std::find(kAllowedPrograms.begin(), kAllowedPrograms.end(), pieces.front()) == kAllowedPrograms.end()) {
    return git_domain::fail(KvrError::invalid_input("validation command \"" + pieces.front() +
                                                    "\" is not on the allowlist (pnpm/cargo/npm)"));
  }
  KVR_TRY(const auto program, git_domain::host_exec::developer_tool(pieces.front()));
  pieces.front() = program.string();
  return pieces;
}

Result<ValidationOutcome> run_validation(const git_native_adapter::GitCli& git, const std::vector<std::string>& argv,
                                         std::chrono::nanoseconds time_limit) {
  if (argv.empty() || !std::filesystem::path(argv.front()).is_absolute()) {
    return git_domain::fail(
        KvrError::invalid_input("a validation command must be an absolute program path; use parse_validation_command"));
  }
  git_native_adapter::ProcessSpec spec;
  spec.program = argv.front();
  spec.args.assign(argv.begin() + 1, argv.end());
  spec.cwd = git.cwd();
  spec.env = validation_environment();
  spec.stdin_mode = git_native_adapter::StdinMode::null_device;

  auto started = ChildProcess::spawn(spec);
  if (!started) {
    return git_domain::fail(KvrError::operation_failed("validation", "cannot start " + argv.front() + ": " + started.error()));
  }
  ChildProcess child = std::move(*started);
  if (auto r = child.capture_stdout(kValidationOutputKeep); !r) {
    return git_domain::fail(KvrError::operation_failed("validation", "cannot start " + argv.front() + ": " + r.error()));
  }
  if (auto r = child.capture_stderr(kValidationOutputKeep); !r) {
    return git_domain::fail(KvrError::operation_failed("validation", "cannot start " + argv.front() + ": " + r.error()));
  }

  const auto deadline = Clock::now() + time_limit;
  auto waited = child.wait_until(deadline);
  bool timed_out = false;
  if (waited.state == ChildProcess::WaitState::failed) {
    child.kill_and_reap();
    return git_domain::fail(
        KvrError::operation_failed("validation", "cannot wait for " + argv.front() + ": " + waited.error));
  }
  git_native_adapter::ExitStatus status = waited.status;
  if (waited.state == ChildProcess::WaitState::running) {
    timed_out = true;
    status = child.kill_and_reap();
  }
  const auto io = child.finish_io(Clock::now() + std::chrono::milliseconds(500));

  std::string combined = git_domain::text::utf8_lossy(io.stdout_bytes) + git_domain::text::utf8_lossy(io.stderr_bytes);
  if (timed_out) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(time_limit).count();
    combined = "stopped after " + std::to_string(seconds) + " seconds: " + combined;
  }
  ValidationOutcome outcome;
  outcome.argv = argv;
  outcome.output = first_chars(git_native_adapter::redact::redact(combined), kValidationOutputChars);
  outcome.ok = !timed_out && status.success();
  return outcome;
}

RollbackOffer build_offer(const CommitGroupProposal& failed, const std::vector<std::string>& created,
                          const std::optional<std::string>& previous_head) {
  return RollbackOffer{failed.id, created, previous_head.value_or("HEAD")};
}

Result<ApplyOutcome> apply_groups(operation_orchestrator::Orchestrator& orchestrator,
                                  const git_native_adapter::GitCli& git, const std::string& repository_id,
                                  const std::vector<CommitGroupProposal>& groups) {
  namespace gitops = operation_orchestrator::gitops;

  // Every command is checked before anything is staged.
  std::vector<std::vector<std::vector<std::string>>> commands(groups.size());
  for (std::size_t i = 0; i < groups.size(); ++i) {
    for (const std::string& text : groups[i].validation_commands) {
      KVR_TRY(auto argv, parse_validation_command(text));
      commands[i].push_back(std::move(argv));
    }
  }

  ApplyOutcome outcome;
  outcome.pre_oid = gitops::rev_parse(git, "HEAD");
  std::vector<std::string> created;

  for (std::size_t i = 0; i < groups.size(); ++i) {
    const CommitGroupProposal& group = groups[i];
    if (group.file_paths.empty()) {
      outcome.groups.push_back(GroupOutcome{group.id, std::nullopt, std::nullopt, "empty group"});
      continue;
    }
    KVR_TRY_STATUS(git.stage(group.file_paths));
    KVR_TRY(const auto transaction,
            orchestrator.execute_immediate(git, repository_id, git_domain::operations::OperationType::Commit,
                                           "Composer: " + group.purpose,
                                           {{"message", group.suggested_message},
                                            {"sign", "false"},
                                            {"intent", "composer group " + group.id}}));
    if (transaction.status != git_domain::operations::OperationStatus::Succeeded) {
      outcome.rollback_offer = build_offer(group, created, outcome.pre_oid);
      return outcome;
    }
    const auto head = gitops::rev_parse(git, "HEAD");
    if (!head) return git_domain::fail(KvrError::operation_failed("composer", "HEAD unreadable after commit"));
    created.push_back(*head);

    std::optional<ValidationOutcome> last;
    for (const auto& argv : commands[i]) {
      auto ran = run_validation(git, argv);
      last = ran ? std::move(*ran) : ValidationOutcome{argv, ran.error().summary(), false};
      if (!last->ok) {
        outcome.groups.push_back(GroupOutcome{group.id, *head, std::move(last), std::nullopt});
        outcome.rollback_offer = build_offer(group, created, outcome.pre_oid);
        return outcome;
      }
    }
    outcome.groups.push_back(GroupOutcome{group.id, *head, std::move(last), std::nullopt});
  }
  return outcome;
}

git_domain::json::Value to_value(const ApplyOutcome& outcome) { return git_domain::json::to_value(outcome); }

}  // namespace semantic_composer::apply
