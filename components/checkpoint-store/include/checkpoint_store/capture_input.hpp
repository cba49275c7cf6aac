#pragma once
// What a caller of `CheckpointStore::create` may tell the store beyond the
// capsule's type and label, so the capsule holds what the operation can
// lose and no more.

#include <optional>
#include <string>
#include <vector>

namespace checkpoint_store {

struct CaptureInput {
  // The working-tree paths (git's bytes, relative to the top of the working
  // tree; a folder stands for everything below it) an operation can change.
  // When set, the staged and unstaged patches cover these paths only and the
  // untracked archive holds only the untracked files at or below them; the
  // refs, reflogs, HEAD, the whole index, the configuration and the bundle
  // are kept as for any capsule. Each path is matched literally, never as a
  // pattern. Absent: the whole working tree.
  std::optional<std::vector<std::string>> scope_paths;
};

}  // namespace checkpoint_store
