// Reading capsules back: integrity verification, single entries and the
// saved refs.

#include <algorithm>
#include <map>
#include <set>

#include "app_store/sqlite.hpp"
#include "checkpoint_store/checkpoint_store.hpp"
#include "git_domain/refs.hpp"
#include "git_domain/sha256.hpp"
#include "git_domain/text.hpp"
#include "git_native_adapter/ops.hpp"
#include "history_keep.hpp"
#include "saved_refs.hpp"

namespace checkpoint_store {

namespace fs = std::filesystem;
using git_domain::KvrError;

namespace {

constexpr std::string_view kSetIntegrity = "UPDATE capsules SET integrity = ?2 WHERE id = ?1";

// The entries every capsule of a type is written with; one missing from the
// checksum list means the list (or the capsule) is not what `create` made.
std::vector<std::string_view> required_entries(CapsuleType type) {
  std::vector<std::string_view> out = {capsule_entry::kHead,          capsule_entry::kIndexMetadata,
                                       capsule_entry::kStagedPatch,   capsule_entry::kUnstagedPatch,
                                       capsule_entry::kConfig,        capsule_entry::kManifest};
  // A light checkpoint writes no untracked archive, so asking for one would call each of them
  // corrupt.
  if (type == CapsuleType::Standard) out.push_back(capsule_entry::kUntrackedArchive);
  return out;
}

// The map is sorted, so a name that starts with the prefix cannot sort before the prefix itself,
// and nothing without it can stand between. The first key at or after the prefix therefore settles
// the question in one lookup.
bool lists_operation_state(const std::map<std::string, std::string>& checksums) {
  const std::string prefix(operation_state::kPrefix);
  auto it = checksums.lower_bound(prefix);
  return it != checksums.end() && it->first.starts_with(prefix);
}

// Works down from the row to the list and from the list to the files: the row's digest vouches for
// the list, the list's digests for the entries. A file that cannot be read counts as corrupt, like
// one that differs. Files in the folder that the list does not name are not looked at, which is
// why `captured_refs` filters by the list.
CapsuleIntegrity check_files(const fs::path& dir, const RecoveryCapsule& row) {
  auto text = read_file(dir / capsule_entry::kChecksums, /*no_follow=*/true);
  if (!text) return CapsuleIntegrity::Corrupt;
  // The row keeps the digest of the list itself, so a list that was emptied
  // or rewritten together with the files it describes is still caught.
  if (git_domain::sha256::sha256_hex(*text) != row.checksum) return CapsuleIntegrity::Corrupt;
  auto checksums = parse_checksums(*text);
  if (!checksums) return CapsuleIntegrity::Corrupt;
  // A checkpoint of files alone holds what stood at them and its manifest,
  // and restores nothing but those files.
  if (checksums->contains(std::string(capsule_entry::kFilesBefore))) {
    // The shorter check is open only to a row with exactly the one domain `create_files` records.
    // A whole checkpoint's row names more domains, so a list that gained this entry cannot excuse
    // its missing ones. The configuration is not asked for, because `create_files` leaves it out
    // when it cannot be read.
    if (row.domains != std::vector<CapsuleDomain>{CapsuleDomain::WorkingChanges} ||
        !checksums->contains(std::string(capsule_entry::kManifest))) {
      return CapsuleIntegrity::Corrupt;
    }
  } else {
    for (std::string_view name : required_entries(row.type)) {
      if (!checksums->contains(std::string(name))) return CapsuleIntegrity::Corrupt;
    }
    // One entry under the prefix is enough here; the loop below still hashes each one that is
    // listed.
    if (!lists_operation_state(*checksums)) return CapsuleIntegrity::Corrupt;
  }
  for (const auto& [name, digest] : *checksums) {
    // This has to come before the join: appending an absolute name to a path replaces the path,
    // and ".." would climb out of the capsule's folder.
    if (!is_safe_entry_name(name)) return CapsuleIntegrity::Corrupt;
    auto actual = git_domain::sha256::sha256_hex_file(dir / name, /*no_follow=*/true);
    if (!actual || *actual != digest) return CapsuleIntegrity::Corrupt;
  }
  return CapsuleIntegrity::Verified;
}

bool is_object_id(std::string_view value) { return git_native_adapter::ops::is_full_oid(value); }

}  // namespace

// Hashes the capsule's files anew on each call and stores the outcome in its row. A damaged
// capsule is a successful result with the value Corrupt; an error means the capsule is unknown or
// the store failed, so callers must look at both.
git_domain::Result<CapsuleIntegrity> CheckpointStore::verify(std::string_view repository_id,
                                                             std::string_view capsule_id) {
  KVR_TRY(fs::path dir, capsule_dir(repository_id, capsule_id));
  KVR_TRY(std::optional<RecoveryCapsule> row, get(repository_id, capsule_id));
  if (!row) {
    return git_domain::fail(KvrError::invalid_input("unknown capsule \"" + std::string(capsule_id) +
                                                    "\" in repository \"" + std::string(repository_id) + "\""));
  }
  const CapsuleIntegrity result = check_files(dir, *row);

  // The lock is taken only after the hashing, so that reading a large capsule does not hold up
  // other users of the store.
  KVR_TRY(app_store::Guard guard, store_.lock());
  auto update_error = [](const app_store::SqlError& e) {
    return git_domain::fail(KvrError::store("cannot update capsule integrity: " + e.message));
  };
  if (auto done = app_store::run(guard.connection(), kSetIntegrity, capsule_id, enum_str(result)); !done) {
    return update_error(done.error());
  }
  return result;
}

// A bad id, an unsafe entry name and a failed read all give nullopt, without telling which. The
// bytes are not compared with their digest; a caller that relies on them has to run `verify`
// first.
std::optional<std::string> CheckpointStore::read_entry(std::string_view repository_id, std::string_view capsule_id,
                                                       std::string_view entry) const {
  auto dir = capsule_dir(repository_id, capsule_id);
  if (!dir || !is_safe_entry_name(entry)) return std::nullopt;
  auto bytes = read_file(*dir / std::string(entry), /*no_follow=*/true);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// With `listed` null, whatever stands in the folder is taken: `create` reads its own capsule this
// way before a checksum list exists. Otherwise a ref counts only when its file is in the list.
// `seen` holds the names already given out, so each ref appears once, loose ones ahead of packed
// ones.
std::vector<CapturedRef> saved_refs(const fs::path& capsule, const std::map<std::string, std::string>* listed) {
  std::vector<CapturedRef> out;
  std::set<std::string> seen;
  // Loose refs first: where a ref is both loose and packed, git reads the
  // loose file, so that is the value the repository had.
  const fs::path refs = capsule / capsule_entry::kRefsFolder;
  std::error_code ec;
  if (fs::is_directory(refs, ec)) {
    for (const fs::path& file : walk_files(refs)) {
      const fs::path relative = file.lexically_relative(refs);
      if (relative.empty()) continue;
      // The list names entries from the capsule's root, so the file "heads/main" below the folder
      // is looked up as "refs/heads/main".
      if (listed != nullptr && !listed->contains("refs/" + relative.generic_string())) continue;
      auto bytes = read_file(file, /*no_follow=*/true);
      if (!bytes) continue;
      std::string name = "refs/" + git_domain::text::utf8_lossy(relative.generic_string());
      std::replace(name.begin(), name.end(), '\\', '/');
      const std::string value(git_domain::text::trim(git_domain::text::utf8_lossy(*bytes)));
      // A symbolic ref ("ref: refs/remotes/origin/main") names another ref,
      // not a commit; handing it on as an id would make a restore write
      // garbage into the ref.
      if (!is_object_id(value)) continue;
      if (seen.insert(name).second) out.emplace_back(std::move(name), value);
    }
  }

  if (listed != nullptr && !listed->contains(std::string(capsule_entry::kPackedRefs))) return out;
  auto packed = read_file(capsule / capsule_entry::kPackedRefs, /*no_follow=*/true);
  if (!packed) return out;
  const std::string text = git_domain::text::utf8_lossy(*packed);
  std::size_t start = 0;
  // The bound includes the end of the text: after a final line feed `start` equals the size, and
  // one last empty line is read, skipped and ends the loop. An empty file takes the same way out
  // on its first pass.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    std::string_view line(text.data() + start, (end == std::string::npos ? text.size() : end) - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // In git's packed-refs format "#" starts the header and "^" gives the object that the
    // annotated tag on the line above points to; neither names a ref.
    if (!line.empty() && line.front() != '#' && line.front() != '^') {
      // A line reads "<id> refs/tags/v1". Ref names cannot contain a space, so the first one
      // separates the two.
      const std::size_t blank = line.find(' ');
      if (blank != std::string_view::npos) {
        std::string name(git_domain::text::trim(line.substr(blank + 1)));
        std::string value(git_domain::text::trim(line.substr(0, blank)));
        if (is_object_id(value) && !name.empty() && seen.insert(name).second) {
          out.emplace_back(std::move(name), std::move(value));
        }
      }
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

// Checks names against the list but no digests; those are the business of `verify`. An empty
// result can mean an unreadable capsule as well as one without refs.
std::vector<CapturedRef> CheckpointStore::captured_refs(std::string_view repository_id,
                                                        std::string_view capsule_id) const {
  auto dir = capsule_dir(repository_id, capsule_id);
  if (!dir) return {};
  // Only what the checksum list covers was captured: a ref file added to
  // the folder afterwards would otherwise pass as verified.
  std::map<std::string, std::string> listed;
  if (auto text = read_file(*dir / capsule_entry::kChecksums, /*no_follow=*/true)) {
    if (auto parsed = parse_checksums(*text)) listed = std::move(*parsed);
  }
  if (listed.empty()) return {};
  std::vector<CapturedRef> out = saved_refs(*dir, &listed);
  // The refs by which checkpoints keep their history belong to the store,
  // not to the state the capsule puts back: restoring one would revive the
  // hold of a capsule removed since.
  std::erase_if(out, [](const CapturedRef& ref) { return git_domain::is_checkpoint_ref(ref.first); });
  return out;
}

// Nullopt stands for an unreadable manifest as well as for one that names no base.
std::optional<BundleBase> CheckpointStore::bundle_base(std::string_view repository_id,
                                                       std::string_view capsule_id) const {
  auto manifest = read_entry(repository_id, capsule_id, capsule_entry::kManifest);
  if (!manifest) return std::nullopt;
  auto parsed = git_domain::json::read_text<CapsuleManifest>(*manifest);
  if (!parsed) return std::nullopt;
  return parsed->bundle_base;
}

CheckpointStore::History CheckpointStore::history(std::string_view repository_id,
                                                  std::string_view capsule_id) const {
  auto manifest = read_entry(repository_id, capsule_id, capsule_entry::kManifest);
  if (!manifest) return History::Unknown;
  auto parsed = git_domain::json::read_text<CapsuleManifest>(*manifest);
  if (!parsed) return History::Unknown;
  // A manifest without the field means a bundle, whereas a value not known here gives Unknown, the
  // same as a manifest that cannot be read.
  if (!parsed->history) return History::Bundle;
  if (*parsed->history == kHistoryKeptByRefs) return History::KeptByRefs;
  if (*parsed->history == kHistoryNotKept) return History::NotKept;
  return History::Unknown;
}

std::optional<HistoryKeep> CheckpointStore::history_keep(std::string_view repository_id,
                                                         std::string_view capsule_id) const {
  auto dir = capsule_dir(repository_id, capsule_id);
  if (!dir) return std::nullopt;
  return history::read(*dir);
}

// There are three outcomes to keep apart: an error when the manifest cannot be read, an empty
// optional for a whole-tree capsule, and the list of paths for a scoped one. Folding the first
// into the second would let a restore treat a scoped capsule as the whole tree.
git_domain::Result<std::optional<std::vector<std::string>>> CheckpointStore::scope_paths(
    std::string_view repository_id, std::string_view capsule_id) const {
  const auto unreadable = [&] {
    return git_domain::fail(KvrError::operation_failed(
        "restore", "the manifest of checkpoint " + std::string(capsule_id) +
                       " could not be read, so what it keeps is unknown; nothing was restored"));
  };
  auto manifest = read_entry(repository_id, capsule_id, capsule_entry::kManifest);
  if (!manifest) return unreadable();
  auto parsed = git_domain::json::read_text<CapsuleManifest>(*manifest);
  if (!parsed) return unreadable();
  if (!parsed->scope_paths) return std::optional<std::vector<std::string>>{};
  std::vector<std::string> out;
  out.reserve(parsed->scope_paths->size());
  // Undoes the `path_to_text` conversion made when the manifest was written.
  for (const std::string& text : *parsed->scope_paths) out.push_back(git_domain::text::path_from_text(text));
  return std::optional<std::vector<std::string>>(std::move(out));
}

std::optional<fs::path> CheckpointStore::own_bundle(std::string_view repository_id,
                                                   std::string_view capsule_id) const {
  auto dir = capsule_dir(repository_id, capsule_id);
  if (!dir) return std::nullopt;
  fs::path bundle = *dir / capsule_entry::kBundle;
  std::error_code ec;
  // `symlink_status` does not follow links, so a link in the bundle's place is refused, and a
  // missing file gives nullopt too. Neither the checksum list nor the digest is consulted.
  if (!fs::is_regular_file(fs::symlink_status(bundle, ec))) return std::nullopt;
  return bundle;
}

// Follows the bases from the given capsule downwards and returns the bundles oldest first. If C
// builds on B and B on A, the walk collects C, B, A and the result is A, B, C. Each base is
// verified on the way, but the given capsule is only looked up.
git_domain::Result<std::vector<fs::path>> CheckpointStore::bundle_chain(std::string_view repository_id,
                                                                       std::string_view capsule_id) {
  KVR_TRY(std::optional<RecoveryCapsule> top, get(repository_id, capsule_id));
  if (!top) {
    return git_domain::fail(KvrError::invalid_input("unknown capsule \"" + std::string(capsule_id) +
                                                    "\" in repository \"" + std::string(repository_id) + "\""));
  }
  std::vector<fs::path> chain;
  std::string current(capsule_id);
  for (std::uint32_t steps = 0;; ++steps) {
    KVR_TRY(fs::path dir, capsule_dir(repository_id, current));
    std::map<std::string, std::string> listed;
    if (auto text = read_file(dir / capsule_entry::kChecksums, /*no_follow=*/true)) {
      if (auto parsed = parse_checksums(*text)) listed = std::move(*parsed);
    }
    // A capsule that lists no bundle adds nothing, yet the walk still goes on to its base.
    if (listed.contains(std::string(capsule_entry::kBundle))) chain.push_back(dir / capsule_entry::kBundle);
    const std::optional<BundleBase> base = bundle_base(repository_id, current);
    if (!base) break;
    const auto refuse = [&](std::string_view why) {
      return git_domain::fail(KvrError::operation_failed(
          "restore", "the history saved in checkpoint " + std::string(capsule_id) + " builds on checkpoint " +
                         base->capsule_id + ", which " + std::string(why) + "; nothing was restored"));
    };
    // `steps` counts the bases already followed. Were the limit 2, bases would be followed at
    // steps 0, 1 and 2 and refused at 3. The bound also ends a walk whose manifests name each
    // other in a circle.
    if (steps >= kMaxBundleChain + 1) return refuse("lies beyond the longest chain this store writes");
    auto row = get(repository_id, base->capsule_id);
    if (!row || !*row) return refuse("is gone");
    // The row's checksum is the digest of the base's checksum list, so equality shows it is still
    // the capsule this history was built on. `verify` below then shows that the files match that
    // row; neither test replaces the other.
    if ((*row)->checksum != base->checksum) return refuse("was replaced since");
    KVR_TRY(CapsuleIntegrity integrity, verify(repository_id, base->capsule_id));
    if (integrity != CapsuleIntegrity::Verified) return refuse("failed its integrity check");
    current = base->capsule_id;
  }
  // Git refuses a bundle whose prerequisite commits are absent, so the oldest has to come first.
  std::reverse(chain.begin(), chain.end());
  return chain;
}

}  // namespace checkpoint_store
