#pragma once
// The names of a capsule's entries: every file and folder a capsule folder
// holds, in one place. The store writes them; every other reader (restore,
// compare, lost-work discovery) takes the names from here, so a capsule's
// layout changes in one file and capsules already on disk keep reading.
//
// Names are relative to the capsule folder, "/"-separated, and exactly what
// "checksums.json" lists. They are part of the stored format: an existing
// name never changes meaning.

#include <string>
#include <string_view>

#include "checkpoint_store/operation_state.hpp"

namespace checkpoint_store::capsule_entry {

// git's HEAD file of the repository (a linked worktree's own), as it was.
inline constexpr std::string_view kHead = "HEAD";
// Copies of git's loose refs ("refs/<name>") and of "packed-refs".
inline constexpr std::string_view kRefsFolder = "refs";
inline constexpr std::string_view kPackedRefs = "packed-refs";
// Copies of git's reflogs, below "reflogs/" as below git's "logs/".
inline constexpr std::string_view kReflogsFolder = "reflogs";
inline constexpr std::string_view kStashReflog = "reflogs/refs/stash";
// Where each reflog too long to copy ended (see reflog_ends.hpp); a reflog
// named there has no copy below "reflogs/". Capsules written before it copy
// every reflog whole.
inline constexpr std::string_view kReflogEnds = "reflog-ends";
// The index file, byte for byte, and what was known about it.
inline constexpr std::string_view kIndex = "index.original";
// A capsule scoped to named paths keeps, in place of the whole index, an
// index file of those paths' entries (all stages, with their intent-to-add
// marks) and of one entry below each folder above them: what a restore of
// those paths writes back, and nothing of the rest of a large tree. Only
// entries at or below the scope's paths are its to restore. Capsules
// written before it, and scoped capsules of an index this store cannot read
// entry by entry, keep "index.original" instead.
inline constexpr std::string_view kScopedIndex = "index.scoped";
inline constexpr std::string_view kIndexMetadata = "index-metadata.json";
// "git diff --cached --binary" and "git diff --binary" at capture.
inline constexpr std::string_view kStagedPatch = "staged.patch";
inline constexpr std::string_view kUnstagedPatch = "unstaged.patch";
// The bytes on disk of the files the unstaged patch leaves with content
// (see working_files.hpp). Capsules written before it have none: their
// files come back as git writes them.
inline constexpr std::string_view kWorkingFiles = "working-files";
// What stood on disk (see `working_files::Stood`) at each tracked file the
// operation writes that matched its index entry, kept where git's checkout
// may write other bytes than were there (core.autocrlf, or attributes that
// may set an end-of-line rule, a filter, ident or an encoding): a restore
// gives those bytes back rather than git's. Capsules without it bring such
// files back as git writes them.
inline constexpr std::string_view kCleanFiles = "clean-files";
// A checkpoint of named working-tree files alone (taken before a restore
// that writes nothing else) holds only what stood at each of them (see
// `working_files::Stood`), with its manifest and checksums.
inline constexpr std::string_view kFilesBefore = "files-before";
// "<mode> <path>" records, each ended by a NUL, of the tracked files whose
// mode the index does not say.
inline constexpr std::string_view kFileModes = "file-modes";
// The untracked files, a tar archive (standard capsules only).
inline constexpr std::string_view kUntrackedArchive = "untracked-files.tar";
// The local configuration with secrets taken out.
inline constexpr std::string_view kConfig = "config.sanitized";
// The capsule's own record and the list of every entry with its SHA-256;
// "checksums.json" is written last, so its presence marks a finished folder.
inline constexpr std::string_view kManifest = "manifest.json";
inline constexpr std::string_view kChecksums = "checksums.json";
// How the history is kept: by refs of the store's own ("history-keep.json")
// or, in capsules written before that, in a bundle.
inline constexpr std::string_view kHistoryKeep = "history-keep.json";
inline constexpr std::string_view kBundle = "repository.bundle";
// The refs a capsule being written is about to make to keep its history,
// one per line, written before any of them: a creation cut short (a kill,
// a power loss) leaves a folder that says which refs the cleanup that
// removes it lets go of. Not an entry of "checksums.json".
inline constexpr std::string_view kPendingKeepRefs = ".keep-refs";

// The entry of one saved file or folder of an operation in progress
// ("operation-state/<name>"); see operation_state.hpp.
inline std::string operation_state_entry(std::string_view name) {
  return std::string(operation_state::kPrefix) + std::string(name);
}

}  // namespace checkpoint_store::capsule_entry
