#pragma once
// The tracked paths a status of the whole tree names, read as a whole-tree
// capsule's own reading of them is (see CaptureInput::changed_paths), for a
// caller that sizes a capsule of named paths from a status it holds.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace checkpoint_store {

// The tracked paths a whole-tree "status --porcelain=v2 --untracked-files=no
// -z" names as differing from HEAD or from the index (both sides of a
// rename, a conflicted path once), in git's bytes. None when the status
// holds anything else (an untracked file) or cannot be read so.
std::optional<std::vector<std::string>> tracked_paths_changed_in(std::string_view status);

}  // namespace checkpoint_store
