// The untracked files of stash entries around a restore: written back from
// the entries a run made before rolling back drops them, and removed again
// after an apply of an entry that wrote them.

#include <set>

#include "capsule_apply.hpp"
#include "capsule_reading.hpp"
#include "checkpoint_store/tar.hpp"
#include "git_domain/git_layout.hpp"
#include "git_domain/split.hpp"
#include "git_native_adapter/ops.hpp"
#include "worktree_files.hpp"

namespace git_layout = git_domain::git_layout;

namespace operation_orchestrator::restore_detail {

namespace {

// The entry ids of a stash reflog ("<old> <new> <who> <when>\t<message>").
std::set<std::string> stash_log_ids(std::string_view log) {
  std::set<std::string> ids;
  for (const std::string_view line : git_domain::text::records(log, '\n')) {
    const std::size_t first = line.find(' ');
    // A line with fewer than two blanks has no second field and adds nothing; the other lines
    // still count.
    if (first == std::string_view::npos) continue;
    const std::size_t second = line.find(' ', first + 1);
    if (second == std::string_view::npos) continue;
    // The second field is the id the line moved the stash to. In "aa bb Jo 17\tm" the blanks are
    // at 2 and 5, so substr(3, 2) gives "bb".
    ids.emplace(line.substr(first + 1, second - first - 1));
  }
  return ids;
}

// A file of an `ls-tree -r -z` listing: "<mode> <type> <oid>\t<path>".
struct TreeBlob {
  // Kept as git's octal text, since callers only compare it with "100755" (executable) and
  // "120000" (symbolic link).
  std::string mode;
  std::string oid;
  std::string path;
};

// The blobs of a listing; trees and submodule commits are not files to write.
std::vector<TreeBlob> tree_blobs(const std::string& listing) {
  std::vector<TreeBlob> blobs;
  for (const std::string& record : split_nul(listing)) {
    // The first tab ends the head. A path may hold tabs itself, so everything after that tab
    // belongs to it.
    const std::size_t tab = record.find('\t');
    if (tab == std::string::npos) continue;
    const std::string head = record.substr(0, tab);
    const std::size_t s1 = head.find(' ');
    const std::size_t s2 = s1 == std::string::npos ? s1 : head.find(' ', s1 + 1);
    if (s2 == std::string::npos || head.compare(s1 + 1, s2 - s1 - 1, "blob") != 0) continue;
    blobs.push_back({head.substr(0, s1), head.substr(s2 + 1), record.substr(tab + 1)});
  }
  return blobs;
}

}  // namespace

// Compares the stash reflog of now with the one in the capsule and returns the ids only the
// present one has. They come in the order of their ids, not of the stash, because they pass
// through a set.
std::vector<std::string> stash_entries_since(const CapsuleSource& source, const RepoLayout& layout) {
  std::optional<std::string> saved_top;
  for (const auto& [name, oid] : source.captured_refs()) {
    if (name == "refs/stash") saved_top = oid;
  }
  // Without a saved refs/stash the repository had no stash at all: every
  // entry there now is the run's own.
  std::set<std::string> known;
  if (saved_top) {
    known = stash_log_ids(source.entry(checkpoint_store::capsule_entry::kStashReflog).value_or(""));
    // The saved top is added by itself, so it counts as known even when the capsule holds no stash
    // reflog.
    known.insert(*saved_top);
  }
  const auto current_log = read_bytes(git_layout::stash_reflog(layout.common_dir));
  // With no reflog to read there is no entry to name, so the result is empty.
  if (!current_log) return {};
  std::vector<std::string> out;
  for (const std::string& entry : stash_log_ids(*current_log)) {
    if (!known.contains(entry) && git_native_adapter::ops::is_full_oid(entry)) out.push_back(entry);
  }
  return out;
}

// Writes each file of the entries' untracked trees unless the same file stands there already. The
// first failure ends the whole call, and files written until then stay.
void restore_untracked_of_stash_entries(const std::vector<std::string>& entries, const GitCli& git,
                                        const RepoLayout& layout, Findings& findings) {
  for (const std::string& entry : entries) {
    // git keeps the untracked files of a stash entry in the commit's third parent, which exists
    // only when the stash included some.
    auto listing = run_listing(git, {"ls-tree", "-r", "-z", entry + "^3"});
    if (!listing) continue;  // an entry without untracked files
    for (const auto& [mode, oid, path] : tree_blobs(listing->stdout)) {
      const std::string shown = lossy((layout.worktree / path).string());
      // The shift is done in 64 bits, as 1 << 32 does not fit a 32-bit int.
      auto blob = git.run_inner_capped({"cat-file", "blob", oid}, {}, git_native_adapter::kDefaultTimeout, false,
                                       std::uint64_t{1} << 32);
      if (!blob || has_git_component(path)) {
        // A path refused for its git component has a blob that was read, so there is no git error
        // to hand on.
        findings.fail("could not write " + shown + " from the run's stash entry",
                      blob ? std::nullopt : std::optional<KvrError>(blob.error()));
        return;
      }
      const checkpoint_store::tar::Member member{path, std::move(blob->stdout), mode == "100755", mode == "120000"};
      auto parent = open_parent(layout.worktree, path, /*create=*/true);
      if (!parent) {
        findings.fail("could not write " + shown + " from the run's stash entry (" + parent.error() + ")");
        return;
      }
      // This must come before the next check: a file that already holds the content is done, and
      // would otherwise be reported as something else in its place.
      if (holds_member(parent->folder.get(), parent->leaf, member)) continue;
      // Whatever else stands at the path is left alone, so nothing is overwritten here.
      if (entry_at(parent->folder.get(), parent->leaf).kind != EntryKind::Missing) {
        findings.fail("could not write " + shown + " from the run's stash entry: something else is in its place");
        return;
      }
      if (auto created = create_member(parent->folder.get(), parent->leaf, member); !created) {
        findings.fail("could not write " + shown + " from the run's stash entry (" + created.error() + ")");
        return;
      }
    }
  }
}

// Removes a file of the entry only if it is untracked now, is not in the capsule's untracked
// archive, lies in the scope and still holds the entry's content. Unlike the writing above, a file
// that fails does not stop the others.
void remove_untracked_of_applied_stash(const CapsuleSource& source, const std::string& stash, const GitCli& git,
                                       const RepoLayout& layout, Findings& findings,
                                       const std::optional<std::vector<std::string>>& scope) {
  if (!git_native_adapter::ops::is_full_oid(stash)) return;
  auto listing = run_listing(git, {"ls-tree", "-r", "-z", stash + "^3"});
  if (!listing) return;  // an entry without untracked files
  // Without the index a tracked file could not be told from one the apply wrote, so a failed read
  // ends the call before anything is removed.
  auto tracked = read_index_entries(git);
  if (!tracked) {
    findings.fail("the untracked files the stash apply wrote could not be checked: " + tracked.error().to_text(),
                  tracked.error());
    return;
  }
  std::set<std::string> before;  // untracked files the capsule kept as they were before the operation
  if (const auto archive = source.entry(checkpoint_store::capsule_entry::kUntrackedArchive)) {
    if (auto members = checkpoint_store::tar::read_tar(*archive)) {
      for (const auto& member : *members) before.insert(member.path);
    }
  }
  for (const auto& [mode, oid, path] : tree_blobs(listing->stdout)) {
    if (tracked->contains(path) || before.contains(path) || has_git_component(path)) continue;
    // No scope means the whole working tree.
    if (scope && !in_scope(*scope, path)) continue;
    bool same = false;
    {
      // The inner block lets go of the parent folder and the blob before remove_file works on the
      // same path.
      auto parent = open_parent(layout.worktree, path, /*create=*/false);
      if (!parent || entry_at(parent->folder.get(), parent->leaf).kind == EntryKind::Missing) continue;
      auto blob = git.run_inner_capped({"cat-file", "blob", oid}, {},
                                       git_native_adapter::kDefaultTimeout, false, std::uint64_t{1} << 32);
      // A blob that could not be read leaves this false, so in doubt the file is kept.
      same = blob && holds_member(parent->folder.get(), parent->leaf,
                                  checkpoint_store::tar::Member{path, std::move(blob->stdout), mode == "100755",
                                                                mode == "120000"});
    }
    if (!same) {
      // Only a note, not a failure: keeping a file edited since the apply is the intended result.
      findings.notes.push_back("untracked file " + lossy(path) +
                               " that the stash apply wrote was changed after it and was kept");
      continue;
    }
    if (auto removed = remove_file(layout.worktree, path); !removed) {
      findings.fail("could not remove " + lossy(path) + " that the stash apply wrote (" + removed.error() + ")");
    }
  }
}

}  // namespace operation_orchestrator::restore_detail
