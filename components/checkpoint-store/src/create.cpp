// Capsule creation: capture a repository's state into a new capsule folder,
// then record its row. A whole checkpoint is taken as a list of named steps
// (`Creation`); a checkpoint of files needs only a few of them.

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <shared_mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "capsule_start.hpp"
#include "checkpoint_store/checkpoint_store.hpp"
#include "config_sanitizer.hpp"
#include "capture.hpp"
#include "git_calls.hpp"
#include "history_keep.hpp"
#include "index_copy.hpp"
#include "git_domain/git_layout.hpp"
#include "git_domain/operations/capsule_kinds.hpp"
#include "git_domain/split.hpp"
#include "git_domain/text.hpp"
#include "git_domain/time.hpp"
#include "git_native_adapter/commit_tree.hpp"
#include "git_native_adapter/configuration_identity.hpp"
#include "git_native_adapter/dot_git.hpp"
#include "git_native_adapter/whole_file.hpp"
#include "checkpoint_store/working_files.hpp"
#include "in_flight.hpp"
#include "saved_refs.hpp"
#include "seal.hpp"

namespace git_layout = git_domain::git_layout;

namespace checkpoint_store {

namespace fs = std::filesystem;
using git_domain::KvrError;

namespace {

using capture::capture_file_modes;
using capture::capture_patches;
using capture::CapsuleWriter;
using capture::GitDirs;
using capture::GitEnv;
using capture::head_from_refs;
using capture::head_value;
using capture::HeadValues;
using capture::IndexCopy;
using capture::list_untracked;
using capture::listed_refs;
using capture::listing_of;
using capture::remember_config_listing;
using capture::ScopedIndex;

// The pathspecs of a scoped capsule, after "--": each path matched as the
// exact name it is, never as a pattern ("*", ":(glob)x") or an option ("-x").
// Nothing for a whole-tree capsule.
std::vector<std::string> scope_pathspecs(const std::optional<std::vector<std::string>>& scope) {
  std::vector<std::string> out;
  if (!scope) return out;
  out.push_back("--");
  for (const std::string& path : *scope) out.push_back(":(literal)" + path);
  return out;
}

// Work of the capsule done beside the caller's own steps: the untracked
// listing and the unstaged patch each walk the working tree, and the
// configuration and ref listings need nothing the patches give. Each waits
// for a process of its own, so the capsule waits for the longest only. The
// answer is taken once, by the step that needs it; a capsule that ends
// before waits for the work when it goes.
template <class T>
class Beside {
 public:
  explicit Beside(std::function<T()> run) : worker_([this, run = std::move(run)] { answer_.emplace(run()); }) {}
  // The worker writes the answer into this very object.
  Beside(const Beside&) = delete;
  Beside& operator=(const Beside&) = delete;
  T take() {
    worker_.join();
    return std::move(*answer_);
  }

 private:
  std::optional<T> answer_;
  std::jthread worker_;  // last: joined before the answer goes
};

// The ref that keeps a capsule's history, deleted again when the capsule
// is not written to the end (its folder without a row is an orphan that
// pruning removes; nothing would ever let go of the ref).
class HoldUntilWritten {
 public:
  HoldUntilWritten(const git_native_adapter::GitCli& git, std::string ref) : git_(git), ref_(std::move(ref)) {}
  HoldUntilWritten(const HoldUntilWritten&) = delete;
  HoldUntilWritten& operator=(const HoldUntilWritten&) = delete;
  ~HoldUntilWritten() {
    if (!ref_.empty()) (void)history::delete_refs(git_, {ref_});
  }
  void until_written(std::string ref) { ref_ = std::move(ref); }
  void written() { ref_.clear(); }

 private:
  const git_native_adapter::GitCli& git_;
  std::string ref_;
};

std::vector<CapsuleDomain> domains_of(CapsuleType type) {
  std::vector<CapsuleDomain> d = {CapsuleDomain::Refs, CapsuleDomain::Index, CapsuleDomain::StagedChanges,
                                  CapsuleDomain::WorkingChanges, CapsuleDomain::OperationState};
  if (type == CapsuleType::Standard) d.push_back(CapsuleDomain::UntrackedFiles);
  return d;
}

// The history the capsule keeps: its checksums and notes, which join the
// capsule's, how it is kept, and the objects written to keep it, flushed
// with the capsule.
struct KeptHistory {
  ChecksumList checksums;
  std::vector<std::string> notes;
  std::string history;
  std::vector<fs::path> objects;
};

// The paths the capsule keeps (none: the whole tree), the caller's or
// those settled from what differs, with their pathspecs, after "--", that
// every git run over the capsule's files is given.
struct KeptScope {
  std::optional<std::vector<std::string>> paths;
  std::vector<std::string> pathspecs;
};

// ---- a whole checkpoint, as its steps ------------------------------------------
//
// `NewCapsule` holds what the whole of `create` shares: the request, the
// folder being written with its writer, the index copy with the index git
// reads meanwhile, and the work running beside the steps. Each step returns
// what it found (the repository's folders, HEAD's bytes, the scope kept,
// what the tracked patches cover, the program's version, the untracked
// files left out, the history kept) and the steps after it take that by
// name. `Creation` owns the steps; a step that fails ends the capsule with
// its error, which leaves the folder without a row (pruning removes it
// later).
//
// A capsule being made lives on the stack of `create` and is never moved:
// the threads started beside the steps hold references into it, and its
// members are declared so that each of those threads is joined before what
// it reads goes away, and the ref that keeps its history is let go of
// before the capsule stops being one in flight. A step's answer lives on
// the stack of `Creation::create`, which a failing step leaves before the
// capsule's threads are joined: a thread is therefore given its own copy of
// the answers it reads (the repository's folders, the scope's pathspecs),
// never a reference to them.
struct NewCapsule {
  NewCapsule(CheckpointStore& store, const git_native_adapter::GitCli& git, std::string_view repository_id,
             CapsuleType type, std::string_view label, CapsuleCreatedBy created_by,
             std::optional<std::string> operation_id, std::optional<std::uint32_t> retention_days,
             const CaptureInput& input)
      : store(store),
        git(git),
        repository_id(repository_id),
        type(type),
        label(label),
        created_by(created_by),
        operation_id(std::move(operation_id)),
        retention_days(retention_days),
        input(input),
        hold(git, std::string()) {}
  NewCapsule(const NewCapsule&) = delete;
  NewCapsule& operator=(const NewCapsule&) = delete;

  CheckpointStore& store;
  const git_native_adapter::GitCli& git;
  std::string_view repository_id;
  CapsuleType type;
  std::string_view label;
  CapsuleCreatedBy created_by;
  std::optional<std::string> operation_id;
  std::optional<std::uint32_t> retention_days;
  const CaptureInput& input;

  // The folder, known to this process as a capsule being written until the
  // capsule ends either way, and the store's history lock, held shared from
  // making the refs that keep this capsule's history until its row exists:
  // the retention sweep would otherwise take them for refs of a capsule
  // that is gone.
  std::string id;
  fs::path dir;
  std::optional<InFlightCapsule> in_flight;
  std::shared_lock<std::shared_mutex> keeping;

  // The program's version and configuration listing, read beside every
  // step up to the configuration's.
  std::optional<Beside<VersionAndConfig>> version_and_config;

  CapsuleWriter w{fs::path()};

  // The copy of the index, and the index of the scope's entries git reads.
  std::optional<IndexCopy> index_copy;
  std::optional<ScopedIndex> scoped_index;
  std::optional<Beside<git_domain::Result<git_calls::Output>>> untracked;  // the untracked listing, read beside

  // The refs that keep the capsule's history, made beside the steps after
  // them: a capsule that never gets its row lets go of them again (`hold`
  // is declared before the keeper, so it lets go only after the keeper
  // ended).
  HoldUntilWritten hold;
  std::optional<Beside<KeptHistory>> keeper;

  [[nodiscard]] const GitEnv& env() const { return scoped_index->env(); }
  [[nodiscard]] fs::path top() const { return git_calls::working_dir(git); }
};

// What the tracked patches cover (the scope, or the paths a status read
// found differing), which of their sides is known empty without asking
// git, and the unstaged patch written here instead of by git; the HEAD the
// capsule records; what the capsule's own reading found differing, and
// whether the tree has submodules (which that reading does not tell about
// in full); and what goes back to the caller with the capsule: whether
// that reading asked the caller's status, and what it gave.
struct Patches {
  std::optional<std::vector<std::string>> scope;
  bool files_as_cached = false;
  bool index_as_head = false;
  std::optional<capture::UnstagedHere> here;
  std::optional<HeadValues> head_values;
  std::optional<capture::ChangedPaths> changed;
  bool submodules = false;
  CaptureFindings found;
};

// What `scope_patches` settles: the scope the capsule keeps (the caller's,
// or for a capsule of every local change one settled from what differs)
// and what its patches cover.
struct ScopeAndPatches {
  KeptScope scope;
  Patches patches;
};

// The steps in order. Four of them start work that runs beside the steps
// after them, which a later step waits for: the version and configuration
// (`locate_repository`, taken by `capture_configuration`), the index copy
// (`capture_index`, checked by `check_index_current` and ended by
// `finish_index`), the untracked listing (`list_untracked_beside`, taken by
// `capture_untracked`) and the refs that keep the history (`keep_history`,
// taken by `collect_history`).
class Creation {
 public:
  git_domain::Result<CheckpointStore::Created> create(NewCapsule& c);

 private:
  git_domain::Result<bool> reserve_folder(NewCapsule& c);
  git_domain::Result<GitDirs> locate_repository(NewCapsule& c);
  git_domain::Result<std::string> capture_refs(NewCapsule& c, const GitDirs& dirs);
  KeptScope capture_index(NewCapsule& c, const GitDirs& dirs);
  void list_untracked_beside(NewCapsule& c, const KeptScope& scope);
  ScopeAndPatches scope_patches(NewCapsule& c, const GitDirs& dirs, std::string_view head, KeptScope scope);
  git_domain::Status capture_tracked_patches(NewCapsule& c, const KeptScope& scope, Patches& patches);
  git_domain::Status capture_operation_state(NewCapsule& c, const GitDirs& dirs);
  void keep_history(NewCapsule& c, const GitDirs& dirs);
  git_domain::Status check_index_current(NewCapsule& c, const GitDirs& dirs);
  git_domain::Result<std::string> capture_configuration(NewCapsule& c, const GitDirs& dirs, const KeptScope& scope);
  git_domain::Status capture_clean_files(NewCapsule& c, const GitDirs& dirs, const KeptScope& scope,
                                         const std::optional<capture::ChangedPaths>& changed);
  git_domain::Result<std::vector<std::string>> capture_untracked(NewCapsule& c);
  KeptHistory collect_history(NewCapsule& c);
  git_domain::Status finish_index(NewCapsule& c);
  // With the capsule, its files still waiting for the disk when its
  // caller flushes them (see `CaptureInput::flush`).
  git_domain::Result<Sealed> seal(NewCapsule& c, bool made_parent, const KeptScope& scope,
                                  std::optional<HeadValues> head_values, std::string git_version,
                                  std::vector<std::string> skipped, KeptHistory kept);

  // Parts of `scope_patches`.
  void read_changed_paths(NewCapsule& c, Patches& patches);
  void settle_scope(NewCapsule& c, Patches& patches, KeptScope& scope);
};

}  // namespace

void CheckpointStore::prepare_configuration(const git_native_adapter::GitCli& git) const {
  // Where the repository keeps its files, found as git finds them from the
  // top of the working tree, without asking it: the listing is kept under
  // these folders, so a capsule of folders git names otherwise never takes
  // it.
  const auto git_dir = git_native_adapter::git_dir_of(git_calls::working_dir(git));
  if (!git_dir || !git_dir->is_absolute()) return;
  CaptureInput located;
  located.git_dir = *git_dir;
  located.common_dir = git_native_adapter::common_dir_of(*git_dir);
  auto dirs = locate_git_dirs(git, located);
  if (!dirs) return;
  VersionAndConfig read = read_version_and_config(git, *dirs);
  if (!read.known && read.listing) remember_config_listing(git, read.git_version, *dirs, read.key, *read.listing);
}

git_domain::Result<RecoveryCapsule> CheckpointStore::create(const git_native_adapter::GitCli& git,
                                                            std::string_view repository_id, CapsuleType type,
                                                            std::string_view label, CapsuleCreatedBy created_by,
                                                            std::optional<std::string> operation_id,
                                                            std::optional<std::uint32_t> retention_days,
                                                            const CaptureInput& input) {
  NewCapsule capsule(*this, git, repository_id, type, label, created_by, std::move(operation_id), retention_days,
                     input);
  KVR_TRY(auto created, Creation().create(capsule));
  // Nobody else is handed the files still waiting for the disk.
  KVR_TRY_STATUS(created.unflushed.flush());
  return std::move(created.capsule);
}

git_domain::Result<CheckpointStore::Created> CheckpointStore::create_with_findings(
    const git_native_adapter::GitCli& git, std::string_view repository_id, CapsuleType type, std::string_view label,
    CapsuleCreatedBy created_by, std::optional<std::string> operation_id,
    std::optional<std::uint32_t> retention_days, const CaptureInput& input) {
  NewCapsule capsule(*this, git, repository_id, type, label, created_by, std::move(operation_id), retention_days,
                     input);
  return Creation().create(capsule);
}

git_domain::Result<CheckpointStore::Created> Creation::create(NewCapsule& c) {
  KVR_TRY(const bool made_parent, reserve_folder(c));
  KVR_TRY(const GitDirs dirs, locate_repository(c));
  KVR_TRY(const std::string head, capture_refs(c, dirs));
  KeptScope callers_scope = capture_index(c, dirs);
  list_untracked_beside(c, callers_scope);
  auto [scope, patches] = scope_patches(c, dirs, head, std::move(callers_scope));
  KVR_TRY_STATUS(capture_tracked_patches(c, scope, patches));
  KVR_TRY_STATUS(capture_operation_state(c, dirs));
  keep_history(c, dirs);
  KVR_TRY_STATUS(check_index_current(c, dirs));
  KVR_TRY(std::string git_version, capture_configuration(c, dirs, scope));
  KVR_TRY_STATUS(capture_clean_files(c, dirs, scope, patches.changed));
  KVR_TRY(std::vector<std::string> skipped, capture_untracked(c));
  KeptHistory kept = collect_history(c);
  KVR_TRY_STATUS(finish_index(c));
  KVR_TRY(Sealed sealed, seal(c, made_parent, scope, std::move(patches.head_values), std::move(git_version),
                              std::move(skipped), std::move(kept)));
  if (patches.changed) patches.found.changed_paths = std::move(patches.changed->paths);
  return CheckpointStore::Created{std::move(sealed.capsule), std::move(patches.found), std::move(sealed.unflushed)};
}

// The capsule's id and its own new folder. Gives whether the repository's
// folder of capsules was made for it.
git_domain::Result<bool> Creation::reserve_folder(NewCapsule& c) {
  if (c.type != CapsuleType::LightCheckpoint && c.type != CapsuleType::Standard) {
    return git_domain::fail(KvrError::invalid_input("capsule type " +
                                                    std::string(git_domain::operations::display_name(c.type)) +
                                                    " is reserved for a later phase"));
  }
  KVR_TRY_STATUS(check_scope(c.input));
  c.id = new_capsule_id(c.type);
  KVR_TRY(c.dir, c.store.capsule_dir(c.repository_id, c.id));
  c.in_flight.emplace(c.id);
  c.keeping = std::shared_lock(history_mutex());
  KVR_TRY(const bool made_parent, create_capsule_folder(c.dir));
  c.w = CapsuleWriter(c.dir);
  return made_parent;
}

// The Git folder and the common folder; then the program's version, and the
// configuration listing the version and the configuration files are known
// by: the first capsule of a program asks git for both, one after the
// other, beside everything below up to the listing's use; a later one finds
// both kept. Gives the folders.
git_domain::Result<GitDirs> Creation::locate_repository(NewCapsule& c) {
  KVR_TRY(GitDirs dirs, locate_git_dirs(c.git, c.input));
  c.version_and_config.emplace([&git = c.git, dirs] { return read_version_and_config(git, dirs); });
  return dirs;
}

// HEAD, the refs, the packed refs and the reflogs. Gives the HEAD file's
// bytes.
git_domain::Result<std::string> Creation::capture_refs(NewCapsule& c, const GitDirs& dirs) {
  auto head = read_file(git_layout::head(dirs.git_dir));
  if (!head) {
    return git_domain::fail(KvrError::operation_failed("checkpoint", "cannot read HEAD: " + head.error().message()));
  }
  KVR_TRY_STATUS(c.w.entry(capsule_entry::kHead, *head));
  KVR_TRY_STATUS(capture::capture_refs(c.w, dirs));
  return std::move(*head);
}

// The copy of the index, written beside the steps up to `finish_index`,
// and for a scope the index of its entries that git reads meanwhile.
// Gives the caller's scope.
KeptScope Creation::capture_index(NewCapsule& c, const GitDirs& dirs) {
  KeptScope scope{c.input.scope_paths, scope_pathspecs(c.input.scope_paths)};
  c.index_copy.emplace(c.dir, dirs, c.input);
  c.scoped_index.emplace(c.dir, c.top(), *c.index_copy, scope.paths);
  return scope;
}

// The caller's whole-tree status may already have named the untracked
// files: the capsule then takes them from it instead of walking the tree
// once more.
void Creation::list_untracked_beside(NewCapsule& c, const KeptScope& scope) {
  if (c.type == CapsuleType::Standard && !c.input.untracked && !c.scoped_index->nothing_untracked()) {
    c.untracked.emplace([&git = c.git, pathspecs = scope.pathspecs, &env = c.env()] {
      return list_untracked(git, pathspecs, env);
    });
  }
}

// What the tracked patches cover, and which of their sides is known empty
// without asking git: the scope's files as their entries cache them, the
// scope's entries as HEAD's the caller gave, a status read of what differs,
// or git's own cache of the index's trees.
ScopeAndPatches Creation::scope_patches(NewCapsule& c, const GitDirs& dirs, std::string_view head,
                                        KeptScope scope) {
  Patches p;
  if (c.input.scope_with_changes) {
    read_changed_paths(c, p);
    settle_scope(c, p, scope);
  }
  p.files_as_cached = p.files_as_cached || c.index_copy->scope_files_as_cached(c.top());
  // The HEAD the capsule records, from the HEAD file and the refs it keeps.
  p.head_values =
      head_from_refs(head, c.input.ref_listing ? listed_refs(*c.input.ref_listing) : saved_refs(c.dir, nullptr));
  if (c.input.head_entries) {
    p.index_as_head = p.head_values && p.head_values->oid == c.input.head_entries->commit &&
                      c.index_copy->scope_entries_are(*c.input.head_entries);
  }
  // The working tree's side of a few plain files is read here rather than
  // by a git run, where nothing outside the tree can give them attributes.
  if (!p.files_as_cached && scope.paths && c.index_copy->scoped() &&
      git_native_adapter::attributes_outside_tree(dirs.git_dir, dirs.common_dir) == false) {
    p.here = c.index_copy->unstaged_here(c.top());
  }
  if (!c.input.scope_with_changes) read_changed_paths(c, p);
  // Where git's own cache of the index's trees names HEAD's tree for the
  // whole index, nothing is staged anywhere (a whole-tree status read above
  // has told already). The commit's tree is read from the start of its
  // object, short of the checksum at its end: an id read wrong from a
  // damaged object is taken only were it exactly the tree the index caches,
  // which no damage makes.
  if (!p.index_as_head && !p.scope && p.head_values && p.head_values->oid && c.input.object_id_bytes) {
    p.index_as_head = c.index_copy->whole_index_is(
        git_native_adapter::commit_tree::tree_of(git_layout::objects(dirs.common_dir), *p.head_values->oid),
        *c.input.object_id_bytes);
  }
  return {std::move(scope), std::move(p)};
}

// A whole-tree capsule whose caller asks for the paths that differ reads
// them first, and its patches cover those paths alone: the status's walk
// is then the only walk of the tree, where the unstaged patch would make
// its own. It comes after the index copy was opened, so a change of the
// index in between is caught below like any other.
void Creation::read_changed_paths(NewCapsule& c, Patches& p) {
  if (!c.input.wants_changed_paths || c.input.scope_paths) return;
  if (c.input.tracked_status) {
    p.found.asked_tracked_status = true;
    p.found.tracked_status = c.input.tracked_status();
  }
  const std::optional<std::string>& vouched = p.found.tracked_status;
  auto changed = vouched ? capture::changed_tracked_paths_in(*vouched) : capture::changed_tracked_paths(c.git);
  if (!changed) return;
  // A submodule whose only change is files it does not track is named by
  // the whole tree's patch ("-dirty"), not by a status that leaves
  // untracked files out: with submodules about, the patches stay the whole
  // tree's.
  std::error_code ec;
  p.submodules = fs::exists(c.top() / ".gitmodules", ec) || ec;
  if (!p.submodules) {
    // A patch of no paths is the empty patch; a side the status finds
    // nothing on is empty too.
    p.scope = capture::literal_pathspecs(changed->paths);
    p.index_as_head = !changed->staged;
    p.files_as_cached = !changed->unstaged;
  }
  p.changed = std::move(changed);
}

// The scope of a capsule of what the operation writes and every local
// change: the caller's paths and those the reading above found differing,
// each once, the caller's first. Where the reading cannot be trusted to
// name every change (it failed, a conflict's stages, submodules), or the
// scope is empty or too long for the patches' command lines, or the index
// cannot be kept entry by entry, the capsule is a whole-tree one, its
// patches limited to what differs as above.
void Creation::settle_scope(NewCapsule& c, Patches& p, KeptScope& kept) {
  std::optional<std::vector<std::string>> scope;
  if (p.changed && !p.changed->conflicted && !p.submodules) {
    scope.emplace();
    std::set<std::string_view> named;
    for (const std::vector<std::string>* list : {&*c.input.scope_with_changes, &std::as_const(p.changed->paths)}) {
      for (const std::string& path : *list) {
        if (named.insert(path).second) scope->push_back(path);
      }
    }
    if (scope->empty() || !capture::literal_pathspecs(*scope)) scope.reset();
  }
  if (!scope || !c.index_copy->keep_scope(c.dir, *scope)) {
    c.index_copy->keep_whole(c.dir);
    return;
  }
  // The patches read the scope against the index of its entries; what the
  // reading found on either side still holds for them.
  kept.paths = std::move(scope);
  kept.pathspecs = scope_pathspecs(kept.paths);
  c.scoped_index.emplace(c.dir, c.top(), *c.index_copy, kept.paths);
  p.scope.reset();
}

git_domain::Status Creation::capture_tracked_patches(NewCapsule& c, const KeptScope& scope, Patches& patches) {
  return capture_patches(c.w, c.git, patches.scope ? *patches.scope : scope.pathspecs, c.env(), patches.files_as_cached,
                         patches.index_as_head, patches.here ? &*patches.here : nullptr);
}

// The files of an operation in progress (a merge, a rebase, a bisect ...).
git_domain::Status Creation::capture_operation_state(NewCapsule& c, const GitDirs& dirs) {
  return capture::capture_operation_state(c.w, dirs);
}

// What an undo writes back stays in the repository until the capsule
// goes, however git's cleanup runs meanwhile; an operation that moves no
// ref leaves all of it where it is but the staged content. What the
// capsule names (its refs, HEAD, markers and staged patch) is written by
// now: the refs that keep it are made beside the rest of the capsule,
// with a list of checksums and notes of their own.
void Creation::keep_history(NewCapsule& c, const GitDirs& dirs) {
  const history::Scope keeps =
      c.input.history == CaptureInput::History::Keep ? history::Scope::Everything : history::Scope::StagedContent;
  c.keeper.emplace([&c, keeps, objects = git_layout::objects(dirs.common_dir)] {
    KeptHistory kept;
    const bool made = history::keep(c.git, c.dir, c.id, keeps, kept.checksums, kept.notes, objects, kept.objects)
                          .has_value();
    if (made) c.hold.until_written(keep_ref_of(c.id));
    kept.history = made ? kHistoryKeptByRefs : kHistoryNotKept;
    return kept;
  });
}

git_domain::Status Creation::check_index_current(NewCapsule& c, const GitDirs& dirs) {
  return c.index_copy->check_still_current(c.git, c.dir, dirs);
}

// The configuration, and the file modes, which the listing tells how to
// read. Gives the program's version.
git_domain::Result<std::string> Creation::capture_configuration(NewCapsule& c, const GitDirs& dirs,
                                                                const KeptScope& scope) {
  VersionAndConfig read = c.version_and_config->take();
  KVR_TRY(git_calls::Output config, std::move(read.listing));
  if (!read.known) remember_config_listing(c.git, read.git_version, dirs, read.key, config);
  KVR_TRY_STATUS(c.w.entry(capsule_entry::kConfig, sanitize_config(git_domain::text::utf8_lossy(config.out))));
  KVR_TRY_STATUS(capture_file_modes(c.w, c.git, scope.pathspecs, c.env(), config.out));
  return std::move(read.git_version);
}

// The bytes on disk of the tracked files the operation writes that git
// calls unchanged, where git's checkout may write other bytes for them:
// the scope's patches keep nothing of such a file, and a restore that
// wrote it from the index alone would change a file the user never
// touched (an LF script given CRLF endings no longer runs). Only for a
// capsule told what the operation writes; the files the unstaged patch
// names are kept with it already.
git_domain::Status Creation::capture_clean_files(NewCapsule& c, const GitDirs& dirs, const KeptScope& scope,
                                                const std::optional<capture::ChangedPaths>& changed) {
  // What the operation writes: the capsule's scope (for an operation that
  // overwrites every local change too, its paths and every path that
  // differs); of a whole-tree capsule, the paths the caller named and those
  // its reading found differing.
  std::optional<std::vector<std::string>> written = scope.paths;
  if (!written && c.input.scope_with_changes) {
    written = c.input.scope_with_changes;
    if (changed) written->insert(written->end(), changed->paths.begin(), changed->paths.end());
  }
  if (!written && c.input.paths_rewritten) written = c.input.paths_rewritten;
  if (!written || written->empty() || !c.index_copy) return {};
  // The files the unstaged patch leaves with content are in "working-files".
  std::set<std::string> named;
  if (const auto unstaged = git_native_adapter::whole_file::read(
          c.dir / capsule_entry::kUnstagedPatch, git_native_adapter::whole_file::kIndexLimit)) {
    if (const auto patched = working_files::patched_files(unstaged->bytes())) {
      for (const auto& file : *patched) {
        if (auto path = working_files::path_of(file.line)) named.insert(std::move(*path));
      }
    }
  }
  // A path the patch names is one entry of the index, with nothing below
  // it: when it names every path written (a discard of changed files), no
  // file is left to keep here, and a large index is not walked for it.
  if (std::ranges::all_of(*written, [&named](const std::string& path) { return named.contains(path); })) return {};
  const auto tracked = c.index_copy->tracked_files_at(*written);
  const fs::path top = c.top();
  bool converts = !tracked || tracked->attributes ||
                  git_native_adapter::checkout_may_convert_outside_tree(dirs.git_dir, dirs.common_dir) != false;
  std::vector<std::string> files = tracked ? tracked->files : *written;
  if (!converts) {
    converts = std::ranges::any_of(
        files, [&top](const std::string& path) { return git_native_adapter::attributes_on_disk_on_the_way(top, path); });
  }
  if (!converts || files.empty()) return {};
  std::erase_if(files, [&named](const std::string& path) { return named.contains(path); });
  if (files.empty()) return {};
  auto stood = working_files::read_stood(top, files);
  if (!stood) {
    c.w.notes().push_back("the unchanged files the operation writes are not kept byte for byte; a restore writes "
                          "them as git's settings ask for then");
    return {};
  }
  std::erase_if(*stood, [](const working_files::Stood& file) {
    return file.kind != working_files::Standing::File && file.kind != working_files::Standing::Executable;
  });
  if (stood->empty()) return {};
  return c.w.entry(capsule_entry::kCleanFiles, working_files::encode_stood(*stood));
}

// The untracked files of a standard capsule, from the listing read beside
// or the caller's. Gives the files the archive left out.
git_domain::Result<std::vector<std::string>> Creation::capture_untracked(NewCapsule& c) {
  std::vector<std::string> skipped;
  if (c.type != CapsuleType::Standard) return skipped;
  KVR_TRY_STATUS(capture::capture_untracked(c.w, c.git,
                                            c.untracked         ? c.untracked->take()
                                            : c.input.untracked ? listing_of(*c.input.untracked)
                                                                : listing_of({}),
                                            skipped));
  return skipped;
}

// The refs that keep the history are made: their checksums and notes join
// the capsule's.
KeptHistory Creation::collect_history(NewCapsule& c) {
  KeptHistory kept = c.keeper->take();
  c.keeper.reset();
  c.w.checksums().insert(c.w.checksums().end(), kept.checksums.begin(), kept.checksums.end());
  c.w.notes().insert(c.w.notes().end(), kept.notes.begin(), kept.notes.end());
  return kept;
}

git_domain::Status Creation::finish_index(NewCapsule& c) {
  // Every git run that read the scope's own index has ended.
  c.scoped_index->remove();
  // The index copy (and its flush) ran beside everything above.
  return c.index_copy->finish(c.w);
}

// The manifest, then the capsule sealed: flushed with the objects that
// keep its history, and only then its row.
git_domain::Result<Sealed> Creation::seal(NewCapsule& c, bool made_parent, const KeptScope& scope,
                                          std::optional<HeadValues> head_values, std::string git_version,
                                          std::vector<std::string> skipped, KeptHistory kept) {
  CapsuleManifest manifest;
  manifest.id = c.id;
  manifest.repository_id = std::string(c.repository_id);
  manifest.type = c.type;
  manifest.label = std::string(c.label);
  manifest.created_at = git_domain::time::iso_now();
  manifest.created_by = c.created_by;
  manifest.operation_id = c.operation_id;
  if (!head_values) {
    head_values = HeadValues{head_value(c.git, {"symbolic-ref", "HEAD"}), head_value(c.git, {"rev-parse", "HEAD"})};
  }
  manifest.head_ref = std::move(head_values->ref);
  manifest.head_oid = std::move(head_values->oid);
  manifest.domains = domains_of(c.type);
  manifest.git_version = std::move(git_version);
  manifest.skipped_untracked = std::move(skipped);
  manifest.notes = std::move(c.w.notes());
  manifest.history = std::move(kept.history);
  if (scope.paths) {
    manifest.scope_paths.emplace();
    for (const std::string& path : *scope.paths) {
      manifest.scope_paths->push_back(git_domain::text::path_to_text(path));
    }
  }

  KVR_TRY(Sealed sealed, seal_capsule(c.store, c.dir, c.w, manifest, c.retention_days, kept.objects, made_parent,
                                      c.input.flush));
  c.hold.written();
  return sealed;
}


git_domain::Result<CheckpointStore::Created> CheckpointStore::create_files(
    const git_native_adapter::GitCli& git, std::string_view repository_id, std::string_view label,
    CapsuleCreatedBy created_by, std::optional<std::string> operation_id, std::optional<std::uint32_t> retention_days,
    const std::vector<working_files::Stood>& files, const FilesCheckpointReading& reading,
    CaptureInput::Flush flush) {
  if (files.empty()) return git_domain::fail(KvrError::invalid_input("a checkpoint of files needs at least one path"));
  CaptureInput scope;
  scope.scope_paths.emplace();
  for (const working_files::Stood& file : files) scope.scope_paths->push_back(file.path);
  KVR_TRY_STATUS(check_scope(scope));
  const CapsuleType type = CapsuleType::LightCheckpoint;
  const std::string id = new_capsule_id(type);
  KVR_TRY(fs::path dir, capsule_dir(repository_id, id));
  const InFlightCapsule in_flight(id);
  KVR_TRY(const bool made_parent, create_capsule_folder(dir));
  CapsuleWriter w(dir);
  KVR_TRY_STATUS(w.entry(capsule_entry::kFilesBefore, working_files::encode_stood(files)));
  // The configuration as every capsule records it, from what earlier
  // capsules kept while its files are unchanged: a restore compares the
  // branch settings it finds afterwards with it.
  std::string git_version = "unknown";
  CaptureInput located;
  located.git_dir = reading.git_dir;
  located.common_dir = reading.common_dir;
  if (auto dirs = locate_git_dirs(git, located)) {
    VersionAndConfig read = read_version_and_config(git, *dirs);
    git_version = read.git_version;
    if (read.listing) {
      if (!read.known) remember_config_listing(git, read.git_version, *dirs, read.key, *read.listing);
      KVR_TRY_STATUS(
          w.entry(capsule_entry::kConfig, sanitize_config(git_domain::text::utf8_lossy(read.listing->out))));
    }
  }

  CapsuleManifest manifest;
  manifest.id = id;
  manifest.repository_id = std::string(repository_id);
  manifest.type = type;
  manifest.label = std::string(label);
  manifest.created_at = git_domain::time::iso_now();
  manifest.created_by = created_by;
  manifest.operation_id = operation_id;
  manifest.head_ref = reading.head_ref;
  manifest.head_oid = reading.head_oid;
  manifest.domains = {CapsuleDomain::WorkingChanges};
  manifest.git_version = git_version;
  manifest.history = std::string(kHistoryNotKept);
  manifest.scope_paths.emplace();
  for (const std::string& path : *scope.scope_paths) manifest.scope_paths->push_back(git_domain::text::path_to_text(path));

  KVR_TRY(Sealed sealed, seal_capsule(*this, dir, w, manifest, retention_days, {}, made_parent, flush));
  return Created{std::move(sealed.capsule), {}, std::move(sealed.unflushed)};
}

}  // namespace checkpoint_store
