// The parts of a repository beside its own working tree (stashes, linked
// worktrees, submodules) and the two writes that set a fresh repository up.
#include <limits>
#include <map>
#include <optional>
#include <system_error>
#include <unordered_set>
#include <variant>

#include "git_domain/git_layout.hpp"
#include "git_domain/split.hpp"
#include "git_domain/text.hpp"
#include "git_engine/numstat.hpp"
#include "git_engine/stash_parsers.hpp"
#include "git_engine/status_parser.hpp"
#include "git_engine/submodule_status.hpp"
#include "git_engine/worktree_list.hpp"
#include "git_native_adapter/git_cli.hpp"
#include "git_native_adapter/ops.hpp"
#include "git_native_adapter/redact.hpp"
#include "git_native_adapter/worktree_ops.hpp"
#include "worktree_fs.hpp"
#include "worktree_listing.hpp"

namespace git_layout = git_domain::git_layout;

namespace git_native_adapter {

namespace fs = std::filesystem;
using git_domain::KvrError;
using git_domain::Result;
using git_domain::Status;
using git_domain::fail;

namespace {

// Caps the paths given to one ls-files run, which keeps the command line bounded: 300 submodules
// take three runs of 128, 128 and 44 paths.
constexpr std::size_t kLsFilesBatch = 128;
// The start of the subject line git gives the commit in which a stash keeps its untracked files.
constexpr std::string_view kUntrackedSubject = "untracked files on";

// For status runs inside other working trees. With optional locks off, git does not write a
// refreshed index back, so a mere listing does not compete for the index lock with a command
// running there.
RunOptions nested_status_options() {
  RunOptions options;
  options.env = {{"GIT_OPTIONAL_LOCKS", "0"}};
  options.stdout_cap = kStatusStdoutCap;
  return options;
}

// Splits NUL-separated output into its non-empty records.
std::vector<std::string_view> whitespace_tokens(std::string_view text) {
  // The tokens are views into `text`, so the caller must keep that text alive while it uses them.
  // Runs of blanks give no empty token, and blank or empty input gives an empty list.
  std::vector<std::string_view> out;
  std::size_t i = 0;
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (i < text.size()) {
    while (i < text.size() && blank(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !blank(text[i])) ++i;
    if (i > start) out.push_back(text.substr(start, i - start));
  }
  return out;
}

// Counts a path once however many lists hold it: a file with both staged and unstaged changes is
// one changed file. The set holds views into `status`, which must outlive the count. A total
// beyond 32 bits is clamped instead of wrapping.
std::uint32_t distinct_changed_paths(const git_domain::RepositoryStatus& status) {
  std::unordered_set<std::string_view> paths;
  for (const auto* list : {&status.staged, &status.unstaged, &status.untracked, &status.conflicted}) {
    for (const auto& change : *list) paths.insert(change.path);
  }
  constexpr std::size_t kCeiling = std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(paths.size() < kCeiling ? paths.size() : kCeiling);
}

}  // namespace

// Works in up to three steps: one run lists the stashes, one log run over all their commits gives
// the changed files, and each stash with an untracked commit takes one more run for the files in
// it.
Result<std::vector<git_domain::StashEntry>> GitCli::stash_entries() const {
  KVR_TRY(const GitOutput listed, run({"stash", "list", "-z", std::string(parsers::kStashRecordFormat)}));
  std::vector<git_domain::StashEntry> entries = parsers::stash_list(listed.stdout);

  // A stash is a merge commit, for which log shows no files by default; comparing with the first
  // parent gives what changed against the commit the stash was made on. `--no-walk` keeps log from
  // going on to the ancestors, and the NUL before each id marks where a commit's record starts.
  std::vector<std::string> args = {"log", "--no-walk", "--diff-merges=first-parent", "--name-only",
                                   "--format=%x00%H %P", "--end-of-options"};
  // Remembers the length without any id: log given no revision would fall back to HEAD and report
  // on a commit that is no stash.
  const std::size_t fixed = args.size();
  for (const auto& entry : entries) {
    if (ops::is_full_oid(entry.oid)) args.push_back(entry.oid);
  }
  if (args.size() == fixed) return entries;

  // The counts only enrich the list: without them every stash is still shown.
  auto counted = run(args);
  if (!counted) return entries;
  const auto summaries = parsers::stash_file_counts(counted->stdout);
  for (auto& entry : entries) {
    // Matched by id, not by position, since ids that are not full were left out of the run; a
    // stash without a summary keeps the values it was parsed with.
    const auto it = summaries.find(entry.oid);
    if (it == summaries.end()) continue;
    entry.changed_files = it->second.changed_files;
    if (it->second.untracked_oid) {
      entry.includes_untracked = true;
      KVR_TRY(const auto untracked, untracked_stash_files(*it->second.untracked_oid, false));
      // The comparison with the first parent does not show untracked files, so they are added on
      // top: 3 tracked and 2 untracked files give 5.
      entry.changed_files += static_cast<std::uint32_t>(untracked.size());
    }
  }
  return entries;
}

// `numstat` picks both the git option and the parser, and the two must stay paired because the
// output formats differ. The untracked commit has no parent, so without `--root` diff-tree would
// print nothing for it; with it, each file in the commit appears as added.
Result<std::vector<parsers::NumstatEntry>> GitCli::untracked_stash_files(std::string_view commit, bool numstat) const {
  KVR_TRY(const GitOutput output, run({"diff-tree", "--no-commit-id", "--root", "-r",
                                       numstat ? "--numstat" : "--name-status", "-z", "--end-of-options",
                                       std::string(commit)}));
  return numstat ? parsers::numstat_z(output.stdout) : parsers::name_status_z(output.stdout);
}

// Decides by the subject line alone, so a commit of any other kind whose subject starts with the
// same words is taken for one too.
Result<bool> GitCli::is_untracked_stash_parent(std::string_view commit) const {
  KVR_TRY(const GitOutput output, run({"log", "-1", "--format=%s", "--end-of-options", std::string(commit)}));
  return git_domain::text::trim_start(output.text()).starts_with(kUntrackedSubject);
}

namespace worktree_listing {

namespace {

Result<std::vector<git_domain::WorktreeInfo>> listed(const GitCli& git) {
  KVR_TRY(const GitOutput output, git.run({"worktree", "list", "--porcelain", "-z"}));
  return parsers::worktree_list(output.stdout);
}

// A repository whose git directory lives apart from its working tree is
// listed by git with the git directory as its main worktree.
void correct_main_entry(std::vector<git_domain::WorktreeInfo>& entries, const OwnPaths& own) {
  if (entries.empty()) return;
  std::error_code ec;
  // Git may list the path through a symbolic link, so it is resolved before the comparison; a path
  // that cannot be resolved is compared as listed.
  fs::path first = fs::canonical(entries.front().path, ec);
  if (ec) first = entries.front().path;
  // When the working tree and the Git folder are the same path there is nothing to correct.
  // Otherwise id and path change together, as both carry the worktree's location.
  if (first == own.git_dir && own.worktree != own.git_dir) {
    entries.front().id = own.worktree.string();
    entries.front().path = own.worktree.string();
  }
}

// Whether the listed main worktree may be a Git folder, which only the
// runner's own paths can correct: git will not take a folder without a HEAD
// for one.
bool main_entry_may_be_git_dir(const std::vector<git_domain::WorktreeInfo>& entries) {
  // A prunable entry is not looked into.
  if (entries.empty() || entries.front().prunable_reason) return false;
  std::error_code ec;
  // The link itself is looked at, so a HEAD that is a dangling symbolic link still counts. A plain
  // working tree with a file named HEAD passes too, which costs a lookup of the paths but changes
  // nothing, since the correction compares them.
  return fs::exists(fs::symlink_status(git_layout::head(entries.front().path), ec));
}

// The listing git would give of a repository in its plain layout with no
// linked worktree, from the status of its one worktree; absent when the
// layout is another or a linked worktree may exist, which git must list.
std::optional<std::vector<git_domain::WorktreeInfo>> only_main(const OwnPaths& own,
                                                              const git_domain::RepositoryStatus& status) {
  std::error_code ec;
  // The plain layout means the Git folder is exactly the ".git" directory of the working tree; a
  // ".git" file, as linked worktrees and submodules have, is left to git.
  if (own.git_dir != git_layout::dot_git(own.worktree) || !fs::is_directory(own.git_dir, ec) || ec) return std::nullopt;
  // A Git folder of another repository's linked worktree names that
  // repository's folder; the main one names none and lists its linked
  // worktrees below "worktrees". Only a name known to be absent counts as
  // absent.
  const auto absent = [](const fs::path& path) {
    std::error_code error;
    // A failed look, such as one without permission, gives another type than not_found, so doubt
    // leads to asking git.
    return fs::symlink_status(path, error).type() == fs::file_type::not_found;
  };
  if (!absent(git_layout::commondir(own.git_dir)) || !absent(git_layout::worktrees(own.git_dir))) return std::nullopt;
  git_domain::WorktreeInfo main;
  main.id = own.worktree.string();
  main.path = own.worktree.string();
  main.is_main = true;
  // A detached HEAD leaves branch_ref unset.
  if (const auto* branch = std::get_if<git_domain::BranchHead>(&status.head)) {
    main.branch_ref = branch->ref;
  }
  // An unborn branch's HEAD is listed as the null id.
  main.head_oid = status.head_oid.value_or(std::string(own.hash_bytes * 2, '0'));
  return std::vector<git_domain::WorktreeInfo>{std::move(main)};
}

}  // namespace

// Lists the worktrees and fills in how many files are changed in each. `own` and `own_status` may
// be absent; given both, the listing may come without a git run, and the caller's own worktree is
// not asked for its status again.
Result<std::vector<git_domain::WorktreeInfo>> entries(const GitCli& git, const std::optional<OwnPaths>& own,
                                                      const git_domain::RepositoryStatus* own_status) {
  std::optional<std::vector<git_domain::WorktreeInfo>> shortcut;
  if (own && own_status != nullptr) shortcut = only_main(*own, *own_status);
  std::vector<git_domain::WorktreeInfo> entries;
  if (shortcut) {
    entries = std::move(*shortcut);
  } else {
    KVR_TRY(entries, listed(git));
    if (own) correct_main_entry(entries, *own);
  }

  for (auto& entry : entries) {
    // Prunable or missing worktrees stay in the list without a count, as there is no folder to run
    // git in.
    if (entry.prunable_reason) continue;
    std::error_code ec;
    if (!fs::is_directory(entry.path, ec)) continue;
    if (own && own_status != nullptr) {
      // `own->worktree` is compared with a resolved path, so it must be resolved as well; a
      // mismatch merely costs a status run.
      const fs::path here = fs::canonical(entry.path, ec);
      if (!ec && here == own->worktree) {
        entry.dirty_files = distinct_changed_paths(*own_status);
        continue;
      }
    }
    const GitCli there(git.program(), entry.path, git.safe_mode(), git.shared_caches());
    auto output = there.run_with_options({"status", "--porcelain=v2", "--untracked-files=all", "-z"},
                                         nested_status_options());
    // One worktree whose status fails keeps its place in the list without a count and does not
    // fail the others.
    if (!output) continue;
    entry.dirty_files = distinct_changed_paths(parsers::status_porcelain_v2(output->stdout));
  }
  return entries;
}

}  // namespace worktree_listing

// The plain listing, without change counts. The repository's paths are looked up just when the
// main entry may need correcting; if that fails, or there is no working tree, the entry stays as
// git gave it.
Result<std::vector<git_domain::WorktreeInfo>> GitCli::worktree_entries() const {
  KVR_TRY(std::vector<git_domain::WorktreeInfo> entries, worktree_listing::listed(*this));
  if (worktree_listing::main_entry_may_be_git_dir(entries)) {
    if (auto paths = repo_paths(); paths && paths->worktree) {
      worktree_listing::correct_main_entry(entries, worktree_listing::OwnPaths{paths->git_dir, *paths->worktree});
    }
  }
  return entries;
}

namespace {

// The branch a submodule's HEAD names, read from its Git folder (the
// ".git" folder, or the folder a ".git" file points at); absent when the
// files do not say (nullopt) and an empty text for a detached HEAD.
std::optional<std::string> submodule_branch_from_files(const fs::path& worktree) {
  const auto read_small = [](const fs::path& file) -> std::optional<std::string> {
    // A file longer than 4096 bytes is refused, not cut, so half a path or ref is never used.
    auto bytes = worktree_fs::read_regular_file(file, 4096);
    if (!bytes || bytes->over_limit) return std::nullopt;
    return std::string(git_domain::text::trim(bytes->bytes));
  };
  std::error_code ec;
  fs::path git_dir = git_layout::dot_git(worktree);
  if (!fs::is_directory(git_dir, ec)) {
    const auto pointer = read_small(git_dir);
    if (!pointer || !pointer->starts_with("gitdir:")) return std::nullopt;
    fs::path target(std::string(git_domain::text::trim(std::string_view(*pointer).substr(7))));
    // A relative target counts from the folder holding the ".git" file: "gitdir:
    // ../.git/modules/lib" in "<top>/lib" leads to "<top>/lib/../.git/modules/lib".
    git_dir = target.is_absolute() ? target : worktree / target;
  }
  const auto head = read_small(git_layout::head(git_dir));
  if (!head) return std::nullopt;
  // HEAD holding a bare commit id is a known answer, "no branch", and must stay distinct from
  // nullopt, which sends the caller to git.
  if (ops::is_full_oid(*head)) return std::string();
  if (!head->starts_with("ref: refs/heads/")) return std::nullopt;
  // 16 is the length of "ref: refs/heads/", so "ref: refs/heads/main" gives "main".
  return head->substr(16);
}

// Whether `path` lies inside another listed submodule.
bool nested_in_listed(const std::string& path, const std::vector<parsers::SubmoduleStatusEntry>& listed) {
  for (const auto& other : listed) {
    // The slash check keeps siblings apart: "lib/a" is inside "lib", "library" is not. The size
    // comparison comes first so that the index stays within `path`.
    if (path.size() > other.path.size() && path.starts_with(other.path) && path[other.path.size()] == '/') {
      return true;
    }
  }
  return false;
}

}  // namespace

Result<std::vector<git_domain::SubmoduleInfo>> GitCli::submodule_entries() const {
  return submodule_listing::entries(*this, nullptr);
}

namespace submodule_listing {

// Joins three sources by path: `submodule status` gives the list and its order, .gitmodules the
// URLs, and the index the recorded commits. Branch and dirtiness are then found per submodule,
// from `own_status` and the HEAD file where possible, else by a status run inside it.
Result<std::vector<git_domain::SubmoduleInfo>> entries(const GitCli& git,
                                                       const git_domain::RepositoryStatus* own_status) {
  KVR_TRY(const GitOutput status_out, git.run_allow_failure({"submodule", "status", "--recursive"}));
  // A failed listing is reported as no submodules, not as an error.
  if (!status_out.success()) return std::vector<git_domain::SubmoduleInfo>{};

  KVR_TRY(const GitOutput config_out, git.run_allow_failure({"config", "-f", ".gitmodules", "-z", "--list"}));
  std::map<std::string, std::string> path_of;
  std::map<std::string, std::string> url_of;
  const std::string config_text = config_out.text();
  for (const std::string_view entry : git_domain::text::records(config_text, '\0')) {
    // With `-z`, git separates key and value by a newline and ends the record with NUL, so a value
    // may itself hold newlines: the first one is the separator.
    const std::size_t newline = entry.find('\n');
    if (newline == std::string_view::npos) continue;
    const std::string_view key = entry.substr(0, newline);
    const std::string_view value = entry.substr(newline + 1);
    if (!key.starts_with("submodule.")) continue;
    // 15 is "submodule." (10) plus ".path" (5). "submodule.libs/x.path" has 21 characters, so the
    // name is the 6 from position 10, "libs/x"; names may hold dots, hence no splitting at them.
    // The size check matters for "submodule.path": its 14 characters match both prefix and suffix,
    // and 14 - 15 would wrap around.
    if (key.size() >= 15 && key.ends_with(".path")) {
      path_of[std::string(key.substr(10, key.size() - 15))] = std::string(value);
    } else if (key.size() >= 14 && key.ends_with(".url")) {
      url_of[std::string(key.substr(10, key.size() - 14))] = std::string(value);
    }
  }
  std::map<std::string, std::string> url_by_path;
  // .gitmodules ties path and URL together through the submodule's name, while the status lists
  // paths, so the URLs are keyed anew by path. They pass through redact here because a URL can
  // carry credentials.
  for (const auto& [name, path] : path_of) {
    if (auto url = url_of.find(name); url != url_of.end()) url_by_path[path] = redact::redact(url->second);
  }

  std::vector<parsers::SubmoduleStatusEntry> listed;
  const std::string status_text = status_out.text();
  for (const std::string_view line : git_domain::text::terminated(status_text, '\n')) {
    if (auto entry = parsers::submodule_status_line(line)) listed.push_back(std::move(*entry));
  }

  // The commit recorded in the index, one ls-files run per batch of paths.
  std::map<std::string, std::string> recorded;
  for (std::size_t start = 0; start < listed.size(); start += kLsFilesBatch) {
    std::vector<std::string> args = {"ls-files", "--stage", "-z", "--"};
    for (std::size_t i = start; i < listed.size() && i < start + kLsFilesBatch; ++i) args.push_back(listed[i].path);
    RunOptions options;
    options.exit_policy = ExitPolicy::allow_failure;
    // A path holding "*" or "[" must match itself and not act as a pattern.
    options.literal_pathspecs = true;
    auto output = git.run_with_options(args, options);
    // A failed batch is skipped; its submodules fall back to the commit from the status line
    // below.
    if (!output || !output->success()) continue;
    const std::string text = output->text();
    for (const std::string_view record : git_domain::text::records(text, '\0')) {
      const std::size_t tab = record.find('\t');
      if (tab == std::string_view::npos) continue;
      // The part before the tab is "<mode> <object> <stage>", so the second token is the commit.
      const auto tokens = whitespace_tokens(record.substr(0, tab));
      if (tokens.size() < 2) continue;
      recorded[std::string(record.substr(tab + 1))] = std::string(tokens[1]);
    }
  }

  std::vector<git_domain::SubmoduleInfo> out;
  out.reserve(listed.size());
  for (const auto& entry : listed) {
    git_domain::SubmoduleInfo info;
    info.path = entry.path;
    if (auto url = url_by_path.find(entry.path); url != url_by_path.end()) info.url = url->second;
    const auto rec = recorded.find(entry.path);
    info.recorded_oid = rec != recorded.end() ? rec->second : entry.oid;
    // '-' marks a submodule that is not checked out; the id on its line is then the recorded
    // commit, so current_oid stays unset.
    info.initialized = entry.state != '-';
    if (info.initialized) info.current_oid = entry.oid;
    bool changed = false;
    // A submodule the status already covers is changed when that status
    // lists it on the working-tree side (new commits, changed or untracked
    // content) or as conflicted; its branch is read from its HEAD file.
    if (info.initialized && own_status != nullptr && !nested_in_listed(entry.path, listed)) {
      // When the files do not tell the branch, control falls through to the status run inside the
      // submodule.
      if (auto branch = submodule_branch_from_files(git.cwd() / entry.path)) {
        for (const auto* list : {&own_status->unstaged, &own_status->conflicted}) {
          for (const auto& change : *list) changed = changed || change.path == entry.path;
        }
        if (!branch->empty()) info.branch = std::move(*branch);
        // '+' means the checked-out commit differs from the one in the index, which makes the
        // submodule dirty even with no changed file.
        info.dirty = changed || entry.state == '+';
        out.push_back(std::move(info));
        continue;
      }
    }
    if (info.initialized) {
      const GitCli inside(git.program(), git.cwd() / entry.path, git.safe_mode(), git.shared_caches());
      auto output = inside.run_with_options(
          {"status", "--porcelain=v2", "--branch", "--untracked-files=all", "-z"}, nested_status_options());
      if (output) {
        const git_domain::RepositoryStatus status = parsers::status_porcelain_v2(output->stdout);
        const auto* detached = std::get_if<git_domain::DetachedHead>(&status.head);
        // A detached HEAD without an id means the status told of no commit; its branch and changes
        // are then not used.
        const bool has_head = detached == nullptr || !detached->oid.empty();
        if (has_head) {
          changed = !status.staged.empty() || !status.unstaged.empty() || !status.untracked.empty() ||
                    !status.conflicted.empty();
          if (const auto* branch = std::get_if<git_domain::BranchHead>(&status.head)) {
            std::string_view name = branch->ref;
            // Drops the 11 characters of "refs/heads/"; a ref elsewhere keeps its full name.
            if (name.size() >= 11 && name.starts_with("refs/heads/")) name.remove_prefix(11);
            info.branch = std::string(name);
          }
        }
      }
    }
    info.dirty = changed || entry.state == '+';
    out.push_back(std::move(info));
  }
  return out;
}

}  // namespace submodule_listing

// Trims blanks and leading slashes, so "/docs" becomes "docs", and checks all the paths before git
// runs: one unusable path leaves the sparse checkout as it was.
Status GitCli::sparse_checkout_set(const std::vector<std::string>& paths) const {
  std::vector<std::string> normalised;
  for (const auto& raw : paths) {
    std::string_view path = git_domain::text::trim(raw);
    while (path.starts_with('/')) path.remove_prefix(1);
    if (!path.empty()) normalised.emplace_back(path);
  }
  // With nothing left after trimming this succeeds without running git, so an empty list does not
  // reset an existing sparse checkout.
  if (normalised.empty()) return {};
  for (const auto& path : normalised) {
    bool parent_step = false;
    std::size_t start = 0;
    // Looks at whole segments: "a/../b" is refused, "a..b" is not. The last segment sets `end` to
    // the size and `start` one past it, which ends the loop.
    while (start <= path.size()) {
      std::size_t end = path.find('/', start);
      if (end == std::string::npos) end = path.size();
      if (std::string_view(path).substr(start, end - start) == "..") parent_step = true;
      start = end + 1;
    }
    if (path.starts_with('-') || parent_step) {
      return fail(KvrError::invalid_input("\"" + path + "\" is not a usable sparse-checkout path"));
    }
  }
  std::vector<std::string> args = {"sparse-checkout", "set", "--"};
  args.insert(args.end(), normalised.begin(), normalised.end());
  KVR_TRY_STATUS(run(args));
  return {};
}

// The name is checked before git runs, so an invalid one leaves no half-made repository behind.
Status GitCli::init_repository(std::string_view initial_branch) const {
  KVR_TRY_STATUS(ops::validate_branch_name(initial_branch));
  KVR_TRY_STATUS(run({"init", "--initial-branch", std::string(initial_branch)}));
  return {};
}

}  // namespace git_native_adapter
