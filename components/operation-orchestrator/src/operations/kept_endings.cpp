#include "operations/kept_endings.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <utility>
#include <set>

#include "checkpoint_store/working_files.hpp"
#include "git_domain/text.hpp"
#include "git_native_adapter/configuration_identity.hpp"
#include "repo_reads/nul_fields.hpp"
#include "repo_reads/scratch_folder.hpp"
#include "operations/family.hpp"
#include "restore/capsule_apply.hpp"

namespace operation_orchestrator::operations::kept_endings {

namespace {

using git_domain::operations::OperationTransaction;
using checkpoint_store::working_files::Standing;
using checkpoint_store::working_files::Stood;

// Under `Observations::kept`: the files, as the checkpoint's own list of
// files standing on disk encodes them.
constexpr std::string_view kKeptCheckoutBytes = "bytesOnDisk";
// What a journal row takes of them; beyond it they are not kept, and the
// run says so.
constexpr std::size_t kRowLimit = 4 * 1024 * 1024;
// How many files are compared with git's checkout of them (one git run
// writes them all into a private folder, the bytes held twice while they
// are compared).
constexpr std::size_t kComparedLimit = 2000;

std::filesystem::path top_of(const RunContext& ctx) {
  if (auto top = ctx.git.run_allow_failure({"rev-parse", "--show-toplevel"}); top && top->success()) {
    return std::string(git_domain::text::trim(top->stdout));
  }
  return ctx.git.cwd();
}

bool outside_tree_may_convert(const RunContext& ctx) {
  if (ctx.git_dir.empty() || ctx.common_dir.empty()) return true;
  return git_native_adapter::checkout_may_convert_outside_tree(ctx.git_dir, ctx.common_dir) != false;
}

// The regular file at `path` as it stands, never through a link.
std::optional<Stood> standing(const std::filesystem::path& top, const std::string& path) {
  auto read = checkpoint_store::working_files::read_stood(top, {path});
  if (!read || read->size() != 1) return std::nullopt;
  Stood& file = read->front();
  if (file.kind != Standing::File && file.kind != Standing::Executable) return std::nullopt;
  return std::move(file);
}

// What git's checkout of the index's entries at `paths` writes, with the
// repository's settings and attributes now, in one git run: written into a
// private folder outside the tree and read from there. A path without an
// entry has none.
std::map<std::string, std::string> checkout_bytes_of(const RunContext& ctx, const std::filesystem::path& top,
                                                     const std::vector<std::string>& paths) {
  std::map<std::string, std::string> out;
  auto scratch = repo_reads::ScratchFolder::create("kovra-endings");
  if (!scratch || paths.empty()) return out;
  std::string input;
  for (const std::string& path : paths) {
    input += (top / path).string();
    input += '\0';
  }
  // git names each path it has no entry for and goes on with the others.
  auto ran = ctx.git.run_with_input_allow_failure(
      {"checkout-index", "-f", "-z", "--stdin", "--prefix=" + scratch->path().string() + "/"}, input);
  if (!ran) return out;
  for (const std::string& path : paths) {
    auto written = standing(scratch->path(), path);
    if (written) out.emplace(path, std::move(written->bytes));
  }
  return out;
}

bool plain(std::string_view path) {
  return !path.empty() && path.find('\n') == std::string_view::npos && path.find('\0') == std::string_view::npos;
}

// The index's entries of `paths` (mode, id, stage and path), as git lists
// them.
std::optional<std::string> entries_of(const RunContext& ctx, const std::vector<std::string>& paths) {
  std::vector<std::string> args = {"ls-files", "-s", "-z", "--"};
  for (const std::string& path : paths) args.push_back(":(literal)" + path);
  auto out = ctx.git.run_allow_failure(args);
  if (!out || !out->success() || out->stdout_cut()) return std::nullopt;
  return std::move(out->stdout);
}

// The index records the size of the file git wrote: of a file given other
// bytes, git's status takes the size that differs for a change without
// reading the file. Its entry is made to record the file as it stands now,
// which git stores as the same content (so its id stays, and is compared).
bool record_as_written(const RunContext& ctx, const std::vector<std::string>& paths) {
  const auto before = entries_of(ctx, paths);
  if (!before) return false;
  std::vector<std::string> args = {"update-index", "-q", "--"};
  args.insert(args.end(), paths.begin(), paths.end());
  auto done = ctx.git.run_allow_failure(args);
  if (!done || !done->success()) return false;
  const auto after = entries_of(ctx, paths);
  return after && *after == *before;
}

std::string listed(const std::vector<std::string>& paths) {
  std::string text;
  for (const std::string& path : paths) text += (text.empty() ? "" : ", ") + git_domain::text::display_name(path);
  return text;
}

}  // namespace

std::optional<std::vector<std::string>> tracked_files_when_converting(const RunContext& ctx) {
  auto out = ctx.git.run_allow_failure({"ls-files", "-z", "--cached"});
  if (!out || !out->success() || out->stdout_cut()) return std::nullopt;
  std::vector<std::string> paths;
  std::set<std::string> seen;
  for (std::string& path : repo_reads::split_nul_bytes(out->stdout)) {
    if (!path.empty() && seen.insert(path).second) paths.push_back(std::move(path));
  }
  if (!outside_tree_may_convert(ctx)) {
    // One look on the way to each folder, not to each file.
    const std::filesystem::path top = top_of(ctx);
    std::set<std::string_view> folders;
    const bool converts = std::ranges::any_of(paths, [&](const std::string& path) {
      const auto slash = path.rfind('/');
      const std::string_view folder = slash == std::string::npos ? std::string_view() : std::string_view(path).substr(0, slash);
      return folders.insert(folder).second && git_native_adapter::attributes_on_disk_on_the_way(top, path);
    });
    if (!converts) return std::nullopt;
  }
  return paths;
}

std::optional<std::vector<std::string>> pulled_paths_when_converting(const RunContext& ctx) {
  // What the upstream changed since the fork point, as the pull's preview
  // fetched it: what a fast-forward or a merge of it writes. Commits the
  // pull's own fetch brings beyond that are not known before it runs.
  auto diff = ctx.git.run_allow_failure(
      {"diff", "--name-only", "-z", "--no-renames", "--no-ext-diff", "HEAD...@{upstream}", "--"});
  if (!diff || !diff->success() || diff->stdout_cut()) return tracked_files_when_converting(ctx);
  std::vector<std::string> paths;
  for (std::string& path : repo_reads::split_nul_bytes(diff->stdout)) {
    if (!path.empty()) paths.push_back(std::move(path));
  }
  // Nothing known to come (the upstream was not fetched since): what the
  // pull writes is learnt only as it runs, so every tracked file is looked at.
  if (paths.empty()) return tracked_files_when_converting(ctx);
  return paths;
}

void keep(const RunContext& ctx, OperationTransaction& tx, const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  const std::filesystem::path top = top_of(ctx);
  if (!outside_tree_may_convert(ctx) &&
      std::ranges::none_of(paths, [&top](const std::string& path) {
        return git_native_adapter::attributes_on_disk_on_the_way(top, path);
      })) {
    return;
  }
  std::vector<Stood> standing_files;
  bool whole = true;
  for (const std::string& path : paths) {
    if (!plain(path)) continue;
    auto file = standing(top, path);
    if (!file) continue;  // nothing git's checkout converts stands there
    if (standing_files.size() == kComparedLimit) {
      whole = false;
      break;
    }
    standing_files.push_back(std::move(*file));
  }
  std::vector<std::string> compared;
  for (const Stood& file : standing_files) compared.push_back(file.path);
  const auto written = checkout_bytes_of(ctx, top, compared);
  std::vector<Stood> kept;
  std::size_t bytes = 0;
  for (Stood& file : standing_files) {
    if (!whole) break;
    const auto at = written.find(file.path);
    if (at == written.end()) continue;  // not an entry of the index: git writes it as new
    if (at->second == file.bytes) continue;
    bytes += file.bytes.size();
    if (bytes > kRowLimit) {
      whole = false;
      break;
    }
    kept.push_back(std::move(file));
  }
  if (!whole) {
    tx.validation_results.push_back(
        {"The bytes on disk of the files this change rewrites are not all kept (too many, or too large): its undo "
         "writes them as git's line-ending settings ask for then",
         true});
    return;
  }
  if (kept.empty()) return;
  family::keep_for_undo(tx, kKeptCheckoutBytes, checkpoint_store::working_files::encode_stood(kept));
}

bool kept_any(const OperationTransaction& row) { return family::kept_bytes(row, kKeptCheckoutBytes).has_value(); }

bool give_back(const RunContext& ctx, OperationTransaction& tx, const OperationTransaction& undone) {
  const auto entry = family::kept_bytes(undone, kKeptCheckoutBytes);
  if (!entry) return true;
  const auto files = checkpoint_store::working_files::decode_stood(*entry);
  if (!files) {
    tx.validation_results.push_back(
        {"The line endings of the files the change rewrote were not given back: what it kept cannot be read", false});
    return false;
  }
  const std::filesystem::path top = top_of(ctx);
  // Only a file that holds exactly what git's checkout of its entry writes,
  // as the reset just wrote it; another was changed since, and stays.
  std::vector<Stood> due;
  std::vector<std::string> left;
  std::vector<std::pair<const Stood*, std::optional<Stood>>> changed;
  for (const Stood& file : *files) {
    if (!plain(file.path)) continue;
    auto now = standing(top, file.path);
    if (now && now->bytes == file.bytes) continue;  // already as it was
    changed.emplace_back(&file, std::move(now));
  }
  std::vector<std::string> asked;
  for (const auto& [file, now] : changed) asked.push_back(file->path);
  const auto written = checkout_bytes_of(ctx, top, asked);
  for (const auto& [file, now] : changed) {
    const auto at = written.find(file->path);
    if (!now || at == written.end() || at->second != now->bytes) {
      left.push_back(file->path);
      continue;
    }
    due.push_back(*file);
  }
  bool whole = true;
  if (!due.empty()) {
    auto layout = restore_detail::locate(ctx.git);
    auto head = ctx.git.run_allow_failure({"rev-parse", "HEAD"});
    if (!layout || !head || !head->success()) {
      whole = false;
    } else {
      layout->worktree = top;
      layout->object_id_bytes = git_domain::text::trim(head->stdout).size() / 2;
      if (auto failed = restore_detail::put_back_clean_files(ctx.git, *layout,
                                                             checkpoint_store::working_files::encode_stood(due))) {
        tx.validation_results.push_back({"The line endings of the files the change rewrote were not all given back: " +
                                             *failed,
                                         false});
        return false;
      }
    }
    // Compared, not assumed: each now holds the bytes it had.
    std::vector<std::string> differ;
    std::vector<std::string> given;
    for (const Stood& file : due) {
      const auto now = standing(top, file.path);
      if (!now || now->bytes != file.bytes) differ.push_back(file.path);
      else given.push_back(file.path);
    }
    if (whole && !given.empty() && !record_as_written(ctx, given)) {
      tx.validation_results.push_back(
          {"The index could not record these files as given back; git may show them as changed: " + listed(given),
           false});
      return false;
    }
    if (!whole || !differ.empty()) {
      std::vector<std::string> named = differ;
      if (named.empty()) {
        for (const Stood& file : due) named.push_back(file.path);
      }
      tx.validation_results.push_back(
          {"These files were not given back the bytes they had before the change: " + listed(named), false});
      return false;
    }
    tx.validation_results.push_back(
        {"The files the change rewrote have the bytes they had before it again: " + listed([&due] {
           std::vector<std::string> paths;
           for (const Stood& file : due) paths.push_back(file.path);
           return paths;
         }()),
         true});
  }
  if (!left.empty()) {
    tx.validation_results.push_back(
        {"Changed since the change, and left as they are (not given back their earlier bytes): " + listed(left), true});
  }
  return whole;
}

}  // namespace operation_orchestrator::operations::kept_endings
