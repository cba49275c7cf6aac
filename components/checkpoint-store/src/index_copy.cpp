// The capsule's copy of the index (see index_copy.hpp).

#include "index_copy.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <system_error>
#include <utility>

#include "checkpoint_store/capsule_files.hpp"
#include "checkpoint_store/capsule_layout.hpp"
#include "git_domain/atomic_file.hpp"
#include "git_domain/git_layout.hpp"
#include "git_domain/json.hpp"
#include "seal.hpp"

namespace git_layout = git_domain::git_layout;

namespace checkpoint_store::capture {

using git_domain::KvrError;

namespace {

// Room for the entries of a large index, listed to compare two of them.
constexpr std::uint64_t kIndexListingCap = 512ull * 1024 * 1024;

}  // namespace

// Ends in one of these states: no index, a failed read kept in read_status_, a deferred copy, a
// scoped copy already written, or a whole copy being written by worker_. Errors are stored rather
// than returned; check_still_current and finish hand them on.
IndexCopy::IndexCopy(const fs::path& capsule, const GitDirs& dirs, const CaptureInput& input) {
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
  // bytes_ is a view of what reading_ holds, so reading_ has to stay in place while anything, the
  // worker included, still uses bytes_.
  opened_ = reading_->stat();
  bytes_ = reading_->bytes();
  // Deferring needs the id length, because keep_scope later parses entries with it. Without one
  // the code falls through to the whole copy below.
  if (input.scope_with_changes && input.object_id_bytes) {
    deferred_ = true;
    hash_bytes_ = *input.object_id_bytes;
    return;
  }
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
  // The lambda takes `capsule` by value since the caller's path may be gone before the thread
  // ends. The thread writes status_ and checksums_, so both may be read only after a join.
  worker_ = std::jthread([this, capsule] { status_ = write(capsule); });
}

bool IndexCopy::keep_scope(const fs::path& capsule, const std::vector<std::string>& scope) {
  if (!deferred_) return false;
  auto scoped = git_native_adapter::index_stat::scoped_index(bytes_, opened_.st_mtim.tv_sec, scope, hash_bytes_);
  if (!scoped) return false;
  scoped_ = std::move(scoped);
  scope_ = scope;
  // in_scope() filters by scope_, which is why scope_ is assigned before this call.
  const auto entries = git_native_adapter::index_stat::entries(bytes_, hash_bytes_, in_scope());
  if (!entries || std::ranges::any_of(*entries, [](const auto& entry) { return entry.not_looked_at; })) {
    // Undoes the two assignments above while deferred_ is still true, so scoped() is null again
    // and keep_whole can still do its work.
    scoped_.reset();
    scope_.clear();
    return false;
  }
  deferred_ = false;
  compare_every_entry_ = true;
  // A failed write does not change the return value: it stays in status_ and surfaces in
  // check_still_current or finish.
  status_ = write_entry(capsule, capsule_entry::kScopedIndex, scoped_->bytes, checksums_);
  return true;
}

void IndexCopy::keep_whole(const fs::path& capsule) {
  if (!deferred_) return;
  // Cleared before the thread starts, so a second call returns at once instead of writing the copy
  // again.
  deferred_ = false;
  worker_ = std::jthread([this, capsule] { status_ = write(capsule); });
}

std::optional<IndexCopy::TrackedFiles> IndexCopy::tracked_files_at(const std::vector<std::string>& paths) const {
  // 20 and 32 are the byte lengths of SHA-1 and SHA-256 ids. hash_bytes_ is still 0 for a whole
  // copy that was never deferred, so such a copy gets no answer here.
  if (!present_ || (hash_bytes_ != 20 && hash_bytes_ != 32)) return std::nullopt;
  const auto at_or_below = [&paths](std::string_view name) {
    return std::ranges::any_of(paths, [name](std::string_view path) {
      // The character after the prefix must be a slash: for path "src", "src/a.c" matches, while
      // "src2/a.c" does not because name[3] is '2'.
      return name == path || (name.size() > path.size() && name.starts_with(path) && name[path.size()] == '/');
    });
  };
  const auto is_attributes = [](std::string_view name) {
    return name == ".gitattributes" || name.ends_with("/.gitattributes");
  };
  const auto entries = git_native_adapter::index_stat::entries(
      bytes_, hash_bytes_, [&](std::string_view name) { return at_or_below(name) || is_attributes(name); });
  if (!entries) return std::nullopt;
  TrackedFiles out;
  for (const auto& entry : *entries) {
    // Tested before the path filter, so a .gitattributes outside `paths` sets the flag too without
    // being listed as a file.
    if (is_attributes(entry.path)) out.attributes = true;
    if (!at_or_below(entry.path) || entry.stage != 0 || entry.intent_to_add) continue;
    // The modes are octal: plain and executable regular files pass, while symbolic links (0120000)
    // and submodules (0160000) are left out.
    if (entry.mode != 0100644 && entry.mode != 0100755) continue;
    out.files.push_back(entry.path);
  }
  return out;
}

bool IndexCopy::scope_files_as_cached(const fs::path& top) const {
  if (!scoped_) return false;
  const auto entries = git_native_adapter::index_stat::entries(scoped_->bytes, hash_bytes_, in_scope());
  if (!entries) return false;
  // The entries come from the scoped copy, but they are judged against the time of the index they
  // were read from, not that of the copy. A scope without entries yields true.
  return std::ranges::all_of(*entries, [&](const git_native_adapter::index_stat::Entry& entry) {
    return git_native_adapter::index_stat::matches_disk(entry, top, opened_.st_mtim);
  });
}

// Checks each entry against HEAD, then compares counts, since the loop alone would not notice a
// file of HEAD that has no entry. In head.at a key with an empty value is a path where HEAD has no
// file.
bool IndexCopy::scope_entries_are(const HeadEntries& head) const {
  if (!scoped_) return false;
  // Also makes the unchecked find(path)->second in the count below valid.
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
  // With "a" and "b" both files in HEAD and just "a" in the index, matched is 1 and files is 2, so
  // the answer is false.
  return matched == static_cast<std::size_t>(files);
}

// Takes the id length from the caller because hash_bytes_ is not set for every kind of copy. The
// test of reading_ covers an index that was present but could not be read.
bool IndexCopy::whole_index_is(const std::optional<std::string>& tree, std::size_t hash_bytes) const {
  if (!present_ || !reading_ || !tree) return false;
  const auto cached = git_native_adapter::index_stat::whole_tree(bytes_, hash_bytes);
  return cached && *cached == *tree;
}

std::optional<capture::UnstagedHere> IndexCopy::unstaged_here(const fs::path& top) const {
  if (!scoped_) return std::nullopt;
  return capture::unstaged_patch_here(top, bytes_, scoped_->bytes, scope_, hash_bytes_);
}

// Works from cheap to costly: first the file's stat data, then its entries. The join comes first
// because status_ belongs to the worker until it ends, and the whole copy must be on disk before
// git can list it.
git_domain::Status IndexCopy::check_still_current(const git_native_adapter::GitCli& git, const fs::path& capsule,
                                                  const GitDirs& dirs) {
  if (worker_.joinable()) worker_.join();
  KVR_TRY_STATUS(read_status_);
  KVR_TRY_STATUS(status_);
  if (!present_) return {};
  struct stat now{};
  // The same device, inode, size and modification time to the nanosecond settle it without
  // reading. A failed stat goes on to the comparison below.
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
    if (compare_every_entry_) {
      // The predicate excludes no name, so entries outside the scope count as well. An index that
      // cannot be compared is reported as changed.
      const auto same = git_native_adapter::index_stat::same_outside(bytes_, current->bytes(), hash_bytes_,
                                                                     [](std::string_view) { return false; });
      return same && *same ? git_domain::Status{} : changed();
    }
    const auto saved_entries = git_native_adapter::index_stat::entries(scoped_->bytes, hash_bytes_, in_scope());
    const auto current_entries =
        git_native_adapter::index_stat::entries(current->bytes(), hash_bytes_, in_scope());
    // Leaves out the cached file data, so an index rewritten by a mere refresh still compares
    // equal.
    const auto same = [](const git_native_adapter::index_stat::Entry& a,
                         const git_native_adapter::index_stat::Entry& b) {
      return a.path == b.path && a.mode == b.mode && a.oid == b.oid && a.stage == b.stage &&
             a.intent_to_add == b.intent_to_add;
    };
    if (saved_entries && current_entries && std::ranges::equal(*saved_entries, *current_entries, same)) return {};
    return changed();
  }
  const std::vector<std::string> args = {"ls-files", "-s", "-z"};
  // Lists the capsule's copy through GIT_INDEX_FILE and the repository's index without it, both
  // with optional locks off, and compares the raw output. If either run fails, the index is
  // reported as changed.
  auto saved = git_calls::run_capped_with(
      git, args, {{"GIT_INDEX_FILE", (capsule / capsule_entry::kIndex).string()}, {"GIT_OPTIONAL_LOCKS", "0"}},
      kIndexListingCap);
  auto current = git_calls::run_capped_with(git, args, {{"GIT_OPTIONAL_LOCKS", "0"}}, kIndexListingCap);
  if (saved && current && saved->out == current->out) return {};
  return changed();
}

git_domain::Status IndexCopy::finish(CapsuleWriter& w) {
  // After check_still_current has joined the worker this does nothing. Otherwise it must come
  // before status_ and checksums_ are read.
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

std::function<bool(std::string_view)> IndexCopy::in_scope() const {
  // The function holds `this` and reads scope_ at each call, so it must not outlive the object,
  // and a later change of scope_ changes its answers.
  return [this](std::string_view name) {
    return std::ranges::any_of(scope_, [name](const std::string& path) {
      return name.starts_with(path) && (name.size() == path.size() || name[path.size()] == '/');
    });
  };
}

git_domain::Status IndexCopy::write(const fs::path& capsule) {
  KVR_TRY_STATUS(write_entry(capsule, capsule_entry::kIndex, bytes_, checksums_));
  // Flushed here too, while the diffs run: the capsule's final flush then
  // finds it already on disk.
  return fsync_path(capsule / capsule_entry::kIndex, false);
}

ScopedIndex::ScopedIndex(const fs::path& capsule, const fs::path& top, const IndexCopy& copy,
                         const std::optional<std::vector<std::string>>& scope) {
  const git_native_adapter::index_stat::ScopedIndex* made = copy.scoped();
  if (!scope || made == nullptr) return;
  const fs::path file = capsule / "scope-index";
  // A failed write is not reported: env_ stays empty, so git is not pointed at a missing file, and
  // nothing_untracked_ stays false.
  if (!git_domain::atomic_file::write_unsynced(file, made->bytes, kCapsuleFileMode)) return;
  file_ = file;
  env_ = {{"GIT_INDEX_FILE", file.string()}};
  // Whether git's listing of untracked files in scope is certainly empty:
  // each path is missing, or is a tracked name and no folder on disk (git
  // lists nothing for a tracked file, and looks below a path only when it
  // is a folder; a link in the way leaves nothing for it to find either).
  nothing_untracked_ = true;
  for (std::size_t k = 0; k < scope->size() && nothing_untracked_; ++k) {
    // tracked[k] belongs to the k-th path, so `scope` must be the list, in the same order, that
    // the scoped index was built from. The loop stops at the first path that may hold something
    // untracked.
    nothing_untracked_ = !git_native_adapter::index_stat::untracked_may_stand(top, (*scope)[k], made->tracked[k]);
  }
}

void ScopedIndex::remove() const {
  // Without this test an empty file_ would make the second removal name ".lock" in the current
  // directory. Calling remove again, as the destructor does, is harmless because errors are
  // ignored.
  if (file_.empty()) return;
  std::error_code ignored;
  fs::remove(file_, ignored);
  fs::remove(fs::path(file_.string() + ".lock"), ignored);
}

}  // namespace checkpoint_store::capture
