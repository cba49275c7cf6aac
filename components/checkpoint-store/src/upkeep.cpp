// Retention and the removal of capsule folders that have no row.

#include "app_store/sqlite.hpp"
#include "checkpoint_store/checkpoint_store.hpp"
#include "git_domain/text.hpp"
#include "git_domain/time.hpp"
#include "history_keep.hpp"
#include "in_flight.hpp"

#include <stdio.h>

#include <chrono>
#include <filesystem>
#include <set>

namespace checkpoint_store {

namespace fs = std::filesystem;
using git_domain::KvrError;

namespace {

constexpr std::string_view kDelete = "DELETE FROM capsules WHERE id = ?1";

constexpr std::string_view kSetAsideFolder = "unlisted";

// A scratch folder untouched this long was left by a run that was stopped.
constexpr auto kScratchAge = std::chrono::hours(24);

// "checksums.json" is the last file a creation writes before the row.
bool finished_capsule(const fs::path& dir) {
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(dir / capsule_entry::kChecksums, ec));
}

bool looks_like_capsule(std::string_view name) {
  return name.size() >= 4 && (name.starts_with("chk-") || name.starts_with("cap-"));
}

// Whether a folder a creation left unfinished may have made refs: it names
// them (or what it kept) before making any.
bool may_hold_refs(const fs::path& dir) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(dir / capsule_entry::kPendingKeepRefs, ec)) ||
         fs::exists(fs::symlink_status(dir / capsule_entry::kHistoryKeep, ec));
}

// The capsule folders of `repository_id` other than its listed ones that
// still count for the refs of its Git folder: the finished capsules set
// aside (they may hold the only copy of someone's work).
void set_aside_capsules(const fs::path& repo, std::vector<fs::path>& out) {
  std::error_code ec;
  for (fs::directory_iterator it(repo / kSetAsideFolder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code sec;
    if (fs::is_directory(it->symlink_status(sec)) && !sec) out.push_back(it->path());
  }
}

}  // namespace

std::optional<std::vector<fs::path>> CheckpointStore::capsules_kept_beside(
    std::string_view repository_id, const std::vector<std::string>& same_git_folder,
    const std::set<std::string>& leaving) const {
  std::vector<fs::path> out;
  std::vector<std::string> repositories(same_git_folder.begin(), same_git_folder.end());
  repositories.emplace_back(repository_id);
  for (const std::string& repository : repositories) {
    if (!is_safe_component(repository)) continue;
    if (auto capsules = list(repository)) {
      for (const RecoveryCapsule& capsule : *capsules) {
        if (leaving.contains(capsule.id)) continue;
        if (auto dir = capsule_dir(repository, capsule.id)) out.push_back(std::move(*dir));
      }
    } else {
      // Unreadable rows: the refs they may name must stay.
      return std::nullopt;
    }
    set_aside_capsules(root_ / repository, out);
  }
  return out;
}

git_domain::Result<std::vector<std::string>> CheckpointStore::retention_sweep(
    std::string_view repository_id, const IncompleteReferenceCheck& referenced,
    std::optional<std::uint32_t> default_days, const git_native_adapter::GitCli* git,
    const std::vector<std::string>& same_git_folder) {
  const std::unique_lock keeping(history_mutex());
  const std::string now = git_domain::time::iso_now();
  KVR_TRY(std::vector<RecoveryCapsule> capsules, list(repository_id));
  std::set<std::string> expired;
  for (const RecoveryCapsule& capsule : capsules) {
    if (capsule.pinned) continue;
    std::string expiry;
    if (capsule.retention_expires_at) {
      expiry = *capsule.retention_expires_at;
    } else if (default_days) {
      expiry = iso_plus_days(capsule.created_at, *default_days);
    } else {
      continue;
    }
    if (expiry > now) continue;
    KVR_TRY(bool still_needed, referenced(capsule.id));
    if (still_needed) continue;
    expired.insert(capsule.id);
  }
  // A capsule whose history is an increment restores only with its base
  // chain: every base below a capsule that stays stays too, whatever its
  // own expiry.
  std::set<std::string> bases_kept;
  for (const RecoveryCapsule& capsule : capsules) {
    if (expired.contains(capsule.id)) continue;
    std::optional<BundleBase> base = bundle_base(repository_id, capsule.id);
    for (std::uint32_t steps = 0; base && steps <= kMaxBundleChain; ++steps) {
      if (!bases_kept.insert(base->capsule_id).second) break;
      base = bundle_base(repository_id, base->capsule_id);
    }
  }
  const auto leaving = [&](const RecoveryCapsule& capsule) {
    return expired.contains(capsule.id) && !bases_kept.contains(capsule.id);
  };
  // The refs that kept the leaving capsules' history go before their rows:
  // a capsule whose refs could not be deleted stays, to be swept again, and
  // a crash between the two steps leaves a capsule that the next sweep
  // finds expired again.
  // A linked worktree is a repository of its own to the program, but its
  // keep refs live in the Git folder it shares: an object ref goes only
  // when no listed capsule of any of its worktrees names it.
  std::set<std::string> going_ids;
  for (const RecoveryCapsule& capsule : capsules) {
    if (leaving(capsule)) going_ids.insert(capsule.id);
  }
  if (git != nullptr && !going_ids.empty()) {
    std::vector<fs::path> going;
    for (const std::string& id : going_ids) {
      if (auto dir = capsule_dir(repository_id, id)) going.push_back(std::move(*dir));
    }
    const auto staying = capsules_kept_beside(repository_id, same_git_folder, going_ids);
    if (!staying) {
      return git_domain::fail(KvrError::store("cannot read the capsules of another worktree of the repository"));
    }
    KVR_TRY_STATUS(history::delete_refs(*git, history::refs_released(going, *staying)));
  }
  std::vector<std::string> removed;
  for (const RecoveryCapsule& capsule : capsules) {
    if (!leaving(capsule)) continue;

    {
      KVR_TRY(app_store::Guard guard, store_.lock());
      auto delete_error = [](const app_store::SqlError& e) {
        return git_domain::fail(KvrError::store("cannot delete capsule row: " + e.message));
      };
      if (auto done = app_store::run(guard.connection(), kDelete, capsule.id); !done) {
        return delete_error(done.error());
      }
    }
    // The row is gone, so the capsule no longer exists for anybody; a folder
    // that cannot be removed now is an orphan that pruning takes later.
    if (auto dir = capsule_dir(repository_id, capsule.id)) remove_capsule_folder(*dir, git != nullptr);
    removed.push_back(capsule.id);
  }
  return removed;
}

void CheckpointStore::remove_capsule_folder(const fs::path& dir, bool refs_released) {
  std::error_code ignored;
  if (refs_released || !may_hold_refs(dir)) {
    fs::remove_all(dir, ignored);
    return;
  }
  // Its refs are still in a repository that could not be opened: the
  // folder is left holding only what names them, an unfinished folder that
  // a later cleanup able to open the repository lets go of with its refs.
  fs::remove(dir / capsule_entry::kChecksums, ignored);
  for (fs::directory_iterator it(dir, ignored), end; !ignored && it != end; it.increment(ignored)) {
    const std::string name = it->path().filename().string();
    if (name == capsule_entry::kPendingKeepRefs || name == capsule_entry::kHistoryKeep) continue;
    std::error_code ec;
    fs::remove_all(it->path(), ec);
  }
}

git_domain::Result<std::vector<std::string>> CheckpointStore::remove_all(std::string_view repository_id,
                                                                         const git_native_adapter::GitCli* git,
                                                                         const std::vector<std::string>& same_git_folder) {
  const std::unique_lock keeping(history_mutex());
  KVR_TRY(std::vector<RecoveryCapsule> capsules, list(repository_id));
  std::set<std::string> going_ids;
  std::vector<fs::path> going;
  for (const RecoveryCapsule& capsule : capsules) {
    going_ids.insert(capsule.id);
    if (auto dir = capsule_dir(repository_id, capsule.id)) going.push_back(std::move(*dir));
  }
  // The finished capsules set aside go with the repository too.
  if (!is_safe_component(repository_id)) return std::vector<std::string>{};
  set_aside_capsules(root_ / std::string(repository_id), going);
  bool released = false;
  if (git != nullptr && !going.empty()) {
    std::vector<std::string> others;
    for (const std::string& other : same_git_folder) {
      if (other != repository_id) others.push_back(other);
    }
    std::vector<fs::path> staying;
    const auto beside = capsules_kept_beside(repository_id, others, going_ids);
    for (const fs::path& dir : beside.value_or(std::vector<fs::path>{})) {
      if (dir.parent_path() != root_ / std::string(repository_id) &&
          dir.parent_path() != root_ / std::string(repository_id) / std::string(kSetAsideFolder)) {
        staying.push_back(dir);
      }
    }
    released = beside && history::delete_refs(*git, history::refs_released(going, staying)).has_value();
  }
  std::vector<std::string> removed;
  for (const RecoveryCapsule& capsule : capsules) {
    {
      KVR_TRY(app_store::Guard guard, store_.lock());
      if (auto done = app_store::run(guard.connection(), kDelete, capsule.id); !done) {
        return git_domain::fail(KvrError::store("cannot delete capsule row: " + done.error().message));
      }
    }
    if (auto dir = capsule_dir(repository_id, capsule.id)) remove_capsule_folder(*dir, released);
    removed.push_back(capsule.id);
  }
  std::error_code ignored;
  if (released) fs::remove_all(root_ / std::string(repository_id) / std::string(kSetAsideFolder), ignored);
  return removed;
}

git_domain::Result<fs::path> CheckpointStore::set_aside_dir(std::string_view repository_id) const {
  return capsule_dir(repository_id, kSetAsideFolder);
}

git_domain::Result<OrphanSweep> CheckpointStore::prune_orphan_dirs(std::string_view repository_id,
                                                                    const git_native_adapter::GitCli* git,
                                                                    const std::vector<std::string>& same_git_folder) {
  if (!is_safe_component(repository_id)) {
    return git_domain::fail(
        KvrError::invalid_input("capsule pruning refuses the repository id \"" + std::string(repository_id) + "\""));
  }
  const fs::path repo = root_ / std::string(repository_id);
  std::error_code ec;
  if (!fs::is_directory(repo, ec)) return OrphanSweep{};

  KVR_TRY(std::vector<RecoveryCapsule> capsules, list(repository_id));
  std::set<std::string> with_rows;
  for (const auto& c : capsules) with_rows.insert(c.id);

  fs::directory_iterator it(repo, ec);
  if (ec) return git_domain::fail(KvrError::store("cannot read capsule directory: " + ec.message()));
  // No creation of this process is between making its refs and writing its
  // row while this is held: an unfinished folder found now was cut short.
  const std::unique_lock keeping(history_mutex());
  OrphanSweep out;
  std::vector<std::pair<fs::path, std::string>> unfinished;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code sec;
    const fs::file_status own = it->symlink_status(sec);
    if (sec || !fs::is_directory(own)) continue;
    const std::string name = git_domain::text::utf8_lossy(it->path().filename().string());
    if (name.starts_with(kScratchPrefix)) {
      // A scratch folder lives for one step of one run and is removed by
      // it; one untouched for a day was left by a run that was stopped (a
      // crash, a kill) and may hold copies of the index and of the user's
      // changes. A younger one may be another window's, at work.
      const auto changed = fs::last_write_time(it->path(), sec);
      if (!sec && fs::file_time_type::clock::now() - changed > kScratchAge) {
        std::error_code rec;
        fs::remove_all(it->path(), rec);
        if (!rec) out.scratch.push_back(name);
      }
      continue;
    }
    if (!looks_like_capsule(name) || with_rows.contains(name)) continue;
    // A capsule being created in this process has its folder long before
    // its row. Asking in this order (in flight, then the row again) closes
    // the gap: a creation that ended after the listing above inserted its
    // row before it stopped being in flight.
    if (is_in_flight(name)) continue;
    auto row = get(repository_id, name);
    if (!row || row->has_value()) continue;
    if (finished_capsule(it->path())) {
      // Moved, never copied and removed: a failure leaves it where it is.
      const fs::path aside = repo / kSetAsideFolder;
      if (!create_private_dirs(aside)) continue;
      if (::rename(it->path().c_str(), (aside / it->path().filename()).c_str()) == 0) out.set_aside.push_back(name);
      continue;
    }
    unfinished.emplace_back(it->path(), name);
  }
  // A creation cut short after it made refs to keep its history (a kill, a
  // power loss) leaves them to nothing else: they go with its folder, first,
  // and a folder whose refs cannot go now stays for a later cleanup.
  std::vector<fs::path> with_refs;
  for (const auto& [path, name] : unfinished) {
    if (may_hold_refs(path)) with_refs.push_back(path);
  }
  bool released = with_refs.empty();
  if (git != nullptr && !with_refs.empty()) {
    const auto staying = capsules_kept_beside(repository_id, same_git_folder, {});
    released = staying && history::delete_refs(*git, history::refs_released(with_refs, *staying)).has_value();
  }
  for (const auto& [path, name] : unfinished) {
    if (!released && may_hold_refs(path)) continue;
    std::error_code rec;
    fs::remove_all(path, rec);
    if (!rec) out.removed.push_back(name);
  }
  return out;
}

}  // namespace checkpoint_store
