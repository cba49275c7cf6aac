// History and comparison commands: refs, log pages, reflog, file history,
// commit details and ref comparisons with their per-file diffs.

#include "app_core/app_core.hpp"
#include "kovra_desktop/core_commands.hpp"

namespace kovra_desktop_lib {

namespace {
using app_core::AppCore;
using Text = std::string;
using Count = std::uint32_t;
using git_domain::json::Json;

// The refs as two lists, their full names and their ids, in git's order.
// Each ref's short name and kind follow from its full name, so the page
// rebuilds them; written as records, the repeated keys and derived fields
// were over half of the answer for a repository of 100,000 branches.
git_domain::Result<Json> ref_columns(const AppCore& core, const std::string& repository_id) {
  auto refs = core.repository_ref_names(repository_id);
  if (!refs) return std::unexpected(refs.error());
  Json names = Json::array();
  Json oids = Json::array();
  for (auto& ref : *refs) {
    names.push_back(std::move(ref.name));
    oids.push_back(std::move(ref.oid));
  }
  Json columns = Json::object();
  columns["names"] = std::move(names);
  columns["oids"] = std::move(oids);
  return columns;
}
}  // namespace

void register_history_commands(CommandTable& table) {
  table.add_async("repository_refs", [](const CommandContext& ctx) {
    return frame::call_with<AppCore>(ctx, &AppCore::repository_refs, Arg<Text>{"repoId"});
  });
  table.add_async("repository_ref_names", [](const CommandContext& ctx) {
    return frame::call_with<AppCore>(ctx, &ref_columns, Arg<Text>{"repoId"});
  });
  table.add_async("repository_branch_tracking", [](const CommandContext& ctx) {
    return frame::call_with<AppCore>(ctx, &AppCore::repository_branch_tracking, Arg<Text>{"repoId"});
  });
  table.add_async("repository_log", [](const CommandContext& ctx) {
    return frame::call_with<AppCore>(ctx, &AppCore::repository_log, Arg<Text>{"repoId"}, Arg<Count>{"offset"},
                                     Arg<Count>{"limit"});
  });
  table.add_async("repository_reflog", [](const CommandContext& ctx) {
    return frame::call_with<AppCore>(ctx, &AppCore::repository_reflog, Arg<Text>{"repoId"}, Arg<Count>{"limit"});
  });
  table.add_async("repository_file_history", [](const CommandContext& ctx) {
    return frame::call_with<AppCore>(ctx, &AppCore::repository_file_history, Arg<Text>{"repoId"}, Arg<Text>{"path"},
                                     Arg<Count>{"limit"});
  });
  table.add_async("repository_show", [](const CommandContext& ctx) {
    return frame::call_with<AppCore>(ctx, &AppCore::repository_show, Arg<Text>{"repoId"}, Arg<Text>{"oid"});
  });
  table.add_async("repository_commit_file_diff", [](const CommandContext& ctx) {
    return frame::call_with<AppCore>(ctx, &AppCore::repository_commit_file_diff_with_display, Arg<Text>{"repoId"},
                                     Arg<Text>{"oid"}, Arg<Text>{"path"},
                                     OptArg<git_domain::DiffDisplayOptions>{"displayOptions"});
  });
  table.add_async("repository_compare", [](const CommandContext& ctx) {
    return frame::call_with<AppCore>(ctx, &AppCore::repository_compare, Arg<Text>{"repoId"}, Arg<Text>{"baseRef"},
                                     Arg<Text>{"headRef"});
  });
  table.add_async("repository_compare_diff", [](const CommandContext& ctx) {
    return frame::call_with<AppCore>(ctx, &AppCore::repository_compare_diff_with_display, Arg<Text>{"repoId"},
                                     Arg<Text>{"baseRef"}, Arg<Text>{"headRef"}, Arg<Text>{"path"},
                                     OptArg<git_domain::DiffDisplayOptions>{"displayOptions"});
  });
}

}  // namespace kovra_desktop_lib
