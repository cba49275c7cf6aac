// Bisect and lost-work commands.

#include <optional>

#include "app_core/app_core.hpp"
#include "kovra_desktop/core_commands.hpp"

namespace kovra_desktop_lib {

namespace {
using app_core::AppCore;
using git_domain::intelligence::BisectVerdict;
using Text = std::string;

// A verdict is one of the lower-case words "good", "bad" and "skip"; the
// interface may also send it as an object holding only that word as a key
// with a null value. Anything else is refused before git is asked.
std::optional<BisectVerdict> verdict_from(const git_domain::json::Json& value) {
  std::string word;
  if (value.is_string()) {
    word = value.get<std::string>();
  } else if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) {
    word = value.begin().key();
  } else {
    return std::nullopt;
  }
  for (const auto& entry : git_domain::intelligence::bisect_verdict_table) {
    if (entry.text == word) return entry.value;
  }
  return std::nullopt;
}
}  // namespace

void register_bisect_commands(CommandTable& table) {
  table.add_async("bisect_start", [](const CommandContext& ctx) {
    return frame::call_with<AppCore>(ctx, &AppCore::bisect_start, Arg<Text>{"repoId"}, Arg<Text>{"good"},
                                     Arg<Text>{"bad"});
  });
  table.add_async("bisect_next", [](const CommandContext& ctx) {
    return frame::call_with<AppCore>(
        ctx,
        [&ctx](AppCore& core, const Text& repo_id, const git_domain::json::Json& value) {
          const auto verdict = verdict_from(value);
          if (!verdict) {
            return frame::invalid_args(ctx.command, "verdict",
                                       value.dump() + " is not a verdict; expected \"good\", \"bad\" or \"skip\"");
          }
          return frame::answer(core.bisect_next(repo_id, *verdict));
        },
        Arg<Text>{"repoId"}, Arg<git_domain::json::Json>{"verdict"});
  });
  table.add_async("bisect_status", [](const CommandContext& ctx) {
    return frame::call_with<AppCore>(ctx, &AppCore::bisect_status, Arg<Text>{"repoId"});
  });
  table.add_async("bisect_reset", [](const CommandContext& ctx) {
    return frame::call_with<AppCore>(ctx, &AppCore::bisect_reset, Arg<Text>{"repoId"});
  });
  table.add_async("lostwork_list", [](const CommandContext& ctx) {
    return frame::call_with<AppCore>(
        ctx,
        [](AppCore& core, const Text& repo_id, std::optional<bool> deep, const std::optional<Text>& request_id) {
          return core.lostwork_list(repo_id, deep.value_or(false), request_id);
        },
        Arg<Text>{"repoId"}, OptArg<bool>{"deep"}, OptArg<Text>{"requestId"});
  });
  // Stops the search started with this "requestId"; `false` when it is not
  // running (a search not started yet will start cancelled).
  table.add_async("lostwork_cancel", [](const CommandContext& ctx) {
    return frame::call_with<AppCore>(ctx, &AppCore::lostwork_cancel, Arg<Text>{"requestId"});
  });
  table.add_async("lostwork_recover", [](const CommandContext& ctx) {
    return frame::call_with<AppCore>(ctx, &AppCore::lostwork_recover, Arg<Text>{"repoId"}, Arg<Text>{"candidateOid"},
                                     Arg<Text>{"branchName"});
  });
}

}  // namespace kovra_desktop_lib
