/*
 * Answers questions about a repository by running git commands through the GitCli passed in and
 * turning their output into small values. Many of the reads go through run_quiet and
 * trimmed_success, which fold a failed run into an empty optional. Failure is then reported in one
 * of two ways: some functions return a plain value, where a failed read looks like "no" or zero,
 * while the read_ variants and those returning Result or an outer optional keep "git could not
 * tell" apart from a real answer. Callers that decide something irreversible need the second kind.
 * Nothing is cached between calls, so two calls may see different repository states.
 */
#include "repo_reads/repo_queries.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <limits>
#include <map>
#include <system_error>
#include <thread>

#include "git_domain/git_layout.hpp"
#include "git_domain/refs.hpp"
#include "git_domain/split.hpp"
#include "git_domain/text.hpp"
#include "git_engine/worktree_list.hpp"
#include "git_native_adapter/git_cli.hpp"
#include "git_native_adapter/ops.hpp"
#include "repo_reads/nul_fields.hpp"
#include "repo_reads/index_copy.hpp"
#include "repo_reads/parameters.hpp"

namespace git_layout = git_domain::git_layout;

namespace repo_reads {

using git_domain::KvrError;
using git_domain::Result;
using git_domain::fail;
using git_domain::text::trim;
using git_native_adapter::GitOutput;

namespace {

// Lines split at line feeds, a carriage return before the feed removed; no
// empty line after the last feed.
std::optional<GitOutput> run_quiet(const GitCli& git, const std::vector<std::string>& args) {
  // An engaged result means only that git ran. It may still carry a nonzero exit, so callers that
  // care must test success() as well.
  auto out = git.run_allow_failure(args);
  if (!out) return std::nullopt;
  return std::move(*out);
}

// Gives git's output without surrounding whitespace, or none when the run failed, exited nonzero
// or printed only whitespace. The trimmed view points into the local text, hence the copy on
// return.
std::optional<std::string> trimmed_success(const GitCli& git, const std::vector<std::string>& args) {
  auto out = run_quiet(git, args);
  if (!out || !out->success()) return std::nullopt;
  const std::string text = out->text();
  const std::string_view trimmed = trim(text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// A "rev-list --count" output: decimal with an optional "+"; anything else 0.
template <class T>
T read_count(std::string_view text) {
  // The limit handed to the parser is the largest value of T, which is what the narrowing cast
  // relies on.
  return static_cast<T>(parse_unsigned(trim(text), std::numeric_limits<T>::max()).value_or(0));
}

// Splits each line at its first unit separator into commit id and subject, so a subject that
// contains the separator itself stays whole. The max argument limits the lines looked at, not the
// entries returned: with max 2, a malformed line followed by two good ones yields one entry.
std::vector<CommitEntry> commit_lines(std::string_view text, std::size_t max) {
  std::vector<CommitEntry> out;
  std::size_t looked = 0;
  for (const auto line : git_domain::text::lines(text)) {
    if (looked >= max) break;
    ++looked;
    const std::size_t sep = line.find('\x1f');
    if (sep == std::string_view::npos) continue;
    out.push_back({std::string(line.substr(0, sep)), std::string(line.substr(sep + 1))});
  }
  return out;
}

}  // namespace

// The --verify option demands that the revision name exactly one object, and --quiet turns a miss
// into a silent nonzero exit, seen here as none. Git accepts a full-length hex id without checking
// that the object exists, so a result does not prove that it does.
std::optional<std::string> rev_parse(const GitCli& git, const std::string& revision) {
  return trimmed_success(git, {"rev-parse", "--verify", "--quiet", revision});
}

// The full ref prefix keeps a tag or remote branch of the same name from matching.
bool local_branch_exists(const GitCli& git, const std::string& branch) {
  return rev_parse(git, "refs/heads/" + branch).has_value();
}

// None on a detached HEAD, where symbolic-ref fails. A branch without commits yet still yields its
// name, because only the symbolic ref is read.
std::optional<std::string> current_branch(const GitCli& git) {
  return trimmed_success(git, {"symbolic-ref", "--quiet", "--short", "HEAD"});
}

// Gives a full ref name on a branch, or the literal HEAD when detached, so the result can be used
// as a revision either way.
std::string head_ref(const GitCli& git) {
  const auto branch = current_branch(git);
  return branch ? "refs/heads/" + *branch : std::string("HEAD");
}

// Gives the short form, such as origin/main, or none when the branch has no upstream that git can
// resolve.
std::optional<std::string> upstream_of_branch(const GitCli& git, const std::string& branch) {
  return trimmed_success(git, {"rev-parse", "--abbrev-ref", "--symbolic-full-name", branch + "@{upstream}"});
}

std::optional<std::string> upstream_of_current(const GitCli& git) {
  const auto branch = current_branch(git);
  if (!branch) return std::nullopt;
  return upstream_of_branch(git, *branch);
}

AheadBehind ahead_behind(const GitCli& git, const std::string& upstream) {
  return ahead_behind_of(git, "HEAD", upstream);
}

// The range A..B counts commits reachable from B but not from A. With two commits only on tip and
// three only on upstream, ahead is 2 and behind is 3. A count that cannot be read becomes 0;
// read_ahead_behind reports that case instead.
AheadBehind ahead_behind_of(const GitCli& git, const std::string& tip, const std::string& upstream) {
  AheadBehind counts;
  // Two independent walks: side by side.
  std::jthread behind([&] {
    if (auto out = run_quiet(git, {"rev-list", "--count", tip + ".." + upstream})) {
      // Written on the second thread while this one writes ahead. The two are separate members, so
      // no lock is needed.
      counts.behind = read_count<std::uint32_t>(out->text());
    }
  });
  if (auto out = run_quiet(git, {"rev-list", "--count", upstream + ".." + tip})) {
    counts.ahead = read_count<std::uint32_t>(out->text());
  }
  // The explicit join makes sure behind is written before counts is returned; the thread's
  // destructor would join too, but possibly after the value was copied out.
  behind.join();
  return counts;
}

// Git exits 0 for yes, 1 for no and with other codes for errors, so false covers both "no" and
// "could not tell". A commit counts as its own ancestor.
bool is_ancestor(const GitCli& git, const std::string& a, const std::string& b) {
  auto out = run_quiet(git, {"merge-base", "--is-ancestor", a, b});
  return out && out->success();
}

// The trailing "--" makes git read the id as a revision and not as a path. A commit with an empty
// subject gives none, just like a failed read.
std::optional<std::string> commit_subject(const GitCli& git, const std::string& oid) {
  return trimmed_success(git, {"show", "-s", "--format=%s", oid, "--"});
}

std::vector<CommitEntry> commit_list(const GitCli& git, const std::string& base, const std::string& tip,
                                     std::size_t max) {
  // Oldest first. Git applies a -n limit before --reverse, which would keep the newest commits, so
  // max is applied to the printed lines instead and keeps the oldest ones.
  auto out = run_quiet(git, {"log", "--format=%H%x1f%s", "--reverse", base + ".." + tip});
  if (!out) return {};
  return commit_lines(out->text(), max);
}

// Counts the commits reachable from tip but from none of the kept refs, and lists up to ten of the
// newest. With both lists empty nothing is excluded and the whole history of tip counts. The two
// runs are independent: if one cannot be started, its field keeps its initial value.
UnreachableSample unreachable_commits(const GitCli& git, const std::string& tip, const std::vector<std::string>& keep,
                                      const std::vector<std::string>& keep_more) {
  std::vector<std::string> count_args = {"rev-list", "--count", tip, "--not"};
  std::vector<std::string> log_args = {"log", "--format=%H%x1f%s", "-n", "10", tip, "--not"};
  for (const auto* list : {&keep, &keep_more}) {
    for (const auto& ref : *list) {
      count_args.push_back(ref);
      log_args.push_back(ref);
    }
  }
  UnreachableSample result;
  if (auto out = run_quiet(git, count_args)) result.count = read_count<std::uint64_t>(out->text());
  if (auto out = run_quiet(git, log_args)) result.sample = commit_lines(out->text(), 10);
  return result;
}

// Finds the commits that would be left behind if dropped_ref stopped holding tip. Unlike
// unreachable_commits, it returns none when git fails, so that a failure is not mistaken for
// "nothing is lost".
std::optional<UnreachableSample> commits_only_on(const GitCli& git, const std::string& tip,
                                                 const std::string& dropped_ref,
                                                 const std::vector<std::string>& also_keep) {
  // A tip that stays reachable itself leaves nothing behind (a reset to
  // HEAD, say): git need not walk anything to say so.
  if (std::find(also_keep.begin(), also_keep.end(), tip) != also_keep.end()) return UnreachableSample{};
  // "--exclude" applies to the "--glob" after it; refs/* never includes HEAD.
  // What only checkpoints hold is kept until they expire, not for good.
  std::vector<std::string> kept = {"--exclude=" + dropped_ref,
                                   "--exclude=" + std::string(git_domain::kCheckpointRefPattern), "--glob=refs/*"};
  // These follow --not in both commands below, so they are excluded just as the refs matched by
  // the glob are.
  kept.insert(kept.end(), also_keep.begin(), also_keep.end());
  constexpr std::size_t kShown = 10;
  // The newest ten are listed with one more: where git lists no more than
  // ten, they are every commit left behind and their number is the count,
  // and no second walk is needed (a reset moves a branch back a commit or
  // a few). Only where there are more is git asked to count them, from
  // the same refs.
  std::vector<std::string> log_args = {"log", "--format=%H%x1f%s", "-n", std::to_string(kShown + 1), tip, "--not"};
  log_args.insert(log_args.end(), kept.begin(), kept.end());
  auto listed = run_quiet(git, log_args);
  if (!listed || !listed->success()) return std::nullopt;
  UnreachableSample result;
  result.sample = commit_lines(listed->text(), kShown + 1);
  // Seven lines listed means exactly seven commits. Eleven means at least eleven, and the real
  // number must come from the second run.
  if (result.sample.size() <= kShown) {
    result.count = result.sample.size();
    return result;
  }
  // Drops the eleventh entry, which served only to show that there are more than ten.
  result.sample.resize(kShown);
  std::vector<std::string> count_args = {"rev-list", "--count", tip, "--not"};
  count_args.insert(count_args.end(), kept.begin(), kept.end());
  auto counted = run_quiet(git, count_args);
  if (!counted || !counted->success()) return std::nullopt;
  const auto count = parse_unsigned(trim(counted->text()), std::numeric_limits<std::uint64_t>::max());
  // An unreadable count makes the whole answer none, where read_count would have turned it into 0.
  if (!count) return std::nullopt;
  result.count = *count;
  return result;
}

// The ref to leave out is compared by its full name, such as refs/heads/main, so a short name
// would exclude nothing. Checkpoint refs are left out too, and a failed listing gives an empty
// list.
std::vector<std::string> all_refs_except(const GitCli& git, const std::string& ref) {
  auto out = git.run({"for-each-ref", "--format=%(refname)"});
  if (!out) return {};
  std::vector<std::string> refs;
  // The lines and trimmed names are views into this string, so it has to outlive the loop.
  const std::string text = out->text();
  for (const auto line : git_domain::text::lines(text)) {
    const std::string_view name = trim(line);
    if (!name.empty() && name != ref && !git_domain::is_checkpoint_ref(name)) refs.emplace_back(name);
  }
  return refs;
}

bool remote_exists(const GitCli& git, const std::string& remote) {
  auto out = run_quiet(git, {"remote", "get-url", remote});
  return out && out->success();
}

// Where no push URL is configured, git answers --push with the fetch URL. Without --all it prints
// only the first of several URLs.
std::optional<std::string> remote_url(const GitCli& git, const std::string& remote, bool push) {
  if (push) return trimmed_success(git, {"remote", "get-url", "--push", remote});
  return trimmed_success(git, {"remote", "get-url", remote});
}

// Counts the NUL-separated records of a porcelain v2 status. A record such as "1 MM ..." has its
// index state at offset 2 and its working tree state at offset 3, with a dot for unchanged, so one
// file can count as both staged and unstaged. Kinds not tested for, such as "#" headers, are
// ignored.
DirtyFacts dirty_facts_of(std::string_view bytes) {
  DirtyFacts facts;
  std::size_t pos = 0;
  bool skip_next = false;
  while (pos < bytes.size()) {
    const std::size_t nul = bytes.find('\0', pos);
    const std::string_view record = bytes.substr(pos, nul == std::string_view::npos ? bytes.npos : nul - pos);
    pos = nul == std::string_view::npos ? bytes.size() : nul + 1;
    if (skip_next) {
      // The original path of a rename or copy record.
      skip_next = false;
      continue;
    }
    // Guards the read of offset 2 below.
    if (record.size() < 3) continue;
    const char kind = record[0];
    if (kind == '1' || kind == '2') {
      if (record[2] != '.') ++facts.staged;
      if (record.size() > 3 && record[3] != '.') ++facts.unstaged;
      // With NUL separators a rename or copy puts its original path in a field of its own.
      // Unskipped, a path that begins like a record would be counted as one.
      if (kind == '2') skip_next = true;
    } else if (kind == '?') {
      ++facts.untracked;
    } else if (kind == 'u') {
      ++facts.conflicted;
    }
  }
  return facts;
}

// A failed status gives all default counts, the same as a clean tree; read_dirty_facts tells the
// two apart.
DirtyFacts dirty_facts(const GitCli& git) { return read_dirty_facts(git).value_or(DirtyFacts{}); }

// Compares whole ids, so an abbreviated oid does not match.
bool stash_contains_oid(const GitCli& git, const std::string& oid) {
  auto out = run_quiet(git, {"stash", "list", "--format=%H"});
  if (!out || !out->success()) return false;
  const std::string text = out->text();
  for (const auto line : git_domain::text::lines(text)) {
    if (trim(line) == oid) return true;
  }
  return false;
}

// Looks for a signature header in the printed commit without verifying it. An id that is refused,
// or a commit that cannot be read, gives false.
bool commit_has_signature(const GitCli& git, const std::string& oid) {
  if (!guard_positional(oid, "commit id")) return false;
  auto out = run_quiet(git, {"cat-file", "-p", oid});
  if (!out || !out->success()) return false;
  const std::string text = out->text();
  for (const auto line : git_domain::text::lines(text)) {
    if (line.starts_with("gpgsig ")) return true;
  }
  return false;
}

std::uint64_t executable_hooks(const GitCli& git) {
  auto git_dir = git.absolute_git_dir();
  if (!git_dir) return 0;
  std::error_code ec;
  std::filesystem::directory_iterator it(git_layout::hooks(*git_dir), ec);
  // A hooks folder that is missing or unreadable counts as having no hooks.
  if (ec) return 0;
  std::uint64_t count = 0;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    // A name with an extension (a dot after an optional leading dot) is not
    // a hook git runs: this skips the installed "*.sample" files.
    const std::string_view rest = std::string_view(name).substr(name.starts_with('.') ? 1 : 0);
    // For example, "pre-commit.sample" is skipped and "pre-commit" goes on to the file test.
    if (rest.find('.') != std::string_view::npos) continue;
    struct stat info {};
    // Follows links, so a linked hook is judged by its target and a dangling link is skipped.
    if (::stat(it->path().c_str(), &info) != 0) continue;
    if (S_ISREG(info.st_mode) && (info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0) ++count;
  }
  return count;
}

// A failed read also gives false; operation_in_progress_kind keeps the error.
bool operation_in_progress(const GitCli& git) {
  auto kind = operation_in_progress_kind(git);
  return kind && kind->has_value();
}

// Returns the path of the first worktree, other than the current one, that has the branch checked
// out. None also covers a failed listing.
std::optional<std::string> branch_checked_out_elsewhere(const GitCli& git, const std::string& branch) {
  auto list = run_quiet(git, {"worktree", "list", "--porcelain", "-z"});
  if (!list || !list->success()) return std::nullopt;
  std::optional<std::string> top;
  if (auto out = run_quiet(git, {"rev-parse", "--show-toplevel"}); out && out->success()) {
    top = std::string(trim(out->text()));
  }
  const std::string wanted = "refs/heads/" + branch;
  for (const auto& worktree : parsers::worktree_list(list->stdout)) {
    if (worktree.branch_ref != wanted) continue;
    // Without a known top folder, as in a bare repository, no entry can be recognised as the
    // current one, so the first match is returned.
    if (!top || worktree.path != *top) return worktree.path;
  }
  return std::nullopt;
}

std::optional<std::string> first_remote_ref_containing(const GitCli& git, const std::string& oid) {
  return read_first_remote_ref_containing(git, oid).value_or(std::nullopt);
}

// The outer optional is empty when git could not answer; the inner one is empty when git answered
// that no remote ref contains the commit. The flattened variant above merges the two.
std::optional<std::optional<std::string>> read_first_remote_ref_containing(const GitCli& git, const std::string& oid) {
  using Answer = std::optional<std::string>;
  // An empty id counts as answered with "no ref", without running git.
  if (oid.empty()) return Answer{};
  if (!guard_positional(oid, "commit id")) return std::nullopt;
  auto out = run_quiet(git, {"for-each-ref", "--format=%(refname)", "--contains", oid, "refs/remotes/"});
  if (!out || !out->success()) return std::nullopt;
  const std::string text = out->text();
  for (const auto line : git_domain::text::lines(text)) {
    const std::string_view name = trim(line);
    if (!name.empty()) return Answer(std::string(name));
  }
  return Answer{};
}

std::optional<DirtyFacts> read_dirty_facts(const GitCli& git) {
  auto status = status_porcelain_v2_read_only(git, false);
  if (!status) return std::nullopt;
  return dirty_facts_of(*status);
}

// Runs the two counts one after the other and gives none if either fails or cannot be parsed, so a
// zero here is a real zero.
std::optional<AheadBehind> read_ahead_behind(const GitCli& git, const std::string& tip, const std::string& upstream) {
  AheadBehind counts;
  for (auto [range, slot] : {std::pair{upstream + ".." + tip, &counts.ahead}, {tip + ".." + upstream, &counts.behind}}) {
    auto out = run_quiet(git, {"rev-list", "--count", range});
    if (!out || !out->success()) return std::nullopt;
    const auto value = parse_unsigned(trim(out->text()), std::numeric_limits<std::uint32_t>::max());
    if (!value) return std::nullopt;
    *slot = static_cast<std::uint32_t>(*value);
  }
  return counts;
}

// Git prints the commit followed by its parents on one line: "c p1 p2" gives p1 and p2 in parent
// order, and a root commit gives an empty list.
Result<std::vector<std::string>> commit_parent_oids(const GitCli& git, const std::string& oid) {
  KVR_TRY_STATUS(guard_positional(oid, "commit id"));
  KVR_TRY(const auto out, git.run({"rev-list", "--parents", "-n", "1", oid}));
  const std::string text = out.text();
  std::vector<std::string> words;
  std::size_t pos = 0;
  while (pos < text.size()) {
    while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
    const std::size_t start = pos;
    while (pos < text.size() && !std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
    if (pos > start) words.push_back(text.substr(start, pos - start));
  }
  if (words.empty()) {
    return fail(KvrError::operation_failed("commit basis", "Git did not return the commit while reading its parent set."));
  }
  using git_native_adapter::ops::is_full_oid;
  // The first word is the commit itself. It is checked before being dropped, so unexpected output
  // is reported as an error and not read as parents.
  if (!is_full_oid(words.front())) {
    return fail(KvrError::operation_failed("commit basis", "Git returned an invalid commit object id while reading parents."));
  }
  std::vector<std::string> parents(words.begin() + 1, words.end());
  for (const auto& parent : parents) {
    if (!is_full_oid(parent)) return fail(KvrError::operation_failed("commit basis", "Git returned an invalid parent object id."));
  }
  return parents;
}

// ---- repository reads --------------------------------------------------------

Result<std::string> status_porcelain_v2_read_only(const GitCli& git, bool with_branch) {
  KVR_TRY(auto out, git.status_porcelain_v2_read_only(with_branch));
  return std::move(out.stdout);
}

Result<std::string> tracked_status_porcelain_v2_read_only(const GitCli& git) {
  KVR_TRY(auto out, git.tracked_status_porcelain_v2_read_only());
  return std::move(out.stdout);
}

std::optional<std::string> tracked_status_of_paths(const GitCli& git, const std::vector<std::string>& paths) {
  // Too many paths for one command gives none, not a partial answer. An empty list that gets past
  // this check leaves nothing after "--", and git then reports on the whole tree.
  if (!fits_one_command_line(paths)) return std::nullopt;
  std::vector<std::string> args = {"status", "--porcelain=v2", "--untracked-files=no", "-z", "--"};
  args.insert(args.end(), paths.begin(), paths.end());
  git_native_adapter::RunOptions options;
  // A read: git must not take the index's lock to refresh it.
  options.env = {{"GIT_OPTIONAL_LOCKS", "0"}};
  options.stdout_cap = 256ull * 1024 * 1024;
  // Names containing characters such as * or [ must match only themselves.
  options.literal_pathspecs = true;
  options.exit_policy = git_native_adapter::ExitPolicy::fail_on_nonzero;
  auto out = git.run_with_options(args, options);
  if (!out) return std::nullopt;
  return std::move(out->stdout);
}

Result<std::optional<git_domain::OperationInProgressKind>> operation_in_progress_kind(const GitCli& git) {
  return git.operation_in_progress_kind();
}

Result<std::vector<git_domain::WorktreeInfo>> worktree_entries(const GitCli& git) { return git.worktree_entries(); }

Result<std::size_t> stash_entry_count(const GitCli& git) {
  KVR_TRY(const auto entries, git.stash_entries());
  return entries.size();
}

Result<std::vector<SubmoduleState>> submodule_states(const GitCli& git) {
  KVR_TRY(const auto entries, git.submodule_entries());
  std::vector<SubmoduleState> states;
  states.reserve(entries.size());
  for (const auto& entry : entries) states.push_back({entry.path, entry.initialized, entry.dirty});
  return states;
}

// Collects the URLs under each submodule name, those of .gitmodules before those of the local
// configuration, in name order. A URL found in both places appears twice. With a filter, only
// names that .gitmodules maps to that path are kept.
Result<std::vector<std::string>> submodule_urls(const GitCli& git, const std::optional<std::string>& path_filter) {
  // Submodule names map to paths in .gitmodules; the configured URL of an
  // initialised submodule lives under the same name in .git/config.
  KVR_TRY(const auto modules, git.run_allow_failure({"config", "-f", ".gitmodules", "-z", "--list"}));
  KVR_TRY(const auto local, git.run_allow_failure({"config", "--local", "-z", "--list"}));
  std::map<std::string, std::string> path_of;
  std::map<std::string, std::vector<std::string>> urls_of;
  const auto collect = [&](const GitOutput& out, bool paths_too) {
    // A repository without .gitmodules makes the first command exit nonzero, which simply adds
    // nothing.
    if (!out.success()) return;
    for (const auto& entry : split_nul_lossy(out.stdout)) {
      const std::size_t nl = entry.find('\n');
      // With -z git prints the key, a line feed and the value; a key set without a value has no
      // line feed.
      if (nl == std::string::npos) continue;
      const std::string key = entry.substr(0, nl);
      const std::string value = entry.substr(nl + 1);
      if (!key.starts_with("submodule.")) continue;
      // Prefix and suffix take 10 and 5 characters. The key "submodule.path" has only 14, its one
      // dot serving both, and without the size test the length passed to substr would wrap around.
      // For "submodule.lib.path", 18 - 15 leaves "lib".
      if (paths_too && key.ends_with(".path") && key.size() >= 15) {
        path_of[key.substr(10, key.size() - 15)] = value;
      } else if (key.ends_with(".url") && key.size() >= 14) {
        urls_of[key.substr(10, key.size() - 14)].push_back(value);
      }
    }
  };
  collect(modules, true);
  // Paths come from .gitmodules alone, so a path key in the local configuration cannot change the
  // mapping.
  collect(local, false);
  std::vector<std::string> urls;
  for (const auto& [name, list] : urls_of) {
    if (path_filter) {
      const auto it = path_of.find(name);
      if (it == path_of.end() || it->second != *path_filter) continue;
    }
    urls.insert(urls.end(), list.begin(), list.end());
  }
  return urls;
}

Result<LfsFacts> lfs_facts(const GitCli& git) {
  KVR_TRY(const auto status, git.lfs_status());
  return LfsFacts{status.enabled, status.missing_local};
}

}  // namespace repo_reads
