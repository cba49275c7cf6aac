// Comparing the repository with a capsule after putting it back, so a
// restore or rollback can say what it left different.

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "capsule_apply.hpp"
#include "git_domain/git_layout.hpp"
#include "git_domain/refs.hpp"
#include "capsule_reading.hpp"
#include "checkpoint_store/tar.hpp"
#include "git_domain/split.hpp"
#include "worktree_files.hpp"

namespace git_layout = git_domain::git_layout;

namespace operation_orchestrator::restore_detail {

namespace fs = std::filesystem;

// Builds a list of readable lines, one for each difference found between the capsule and the
// repository as it stands now; an empty list means none was found. The comparison runs through
// refs, HEAD, the index, executable bits, the stash reflog, operation state, untracked files and
// config in turn, and a failure in one part does not stop the later ones. Listings the caller
// already holds come in through the readings and stand in for asking git again. Names in kept_refs
// are ones the caller expects to differ, so they are left out of the plain ref, stash and branch
// settings checks.
std::vector<std::string> differences_from_capsule(const CapsuleSource& source, const GitCli& git,
                                                  const RepoLayout& layout, const std::set<std::string>& kept_refs,
                                                  const CompareReadings& readings) {
  std::vector<std::string> out;
  // Refs, named and symbolic.
  std::map<std::string, std::string> saved;
  // Ordered maps make the ref lines come out sorted by name, and emplace keeps the first value if
  // a name repeats.
  for (const auto& [name, oid] : source.captured_refs()) {
    saved.emplace(name, oid);
  }
  std::map<std::string, std::string> saved_symbolic;
  for (const auto& [name, target] : captured_symbolic_refs(source)) saved_symbolic.emplace(name, target);
  // Wrapping the supplied refs in a Result gives both sources one type, so the error branch below
  // serves either.
  auto current = readings.refs != nullptr ? git_domain::Result<CurrentRefs>(*readings.refs) : current_refs(git);
  if (!current) {
    out.push_back("the refs could not be read to compare them: " + current.error().to_text());
  } else {
    for (const auto& [name, oid] : saved) {
      if (kept_refs.contains(name)) continue;
      const auto now = current->find(name);
      // Ids are compared only while the ref is plain now; for names saved as symbolic, the next
      // loop checks the target instead.
      if (now == current->end()) out.push_back("ref " + lossy(name) + " is missing (it was " + short_id(oid) + ")");
      else if (now->second.symref.empty() && now->second.oid != oid) {
        out.push_back("ref " + lossy(name) + " is at " + short_id(now->second.oid) + ", not " + short_id(oid));
      }
    }
    for (const auto& [name, target] : saved_symbolic) {
      const auto now = current->find(name);
      if (now == current->end() || now->second.symref != target) {
        out.push_back("symbolic ref " + lossy(name) + " no longer points to " + lossy(target));
      }
    }
    for (const auto& [name, ref] : *current) {
      // With only refs/heads/main saved and refs/heads/topic also present now, topic alone is
      // reported. Refs that belong to a single worktree are passed over.
      if (saved.contains(name) || saved_symbolic.contains(name) || git_domain::is_per_worktree_ref(name)) continue;
      if (kept_refs.contains(name)) continue;
      out.push_back("ref " + lossy(name) + " was created and is still there");
    }
  }
  // HEAD and the index, byte for byte.
  if (const auto head = source.entry("HEAD"); head && read_bytes(git_layout::head(layout.git_dir)) != head) {
    out.push_back("HEAD is not what it was");
  }
  // There are three outcomes: an error, a scope, or a successful result holding no scope. Only the
  // last compares the whole index file byte for byte.
  auto scope = capsule_scope(source);
  if (!scope) {
    out.push_back("what the checkpoint keeps could not be read: " + scope.error().to_text());
  } else if (*scope) {
    // A scoped capsule answers for the entries of its paths only: entries
    // of other paths may have been staged since, and stay.
    if (has_saved_index(source)) {
      auto saved = saved_index_records(source, git, **scope, &layout);
      using Records = git_domain::Result<std::vector<std::string>>;
      // A failed reading of the saved records is carried into now, so one branch reports either
      // error and *saved is only dereferenced when it holds a value.
      auto now = !saved                              ? saved
                 : readings.scope_records != nullptr ? Records(*readings.scope_records)
                                                     : scoped_index_records(git, **scope, &layout);
      if (!now) {
        out.push_back("the index could not be compared: " + now.error().to_text());
      } else if (*now != *saved) {
        out.push_back("the index entries of the checkpoint's paths are not what they were");
      }
    }
  } else if (const auto index = source.entry(checkpoint_store::capsule_entry::kIndex);
             index && read_bytes(git_layout::index(layout.git_dir)) != index) {
    out.push_back("the index is not what it was");
  }
  // Executable bits git does not look at (see restore_file_modes).
  if (const auto modes = source.entry(checkpoint_store::capsule_entry::kFileModes)) {
    for (std::string_view record : git_domain::text::records(*modes, '\0')) {
      // Splitting at the first blank keeps blanks in the path: "100755 bin/run me" gives mode
      // "100755" and path "bin/run me".
      const std::size_t blank = record.find(' ');
      if (blank == std::string_view::npos) continue;
      const std::string path(record.substr(blank + 1));
      auto parent = open_parent(layout.worktree, path, /*create=*/false);
      if (!parent) continue;
      const Entry entry = entry_at(parent->folder.get(), parent->leaf);
      // Only a path that is still a regular file is judged here. A record of "100644" for a file
      // that is executable now compares true with false and is reported.
      if (entry.kind == EntryKind::File && entry.executable != (record.substr(0, blank) == "100755")) {
        out.push_back("the executable bit of " + lossy(path) + " is not what it was");
      }
    }
  }
  // The stash list.
  if (!kept_refs.contains("refs/stash") &&
      source.entry("reflogs/refs/stash") != read_bytes(git_layout::stash_reflog(layout.common_dir))) {
    // The saved entry is not tested for presence first, so a stash reflog that exists now but was
    // absent from the capsule counts as a difference.
    out.push_back("the stash list is not what it was");
  }
  // An operation left in progress, or one not put back whole.
  for (std::string& line : operation_state_differences(source, layout)) out.push_back(std::move(line));
  // Untracked files the checkpoint kept.
  if (const auto archive = source.entry("untracked-files.tar")) {
    if (auto members = checkpoint_store::tar::read_tar(*archive)) {
      for (const auto& member : *members) {
        auto parent = open_parent(layout.worktree, member.path, /*create=*/false);
        // A parent folder that cannot be opened means the file is not in place, and testing it
        // first keeps the null case from being dereferenced.
        if (!parent || !holds_member(parent->folder.get(), parent->leaf, member)) {
          out.push_back("untracked file " + lossy(member.path) + " is not back in place");
        }
      }
    }
  }
  // Branch settings added with a branch.
  if (const auto saved_config = source.entry(checkpoint_store::capsule_entry::kConfig)) {
    const auto before = branch_sections(*saved_config);
    // Stays empty when git cannot be run or exits with failure. The settings checks are then
    // skipped, since comparing against an empty listing would report every saved remote as
    // removed.
    std::optional<std::string> now;
    if (readings.config_listing != nullptr) {
      now = *readings.config_listing;
    } else if (auto listing = git.run_allow_failure({"config", "--local", "--list"}); listing && listing->success()) {
      now = std::move(listing->stdout);
    }
    if (now) {
      for (const std::string& section : branch_sections(*now)) {
        // A section named topic is matched to refs/heads/topic, so a branch that is meant to stay
        // keeps its settings without a report.
        if (kept_refs.contains("refs/heads/" + section)) continue;
        if (!before.contains(section)) out.push_back("settings of branch " + lossy(section) + " were added");
      }
      // A remote's settings are outside what a checkpoint puts back: one
      // removed or added since stays so, and is named.
      const auto remotes_before = remote_sections(*saved_config);
      const auto remotes_now = remote_sections(*now);
      // Remotes are compared in both directions, unlike branch sections, where only additions are
      // named. With origin saved and only backup present now, origin is reported as gone and
      // backup as added.
      for (const std::string& remote : remotes_before) {
        if (!remotes_now.contains(remote)) out.push_back("remote " + lossy(remote) + " is no longer configured");
      }
      for (const std::string& remote : remotes_now) {
        if (!remotes_before.contains(remote)) out.push_back("remote " + lossy(remote) + " was added");
      }
    }
  }
  return out;
}


}  // namespace operation_orchestrator::restore_detail
