// What one commit changed, what separates two refs, and what separates a
// commit from the working tree.
#include <charconv>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "file_diff_capture.hpp"
#include "git_domain/text.hpp"
#include "git_engine/diff_parser.hpp"
#include "git_engine/log_parser.hpp"
#include "git_engine/numstat.hpp"
#include "git_native_adapter/git_cli.hpp"
#include "git_native_adapter/ops.hpp"
#include "history_internal.hpp"

namespace git_native_adapter {

using git_domain::CommitDetail;
using git_domain::DiffDisplayOptions;
using git_domain::FileDiff;
using git_domain::KvrError;
using git_domain::RefComparison;
using git_domain::Result;
using git_domain::fail;
using history_detail::first_line_trimmed;
using history_detail::verify_full_oid;

namespace {

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

Result<DiffDisplayOptions> validated_options(const std::optional<DiffDisplayOptions>& options) {
  return options.value_or(DiffDisplayOptions{}).validated();
}

// How the merge base of two commits came out.
struct MergeBase {
  bool unrelated = false;                // git found no common ancestor
  std::optional<std::string> oid;        // the merge base when there is one
};

Result<MergeBase> read_merge_base(const GitCli& git, const std::string& base, const std::string& head) {
  KVR_TRY(GitOutput out, git.run_allow_failure({"merge-base", base, head}));
  if (out.exit_code == 1) return MergeBase{true, std::nullopt};
  if (!out.success()) {
    return fail(KvrError::operation_failed("compare", "Git could not calculate a merge base for these refs."));
  }
  std::string oid = first_line_trimmed(out.text());
  if (!ops::is_full_oid(oid)) {
    return fail(KvrError::operation_failed("compare", "Git did not return a valid merge base."));
  }
  return MergeBase{false, std::move(oid)};
}

// The revisions a comparison diffs: from the merge base to head (what the
// three-dot form means, without git working the merge base out again), or
// from tip to tip when the refs share no history (git refuses the three-dot
// form then, and the tips are what there is to compare).
std::vector<std::string> comparison_revisions(const MergeBase& merge_base, const std::string& base,
                                              const std::string& head) {
  if (merge_base.oid) return {*merge_base.oid, head};
  return {base, head};
}

// Both refs of a comparison resolved by one git run; none when git refused
// either of them, so that each can be resolved alone for its own error.
Result<std::optional<std::pair<std::string, std::string>>> resolve_pair(const GitCli& git, std::string_view base,
                                                                        std::string_view head) {
  KVR_TRY(GitOutput out, git.run_allow_failure({"rev-parse", "--end-of-options", std::string(base) + "^{commit}",
                                                std::string(head) + "^{commit}"}));
  using Pair = std::optional<std::pair<std::string, std::string>>;
  if (!out.success()) return Pair{};
  const std::string text = out.text();
  const std::size_t first_end = text.find('\n');
  if (first_end == std::string::npos) return Pair{};
  std::string first(git_domain::text::trim(std::string_view(text).substr(0, first_end)));
  std::string second(git_domain::text::trim(std::string_view(text).substr(first_end + 1)));
  if (!ops::is_full_oid(first) || !ops::is_full_oid(second)) return Pair{};
  return Pair{std::pair{std::move(first), std::move(second)}};
}

// Checks both ref texts, then resolves them, with one git run when both are
// fine (the common case) and each on its own otherwise.
Result<std::pair<std::string, std::string>> resolve_compare_pair(const GitCli& git, std::string_view base,
                                                                 std::string_view head) {
  if (git_domain::text::contains_control(base) || git_domain::text::contains_control(head) ||
      base.empty() || head.empty() || base.size() > kCompareRefMaxBytes || head.size() > kCompareRefMaxBytes) {
    // Let the single resolution report the first bad text.
    KVR_TRY(std::string b, git.resolve_compare_ref(base));
    KVR_TRY(std::string h, git.resolve_compare_ref(head));
    return std::pair{std::move(b), std::move(h)};
  }
  KVR_TRY(auto both, resolve_pair(git, base, head));
  if (both) return std::move(*both);
  KVR_TRY(std::string b, git.resolve_compare_ref(base));
  KVR_TRY(std::string h, git.resolve_compare_ref(head));
  return std::pair{std::move(b), std::move(h)};
}

Result<std::uint32_t> parse_commit_count(std::string_view text) {
  const std::string_view trimmed = git_domain::text::trim(text);
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), value);
  if (trimmed.empty() || ec != std::errc() || end != trimmed.data() + trimmed.size()) {
    return fail(KvrError::operation_failed("compare", "Git did not return a valid commit count."));
  }
  return value;
}

// Parses a file diff and completes it: state token, moved blocks, the
// full-context and display hunks of `args` (which produced `output`).
Result<FileDiff> finish_file_diff(const GitCli& git, const GitOutput& output, const std::vector<std::string>& args,
                                  const std::string& path, std::string state_token,
                                  const DiffDisplayOptions& options) {
  if (output.stdout_cut()) {
    std::string kept = output.stdout;
    FileDiff diff = beginning_of_diff(kept, output.stdout_total, path, /*staged=*/false);
    diff.state_token = std::move(state_token);
    return diff;
  }
  FileDiff diff = parsers::diff_unified(output.text(), path, /*staged=*/false);
  diff.state_token = std::move(state_token);
  parsers::mark_moved_blocks(diff);
  KVR_TRY_STATUS(git.attach_display_hunks(diff, args, path, /*staged=*/false, options));
  return diff;
}

Result<GitOutput> run_path_read(const GitCli& git, const std::vector<std::string>& args) {
  RunOptions options;
  options.literal_pathspecs = true;  // the path is a file name, never a pattern
  // A diff over the cap shows its beginning and the sizes, not an error.
  options.over_cap = OverCap::keep_beginning;
  return git.run_with_options(args, options);
}

}  // namespace

Result<CommitDetail> GitCli::show_commit(std::string_view oid) const {
  KVR_TRY_STATUS(ops::validate_oid(oid));
  const std::string rev(oid);
  // The line counts cost git as much as the whole diff: they are read
  // beside the commit's record and its file names rather than after them,
  // and git is stopped when the names show too many files to count (or the
  // read fails before it).
  std::optional<Result<GitOutput>> counted_out;
  std::jthread counter([&](std::stop_token stop) {
    RunOptions options;
    options.cancel = std::move(stop);
    counted_out = run_with_options({"show", "--diff-merges=first-parent", "--numstat", "-z", "--format=", rev, "--"},
                                   options);
  });
  KVR_TRY(GitOutput log_out, history_detail::run_commit_list(
                                 *this, {"log", "-1", "--decorate=short", "-z", std::string(history_detail::kLogFormat), rev, "--"}));
  std::vector<git_domain::CommitSummary> rows = parsers::log_records(log_out.stdout);
  if (rows.empty()) return fail(KvrError::operation_failed("show", "No commit found for " + quoted(oid) + "."));

  CommitDetail detail;
  static_cast<git_domain::CommitSummary&>(detail) = std::move(rows.back());

  KVR_TRY(GitOutput names_out, run({"show", "--diff-merges=first-parent", "--name-status", "-z", "--format=", rev, "--"}));
  std::vector<parsers::NumstatEntry> files = parsers::name_status_z(names_out.stdout);

  // A stash made with untracked files keeps them in a third parent.
  std::optional<std::string> untracked_parent;
  std::vector<parsers::NumstatEntry> untracked;
  if (detail.parents.size() >= 3) {
    KVR_TRY(const bool is_untracked, is_untracked_stash_parent(detail.parents[2]));
    if (is_untracked) {
      untracked_parent = detail.parents[2];
      KVR_TRY(untracked, untracked_stash_files(*untracked_parent, /*numstat=*/false));
    }
  }

  detail.diffstat_omitted = files.size() + untracked.size() > kCommitCountThreshold;
  if (detail.diffstat_omitted) counter.request_stop();
  counter.join();
  bool counted = false;
  if (!detail.diffstat_omitted) {
    KVR_TRY(GitOutput counts_out, std::move(*counted_out));
    std::vector<parsers::NumstatEntry> counted_files = parsers::numstat_z(counts_out.stdout);
    // Same files, now with counts; should the lists ever disagree, the names
    // stay, and no file is called binary merely because it was not counted.
    if (counted_files.size() == files.size()) {
      files = std::move(counted_files);
      counted = true;
    }
    if (untracked_parent) {
      KVR_TRY(untracked, untracked_stash_files(*untracked_parent, /*numstat=*/true));
    }
  }
  detail.changed_files = parsers::changed_file_for_commit(files, untracked, /*counts_omitted=*/!counted);
  return detail;
}

Result<FileDiff> GitCli::commit_file_diff_with_display(std::string_view oid, std::string_view path,
                                                      const std::optional<DiffDisplayOptions>& options) const {
  KVR_TRY_STATUS(ops::validate_oid(oid));
  KVR_TRY(const std::string normalized, ops::validate_read_path(path));
  KVR_TRY(const DiffDisplayOptions display, validated_options(options));

  KVR_TRY(const std::optional<std::string> resolved, verify_full_oid(*this, std::string(oid) + "^{commit}"));
  if (!resolved) return fail(KvrError::invalid_input("Git could not resolve commit " + quoted(oid) + "."));
  const std::string& commit = *resolved;

  std::vector<std::string> args = {"show",          "--diff-merges=first-parent", "--no-ext-diff", "--format=",
                                   "--src-prefix=a/", "--dst-prefix=b/",          commit,          "--",
                                   normalized};
  KVR_TRY(GitOutput out, run_path_read(*this, args));

  if (git_domain::text::trim(out.text()).empty()) {
    // Not changed by the commit itself: it may be an untracked file that a
    // stash keeps in its third parent.
    KVR_TRY(const std::optional<std::string> third, verify_full_oid(*this, commit + "^3"));
    if (third) {
      KVR_TRY(const bool is_untracked, is_untracked_stash_parent(*third));
      if (is_untracked) {
        args = {"diff-tree",       "--no-commit-id", "--root",          "-r", "-p", "--no-ext-diff", "--src-prefix=a/",
                "--dst-prefix=b/", "--end-of-options", *third,          "--", normalized};
        KVR_TRY(out, run_path_read(*this, args));
      }
    }
  }
  return finish_file_diff(*this, out, args, normalized, "commit-v1:" + commit + ":" + normalized, display);
}

Result<std::string> GitCli::resolve_compare_ref(std::string_view ref) const {
  if (ref.empty() || ref.size() > kCompareRefMaxBytes || git_domain::text::contains_control(ref)) {
    return fail(KvrError::invalid_input("A comparison ref must be a non-empty Git reference."));
  }
  KVR_TRY(std::optional<std::string> resolved, verify_full_oid(*this, std::string(ref) + "^{commit}"));
  if (!resolved) {
    return fail(KvrError::invalid_input("Git could not resolve comparison ref " + quoted(ref) + " to a commit."));
  }
  return std::move(*resolved);
}

Result<RefComparison> GitCli::compare_refs(std::string_view base_ref, std::string_view head_ref) const {
  RefComparison comparison;
  comparison.base_ref = std::string(base_ref);
  comparison.head_ref = std::string(head_ref);
  // Every later command names these ids, so a ref that moves meanwhile
  // cannot mix two states into one comparison.
  KVR_TRY(auto resolved, resolve_compare_pair(*this, base_ref, head_ref));
  comparison.base_oid = std::move(resolved.first);
  comparison.head_oid = std::move(resolved.second);
  const std::string& base = comparison.base_oid;
  const std::string& head = comparison.head_oid;

  KVR_TRY(const MergeBase merge_base, read_merge_base(*this, base, head));
  comparison.merge_base_oid = merge_base.oid;

  const std::string range = base + ".." + head;
  KVR_TRY(GitOutput count_out, run({"rev-list", "--count", range}));
  KVR_TRY(comparison.commit_count, parse_commit_count(count_out.text()));

  KVR_TRY(GitOutput log_out,
          history_detail::run_commit_list(*this, {"log", "--topo-order", "--decorate=short",
                                                  "-z", std::string(history_detail::kLogFormat), "-n",
                                                  std::to_string(kCompareCommitLimit), range}));
  comparison.commits = parsers::log_records(log_out.stdout);

  std::vector<std::string> diff_args = {"diff", "--no-ext-diff", "--numstat", "-z"};
  for (auto& rev : comparison_revisions(merge_base, base, head)) diff_args.push_back(std::move(rev));
  KVR_TRY(GitOutput diff_out, run(diff_args));
  comparison.changed_files =
      parsers::changed_file_for_compare(parsers::numstat_z(diff_out.stdout), comparison.additions, comparison.deletions);
  comparison.commits_truncated = comparison.commit_count > kCompareCommitLimit;
  return comparison;
}

Result<FileDiff> GitCli::compare_file_diff_with_display(std::string_view base_ref, std::string_view head_ref,
                                                       std::string_view path,
                                                       const std::optional<DiffDisplayOptions>& options) const {
  KVR_TRY(const auto resolved, resolve_compare_pair(*this, base_ref, head_ref));
  const std::string& base = resolved.first;
  const std::string& head = resolved.second;
  KVR_TRY(const std::string normalized, ops::validate_read_path(path));
  KVR_TRY(const DiffDisplayOptions display, validated_options(options));
  KVR_TRY(const MergeBase merge_base, read_merge_base(*this, base, head));

  std::vector<std::string> args = {"diff", "--no-ext-diff", "--src-prefix=a/", "--dst-prefix=b/"};
  for (auto& rev : comparison_revisions(merge_base, base, head)) args.push_back(std::move(rev));
  args.emplace_back("--");
  args.push_back(normalized);
  KVR_TRY(GitOutput out, run_path_read(*this, args));
  return finish_file_diff(*this, out, args, normalized, "compare-v1:" + base + ":" + head + ":" + normalized,
                          display);
}

Result<RefComparison> GitCli::compare_with_working_tree(std::string_view ref) const {
  RefComparison comparison;
  comparison.base_ref = std::string(ref);
  KVR_TRY(comparison.base_oid, resolve_compare_ref(ref));
  KVR_TRY(GitOutput diff_out, run({"diff", "--no-ext-diff", "--numstat", "-z", comparison.base_oid, "--"}));
  comparison.changed_files =
      parsers::changed_file_for_compare(parsers::numstat_z(diff_out.stdout), comparison.additions, comparison.deletions);
  return comparison;
}

Result<FileDiff> GitCli::working_tree_file_diff_with_display(std::string_view ref, std::string_view path,
                                                            const std::optional<DiffDisplayOptions>& options) const {
  KVR_TRY(const std::string base, resolve_compare_ref(ref));
  KVR_TRY(const std::string normalized, ops::validate_read_path(path));
  KVR_TRY(const DiffDisplayOptions display, validated_options(options));
  std::vector<std::string> args = {"diff", "--no-ext-diff", "--src-prefix=a/", "--dst-prefix=b/", base, "--", normalized};
  KVR_TRY(GitOutput out, run_path_read(*this, args));
  // The working tree side changes with every edit: the token names the
  // commit and the path, and a later read is simply a new diff.
  return finish_file_diff(*this, out, args, normalized, "worktree-v1:" + base + ":" + normalized, display);
}

}  // namespace git_native_adapter
