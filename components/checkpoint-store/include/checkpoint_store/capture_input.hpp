#pragma once
// What the caller of `CheckpointStore::create` already read of the
// repository in the same run, so the capsule does not walk the working tree
// again for it. Every field is optional: a capsule made without it reads
// what it needs itself.

#include <optional>
#include <string>
#include <vector>

namespace checkpoint_store {

struct CaptureInput {
  // The untracked files that are not ignored, as a whole-tree
  // "status --porcelain=v2 --untracked-files=all -z" read just before listed
  // them, in git's order and in git's bytes. The archive takes exactly these:
  // the same set "ls-files --others --exclude-standard" gives. A file made
  // after that read is not in the archive; callers that delete or overwrite
  // untracked files check what they will remove against the archive once
  // the capsule exists.
  std::optional<std::vector<std::string>> untracked;
};

}  // namespace checkpoint_store
