// Writing a capsule's untracked files back into the working tree, never over
// anything, and telling whether a file there is one the capsule keeps.

#include <sys/stat.h>

#include "capsule_apply.hpp"
#include "checkpoint_store/tar.hpp"
#include "git_domain/uuid.hpp"
#include "repo_reads/parameters.hpp"
#include "worktree_files.hpp"

namespace operation_orchestrator::restore_detail {

namespace fs = std::filesystem;
using git_domain::Result;

// Puts a capsule's untracked files back into the working tree and tells whether a file on disk
// still equals its archived copy. restore_untracked parses the whole archive before it touches the
// tree, then settles each member: already there, written at its own path, or written beside
// whatever occupies that path. Entry failures go to findings while the result itself still
// succeeds, so a caller has to read findings as well as the counts. SavedUntrackedFiles uses the
// same open_parent and holds_member pair, but only to compare.
Result<UntrackedDone> restore_untracked(std::string_view archive, const RepoLayout& layout, Findings& findings,
                                        Mode mode) {
  KVR_TRY(std::vector<checkpoint_store::tar::Member> members, checkpoint_store::tar::read_tar(archive));
  UntrackedDone done;
  for (const auto& member : members) {
    ++done.entries;
    // A path refused here ends the whole restore in both modes, unlike the failures below, which
    // are recorded per entry. Files written for earlier members stay.
    KVR_TRY(std::vector<std::string> checked, repo_reads::validate_paths_arg({member.path}));
    const std::string relative = checked.front();
    const std::string shown = lossy((layout.worktree / relative).string());
    auto fail_entry = [&](const std::string& target, const std::string& why) {
      findings.fail("could not write " + target,
                    KvrError::operation_failed("restore", "could not write " + target + ": " + why));
    };
    if (has_git_component(relative)) {
      fail_entry(shown, "paths inside a git directory are never written");
      if (mode == Mode::StopAtFirstFailure) return done;
      continue;
    }
    auto parent = open_parent(layout.worktree, relative, /*create=*/true);
    if (!parent) {
      fail_entry(shown, parent.error());
      if (mode == Mode::StopAtFirstFailure) return done;
      continue;
    }
    // Borrowed from parent, which has to stay alive until this entry is finished.
    const int folder = parent->folder.get();
    std::string leaf = parent->leaf;
    // Tested before any other name is considered, so a repeated restore writes nothing for files
    // that are still unchanged.
    if (holds_member(folder, leaf, member)) {
      ++done.present;
      continue;
    }
    bool present = false;
    std::string target_leaf = leaf;
    if (entry_at(folder, leaf).kind != EntryKind::Missing) {
      // Never over an existing file: the restored copy goes beside it. A
      // copy that an earlier restore already put there counts as present.
      std::optional<std::string> free;
      for (int n = 1; n <= 99 && !free && !present; ++n) {
        const std::string candidate = leaf + (n == 1 ? ".restored" : ".restored-" + std::to_string(n));
        if (holds_member(folder, candidate, member)) present = true;
        else if (entry_at(folder, candidate).kind == EntryKind::Missing) free = candidate;
      }
      if (present) {
        ++done.present;
        continue;
      }
      // Reached with no free name only when .restored and .restored-2 to .restored-99 are all
      // taken by other content.
      target_leaf = free ? *free : leaf + ".restored-" + git_domain::new_uuid_v4();
      ++done.collisions;
    }
    // For docs/a.txt the leaf is 5 of 10 characters, so docs/ is kept and a collision gives
    // docs/a.txt.restored. Used for the message only.
    const std::string written_path = relative.substr(0, relative.size() - leaf.size()) + target_leaf;
    if (auto created = create_member(folder, target_leaf, member); !created) {
      fail_entry(lossy((layout.worktree / written_path).string()), created.error());
      if (mode == Mode::StopAtFirstFailure) return done;
    }
  }
  return done;
}

// Follows the same naming order as restore_untracked but goes by existence alone, without
// comparing content: with a.txt.restored taken, a.txt gives a.txt.restored-2. Nothing is created,
// so the name is not reserved.
std::string collision_name(const fs::path& root, std::string_view relative) {
  auto exists = [&](const std::string& candidate) {
    struct stat st{};
    return ::lstat((root / candidate).c_str(), &st) == 0;
  };
  const std::string base(relative);
  for (int n = 1; n <= 99; ++n) {
    const std::string candidate = base + (n == 1 ? ".restored" : ".restored-" + std::to_string(n));
    if (!exists(candidate)) return candidate;
  }
  return base + ".restored-" + git_domain::new_uuid_v4();
}

SavedUntrackedFiles::SavedUntrackedFiles(const checkpoint_store::CheckpointStore& checkpoints,
                                         std::string repository_id, std::string capsule_id, fs::path worktree)
    : checkpoints_(checkpoints),
      repository_id_(std::move(repository_id)),
      capsule_id_(std::move(capsule_id)),
      worktree_(std::move(worktree)) {}

bool SavedUntrackedFiles::keeps(const std::string& path) {
  if (!members_) {
    // Set before the read, so an archive that cannot be read leaves an empty map: each path then
    // answers false and the read is not tried again.
    members_.emplace();
    if (const auto archive =
            checkpoints_.read_entry(repository_id_, capsule_id_, checkpoint_store::capsule_entry::kUntrackedArchive)) {
      if (auto members = checkpoint_store::tar::read_tar(*archive)) {
        for (auto& m : *members) members_->emplace(m.path, std::move(m));
      }
    }
  }
  const auto member = members_->find(path);
  if (member == members_->end()) return false;
  // Asking must not change the tree, so a missing parent folder is not created and the answer is
  // false.
  auto parent = open_parent(worktree_, path, /*create=*/false);
  return parent && holds_member(parent->folder.get(), parent->leaf, member->second);
}

}  // namespace operation_orchestrator::restore_detail
