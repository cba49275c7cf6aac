// Capsule creation: capture a repository's state into a new capsule folder,
// then record its row.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "checkpoint_store/checkpoint_store.hpp"
#include "checkpoint_store/config_sanitizer.hpp"
#include "checkpoint_store/operation_state.hpp"
#include "checkpoint_store/tar.hpp"
#include "git_calls.hpp"
#include "history_keep.hpp"
#include "git_domain/atomic_file.hpp"
#include "git_domain/operations/capsule_kinds.hpp"
#include "git_domain/sha256.hpp"
#include "git_domain/split.hpp"
#include "git_domain/text.hpp"
#include "git_domain/time.hpp"
#include "git_native_adapter/index_stat.hpp"
#include "git_native_adapter/whole_file.hpp"
#include "git_native_adapter/ops.hpp"
#include "git_native_adapter/redact.hpp"
#include "in_flight.hpp"
#include "last_error.hpp"
#include "saved_refs.hpp"

namespace checkpoint_store {

namespace fs = std::filesystem;
using git_domain::KvrError;

namespace {

// Patches must apply later whatever the user's configuration says: no colour
// codes, the standard a/ and b/ prefixes (diff.noprefix, mnemonic prefixes),
// and submodule changes as commit lines rather than logs. Whole object ids
// name the staged content the capsule keeps in the repository.
const std::vector<std::string> kPatchOptions = {"--binary",         "--full-index",     "--no-color",
                                                "--src-prefix=a/", "--dst-prefix=b/", "--submodule=short"};

// Room for the entries of a large index, listed to compare two of them.
constexpr std::uint64_t kIndexListingCap = 512ull * 1024 * 1024;

// The runner's usual 8 MiB output cap is too small for the patches of a
// large working tree (a few modified binaries exceed it) and for the
// untracked listing of a big tree; hitting it would block every risky
// operation there. These caps still bound what a capsule holds in memory.
constexpr std::uint64_t kPatchCap = 1024ull * 1024 * 1024;
constexpr std::uint64_t kUntrackedListingCap = 256ull * 1024 * 1024;

using detail::last_error;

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

bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// The first `count` characters of a text.
std::string first_chars(std::string_view text, std::size_t count) {
  return std::string(text.substr(0, git_domain::text::char_prefix_bytes(text, count)));
}

std::string indented_present(bool present) {
  git_domain::json::Json object = git_domain::json::Json::object();
  object["present"] = present;
  return dump_indented(object);
}

git_domain::Status write_json_file(const fs::path& path, std::string_view bytes, std::string_view what) {
  auto written = git_domain::atomic_file::write(path, bytes, kCapsuleFileMode);
  if (!written) return git_domain::fail(KvrError::store("cannot write " + std::string(what) + ": " + written.error().message()));
  return {};
}

// Flushes everything written below the capsule folder before its row makes
// the capsule exist: an operation may change the repository right after
// this returns, and a power loss must not leave a row over empty files.
// Only the capsule's own files, its folders and the folder entry that names
// it are flushed; flushing the whole file system would wait for every other
// program's writes too.
git_domain::Status fsync_path(const fs::path& path, bool folder) {
  const int fd = ::open(path.c_str(), (folder ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return git_domain::fail(KvrError::store("cannot write capsule: " + last_error().message()));
  const int rc = ::fsync(fd);
  const std::error_code ec = rc == 0 ? std::error_code() : last_error();
  ::close(fd);
  if (ec) return git_domain::fail(KvrError::store("cannot write capsule: " + ec.message()));
  return {};
}

git_domain::Status flush_capsule(const fs::path& dir) {
  std::error_code ec;
  std::vector<fs::path> folders{dir};
  for (fs::recursive_directory_iterator it(dir, fs::directory_options::none, ec), end; !ec && it != end;
       it.increment(ec)) {
    const auto kind = it->symlink_status(ec).type();
    if (ec) break;
    if (kind == fs::file_type::directory) {
      folders.push_back(it->path());
    } else if (kind == fs::file_type::regular) {
      KVR_TRY_STATUS(fsync_path(it->path(), false));
    }
  }
  if (ec) return git_domain::fail(KvrError::store("cannot write capsule: " + ec.message()));
  // Deepest folders first, so each folder's entry is durable before the
  // folder that names it.
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) KVR_TRY_STATUS(fsync_path(*it, true));
  return fsync_path(dir.parent_path(), true);
}

using GitEnv = std::vector<std::pair<std::string, std::string>>;

struct GitDirs {
  fs::path git_dir;     // HEAD, index, logs/HEAD, operation state
  fs::path common_dir;  // refs, packed-refs, logs/refs
  [[nodiscard]] bool linked() const { return git_dir != common_dir; }
};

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

class CapsuleWriter {
 public:
  CapsuleWriter(fs::path dir) : dir_(std::move(dir)) {}

  git_domain::Status entry(std::string_view name, std::string_view bytes) {
    return write_entry(dir_, name, bytes, checksums_);
  }

  [[nodiscard]] const fs::path& dir() const { return dir_; }
  ChecksumList& checksums() { return checksums_; }
  std::vector<std::string>& notes() { return notes_; }

 private:
  fs::path dir_;
  ChecksumList checksums_;
  std::vector<std::string> notes_;
};

git_domain::Status capture_refs(CapsuleWriter& w, const GitDirs& dirs) {
  KVR_TRY_STATUS(copy_tree(dirs.common_dir / "refs", w.dir() / capsule_entry::kRefsFolder, w.checksums()));
  // A linked worktree keeps its own per-worktree refs (bisect, rewritten,
  // worktree) in its git directory, under the same names.
  if (dirs.linked()) {
    KVR_TRY_STATUS(copy_tree(dirs.git_dir / "refs", w.dir() / capsule_entry::kRefsFolder, w.checksums()));
  }

  const fs::path packed = dirs.common_dir / "packed-refs";
  if (is_file(packed)) {
    auto bytes = read_file(packed);
    if (!bytes) return git_domain::fail(KvrError::store("cannot read packed-refs: " + bytes.error().message()));
    KVR_TRY_STATUS(w.entry(capsule_entry::kPackedRefs, *bytes));
  }

  if (dirs.linked()) {
    // The common logs/HEAD is the main worktree's HEAD reflog; this
    // worktree's own is in its git directory.
    KVR_TRY_STATUS(
        copy_tree(dirs.common_dir / "logs", w.dir() / capsule_entry::kReflogsFolder, w.checksums(), {"HEAD"}));
    KVR_TRY_STATUS(copy_tree(dirs.git_dir / "logs", w.dir() / capsule_entry::kReflogsFolder, w.checksums()));
  } else if (is_folder(dirs.git_dir / "logs")) {
    KVR_TRY_STATUS(copy_tree(dirs.git_dir / "logs", w.dir() / capsule_entry::kReflogsFolder, w.checksums()));
  }
  return {};
}

// Copies the index into the capsule beside the work that follows: a large
// working tree's index runs to megabytes, and reading, hashing, writing and
// flushing it takes as long as a diff. The file is opened before any of
// those runs start, so the copy holds the bytes of that moment even when a
// diff then writes a refreshed index in its place (git replaces the file, it
// never rewrites it in place).
class IndexCopy {
 public:
  IndexCopy(const fs::path& capsule, const GitDirs& dirs) {
    const fs::path index = dirs.git_dir / "index";
    present_ = is_file(index);
    if (!present_) return;
    // Read here (from the page cache, in milliseconds even for a large
    // tree's index): a scoped capsule builds its small index from these
    // very bytes before its patches start. Written and flushed beside them.
    auto read = git_native_adapter::whole_file::read(index, git_native_adapter::whole_file::kIndexLimit);
    if (read) reading_.emplace(std::move(*read));
    if (!reading_) {
      read_status_ = git_domain::fail(KvrError::store("cannot read index: " + read.error()));
    } else {
      opened_ = reading_->stat();
      bytes_ = reading_->bytes();
    }
    if (read_status_) worker_ = std::jthread([this, capsule] { status_ = write(capsule); });
  }

  // The bytes copied, and the second of their file's last change, once
  // they were read; none when there is no index or it could not be read.
  [[nodiscard]] const std::string_view* bytes() const { return present_ && reading_ ? &bytes_ : nullptr; }
  [[nodiscard]] std::int64_t written_seconds() const { return opened_.st_mtim.tv_sec; }

  // Whether the index the copy holds is still the repository's once the
  // changes were read: they were read against the index in place then,
  // and a copy older than them would put back an index they do not fit (an
  // edit staged meanwhile would be in neither). A file replaced only to
  // refresh its cached data still lists the same entries.
  git_domain::Status check_still_current(const git_native_adapter::GitCli& git, const fs::path& capsule,
                                         const GitDirs& dirs) {
    if (worker_.joinable()) worker_.join();
    KVR_TRY_STATUS(read_status_);
    KVR_TRY_STATUS(status_);
    if (!present_) return {};
    struct stat now{};
    if (::stat((dirs.git_dir / "index").c_str(), &now) == 0 && now.st_dev == opened_.st_dev &&
        now.st_ino == opened_.st_ino && now.st_size == opened_.st_size &&
        now.st_mtim.tv_sec == opened_.st_mtim.tv_sec && now.st_mtim.tv_nsec == opened_.st_mtim.tv_nsec) {
      return {};
    }
    const std::vector<std::string> args = {"ls-files", "-s", "-z"};
    auto saved = git_calls::run_capped_with(
        git, args, {{"GIT_INDEX_FILE", (capsule / capsule_entry::kIndex).string()}, {"GIT_OPTIONAL_LOCKS", "0"}},
        kIndexListingCap);
    auto current = git_calls::run_capped_with(git, args, {{"GIT_OPTIONAL_LOCKS", "0"}}, kIndexListingCap);
    if (saved && current && saved->out == current->out) return {};
    return git_domain::fail(KvrError::operation_failed(
        "checkpoint", "the index changed while the checkpoint was being taken; nothing was changed, try again"));
  }

  // Waits for the copy and adds its entries to the capsule's list.
  git_domain::Status finish(CapsuleWriter& w) {
    if (worker_.joinable()) worker_.join();
    KVR_TRY_STATUS(read_status_);
    KVR_TRY_STATUS(status_);
    w.checksums().insert(w.checksums().end(), checksums_.begin(), checksums_.end());
    return w.entry(capsule_entry::kIndexMetadata, indented_present(present_));
  }

 private:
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
  git_domain::Status read_status_;
  git_domain::Status status_;
  ChecksumList checksums_;
  std::jthread worker_;  // last: joined before the rest goes
};

git_domain::Status capture_patches(CapsuleWriter& w, const git_native_adapter::GitCli& git,
                                   const std::vector<std::string>& scope, const GitEnv& env) {
  std::vector<std::string> staged_args = {"diff", "--cached"};
  staged_args.insert(staged_args.end(), kPatchOptions.begin(), kPatchOptions.end());
  staged_args.insert(staged_args.end(), scope.begin(), scope.end());
  std::vector<std::string> unstaged_args = {"diff"};
  unstaged_args.insert(unstaged_args.end(), kPatchOptions.begin(), kPatchOptions.end());
  unstaged_args.insert(unstaged_args.end(), scope.begin(), scope.end());
  // The two diffs read different things (the index against HEAD's tree,
  // the working tree against the index) and neither needs the other's
  // answer: side by side, the capsule waits for the longer one only.
  std::optional<git_domain::Result<git_calls::Output>> staged_run;
  std::optional<git_domain::Result<git_calls::Output>> unstaged_run;
  {
    std::jthread beside(
        [&] { staged_run.emplace(git_calls::run_allow_failure_capped_with(git, staged_args, env, kPatchCap)); });
    unstaged_run.emplace(git_calls::run_allow_failure_capped_with(git, unstaged_args, env, kPatchCap));
  }
  KVR_TRY(git_calls::Output staged, std::move(*staged_run));
  if (staged.succeeded()) {
    KVR_TRY_STATUS(w.entry(capsule_entry::kStagedPatch, staged.out));
  } else {
    KVR_TRY_STATUS(w.entry(capsule_entry::kStagedPatch, ""));
    w.notes().push_back("staged.patch could not be computed (" +
                        first_chars(git_native_adapter::redact::redact(staged.err), 120) +
                        "); staged state is preserved via index.original only");
  }

  KVR_TRY(git_calls::Output unstaged, std::move(*unstaged_run));
  if (!unstaged.succeeded()) {
    // An index git cannot read (the state an index repair starts from)
    // defines no changes to compare; the capsule keeps its bytes and says
    // plainly what it lacks.
    auto index_readable = git_calls::run_allow_failure(git, {"ls-files", "--stage", "--", ":(exclude)*"});
    if (index_readable && !index_readable->succeeded()) {
      KVR_TRY_STATUS(w.entry(capsule_entry::kUnstagedPatch, ""));
      w.notes().push_back("unstaged.patch could not be computed: the index is unreadable; changes to tracked files "
                          "are not in this capsule");
      return {};
    }
    // Nothing else in the capsule holds changes to tracked files (the
    // archive keeps untracked files only): a checkpoint without them would
    // let the operation destroy work it claims to keep.
    return git_domain::fail(KvrError::operation_failed(
        "checkpoint", "the unstaged changes of tracked files could not be saved (" +
                          first_chars(git_native_adapter::redact::redact(unstaged.err), 200) +
                          "); the checkpoint was not created"));
  }
  KVR_TRY_STATUS(w.entry(capsule_entry::kUnstagedPatch, unstaged.out));
  return {};
}

// Whether git compares the executable bit of tracked files with the file
// system (core.fileMode), as the repository's own configuration listing
// ("config --local --list") sets it; nothing when it does not say.
std::optional<bool> file_mode_setting(std::string_view listing) {
  std::optional<bool> out;
  for (std::string_view line : git_domain::text::records(listing, '\n')) {
    if (line == "core.filemode") {
      out = true;  // a key without a value is true
      continue;
    }
    if (!line.starts_with("core.filemode=")) continue;
    const std::string value = git_domain::text::ascii_lower(git_domain::text::trim(line.substr(14)));
    out = !(value.empty() || value == "false" || value == "no" || value == "off" || value == "0");
  }
  return out;
}

// More tracked files than this whose executable bit differs from the index
// means a file system that keeps no such bit (every file looks executable):
// there is nothing of the user's to keep, and setting the bit back would
// fail for each of them.
constexpr std::size_t kFileModeLimit = 10000;

// The executable bit of tracked files as the file system has it, where it
// differs from the index. Where git looks at that bit, the unstaged patch
// carries such a difference as a mode change; where it does not
// (core.fileMode false), git sees no change at all, and a file rewritten by
// the operation would come back from the index without the bit the user
// set. Entry "file-modes": "<mode> <path>" records, each ended by a NUL,
// mode 100755 or 100644 as the file is on disk.
git_domain::Status capture_file_modes(CapsuleWriter& w, const git_native_adapter::GitCli& git,
                                      const std::vector<std::string>& scope, const GitEnv& env,
                                      std::string_view config_listing) {
  if (file_mode_setting(config_listing).value_or(false)) return {};
  std::vector<std::string> args = {"-c", "core.fileMode=true", "diff-files", "--raw", "-z", "--ignore-submodules"};
  args.insert(args.end(), scope.begin(), scope.end());
  auto listed = git_calls::run_allow_failure_capped_with(git, args, env, kPatchCap);
  if (!listed || !listed->succeeded()) {
    const std::string why = listed ? listed->err : listed.error().what_happened();
    w.notes().push_back("file modes could not be read (" + first_chars(git_native_adapter::redact::redact(why), 120) +
                        "); executable bits are not in this capsule");
    return {};
  }
  // ":<old mode> <new mode> <old id> <new id> <status>" NUL "<path>" NUL
  std::string records;
  std::size_t count = 0;
  const std::vector<std::string_view> fields = git_domain::text::terminated(listed->out, '\0');
  for (std::size_t i = 0; i + 1 < fields.size(); i += 2) {
    const std::string_view meta = fields[i];
    const std::string_view path = fields[i + 1];
    if (meta.size() < 15 || meta[0] != ':') continue;
    const std::string_view before = meta.substr(1, 6);
    const std::string_view now = meta.substr(8, 6);
    const bool regular_both = (before == "100644" || before == "100755") && (now == "100644" || now == "100755");
    if (!regular_both || before == now || path.empty()) continue;
    if (++count > kFileModeLimit) {
      w.notes().push_back("file modes not kept: more than " + std::to_string(kFileModeLimit) +
                          " tracked files differ from the index in their executable bit");
      return {};
    }
    records += std::string(now) + " " + std::string(path);
    records.push_back('\0');
  }
  if (records.empty()) return {};
  return w.entry(capsule_entry::kFileModes, records);
}

// Every file and folder of an operation in progress (see operation_state.hpp).
// One that is there but cannot be read is left out of the list of names
// looked for, so no restore removes it on this capsule's word.
git_domain::Status capture_operation_state(CapsuleWriter& w, const GitDirs& dirs) {
  namespace state = operation_state;
  bool wrote = false;
  std::string looked_for;
  for (std::string_view name : state::kFiles) {
    const fs::path file = dirs.git_dir / std::string(name);
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(file, ec))) {
      looked_for += std::string(name) + "\n";
      continue;
    }
    std::expected<std::string, std::error_code> bytes = std::unexpected(std::error_code());
    if (is_file(file)) bytes = read_file(file, /*no_follow=*/true);
    if (!bytes) {
      w.notes().push_back("operation state file " + std::string(name) + " could not be saved");
      continue;
    }
    KVR_TRY_STATUS(w.entry(std::string(state::kPrefix) + std::string(name), *bytes));
    looked_for += std::string(name) + "\n";
    wrote = true;
  }
  for (std::string_view folder : state::kFolders) {
    const fs::path top = dirs.git_dir / std::string(folder);
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(top, ec))) {
      looked_for += std::string(folder) + "/\n";
      continue;
    }
    if (!is_folder(top)) {
      w.notes().push_back("operation state folder " + std::string(folder) + " could not be saved");
      continue;
    }
    const std::string entry = std::string(state::kPrefix) + std::string(folder);
    KVR_TRY_STATUS(w.entry(entry + std::string(state::kFolderSuffix), "present\n"));
    // Its files too: the todo list and progress in it are the user's work.
    bool whole = true;
    for (const fs::path& file : walk_files(top)) {
      auto bytes = read_file(file, /*no_follow=*/true);
      if (!bytes) {
        whole = false;
        continue;
      }
      KVR_TRY_STATUS(w.entry(entry + "/" + file.lexically_relative(top).generic_string(), *bytes));
    }
    if (whole) {
      looked_for += std::string(folder) + "/\n";
    } else {
      w.notes().push_back("operation state folder " + std::string(folder) + " could not be saved whole");
    }
    wrote = true;
  }
  if (!wrote) KVR_TRY_STATUS(w.entry(state::kNoneEntry, "no operation in progress\n"));
  return w.entry(state::kCapturedEntry, looked_for);
}

// The listing of the repository's own configuration ("config --local
// --list") follows from that one file's bytes: it follows no includes and
// leaves out what the command line and the environment set. A capsule of an
// unchanged file takes the listing an earlier capsule of it was given, for
// the same git program; only listings git gave without complaint are kept.
class ConfigListings {
 public:
  static ConfigListings& shared() {
    static ConfigListings listings;
    return listings;
  }
  std::optional<std::string> find(const std::string& key) {
    const std::lock_guard lock(mutex_);
    const auto found = known_.find(key);
    if (found == known_.end()) return std::nullopt;
    return found->second;
  }
  void put(const std::string& key, std::string listing) {
    const std::lock_guard lock(mutex_);
    if (known_.size() >= kLimit) known_.clear();
    known_.insert_or_assign(key, std::move(listing));
  }

 private:
  static constexpr std::size_t kLimit = 64;
  std::mutex mutex_;
  std::map<std::string, std::string> known_;
};

// What a listing is known by: the program, its version, the environment
// variable `git config` reads a file name from, and the file's bytes. None
// when the file cannot be read (git then answers).
std::optional<std::string> config_listing_key(const git_native_adapter::GitCli& git, const std::string& version,
                                              const GitDirs& dirs) {
  if (version == "unknown") return std::nullopt;
  auto bytes = read_file(dirs.common_dir / "config", /*no_follow=*/true);
  if (!bytes) return std::nullopt;
  const char* named = std::getenv("GIT_CONFIG");
  return git_calls::program(git).string() + '\0' + version + '\0' + (named == nullptr ? "-" : std::string("=") + named) +
         '\0' + git_domain::sha256::sha256_hex(*bytes);
}

std::optional<git_calls::Output> known_config_listing(const std::optional<std::string>& key) {
  if (!key) return std::nullopt;
  auto listing = ConfigListings::shared().find(*key);
  if (!listing) return std::nullopt;
  return git_calls::Output{std::move(*listing), {}, 0};
}

// Kept under `key` (taken before git ran) only when the file still holds
// the same bytes: git read those.
void remember_config_listing(const git_native_adapter::GitCli& git, const std::string& version, const GitDirs& dirs,
                             const std::optional<std::string>& key, const git_calls::Output& listed) {
  if (!key || !listed.succeeded() || !listed.err.empty()) return;
  if (config_listing_key(git, version, dirs) == key) ConfigListings::shared().put(*key, listed.out);
}

// A scoped capsule's patches and untracked listing ask git about a few
// paths, yet git loads the whole index for each: of a large tree, tens of
// megabytes of entries, the longest part of such a capsule. They read
// instead an index holding the entries in scope (and those git consults on
// the way to them), built from the very bytes the capsule keeps as its copy
// of the index, so what they read is what the copy holds; the check that
// the index did not change meanwhile stands as before. The file lives in
// the capsule's private folder while they run, and is gone before the
// capsule is counted and made to exist. Without a scope, a known id length
// or an index this reader knows fully, git reads the index itself.
class ScopedIndex {
 public:
  ScopedIndex(const fs::path& capsule, const fs::path& top, const IndexCopy& copy, const CaptureInput& input) {
    const std::string_view* bytes = copy.bytes();
    if (!input.scope_paths || !input.object_id_bytes || bytes == nullptr) return;
    auto made = git_native_adapter::index_stat::scoped_index(*bytes, copy.written_seconds(), *input.scope_paths,
                                                             *input.object_id_bytes);
    if (!made) return;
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

git_domain::Result<git_calls::Output> list_untracked(const git_native_adapter::GitCli& git,
                                                     const std::vector<std::string>& scope, const GitEnv& env) {
  std::vector<std::string> args = {"ls-files", "--others", "--exclude-standard", "-z"};
  args.insert(args.end(), scope.begin(), scope.end());
  return git_calls::run_allow_failure_capped_with(git, args, env, kUntrackedListingCap);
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

// The caller's list of untracked files in the shape of git's NUL-separated
// listing.
git_domain::Result<git_calls::Output> listing_of(const std::vector<std::string>& paths) {
  git_calls::Output out;
  for (const std::string& path : paths) {
    out.out += path;
    out.out += '\0';
  }
  out.status = 0;
  return out;
}

git_domain::Status capture_untracked(CapsuleWriter& w, const git_native_adapter::GitCli& git,
                                     git_domain::Result<git_calls::Output> listed, std::vector<std::string>& skipped) {
  KVR_TRY(git_calls::Output listing, std::move(listed));
  if (!listing.succeeded()) {
    // git cannot list untracked files when the index itself is unreadable,
    // which is exactly the state an index repair starts from. The capsule
    // still keeps the damaged index, refs and history; it says plainly that
    // untracked files are not in it, so nothing later relies on them.
    w.notes().push_back("untracked files could not be listed (" +
                        first_chars(git_native_adapter::redact::redact(listing.err), 120) +
                        "); none were archived");
    listing.out.clear();
  }
  const fs::path top = git_calls::working_dir(git);

  std::vector<tar::Member> members;
  std::uint64_t total = 0;
  std::size_t start = 0;
  const std::string& out = listing.out;
  while (start < out.size()) {
    std::size_t end = out.find('\0', start);
    if (end == std::string::npos) end = out.size();
    const std::string raw = out.substr(start, end - start);
    start = end + 1;
    if (raw.empty()) continue;

    // The path stays in git's bytes for the file system; only its text form
    // goes into the archive and the manifest.
    const std::string shown = git_domain::text::utf8_lossy(raw);
    if (!git_domain::text::is_valid_utf8(raw)) {
      w.notes().push_back("untracked file " + shown + " was not archived: its name is not valid UTF-8");
      continue;
    }
    // One path the archive format cannot name must not cost the capsule
    // every other untracked file.
    if (!tar::path_fits(raw)) {
      w.notes().push_back("untracked file " + shown + " was not archived: its path is too long for the archive");
      continue;
    }
    const fs::path full = top / raw;
    // Links are kept as links: following one would copy a file from outside
    // the working tree into the capsule, and a restore would bring back a
    // file where the user had a link.
    struct stat st{};
    if (::lstat(full.c_str(), &st) != 0) {
      w.notes().push_back("untracked file " + shown + " was not archived: " + last_error().message());
      continue;
    }
    if (S_ISLNK(st.st_mode)) {
      std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 0) + 256, '\0');
      const ssize_t n = ::readlink(full.c_str(), target.data(), target.size());
      if (n < 0) {
        w.notes().push_back("untracked link " + shown + " was not archived: " + last_error().message());
        continue;
      }
      target.resize(static_cast<std::size_t>(n));
      if (!tar::link_target_fits(target)) {
        w.notes().push_back("untracked link " + shown + " was not archived: its target is too long for the archive");
        continue;
      }
      members.push_back(tar::Member{raw, std::move(target), false, true});
      continue;
    }
    if (!S_ISREG(st.st_mode)) continue;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size > kUntrackedFileCap || total + size > kUntrackedTotalCap) {
      skipped.push_back(shown);
      continue;
    }
    auto bytes = read_file(full, /*no_follow=*/true);
    if (!bytes) {
      w.notes().push_back("untracked file " + shown + " was not archived: " + bytes.error().message());
      continue;
    }
    total += bytes->size();
    members.push_back(tar::Member{raw, std::move(*bytes), (st.st_mode & S_IXUSR) != 0, false});
  }

  KVR_TRY(std::string archive, tar::write_tar(members));
  members.clear();
  KVR_TRY_STATUS(w.entry(capsule_entry::kUntrackedArchive, archive));
  if (!skipped.empty()) {
    w.notes().push_back(std::to_string(skipped.size()) + " untracked files exceeded archive caps and were skipped");
  }
  return {};
}

// HEAD's ref and commit as "symbolic-ref HEAD" and "rev-parse HEAD" give
// them, read from the HEAD file and the refs the capsule saved (or the
// caller's listing of them). Nothing when only git can tell: HEAD holds
// neither a ref nor an id, or names a ref the refs at hand lack (an unborn
// branch, or refs kept other than in files).
struct HeadValues {
  std::optional<std::string> ref;
  std::optional<std::string> oid;
};

std::optional<HeadValues> head_from_refs(std::string_view head_file,
                                         const std::vector<std::pair<std::string, std::string>>& refs) {
  const std::string_view head = git_domain::text::trim(head_file);
  if (git_native_adapter::ops::is_full_oid(head)) return HeadValues{std::nullopt, std::string(head)};
  if (!head.starts_with("ref: ")) return std::nullopt;
  const std::string_view name = git_domain::text::trim(head.substr(5));
  if (!name.starts_with("refs/")) return std::nullopt;
  for (const auto& [ref, value] : refs) {
    if (ref == name) return HeadValues{std::string(name), value};
  }
  return std::nullopt;
}

// A caller's "<id> <name>" listing of every ref as (name, id) pairs.
std::vector<std::pair<std::string, std::string>> listed_refs(std::string_view listing) {
  std::vector<std::pair<std::string, std::string>> out;
  for (std::string_view line : git_domain::text::records(listing, '\n')) {
    const std::size_t blank = line.find(' ');
    if (blank != std::string_view::npos) out.emplace_back(line.substr(blank + 1), line.substr(0, blank));
  }
  return out;
}

std::optional<std::string> head_value(const git_native_adapter::GitCli& git, std::vector<std::string> args) {
  auto r = git_calls::run_allow_failure(git, args);
  if (!r || !r->succeeded()) return std::nullopt;
  return std::string(git_domain::text::trim(git_domain::text::utf8_lossy(r->out)));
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
  auto version = git_calls::version(git);
  const std::string git_version = version ? *version : "unknown";

  CapsuleWriter w(dir);
  auto head = read_file(dirs.git_dir / "HEAD");
  if (!head) {
    return git_domain::fail(KvrError::operation_failed("checkpoint", "cannot read HEAD: " + head.error().message()));
  }
  KVR_TRY_STATUS(w.entry(capsule_entry::kHead, *head));
  KVR_TRY_STATUS(capture_refs(w, dirs));
  IndexCopy index_copy(dir, dirs);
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
  std::optional<Beside> config_listing;
  const std::optional<std::string> config_key = config_listing_key(git, git_version, dirs);
  std::optional<git_calls::Output> known_config = known_config_listing(config_key);
  if (!known_config) {
    config_listing.emplace([&git] { return git_calls::run_allow_failure(git, {"config", "--local", "--list"}); });
  }
  KVR_TRY_STATUS(capture_patches(w, git, scope, env));
  KVR_TRY_STATUS(index_copy.check_still_current(git, dir, dirs));
  KVR_TRY_STATUS(capture_operation_state(w, dirs));

  KVR_TRY(git_calls::Output config, known_config ? git_domain::Result<git_calls::Output>(std::move(*known_config))
                                                  : config_listing->take());
  if (!known_config) remember_config_listing(git, git_version, dirs, config_key, config);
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
  // What an undo writes back stays in the repository until the capsule
  // goes, however git's cleanup runs meanwhile; an operation that moves no
  // ref leaves all of it where it is but the staged content.
  const history::Scope keeps =
      input.history == CaptureInput::History::Keep ? history::Scope::Everything : history::Scope::StagedContent;
  std::optional<std::string> history(history::keep(git, dir, id, keeps, w.checksums(), w.notes())
                                         ? kHistoryKeptByRefs
                                         : kHistoryNotKept);
  // A capsule that never gets its row must not hold its commits for good.
  HoldUntilWritten hold(git, *history == kHistoryKeptByRefs ? keep_ref_of(id) : std::string());
  std::optional<HeadValues> head_values =
      head_from_refs(*head, input.ref_listing ? listed_refs(*input.ref_listing) : saved_refs(dir, nullptr));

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

  const std::string manifest_bytes = dump_indented(git_domain::json::to_json(manifest));
  KVR_TRY_STATUS(write_json_file(dir / capsule_entry::kManifest, manifest_bytes, "manifest.json"));
  w.checksums().emplace_back(capsule_entry::kManifest, git_domain::sha256::sha256_hex(manifest_bytes));

  const std::string checksums_bytes = checksums_json(w.checksums());
  KVR_TRY_STATUS(write_json_file(dir / capsule_entry::kChecksums, checksums_bytes, "checksums"));
  KVR_TRY_STATUS(flush_capsule(dir));

  RecoveryCapsule capsule;
  capsule.id = id;
  capsule.repository_id = std::string(repository_id);
  capsule.type = type;
  capsule.label = std::string(label);
  capsule.created_at = manifest.created_at;
  capsule.created_by = created_by;
  capsule.operation_id = std::move(operation_id);
  capsule.size_bytes = dir_size(dir);
  capsule.checksum = git_domain::sha256::sha256_hex(checksums_bytes);
  capsule.domains = manifest.domains;
  capsule.pinned = false;
  if (retention_days) capsule.retention_expires_at = iso_plus_days(capsule.created_at, *retention_days);
  capsule.integrity = CapsuleIntegrity::Unverified;
  capsule.cloud_synced = false;
  capsule.head_ref = manifest.head_ref;
  capsule.head_oid = manifest.head_oid;
  KVR_TRY_STATUS(insert_row(capsule));
  hold.written();
  return capsule;
}

}  // namespace checkpoint_store
