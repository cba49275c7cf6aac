#pragma once
// GitEngine: the read side of one repository as the rest of the system sees
// it. It holds no state: every operation works on the repository's GitCli,
// which the caller passes in, and runs its git commands on the calling thread
// through the runner's own limits. Most operations hand straight through to
// GitCli; the status read, the media preview, the ref data on history rows,
// the pinned object resolution and the tree browser add logic of their own.
// History pages and folder pages may come from registries the caller owns
// (HistoryStreams, TreeSessions), which keep one git process across pages.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git_domain/commit_detail.hpp"
#include "git_domain/conflict.hpp"
#include "git_domain/diff.hpp"
#include "git_domain/file_diff.hpp"
#include "git_domain/history.hpp"
#include "git_domain/lfs_status.hpp"
#include "git_domain/ref_comparison.hpp"
#include "git_domain/refs.hpp"
#include "git_domain/repository_status.hpp"
#include "git_domain/result.hpp"
#include "git_engine_facade/diff_media.hpp"
#include "git_engine_facade/history_streams.hpp"
#include "git_engine_facade/tree_records.hpp"
#include "git_engine_facade/tree_sessions.hpp"
#include "git_native_adapter/git_cli.hpp"

namespace git_engine {

// One folder page asked for by the interface. The texts are borrowed for
// the duration of the call.
struct TreePageRequest {
  std::optional<std::size_t> limit;  // entries wanted; none: the default page
  std::string_view request_id;       // recorded on the session for cancel
  std::string_view account_id;       // the signed-in account, or empty
  std::string_view tree;             // object id of the tree (or a tree-ish)
  std::string_view directory;        // "/"-separated, empty for the root
  std::optional<std::string_view> cursor;  // the previous page's next_cursor
};

struct TreeReadPage {
  std::string tree;  // a copy of the request's tree
  std::vector<TreeRecord> records;
  std::optional<std::string> next_cursor;  // present exactly when more entries follow
};

// Called with each record of a streamed listing: true to go on, false to stop.
using RecordCallback = std::function<git_domain::Result<bool>(std::string_view record)>;
using WalkVisitor = std::function<git_domain::Status(const TreeWalkRecord& record)>;

class GitEngine {
 public:
  using GitCli = git_native_adapter::GitCli;

  // ---- reads with logic of their own ----
  // The status with line counts, completed with stashes, worktrees,
  // submodules, repository flags and the operation in progress.
  static git_domain::Result<git_domain::RepositoryStatus> status_with_numstat(const GitCli& cli);
  // The same status with the Git directories its read found.
  static git_domain::Result<git_native_adapter::LocatedStatus> located_status(const GitCli& cli);
  // The before and after content of one changed path for a side-by-side
  // preview. Fails only for an invalid path, a path whose folders lead out of
  // the working tree, or when neither side has content.
  static git_domain::Result<DiffMedia> diff_media(const GitCli& cli, std::string_view path, bool staged);
  // History rows whose ref decorations carry the full ref data.
  static git_domain::Result<std::vector<git_domain::CommitSummary>> file_log(const GitCli& cli, std::string_view path,
                                                                             std::uint32_t limit);
  // A page of the commit graph (see HistoryStreams::page) from one git log
  // and the ref list, read side by side; nothing is kept.
  static git_domain::Result<std::vector<git_domain::CommitSummary>> log_page(const GitCli& cli, std::uint32_t skip,
                                                                             std::uint32_t count);
  // The same page from what `streams` kept of the repository's current
  // state, continuing its git log when more rows are needed.
  static git_domain::Result<std::vector<git_domain::CommitSummary>> log_page(const GitCli& cli,
                                                                             HistoryStreams& streams,
                                                                             std::uint32_t skip, std::uint32_t count);
  // How many rows the pages hold in all, counted up to `at_most` (0: all)
  // without reading any of them.
  static git_domain::Result<std::uint64_t> log_count(const GitCli& cli, std::uint64_t at_most = 0);
  // The same page held compactly, as a whole history is best read.
  static git_domain::Result<git_domain::CommitRows> log_rows(const GitCli& cli, HistoryStreams& streams,
                                                             std::uint32_t skip, std::uint32_t count);
  // The whole commit graph, each row handed on as soon as git wrote it.
  static git_domain::Status load_history(const GitCli& cli, HistoryStreams& streams,
                                         const git_native_adapter::CancelSignal& cancel,
                                         const HistoryRowSink& on_row);
  // The object id `revision` peels to as "tree" or "commit".
  static git_domain::Result<std::string> peel_object(const GitCli& cli, std::string_view revision,
                                                     std::string_view kind);
  // Pinned reads: the argument must already be an object id.
  static git_domain::Result<std::string> resolve_tree(const GitCli& cli, std::string_view oid);
  static git_domain::Result<std::string> resolve_commit(const GitCli& cli, std::string_view oid);
  // The commit refs/remotes/<remote>/<branch> points at.
  static git_domain::Result<std::string> remote_branch_commit(const GitCli& cli, std::string_view remote,
                                                              std::string_view branch);

  // ---- forwarded reads ----
  static git_domain::Result<git_domain::LfsStatus> lfs_status(const GitCli& cli);
  static git_domain::Result<std::vector<git_domain::SubmoduleInfo>> submodules(const GitCli& cli);
  static git_domain::Result<git_domain::CommitDetail> show_commit(const GitCli& cli, std::string_view oid);
  static git_domain::Result<git_domain::RefComparison> compare_refs(const GitCli& cli, std::string_view base_ref,
                                                                    std::string_view head_ref);
  static git_domain::Result<git_native_adapter::ConflictFile> conflict_file(const GitCli& cli,
                                                                            std::string_view path);
  static git_domain::Result<git_native_adapter::ConflictResolutionResult> resolve_conflict(
      const GitCli& cli, const git_domain::ConflictResolutionRequest& request);
  static git_domain::Result<git_domain::FileDiff> file_diff_with_display(
      const GitCli& cli, std::string_view path, bool staged,
      const std::optional<git_domain::DiffDisplayOptions>& options);
  static git_domain::Result<git_domain::FileDiff> file_diff(const GitCli& cli, std::string_view path, bool staged);
  static git_domain::Result<git_domain::FileDiff> commit_file_diff_with_display(
      const GitCli& cli, std::string_view oid, std::string_view path,
      const std::optional<git_domain::DiffDisplayOptions>& options);
  static git_domain::Result<git_domain::FileDiff> compare_file_diff_with_display(
      const GitCli& cli, std::string_view base_ref, std::string_view head_ref, std::string_view path,
      const std::optional<git_domain::DiffDisplayOptions>& options);
  static git_domain::Result<git_domain::RefComparison> compare_with_working_tree(const GitCli& cli, std::string_view ref);
  static git_domain::Result<git_domain::FileDiff> working_tree_file_diff_with_display(
      const GitCli& cli, std::string_view ref, std::string_view path,
      const std::optional<git_domain::DiffDisplayOptions>& options);
  static git_domain::Result<std::string> history_snapshot_identity(const GitCli& cli);
  static git_domain::Result<std::vector<git_domain::GitRef>> refs(const GitCli& cli);
  static git_domain::Result<std::vector<git_domain::GitRef>> ref_names(const GitCli& cli);
  static git_domain::Result<std::vector<git_domain::GitRef>> branch_tracking(const GitCli& cli);
  static git_domain::Status fetch(const GitCli& cli, const git_native_adapter::LineCallback& on_line,
                                  git_native_adapter::CancelSignal cancel = {},
                                  const git_native_adapter::TransferLimits& limits = {});
  static git_domain::Result<std::vector<git_domain::ReflogEntry>> reflog(const GitCli& cli, std::uint32_t limit);
  // The paths of the files the index tracks (a file picker's list), as path
  // texts, sorted as git lists them; at most `limit`, and whether more exist.
  struct TrackedFiles {
    std::vector<std::string> paths;
    bool truncated = false;
  };
  static git_domain::Result<TrackedFiles> tracked_files(const GitCli& cli, std::uint32_t limit);

  // ---- committed trees ----
  // One page of a folder of a pinned tree, continuing a retained listing
  // when a cursor is given.
  static git_domain::Result<TreeReadPage> tree_page(const GitCli& cli, TreeSessions& sessions,
                                                    const TreePageRequest& request);
  // The object id of a folder's tree inside a pinned tree.
  static git_domain::Result<std::string> resolve_directory_tree(const GitCli& cli, std::string_view tree,
                                                                std::string_view directory);
  // Every entry under the given folders (the whole tree when none), folders
  // before their content, blobs with their sizes.
  static git_domain::Status walk_tree(const GitCli& cli, const TreeLimits& limits, std::string_view tree,
                                      const std::vector<std::string>& directories, const WalkVisitor& visitor);
  // Entries whose path from the root contains `query` (ASCII case
  // insensitive), at most `requested_limit` held within 1 and the limit.
  static git_domain::Result<TreeMatches> ls_files_matching(const GitCli& cli, const TreeLimits& limits,
                                                           std::string_view tree, std::string_view query,
                                                           std::uint32_t requested_limit);
  // Runs git with `args` and hands each NUL-terminated record of its output
  // to `on_record`, within the stream time limit. The process is always
  // killed and reaped before this returns.
  static git_domain::Status stream_records(const GitCli& cli, const std::vector<std::string>& args,
                                           const TreeLimits& limits, const RecordCallback& on_record);
};

}  // namespace git_engine
