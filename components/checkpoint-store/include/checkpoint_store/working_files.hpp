#pragma once
// The files a saved working-tree diff leaves with content, and the exact
// bytes a capsule keeps of them.
//
// A diff is of content as git stores it: line endings converted, filters
// applied. Applied again, git writes each file the way the settings of the
// moment ask for, which need not be the user's bytes (a file kept with
// other line endings than core.autocrlf or core.eol would write, or with
// endings of both kinds). So a capsule keeps, beside its working-tree diff,
// the bytes of each file the diff leaves with content, and a restore that
// applied the diff puts those bytes back where git stores them as the very
// content the diff saved.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace checkpoint_store::working_files {

// A file a plain section of a working-tree diff leaves with content: as
// "git hash-object --stdin-paths" reads a line (git's own quoting kept),
// and the object id the diff names for it after the change.
struct PatchedFile {
  std::string line;
  std::string oid;
};

// Those files, in the diff's order. Deleted files, changes of mode alone,
// links and submodules are not among them (git hashes a file, and applies
// nothing inside a submodule); nor are conflicted files ("diff --cc"). None
// when a section cannot be read without doubt (a rename, say).
[[nodiscard]] std::optional<std::vector<PatchedFile>> patched_files(std::string_view patch);

// The path a line names, relative to the top of the working tree: itself,
// or, quoted, what git's C-style quoting stands for. None for a quoting
// this reader does not know.
[[nodiscard]] std::optional<std::string> path_of(std::string_view line);

// A file's line and its bytes as they were on disk.
struct Kept {
  std::string line;
  std::string bytes;
};

// The entry's format: for each file, its line, a NUL, the count of its
// bytes in decimal, a NUL, then the bytes.
[[nodiscard]] std::string encode(const std::vector<Kept>& files);
// None when the entry is not of that format.
[[nodiscard]] std::optional<std::vector<Kept>> decode(std::string_view entry);

// Beyond this many bytes in all, a capsule keeps the bytes of no further
// file (those come back as git writes them).
inline constexpr std::size_t kKeptLimit = 64 * 1024 * 1024;

// What stood at a path of the working tree before something wrote there:
// nothing, a regular file (executable or not) with its bytes, or a symbolic
// link with its target. A restore that writes only such files keeps these
// as its own checkpoint, in place of a whole capsule.
enum class Standing : char { Nothing = 'n', File = 'f', Executable = 'x', Link = 'l' };
struct Stood {
  std::string path;  // git's bytes, relative to the top of the working tree
  Standing kind = Standing::Nothing;
  std::string bytes;  // a file's content or a link's target
  friend bool operator==(const Stood&, const Stood&) = default;
};
// In the format of `encode`, each line being the kind's letter and the path.
[[nodiscard]] std::string encode_stood(const std::vector<Stood>& files);
[[nodiscard]] std::optional<std::vector<Stood>> decode_stood(std::string_view entry);
// Read below `top`, never through a link: none when anything else stands at
// a path or on the way to it (a folder, a link or file in place of a
// folder), a file cannot be read, or they come to more than `kKeptLimit`.
[[nodiscard]] std::optional<std::vector<Stood>> read_stood(const std::filesystem::path& top,
                                                           const std::vector<std::string>& paths);

}  // namespace checkpoint_store::working_files
