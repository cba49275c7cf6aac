// The working-tree status: one consistent read of staged, unstaged,
// untracked and conflicted paths with line counts, and the repository facts
// shown beside the file list.
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "git_domain/git_layout.hpp"
#include "git_domain/sha256.hpp"
#include "git_domain/text.hpp"
#include "git_engine/numstat.hpp"
#include "git_engine/status_parser.hpp"
#include "git_engine/status_records.hpp"
#include "git_native_adapter/cli.hpp"
#include "git_native_adapter/git_cli.hpp"
#include "git_native_adapter/worktree_ops.hpp"
#include "git_native_adapter/history_state.hpp"
#include "repo_state.hpp"
#include "status_parts_cache.hpp"
#include "worktree_listing.hpp"

namespace git_layout = git_domain::git_layout;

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

// One read as parsed, with the digest of its records (see
// LocatedStatus::records_digest).
struct StatusRead {
  RepositoryStatus status;
  std::string records_digest;
  std::optional<std::string> tracked_records;
};

// The records of tracked paths among a read's: without the "# ..." headers
// and the untracked ("?") and ignored ("!") records, in git's order. None
// when a record is not one git prints.
std::optional<std::string> tracked_records(std::string_view output) {
  const auto records = parsers::status_records::split(output);
  if (!records) return std::nullopt;
  std::string out;
  out.reserve(output.size());
  for (const auto& record : *records) {
    if (parsers::status_records::tracked(record)) out.append(record.text).push_back('\0');
  }
  return out;
}

// The "# ..." header records of a read with --branch come first; what
// follows is byte for byte what a read without them prints.
std::string records_digest(std::string_view output) {
  while (output.starts_with("# ")) {
    const auto end = output.find('\0');
    if (end == std::string_view::npos) return git_domain::sha256::sha256_hex(std::string_view{});
    output.remove_prefix(end + 1);
  }
  return git_domain::sha256::sha256_hex(output);
}

Result<StatusRead> read_status(const GitCli& git) {
  KVR_TRY(const GitOutput output, git.status_porcelain_v2_read_only(true));
  return StatusRead{parsers::status_porcelain_v2(output.stdout), records_digest(output.stdout),
                    tracked_records(output.stdout)};
}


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

// Past this many paths, the counts are read for the whole tree rather than
// for the listed paths. git matches every index entry against every
// pathspec: over 100,000 entries, a hundred pathspecs cost three times a
// comparison of the whole tree (141 ms against 43 ms), while a handful
// spare most of that walk (14 ms for one path).
constexpr std::size_t kNumstatPathspecs = 16;

// The paths of `changes` and their former paths, each a literal pathspec,
// after "--"; none when there are too many of them to be worth matching. A
// rename names both sides, so git pairs them as it does in the whole tree.
std::optional<std::vector<std::string>> numstat_pathspecs(const std::vector<FileChange>& changes) {
  std::vector<std::string> out = {"--"};
  for (const FileChange& change : changes) {
    out.push_back(":(literal)" + change.path);
    if (change.old_path) out.push_back(":(literal)" + *change.old_path);
    if (out.size() - 1 > kNumstatPathspecs) return std::nullopt;
  }
  return out;
}

// The line counts of the listed changes. Asked for a few listed paths
// alone, git compares only those files with the index: over a large tree,
// the counts of a few changed files cost a small part of a walk of every
// file; many are read for the whole tree (see kNumstatPathspecs).
Result<std::vector<parsers::NumstatEntry>> read_numstat(const GitCli& git, bool cached,
                                                        const std::vector<FileChange>& changes) {
  std::vector<std::string> args = {"diff", "--numstat", "-z"};
  if (cached) args = {"diff", "--cached", "--numstat", "-z"};
  if (auto specs = numstat_pathspecs(changes)) args.insert(args.end(), specs->begin(), specs->end());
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

Result<GitOutput> GitCli::tracked_status_porcelain_v2_read_only() const {
  return run_with_options({"status", "--porcelain=v2", "--untracked-files=no", "-z"}, lock_free_read());
}

namespace {

// The configuration the status shows, from one read: the current branch's
// remote (for a branch tracking a local branch) and the partial-clone and
// sparse-checkout flags. Values are kept as git stores them.
struct StatusConfig {
  std::optional<std::string> branch_remote;
  bool partial_clone_extension = false;
  std::optional<std::string> origin_promisor;
  std::optional<std::string> sparse_checkout;
};

// Where the status parts of one repository are kept between reads.
std::string cache_name(const GitCli& git, const repo_state::RepoFacts& facts) {
  return git.program().string() + std::string(1, '\0') + facts.git_dir.string();
}

Result<StatusConfig> read_status_config(const GitCli& git, const repo_state::RepoFacts& facts,
                                        const RepositoryStatus& status) {
  std::string branch_key;
  if (const auto* branch = std::get_if<git_domain::BranchHead>(&status.head);
      branch != nullptr && branch->ref.starts_with("refs/heads/")) {
    branch_key = "branch." + branch->ref.substr(11) + ".remote";
  }
  // Exit 1 means no key matched; any other failure leaves every value unset,
  // as a missing key would, and is not kept.
  std::optional<git_domain::KvrError> not_run;
  auto listed = git.caches().status_parts().configuration(
      cache_name(git, facts), [&] { return read_configuration_key(facts.toplevel); }, [&]() -> Result<std::string> {
        auto output = git.run_allow_failure(
            {"config", "-z", "--get-regexp",
             "^(extensions\\.partialclone|remote\\.origin\\.promisor|core\\.sparsecheckout|"
             "branch\\..*\\.remote)$"});
        if (!output) {
          not_run = output.error();
          return fail(std::move(output).error());
        }
        if (output->success()) return output->text();
        if (output->exit_code == 1) return std::string();
        return fail(KvrError::git_command_failed("git config --get-regexp", output->exit_code,
                                                 cli::tail(output->stderr)));
      });
  if (not_run) return fail(std::move(*not_run));
  StatusConfig config;
  if (!listed) return config;
  const std::string& text = *listed;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\0', start);
    if (end == std::string::npos) end = text.size();
    const std::string_view record = std::string_view(text).substr(start, end - start);
    start = end + 1;
    const std::size_t newline = record.find('\n');
    const std::string_view key = record.substr(0, newline);
    const std::string value(newline == std::string_view::npos ? std::string_view{} : record.substr(newline + 1));
    // The last value of a key wins, as with "config --get".
    if (key == "extensions.partialclone") {
      config.partial_clone_extension = true;
    } else if (key == "remote.origin.promisor") {
      config.origin_promisor = value;
    } else if (key == "core.sparsecheckout") {
      config.sparse_checkout = value;
    } else if (!branch_key.empty() && key == branch_key) {
      config.branch_remote = value;
    }
  }
  return config;
}

std::string trimmed_value(const std::optional<std::string>& value) {
  return value ? std::string(git_domain::text::trim(*value)) : std::string();
}

// A branch tracking another local branch (remote ".") has the upstream
// "refs/heads/<name>", not the remote-tracking name the parser assumed.
void correct_local_upstream(const StatusConfig& config, RepositoryStatus& status) {
  if (!status.upstream || trimmed_value(config.branch_remote) != ".") return;
  std::string_view old_ref = status.upstream->ref;
  if (old_ref.starts_with("refs/remotes/")) old_ref.remove_prefix(13);
  status.upstream->ref = "refs/heads/" + std::string(old_ref);
}

// One read of the status that is consistent with the index tree and HEAD.
// The index and the refs are stamped before the read and after the index
// tree is known: when nothing moved, that one read stands. Only when
// something did are two reads compared, as many times as it takes to see
// the same index tree, HEAD and staged list twice (up to three attempts).
Result<StatusRead> consistent_status(const GitCli& git, const repo_state::RepoFacts& facts) {
  for (int attempt = 0; attempt < kStatusAttempts; ++attempt) {
    const repo_state::RepoStamp before = repo_state::repo_stamp(facts);
    // The index tree is worked out while git reads the status: both read
    // the same index, and the stamps taken around both tell whether it
    // stayed the same. On a large index its tree costs a good part of the
    // status read, which it no longer adds to.
    std::optional<Result<std::string>> first_tree;
    Result<StatusRead> first_read = fail(KvrError::operation_failed("status", "The status was not read."));
    {
      std::jthread tree_reader([&] {
        // An index in conflict has no tree; git would only refuse it.
        if (repo_state::index_has_unmerged(git_layout::index(facts.git_dir), facts.hash_bytes) == true) {
          first_tree.emplace(fail(KvrError::operation_failed("status", "The index holds unresolved conflicts.")));
          return;
        }
        first_tree.emplace(repo_state::index_tree(git, facts));
      });
      first_read = read_status(git);
    }
    KVR_TRY(StatusRead first, std::move(first_read));
    // The index tree cannot be written while conflicts exist.
    if (!first.status.conflicted.empty()) return first;
    // A tree that cannot be written because the index moved (a merge
    // that left conflicts) is one more reason to read again.
    const bool settled = repo_state::repo_stamp(facts) == before;
    if (!*first_tree && settled) {
      // The index in conflict a moment ago may have been resolved in
      // between with the same stamps only in theory; its tree is asked for
      // once more before giving up.
      first_tree.emplace(repo_state::index_tree(git, facts));
      if (!*first_tree) return fail(std::move(*first_tree).error());
    }
    if (!*first_tree) continue;
    if (settled) {
      first.status.index_tree_oid = std::move(**first_tree);
      return first;
    }
    KVR_TRY(StatusRead second, read_status(git));
    // Accepted as a first read in conflict is.
    if (!second.status.conflicted.empty()) return second;
    auto second_tree = repo_state::index_tree(git, facts);
    if (!second_tree) continue;
    if (same_state(first.status, **first_tree, second.status, *second_tree)) {
      second.status.index_tree_oid = std::move(*second_tree);
      return second;
    }
  }
  return fail(KvrError::operation_failed(
      "status",
      "The index or HEAD changed repeatedly while Git was capturing status; refresh once repository activity "
      "settles."));
}

Status add_line_counts(const GitCli& git, RepositoryStatus& status) {
  if (status.staged.size() + status.unstaged.size() > kNumstatThreshold) {
    status.diffstat_omitted = true;
    return {};
  }
  // A count read only feeds its own list; with nothing to merge into, the
  // result is the same without starting git. The two reads compare
  // different things (the files with the index, the index with HEAD) and
  // run side by side.
  Result<std::vector<parsers::NumstatEntry>> unstaged_counts = std::vector<parsers::NumstatEntry>{};
  Result<std::vector<parsers::NumstatEntry>> staged_counts = std::vector<parsers::NumstatEntry>{};
  {
    std::jthread beside;
    if (!status.unstaged.empty()) {
      beside = std::jthread([&] { unstaged_counts = read_numstat(git, false, status.unstaged); });
    }
    if (!status.staged.empty()) staged_counts = read_numstat(git, true, status.staged);
  }
  if (!unstaged_counts) return fail(std::move(unstaged_counts).error());
  if (!staged_counts) return fail(std::move(staged_counts).error());
  ops::merge_numstat(status.unstaged, *unstaged_counts);
  ops::merge_numstat(status.staged, *staged_counts);
  return {};
}

// Submodules are listed from .gitmodules; without that file (and with no
// sign that git would read it from elsewhere: a pending change to it, or a
// sparse checkout that may leave it out of the working tree) there is
// nothing to list and no git run is needed to say so.
bool may_have_submodules(const repo_state::RepoFacts& facts, const RepositoryStatus& status) {
  if (repo_state::stamp(facts.toplevel / ".gitmodules").present || status.sparse_checkout) return true;
  for (const auto* list : {&status.staged, &status.unstaged, &status.conflicted}) {
    for (const auto& change : *list) {
      if (change.path == ".gitmodules" || change.old_path == std::optional<std::string>(".gitmodules")) return true;
    }
  }
  return false;
}

// Everything beside the file list, from the facts and status already read.
Status add_status_parts(const GitCli& git, const repo_state::RepoFacts& facts, const StatusConfig& config,
                        RepositoryStatus& status) {
  KVR_TRY(status.stashes, git.caches().status_parts().stashes(cache_name(git, facts), status_parts::stash_key(facts),
                                                              [&] { return git.stash_entries(); }));
  const auto canonical_or_same = [](const fs::path& path) {
    std::error_code ec;
    fs::path canonical = fs::canonical(path, ec);
    return ec ? path : canonical;
  };
  const worktree_listing::OwnPaths own{canonical_or_same(facts.git_dir), canonical_or_same(facts.toplevel),
                                       facts.hash_bytes};
  KVR_TRY(status.worktrees, worktree_listing::entries(git, own, &status));

  status.in_progress = ops::detect_in_progress(facts.git_dir, status.conflicted);
  // Only a probe git cannot answer falls back to the marker file; git's own
  // "false" wins over a stray "shallow" file.
  status.is_shallow = facts.is_shallow.value_or(is_plain_file(git_layout::shallow(facts.git_dir)));
  status.is_partial_clone = config.partial_clone_extension || trimmed_value(config.origin_promisor) == "true";
  status.sparse_checkout = trimmed_value(config.sparse_checkout) == "true" ||
                           is_plain_file(git_layout::sparse_checkout(facts.git_dir));

  if (may_have_submodules(facts, status)) {
    KVR_TRY(status.submodules, submodule_listing::entries(git, &status));
  } else {
    status.submodules.clear();
  }
  return {};
}

}  // namespace

Result<RepositoryStatus> GitCli::status_with_numstat() const {
  KVR_TRY(const repo_state::RepoFacts facts, repo_state::read_facts(*this));
  KVR_TRY(StatusRead read, consistent_status(*this, facts));
  RepositoryStatus status = std::move(read.status);
  if (status.upstream) {
    KVR_TRY(const StatusConfig config, read_status_config(*this, facts, status));
    correct_local_upstream(config, status);
  }
  KVR_TRY_STATUS(add_line_counts(*this, status));
  return status;
}

Result<RepositoryStatus> GitCli::status_with_parts() const {
  KVR_TRY(LocatedStatus located, located_status_with_parts());
  return std::move(located.status);
}

Result<LocatedStatus> GitCli::located_status_with_parts() const {
  KVR_TRY(const repo_state::RepoFacts facts, repo_state::read_facts(*this));
  KVR_TRY(StatusRead read, consistent_status(*this, facts));
  RepositoryStatus status = std::move(read.status);
  KVR_TRY(const StatusConfig config, read_status_config(*this, facts, status));
  correct_local_upstream(config, status);
  KVR_TRY_STATUS(add_line_counts(*this, status));
  KVR_TRY_STATUS(add_status_parts(*this, facts, config, status));
  return LocatedStatus{std::move(status), facts.git_dir, facts.common_dir, std::move(read.records_digest),
                       std::move(read.tracked_records)};
}

Status GitCli::full_status_parts(RepositoryStatus& status) const {
  KVR_TRY(const repo_state::RepoFacts facts, repo_state::read_facts(*this));
  KVR_TRY(const StatusConfig config, read_status_config(*this, facts, status));
  return add_status_parts(*this, facts, config, status);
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
