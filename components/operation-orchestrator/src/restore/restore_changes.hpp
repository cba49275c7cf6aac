#pragma once
// What a restore from a capsule will change in the index and the working
// tree, worked out before anything changes: the checkpoint the restore takes
// first keeps those paths (with every ref, HEAD and the whole index) and
// not the whole tree, and the tracked files are brought to the restored
// index by looking at those paths alone.
//
// The paths are those whose index entries the restore puts back, those its
// saved patches touch, the tracked files that differ from the index now
// (bringing the tracked files to the restored index overwrites them), and
// anything that is not a folder standing where a folder of such a path must
// be. When that cannot be told for certain, or comes to too many paths, the
// answer is the whole tree, as it always was.

#include <optional>
#include <string>
#include <vector>

#include "capsule_apply.hpp"
#include "git_domain/operations/capsule.hpp"

namespace operation_orchestrator::restore_detail {

struct RestoreChanges {
  // The working-tree paths the checkpoint taken first keeps; none: all.
  std::optional<std::vector<std::string>> checkpoint_scope;
  // For a restore of a whole-tree capsule's index and working tree: every
  // path whose file may differ from the restored index once it is in place,
  // with the entries of those paths in the index now (`before`) and in the
  // capsule's (`after`). None: the files are compared with the restored
  // index as they always were.
  std::optional<std::vector<std::string>> differing;
  IndexEntries before;
  IndexEntries after;
};

// `scope`: the capsule's own, when it is scoped. `stash_apply`: the capsule
// was taken for an apply of a stash entry whose untracked files the restore
// removes again (they may lie anywhere: the whole tree is kept).
RestoreChanges restore_changes(const CapsuleSource& source, const GitCli& git, const RepoLayout& layout,
                               const std::vector<git_domain::operations::CapsuleDomain>& domains,
                               const std::optional<std::vector<std::string>>& scope, bool stash_apply);

}  // namespace operation_orchestrator::restore_detail
