#pragma once
// The one index writer beside the readers of index_stat.hpp: a small index
// file that stands for the whole one where a question names a few paths.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace git_native_adapter::index_stat {

// An index file holding only the entries git consults for questions limited
// to `paths` (a diff of the index against HEAD or of the working tree
// against the index, a listing of untracked files, each given those paths
// literally), built from the bytes of `index`, which was written at
// `written_seconds`: the entries at or below each path, any entry standing
// where a folder of a path should be, and for each folder above a path one
// entry below it, so git finds the same folders tracked. git reads such a
// file (through GIT_INDEX_FILE) in a moment, where the whole index of a
// large tree costs it tens of milliseconds before it answers anything.
//
// An entry written in the same second as the index, or later, has its
// cached size cleared, as git clears it: git then compares the file's
// content instead of trusting data the new file's own time would make look
// settled. The file is a version 2 index (3 when an entry carries extended
// flags) with no extensions, and the trailing checksum git expects. None
// when `index` is not an index this reader knows fully (split, sparse, a
// required extension, an unknown version), a path is not plain, or more
// than 256 paths are asked (as for every question of named paths here:
// beyond that, comparing each entry with each path costs more than git's
// own answer).
struct ScopedIndex {
  std::string bytes;  // the whole file
  // For each of `paths`, whether the index has an entry of exactly that
  // name (any stage): git counts the path tracked.
  std::vector<bool> tracked;
};
[[nodiscard]] std::optional<ScopedIndex> scoped_index(std::string_view index, std::int64_t written_seconds,
                                                      const std::vector<std::string>& paths, std::size_t hash_bytes);

}  // namespace git_native_adapter::index_stat
