// Capsule creation: capture a repository's state into a new capsule folder,
// then record its row.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <system_error>
#include <thread>

#include "checkpoint_store/checkpoint_store.hpp"
#include "checkpoint_store/config_sanitizer.hpp"
#include "checkpoint_store/operation_state.hpp"
#include "capture.hpp"
#include "git_calls.hpp"
#include "history_keep.hpp"
#include "index_copy.hpp"
#include "git_domain/atomic_file.hpp"
#include "git_domain/git_layout.hpp"
#include "git_domain/operations/capsule_kinds.hpp"
#include "git_domain/split.hpp"
#include "git_domain/text.hpp"
#include "git_domain/time.hpp"
#include "git_native_adapter/commit_tree.hpp"
#include "git_native_adapter/configuration_identity.hpp"
#include "git_native_adapter/index_stat.hpp"
#include "git_native_adapter/dot_git.hpp"
#include "git_native_adapter/whole_file.hpp"
#include "git_native_adapter/ops.hpp"
#include "git_native_adapter/redact.hpp"
#include "in_flight.hpp"
#include "last_error.hpp"
#include "saved_refs.hpp"
#include "seal.hpp"

namespace git_layout = git_domain::git_layout;

namespace checkpoint_store {

namespace fs = std::filesystem;
using git_domain::KvrError;

namespace {

using detail::last_error;

using capture::capture_file_modes;
using capture::capture_operation_state;
using capture::capture_patches;
using capture::capture_refs;
using capture::capture_untracked;
using capture::CapsuleWriter;
using capture::config_listing_key;
using capture::GitDirs;
using capture::GitEnv;
using capture::head_from_refs;
using capture::head_value;
using capture::HeadValues;
using capture::IndexCopy;
using capture::is_file;
using capture::known_config_listing;
using capture::list_untracked;
using capture::listed_refs;
using capture::listing_of;
using capture::remember_config_listing;
using capture::ScopedIndex;

// A scope names paths inside the working tree, at least one: an empty list
// would make the patches cover everything while the manifest promised
// nothing, and a path git refuses ("../x", "/etc") would leave the capsule
// without the changes it claims to keep.
git_domain::Status check_scope(const CaptureInput& input) {
  const auto refuse = [](std::string_view why) {
    return git_domain::fail(KvrError::invalid_input("a checkpoint scope " + std::string(why)));
  };
  // A listing of the whole tree's untracked files is not a scope's.
  if (input.scope_paths && input.untracked) return refuse("cannot be given with a whole-tree listing");
  if (!input.scope_paths) return {};
  if (input.scope_paths->empty()) return refuse("needs at least one path");
  for (const std::string& path : *input.scope_paths) {
    if (path.empty() || path.starts_with('/') || path.find('\0') != std::string::npos) {
      return refuse("takes only paths relative to the top of the working tree");
    }
    for (std::string_view part : git_domain::text::records(path, '/')) {
      if (part == "..") return refuse("takes only paths inside the working tree");
    }
  }
  return {};
}

// The pathspecs of a scoped capsule, after "--": each path matched as the
// exact name it is, never as a pattern ("*", ":(glob)x") or an option ("-x").
// Nothing for a whole-tree capsule.
std::vector<std::string> scope_pathspecs(const CaptureInput& input) {
  std::vector<std::string> out;
  if (!input.scope_paths) return out;
  out.push_back("--");
  for (const std::string& path : *input.scope_paths) out.push_back(":(literal)" + path);
  return out;
}

git_domain::Result<GitDirs> locate_git_dirs(const git_native_adapter::GitCli& git, const CaptureInput& input) {
  if (input.git_dir && input.common_dir && input.git_dir->is_absolute() && input.common_dir->is_absolute()) {
    // Made canonical as git's own answer is below, so the two compare
    // equal exactly when they are one folder.
    const auto canonical = [](const fs::path& path) {
      std::error_code ec;
      fs::path made = fs::weakly_canonical(path, ec);
      return ec ? path.lexically_normal() : made;
    };
    return GitDirs{canonical(*input.git_dir), canonical(*input.common_dir)};
  }
  KVR_TRY(git_calls::GitFolders folders, git_calls::git_folders(git));
  return GitDirs{std::move(folders.git_dir), std::move(folders.common_dir)};
}

// A git run of the capsule made beside the caller's own: the untracked
// listing and the unstaged patch each walk the working tree, and the
// configuration and ref listings need nothing the patches give. Each waits
// for a process of its own, so the capsule waits for the longest only.
class Beside {
 public:
  explicit Beside(std::function<git_domain::Result<git_calls::Output>()> run)
      : worker_([this, run = std::move(run)] { answer_.emplace(run()); }) {}
  git_domain::Result<git_calls::Output> take() {
    worker_.join();
    return std::move(*answer_);
  }

 private:
  std::optional<git_domain::Result<git_calls::Output>> answer_;
  std::jthread worker_;  // last: joined before the answer goes
};

struct VersionAndConfig {
  std::string git_version;
  std::optional<std::string> key;  // taken before git listed the configuration
  git_domain::Result<git_calls::Output> listing;
  bool known = false;  // the listing was kept under `key`
};

VersionAndConfig read_version_and_config(const git_native_adapter::GitCli& git, const GitDirs& dirs) {
  auto version = git_calls::version(git);
  std::string git_version = version ? *version : "unknown";
  std::optional<std::string> key = config_listing_key(git, git_version, dirs);
  if (std::optional<git_calls::Output> known = known_config_listing(git, key)) {
    return {std::move(git_version), std::move(key), std::move(*known), true};
  }
  auto listing = git_calls::run_allow_failure(git, {"config", "--local", "--list"});
  return {std::move(git_version), std::move(key), std::move(listing), false};
}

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
  if (type != CapsuleType::LightCheckpoint && type != CapsuleType::Standard) {
    return git_domain::fail(KvrError::invalid_input("capsule type " +
                                                    std::string(git_domain::operations::display_name(type)) +
                                                    " is reserved for a later phase"));
  }
  KVR_TRY_STATUS(check_scope(input));
  const std::string id = new_capsule_id(type);
  KVR_TRY(fs::path dir, capsule_dir(repository_id, id));
  const InFlightCapsule in_flight(id);
  // Held from making the refs that keep this capsule's history until its
  // row exists: the retention sweep would otherwise take them for refs of
  // a capsule that is gone.
  const std::shared_lock keeping(history_mutex());
  if (auto made = create_private_dirs(dir.parent_path()); !made) {
    return git_domain::fail(KvrError::store("cannot create capsule dir: " + made.error().message()));
  }
  if (::mkdir(dir.c_str(), kCapsuleFolderMode) != 0) {
    return git_domain::fail(KvrError::store("cannot create capsule dir: " + last_error().message()));
  }

  KVR_TRY(GitDirs dirs, locate_git_dirs(git, input));
  // The program's version, and the configuration listing the version and
  // the configuration files are known by: the first capsule of a program
  // asks git for both, one after the other, beside everything below up to
  // the listing's use; a later one finds both kept.
  std::optional<VersionAndConfig> version_and_config;
  std::jthread version_and_config_reader([&version_and_config, &git, &dirs] {
    version_and_config.emplace(read_version_and_config(git, dirs));
  });

  CapsuleWriter w(dir);
  auto head = read_file(git_layout::head(dirs.git_dir));
  if (!head) {
    return git_domain::fail(KvrError::operation_failed("checkpoint", "cannot read HEAD: " + head.error().message()));
  }
  KVR_TRY_STATUS(w.entry(capsule_entry::kHead, *head));
  KVR_TRY_STATUS(capture_refs(w, dirs));
  IndexCopy index_copy(dir, dirs, input);
  const std::vector<std::string> scope = scope_pathspecs(input);
  const ScopedIndex scoped_index(dir, git_calls::working_dir(git), index_copy, input);
  const GitEnv& env = scoped_index.env();
  std::optional<Beside> untracked;
  // The caller's whole-tree status may already have named the untracked
  // files: the capsule then takes them from it instead of walking the tree
  // once more.
  if (type == CapsuleType::Standard && !input.untracked && !scoped_index.nothing_untracked()) {
    untracked.emplace([&git, &scope, &env] { return list_untracked(git, scope, env); });
  }
  // A whole-tree capsule whose caller asks for the paths that differ reads
  // them first, and its patches cover those paths alone: the status's walk
  // is then the only walk of the tree, where the unstaged patch would make
  // its own. It comes after the index copy was opened, so a change of the
  // index in between is caught below like any other.
  std::optional<std::vector<std::string>> patch_scope;
  bool files_as_cached = index_copy.scope_files_as_cached(git_calls::working_dir(git));
  bool index_as_head = false;
  // The HEAD the capsule records, from the HEAD file and the refs it keeps.
  std::optional<HeadValues> head_values =
      head_from_refs(*head, input.ref_listing ? listed_refs(*input.ref_listing) : saved_refs(dir, nullptr));
  if (input.head_entries) {
    index_as_head = head_values && head_values->oid == input.head_entries->commit &&
                    index_copy.scope_entries_are(*input.head_entries);
  }
  // The working tree's side of a few plain files is read here rather than
  // by a git run, where nothing outside the tree can give them attributes.
  std::optional<capture::UnstagedHere> here;
  if (!files_as_cached && input.scope_paths && index_copy.scoped() &&
      git_native_adapter::attributes_outside_tree(dirs.git_dir, dirs.common_dir) == false) {
    here = index_copy.unstaged_here(git_calls::working_dir(git));
  }
  if (input.changed_paths != nullptr) {
    *input.changed_paths = std::nullopt;
    if (!input.scope_paths) {
      const std::optional<std::string> vouched = input.tracked_status ? input.tracked_status() : std::nullopt;
      if (auto changed = vouched ? capture::changed_tracked_paths_in(*vouched) : capture::changed_tracked_paths(git)) {
        // A submodule whose only change is files it does not track is
        // named by the whole tree's patch ("-dirty"), not by a status that
        // leaves untracked files out: with submodules about, the patches
        // stay the whole tree's.
        std::error_code ec;
        const bool submodules = fs::exists(git_calls::working_dir(git) / ".gitmodules", ec) || ec;
        if (!submodules) {
          // A patch of no paths is the empty patch; a side the status finds
          // nothing on is empty too.
          patch_scope = capture::literal_pathspecs(changed->paths);
          index_as_head = !changed->staged;
          files_as_cached = !changed->unstaged;
        }
        *input.changed_paths = std::move(changed->paths);
      }
    }
  }
  // Where git's own cache of the index's trees names HEAD's tree for the
  // whole index, nothing is staged anywhere (a whole-tree status read above
  // has told already). The commit's tree is read from the start of its
  // object, short of the checksum at its end: an id read wrong from a
  // damaged object is taken only were it exactly the tree the index caches,
  // which no damage makes.
  if (!index_as_head && !patch_scope && head_values && head_values->oid && input.object_id_bytes) {
    index_as_head = index_copy.whole_index_is(
        git_native_adapter::commit_tree::tree_of(git_layout::objects(dirs.common_dir), *head_values->oid),
        *input.object_id_bytes);
  }
  KVR_TRY_STATUS(capture_patches(w, git, patch_scope ? *patch_scope : scope, env, files_as_cached, index_as_head,
                                 here ? &*here : nullptr));
  KVR_TRY_STATUS(capture_operation_state(w, dirs));

  // What an undo writes back stays in the repository until the capsule
  // goes, however git's cleanup runs meanwhile; an operation that moves no
  // ref leaves all of it where it is but the staged content. What the
  // capsule names (its refs, HEAD, markers and staged patch) is written by
  // now: the refs that keep it are made beside the rest of the capsule,
  // with a list of checksums and notes of their own.
  const history::Scope keeps =
      input.history == CaptureInput::History::Keep ? history::Scope::Everything : history::Scope::StagedContent;
  // A capsule that never gets its row must not hold its commits for good.
  // Declared before the keeper, so it lets go only after the keeper ended.
  HoldUntilWritten hold(git, std::string());
  ChecksumList keep_checksums;
  std::vector<std::string> keep_notes;
  std::optional<std::string> history;
  std::vector<fs::path> kept_objects;
  std::optional<std::jthread> keeper(std::in_place, [&] {
    const bool kept =
        history::keep(git, dir, id, keeps, keep_checksums, keep_notes, git_layout::objects(dirs.common_dir), kept_objects)
            .has_value();
    if (kept) hold.until_written(keep_ref_of(id));
    history = kept ? kHistoryKeptByRefs : kHistoryNotKept;
  });
  KVR_TRY_STATUS(index_copy.check_still_current(git, dir, dirs));

  version_and_config_reader.join();
  const std::string git_version = std::move(version_and_config->git_version);
  KVR_TRY(git_calls::Output config, std::move(version_and_config->listing));
  if (!version_and_config->known) remember_config_listing(git, git_version, dirs, version_and_config->key, config);
  KVR_TRY_STATUS(w.entry(capsule_entry::kConfig, sanitize_config(git_domain::text::utf8_lossy(config.out))));
  KVR_TRY_STATUS(capture_file_modes(w, git, scope, env, config.out));

  std::vector<std::string> skipped;
  if (type == CapsuleType::Standard) {
    KVR_TRY_STATUS(capture_untracked(w, git,
                                     untracked            ? untracked->take()
                                     : input.untracked    ? listing_of(*input.untracked)
                                                          : listing_of({}),
                                     skipped));
  }
  keeper.reset();
  w.checksums().insert(w.checksums().end(), keep_checksums.begin(), keep_checksums.end());
  w.notes().insert(w.notes().end(), keep_notes.begin(), keep_notes.end());

  // Every git run that read the scope's own index has ended.
  scoped_index.remove();
  // The index copy (and its flush) ran beside everything above.
  KVR_TRY_STATUS(index_copy.finish(w));

  CapsuleManifest manifest;
  manifest.id = id;
  manifest.repository_id = std::string(repository_id);
  manifest.type = type;
  manifest.label = std::string(label);
  manifest.created_at = git_domain::time::iso_now();
  manifest.created_by = created_by;
  manifest.operation_id = operation_id;
  if (!head_values) {
    head_values = HeadValues{head_value(git, {"symbolic-ref", "HEAD"}), head_value(git, {"rev-parse", "HEAD"})};
  }
  manifest.head_ref = std::move(head_values->ref);
  manifest.head_oid = std::move(head_values->oid);
  manifest.domains = domains_of(type);
  manifest.git_version = git_version;
  manifest.skipped_untracked = std::move(skipped);
  manifest.notes = std::move(w.notes());
  manifest.history = std::move(history);
  if (input.scope_paths) {
    manifest.scope_paths.emplace();
    for (const std::string& path : *input.scope_paths) {
      manifest.scope_paths->push_back(git_domain::text::path_to_text(path));
    }
  }

  if (!kept_objects.empty()) kept_objects.push_back(git_layout::objects(dirs.common_dir));
  KVR_TRY(RecoveryCapsule capsule, seal_capsule(*this, dir, w, manifest, retention_days, kept_objects));
  hold.written();
  return capsule;
}


git_domain::Result<RecoveryCapsule> CheckpointStore::create_files(const git_native_adapter::GitCli& git,
                                                                  std::string_view repository_id,
                                                                  std::string_view label, CapsuleCreatedBy created_by,
                                                                  std::optional<std::string> operation_id,
                                                                  std::optional<std::uint32_t> retention_days,
                                                                  const std::vector<working_files::Stood>& files,
                                                                  const FilesCheckpointReading& reading) {
  if (files.empty()) return git_domain::fail(KvrError::invalid_input("a checkpoint of files needs at least one path"));
  CaptureInput scope;
  scope.scope_paths.emplace();
  for (const working_files::Stood& file : files) scope.scope_paths->push_back(file.path);
  KVR_TRY_STATUS(check_scope(scope));
  const CapsuleType type = CapsuleType::LightCheckpoint;
  const std::string id = new_capsule_id(type);
  KVR_TRY(fs::path dir, capsule_dir(repository_id, id));
  const InFlightCapsule in_flight(id);
  if (auto made = create_private_dirs(dir.parent_path()); !made) {
    return git_domain::fail(KvrError::store("cannot create capsule dir: " + made.error().message()));
  }
  if (::mkdir(dir.c_str(), kCapsuleFolderMode) != 0) {
    return git_domain::fail(KvrError::store("cannot create capsule dir: " + last_error().message()));
  }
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

  return seal_capsule(*this, dir, w, manifest, retention_days);
}

}  // namespace checkpoint_store
