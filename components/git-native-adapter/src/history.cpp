// History reads: pages of the commit graph, file history, the reflog, the
// ref list and the identity of the current refs.
#include <algorithm>
#include <charconv>
#include <string>
#include <vector>

#include "git_domain/text.hpp"
#include "git_engine/log_parser.hpp"
#include "git_engine/ref_parsers.hpp"
#include "git_native_adapter/cli.hpp"
#include "git_native_adapter/git_cli.hpp"
#include "git_native_adapter/history_state.hpp"
#include "git_native_adapter/log_stream.hpp"
#include "git_native_adapter/ops.hpp"
#include "history_internal.hpp"

namespace git_native_adapter {

using git_domain::CommitSummary;
using git_domain::GitRef;
using git_domain::ReflogEntry;
using git_domain::Result;

namespace history_detail {

Result<GitOutput> run_commit_list(const GitCli& git, std::vector<std::string> args, bool literal_pathspecs) {
  // Listing a signed commit verifies it; the runner puts back the user's own
  // verification programs wherever the repository names one.
  RunOptions options;
  options.literal_pathspecs = literal_pathspecs;
  return git.run_with_options(args, options);
}

std::string first_line_trimmed(std::string_view text) {
  const std::size_t end = text.find('\n');
  return std::string(git_domain::text::trim(text.substr(0, end)));
}

Result<std::optional<std::string>> verify_full_oid(const GitCli& git, std::string_view spec) {
  KVR_TRY(GitOutput out, git.run_allow_failure({"rev-parse", "--verify", "--end-of-options", std::string(spec)}));
  if (!out.success()) return std::optional<std::string>{};
  std::string line = first_line_trimmed(out.text());
  if (!ops::is_full_oid(line)) return std::optional<std::string>{};
  return std::optional<std::string>{std::move(line)};
}

}  // namespace history_detail

namespace {

// Whether HEAD names a commit: from the file system when it shows that,
// else `rev-parse --verify HEAD`, tolerant: false when HEAD names no commit
// yet.
Result<bool> head_resolves(const GitCli& git) {
  if (read_history_state(git.cwd()).head_resolves_on_disk) return true;
  KVR_TRY(GitOutput out, git.run_allow_failure({"rev-parse", "--verify", "HEAD"}));
  return out.success();
}

std::uint32_t bounded_count(std::uint32_t limit, std::uint32_t max) { return limit == 0 ? 1 : std::min(limit, max); }

Result<std::vector<CommitSummary>> read_log_page(const GitCli& git, std::uint32_t skip, std::uint32_t limit) {
  std::vector<std::string> args = history_listing_args();
  if (limit != 0) {
    args.emplace_back("-n");
    args.push_back(std::to_string(std::min(limit, kLogPageMax)));
  }
  if (skip != 0) args.push_back("--skip=" + std::to_string(skip));
  // Read as git writes it: a whole history is larger than any captured
  // run's output cap.
  KVR_TRY(LogStream stream, LogStream::start(git, args));
  std::vector<CommitSummary> rows;
  std::optional<std::uint32_t> head_row;
  if (limit != 0) rows.reserve(std::min(limit, kLogPageMax));
  const auto limit_seconds = static_cast<std::uint64_t>(kDefaultTimeout.count());
  while (true) {
    KVR_TRY(const auto record, stream.next({}, Clock::now() + kDefaultTimeout, limit_seconds));
    if (!record) break;
    if (auto row = parsers::log_record(*record)) {
      rows.push_back(std::move(*row));
      if (!head_row && parsers::is_head_record(*record)) head_row = static_cast<std::uint32_t>(rows.size() - 1);
    }
  }
  parsers::assign_lanes(rows, head_row);
  return rows;
}

}  // namespace

Result<std::vector<CommitSummary>> GitCli::log_page(std::uint32_t skip, std::uint32_t limit) const {
  KVR_TRY(const bool has_head, head_resolves(*this));
  if (!has_head) return std::vector<CommitSummary>{};
  // Listing a signed commit hands its payload to the verification program;
  // git dies of SIGPIPE now and then when that program quits without reading
  // it (a signature it cannot parse). A page is read again once before the
  // failure is given.
  auto page = read_log_page(*this, skip, limit);
  if (!page) page = read_log_page(*this, skip, limit);
  return page;
}

Result<std::uint64_t> GitCli::log_count(std::uint64_t at_most) const {
  KVR_TRY(const bool has_head, head_resolves(*this));
  if (!has_head) return std::uint64_t{0};
  // The same commits as the listing: rev-list takes the same revisions.
  std::vector<std::string> args = {"rev-list", "--count"};
  if (at_most != 0) args.push_back("--max-count=" + std::to_string(at_most));
  for (const char* all : {"--branches", "--remotes", "--tags"}) args.emplace_back(all);
  KVR_TRY(GitOutput out, run(args));
  const std::string line = history_detail::first_line_trimmed(out.text());
  std::uint64_t count = 0;
  const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), count);
  if (error != std::errc{} || end != line.data() + line.size() || line.empty()) {
    return std::unexpected(
        git_domain::KvrError::git_command_failed("git rev-list --count", out.exit_code, "wrote no count: " + line));
  }
  return count;
}

Result<std::vector<CommitSummary>> GitCli::file_log(std::string_view path, std::uint32_t limit) const {
  KVR_TRY(const std::string normalized, ops::validate_read_path(path));
  KVR_TRY(const bool has_head, head_resolves(*this));
  if (!has_head) return std::vector<CommitSummary>{};
  std::vector<std::string> args = {"log",
                                   "--topo-order",
                                   "--follow",
                                   "-n",
                                   std::to_string(bounded_count(limit, kFileLogMax)),
                                   "--decorate=short",
                                   "-z", std::string(history_detail::kLogFormat),
                                   "--",
                                   normalized};
  KVR_TRY(GitOutput out, history_detail::run_commit_list(*this, std::move(args), /*literal_pathspecs=*/true));
  return parsers::log_records(out.stdout);
}

Result<std::vector<ReflogEntry>> GitCli::reflog(std::uint32_t limit) const {
  KVR_TRY(GitOutput out, run_allow_failure({"reflog", "show", "--date=iso-strict", "-z", std::string(parsers::kReflogRecordFormat),
                                            "-n", std::to_string(bounded_count(limit, kReflogMax)), "HEAD"}));
  if (!out.success()) return std::vector<ReflogEntry>{};  // no reflog yet
  return parsers::reflog_records(out.stdout);
}

Result<std::vector<GitRef>> GitCli::refs() const {
  KVR_TRY(GitOutput out,
          run_inner_capped({"for-each-ref", "--format=%(refname)%00%(objectname)%00%(upstream)%00%(upstream:track)",
                            "refs/heads", "refs/remotes", "refs/tags"},
                           {}, kDefaultTimeout, /*allow_failure=*/false, kRefListStdoutCap));
  return parsers::for_each_ref(out.stdout);
}

Result<std::vector<GitRef>> GitCli::ref_names() const {
  // The two empty fields stand for no upstream and no counts, so the lines
  // read like those of refs().
  KVR_TRY(GitOutput out, run_inner_capped({"for-each-ref", "--format=%(refname)%00%(objectname)%00%00", "refs/heads",
                                           "refs/remotes", "refs/tags"},
                                          {}, kDefaultTimeout, /*allow_failure=*/false, kRefListStdoutCap));
  return parsers::for_each_ref(out.stdout);
}

Result<std::vector<GitRef>> GitCli::branch_tracking() const {
  // A branch has an upstream only through its branch.<name>.merge setting.
  // With none set anywhere git is not asked to look one up for every
  // branch: on 100,000 branches that costs it longer than listing them.
  KVR_TRY(GitOutput merges, run_allow_failure({"config", "--name-only", "--get-regexp", "^branch\\..*\\.merge$"}));
  if (merges.exit_code == 1) return std::vector<GitRef>{};
  if (!merges.success()) {
    return std::unexpected(git_domain::KvrError::git_command_failed("git config --get-regexp", merges.exit_code,
                                                                    cli::tail(merges.stderr)));
  }
  // A branch without an upstream writes an empty line, which is skipped.
  KVR_TRY(GitOutput out,
          run_inner_capped({"for-each-ref",
                            "--format=%(if)%(upstream)%(then)%(refname)%00%(objectname)%00%(upstream)%00%(upstream:track)"
                            "%(end)",
                            "refs/heads"},
                           {}, kDefaultTimeout, /*allow_failure=*/false, kRefListStdoutCap));
  return parsers::for_each_ref(out.stdout);
}

Result<std::string> GitCli::history_snapshot_identity() const {
  KVR_TRY(GitOutput refs_out,
          run_inner_capped({"for-each-ref", "--format=%(refname)%00%(objectname)", "refs/heads", "refs/remotes",
                            "refs/tags", "refs/replace"},
                           {}, kDefaultTimeout, /*allow_failure=*/false, kRefListStdoutCap));
  const std::string listing = refs_out.text();
  // HEAD from the Git directory when that is conclusive: a detached id, or
  // a branch, whose id the listing just read holds (every branch is in it,
  // so a branch missing there is unborn). Otherwise git resolves it.
  const HistoryState state = read_history_state(cwd());
  std::optional<std::string> head;
  if (!state.head_oid.empty()) {
    head = state.head_oid;
  } else if (state.head_ref.starts_with("refs/heads/") && state.head_ref != "refs/heads/.invalid") {
    const std::string line_start = state.head_ref + std::string(1, '\0');
    head = "(unborn)";
    for (std::size_t at = 0; at < listing.size();) {
      const std::size_t end = std::min(listing.find('\n', at), listing.size());
      const std::string_view line(listing.data() + at, end - at);
      if (line.starts_with(line_start)) {
        head = std::string(line.substr(line_start.size()));
        break;
      }
      at = end + 1;
    }
  }
  if (!head) {
    KVR_TRY(GitOutput head_out, run_allow_failure({"rev-parse", "--verify", "HEAD"}));
    head = head_out.success() ? std::string(git_domain::text::trim(head_out.text())) : std::string("(unborn)");
  }
  return "HEAD=" + *head + "\n" + listing;
}

}  // namespace git_native_adapter
