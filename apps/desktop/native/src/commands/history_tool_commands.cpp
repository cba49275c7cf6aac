// History snapshots (bounded, stable pages of the all-ref history that
// refuse to answer once the refs have moved), history search and blame.

#include <algorithm>
#include <limits>

#include "app_core/app_core.hpp"
#include "kovra_desktop/core_commands.hpp"

namespace kovra_desktop_lib {

namespace {
using app_core::AppCore;
using Text = std::string;
using Count = std::uint32_t;
using Line = std::uint64_t;

// A blame range needs both ends; with either missing the whole file is
// blamed. The ends go on unchecked: git answers a range it cannot blame
// with no lines. Line numbers past what the blame range holds are clamped,
// which only matters for files of more than four billion lines.
std::optional<history_tools::LineRange> blame_range(std::optional<Line> start, std::optional<Line> end) {
  if (!start || !end) return std::nullopt;
  constexpr Line kMax = std::numeric_limits<std::uint32_t>::max();
  return history_tools::LineRange{static_cast<std::uint32_t>(std::min(*start, kMax)),
                                  static_cast<std::uint32_t>(std::min(*end, kMax))};
}
}  // namespace

void register_history_tool_commands(CommandTable& table) {
  table.add_async("repository_history_snapshot_start", [](const CommandContext& ctx) {
    return frame::call_with<AppCore>(ctx, &AppCore::repository_history_snapshot_start, Arg<Text>{"repoId"},
                                     Arg<Count>{"limit"});
  });
  table.add_async("repository_history_snapshot_page", [](const CommandContext& ctx) {
    return frame::call_with<AppCore>(ctx, &AppCore::repository_history_snapshot_page, Arg<Text>{"repoId"},
                                     Arg<Text>{"snapshotId"}, Arg<Count>{"offset"}, Arg<Count>{"limit"});
  });
  table.add_async("repository_history_snapshot_dispose", [](const CommandContext& ctx) {
    return frame::call_with<AppCore>(ctx, &AppCore::repository_history_snapshot_dispose, Arg<Text>{"repoId"},
                                     Arg<Text>{"snapshotId"});
  });
  // Stops the indexing of the search started with this "requestId"; `false`
  // when it is not running (one not started yet will start cancelled).
  table.add_async("history_search_cancel", [](const CommandContext& ctx) {
    return frame::call_with<AppCore>(ctx, &AppCore::history_search_cancel, Arg<Text>{"requestId"});
  });
  table.add_async("history_search", [](const CommandContext& ctx) {
    return frame::call_with<AppCore>(
        ctx,
        [](AppCore& core, const Text& repo_id, const Text& query, const std::optional<Text>& request_id) {
          return core.history_search(repo_id, query, request_id);
        },
        Arg<Text>{"repoId"}, Arg<Text>{"query"}, OptArg<Text>{"requestId"});
  });
  table.add_async("history_blame", [](const CommandContext& ctx) {
    return frame::call_with<AppCore>(
        ctx,
        [](AppCore& core, const Text& repo_id, const Text& path, const std::optional<Text>& revision,
           std::optional<Line> start, std::optional<Line> end) {
          return core.history_blame(repo_id, path, revision, blame_range(start, end));
        },
        Arg<Text>{"repoId"}, Arg<Text>{"path"}, OptArg<Text>{"revision"}, OptArg<Line>{"startLine"},
        OptArg<Line>{"endLine"});
  });
}

}  // namespace kovra_desktop_lib
