#pragma once
// The pieces of putting a repository back from a capsule, shared by the
// automatic rollback after a failed run and by the user's restore: refs
// (with symbolic refs and the stash reflog), HEAD, the index together with
// the tracked files of the working tree, the saved patches, untracked files,
// the files a checkpoint of files saved and operation markers.
//
// Each piece reports what it could not put back as a failure line and what
// it skipped or did not cover as a note. A rollback stops at the first
// failure; a restore collects them all and carries on.
//
// Each section below names the file that holds it; the readers the pieces
// share are in capsule_reading.hpp.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "checkpoint_store/checkpoint_store.hpp"
#include "checkpoint_store/tar.hpp"
#include "checkpoint_store/working_files.hpp"
#include "git_domain/operations/ref_movement.hpp"
#include "git_domain/result.hpp"
#include "git_domain/text.hpp"
#include "git_native_adapter/git_cli.hpp"

namespace operation_orchestrator::restore_detail {

// What a restore read of the index for a scope (capsule_reading.hpp).
struct ScopeEntries;

using git_domain::KvrError;
using git_native_adapter::GitCli;

// Bytes from git or from disk as text that is safe to show.
inline std::string lossy(std::string_view bytes) { return git_domain::text::utf8_lossy(bytes); }

struct Failure {
  std::string line;               // the text of the failure list
  std::optional<KvrError> error;  // the error behind it, when there is one
};

struct Findings {
  std::vector<Failure> failures;
  std::vector<std::string> notes;

  void fail(std::string line, std::optional<KvrError> error = std::nullopt) {
    failures.push_back({std::move(line), std::move(error)});
  }
  [[nodiscard]] bool failed() const { return !failures.empty(); }
};

enum class Mode {
  StopAtFirstFailure,  // rollback: the first failure ends the piece
  CollectFailures,     // restore: every failure is listed, the rest goes on
};

// What one restore read of its capsule (see CapsuleSource).
struct CapsuleRead {
  std::mutex mutex;
  std::map<std::string, std::optional<std::string>, std::less<>> entries;
  std::optional<std::vector<checkpoint_store::CapturedRef>> refs;
};

// The capsule a restore reads. A capsule is never written again once it
// is finished, so what one restore reads of it is read once: the steps of
// a restore ask for the same entries (its refs, HEAD, the saved markers of
// an operation in progress, each absent one included) several times.
// Copies share what was read; reads from several threads are safe.
struct CapsuleSource {
  const checkpoint_store::CheckpointStore& checkpoints;
  std::string repository_id;
  std::string capsule_id;

  [[nodiscard]] std::optional<std::string> entry(std::string_view name) const;
  // The refs the capsule saved, as `CheckpointStore::captured_refs` gives them.
  [[nodiscard]] const std::vector<checkpoint_store::CapturedRef>& captured_refs() const;

  std::shared_ptr<CapsuleRead> read = std::make_shared<CapsuleRead>();
};

// Where the repository keeps what a restore writes.
struct RepoLayout {
  std::filesystem::path git_dir;     // HEAD, index, operation markers
  std::filesystem::path common_dir;  // refs and their reflogs
  std::filesystem::path worktree;    // the top of the working tree
  // The length of the repository's object ids in bytes (20, or 32 in a
  // SHA-256 repository) when a reading told it; 0 when unknown. Known, the
  // index files are read here instead of by git.
  std::size_t object_id_bytes = 0;
};
git_domain::Result<RepoLayout> locate(const GitCli& git);

// A ref of the repository as a reading found it.
struct CurrentRef {
  std::string oid;
  std::string symref;  // the target when the ref is symbolic
};
using CurrentRefs = std::map<std::string, CurrentRef>;

// ---- refs and HEAD (capsule_refs.cpp) -----------------------------------------------

struct RefsDone {
  std::uint32_t restored = 0;  // refs moved, re-created or re-pointed
  // One per ref written back with an object id, from the value it had just
  // before ("before" absent when it was missing) to the saved id.
  std::vector<git_domain::operations::RefMovement> movements;
};
// Every ref the capsule saved with an object id goes back by compare-and-swap
// (or is re-created); symbolic refs ("refs/remotes/origin/HEAD") are
// re-pointed with "symbolic-ref"; the stash reflog goes back with
// "refs/stash", so the stash list is what it was. Refs the capsule does not
// hold are left alone.
// Refs named in `leave_alone` are not touched; each gets a note.
// Nothing is written that names an object in `missing` (see
// `missing_objects`): such a ref is a failure line, and a stash entry whose
// commit is gone is left out of the stash list it puts back, each named in a
// failure line. `now`: the refs as the caller read them a moment ago, when
// it did.
RefsDone restore_refs(const CapsuleSource& source, const GitCli& git, const RepoLayout& layout, Findings& findings,
                      Mode mode, const std::set<std::string>& leave_alone = {},
                      const std::set<std::string>& missing = {}, const CurrentRefs* now = nullptr);

// The saved refs that differ now and whose reflog shows a change later than
// `after_epoch` (seconds): something moved them after the operation the
// capsule was taken for (a later commit, a fetch), so putting the capsule's
// value back would silently throw that away.
std::set<std::string> refs_moved_since(const CapsuleSource& source, const GitCli& git, const RepoLayout& layout,
                                       std::int64_t after_epoch, const CurrentRefs* now = nullptr);

// The saved refs that differ now and do not hold what the operation left
// (`left`: name -> value, none for a ref it deleted; a ref not in it was left
// as the capsule saved it): something else moved, made or deleted them after
// the operation, so the capsule's value would throw that away. Tags count
// like any other ref.
std::set<std::string> refs_not_as_left(const CapsuleSource& source, const GitCli& git,
                                       const std::map<std::string, std::optional<std::string>>& left,
                                       const CurrentRefs* now = nullptr);

// The capsule's HEAD file, written only when it differs. False when the
// capsule has none. A HEAD detached at a commit in `missing` is not written:
// a failure line names it.
enum class HeadDone : std::uint8_t { NotSaved, AlreadyAsSaved, Written, Failed };
HeadDone restore_head(const CapsuleSource& source, const RepoLayout& layout, Findings& findings,
                  const std::set<std::string>& missing = {});

// After the refs and HEAD went back: the reflogs of the refs in `moved`
// that existed (and HEAD's, when HEAD was written or its branch is among
// them) are cut back to where they ended at the checkpoint (see
// checkpoint_store/reflog_ends.hpp), taking out the entries the change and
// the restore wrote. A reflog that no longer
// begins with what it held then (git's expiry, another program) is left as
// it is, and a note says its lost entries could not be put back: the
// restore never writes reflog bytes it does not hold.
void cut_back_reflogs(const CapsuleSource& source, const RepoLayout& layout,
                      const std::vector<git_domain::operations::RefMovement>& moved, HeadDone head,
                      Findings& findings);

// ---- objects a restore writes back (capsule_objects.cpp) ----------------------------

// The objects that the capsule's refs, a detached HEAD and its stash list
// name and the repository lacks: those its own object files (under
// `common_dir`, when known) hold are there, and git is asked about the rest
// in one run. A capsule written before checkpoints kept their history by
// refs first brings back what its bundle chain holds (base first) and is
// asked again; a chain whose base is gone or altered refuses the restore
// before anything changed.
// `now`: the refs as the caller read them a moment ago, when it did; an
// object one of them holds is not asked about.
git_domain::Result<std::set<std::string>> missing_objects(checkpoint_store::CheckpointStore& checkpoints,
                                                          const CapsuleSource& source, const GitCli& git,
                                                          const std::filesystem::path& common_dir,
                                                          const CurrentRefs* now = nullptr);

// The object ids each saved file of an operation in progress names (by its
// name below "operation-state/"): every id of a file made of them (see
// `operation_state::kObjectIdFiles`), and elsewhere those the capsule found
// as objects when it was taken.
std::map<std::string, std::set<std::string>> operation_state_ids(const CapsuleSource& source);

// Which of the objects the saved operation-state files name the repository
// lacks (after unbundling an older capsule's history, as `missing_objects`).
git_domain::Result<std::set<std::string>> missing_state_objects(checkpoint_store::CheckpointStore& checkpoints,
                                                                const CapsuleSource& source, const GitCli& git,
                                                                const std::filesystem::path& common_dir);

// Refs that exist now but that the capsule did not save were made after it:
// by the run (a branch a checkout created, the stash of a repository that had
// none) or by someone else while it ran. Only those in `created` still at
// the value recorded there are deleted, by compare-and-swap against that
// value, and a new branch's settings (its upstream) go with it unless the
// capsule's configuration already had them. Every other such ref is kept and
// appended to `kept`.
void remove_created_refs(const CapsuleSource& source, const GitCli& git,
                         const std::map<std::string, std::string>& created, Findings& findings,
                         std::vector<std::string>& kept);

// ---- index and tracked files (capsule_tracked.cpp) ----------------------------------

struct IndexEntry {
  std::string mode;  // "100644", "100755", "120000", "160000"
  std::string oid;
  int stage = 0;
  // Added with "add -N": the index holds no content for it, only the
  // intent; the file's content is the working tree's alone.
  bool intent_to_add = false;
};
// path (git's bytes) -> its entry; a conflicted path keeps its highest stage.
using IndexEntries = std::map<std::string, IndexEntry>;
git_domain::Result<IndexEntries> read_index_entries(const GitCli& git);
// The same, read here when the layout knows the id length.
git_domain::Result<IndexEntries> read_index_entries(const GitCli& git, const RepoLayout& layout);

// Whether an untracked file or link that stands where a restored tracked
// file must go may be replaced (it is kept elsewhere).
using ReplaceCheck = std::function<bool(const std::string& path)>;

// Brings the tracked files of the working tree from `before` (the index as it
// was before the restore) to the index now in place: files the restored
// index lacks are removed, and every tracked file whose content differs is
// written from the index with git's own checkout (filters, modes, links).
// Nothing untracked is replaced unless `may_replace` allows it, and nothing
// is written through a link.
// With a `scope`, only the files at or below its paths are looked at and
// written (`before` then holds the entries of those paths only).
// `known`: what the caller already knows, which spares the readings of
// the whole tree: the entries of the restored index (read from its bytes
// before they were written) and every path whose file may differ from them
// (the paths whose entries the restore changed and those whose files
// differed from the index before it). Only those paths are looked at.
// `index_as_git_wrote_it`: the index in place is the one git last wrote
// (this restore did not write it), so the file data it caches settles, as
// git's own status does, that a file already holds its entry's content and
// need not be written again. An index file written here from saved bytes
// carries a time of its own that no longer tells a file rewritten in the
// same instant as its entry was cached.
// `saved_index_time`: with neither of the above, the paths whose files
// differ are asked of git against a private copy of the index in place,
// which a restore wrote from a capsule's saved bytes: the time of the file
// those bytes were read from (`saved_index_time` below). The copy carries
// that time, so git doubts, as it would have then, every entry cached in
// that very second; a copy dated now would trust a file rewritten since in
// that second with the same size. Without it, every entry is doubted.
struct KnownDifferences {
  const IndexEntries* after = nullptr;
  const std::vector<std::string>* paths = nullptr;
  bool index_as_git_wrote_it = false;
  std::optional<struct timespec> saved_index_time = std::nullopt;
  // The entries of the paths in the index now in place, read before (with
  // their cached file data), when that index is still the file they were
  // read from.
  const ScopeEntries* read = nullptr;
};
void sync_tracked_files(const GitCli& git, const checkpoint_store::CheckpointStore& checkpoints,
                        const std::string& repository_id, const RepoLayout& layout, const IndexEntries& before,
                        const ReplaceCheck& may_replace, Findings& findings, Mode mode,
                        const std::optional<std::vector<std::string>>& scope = std::nullopt,
                        const KnownDifferences& known = {});

// Sets back the executable bit of each tracked file the capsule recorded in
// "file-modes" (files whose bit on disk differed from their index entry
// where git does not compare the two, core.fileMode false): git's own
// writes follow the index, so without this the bit the user set is lost. A
// path that is no longer a regular file is left alone; a bit that cannot be
// set is a failure line. Nothing for a capsule without the entry.
void restore_file_modes(const CapsuleSource& source, const RepoLayout& layout, Findings& findings, Mode mode);

// ---- capsules scoped to named paths (capsule_scope.cpp) -----------------------------

// The working-tree paths (git's bytes) a scoped capsule keeps, or nothing
// for a whole-tree capsule. An error when its manifest cannot be read.
git_domain::Result<std::optional<std::vector<std::string>>> capsule_scope(const CapsuleSource& source);

// "--" and each path of a scope as a literal pathspec.
std::vector<std::string> scope_pathspecs(const std::vector<std::string>& scope);

// Whether `path` is one of the scope's paths or lies below one of them.
bool in_scope(const std::vector<std::string>& scope, std::string_view path);

// The records of "ls-files -s -z --debug" output: each "<mode> <oid>
// <stage>\t<path>" as "update-index --index-info" reads it, prefixed with
// kIntentToAddMark for an entry added with "add -N" (a flag that listing
// cannot show otherwise and that record cannot put back).
inline constexpr char kIntentToAddMark = '+';
std::vector<std::string> split_index_listing(const std::string& out);

// The saved index's "ls-files -s" records of the scope's paths (every
// record for an empty scope, of a capsule that kept the whole index). Read
// here when `layout` knows the id length.
git_domain::Result<std::vector<std::string>> saved_index_records(const CapsuleSource& source, const GitCli& git,
                                                                 const std::vector<std::string>& scope,
                                                                 const RepoLayout* layout = nullptr);

// The index's "ls-files -s" records of the scope's paths, now.
git_domain::Result<std::vector<std::string>> scoped_index_records(const GitCli& git,
                                                                  const std::vector<std::string>& scope,
                                                                  const RepoLayout* layout = nullptr);

// The index entries of the scope's paths, now; and entries from records.
git_domain::Result<IndexEntries> read_scoped_index_entries(const GitCli& git, const std::vector<std::string>& scope,
                                                           const RepoLayout* layout = nullptr);
IndexEntries index_entries_of(const std::vector<std::string>& records);

// Puts the saved index entries of the scope's paths back (and removes the
// entries of those paths the saved index lacks); every other entry of the
// index stays as it is, so staging done since outside the scope is kept.
// Gives whether the index was written: a capsule that keeps its scope's
// entries alone writes nothing when they are already as saved.
// `current_records`: the scope's records in the index now, when the caller
// read them a moment ago (`scoped_index_records`).
git_domain::Result<bool> restore_scoped_index(const CapsuleSource& source, const GitCli& git,
                                              const RepoLayout& layout, const std::vector<std::string>& scope,
                                              const std::vector<std::string>* current_records = nullptr);

// Whether the capsule kept the index: whole, or the entries of its scope.
bool has_saved_index(const CapsuleSource& source);
// The time of the index file a capsule's saved index was read from, when
// the capsule records it (capsules from before it was recorded do not).
std::optional<struct timespec> saved_index_time(const CapsuleSource& source);

// ---- patches (saved_patch.cpp) ------------------------------------------------------

enum class PatchResult { Nothing, Applied, AlreadyPresent, Failed };

// Applies a saved patch. `base_known`: the target was just put exactly at the
// patch's base, so the patch is applied as it is. Otherwise a patch that
// "apply --reverse --check" accepts is already present and is skipped: a
// second application of a patch to repetitive content can land elsewhere
// and corrupt the file. A patch that does not apply is a failure, with
// git's standard error in `error`. So is a working-tree patch applied over
// a known base that did not leave each file it changes with the content it
// saved (git places a hunk wherever its lines fit): it landed on bytes
// other than its base, and the error names those files. Applied as saved,
// each file whose bytes on disk the capsule kept (`kept_bytes`, its entry
// "working-files") gets those bytes back where git wrote others for the same
// content.
struct PatchOutcome {
  PatchResult result = PatchResult::Nothing;
  std::optional<KvrError> error;
};
// An empty `patch_file`: git reads the patch from its input.
// `scope_read`: the entries of the paths the patch writes as the caller read
// them from the index, which tell whether the index gives those files
// attributes (while it is still that index file).
PatchOutcome apply_saved_patch(const GitCli& git, const std::filesystem::path& patch_file, std::string_view patch,
                               bool cached, bool base_known, std::string_view subject,
                               const std::optional<std::string>& kept_bytes = std::nullopt,
                               const ScopeEntries* scope_read = nullptr);

// Gives the tracked files a capsule kept byte for byte because git's
// checkout may write other bytes for them (its entry "clean-files", see
// capsule_layout.hpp) the bytes they had on disk, once the restore brought
// them to the index it put back: each one that git now stores as its
// entry's content, and stores as that content with the kept bytes too. A
// file git would store otherwise is left as the restore wrote it. Gives why
// a file could be left neither way.
std::optional<std::string> put_back_clean_files(const GitCli& git, const RepoLayout& layout, std::string_view entry);

// True for an empty patch or one of ASCII blanks only.
bool blank_patch(std::string_view patch);

// ---- untracked files of stash entries (capsule_stash.cpp) ---------------------------

// A run that stashed the working tree (switch-branch with stash) moved the
// user's untracked files into a stash entry the checkpoint does not know.
// Putting refs/stash back drops that entry, so a rollback first notes the
// entries made since the checkpoint and, once the tracked state is back,
// writes their untracked files into the working tree (never over anything;
// the dropped entries' objects are still in the repository). Tracked
// changes need no such care: the checkpoint's index and patches hold them.
std::vector<std::string> stash_entries_since(const CapsuleSource& source, const RepoLayout& layout);
void restore_untracked_of_stash_entries(const std::vector<std::string>& entries, const GitCli& git,
                                        const RepoLayout& layout, Findings& findings);

// An apply of the stash entry `stash` (apply, pop, or a branch made from
// it) wrote the untracked files the entry holds. Each of them still there
// with exactly the entry's bytes, untracked in the index now in place and
// not kept by the capsule as a file of before, is removed (with the folders
// it leaves empty), so a restore leaves the folder as it was and the entry
// can be applied again. One that was changed since is kept and named in a
// note. The entry itself keeps what was removed.
// With a `scope`, files outside it are not the capsule's to judge and stay.
void remove_untracked_of_applied_stash(const CapsuleSource& source, const std::string& stash, const GitCli& git,
                                       const RepoLayout& layout, Findings& findings,
                                       const std::optional<std::vector<std::string>>& scope = std::nullopt);

// ---- untracked files (capsule_untracked.cpp) ----------------------------------------

struct UntrackedDone {
  std::uint32_t entries = 0;     // every archive entry
  std::uint32_t collisions = 0;  // written beside an existing file
  std::uint32_t present = 0;     // already there with the same content
};
// Writes the archive's files and links below the worktree, never over
// anything: an existing different file gets the restored copy beside it
// (".restored", ".restored-2", ...). An entry that cannot be written is a
// failure line; a malformed archive or a path the validator refuses stops
// with that error.
git_domain::Result<UntrackedDone> restore_untracked(std::string_view archive, const RepoLayout& layout,
                                                    Findings& findings, Mode mode);

// The untracked files a capsule saved, read on first use: tells whether the
// file or link at a path of the working tree is kept there byte for byte (so
// replacing or deleting it loses nothing). A capsule without a readable
// archive keeps nothing.
class SavedUntrackedFiles {
 public:
  SavedUntrackedFiles(const checkpoint_store::CheckpointStore& checkpoints, std::string repository_id,
                      std::string capsule_id, std::filesystem::path worktree);
  bool keeps(const std::string& path);

 private:
  const checkpoint_store::CheckpointStore& checkpoints_;
  std::string repository_id_;
  std::string capsule_id_;
  std::filesystem::path worktree_;
  std::optional<std::map<std::string, checkpoint_store::tar::Member>> members_;
};

// The free path beside `relative` for a restored file (looked up without
// following links): ".restored", then ".restored-2" to ".restored-99", then
// ".restored-" and a UUID.
std::string collision_name(const std::filesystem::path& root, std::string_view relative);

// ---- what stood at the paths of a checkpoint of files (capsule_stood.cpp) ---------

// Puts back what stood at each path of a checkpoint of files: the bytes and
// executable bit of a file, a link's target, or nothing (the file is
// removed, with the folders it leaves empty). Paths already as saved are
// not touched. Never writes through a link or into a git folder.
void put_back_stood(const std::filesystem::path& top, const std::vector<checkpoint_store::working_files::Stood>& files,
                    Findings& findings);

// ---- operation state (capsule_markers.cpp) -----------------------------------------

struct OperationStateDone {
  std::uint32_t written = 0;  // files and folders written back (ones found already as saved are not counted)
  // Of those, git's notes of earlier commands (ORIG_HEAD, FETCH_HEAD): no
  // operation was unfinished because of them.
  std::vector<std::string> notes_written;
  std::uint32_t removed = 0;  // ones the capsule looked for and did not have, taken away
  std::vector<std::string> notes_removed;  // of those, git's notes of earlier commands
  // The capsule kept the whole set of an operation in progress; false for a
  // capsule written before that, which holds a few markers only.
  bool whole_set = false;
};
// Puts the operation in progress back as the capsule saw it: every state
// file and folder it saved is written back, every one it looked for and did
// not find is removed (so a merge, rebase or cherry-pick that stopped after
// the capsule is gone, and one stopped before it is whole again, MERGE_MODE
// and the rebase todo list included). What cannot be written or removed is a
// failure line. An older capsule's markers are written back and nothing is
// removed.
// A saved file that names an object in `missing` (see
// `missing_state_objects`) is not written back: git would fail on it where
// the user least expects (an abort that cannot apply its autostash), so it
// is named in a failure line instead.
OperationStateDone restore_operation_state(const CapsuleSource& source, const RepoLayout& layout,
                                           Findings& findings, const std::set<std::string>& missing = {});

// For an older capsule (see above) taken with no operation in progress while
// one is in progress now (a merge, cherry-pick, revert or rebase that
// stopped for conflicts): its state is removed from the git directory:
// markers, the automatic-merge record and the rebase and sequencer folders.
// Gives how many entries went; nothing to do for a capsule of the whole set.
std::uint32_t clear_operation_in_progress(const CapsuleSource& source, const RepoLayout& layout);

// One line per state file or folder that is not as the capsule saw it.
std::vector<std::string> operation_state_differences(const CapsuleSource& source, const RepoLayout& layout);

// ---- what still differs afterwards (capsule_compare.cpp) ----------------------------

// What differs between the repository and the capsule after putting it
// back: refs, HEAD, index bytes, stash list, an operation in progress, the
// untracked files the capsule kept, and
// branch settings added since. One line per difference; none means the
// repository is what the capsule recorded. Refs in `kept_refs` (and the
// settings of such a branch) were left in place on purpose and are skipped.
// `readings`: what the caller read since the last change, which the
// comparison takes instead of asking git again.
struct CompareReadings {
  const CurrentRefs* refs = nullptr;
  // "config --local --list" as it is now.
  const std::string* config_listing = nullptr;
  // The records of a scoped capsule's paths in the index as it is now.
  const std::vector<std::string>* scope_records = nullptr;
};
std::vector<std::string> differences_from_capsule(const CapsuleSource& source, const GitCli& git,
                                                  const RepoLayout& layout,
                                                  const std::set<std::string>& kept_refs = {},
                                                  const CompareReadings& readings = {});

}  // namespace operation_orchestrator::restore_detail
