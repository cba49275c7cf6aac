// The step kinds of a recipe and the git runs they make.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "git_domain/log.hpp"
#include "git_domain/text.hpp"
#include "git_domain/time.hpp"
#include "git_native_adapter/redact.hpp"
#include "operation_journal/journal.hpp"
#include "operation_orchestrator/repo_queries.hpp"
#include "repair_recipes/runner.hpp"

namespace repair_engine::runner {

namespace {

namespace fs = std::filesystem;
using repair_recipes::RecipeStep;

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i != 0) out += separator;
    out += parts[i];
  }
  return out;
}

std::string first_chars(std::string_view text, std::size_t n) {
  return std::string(text.substr(0, git_domain::text::char_prefix_bytes(text, n)));
}

std::string octal(std::uint32_t mode) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%o", mode);
  return buffer;
}

// A value bound from evidence (a branch name or an object id) that git would
// read as an option is never passed on.
bool option_like(const std::string& value) { return value.starts_with('-'); }

void quarantine(StepState& state, const RecipeStep::CopyQuarantine& step) {
  constexpr std::string_view kind = "copy-quarantine";
  std::string name = step.entry;
  if (name.starts_with('<') && !state.evidence->locks.empty()) name = state.evidence->locks.front().path;
  const fs::path source = state.git_dir / name;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(source, ec))) {
    state.step_done(kind, name + " already absent");
    return;
  }
  const fs::path target = state.quarantine_dir / name;
  auto fail = [&](const std::error_code& error) {
    state.step_failed(kind, "cannot quarantine " + name + ": " + error.message());
  };
  fs::create_directories(target.parent_path(), ec);
  if (ec) return fail(ec);
  fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec);
  if (ec) return fail(ec);
  fs::remove(source, ec);
  if (ec) return fail(ec);
  state.step_done(kind, name + " quarantined");
}

void reconstruct_index(StepState& state, const RecipeStep::ReconstructIndex& step) {
  constexpr std::string_view kind = "reconstruct-index";
  struct Saved {
    std::uint32_t mode;
    std::string oid;
    std::string path;
  };
  std::vector<Saved> saved;
  if (step.restage) {
    for (const auto& entry : state.evidence->index.entries) {
      if (entry.stage == 0) saved.push_back({entry.mode, entry.oid, entry.path});
    }
  }

  const fs::path index = state.git_dir / "index";
  std::error_code ec;
  if (fs::exists(fs::symlink_status(index, ec))) {
    fs::remove(index, ec);
    if (ec) return state.step_failed(kind, "cannot remove corrupt index: " + ec.message());
  }
  const bool head_resolves = operation_orchestrator::gitops::rev_parse(*state.git, "HEAD").has_value();
  auto read = state.run_git(head_resolves ? std::vector<std::string>{"read-tree", "HEAD"}
                                          : std::vector<std::string>{"read-tree", "--empty"},
                            false);
  if (!read) return state.step_failed(kind, read.error());

  // Per-entry runs go through the caller's runner and are not journaled: a
  // large index must not grow the operation record.
  const git_native_adapter::GitCli& git = *state.context->git;
  std::uint32_t restored = 0;
  std::vector<std::string> unrestorable;
  for (std::size_t i = 0; i < saved.size() && i < kMaxRestagedEntries; ++i) {
    const Saved& entry = saved[i];
    auto exists = git.run_allow_failure({"cat-file", "-e", entry.oid});
    if (exists && exists->success()) {
      auto added = git.run_allow_failure(
          {"update-index", "--add", "--cacheinfo", octal(entry.mode) + "," + entry.oid + "," + entry.path});
      if (added && added->success()) {
        ++restored;
      } else {
        unrestorable.push_back(entry.path);
      }
      continue;
    }
    auto in_head = git.run_allow_failure({"ls-tree", "HEAD", "--", entry.path});
    const bool head_has_it =
        in_head && in_head->text().find_first_not_of(" \t\r\n\v\f") != std::string::npos;
    if (!head_has_it) unrestorable.push_back(entry.path);
  }

  std::string summary = "index rebuilt from HEAD; " + std::to_string(restored) + " staged path(s) restored";
  if (!unrestorable.empty()) {
    summary += "; " + std::to_string(unrestorable.size()) + " path(s) unrestorable (missing objects): " +
               join(unrestorable, ", ");
  }
  state.step_done(kind, std::move(summary));
  state.transaction->validation_results.push_back(
      {std::to_string(unrestorable.size()) + " staged blob(s) missing", unrestorable.empty()});
}

}  // namespace

std::expected<void, std::string> StepState::run_git(const std::vector<std::string>& args, bool network) {
  if (network) return std::unexpected("network steps are not executed: git " + join(args, " "));
  const auto started = std::chrono::steady_clock::now();
  auto out = git->run_allow_failure(args);
  const auto elapsed = std::chrono::steady_clock::now() - started;
  if (!out) return std::unexpected(out.error().to_text());

  git_domain::operations::CommandRecord record;
  record.argv.reserve(args.size() + 1);
  record.argv.emplace_back("git");
  record.argv.insert(record.argv.end(), args.begin(), args.end());
  record.cwd = git_domain::text::utf8_lossy(git->cwd().string());
  if (!git_version) {
    auto version = git->version();
    git_version = version ? *version : std::string("unknown");
  }
  record.git_version = *git_version;
  record.backend = "native";
  record.exit_code = out->exit_code;
  record.duration_ms =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  record.stdout_summary = first_chars(out->text(), kStdoutSummaryChars);
  const std::string stderr_text = git_native_adapter::redact::redact(out->stderr);
  record.stderr_summary = stderr_text;
  if (journal != nullptr) {
    // The record in the journal is what a later reader sees of this run;
    // losing it must not turn a repair that ran into one that did not.
    if (auto stored = journal->insert_command_record(transaction->id, record); !stored) {
      git_domain::log::warning("repair command record not journaled",
                               {{"operationId", transaction->id}, {"error", stored.error().to_text()}});
    }
  }
  transaction->command_records.push_back(std::move(record));
  if (!out->success()) return std::unexpected(stderr_text);
  return {};
}

void StepState::step_done(std::string_view kind, std::string summary) {
  git_domain::operations::OperationStep step;
  step.sequence = static_cast<std::uint32_t>(transaction->executed_steps.size() + 1);
  step.step_type = std::string(kind);
  step.status = git_domain::operations::StepStatus::Completed;
  const std::string now = git_domain::time::iso_now();
  step.started_at = now;
  step.completed_at = now;
  step.result_summary = std::move(summary);
  step.cancellation_behavior = git_domain::operations::CancellationBehavior::SafeBeforeStart;
  transaction->executed_steps.push_back(std::move(step));
}

void StepState::step_failed(std::string_view kind, const std::string& error) {
  git_domain::operations::OperationStep step;
  step.sequence = static_cast<std::uint32_t>(transaction->executed_steps.size() + 1);
  step.step_type = std::string(kind);
  step.status = git_domain::operations::StepStatus::Failed;
  const std::string now = git_domain::time::iso_now();
  step.started_at = now;
  step.completed_at = now;
  step.result_summary = error;
  step.cancellation_behavior = git_domain::operations::CancellationBehavior::SafeBeforeStart;
  transaction->executed_steps.push_back(std::move(step));
  if (!failure) failure = "step " + std::string(kind) + " failed: " + error;
}

void execute_step(StepState& state, const RecipeStep& step) {
  const std::string_view kind = step.kind();
  const auto& payload = step.payload;
  const git_native_adapter::GitCli& git = *state.git;

  if (const auto* s = std::get_if<RecipeStep::ReadParse>(&payload)) {
    state.step_done(kind, "read " + s->what);
  } else if (const auto* s = std::get_if<RecipeStep::CopyQuarantine>(&payload)) {
    quarantine(state, *s);
  } else if (const auto* s = std::get_if<RecipeStep::CreateTempRef>(&payload)) {
    const std::string target = operation_orchestrator::gitops::rev_parse(git, s->target).value_or(s->target);
    auto ran = state.run_git({"update-ref", s->ref, target}, false);
    if (!ran) return state.step_failed(kind, ran.error());
    state.step_done(kind, s->ref + " \u2192 " + target.substr(0, 7));
  } else if (const auto* s = std::get_if<RecipeStep::RunApprovedGit>(&payload)) {
    const auto [name, tip] = bound_branch(*state.context, *state.evidence);
    const std::vector<std::string> args = bind_argv(s->args, name, tip);
    for (std::size_t i = 0; i < args.size(); ++i) {
      if (args[i] != s->args[i] && option_like(args[i])) {
        return state.step_failed(kind, "refusing to pass \"" + args[i] + "\" to git: it reads as an option");
      }
    }
    auto ran = state.run_git(args, s->network);
    if (!ran) return state.step_failed(kind, ran.error());
    state.step_done(kind, "git " + join(args, " ") + " ok");
  } else if (std::holds_alternative<RecipeStep::RestoreFromCapsule>(payload)) {
    state.step_failed(kind,
                      "restore-from-capsule steps bind at the orchestrator restore path (P2), not used by the P0 "
                      "recipes");
  } else if (const auto* s = std::get_if<RecipeStep::RebuildDerivedCache>(&payload)) {
    auto ran = s->what.find("commit-graph") != std::string::npos
                   ? state.run_git({"commit-graph", "write"}, false)
                   : state.run_git({"maintenance", "run", "--task=" + s->what}, false);
    if (!ran) return state.step_failed(kind, ran.error());
    state.step_done(kind, "rebuilt " + s->what);
  } else if (const auto* s = std::get_if<RecipeStep::UpdateRefCompareSwap>(&payload)) {
    const auto current = operation_orchestrator::gitops::rev_parse(git, s->ref);
    const std::string value = operation_orchestrator::gitops::rev_parse(git, s->value).value_or(s->value);
    std::vector<std::string> args{"update-ref", s->ref, value};
    if (current) args.push_back(*current);
    auto ran = state.run_git(args, false);
    if (!ran) return state.step_failed(kind, ran.error());
    state.step_done(kind, s->ref + " updated (CAS)");
  } else if (const auto* s = std::get_if<RecipeStep::VerifyObject>(&payload)) {
    std::string object = s->object;
    if (object == repair_recipes::kTipPlaceholder) {
      if (auto tip = bound_branch(*state.context, *state.evidence).second) object = *tip;
    }
    if (option_like(object)) {
      return state.step_failed(kind, "object " + object + " does not verify: it reads as an option");
    }
    auto ran = state.run_git({"cat-file", "-t", object}, false);
    if (!ran) return state.step_failed(kind, "object " + object + " does not verify: " + ran.error());
    state.step_done(kind, "object " + object.substr(0, 7) + " verified");
  } else if (const auto* s = std::get_if<RecipeStep::ReconstructIndex>(&payload)) {
    reconstruct_index(state, *s);
  } else if (std::holds_alternative<RecipeStep::WorktreeRepair>(payload)) {
    auto ran = state.run_git({"worktree", "repair"}, false);
    if (!ran) return state.step_failed(kind, ran.error());
    state.step_done(kind, "worktree registrations repaired");
  } else if (const auto* s = std::get_if<RecipeStep::PromptUser>(&payload)) {
    state.step_failed(kind, "user input required: " + s->question);
  }
}

}  // namespace repair_engine::runner
