// Commands of discard, checkout, reset, restore and clean.

#include <algorithm>

#include "arms.hpp"
#include "git_domain/text.hpp"

namespace operation_orchestrator::commands::arms {

// Plans one operation as a list of git commands in the order they must run. Nothing is changed
// here: the git calls made while planning read the repository or check a ref, and a failed read or
// check returns its error in place of a list.
Commands working_tree(const GitCli& git, OperationType type, const Params& params, const IndexFile* index) {
  std::vector<PlannedCommand> commands;
  switch (type) {
    case T::Discard: {
      KVR_TRY(const auto request, partial_diff_request(params));
      // A partial discard is complete with its one reverse patch, so it returns before the path
      // parameters are read.
      if (request) {
        KVR_TRY(std::string patch, prepare_partial_patch(git, *request, PartialDiffMode::Discard));
        commands.push_back(partial_apply_command(PartialDiffMode::Discard, std::move(patch), "partial-discard"));
        return commands;
      }
      KVR_TRY(const auto paths, gitops::param_paths(params));
      const bool include_staged = params_bool(params, "includeStaged");
      // include_staged also decides what counts as tracked. With it, HEAD's names are overlaid on
      // the index, so a file whose deletion is staged still goes to restore, which then reads from
      // HEAD.
      const TrackedSplit split = split_tracked_paths(git, paths, include_staged, index);
      // A file marked intent-to-add is new: the index holds no content for
      // it, and restoring it from there would empty it. Its mark goes first
      // (the file stays), so that it is untracked when the new files go.
      if (!split.intent_to_add.empty()) {
        std::vector<std::string> args = {"rm", "--cached", "--quiet", "--"};
        args.insert(args.end(), split.intent_to_add.begin(), split.intent_to_add.end());
        commands.push_back(literal_cmd(std::move(args), std::string(kDiscardIntentToAddStep), kNonCancellable));
      }
      if (!split.tracked.empty()) {
        std::vector<std::string> args = {"restore"};
        // Without these two options restore copies from the index, so staged changes survive and
        // just the unstaged ones go.
        if (include_staged) {
          args.push_back("--source=HEAD");
          args.push_back("--staged");
        }
        args.push_back("--worktree");
        args.push_back("--");
        args.insert(args.end(), split.tracked.begin(), split.tracked.end());
        commands.push_back(literal_cmd(std::move(args), "discard", kNonCancellable));
      }
      // Files whose mark was removed above join the clean list unless a listed folder already
      // holds them. Asked for "src/" and "lib.c", with "src/a.c" and "lib.c" both marked,
      // "src/a.c" is covered by "src/" and "lib.c" is added.
      std::vector<std::string> new_files = split.untracked;
      for (const std::string& path : split.intent_to_add) {
        const bool covered = std::ranges::any_of(split.untracked, [&](const std::string& folder) {
          std::string prefix = folder;
          while (prefix.ends_with('/')) prefix.pop_back();
          // The added slash keeps folder "src" from covering "src2/a.c".
          return path == prefix || path.starts_with(prefix + "/");
        });
        if (!covered) new_files.push_back(path);
      }
      if (!new_files.empty()) {
        std::vector<std::string> args = {"clean", "-f", "-d", "--"};
        args.insert(args.end(), new_files.begin(), new_files.end());
        commands.push_back(literal_cmd(std::move(args), "discard-untracked", kNonCancellable));
      }
      return commands;
    }
    case T::Checkout: {
      KVR_TRY(const std::string ref, params_get(params, "ref"));
      KVR_TRY_STATUS(gitops::validate_ref_arg(git, ref));
      commands.push_back(PlannedCommand::cmd({"checkout", ref}, "checkout"));
      return commands;
    }
    case T::Reset: {
      // The mode becomes part of an option, so it must be one of these three words before it is
      // joined to "--".
      const std::string mode = params_opt(params, "mode").value_or("mixed");
      if (mode != "soft" && mode != "mixed" && mode != "hard") {
        return fail(KvrError::invalid_input("mode must be soft, mixed or hard"));
      }
      const std::string target = params_opt(params, "target").value_or("HEAD");
      KVR_TRY_STATUS(gitops::validate_ref_arg(git, target));
      commands.push_back(cmd_with({"reset", "--" + mode, target}, "reset", kNonCancellable));
      return commands;
    }
    case T::Restore: {
      KVR_TRY(const auto paths, gitops::param_paths(params));
      std::vector<std::string> args = {"restore"};
      // With --staged, restore takes the content from HEAD for both index and files; without it,
      // from the index.
      if (params_bool(params, "staged")) args.push_back("--staged");
      args.push_back("--worktree");
      args.push_back("--");
      args.insert(args.end(), paths.begin(), paths.end());
      commands.push_back(literal_cmd(std::move(args), "restore", kNonCancellable));
      return commands;
    }
    case T::Clean: {
      std::vector<std::string> args = {"clean", "-f", "-d"};
      // Without -x, clean leaves ignored files in place.
      if (params_bool(params, "includeIgnored")) args.push_back("-x");
      commands.push_back(cmd_with(std::move(args), "clean", kNonCancellable));
      return commands;
    }
    default: break;
  }
  return fail(KvrError::invalid_input("operation type is not plannable in this phase"));
}

}  // namespace operation_orchestrator::commands::arms
