#pragma once
// Whether named paths of a working tree certainly match the index, judged as
// git itself judges first: by the file data (times, size, inode, owner) the
// index cached for each path when it last wrote the file or hashed it. A
// check after a command that just wrote those files costs a read of the
// index file instead of a git process that reads it, verifies its checksum
// and walks the named paths.
//
// The answer is one-sided: `true` only when every path is settled beyond
// doubt, `false` whenever anything is unusual (a folder, a conflict, an
// entry marked assume-unchanged, skip-worktree or intent-to-add, a split or
// sparse index, an entry written in the same instant as the index, a
// version or layout this reader does not know). `false` means "ask git",
// never "changed".

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace git_native_adapter::index_stat {

// `index_file`: the index git reads for the working tree at `top`.
// `paths`: git's bytes, relative to `top`. `hash_bytes`: 20 for SHA-1
// repositories, 32 for SHA-256 ones. True when each path either has one
// merged index entry whose cached data matches the file on disk exactly and
// was not written in the instant the index was, or has no entry and no file
// (nothing tracked, nothing untracked).
[[nodiscard]] bool certainly_unchanged(const std::filesystem::path& index_file, const std::filesystem::path& top,
                                       const std::vector<std::string>& paths, std::size_t hash_bytes);

// The names of the index entries at or below `paths` (each matched as the
// exact name it is, as git matches a literal pathspec), in the index's
// order, a conflicted path once for each of its stages: what
// "git ls-files -z -- <paths>" prints with literal pathspecs. None when the index is not one this reader knows fully or a
// path is not plain (empty, absolute, with a trailing slash or a "." or
// ".." part): git answers then.
[[nodiscard]] std::optional<std::vector<std::string>> entries_at_or_under(const std::filesystem::path& index_file,
                                                                          const std::vector<std::string>& paths,
                                                                          std::size_t hash_bytes);

// The same names, with those of the entries marked intent-to-add ("git add
// -N": a new file whose content the index does not hold yet, only an empty
// placeholder) named again apart, in the same order.
struct EntryNames {
  std::vector<std::string> all;
  std::vector<std::string> intent_to_add;
};
[[nodiscard]] std::optional<EntryNames> entry_names_at_or_under(const std::filesystem::path& index_file,
                                                                const std::vector<std::string>& paths,
                                                                std::size_t hash_bytes);

// The entries at or under `paths` (matched as `entries_at_or_under` does),
// each as "git ls-files --stage -z" prints it with literal pathspecs: the
// mode in octal, the object id, the stage, a tab and the name, ended by a
// NUL; in the index's order; an entry marked intent-to-add ("add -N") is
// preceded by `intent_to_add_mark`. None when `entries_at_or_under` would
// give none: git answers then.
[[nodiscard]] std::optional<std::string> staged_listing_at_or_under(const std::filesystem::path& index_file,
                                                                    const std::vector<std::string>& paths,
                                                                    std::size_t hash_bytes,
                                                                    std::string_view intent_to_add_mark);

// One entry of an index as "git ls-files -s --debug" shows it.
struct Entry {
  std::string path;  // git's bytes
  std::uint32_t mode = 0;
  std::string oid;  // hex
  int stage = 0;
  // Added with "add -N": the entry holds the intent only, not the content.
  bool intent_to_add = false;
  // The cached data of the file as the index records it: changed time,
  // modification time (seconds, nanoseconds), device, inode, owner, group
  // and size, each as git keeps it (the low 32 bits).
  std::uint32_t ctime_s = 0, ctime_ns = 0, mtime_s = 0, mtime_ns = 0, dev = 0, ino = 0, uid = 0, gid = 0, size = 0;
  // Marked assume-unchanged or skip-worktree: git does not look at the
  // file, so neither may a reader that judges it from its cached data.
  bool not_looked_at = false;
};

// Every entry of `index` (a whole index file's bytes) in the index's order,
// a conflicted path once for each of its stages; only those whose name
// `keep` accepts, when given. None when the file is not an index this
// reader knows fully (split, sparse, a required extension, an unknown
// version): git answers then.
[[nodiscard]] std::optional<std::vector<Entry>> entries(
    std::string_view index, std::size_t hash_bytes,
    const std::function<bool(std::string_view name)>& keep = nullptr);

// The folders of the working tree that hold an index entry, each with every
// folder above it ("" for the top), sorted and without repeats, and whether
// any entry is a submodule (a commit of another repository). None when the
// file is not an index this reader knows fully (split, sparse, a required
// extension, an unknown version).
struct EntryFolders {
  std::vector<std::string> folders;
  bool submodules = false;
};
[[nodiscard]] std::optional<EntryFolders> entry_folders(std::string_view index, std::size_t hash_bytes);

// Whether `index` is a whole index file this reader knows fully: every
// entry walks and only optional extensions follow. What git would read
// without complaint, judged without building the entries.
[[nodiscard]] bool readable(std::string_view index, std::size_t hash_bytes);

// Whether two index files hold the same entries outside the paths `inside`
// accepts: the same names in the same order, each with the same mode,
// object, stage and intent-to-add mark (the cached file data aside, which
// git refreshes on its own). None when either is not an index this reader
// knows fully. Walks both without building an entry of either.
[[nodiscard]] std::optional<bool> same_outside(std::string_view first, std::string_view second,
                                               std::size_t hash_bytes,
                                               const std::function<bool(std::string_view name)>& inside);

// The names of the entries that differ between two index files: an entry
// only one of them has, or one whose fixed part differs in any byte (the
// cached file data, mode, object, stage and flags, extended flags
// included). In the index's order (name bytes, a name before any longer
// one it starts), each name once however many stages it has. None when
// either is not an index this reader knows fully or more than `limit`
// names differ: a caller that wants only a few names asks git otherwise.
// Walks both without building an entry of either.
[[nodiscard]] std::optional<std::vector<std::string>> changed_names(std::string_view first, std::string_view second,
                                                                    std::size_t hash_bytes, std::size_t limit);

// The tree the whole index stands for, as git's cache of the index's trees
// (its "TREE" extension) names it: the id of the top folder's tree when git
// left it valid, that is when no entry changed since the tree was last
// worked out (git writes this very tree on a commit). Intended additions
// ("add -N") are no part of that tree. None when the index has no such
// cache, the top folder's is out of date, or the index is not one this
// reader knows fully.
[[nodiscard]] std::optional<std::string> whole_tree(std::string_view index, std::size_t hash_bytes);

// Whether the file or link on disk at `top`/`entry.path` is what the entry's
// cached data says it was when git last wrote or hashed it, and was changed
// before `index_written` (an entry written in the same instant as the index
// cannot tell a later rewrite of the same size apart). False for anything
// unusual (a stage, an intended addition, assume-unchanged, skip-worktree,
// a folder or a submodule): "ask git", never "changed".
[[nodiscard]] bool matches_disk(const Entry& entry, const std::filesystem::path& top,
                                const struct timespec& index_written);

// The names of the entries of `index` (a whole index file's bytes, its file
// last modified at `index_written`) whose file below `top` git's first look
// would not pass on the cached data alone: every entry's file is looked at
// with lstat (no content is read) and compared with the entry's cached
// times, device, inode, owner, group, size and mode, as `matches_disk`
// does. An entry changed in the instant the index was written or later, a
// missing file, a conflicted or intended-only entry, a submodule or a name
// that is not plain is named too; one marked assume-unchanged or
// skip-worktree is not (git does not look at its file either). In the
// index's order, each name once. None when more than `limit` differ, the
// top cannot be opened, or the index is not one this reader knows fully.
// Large indexes are looked at by several threads, as git's own look is.
[[nodiscard]] std::optional<std::vector<std::string>> entries_off_disk(std::string_view index, std::size_t hash_bytes,
                                                                       const std::filesystem::path& top,
                                                                       const struct timespec& index_written,
                                                                       std::size_t limit);

// Whether git could list an untracked file at or below `path` (relative to
// the working tree's top `top`), given whether the index has an entry of
// exactly that name: not when nothing stands there, nor when a tracked name
// stands there as a file or link (git looks below a path only when it is a
// folder). True whenever the disk cannot tell.
[[nodiscard]] bool untracked_may_stand(const std::filesystem::path& top, const std::string& path, bool tracked);

}  // namespace git_native_adapter::index_stat
