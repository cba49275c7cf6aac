// The step kinds of a recipe and the git runs they make.

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "git_domain/git_layout.hpp"
#include "git_domain/log.hpp"
#include "git_domain/text.hpp"
#include "git_domain/time.hpp"
#include "git_native_adapter/redact.hpp"
#include "operation_journal/journal.hpp"
#include "repo_reads/repo_queries.hpp"
#include "repair_engine/repository_processes.hpp"
#include "repair_recipes/runner.hpp"

namespace git_layout = git_domain::git_layout;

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

// Whether `relative` names a regular file below `git_dir` with no link on
// the way (and no ".." or absolute part).
bool contained_regular_file(const fs::path& git_dir, const std::string& relative) {
  const fs::path rel = fs::path(relative).lexically_normal();
  if (rel.empty() || rel.is_absolute()) return false;
  fs::path at = git_dir;
  struct stat st {};
  for (const auto& part : rel) {
    if (part == ".." || part == "." || part.empty()) return false;
    at /= part;
    if (::lstat(at.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return false;
  }
  return S_ISREG(st.st_mode);
}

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
  // Only a regular file reached without any link is moved: a lock name
  // that runs through a linked folder (or is itself a link) would make the
  // repair delete a file of some other project.
  if (!contained_regular_file(state.git_dir, name)) {
    return state.step_failed(kind, "refusing to quarantine " + name +
                                       ": it is not a regular file inside the git directory");
  }
  // The process evidence was read before the checkpoint was taken; a git
  // (or any program opening the lock) may have started since. Looked at
  // again at the last moment, a holder found for certain stops the move.
  if (name.ends_with(".lock")) {
    const std::optional<fs::path> work_dir = state.git ? std::optional<fs::path>(state.git->cwd()) : std::nullopt;
    for (const auto& holder : repair_engine::evidence::git_processes_in(state.git_dir, work_dir, "/proc", ::getpid(),
                                                                        {source})) {
      if (!holder.confirmed) continue;
      return state.step_failed(kind, "refusing to quarantine " + name + ": pid " + std::to_string(holder.pid) + " (" +
                                         holder.command + ") works in this repository now");
    }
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

// The staged entries of stage 0 as git lists them: "mode oid\tpath" each.
std::vector<std::string> staged_lines(const git_native_adapter::GitCli& git) {
  std::vector<std::string> out;
  auto listed = git.run_allow_failure({"ls-files", "--stage", "-z"});
  if (!listed || !listed->success()) return out;
  const std::string text = listed->text();
  std::size_t at = 0;
  while (at < text.size()) {
    auto end = text.find('\0', at);
    if (end == std::string::npos) end = text.size();
    const std::string_view record(text.data() + at, end - at);
    at = end + 1;
    // "<mode> <oid> <stage>\t<path>"
    const auto tab = record.find('\t');
    if (tab == std::string_view::npos) continue;
    const auto head = record.substr(0, tab);
    const auto last_blank = head.rfind(' ');
    if (last_blank == std::string_view::npos || head.substr(last_blank + 1) != "0") continue;
    out.push_back(std::string(head.substr(0, last_blank)) + "\t" + std::string(record.substr(tab + 1)));
  }
  std::sort(out.begin(), out.end());
  return out;
}

void reconstruct_index(StepState& state, const RecipeStep::ReconstructIndex& step) {
  constexpr std::string_view kind = "reconstruct-index";
  // Every entry of the damaged index, read again from the file itself (the
  // evidence keeps only the first few thousand): its quarantined copy when
  // an earlier step moved it, else the file in place.
  const fs::path index = git_layout::index(state.git_dir);
  const fs::path quarantined = git_layout::index(state.quarantine_dir);
  std::error_code ec;
  const fs::path original = fs::exists(fs::symlink_status(quarantined, ec)) ? quarantined : index;
  const std::size_t hash_bytes = state.evidence->object_format == "sha256" ? 32 : 20;
  std::optional<evidence::IndexFile> parsed;
  {
    std::ifstream in(original, std::ios::binary);
    if (in) {
      std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      parsed = evidence::parse_index_file(bytes, hash_bytes);
    }
  }
  const bool read_in_full = parsed && parsed->version != 0 && !parsed->truncated;
  std::vector<std::string> expected;  // "mode oid\tpath", sorted
  std::vector<std::pair<std::string, std::string>> saved;  // (record, oid)
  if (step.restage && parsed) {
    for (const auto& entry : parsed->entries) {
      if (entry.stage != 0) continue;
      std::string line = octal(entry.mode) + " " + entry.oid + "\t" + entry.path;
      expected.push_back(line);
      saved.emplace_back(std::move(line), entry.oid);
    }
  }
  std::sort(expected.begin(), expected.end());

  if (fs::exists(fs::symlink_status(index, ec))) {
    fs::remove(index, ec);
    if (ec) return state.step_failed(kind, "cannot remove corrupt index: " + ec.message());
  }
  const bool head_resolves = repo_reads::rev_parse(*state.git, "HEAD").has_value();
  auto read = state.run_git(head_resolves ? std::vector<std::string>{"read-tree", "HEAD"}
                                          : std::vector<std::string>{"read-tree", "--empty"},
                            false);
  if (!read) return state.step_failed(kind, read.error());

  // Which saved blobs still exist, in one run; then every entry whose blob
  // exists is staged again in one run. The runs go through the caller's
  // runner and are not journaled: a large index must not grow the record.
  const git_native_adapter::GitCli& git = *state.context->git;
  std::vector<std::string> unrestorable;
  std::string batch;
  for (const auto& [line, oid] : saved) batch += oid + "\n";
  std::vector<bool> present(saved.size(), false);
  if (!saved.empty()) {
    git_native_adapter::RunOptions options;
    options.exit_policy = git_native_adapter::ExitPolicy::allow_failure;
    options.stdout_cap = 256ULL * 1024 * 1024;
    options.input = batch;
    auto checked = git.run_with_options({"cat-file", "--batch-check=%(objectname)"}, options);
    if (checked && checked->success()) {
      const std::string answers = checked->text();
      std::size_t at = 0;
      for (std::size_t i = 0; i < saved.size() && at < answers.size(); ++i) {
        auto end = answers.find('\n', at);
        if (end == std::string::npos) end = answers.size();
        present[i] = std::string_view(answers).substr(at, end - at) == saved[i].second;
        at = end + 1;
      }
    }
  }
  // A submodule entry names a commit of the other repository, never an
  // object of this one.
  for (std::size_t i = 0; i < saved.size(); ++i) {
    if (saved[i].first.starts_with("160000 ")) present[i] = true;
  }
  std::string info;
  std::size_t restored = 0;
  for (std::size_t i = 0; i < saved.size(); ++i) {
    if (!present[i]) continue;
    info += saved[i].first;
    info.push_back('\0');
    ++restored;
  }
  if (!info.empty()) {
    git_native_adapter::RunOptions options;
    options.exit_policy = git_native_adapter::ExitPolicy::allow_failure;
    options.input = info;
    auto added = git.run_with_options({"update-index", "-z", "--index-info"}, options);
    if (!added || !added->success()) {
      return state.step_failed(kind, "cannot stage the saved entries again: " +
                                         (added ? added->stderr : added.error().to_text()));
    }
  }

  // What is staged now, against what was staged before: the repair is
  // healthy only when they are the same.
  const std::vector<std::string> now = staged_lines(git);
  std::vector<std::string> restorable_expected;
  for (std::size_t i = 0; i < saved.size(); ++i) {
    if (present[i]) restorable_expected.push_back(saved[i].first);
  }
  std::sort(restorable_expected.begin(), restorable_expected.end());
  const bool restorable_staged =
      std::includes(now.begin(), now.end(), restorable_expected.begin(), restorable_expected.end());
  // A lost blob is no loss when HEAD gave the path the very same entry.
  for (std::size_t i = 0; i < saved.size(); ++i) {
    if (present[i] || std::binary_search(now.begin(), now.end(), saved[i].first)) continue;
    unrestorable.push_back(saved[i].first.substr(saved[i].first.find('\t') + 1));
  }

  std::string summary = "index rebuilt from HEAD; " + std::to_string(restored) + " staged path(s) restored";
  if (!unrestorable.empty()) {
    summary += "; " + std::to_string(unrestorable.size()) + " path(s) unrestorable (missing objects): " +
               join(unrestorable, ", ");
  }
  state.step_done(kind, std::move(summary));
  auto& results = state.transaction->validation_results;
  results.push_back({std::to_string(unrestorable.size()) + " staged blob(s) missing", unrestorable.empty()});
  results.push_back({"All recoverable staged paths are staged again", restorable_staged});
  if (step.restage) {
    results.push_back({read_in_full ? "The staged content equals what was staged before the repair"
                                    : "The staged content before the repair could not be read in full",
                       read_in_full && now == expected});
  }
}

// The branch a create-temp-ref step makes: the named ref when it is free,
// else the first free "<ref>-2", "<ref>-3", ...; an earlier rescue is never
// overwritten.
std::optional<std::string> free_ref_name(const git_native_adapter::GitCli& git, const std::string& ref) {
  for (int n = 1; n <= 1000; ++n) {
    const std::string candidate = n == 1 ? ref : ref + "-" + std::to_string(n);
    auto out = git.run_allow_failure({"rev-parse", "--verify", "--quiet", candidate});
    if (out && !out->success()) return candidate;
  }
  return std::nullopt;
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
    const std::string target = repo_reads::rev_parse(git, s->target).value_or(s->target);
    const auto ref = free_ref_name(git, s->ref);
    if (!ref) return state.step_failed(kind, "no free name for " + s->ref);
    // The empty old value makes git refuse when the ref appeared meanwhile.
    auto ran = state.run_git({"update-ref", *ref, target, ""}, false);
    if (!ran) return state.step_failed(kind, ran.error());
    state.created_refs.push_back(*ref);
    state.step_done(kind, *ref + " \u2192 " + target.substr(0, 7));
  } else if (const auto* s = std::get_if<RecipeStep::RunApprovedGit>(&payload)) {
    const auto [name, tip] = bound_branch(*state.context, *state.evidence);
    // A step about the branches with an invalid upstream runs once for each
    // of them, naming it: without a name git would act on the checked-out
    // branch instead.
    std::vector<std::optional<std::string>> branches{std::nullopt};
    if (std::find(s->args.begin(), s->args.end(), repair_recipes::kUpstreamBranchPlaceholder) != s->args.end()) {
      branches.clear();
      for (auto& branch : branches_with_invalid_upstream(*state.evidence)) branches.emplace_back(std::move(branch));
      if (branches.empty()) return state.step_failed(kind, "no branch has an invalid upstream");
    }
    std::vector<std::string> done;
    for (const auto& branch : branches) {
      std::vector<std::string> args = bind_argv(s->args, name, tip);
      for (auto& arg : args) {
        if (arg == repair_recipes::kUpstreamBranchPlaceholder && branch) arg = *branch;
      }
      for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] != s->args[i] && option_like(args[i])) {
          return state.step_failed(kind, "refusing to pass \"" + args[i] + "\" to git: it reads as an option");
        }
      }
      auto ran = state.run_git(args, s->network);
      if (!ran) return state.step_failed(kind, ran.error());
      done.push_back("git " + join(args, " ") + " ok");
    }
    state.step_done(kind, join(done, "; "));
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
    const auto current = repo_reads::rev_parse(git, s->ref);
    const std::string value = repo_reads::rev_parse(git, s->value).value_or(s->value);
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
    // git can only repair a moved worktree when told where it is now.
    const auto paths = git.repo_paths();
    if (!paths || !paths->worktree) return state.step_failed(kind, "the main working tree is unknown");
    const auto moved = moved_worktree_locations(paths->common_dir, *paths->worktree);
    if (moved.empty()) return state.step_failed(kind, "the moved worktree's new location was not found");
    std::vector<std::string> args{"worktree", "repair"};
    for (const auto& path : moved) args.push_back(path.string());
    auto ran = state.run_git(args, false);
    if (!ran) return state.step_failed(kind, ran.error());
    state.step_done(kind, "worktree registrations repaired");
  } else if (const auto* s = std::get_if<RecipeStep::PromptUser>(&payload)) {
    state.step_failed(kind, "user input required: " + s->question);
  }
}

}  // namespace repair_engine::runner
