#include "arms.hpp"
#include "git_domain/fill.hpp"
#include "git_domain/text.hpp"
#include "git_native_adapter/git_cli.hpp"
#include "git_native_adapter/index_stat.hpp"
#include "git_native_adapter/ops.hpp"
#include "git_native_adapter/redact.hpp"
#include "gitops/nul_fields.hpp"

#include <algorithm>
#include "operation_orchestrator/repo_queries.hpp"

namespace operation_orchestrator::commands {

using git_domain::text::textf;

using git_domain::KvrError;
using git_domain::Result;
using git_domain::fail;

PlannedCommand PlannedCommand::cmd(std::vector<std::string> args, std::string step) {
  PlannedCommand command;
  command.args = std::move(args);
  command.step = std::move(step);
  return command;
}

std::string PlannedCommand::redacted() const {
  std::string line = "git ";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) line.push_back(' ');
    line += args[i];
  }
  // A path argument may hold bytes that are not UTF-8: the shown command
  // keeps them as exact path text, so it reads back the same from the
  // journal and two such paths never look like one.
  return git_domain::text::path_to_text(git_native_adapter::redact::redact(line));
}

// ---- shared pieces ------------------------------------------------------------

Result<std::optional<git_domain::PartialDiffMutationRequest>> partial_diff_request(const Params& params) {
  const auto value = gitops::params_exact(params, "partialDiff");
  if (!value) return std::optional<git_domain::PartialDiffMutationRequest>{};
  KVR_TRY(auto request, git_domain::read_partial_diff_parameter(*value));
  request.path = git_domain::text::path_from_text(request.path);
  return std::optional<git_domain::PartialDiffMutationRequest>(std::move(request));
}

PlannedCommand partial_apply_command(PartialDiffMode mode, std::string patch, std::string step) {
  PlannedCommand command;
  switch (mode) {
    case PartialDiffMode::Stage: command.args = {"apply", "--cached", "--unidiff-zero"}; break;
    case PartialDiffMode::Unstage: command.args = {"apply", "--cached", "--reverse", "--unidiff-zero"}; break;
    case PartialDiffMode::Discard: command.args = {"apply", "--reverse", "--unidiff-zero"}; break;
  }
  command.step = std::move(step);
  command.stdin_bytes = std::move(patch);
  command.cancellation = CancellationBehavior::NonCancellable;
  return command;
}

Result<std::string> prepare_partial_patch(const GitCli& git, const git_domain::PartialDiffMutationRequest& request,
                                          PartialDiffMode mode) {
  KVR_TRY(auto prepared, git.prepare_partial_diff(request, mode));
  return std::move(prepared.patch);
}

TrackedSplit split_tracked_paths(const GitCli& git, const std::vector<std::string>& paths, bool with_head,
                                const IndexFile* index) {
  TrackedSplit split;
  // Without HEAD to overlay, the names in the index are the answer, and the
  // index file itself gives them without a git process reading it whole.
  std::optional<git_native_adapter::index_stat::EntryNames> from_index;
  if (index != nullptr && !with_head) {
    from_index = git_native_adapter::index_stat::entry_names_at_or_under(index->path, paths, index->hash_bytes);
  }
  const auto list = [&](bool overlay_head) {
    // The entries' cached data tells which are marked intent-to-add.
    std::vector<std::string> args = {"ls-files", "-z", "--debug"};
    if (overlay_head) args.emplace_back("--with-tree=HEAD");
    args.emplace_back("--");
    args.insert(args.end(), paths.begin(), paths.end());
    git_native_adapter::RunOptions options;
    options.literal_pathspecs = true;
    if (overlay_head) options.exit_policy = git_native_adapter::ExitPolicy::allow_failure;
    return git.run_with_options(args, options);
  };
  // Compared as bytes: a lossy reading would make a tracked file whose name
  // is not UTF-8 look untracked, or two such files look like one.
  std::vector<std::string> listed;
  std::vector<std::string> marked;
  if (from_index) {
    listed = std::move(from_index->all);
    marked = std::move(from_index->intent_to_add);
  } else {
    auto out = list(with_head);
    // No HEAD to read yet (an unborn branch): the index alone tells.
    if (with_head && out && !out->success()) out = list(false);
    if (!out) {
      split.tracked = paths;
      return split;
    }
    for (auto& entry : gitops::split_debug_listing(out->stdout)) {
      if (entry.intent_to_add) marked.push_back(entry.name);
      listed.push_back(std::move(entry.name));
    }
  }
  // A path is tracked for the entries at or below it that hold content; one
  // whose only entries are marked intent-to-add is a new file, which
  // restoring from the index would empty.
  const auto is_marked = [&](const std::string& entry) {
    return std::find(marked.begin(), marked.end(), entry) != marked.end();
  };
  for (const auto& path : paths) {
    std::string prefix = path;
    while (prefix.ends_with('/')) prefix.pop_back();
    prefix.push_back('/');
    bool exact = false;
    bool holds_content = false;
    for (const std::string& entry : listed) {
      const bool at = entry == path;
      if (!at && !entry.starts_with(prefix)) continue;
      exact = exact || at;
      if (!is_marked(entry)) {
        holds_content = true;
      } else if (std::find(split.intent_to_add.begin(), split.intent_to_add.end(), entry) ==
                 split.intent_to_add.end()) {
        split.intent_to_add.push_back(entry);
      }
    }
    if (holds_content) split.tracked.push_back(path);
    // Anything the index has no entry of exactly this name for may hold
    // untracked files.
    if (!exact) split.untracked.push_back(path);
  }
  return split;
}

namespace arms {

PlannedCommand cmd_with(std::vector<std::string> args, std::string step, CancellationBehavior cancellation) {
  PlannedCommand command = PlannedCommand::cmd(std::move(args), std::move(step));
  command.cancellation = cancellation;
  return command;
}

PlannedCommand literal_cmd(std::vector<std::string> args, std::string step, CancellationBehavior cancellation) {
  args.insert(args.begin(), std::string(kLiteralPathspecs));
  return cmd_with(std::move(args), std::move(step), cancellation);
}

Result<std::string> get_trimmed(const Params& params, std::string_view key) {
  KVR_TRY(const std::string value, gitops::params_get(params, key));
  return std::string(git_domain::text::trim(value));
}

}  // namespace arms

}  // namespace operation_orchestrator::commands
