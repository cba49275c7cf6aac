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

// Room for the entries of a large index, listed to compare two of them.
constexpr std::uint64_t kIndexListingCap = 512ull * 1024 * 1024;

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
using capture::is_file;
using capture::known_config_listing;
using capture::list_untracked;
using capture::listed_refs;
using capture::listing_of;
using capture::remember_config_listing;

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

// Copies the index into the capsule beside the work that follows: a large
// working tree's index runs to megabytes, and reading, hashing, writing and
// flushing it takes as long as a diff. The file is opened before any of
// those runs start, so the copy holds the bytes of that moment even when a
// diff then writes a refreshed index in its place (git replaces the file, it
// never rewrites it in place).
//
// A capsule scoped to named paths keeps only what a restore of those paths
// writes back: an index of their entries, built from the very bytes read
// here (which the scope's patches and untracked listing then read too, see
// ScopedIndex below), a file of a few hundred bytes where the whole index of
// a large tree is megabytes to write and flush. Without a known id length,
// or of an index this reader does not know fully, the whole file is kept.
class IndexCopy {
 public:
  IndexCopy(const fs::path& capsule, const GitDirs& dirs, const CaptureInput& input) {
    const fs::path index = git_layout::index(dirs.git_dir);
    present_ = is_file(index);
    if (!present_) return;
    // Read here (from the page cache, in milliseconds even for a large
    // tree's index). Written and flushed beside what follows.
    auto read = git_native_adapter::whole_file::read(index, git_native_adapter::whole_file::kIndexLimit);
    if (read) reading_.emplace(std::move(*read));
    if (!reading_) {
      read_status_ = git_domain::fail(KvrError::store("cannot read index: " + read.error()));
      return;
    }
    opened_ = reading_->stat();
    bytes_ = reading_->bytes();
    if (input.scope_paths && input.object_id_bytes) {
      scoped_ = git_native_adapter::index_stat::scoped_index(bytes_, opened_.st_mtim.tv_sec, *input.scope_paths,
                                                             *input.object_id_bytes);
      if (scoped_) {
        scope_ = *input.scope_paths;
        hash_bytes_ = *input.object_id_bytes;
        // Small: written here, flushed with the rest of the capsule.
        status_ = write_entry(capsule, capsule_entry::kScopedIndex, scoped_->bytes, checksums_);
        return;
      }
    }
    // The index written ahead, when it holds these very bytes: moved in,
    // already flushed (the capsule's flush covers its new name).
    if (input.prepared_index) {
      if (auto prepared = input.prepared_index->take(git_native_adapter::whole_file::identity_of(opened_, bytes_))) {
        const fs::path target = capsule / fs::path(std::string(capsule_entry::kIndex));
        if (::rename(prepared->file.c_str(), target.c_str()) == 0) {
          checksums_.emplace_back(std::string(capsule_entry::kIndex), std::move(prepared->sha256));
          return;
        }
      }
    }
    worker_ = std::jthread([this, capsule] { status_ = write(capsule); });
  }

  // Whether every tracked file of the scope is, as its entry's cached data
  // shows beyond doubt (git's own first judgement, the same one its diff
  // makes), the content of its entry: false when anything is unusual or no
  // scoped copy was made.
  [[nodiscard]] bool scope_files_as_cached(const fs::path& top) const {
    if (!scoped_) return false;
    const auto entries = git_native_adapter::index_stat::entries(scoped_->bytes, hash_bytes_, in_scope());
    if (!entries) return false;
    return std::ranges::all_of(*entries, [&](const git_native_adapter::index_stat::Entry& entry) {
      return git_native_adapter::index_stat::matches_disk(entry, top, opened_.st_mtim);
    });
  }

  // Whether the index's entries of the scope are exactly `head`'s: every
  // path of the scope is one `head` names, each entry at or below them is
  // one of those at stage 0 with HEAD's mode and object, and HEAD's file at
  // each of them has its entry. False when anything is unusual or no scoped
  // copy was made.
  [[nodiscard]] bool scope_entries_are(const HeadEntries& head) const {
    if (!scoped_) return false;
    if (!std::ranges::all_of(scope_, [&](const std::string& path) { return head.at.contains(path); })) return false;
    const auto entries = git_native_adapter::index_stat::entries(scoped_->bytes, hash_bytes_, in_scope());
    if (!entries) return false;
    std::size_t matched = 0;
    for (const git_native_adapter::index_stat::Entry& entry : *entries) {
      const auto found = head.at.find(entry.path);
      if (found == head.at.end() || !found->second || entry.stage != 0 || entry.intent_to_add ||
          entry.mode != found->second->first || entry.oid != found->second->second) {
        return false;
      }
      ++matched;
    }
    const auto files = std::ranges::count_if(scope_, [&](const std::string& path) {
      return head.at.find(path)->second.has_value();
    });
    return matched == static_cast<std::size_t>(files);
  }

  // Whether the whole index holds the tree `tree` names, as git's own cache
  // of the index's trees says (intended additions aside, which no tree
  // holds): false when that cache is out of date or unknown.
  [[nodiscard]] bool whole_index_is(const std::optional<std::string>& tree, std::size_t hash_bytes) const {
    if (!present_ || !reading_ || !tree) return false;
    const auto cached = git_native_adapter::index_stat::whole_tree(bytes_, hash_bytes);
    return cached && *cached == *tree;
  }

  // The unstaged patch of the scope, written here from the scope's entries
  // and the files (see unstaged_patch_here); none without a scoped copy.
  [[nodiscard]] std::optional<capture::UnstagedHere> unstaged_here(const fs::path& top) const {
    if (!scoped_) return std::nullopt;
    return capture::unstaged_patch_here(top, bytes_, scoped_->bytes, scope_, hash_bytes_);
  }

  // The index of the scope's entries the capsule keeps, when it keeps one.
  [[nodiscard]] const git_native_adapter::index_stat::ScopedIndex* scoped() const {
    return scoped_ ? &*scoped_ : nullptr;
  }

  // Whether the index the copy holds is still the repository's once the
  // changes were read: they were read against the index in place then,
  // and a copy older than them would put back an index they do not fit (an
  // edit staged meanwhile would be in neither). A file replaced only to
  // refresh its cached data still lists the same entries; for a scoped
  // copy, the same entries of the scope's paths.
  git_domain::Status check_still_current(const git_native_adapter::GitCli& git, const fs::path& capsule,
                                         const GitDirs& dirs) {
    if (worker_.joinable()) worker_.join();
    KVR_TRY_STATUS(read_status_);
    KVR_TRY_STATUS(status_);
    if (!present_) return {};
    struct stat now{};
    if (::stat((git_layout::index(dirs.git_dir)).c_str(), &now) == 0 && now.st_dev == opened_.st_dev &&
        now.st_ino == opened_.st_ino && now.st_size == opened_.st_size &&
        now.st_mtim.tv_sec == opened_.st_mtim.tv_sec && now.st_mtim.tv_nsec == opened_.st_mtim.tv_nsec) {
      return {};
    }
    const auto changed = [] {
      return git_domain::fail(KvrError::operation_failed(
          "checkpoint", "the index changed while the checkpoint was being taken; nothing was changed, try again"));
    };
    if (scoped_) {
      auto current =
          git_native_adapter::whole_file::read(git_layout::index(dirs.git_dir), git_native_adapter::whole_file::kIndexLimit);
      if (!current) return changed();
      const auto saved_entries = git_native_adapter::index_stat::entries(scoped_->bytes, hash_bytes_, in_scope());
      const auto current_entries =
          git_native_adapter::index_stat::entries(current->bytes(), hash_bytes_, in_scope());
      const auto same = [](const git_native_adapter::index_stat::Entry& a,
                           const git_native_adapter::index_stat::Entry& b) {
        return a.path == b.path && a.mode == b.mode && a.oid == b.oid && a.stage == b.stage &&
               a.intent_to_add == b.intent_to_add;
      };
      if (saved_entries && current_entries && std::ranges::equal(*saved_entries, *current_entries, same)) return {};
      return changed();
    }
    const std::vector<std::string> args = {"ls-files", "-s", "-z"};
    auto saved = git_calls::run_capped_with(
        git, args, {{"GIT_INDEX_FILE", (capsule / capsule_entry::kIndex).string()}, {"GIT_OPTIONAL_LOCKS", "0"}},
        kIndexListingCap);
    auto current = git_calls::run_capped_with(git, args, {{"GIT_OPTIONAL_LOCKS", "0"}}, kIndexListingCap);
    if (saved && current && saved->out == current->out) return {};
    return changed();
  }

  // Waits for the copy and adds its entries to the capsule's list.
  git_domain::Status finish(CapsuleWriter& w) {
    if (worker_.joinable()) worker_.join();
    KVR_TRY_STATUS(read_status_);
    KVR_TRY_STATUS(status_);
    w.checksums().insert(w.checksums().end(), checksums_.begin(), checksums_.end());
    git_domain::json::Json metadata = git_domain::json::Json::object();
    metadata["present"] = present_;
    if (scoped_) metadata["entries"] = "scope";
    // The time of the index file the whole copy was read from (a scoped
    // copy caches no file data). The file data its entries cache is judged
    // against that time (an entry cached in its very second may hide a
    // change made in that second), and an index written back from the copy
    // would otherwise carry a time of its own.
    if (present_ && !scoped_) {
      metadata["written_at"] = {{"seconds", static_cast<std::int64_t>(opened_.st_mtim.tv_sec)},
                                {"nanoseconds", static_cast<std::int64_t>(opened_.st_mtim.tv_nsec)}};
    }
    return w.entry(capsule_entry::kIndexMetadata, dump_indented(metadata));
  }

 private:
  // The entries at or below a path of the scope (the scoped copy also holds
  // one below each folder above them, which git needs and which are not
  // the capsule's).
  [[nodiscard]] std::function<bool(std::string_view)> in_scope() const {
    return [this](std::string_view name) {
      return std::ranges::any_of(scope_, [name](const std::string& path) {
        return name.starts_with(path) && (name.size() == path.size() || name[path.size()] == '/');
      });
    };
  }

  git_domain::Status write(const fs::path& capsule) {
    KVR_TRY_STATUS(write_entry(capsule, capsule_entry::kIndex, bytes_, checksums_));
    // Flushed here too, while the diffs run: the capsule's final flush then
    // finds it already on disk.
    return fsync_path(capsule / capsule_entry::kIndex, false);
  }

  bool present_ = false;
  struct stat opened_{};
  std::optional<git_native_adapter::whole_file::Reading> reading_;
  std::string_view bytes_;
  std::optional<git_native_adapter::index_stat::ScopedIndex> scoped_;
  std::vector<std::string> scope_;
  std::size_t hash_bytes_ = 0;
  git_domain::Status read_status_;
  git_domain::Status status_;
  ChecksumList checksums_;
  std::jthread worker_;  // last: joined before the rest goes
};

// A scoped capsule's patches and untracked listing ask git about a few
// paths, yet git loads the whole index for each: of a large tree, tens of
// megabytes of entries, the longest part of such a capsule. They read
// instead the index of the scope's entries the capsule keeps (and those git
// consults on the way to them), built from the bytes of the index in place,
// so what they read is what the capsule holds; the check that the index did
// not change meanwhile stands as before. git reads a copy of it in the
// capsule's private folder (a refreshing diff may write its own over it),
// gone before the capsule is counted and made to exist. Without a scope, a
// known id length or an index this reader knows fully, git reads the index
// itself.
class ScopedIndex {
 public:
  ScopedIndex(const fs::path& capsule, const fs::path& top, const IndexCopy& copy, const CaptureInput& input) {
    const git_native_adapter::index_stat::ScopedIndex* made = copy.scoped();
    if (!input.scope_paths || made == nullptr) return;
    const fs::path file = capsule / "scope-index";
    if (!git_domain::atomic_file::write_unsynced(file, made->bytes, kCapsuleFileMode)) return;
    file_ = file;
    env_ = {{"GIT_INDEX_FILE", file.string()}};
    // Whether git's listing of untracked files in scope is certainly empty:
    // each path is missing, or is a tracked name and no folder on disk (git
    // lists nothing for a tracked file, and looks below a path only when it
    // is a folder; a link in the way leaves nothing for it to find either).
    nothing_untracked_ = true;
    for (std::size_t k = 0; k < input.scope_paths->size() && nothing_untracked_; ++k) {
      nothing_untracked_ =
          !git_native_adapter::index_stat::untracked_may_stand(top, (*input.scope_paths)[k], made->tracked[k]);
    }
  }
  ScopedIndex(const ScopedIndex&) = delete;
  ScopedIndex& operator=(const ScopedIndex&) = delete;
  ~ScopedIndex() { remove(); }

  [[nodiscard]] const GitEnv& env() const { return env_; }
  [[nodiscard]] bool nothing_untracked() const { return nothing_untracked_; }

  // Removes the file and the lock a refreshing diff may have left beside it.
  void remove() const {
    if (file_.empty()) return;
    std::error_code ignored;
    fs::remove(file_, ignored);
    fs::remove(fs::path(file_.string() + ".lock"), ignored);
  }

 private:
  fs::path file_;
  GitEnv env_;
  bool nothing_untracked_ = false;
};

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
