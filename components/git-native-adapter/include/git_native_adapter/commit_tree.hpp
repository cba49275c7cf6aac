#pragma once
// The tree a commit names, read straight from the repository's object files,
// without starting git.
//
// A checkpoint before each risky operation compares a commit's tree with
// another id; asking git costs a process start, while the first line of a
// commit object is a few hundred bytes away on disk. The answer is
// one-sided: a tree id is given only when it was certainly read, and none
// whenever anything is unusual, so the caller then asks git. What is read:
// - a loose object, objects/<2 hex>/<rest>: a zlib stream of
//   "commit <size>\0tree <hex>\n...";
// - otherwise an entry of a pack, found through a version-2 pack index
//   (objects/pack/pack-<hex>.idx) and stored whole, not as a delta.
// Only the start of the stream is inflated (by a decoder of this component's
// own), up to the commit's first line; when the whole stream fits in that,
// its Adler-32 is checked too. Alternates are not followed. Every file is
// read with bounded reads and closed again on every path.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace git_native_adapter::commit_tree {

// `objects`: the repository's objects folder (<common git dir>/objects).
// `commit`: the commit's id in lowercase hex, 40 chars (SHA-1) or 64
// (SHA-256). Gives the tree id (lowercase hex, same length) the commit's
// first line names; none when the id is malformed, the object is not found
// there, is not a commit, is stored as a delta, or anything read is
// truncated, corrupt or of a layout this reader does not know.
[[nodiscard]] std::optional<std::string> tree_of(const std::filesystem::path& objects, std::string_view commit);

// The type of the object `id` names: "commit", "tree", "blob" or "tag", read
// from the same files: a loose object's header, or a pack entry's type, a
// delta's being that of the entry it is based on (which git keeps in the
// same pack), followed up to a few hundred deep. None when the id is
// malformed, the object is not found there (git may still find it through
// alternates, or know it missing), or anything read is unusual.
[[nodiscard]] std::optional<std::string> type_of(const std::filesystem::path& objects, std::string_view id);

}  // namespace git_native_adapter::commit_tree
