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

}  // namespace

git_domain::Result<std::vector<std::string>> CheckpointStore::retention_sweep(
    std::string_view repository_id, const IncompleteReferenceCheck& referenced,
    std::optional<std::uint32_t> default_days, const git_native_adapter::GitCli* git) {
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
  if (git != nullptr) {
    std::vector<fs::path> going;
    std::vector<fs::path> staying;
    for (const RecoveryCapsule& capsule : capsules) {
      auto dir = capsule_dir(repository_id, capsule.id);
      if (!dir) continue;
      (leaving(capsule) ? going : staying).push_back(std::move(*dir));
    }
    if (!going.empty()) KVR_TRY_STATUS(history::delete_refs(*git, history::refs_released(going, staying)));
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
    if (auto dir = capsule_dir(repository_id, capsule.id)) {
      std::error_code ignored;
      fs::remove_all(*dir, ignored);
    }
    removed.push_back(capsule.id);
  }
  return removed;
}

git_domain::Result<fs::path> CheckpointStore::set_aside_dir(std::string_view repository_id) const {
  return capsule_dir(repository_id, kSetAsideFolder);
}

git_domain::Result<OrphanSweep> CheckpointStore::prune_orphan_dirs(std::string_view repository_id) {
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
  OrphanSweep out;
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
    std::error_code rec;
    fs::remove_all(it->path(), rec);
    if (!rec) out.removed.push_back(name);
  }
  return out;
}

}  // namespace checkpoint_store
