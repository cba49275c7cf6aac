#pragma once
// A tracked-only status of a large tree without walking every file: the
// status a tree's witness vouched for earlier (its basis), with git asked
// again only about the paths that may read differently now. Those are the
// names the witness saw changed, the index entries that changed, the
// entries whose file no longer matches their cached data, the paths where
// HEAD's commit changed, and every path the basis showed staged or in
// conflict (a rename pairs two of them, and whether either stays paired
// depends on the other). Every other path has the same file on disk (no
// event, and its lstat still matches the entry: no watch sees a write
// through a hard link in a folder not watched, or through a shared
// mapping), the same index entry (its cached file data included, so git's
// judgement from that data is the same) and the same commit entry, under the
// same configuration and attributes: git would show it as the basis did.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "repo_reads/tree_witness.hpp"
#include "repo_reads/repo_queries.hpp"

namespace repo_reads {

// The status now ("status --porcelain=v2 --untracked-files=no -z", records
// in git's order) from `since`, for a repository whose HEAD is at `head` and
// whose configuration identity is `configuration`, both read before the
// witness vouched for anything now. None when it cannot be told so (the
// configuration or HEAD's commit unknown or the configuration changed, too
// many paths to ask about, the attributes of the whole tree changed, an
// index or a status this reader does not follow, git failed): the caller
// asks git about the whole tree.
std::optional<std::string> tracked_status_since(const GitCli& git, const SinceBasis& since,
                                                const std::optional<std::string>& head,
                                                const std::string& configuration, std::size_t hash_bytes);

// `status`, a tracked-only status read against the index `index` (the index
// file as it is now, with HEAD's commit and the configuration as they were
// then), confirmed against the files on disk now as git's own first look
// confirms it: every index entry's file is looked at (lstat, no content
// read) and compared with the entry's cached data. Where every file
// matches, or differs only where `status` shows it changed already,
// `status` is the answer; the other paths are asked of git and its answer
// for them taken in. No watch of folders sees a write through another name
// of a file or through a shared mapping of it; this look does. None when it
// cannot be told (too many paths differ, an index this reader does not
// follow, git failed): the caller asks git about the whole tree.
std::optional<std::string> status_confirmed_on_disk(
    const GitCli& git, const std::string& status,
    const std::shared_ptr<const git_native_adapter::whole_file::Reading>& index, std::size_t hash_bytes);

// A plan's witnessed status as git would read it now
// (`status_confirmed_on_disk`), when its witness saw no change and the
// index is the sealed one; none otherwise.
std::optional<std::string> witnessed_status_now(const GitCli& git, const WitnessedStatus& witnessed,
                                                std::size_t hash_bytes);

// git's raw comparison of two commits' trees ("diff-tree -r --raw -z
// --no-renames", full ids), `first`'s side first: the paths whose entry
// differs, with each side's mode and object. Two trees compared need no
// index: git would still read the whole of it first (a large tree's,
// megabytes) when let. Answers for two full commit ids are kept a while
// and given again. None when git fails.
std::optional<std::string> trees_compared(const GitCli& git, const std::string& first, const std::string& second);

}  // namespace repo_reads
