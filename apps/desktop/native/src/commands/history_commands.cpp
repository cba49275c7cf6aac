// History and comparison commands: refs, log pages, reflog, file history,
// commit details and ref comparisons with their per-file diffs.

#include <algorithm>

#include "app_core/app_core.hpp"
#include "kovra_desktop/core_commands.hpp"

namespace kovra_desktop_lib {

namespace {
using app_core::AppCore;
using Text = std::string;
using Count = std::uint32_t;
using git_domain::json::Json;

// Appends `text` as a JSON string. Ref names are plain ASCII almost always
// and go in as they are; anything else is written by the JSON layer, which
// escapes it and replaces ill-formed UTF-8.
void append_json_string(std::string& out, const std::string& text) {
  const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x20 && byte < 0x7f && c != '"' && c != '\\';
  });
  if (!plain) {
    out += git_domain::json::dump_compact(Json(text));
    return;
  }
  out += '"';
  out += text;
  out += '"';
}

// The refs as two lists, their full names and their ids, in git's order.
// Each ref's short name and kind follow from its full name, so the page
// rebuilds them; written as records, the repeated keys and derived fields
// were over half of the answer for a repository of 100,000 branches. The
// text is written straight from the refs: a JSON value of 200,000 strings
// built only to be written out took longer than git's own listing.
Answer ref_columns(const CommandContext& ctx) {
  return frame::call_with<AppCore>(
      ctx,
      [](const AppCore& core, const std::string& repository_id) -> git_domain::Result<Answer> {
        auto refs = core.repository_ref_names(repository_id);
        if (!refs) return std::unexpected(refs.error());
        std::size_t size = 32;
        for (const auto& ref : *refs) size += ref.name.size() + ref.oid.size() + 6;
        std::string text;
        text.reserve(size);
        text += "{\"names\":[";
        for (std::size_t i = 0; i < refs->size(); ++i) {
          if (i != 0) text += ',';
          append_json_string(text, (*refs)[i].name);
        }
        text += "],\"oids\":[";
        for (std::size_t i = 0; i < refs->size(); ++i) {
          if (i != 0) text += ',';
          append_json_string(text, (*refs)[i].oid);
        }
        text += "]}";
        return Answer::ok(std::move(text));
      },
      Arg<Text>{"repoId"});
}

// The rows of the history, written one row at a time from the compact rows
// the core keeps: as records, all at once, a whole history of 100,000
// commits took several times the memory of the answer itself.
Answer log_rows(const CommandContext& ctx) {
  return frame::call_with<AppCore>(
      ctx,
      [](const AppCore& core, const std::string& repository_id, Count offset,
         Count limit) -> git_domain::Result<Answer> {
        auto rows = core.repository_log(repository_id, offset, limit);
        if (!rows) return std::unexpected(rows.error());
        try {
          std::string text = "[";
          for (std::size_t i = 0; i < rows->size(); ++i) {
            if (i != 0) text += ',';
            text += git_domain::json::dump_compact(git_domain::json::to_json(rows->at(i)));
          }
          text += ']';
          return Answer::ok(std::move(text));
        } catch (const std::exception& e) {
          return Answer::plain_failure(e.what());
        }
      },
      Arg<Text>{"repoId"}, Arg<Count>{"offset"}, Arg<Count>{"limit"});
}
}  // namespace

void register_history_commands(CommandTable& table) {
  table.add_async("repository_refs", [](const CommandContext& ctx) {
    return frame::call_with<AppCore>(ctx, &AppCore::repository_refs, Arg<Text>{"repoId"});
  });
  table.add_async("repository_ref_names", [](const CommandContext& ctx) {
    return ref_columns(ctx);
  });
  table.add_async("repository_branch_tracking", [](const CommandContext& ctx) {
    return frame::call_with<AppCore>(ctx, &AppCore::repository_branch_tracking, Arg<Text>{"repoId"});
  });
  table.add_async("repository_log", [](const CommandContext& ctx) { return log_rows(ctx); });
  table.add_async("repository_log_count", [](const CommandContext& ctx) {
    return frame::call_with<AppCore>(ctx, &AppCore::repository_log_count, Arg<Text>{"repoId"});
  });
  table.add_async("repository_reflog", [](const CommandContext& ctx) {
    return frame::call_with<AppCore>(ctx, &AppCore::repository_reflog, Arg<Text>{"repoId"}, Arg<Count>{"limit"});
  });
  table.add_async("repository_file_history", [](const CommandContext& ctx) {
    return frame::call_with<AppCore>(ctx, &AppCore::repository_file_history, Arg<Text>{"repoId"}, Arg<Text>{"path"},
                                     Arg<Count>{"limit"});
  });
  table.add_async("repository_tracked_files", [](const CommandContext& ctx) {
    return frame::call_with<AppCore>(ctx, &AppCore::repository_tracked_files, Arg<Text>{"repoId"});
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
  table.add_async("repository_compare_worktree", [](const CommandContext& ctx) {
    return frame::call_with<AppCore>(ctx, &AppCore::repository_compare_worktree, Arg<Text>{"repoId"}, Arg<Text>{"ref"});
  });
  table.add_async("repository_compare_worktree_diff", [](const CommandContext& ctx) {
    return frame::call_with<AppCore>(ctx, &AppCore::repository_compare_worktree_diff_with_display, Arg<Text>{"repoId"},
                                     Arg<Text>{"ref"}, Arg<Text>{"path"},
                                     OptArg<git_domain::DiffDisplayOptions>{"displayOptions"});
  });
}

}  // namespace kovra_desktop_lib
