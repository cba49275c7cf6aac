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
#include <filesystem>
#include <optional>
#include <string>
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

}  // namespace git_native_adapter::index_stat
