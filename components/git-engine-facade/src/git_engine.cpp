// The reads of GitEngine that add logic of their own (status, history ref
// data, object resolution, folder trees) and the plain forwarders.
#include "git_engine_facade/git_engine.hpp"

#include "git_domain/text.hpp"
#include "git_native_adapter/ops.hpp"
#include "ref_index.hpp"

namespace git_engine {

using git_domain::CommitSummary;
using git_domain::GitRef;
using git_domain::KvrError;
using git_domain::Result;
using git_domain::fail;
using git_native_adapter::GitCli;
using git_native_adapter::GitOutput;

namespace {

// git ends the line it prints with a newline, so without the trim the comparison with "tree" in
// resolve_directory_tree would never match. The copy lets the result outlive `output`.
std::string trimmed_text(const GitOutput& output) { return std::string(git_domain::text::trim(output.text())); }

// The object id `spec` resolves to, or none when git cannot resolve it.
Result<std::optional<std::string>> verify_object(const GitCli& cli, const std::string& spec) {
  // An unknown object is an ordinary answer here, so a failing exit is let through and judged
  // below; only an error from the run itself goes back to the caller. --end-of-options keeps a
  // `spec` that starts with a dash from being read as an option.
  KVR_TRY(const GitOutput output, cli.run_allow_failure({"rev-parse", "--verify", "--quiet", "--end-of-options", spec}));
  std::string oid = trimmed_text(output);
  if (output.success() && is_object_id(oid)) return oid;
  return std::nullopt;
}

// Labels the commits in place with the refs that point at them. An error in `commits` passes
// through unchanged, so callers can hand over the result of a git run directly.
Result<std::vector<CommitSummary>> with_ref_data(const GitCli& cli, Result<std::vector<CommitSummary>> commits,
                                                 detail::UnmatchedRemote unmatched) {
  if (!commits) return commits;
  // Leaving here saves the git run that lists the refs.
  if (commits->empty()) return commits;
  KVR_TRY(const std::vector<GitRef> all_refs, cli.refs());
  // Built once and shared by all the commits, so the ref list is not searched afresh for each of
  // them.
  const detail::RefIndex index(all_refs);
  for (CommitSummary& commit : *commits) index.enrich(commit, unmatched);
  return commits;
}

}  // namespace

// ---- reads with logic of their own -----------------------------------------

Result<git_domain::RepositoryStatus> GitEngine::status_with_numstat(const GitCli& cli) {
  return cli.status_with_parts();
}

Result<git_native_adapter::LocatedStatus> GitEngine::located_status(const GitCli& cli) {
  return cli.located_status_with_parts();
}

Result<std::vector<CommitSummary>> GitEngine::file_log(const GitCli& cli, std::string_view path,
                                                       std::uint32_t limit) {
  // The log has finished before the refs are read, so a ref that moves in between is seen at its
  // new place. The pages from HistoryStreams pass `as_local_branch` where this passes `keep`.
  return with_ref_data(cli, cli.file_log(path, limit), detail::UnmatchedRemote::keep);
}

// `limit` counts distinct names, and `truncated` is set only when one more exists. With a limit of
// 2, the names a, b, b give two paths and no truncation, while a, b, b, c give the same two paths
// with `truncated` set.
Result<GitEngine::TrackedFiles> GitEngine::tracked_files(const GitCli& cli, std::uint32_t limit) {
  // Bytes as git wrote them, NUL-separated: any name reads back (a path text
  // round-trips to the very bytes, so a picked name reaches blame intact).
  KVR_TRY(const auto out, cli.run_bytes({"ls-files", "-z", "--full-name"}));
  TrackedFiles files;
  // `rest` and `name` are views into `out`, which has to stay alive until the loop ends.
  std::string_view rest = out.stdout;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\0');
    const std::string_view name = rest.substr(0, end);
    // A last name without a NUL takes all that is left. Adding 1 to npos would wrap to 0 and leave
    // `rest` as it was, so the loop would never end.
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (name.empty()) continue;
    // A file in conflict is listed once per stage without --stage; once is enough.
    const std::string text = git_domain::text::path_to_text(name);
    // git lists the index in sorted order, so the stages of one path are neighbours and the last
    // kept name is enough to compare with. This comes before the limit check so that a repeated
    // stage does not count as truncation.
    if (!files.paths.empty() && files.paths.back() == text) continue;
    if (files.paths.size() >= limit) {
      files.truncated = true;
      break;
    }
    files.paths.push_back(text);
  }
  return files;
}

Result<std::vector<CommitSummary>> GitEngine::log_page(const GitCli& cli, std::uint32_t skip, std::uint32_t count) {
  // Nothing is kept for a later call: one git log and the ref list, read
  // side by side.
  HistoryStreams one_read(HistoryLimits{.live_streams = 0, .kept_records = 0, .repositories = 1});
  // A `count` of 0 asks for every row from `skip` on; other counts are capped at kLogPageMax. With
  // no kept records, visit() takes the read_once path.
  return one_read.page(cli, skip, count);
}

// Shares `streams` between calls: while the repository's state key stays the same, rows still kept
// are answered without a new git log, and a following page can read on from the open one.
Result<std::vector<CommitSummary>> GitEngine::log_page(const GitCli& cli, HistoryStreams& streams,
                                                       std::uint32_t skip, std::uint32_t count) {
  return streams.page(cli, skip, count);
}

Result<std::uint64_t> GitEngine::log_count(const GitCli& cli, std::uint64_t at_most) { return cli.log_count(at_most); }

Result<git_domain::CommitRows> GitEngine::log_rows(const GitCli& cli, HistoryStreams& streams, std::uint32_t skip,
                                                  std::uint32_t count) {
  return streams.rows(cli, skip, count);
}

// Reads from row 0 to the end, with refs attached but no lanes placed. When `on_row` returns false
// the reading stops and still counts as a success.
git_domain::Status GitEngine::load_history(const GitCli& cli, HistoryStreams& streams,
                                           const git_native_adapter::CancelSignal& cancel,
                                           const HistoryRowSink& on_row) {
  return streams.load(cli, cancel, on_row);
}

// The suffix makes git load the object and follow it to the wanted kind: "v1.0" with "commit"
// becomes "v1.0^{commit}", which leads from an annotated tag to its commit. A bare full id would
// pass rev-parse even if no such object existed.
Result<std::string> GitEngine::peel_object(const GitCli& cli, std::string_view revision, std::string_view kind) {
  const std::string spec = std::string(revision) + "^{" + std::string(kind) + "}";
  KVR_TRY(std::optional<std::string> oid, verify_object(cli, spec));
  if (oid) return std::move(*oid);
  return fail(KvrError::invalid_input("\"" + std::string(revision) + "\" does not name a " + std::string(kind) +
                                      " in this repository"));
}

// A commit id yields its root tree and a tree id yields itself. The id is checked before git runs.
Result<std::string> GitEngine::resolve_tree(const GitCli& cli, std::string_view oid) {
  KVR_TRY_STATUS(check_pinned(oid));
  return peel_object(cli, oid, "tree");
}

// A tree id fails here, since git cannot peel a tree to a commit.
Result<std::string> GitEngine::resolve_commit(const GitCli& cli, std::string_view oid) {
  KVR_TRY_STATUS(check_pinned(oid));
  return peel_object(cli, oid, "commit");
}

Result<std::string> GitEngine::remote_branch_commit(const GitCli& cli, std::string_view remote,
                                                    std::string_view branch) {
  KVR_TRY_STATUS(git_native_adapter::ops::validate_remote_name(remote));
  constexpr std::string_view kHeads = "refs/heads/";
  // Accepts both the short and the full form: "topic" and "refs/heads/topic" on remote "origin"
  // both become "refs/remotes/origin/topic". The prefix goes first, so the validation sees the
  // name that is put into the ref.
  if (branch.size() >= 11 && branch.starts_with(kHeads)) branch.remove_prefix(kHeads.size());
  KVR_TRY_STATUS(git_native_adapter::ops::validate_branch_name(branch));
  // This is the local remote-tracking ref, so the answer is as recent as the last fetch; the
  // remote is not contacted.
  const std::string ref = "refs/remotes/" + std::string(remote) + "/" + std::string(branch);
  auto commit = peel_object(cli, ref, "commit");
  if (commit) return commit;
  return fail(KvrError::invalid_input("\"" + ref +
                                      "\" is not in this repository; fetch the remote before reviewing it"));
}

Result<std::string> GitEngine::resolve_directory_tree(const GitCli& cli, std::string_view tree,
                                                      std::string_view directory) {
  KVR_TRY_STATUS(check_pinned(tree));
  // An empty directory means the root, which needs no path lookup.
  if (directory.empty()) return peel_object(cli, tree, "tree");
  KVR_TRY_STATUS(check_directory(directory));

  // In the form "<tree>:<path>" git looks the path up from the root of that tree, so the working
  // folder and its uncommitted changes play no part.
  const std::string spec = std::string(tree) + ":" + std::string(directory);
  KVR_TRY(std::optional<std::string> oid, verify_object(cli, spec));
  if (!oid) {
    return fail(KvrError::invalid_input("\"" + std::string(directory) +
                                        "\" is not in the reviewed snapshot of this repository"));
  }
  // rev-parse gives an id for a file as readily as for a folder, so the type takes a second run.
  // If that run fails, its output is not "tree" and the path is refused as well.
  KVR_TRY(const GitOutput type, cli.run_allow_failure({"cat-file", "-t", *oid}));
  if (trimmed_text(type) != "tree") {
    return fail(KvrError::invalid_input("\"" + std::string(directory) +
                                        "\" is a file in the reviewed snapshot, not a folder"));
  }
  return std::move(*oid);
}

Result<TreeReadPage> GitEngine::tree_page(const GitCli& cli, TreeSessions& sessions, const TreePageRequest& request) {
  return sessions.page(cli, request);
}

// ---- forwarders -------------------------------------------------------------

Result<std::vector<git_domain::SubmoduleInfo>> GitEngine::submodules(const GitCli& cli) {
  return cli.submodule_entries();
}

Result<git_domain::CommitDetail> GitEngine::show_commit(const GitCli& cli, std::string_view oid) {
  return cli.show_commit(oid);
}

Result<git_domain::RefComparison> GitEngine::compare_refs(const GitCli& cli, std::string_view base_ref,
                                                          std::string_view head_ref) {
  return cli.compare_refs(base_ref, head_ref);
}

Result<git_native_adapter::ConflictFile> GitEngine::conflict_file(const GitCli& cli, std::string_view path) {
  return cli.conflict_file(path);
}

Result<git_native_adapter::ConflictResolutionResult> GitEngine::resolve_conflict(
    const GitCli& cli, const git_domain::ConflictResolutionRequest& request) {
  return cli.resolve_conflict(request);
}

Result<git_domain::FileDiff> GitEngine::file_diff_with_display(
    const GitCli& cli, std::string_view path, bool staged, const std::optional<git_domain::DiffDisplayOptions>& options) {
  return cli.file_diff_with_display(path, staged, options);
}

Result<git_domain::FileDiff> GitEngine::file_diff(const GitCli& cli, std::string_view path, bool staged) {
  return cli.file_diff(path, staged);
}

Result<git_domain::FileDiff> GitEngine::commit_file_diff_with_display(
    const GitCli& cli, std::string_view oid, std::string_view path,
    const std::optional<git_domain::DiffDisplayOptions>& options) {
  return cli.commit_file_diff_with_display(oid, path, options);
}

Result<git_domain::FileDiff> GitEngine::compare_file_diff_with_display(
    const GitCli& cli, std::string_view base_ref, std::string_view head_ref, std::string_view path,
    const std::optional<git_domain::DiffDisplayOptions>& options) {
  return cli.compare_file_diff_with_display(base_ref, head_ref, path, options);
}

Result<git_domain::RefComparison> GitEngine::compare_with_working_tree(const GitCli& cli, std::string_view ref) {
  return cli.compare_with_working_tree(ref);
}

Result<git_domain::FileDiff> GitEngine::working_tree_file_diff_with_display(
    const GitCli& cli, std::string_view ref, std::string_view path,
    const std::optional<git_domain::DiffDisplayOptions>& options) {
  return cli.working_tree_file_diff_with_display(ref, path, options);
}

Result<std::string> GitEngine::history_snapshot_identity(const GitCli& cli) { return cli.history_snapshot_identity(); }

Result<std::vector<GitRef>> GitEngine::refs(const GitCli& cli) { return cli.refs(); }
Result<std::vector<GitRef>> GitEngine::ref_names(const GitCli& cli) { return cli.ref_names(); }
Result<std::vector<GitRef>> GitEngine::branch_tracking(const GitCli& cli) { return cli.branch_tracking(); }

Result<std::vector<git_domain::ReflogEntry>> GitEngine::reflog(const GitCli& cli, std::uint32_t limit) {
  // `limit` goes on as given; the cap HistoryStreams puts on a page's count is not applied here.
  return cli.reflog(limit);
}

}  // namespace git_engine
