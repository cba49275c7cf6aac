// Whole-tree reads of a pinned tree, streamed record by record from one
// git process under a time limit.
#include <algorithm>

#include "git_domain/text.hpp"
#include "git_engine_facade/git_engine.hpp"

namespace git_engine {

using git_domain::KvrError;
using git_domain::Result;
using git_domain::Status;
using git_domain::fail;
using git_native_adapter::ChildProcess;
using git_native_adapter::GitCli;

namespace {

TreeWalkRecord walk_record(TreeRecord record) {
  return TreeWalkRecord{std::move(record.path), std::move(record.oid), record.kind, record.size};
}

}  // namespace

Status GitEngine::stream_records(const GitCli& cli, const std::vector<std::string>& args, const TreeLimits& limits,
                                 const RecordCallback& on_record) {
  const std::string label = GitCli::argv_summary(args);
  KVR_TRY(RetainedProcess process, spawn_retained(cli, args));

  const Clock::time_point start = Clock::now();
  const ReadDeadline deadline = ReadDeadline::after(start, limits.stream_time_limit, label);
  std::optional<KvrError> error;
  bool stopped_early = false;
  bool clean_end = false;
  while (true) {
    if (Clock::now() - start > limits.stream_time_limit) {
      error = KvrError::git_timeout(label, deadline.seconds);
      break;
    }
    auto record = process.reader.next_record(limits.max_record_bytes, deadline);
    if (!record) {
      error = std::move(record).error();
      break;
    }
    if (!*record) {
      clean_end = true;
      break;
    }
    auto verdict = on_record(**record);
    if (!verdict) {
      error = std::move(verdict).error();
      break;
    }
    if (!*verdict) {
      stopped_early = true;
      break;
    }
  }

  std::optional<ChildProcess::WaitResult> waited;
  if (clean_end) {
    // git closed its output: let it finish on its own so that a complete
    // listing is judged by git's real exit status, not by our kill.
    waited = wait_for_exit(process.child, process.reader, deadline.at);
    if (waited->state == ChildProcess::WaitState::running) {
      waited.reset();
      error = KvrError::git_timeout(label, deadline.seconds);
    }
  }
  process.reader.close();
  const git_native_adapter::ExitStatus killed = process.child.kill_and_reap();

  if (error) return fail(std::move(*error));
  if (stopped_early) return git_domain::ok();
  if (waited && waited->state == ChildProcess::WaitState::failed) return git_domain::ok();
  const git_native_adapter::ExitStatus status = waited ? waited->status : killed;
  if (status.success()) return git_domain::ok();
  return fail(KvrError::git_command_failed(label, status.code, "the tree listing ended before Git finished writing it"));
}

Status GitEngine::walk_tree(const GitCli& cli, const TreeLimits& limits, std::string_view tree,
                            const std::vector<std::string>& directories, const WalkVisitor& visitor) {
  KVR_TRY_STATUS(check_pinned(tree));
  for (const std::string& directory : directories) KVR_TRY_STATUS(check_directory(directory));

  // No "--" before the folders: after --end-of-options git takes it as a
  // path, so the walk would list an entry named "--" and, with no folders,
  // nothing at all. The folder checks already keep every path from looking
  // like an option.
  std::vector<std::string> args = {"ls-tree", "-r", "-t", "-z", "--long", "--full-tree", "--end-of-options",
                                    std::string(tree)};
  args.insert(args.end(), directories.begin(), directories.end());
  return stream_records(cli, args, limits, [&](std::string_view raw) -> Result<bool> {
    KVR_TRY(TreeRecord record, parse_record(raw, 0, true));
    KVR_TRY_STATUS(visitor(walk_record(std::move(record))));
    return true;
  });
}

Result<TreeMatches> GitEngine::ls_files_matching(const GitCli& cli, const TreeLimits& limits, std::string_view tree,
                                                 std::string_view query, std::uint32_t requested_limit) {
  KVR_TRY_STATUS(check_pinned(tree));
  if (query.empty()) return fail(KvrError::invalid_input("a search needs something to look for"));
  TreeMatches result;
  result.limit = std::clamp<std::uint32_t>(requested_limit, 1, std::max<std::uint32_t>(1, limits.max_search_results));
  const std::string needle = git_domain::text::ascii_lower(query);

  KVR_TRY_STATUS(stream_records(
      cli, {"ls-tree", "-r", "-t", "-z", "--full-tree", "--end-of-options", std::string(tree)}, limits,
      [&](std::string_view raw) -> Result<bool> {
        KVR_TRY(TreeRecord record, parse_record(raw, 0, false));
        if (!contains_ascii_insensitive(record.path, needle)) return true;
        if (result.matches.size() < result.limit) {
          result.matches.push_back(walk_record(std::move(record)));
          return true;
        }
        result.truncated = true;
        return false;  // enough: git need not list the rest of the tree
      }));
  return result;
}

}  // namespace git_engine
