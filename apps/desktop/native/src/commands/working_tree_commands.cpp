// Working-tree status, diff, conflict and commit commands. Each handler is
// the plain frame: decode, one core call, answer.

#include "app_core/app_core.hpp"
#include "kovra_desktop/core_commands.hpp"

namespace kovra_desktop_lib {

namespace {
using app_core::AppCore;
using git_domain::json::Json;
using Text = std::string;

// The answer of repository_conflict_file: the four versions first, then the
// token a resolution must quote, in the order the interface reads them.
Json conflict_file_json(const git_native_adapter::ConflictFile& file) {
  // Keys are written by hand, so a renamed field in ConflictFile leaves the page's key as it is
  // until this function changes.
  Json out = Json::object();
  out["path"] = file.path;
  out["base"] = git_domain::json::to_json(file.base);
  out["ours"] = git_domain::json::to_json(file.ours);
  out["theirs"] = git_domain::json::to_json(file.theirs);
  out["worktree"] = git_domain::json::to_json(file.worktree);
  out["stateToken"] = file.state_token;
  out["isBinary"] = file.is_binary;
  // Written only when the core set a value. The page sees a missing key otherwise, not null,
  // unlike "oid" in the commit answer.
  if (file.too_large) out["tooLarge"] = *file.too_large;
  return out;
}

// The answer of repository_commit. "oid" is always written, as null when
// no commit was made, so the interface can tell "no commit" from a
// malformed answer.
Json commit_result_json(const app_core::CommitResult& result) {
  Json out = Json::object();
  // Both branches are spelled as Json because the conditional operator needs one common type for
  // text and null.
  out["oid"] = result.oid ? Json(*result.oid) : Json(nullptr);
  out["operationId"] = result.operation_id;
  out["status"] = std::string(git_domain::json::to_text(result.status));
  out["verified"] = result.verified;
  out["outcome"] = std::string(git_domain::json::to_text(result.outcome));
  return out;
}

// Turns a core result into a JSON answer. An error is moved through unchanged and form is not
// called; on success form receives the value and builds the object. The result is taken by value
// so that its error can be moved out.
template <class T, class Form>
git_domain::Result<Json> written(git_domain::Result<T> result, Form form) {
  if (!result) return std::unexpected(std::move(result.error()));
  return form(*result);
}
}  // namespace

// All of these are asynchronous and count as quick tasks, so a status or diff request can still be
// picked up while network commands fill the long slots. Two of them running at once is possible
// when the pool has more than one worker.
void register_working_tree_commands(CommandTable& table) {
  table.add_async("repository_status", [](const CommandContext& ctx) {
    return frame::call_with<AppCore>(
        ctx,
        [](AppCore& core, const Text& repo_id) -> Answer {
          // The core hands back the status as finished text, so it is moved straight into the
          // answer instead of being built as Json here. That is why this lambda returns an Answer
          // itself.
          auto text = core.repository_status_text(repo_id);
          if (!text) return Answer::error(text.error());
          return Answer::ok(std::move(*text));
        },
        Arg<Text>{"repoId"});
  });
  // The arguments follow the method's parameter order. Only displayOptions is declared optional.
  table.add_async("repository_diff", [](const CommandContext& ctx) {
    return frame::call_with<AppCore>(ctx, &AppCore::repository_diff_with_display, Arg<Text>{"repoId"},
                                     Arg<Text>{"fileId"}, Arg<bool>{"staged"},
                                     OptArg<git_domain::DiffDisplayOptions>{"displayOptions"});
  });
  // The core returns a struct here, so the lambda passes it through written to become JSON.
  table.add_async("repository_conflict_file", [](const CommandContext& ctx) {
    return frame::call_with<AppCore>(
        ctx,
        [](AppCore& core, const Text& repo_id, const Text& path) {
          return written(core.repository_conflict_file(repo_id, path), conflict_file_json);
        },
        Arg<Text>{"repoId"}, Arg<Text>{"path"});
  });
  table.add_async("repository_resolve_conflict", [](const CommandContext& ctx) {
    return frame::call_with<AppCore>(ctx, &AppCore::repository_resolve_conflict, Arg<Text>{"repoId"},
                                     Arg<git_domain::ConflictResolutionRequest>{"request"});
  });
  // A commit call can succeed with no commit made: the answer then carries a null "oid" beside its
  // status and outcome. Only a failed core call takes the error path in written.
  table.add_async("repository_commit", [](const CommandContext& ctx) {
    return frame::call_with<AppCore>(
        ctx,
        [](AppCore& core, const Text& repo_id, const git_domain::CommitRequest& request) {
          return written(core.repository_commit(repo_id, request), commit_result_json);
        },
        Arg<Text>{"repoId"}, Arg<git_domain::CommitRequest>{"request"});
  });
  table.add_async("diff_media", [](const CommandContext& ctx) {
    return frame::call_with<AppCore>(ctx, &AppCore::diff_media, Arg<Text>{"repoId"}, Arg<Text>{"fileId"},
                                     Arg<bool>{"staged"});
  });
  table.add_async("lfs_status", [](const CommandContext& ctx) {
    return frame::call_with<AppCore>(ctx, &AppCore::lfs_status, Arg<Text>{"repoId"});
  });
}

}  // namespace kovra_desktop_lib
