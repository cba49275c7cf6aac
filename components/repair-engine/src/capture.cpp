// Evidence capture: about twenty-five read-only git runs plus the readers of
// the git directory, gathered into one EvidencePack. Nothing here writes to
// the repository, takes a lock or fails.

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "file_read.hpp"
#include "git_domain/git_layout.hpp"
#include "git_domain/refs.hpp"
#include "git_domain/split.hpp"
#include "git_domain/text.hpp"
#include "git_native_adapter/redact.hpp"
#include "repair_engine/evidence.hpp"
#include "readers.hpp"
#include "repair_engine/repository_processes.hpp"

namespace git_layout = git_domain::git_layout;

namespace repair_engine::evidence {

namespace fs = std::filesystem;
using git_domain::text::trim;
using git_native_adapter::GitCli;
using git_native_adapter::GitOutput;
using git_native_adapter::redact::redact;

namespace {

// Limit for a run that names none of its own. Only the version query and fsck pass a limit, and
// the version query passes this same value.
constexpr std::chrono::seconds kRunLimit{5};
constexpr std::chrono::seconds kConnectivityLimit{30};
// The cut comes after entry_count and the unmerged count are taken, so a larger index keeps its
// true numbers and loses only the stored entries beyond this point.
constexpr std::size_t kIndexEntriesKept = 4000;
// Each examined ref costs one git process. Refs past this count keep object_exists unset, which
// head_refs_family treats as not checked rather than as missing.
constexpr std::size_t kRefsExamined = 200;

// One git run of the capture: no optional locks, bounded in time; failure
// tolerated unless said otherwise.
struct Runner {
  const GitCli& git;

  // nullopt means that the run gave no output at all, for instance because it ran out of time. A
  // non-zero exit still gives a GitOutput, so a caller that cares about the exit status has to ask
  // success() as well.
  [[nodiscard]] std::optional<GitOutput> run(const std::vector<std::string>& args,
                                             std::chrono::seconds limit = kRunLimit,
                                             bool allow_failure = true) const {
    // With GIT_OPTIONAL_LOCKS=0, git status does not write a refreshed index back. Without it the
    // capture could create index.lock itself and change the very state it is recording.
    auto out = git.run_bounded_env(args, limit, allow_failure, {{"GIT_OPTIONAL_LOCKS", "0"}});
    if (!out) return std::nullopt;
    return std::move(*out);
  }
  // Trimmed standard output of a run that exited 0.
  [[nodiscard]] std::optional<std::string> ok_text(const std::vector<std::string>& args) const {
    // An engaged but empty string is possible when git exits 0 and prints nothing. Callers that
    // need a value test for empty too.
    auto out = run(args);
    if (!out || !out->success()) return std::nullopt;
    return std::string(trim(out->text()));
  }
  // Trimmed standard output of a run that did not fail (any exit status).
  [[nodiscard]] std::string any_text(const std::vector<std::string>& args) const {
    // Meant for comparisons with a fixed word: `config --get` on an unset key exits non-zero with
    // no output, so a test against "true" simply comes out false.
    auto out = run(args);
    if (!out) return {};
    return std::string(trim(out->text()));
  }
  // A path `rev-parse` prints, whole: its bytes less the newline git ends it
  // with, since a folder name may end in a blank; empty when git failed.
  [[nodiscard]] std::string path_answer(const std::vector<std::string>& args) const {
    auto out = run(args);
    if (!out || !out->success()) return {};
    std::string answer = std::move(out->stdout);
    if (answer.ends_with('\n')) answer.pop_back();
    return answer;
  }
};

// rev-parse may print a path relative to the folder git ran in: ".git" with base "/w" becomes
// "/w/.git", while an absolute path is returned as it is.
fs::path resolve_against(const fs::path& path, const fs::path& base) {
  return path.is_relative() ? base / path : path;
}

// Compares by spelling only; the disk is not consulted and symbolic links are not followed. Empty
// components are dropped because a trailing slash yields one: "/w/./.git/" and "/w/.git" both
// reduce to "/", "w", ".git" and so are equal.
bool same_after_normalising(const fs::path& a, const fs::path& b) {
  const fs::path na = a.lexically_normal();
  const fs::path nb = b.lexically_normal();
  auto strip = [](const fs::path& p) {
    std::vector<fs::path> parts;
    for (const auto& part : p) {
      if (!part.empty()) parts.push_back(part);
    }
    return parts;
  };
  return strip(na) == strip(nb);
}

// Reads the HEAD file first and then asks git to resolve it. If that fails, the function decides
// between a fresh repository, whose branch has no commit yet, and damage; only damage sets
// head_problem.
void capture_head(const Runner& r, const fs::path& git_dir, const fs::path& work_dir, EvidencePack& pack) {
  auto text = detail::read_text(git_layout::head(git_dir), detail::kSmallFileLimit);
  if (!text) {
    pack.head_problem = "HEAD file is missing";
    return;
  }
  const std::string_view content = trim(*text);
  pack.head_content = redact(content);
  // Judged from the text alone: whatever does not open with "ref:" counts as detached, garbled
  // content included. capture_status therefore asks for head_oid as well before it lists
  // unanchored commits.
  pack.head_detached = content.size() < 4 || !content.starts_with("ref:");
  pack.head_oid = r.ok_text({"rev-parse", "--verify", "--quiet", "HEAD"});
  // Keeps the rule that a set head_oid is never empty, since it is later passed to git as an
  // argument.
  if (pack.head_oid && pack.head_oid->empty()) pack.head_oid.reset();
  if (pack.head_oid) return;

  // HEAD counts as unborn only if it names a well-formed branch under refs/heads/, the repository
  // lists no refs at all and no file exists for that branch. A file that is there although HEAD
  // did not resolve points to damage.
  bool unborn = false;
  if (content.starts_with("ref: ")) {
    const std::string_view branch = trim(content.substr(5));
    if (branch.size() > 10 && branch.starts_with("refs/heads/")) {
      const std::string ref(branch);
      auto valid_run = r.run({"check-ref-format", ref});
      const bool valid = valid_run && valid_run->success();
      auto refs_run = r.run({"for-each-ref", "--count=1", "--format=%(refname)"});
      const bool no_refs = refs_run && refs_run->success() && trim(refs_run->text()).empty();
      // Git is asked for the location because a linked worktree keeps its branches in the common
      // directory, not beside its own HEAD.
      const std::string path = r.path_answer({"rev-parse", "--git-path", ref});
      if (!path.empty()) {
        const fs::path file = resolve_against(fs::path(path), work_dir);
        unborn = valid && no_refs && !detail::exists(file);
      } else {
        unborn = valid && no_refs;
      }
    }
  }
  if (!unborn) pack.head_problem = "HEAD does not resolve to a commit";
}

// Needs pack.object_format, so it has to run after step 4 of capture(). Without an index file the
// evidence stays at its defaults, and index_family then reports nothing.
void capture_index(const Runner& r, const fs::path& git_dir, EvidencePack& pack) {
  auto bytes = detail::read_bytes(git_layout::index(git_dir), detail::kIndexFileLimit);
  if (!bytes) return;
  IndexEvidence& index = pack.index;
  index.present = true;
  // The second argument is the length of a raw object id in bytes: 32 for SHA-256 and 20 for
  // SHA-1.
  IndexFile parsed = parse_index_file(*bytes, pack.object_format == "sha256" ? 32 : 20);
  index.version = parsed.version;
  index.entry_count = static_cast<std::uint32_t>(parsed.entries.size());
  index.truncated = parsed.truncated;
  index.signature_ok = bytes->size() >= 4 && bytes->starts_with("DIRC");
  // The checksum verdict is recorded only for a known hash format; with another one it stays
  // untouched, so the index is not called corrupt on that ground.
  if (pack.object_format == "sha1" || pack.object_format == "sha256") index.checksum_ok = parsed.checksum_ok;

  // A record reads "mode id stage<TAB>path", so the third word is the stage: "100644 <id>
  // 2<TAB>a.txt" counts as unmerged. Stages are counted, not paths, so a file with stages 1, 2 and
  // 3 adds three. With -z a newline in a path cannot split a record.
  auto staged = r.run({"ls-files", "--stage", "-z"});
  if (staged && staged->success()) {
    const std::string text = staged->text();
    std::uint32_t unmerged = 0;
    for (auto piece : git_domain::text::terminated(text, '\0')) {
      std::vector<std::string_view> words;
      std::size_t at = 0;
      while (at < piece.size()) {
        while (at < piece.size() && (piece[at] == ' ' || piece[at] == '\t' || piece[at] == '\n')) ++at;
        if (at >= piece.size()) break;
        auto end = at;
        while (end < piece.size() && piece[end] != ' ' && piece[end] != '\t' && piece[end] != '\n') ++end;
        words.push_back(piece.substr(at, end - at));
        at = end;
      }
      if (words.size() >= 3 && words[2] != "0") ++unmerged;
    }
    index.unmerged = unmerged;
  } else {
    // Git gave no usable list, so the count comes from the entries this program parsed itself.
    index.unmerged = static_cast<std::uint32_t>(
        std::count_if(parsed.entries.begin(), parsed.entries.end(), [](const IndexEntry& e) { return e.stage != 0; }));
  }
  if (parsed.entries.size() > kIndexEntriesKept) parsed.entries.resize(kIndexEntriesKept);
  index.entries = std::move(parsed.entries);

  // Only the error text is wanted here. index_family takes it as a sign of corruption of its own,
  // even where signature and checksum look right. A run without a result leaves status_error
  // unset.
  auto status = r.run({"status", "--porcelain=v2", "-z"});
  if (status && !status->success()) index.status_error = redact(status->stderr);
}

// The -z form ends each attribute with a NUL and each record with an empty field. Fields fill
// `current` until such an empty field flushes it.
void capture_worktrees(const Runner& r, const fs::path& git_dir, EvidencePack& pack) {
  auto out = r.run({"worktree", "list", "--porcelain", "-z"});
  if (!out) {
    pack.capture_notes.emplace_back("worktree list");
    return;
  }
  const std::string text = out->text();
  WorktreeEvidence current;
  bool first = true;
  auto flush = [&] {
    // A record without a path is not stored, so flushing twice in a row adds nothing.
    if (!current.path.empty()) {
      current.exists = detail::is_dir(current.path);
      pack.worktrees.push_back(std::move(current));
    }
    // The moved-from record is replaced, so locked, prunable and the other values do not carry
    // over to the next worktree.
    current = WorktreeEvidence{};
  };
  for (auto field : git_domain::text::terminated(text, '\0')) {
    if (field.empty()) {
      flush();
    } else if (field.size() > 8 && field.starts_with("worktree ")) {
      current.path = redact(field.substr(9));
      // Git lists the main worktree first, so the first record with a path is the main one.
      if (first) {
        current.is_main = true;
        first = false;
      }
    } else if (field.size() >= 5 && field.starts_with("HEAD ")) {
      current.head = std::string(field.substr(5));
    } else if (field.size() >= 6 && field.starts_with("locked")) {
      // Tested by prefix, because git may add a reason after the word; the same goes for
      // "prunable".
      current.locked = true;
    } else if (field.size() >= 8 && field.starts_with("prunable")) {
      current.prunable = true;
    }
  }
  // Stores a last record that no empty field has closed; otherwise it does nothing.
  flush();
  capture_worktree_registrations(git_dir, pack);
}

// `remote -v` prints each remote once for fetch and once for push. The first two words, name and
// URL, are kept and equal pairs dropped, so a remote appears twice only when the two URLs still
// differ after redaction.
void capture_remotes(const Runner& r, EvidencePack& pack) {
  auto out = r.run({"remote", "-v"});
  if (!out) return;
  const std::string text = out->text();
  for (auto line : detail::split_lines(text)) {
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (at < line.size() && words.size() < 2) {
      auto start = line.find_first_not_of(" \t\r", at);
      if (start == std::string_view::npos) break;
      auto end = line.find_first_of(" \t\r", start);
      words.push_back(line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
      at = end == std::string_view::npos ? line.size() : end;
    }
    if (words.size() < 2) continue;
    TextPair pair{std::string(words[0]), redact(words[1])};
    if (std::find(pack.remotes.begin(), pack.remotes.end(), pair) == pack.remotes.end()) {
      pack.remotes.push_back(std::move(pair));
    }
  }
}

// Works in three passes: collect remote and merge per branch from the config, ask git for its own
// mapping, then test whether each resulting upstream resolves.
void capture_upstreams(const Runner& r, EvidencePack& pack) {
  auto out = r.run({"config", "--get-regexp", "^branch\\..*\\.(remote|merge)$"});
  if (!out) return;
  std::map<std::string, std::pair<std::optional<std::string>, std::optional<std::string>>> branches;
  const std::string text = out->text();
  for (auto line : detail::split_lines(text)) {
    auto blank = line.find(' ');
    if (blank == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, blank);
    const std::string value(trim(line.substr(blank + 1)));
    if (!key.starts_with("branch.")) continue;
    if (key.ends_with(".remote") && key.size() > 14) {
      // Cutting a fixed prefix and suffix keeps dots inside branch names. "branch." and ".remote"
      // take 7 characters each, so "branch.a.b.remote", 17 long, gives 3 characters from position
      // 7: "a.b". The size test rejects an empty name.
      branches[std::string(key.substr(7, key.size() - 14))].first = value;
    } else if (key.ends_with(".merge") && key.size() > 13) {
      branches[std::string(key.substr(7, key.size() - 13))].second = value;
    }
  }
  // Where git itself maps each branch's upstream (through the remote's
  // fetch refspecs; a local branch for remote "."), for the branches that
  // exist.
  std::map<std::string, std::string> mapped;
  if (auto refs = r.run({"for-each-ref", "--format=%(refname)%00%(upstream)", "refs/heads"})) {
    const std::string listed = refs->text();
    for (auto line : detail::split_lines(listed)) {
      auto nul = line.find('\0');
      // A branch without an upstream prints nothing after the NUL. It is left out of `mapped`, and
      // the rebuilt name below is used instead.
      if (nul == std::string_view::npos || nul + 1 >= line.size()) continue;
      mapped[std::string(line.substr(0, nul))] = std::string(line.substr(nul + 1));
    }
  }
  for (const auto& [branch, config] : branches) {
    // A branch with only one of the two settings has no complete upstream and is passed over.
    if (!config.first || !config.second) continue;
    std::string upstream;
    if (auto found = mapped.find("refs/heads/" + branch); found != mapped.end()) {
      upstream = found->second;
    } else if (*config.first == ".") {
      upstream = *config.second;
    } else {
      // Rebuilds the usual tracking name: remote "origin" with merge "refs/heads/main" loses the
      // 11 characters of "refs/heads/" and becomes "refs/remotes/origin/main".
      std::string merge = *config.second;
      if (merge.starts_with("refs/heads/")) merge.erase(0, 11);
      upstream = "refs/remotes/" + *config.first + "/" + merge;
    }
    // A name that starts with "-" would be read by git as an option. It is not passed on and is
    // recorded as not resolving.
    const bool option_like = upstream.starts_with('-');
    std::optional<GitOutput> resolved;
    if (!option_like) resolved = r.run({"rev-parse", "--verify", "--quiet", upstream});
    UpstreamEvidence item;
    item.branch = "refs/heads/" + branch;
    item.upstream = redact(upstream);
    item.resolves = resolved && resolved->success();
    pack.upstreams.push_back(std::move(item));
  }
}

// If status gives no result or fails, the function returns at once, so stashes and unanchored
// commits stay uncollected too.
void capture_status(const Runner& r, EvidencePack& pack) {
  auto out = r.run({"status", "--porcelain=v2", "-z"});
  if (!out) {
    pack.status_capture_error = "status timed out";
    return;
  }
  if (!out->success()) {
    pack.status_capture_error = redact(out->stderr);
    return;
  }
  const std::string text = out->text();
  for (auto field : git_domain::text::terminated(text, '\0')) {
    if (field.size() < 3) continue;
    auto blank = field.rfind(' ');
    const std::string path(blank == std::string_view::npos ? field : field.substr(blank + 1));
    switch (field[0]) {
      case '1':
      case '2':
        // Position 2 holds the index state and position 3 the working-tree state, with "." for
        // unchanged. "1 MM ..." puts the path in both lists, "1 .M ..." only in modified_paths.
        if (field[2] != '.') pack.staged_paths.push_back(path);
        if (field.size() > 3 && field[3] != '.') pack.modified_paths.push_back(path);
        break;
      case '?': ++pack.untracked_count; break;
      case 'u': pack.conflicted_paths.push_back(path); break;
      default: break;
    }
  }
  if (auto stash = r.run({"stash", "list"})) {
    const std::string text = stash->text();
    for (auto line : detail::split_lines(text)) {
      if (!line.empty()) ++pack.stash_count;
    }
  }
  // Asks for commits reachable from HEAD but from no branch, tag or remote ref. With "-n 5" the
  // list, and every number derived from it, stops at five.
  if (pack.head_detached && pack.head_oid) {
    auto log = r.run({"log", "--format=%H%x1f%s", "-n", "5", *pack.head_oid, "--not", "--branches", "--tags",
                      "--remotes"});
    if (log) {
      const std::string lines = log->text();
      for (auto line : detail::split_lines(lines)) {
        // The unit separator comes from %x1f in the format above and splits the id from a subject
        // that may itself contain blanks.
        auto sep = line.find('\x1f');
        if (sep == std::string_view::npos) continue;
        pack.unanchored_commits.emplace_back(std::string(line.substr(0, sep)), std::string(line.substr(sep + 1)));
      }
    }
  }
}

}  // namespace

// The order of steps matters: the object format precedes the index, HEAD precedes the status, and
// the refs are read and filtered before their objects are looked up. A cancelled capture returns
// what it has so far, with the rest at its defaults.
EvidencePack capture(const GitCli& git, bool deep) {
  EvidencePack pack;
  const Runner r{git};
  const fs::path work_dir = git.cwd();
  // A cancelled runner starts no further git; the walks of the git
  // directory between the runs are skipped too, since the caller throws
  // the evidence away.
  const auto stopped = [&git] { return git.cancel_signal().requested(); };

  // 1. Git directory.
  fs::path git_dir;
  if (auto resolved = git.absolute_git_dir()) {
    git_dir = *resolved;
  } else if (detail::is_dir(git_layout::dot_git(work_dir))) {
    git_dir = git_layout::dot_git(work_dir);
    // Evidence can still be read from the .git folder when git itself will not resolve it; the
    // note keeps the reason.
    pack.capture_notes.push_back("git-dir resolution degraded (fs fallback): " + resolved.error().to_text());
  } else {
    pack.capture_notes.push_back("git-dir resolution: " + resolved.error().to_text());
    return pack;
  }

  // 2. Version.
  {
    auto out = r.run({"--version"}, kRunLimit, false);
    if (out && out->success()) {
      std::string version(trim(out->text()));
      while (version.starts_with("git version ")) version.erase(0, 12);
      pack.git_version = version;
    } else {
      pack.git_version = "unknown";
    }
  }

  // 3. Kind.
  {
    const bool bare = r.any_text({"rev-parse", "--is-bare-repository"}) == "true";
    const std::string common = r.path_answer({"rev-parse", "--git-common-dir"});
    if (bare) {
      pack.repository_kind = "bare";
    } else {
      // In a linked worktree the git directory is something like "/w/.git/worktrees/x" while the
      // common one is "/w/.git"; in a standard repository both are the same.
      const fs::path common_path = resolve_against(fs::path(common), work_dir);
      pack.repository_kind = same_after_normalising(common_path, git_dir) ? "standard" : "worktree-link";
    }
  }

  // 4. Object format.
  {
    auto format = r.ok_text({"config", "--get", "extensions.objectformat"});
    pack.object_format = format && !format->empty() ? *format : "sha1";
  }

  if (stopped()) return pack;
  // 5-8. HEAD, refs, reflog tips, object store.
  capture_head(r, git_dir, work_dir, pack);
  // Loose refs go in ahead of packed ones, so they are also first in line for the limited object
  // check in step 24.
  pack.refs = read_loose_refs(git_dir);
  for (auto& ref : read_packed_refs(git_dir)) pack.refs.push_back(std::move(ref));
  // The refs by which checkpoints keep their history are the program's own
  // bookkeeping: neither the user's refs to examine nor their commits.
  std::erase_if(pack.refs, [](const RefEvidence& ref) { return git_domain::is_checkpoint_ref(ref.name); });
  pack.local_branch_count = static_cast<std::uint32_t>(std::count_if(
      pack.refs.begin(), pack.refs.end(),
      [](const RefEvidence& ref) { return ref.name.size() > 10 && ref.name.starts_with("refs/heads/"); }));
  pack.reflog_tips = reflog_branch_tips(git_dir);
  census_objects(git_dir, pack);

  // 9. Promisor.
  pack.promisor_remote = r.any_text({"config", "--get", "remote.origin.promisor"}) == "true";

  if (stopped()) return pack;
  // 10-14. Index, operation state, worktrees, remotes, upstreams.
  capture_index(r, git_dir, pack);
  read_operation_markers(git_dir, pack);
  capture_worktrees(r, git_dir, pack);
  capture_remotes(r, pack);
  capture_upstreams(r, pack);

  // 15. Shallow and partial clone.
  pack.shallow = r.any_text({"rev-parse", "--is-shallow-repository"}) == "true";
  {
    auto partial = r.run({"config", "--get", "extensions.partialClone"});
    pack.partial_clone = partial && partial->success();
  }

  if (stopped()) return pack;
  // 16-19. Submodules and LFS.
  pack.has_gitmodules = detail::is_file(work_dir / ".gitmodules");
  {
    // "lfs env" creates the lfs folders inside the git directory; "lfs
    // version" answers the same question without touching the repository.
    auto lfs = r.run({"lfs", "version"});
    pack.lfs_available = lfs && lfs->success() && lfs->text().find("git-lfs") != std::string::npos;
  }
  if (pack.has_gitmodules) pack.gitmodules_errors = check_gitmodules(work_dir);
  if (pack.lfs_available) pack.lfs_problems = check_lfs_pointers(work_dir);

  if (stopped()) return pack;
  // 20-21. Locks, processes, writability.
  pack.locks = capture_locks(git_dir);
  // Only a git process working in this repository can hold its locks (one
  // in another repository says nothing about them), or any program that has
  // one of them open: it is writing it.
  std::vector<fs::path> lock_files;
  // Lock paths are relative to the git directory and are made full here, so that they can be
  // matched with files a process has open.
  for (const auto& lock : pack.locks) lock_files.push_back(git_dir / lock.path);
  for (const auto& process : git_processes_in(git_dir, work_dir, "/proc", ::getpid(), lock_files)) {
    pack.lock_holders.push_back({process.pid, process.command, process.doubt});
  }
  // This flag decides between the two findings of locks_family: when it is false, a lock is called
  // stale and offered for quarantine.
  pack.live_git_process = !pack.lock_holders.empty();
  pack.risky_config = scan_risky_config(git_dir);
  {
    struct stat st {};
    // Looks at the mode bits alone: true means that owner, group or others have write permission,
    // not that this process does. A failed stat gives false.
    pack.git_dir_writable = ::stat(git_dir.c_str(), &st) == 0 && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
  }

  if (stopped()) return pack;
  // 22. Working-tree status, stashes, unanchored commits.
  capture_status(r, pack);

  // 23. Untracked cache.
  if (auto out = r.run({"config", "--get", "core.untrackedCache"})) {
    const std::string value(trim(out->text()));
    // An unset key leaves the value unset, which maintenance_family keeps apart from an explicit
    // setting other than "true".
    if (!value.empty()) pack.untracked_cache = value == "true";
  }

  if (stopped()) return pack;
  // 24. Ref objects.
  for (std::size_t i = 0; i < pack.refs.size() && i < kRefsExamined && !stopped(); ++i) {
    RefEvidence& ref = pack.refs[i];
    // A malformed ref gets a finding of its own, and a symbolic one holds no object id to look up.
    if (ref.malformed || ref.source == "symbolic") continue;
    // A packed-refs line is not checked for an object id; one that starts
    // with "-" would be read by git as an option, so it counts as missing.
    if (ref.content.starts_with('-')) {
      ref.object_exists = false;
      continue;
    }
    auto out = r.run({"cat-file", "-t", ref.content});
    if (out && out->success()) {
      ref.object_exists = true;
      ref.object_type = std::string(trim(out->text()));
    } else {
      ref.object_exists = false;
    }
  }

  if (stopped()) return pack;
  // 25. Connectivity.
  if (deep) {
    auto out = r.run({"fsck", "--connectivity-only"}, kConnectivityLimit);
    // Only a run that ended with an error adds a note; one that exceeded its time limit adds none.
    if (out && !out->success()) pack.capture_notes.push_back("fsck connectivity: " + redact(out->stderr));
  }

  if (stopped()) return pack;
  // 26. Commit count.
  if (auto out = r.run({"rev-list", "--count", "--exclude=" + std::string(git_domain::kCheckpointRefPattern), "--all"})) {
    // An answer that is not a number gives 0, which keeps the commit-graph finding silent.
    // Checkpoint refs are excluded so that the program's own history does not raise the count.
    pack.commit_count = parse_u32(trim(out->text())).value_or(0);
  }
  return pack;
}

}  // namespace repair_engine::evidence
