#pragma once
// checkpoint_store::CheckpointStore: the recovery capsules behind "every
// change is undoable".
//
// A capsule is a folder root/<repository id>/<capsule id> holding what is
// needed to put a repository back (HEAD, refs, packed-refs, reflogs, the
// index or, for a capsule of named paths, those paths' index entries,
// staged and unstaged patches, operation-state markers, a sanitised
// copy of the local configuration and, for standard capsules, the untracked
// files), a "manifest.json", a "checksums.json" over every entry, and one row
// in the table `capsules`. The folder is written first and the row last: a
// capsule exists once its row does. The objects a capsule names stay in the
// repository, held by refs of the store's own (history_keep.hpp), until the
// capsule is removed; capsules written before that carry a bundle instead.
//
// The store holds a copy of the database handle and never holds the
// database lock across file-system work or git runs.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app_store/store.hpp"
#include "checkpoint_store/capsule_files.hpp"
#include "checkpoint_store/capsule_layout.hpp"
#include "checkpoint_store/capture_input.hpp"
#include "checkpoint_store/durable_point.hpp"
#include "checkpoint_store/history_keep.hpp"
#include "checkpoint_store/manifest.hpp"
#include "checkpoint_store/working_files.hpp"
#include "git_domain/operations/capsule.hpp"
#include "git_domain/result.hpp"

namespace git_native_adapter {
class GitCli;
}

namespace checkpoint_store {

using git_domain::operations::Checkpoint;
using git_domain::operations::CapsuleCreatedBy;
using git_domain::operations::CapsuleDomain;
using git_domain::operations::CapsuleIntegrity;
using git_domain::operations::CapsuleType;
using git_domain::operations::RecoveryCapsule;

// Size caps of the untracked-files archive.
inline constexpr std::uint64_t kUntrackedFileCap = 32ull * 1024 * 1024;
inline constexpr std::uint64_t kUntrackedTotalCap = 128ull * 1024 * 1024;

// Capsules written before the history was kept by refs hold it as a chain
// of bundles: a full bundle at most every `kMaxBundleChain` capsules and,
// between them, increments holding only what the chain below does not.
// Restoring walks the chain, so its length bounds that work and how many
// capsules one capsule keeps alive.
inline constexpr std::uint32_t kMaxBundleChain = 8;

// Answers whether an unfinished journaled operation still references a
// capsule (the journal's `has_incomplete_referencing`); such a capsule
// survives the retention sweep.
using IncompleteReferenceCheck = std::function<git_domain::Result<bool>(const std::string& capsule_id)>;

// What `prune_orphan_dirs` did, each list in the order the folder listing
// gave the names.
struct OrphanSweep {
  std::vector<std::string> removed;    // unfinished capsule folders
  std::vector<std::string> set_aside;  // finished capsules moved into `set_aside_dir`
  std::vector<std::string> scratch;    // scratch folders a run that was stopped left
};

// What the name of every scratch folder of the store starts with (see
// `temp_dir`): no capsule's id does.
inline constexpr std::string_view kScratchPrefix = ".tmp-";

// A saved ref: its full name and the object id it pointed to.
using CapturedRef = std::pair<std::string, std::string>;

// What the caller of `CheckpointStore::create_files` read of the
// repository a moment ago: its Git folder and common folder (absolute),
// and HEAD's ref and commit, recorded as every capsule records them.
struct FilesCheckpointReading {
  std::filesystem::path git_dir;
  std::filesystem::path common_dir;
  std::optional<std::string> head_ref;
  std::optional<std::string> head_oid;
};

class CheckpointStore {
 public:
  CheckpointStore(std::filesystem::path root, app_store::Store store);

  [[nodiscard]] const std::filesystem::path& root() const { return root_; }

  // ---- creation -------------------------------------------------------------
  // Captures the repository of `git` into a new capsule and records its row.
  // A failure leaves the partial folder without a row; `prune_orphan_dirs`
  // removes it later. `input` narrows what the capsule keeps (see
  // CaptureInput); its default keeps the whole working tree.
  git_domain::Result<RecoveryCapsule> create(const git_native_adapter::GitCli& git, std::string_view repository_id,
                                             CapsuleType type, std::string_view label, CapsuleCreatedBy created_by,
                                             std::optional<std::string> operation_id,
                                             std::optional<std::uint32_t> retention_days,
                                             const CaptureInput& input = {});
  // A capsule and what its creation found on its way (see CaptureFindings),
  // for a caller that looks at the same places again; with
  // `CaptureInput::Flush::ByCaller`, the capsule's files and folders still
  // waiting for the disk, which the caller flushes before it changes
  // anything the capsule alone could bring back.
  struct Created {
    RecoveryCapsule capsule;
    CaptureFindings found;
    DurablePoint unflushed;
  };
  git_domain::Result<Created> create_with_findings(const git_native_adapter::GitCli& git,
                                                   std::string_view repository_id, CapsuleType type,
                                                   std::string_view label, CapsuleCreatedBy created_by,
                                                   std::optional<std::string> operation_id,
                                                   std::optional<std::uint32_t> retention_days,
                                                   const CaptureInput& input);

  // A light checkpoint of working-tree files alone: what stood at each of
  // `files` (read by the caller a moment ago), for a change that writes
  // those files and nothing else of the repository (no ref, no index entry,
  // no untracked file elsewhere). It keeps no history and no refs, and asks
  // git only for the configuration listing, once while the configuration
  // files stay the same; its domain is the working changes of those paths,
  // its scope those paths. On disk, flushed, before its row exists; or,
  // with `Flush::ByCaller`, its files handed back still waiting, to be
  // flushed at the caller's one moment before it changes anything (as
  // `create_with_findings` hands them back). It finds nothing on its way.
  git_domain::Result<Created> create_files(const git_native_adapter::GitCli& git, std::string_view repository_id,
                                           std::string_view label, CapsuleCreatedBy created_by,
                                           std::optional<std::string> operation_id,
                                           std::optional<std::uint32_t> retention_days,
                                           const std::vector<working_files::Stood>& files,
                                           const FilesCheckpointReading& reading,
                                           CaptureInput::Flush flush = CaptureInput::Flush::BeforeReturn);

  // root/<repository id>/<capsule id>; refuses ids that are not a single
  // safe path component. No file-system access.
  [[nodiscard]] git_domain::Result<std::filesystem::path> capsule_dir(std::string_view repository_id,
                                                                      std::string_view capsule_id) const;

  // A new empty scratch folder root/<repository id>/.tmp-<uuid>; the caller
  // removes it.
  git_domain::Result<std::filesystem::path> temp_dir(std::string_view repository_id) const;

  // Asks git once, ahead of a repository's first capsule, for what every
  // capsule records of it and which changes only with the program or the
  // configuration files (the program's version, the repository's
  // configuration listing), and keeps it for that capsule under the same
  // key a capsule would.
  void prepare_configuration(const git_native_adapter::GitCli& git) const;

  // ---- rows -------------------------------------------------------------------
  git_domain::Result<std::optional<RecoveryCapsule>> get(std::string_view repository_id,
                                                         std::string_view capsule_id) const;
  // Newest first (created_at, then id, descending).
  git_domain::Result<std::vector<RecoveryCapsule>> list(std::string_view repository_id) const;
  git_domain::Result<std::vector<Checkpoint>> list_checkpoints(std::string_view repository_id) const;
  git_domain::Status set_pinned(std::string_view repository_id, std::string_view capsule_id, bool pinned);
  // Writes the row of a capsule (used by `create`).
  git_domain::Status insert_row(const RecoveryCapsule& capsule);

  // ---- contents -----------------------------------------------------------------
  // Checks the capsule's files against "checksums.json" and that file against
  // the row, stores the result in the row and gives it.
  git_domain::Result<CapsuleIntegrity> verify(std::string_view repository_id, std::string_view capsule_id);
  // The bytes of one entry, or nothing when it cannot be read.
  [[nodiscard]] std::optional<std::string> read_entry(std::string_view repository_id, std::string_view capsule_id,
                                                      std::string_view entry) const;
  // The refs saved in the capsule, each once (a loose ref wins over its
  // packed value), only those whose value is an object id.
  [[nodiscard]] std::vector<CapturedRef> captured_refs(std::string_view repository_id,
                                                       std::string_view capsule_id) const;

  // The bundle files that together hold the capsule's history, base first
  // (applying them in this order gives git every object the capsule's refs
  // and reflogs reach). Each base capsule is verified and must carry the
  // checksum recorded by the capsule above it. A capsule written before
  // increments existed gives its own bundle only.
  // Errors: invalid_input for an unknown capsule; operation_failed
  // ("restore") when a base is missing, replaced or damaged.
  git_domain::Result<std::vector<std::filesystem::path>> bundle_chain(std::string_view repository_id,
                                                                      std::string_view capsule_id);
  // The working-tree paths a scoped capsule keeps (see CaptureInput), as
  // its manifest records them; nothing for a whole-tree capsule and for
  // every capsule written before scopes existed. An error when the manifest
  // cannot be read: a reader must not take a scoped capsule for a whole one.
  [[nodiscard]] git_domain::Result<std::optional<std::vector<std::string>>> scope_paths(
      std::string_view repository_id, std::string_view capsule_id) const;
  // The capsule's own bundle file (not its chain), when the capsule has one
  // and it is a regular file; nothing for a capsule kept by refs.
  [[nodiscard]] std::optional<std::filesystem::path> own_bundle(std::string_view repository_id,
                                                                std::string_view capsule_id) const;
  // The capsule whose bundle the capsule's builds on, when it has one.
  [[nodiscard]] std::optional<BundleBase> bundle_base(std::string_view repository_id,
                                                      std::string_view capsule_id) const;
  // How the capsule holds the objects it names: by refs of the store's own,
  // not at all (an operation that moves no ref), or in a bundle (every
  // capsule written before, whose manifest does not say); unknown when the
  // manifest cannot be read or names something this store does not know.
  enum class History { KeptByRefs, NotKept, Bundle, Unknown };
  [[nodiscard]] History history(std::string_view repository_id, std::string_view capsule_id) const;
  // What a capsule kept by refs holds (its "history-keep.json"); nothing
  // for any other capsule.
  [[nodiscard]] std::optional<HistoryKeep> history_keep(std::string_view repository_id,
                                                        std::string_view capsule_id) const;

  // ---- upkeep ---------------------------------------------------------------------
  // Removes unpinned capsules whose expiry has passed and that no unfinished
  // operation references and no remaining capsule builds its history on;
  // gives the removed ids, newest first. With `git` (the repository's
  // runner), the refs that kept a removed capsule's history go first, in
  // one transaction; when they cannot, no capsule is removed and the error
  // is given. Without it (the repository cannot be opened) the capsules go
  // but for what names their refs, left as an unfinished folder that
  // `prune_orphan_dirs` lets go of with its refs once it can.
  // `same_git_folder`: the other repositories of the program that share this
  // one's Git folder (its worktrees), whose capsules share the refs that
  // keep objects: one such ref goes only when none of their capsules names
  // it either. It has no default on purpose: a caller that left it out
  // would release a ref another worktree's checkpoint still names.
  git_domain::Result<std::vector<std::string>> retention_sweep(std::string_view repository_id,
                                                               const IncompleteReferenceCheck& referenced,
                                                               std::optional<std::uint32_t> default_days,
                                                               const git_native_adapter::GitCli* git,
                                                               const std::vector<std::string>& same_git_folder);
  // Removes every capsule of a repository the program no longer lists
  // (rows, folders and the capsules set aside), releasing the refs that
  // kept their history first, as the retention sweep does (`git` and
  // `same_git_folder` as there); gives the removed ids. Without `git`, or
  // when the refs cannot be deleted, each folder is left holding only what
  // names its refs.
  git_domain::Result<std::vector<std::string>> remove_all(std::string_view repository_id,
                                                          const git_native_adapter::GitCli* git,
                                                          const std::vector<std::string>& same_git_folder);
  // Tidies the capsule folders ("chk-"/"cap-") that have no row, except
  // those being created right now in this process. A folder a creation left
  // unfinished (it never got its "checksums.json") holds nothing anybody
  // relies on and is removed. A finished capsule without a row is never
  // removed: its row may be lost with a database that was deleted or
  // replaced, and it may hold the only copy of someone's work. It is moved
  // into `set_aside_dir`, kept whole for a person or a later search to read.
  // An unfinished folder that names refs it made (a creation killed after
  // making them) goes only with `git`, with those refs, released as the
  // retention sweep releases them (`same_git_folder` as there); a set-aside
  // capsule's refs stay with it.
  git_domain::Result<OrphanSweep> prune_orphan_dirs(std::string_view repository_id,
                                                    const git_native_adapter::GitCli* git,
                                                    const std::vector<std::string>& same_git_folder);
  // root/<repository id>/unlisted: where finished capsules without a row are
  // kept, each under its own id.
  [[nodiscard]] git_domain::Result<std::filesystem::path> set_aside_dir(std::string_view repository_id) const;

 private:
  // The folders of the capsules that share the keep refs of the
  // repository's Git folder and stay: the listed capsules of the repository
  // and of `same_git_folder` not in `leaving`, and the capsules set aside.
  // Nothing when rows cannot be read.
  [[nodiscard]] std::optional<std::vector<std::filesystem::path>> capsules_kept_beside(
      std::string_view repository_id, const std::vector<std::string>& same_git_folder,
      const std::set<std::string>& leaving) const;
  // Removes a capsule's folder whose row is gone; with its refs not
  // released, leaves what names them (see `retention_sweep`).
  static void remove_capsule_folder(const std::filesystem::path& dir, bool refs_released);

  std::filesystem::path root_;
  app_store::Store store_;
};

// ---- helpers shared by the parts of the store ---------------------------------

// createdAt plus whole days, in the fixed UTC form; an unreadable text comes
// back unchanged.
std::string iso_plus_days(std::string_view timestamp, std::uint32_t days);

// The column text of a capsule enumeration ("standard", "user", ...).
template <class E>
std::string enum_str(E value) {
  return std::string(git_domain::json::to_text(value));
}

// A new capsule id: "cap-" (standard) or "chk-" (light checkpoint) and a
// random UUID version 4.
std::string new_capsule_id(CapsuleType type);

}  // namespace checkpoint_store
