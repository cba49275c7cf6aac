#pragma once
// Writing one object into a repository's object folder as git writes a
// loose object: objects/<2 hex>/<rest of the id>, a zlib stream of
// "<type> <size>\0" and the body, read-only, made under a temporary name in
// the same folder and linked to its own name, so a reader finds the whole
// object or none. An object already there is left as it is: an id names one
// content.
//
// For the few small objects the system makes itself (a checkpoint's commit
// that keeps what it names reachable), where starting git to write them
// would take longer than everything else the checkpoint does. The stream is
// of stored blocks; git reads it as any other. Not for a repository whose
// files git gives a group's or everyone's permissions
// (core.sharedRepository): the caller leaves those to git.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace git_native_adapter::loose_object {

struct Written {
  std::string id;                // lowercase hex of the repository's hash
  std::filesystem::path file;    // the object's file
  std::filesystem::path folder;  // the folder holding it, objects/<2 hex>
  bool made_file = false;        // whether the file was written now (not there already)
  bool made_folder = false;      // whether that folder was made for it
};

// `objects`: the repository's objects folder; `hash_bytes`: 20 (SHA-1) or
// 32 (SHA-256). None when the object could not be written (nothing is left
// behind then) or something other than a file stands at its name.
[[nodiscard]] std::optional<Written> write(const std::filesystem::path& objects, std::string_view type,
                                           std::string_view body, std::size_t hash_bytes);

// The bodies of the objects written here, as git writes them.

struct TreeEntry {
  std::string_view mode;  // "100644", "40000", ...
  std::string_view name;
  std::string_view id;    // lowercase hex
};

// A tree of `entries` in the order given: git's order (by name, a folder's
// name as if it ended with "/") is the caller's to keep.
[[nodiscard]] std::string tree_body(const std::vector<TreeEntry>& entries);

// A commit of `tree` with `parents` in order, the first being the first
// parent. `author` and `committer`: "Name <email> <seconds> <zone>".
[[nodiscard]] std::string commit_body(std::string_view tree, const std::vector<std::string>& parents,
                                      std::string_view author, std::string_view committer, std::string_view message);

}  // namespace git_native_adapter::loose_object
