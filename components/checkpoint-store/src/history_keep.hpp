#pragma once
// The store's side of keeping a capsule's history reachable (see
// checkpoint_store/history_keep.hpp): making the refs while a capsule is
// written, and naming and deleting them when capsules are removed.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "checkpoint_store/history_keep.hpp"
#include "checkpoint_store/manifest.hpp"
#include "git_domain/result.hpp"

namespace git_native_adapter {
class GitCli;
}

namespace checkpoint_store::history {

// What a capsule keeps: everything a restore writes back (the values of its
// saved refs, a detached HEAD, its stash reflog, every object the files of
// an operation in progress name, and its staged content), or its staged
// content and those files' objects alone (an operation that moves no ref
// can still drop what the index held, or end an operation in progress and
// with it the only name of its autostash).
enum class Scope { Everything, StagedContent };

// Keeps reachable what the capsule being written at `capsule` names, within
// `scope`. Reads the capsule's own entries, so it runs once they are
// written. Writes the entry "history-keep.json" and gives the record; gives
// nothing when there was nothing to keep in the staged scope, and nothing,
// with a note saying so, when git could not make the refs (the capsule is
// still written, and a restore then says what it finds missing).
// `objects`: the repository's objects folder, where the objects' types are
// read and the commit that keeps them is written without git when it can
// be (empty: git does both); the files written there and their folders
// (and the objects folder, when a folder was made in it) are added to
// `written`, for the caller to flush with the capsule.
std::optional<HistoryKeep> keep(const git_native_adapter::GitCli& git, const std::filesystem::path& capsule,
                                std::string_view capsule_id, Scope scope, ChecksumList& checksums,
                                std::vector<std::string>& notes, const std::filesystem::path& objects,
                                std::vector<std::filesystem::path>& written);

// A capsule's record, read from its folder; nothing when it has none or it
// cannot be read.
std::optional<HistoryKeep> read(const std::filesystem::path& capsule);

// The refs that go with the capsules in `removed`: each one's own ref, the
// refs a capsule cut short was making, and the object refs no capsule in
// `staying` (every other capsule of the same Git folder, of any of its
// worktrees) names any more. Only names this store makes are given,
// whatever a record says.
std::vector<std::string> refs_released(const std::vector<std::filesystem::path>& removed,
                                       const std::vector<std::filesystem::path>& staying);

// Refuses refs whose way in the common folder `common` leads through a
// symbolic link, or a file where git makes a folder: git would write them
// (or delete a file) wherever the link points, outside the repository. A
// folder not there yet is one git makes.
git_domain::Status check_ref_path(const std::filesystem::path& common, const std::vector<std::string>& refs);

// Deletes the refs in one transaction (a ref already gone is no error).
git_domain::Status delete_refs(const git_native_adapter::GitCli& git, const std::vector<std::string>& refs);

}  // namespace checkpoint_store::history
