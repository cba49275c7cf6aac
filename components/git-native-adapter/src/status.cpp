// The working-tree status: one consistent read of staged, unstaged,
// untracked and conflicted paths with line counts, and the repository facts
// shown beside the file list.
#include <string_view>
#include <system_error>
#include <unordered_map>

#include "git_domain/text.hpp"
#include "git_engine/numstat.hpp"
#include "git_engine/status_parser.hpp"
#include "git_native_adapter/cli.hpp"
#include "git_native_adapter/git_cli.hpp"
#include "git_native_adapter/worktree_ops.hpp"

namespace git_native_adapter {

namespace fs = std::filesystem;
using git_domain::FileChange;
using git_domain::KvrError;
using git_domain::RepositoryStatus;
using git_domain::Result;
using git_domain::Status;
using git_domain::fail;

namespace {

constexpr int kStatusAttempts = 3;

// Status and count reads never take or refresh the index lock, so they
// cannot disturb the user's own git commands running at the same time.
RunOptions lock_free_read() {
  RunOptions options;
  options.env = {{"GIT_OPTIONAL_LOCKS", "0"}};
  options.stdout_cap = kStatusStdoutCap;
  return options;
}

std::vector<std::string> status_args(bool include_branch) {
  if (include_branch) return {"status", "--porcelain=v2", "--branch", "--untracked-files=all", "-z"};
  return {"status", "--porcelain=v2", "--untracked-files=all", "-z"};
}

Result<RepositoryStatus> read_status(const GitCli& git) {
  KVR_TRY(const GitOutput output, git.status_porcelain_v2_read_only(true));
  return parsers::status_porcelain_v2(output.stdout);
}

std::string trimmed(const GitOutput& output) { return std::string(git_domain::text::trim(output.text())); }

bool is_plain_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// Two reads describe the same state when the index tree, HEAD and the
// staged list agree; the working-tree side may move freely in between.
bool same_state(const RepositoryStatus& first, const std::string& first_tree, const RepositoryStatus& second,
                const std::string& second_tree) {
  return first_tree == second_tree && first.head == second.head && first.head_oid == second.head_oid &&
         first.staged == second.staged;
}

// A branch tracking another local branch (remote ".") has the upstream
// "refs/heads/<name>", not the remote-tracking name the parser assumed.
Status correct_local_upstream(const GitCli& git, RepositoryStatus& status) {
  const auto* branch = std::get_if<git_domain::BranchHead>(&status.head);
  if (branch == nullptr || !status.upstream || branch->ref.size() < 11 || !branch->ref.starts_with("refs/heads/")) {
    return {};
  }
  const std::string name = branch->ref.substr(11);
  KVR_TRY(const GitOutput output, git.run_allow_failure({"config", "--get", "branch." + name + ".remote"}));
  if (!output.success() || trimmed(output) != ".") return {};
  std::string_view old_ref = status.upstream->ref;
  if (old_ref.starts_with("refs/remotes/")) old_ref.remove_prefix(13);
  status.upstream->ref = "refs/heads/" + std::string(old_ref);
  return {};
}

Result<std::vector<parsers::NumstatEntry>> read_numstat(const GitCli& git, bool cached) {
  std::vector<std::string> args = {"diff", "--numstat", "-z"};
  if (cached) args = {"diff", "--cached", "--numstat", "-z"};
  RunOptions options = lock_free_read();
  options.exit_policy = ExitPolicy::allow_failure;
  // For a file whose staged content matches the working tree, git maps the
  // working-tree file instead of the blob; an editor truncating that file at
  // the same moment kills git with SIGBUS. That is a race with the user, not
  // a broken repository, so one more read is made before giving up.
  KVR_TRY(GitOutput output, git.run_with_options(args, options));
  if (!output.exit_code.has_value()) {
    KVR_TRY(GitOutput again, git.run_with_options(args, options));
    output = std::move(again);
  }
  if (!output.success()) {
    return fail(KvrError::git_command_failed(GitCli::argv_summary(args), output.exit_code, cli::tail(output.stderr)));
  }
  return parsers::numstat_z(output.stdout);
}

}  // namespace

Result<GitOutput> GitCli::status_porcelain_v2_read_only(bool include_branch) const {
  return run_with_options(status_args(include_branch), lock_free_read());
}

Result<RepositoryStatus> GitCli::status_with_numstat() const {
  // The Git directory does not move between the reads: asked for once, when
  // the first index tree is needed.
  std::optional<fs::path> git_dir;
  std::optional<RepositoryStatus> accepted;
  for (int attempt = 0; attempt < kStatusAttempts && !accepted; ++attempt) {
    KVR_TRY(RepositoryStatus first, read_status(*this));
    if (!first.conflicted.empty()) {
      // The index tree cannot be written while conflicts exist.
      accepted = std::move(first);
      break;
    }
    if (!git_dir) {
      KVR_TRY(fs::path resolved, absolute_git_dir());
      git_dir = std::move(resolved);
    }
    KVR_TRY(const std::string first_tree, index_tree_oid(*git_dir));
    KVR_TRY(RepositoryStatus second, read_status(*this));
    if (!second.conflicted.empty()) continue;
    KVR_TRY(std::string second_tree, index_tree_oid(*git_dir));
    if (same_state(first, first_tree, second, second_tree)) {
      second.index_tree_oid = std::move(second_tree);
      accepted = std::move(second);
    }
  }
  if (!accepted) {
    return fail(KvrError::operation_failed(
        "status",
        "The index or HEAD changed repeatedly while Git was capturing status; refresh once repository activity "
        "settles."));
  }
  RepositoryStatus status = std::move(*accepted);
  KVR_TRY_STATUS(correct_local_upstream(*this, status));

  if (status.staged.size() + status.unstaged.size() > kNumstatThreshold) {
    status.diffstat_omitted = true;
    return status;
  }
  // A count read only feeds its own list; with nothing to merge into, the
  // result is the same without starting git.
  if (!status.unstaged.empty()) {
    KVR_TRY(const auto unstaged_counts, read_numstat(*this, false));
    ops::merge_numstat(status.unstaged, unstaged_counts);
  }
  if (!status.staged.empty()) {
    KVR_TRY(const auto staged_counts, read_numstat(*this, true));
    ops::merge_numstat(status.staged, staged_counts);
  }
  return status;
}

Status GitCli::full_status_parts(RepositoryStatus& status) const {
  KVR_TRY(status.stashes, stash_entries());
  KVR_TRY(status.worktrees, worktree_entries());
  KVR_TRY(status.submodules, submodule_entries());

  KVR_TRY(const fs::path git_dir, absolute_git_dir());
  status.in_progress = ops::detect_in_progress(git_dir, status.conflicted);

  // Only a probe that cannot be made falls back to the marker file; git's
  // own "false" wins over a stray "shallow" file.
  if (auto shallow = run_allow_failure({"rev-parse", "--is-shallow-repository"})) {
    status.is_shallow = trimmed(*shallow) == "true";
  } else {
    status.is_shallow = is_plain_file(git_dir / "shallow");
  }

  status.is_partial_clone = false;
  if (auto ext = run_allow_failure({"config", "--get", "extensions.partialClone"}); ext && ext->success()) {
    status.is_partial_clone = true;
  } else if (auto promisor = run_allow_failure({"config", "--get", "remote.origin.promisor"})) {
    status.is_partial_clone = trimmed(*promisor) == "true";
  }

  status.sparse_checkout = false;
  if (auto sparse = run_allow_failure({"config", "--get", "core.sparseCheckout"}); sparse && trimmed(*sparse) == "true") {
    status.sparse_checkout = true;
  } else {
    status.sparse_checkout = is_plain_file(git_dir / "info" / "sparse-checkout");
  }
  return {};
}

namespace ops {

void merge_numstat(std::vector<FileChange>& changes, const std::vector<parsers::NumstatEntry>& entries) {
  // The first row of each path and of each former path, so that each change
  // finds its row in one lookup (up to 1000 changes against 1000 rows).
  std::unordered_map<std::string_view, std::size_t> by_path;
  std::unordered_map<std::string_view, std::size_t> by_old_path;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    by_path.try_emplace(entries[i].path, i);
    if (entries[i].old_path) by_old_path.try_emplace(*entries[i].old_path, i);
  }
  for (auto& change : changes) {
    std::size_t index = entries.size();
    if (auto it = by_path.find(change.path); it != by_path.end()) index = it->second;
    if (change.old_path) {
      if (auto it = by_old_path.find(*change.old_path); it != by_old_path.end() && it->second < index) {
        index = it->second;
      }
    }
    if (index == entries.size()) continue;
    const parsers::NumstatEntry& match = entries[index];
    change.additions = match.additions.value_or(0);
    change.deletions = match.deletions.value_or(0);
    change.is_binary = !match.additions.has_value();
  }
}

}  // namespace ops
}  // namespace git_native_adapter
