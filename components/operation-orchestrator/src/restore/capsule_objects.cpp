// The objects a restore writes back, looked up before anything is written:
// a ref, HEAD or stash entry that names an object the repository lacks would
// leave the repository broken (git's cleanup, or its own checks, then trip
// over it) while the restore reported it put back.

#include <algorithm>
#include <chrono>
#include <map>
#include <set>

#include "capsule_apply.hpp"
#include "capsule_reading.hpp"
#include "checkpoint_store/manifest.hpp"
#include "checkpoint_store/operation_state.hpp"
#include "git_domain/git_layout.hpp"
#include "git_domain/split.hpp"
#include "git_domain/text.hpp"
#include "git_native_adapter/commit_tree.hpp"
#include "git_native_adapter/ops.hpp"

namespace git_layout = git_domain::git_layout;

namespace operation_orchestrator::restore_detail {

namespace fs = std::filesystem;

namespace {

// Unbundling the whole history of a large repository takes as long as git's
// packing of it did.
constexpr std::chrono::seconds kUnbundleTimeLimit{600};
// Room for one answer line per object asked about.
constexpr std::uint64_t kAnswerCap = 256ull * 1024 * 1024;

bool is_id(std::string_view text) {
  return git_native_adapter::ops::is_full_oid(text) && text.find_first_not_of('0') != std::string_view::npos;
}

std::set<std::string> named_objects(const CapsuleSource& source) {
  std::set<std::string> out;
  for (const auto& [name, oid] : source.captured_refs()) {
    if (is_id(oid)) out.insert(oid);
  }
  if (const auto head = source.entry(checkpoint_store::capsule_entry::kHead)) {
    const std::string_view value = git_domain::text::trim(*head);
    if (is_id(value)) out.emplace(value);
  }
  // "<old> <new> <who> <when>\t<message>": both ids are checked by git.
  if (const auto stash = source.entry(checkpoint_store::capsule_entry::kStashReflog)) {
    for (const std::string_view line : git_domain::text::records(*stash, '\n')) {
      const auto fields = git_domain::text::records(line.substr(0, line.find('\t')), ' ');
      for (std::size_t i = 0; i < fields.size() && i < 2; ++i) {
        if (is_id(fields[i])) out.emplace(fields[i]);
      }
    }
  }
  return out;
}

// An object found in the repository's own object files is there; git is
// asked only about the rest, and it alone says one is missing (it also looks
// through alternates, and knows a pack this reader does not).
git_domain::Result<std::set<std::string>> lacking(const GitCli& git, const std::set<std::string>& ids,
                                                  const fs::path& objects) {
  std::set<std::string> out;
  std::string asked;
  for (const std::string& id : ids) {
    if (!objects.empty() && git_native_adapter::commit_tree::type_of(objects, id)) continue;
    asked += id + "\n";
  }
  if (asked.empty()) return out;
  git_native_adapter::RunOptions options;
  options.input = asked;
  options.stdout_cap = kAnswerCap;
  KVR_TRY(git_native_adapter::GitOutput answers,
          git.run_with_options({"cat-file", "--batch-check=%(objectname) %(objecttype)"}, options));
  for (const std::string_view line : git_domain::text::terminated(answers.stdout, '\n')) {
    // "<id> missing" for an object the repository lacks.
    if (line.ends_with(" missing")) out.emplace(line.substr(0, line.find(' ')));
  }
  return out;
}

bool one_of_id_files(std::string_view name) {
  const auto& files = checkpoint_store::operation_state::kObjectIdFiles;
  return std::ranges::find(files, name) != files.end();
}

// Asks again after unbundling the history of a capsule written before its
// history was kept by refs.
git_domain::Result<std::set<std::string>> after_unbundling(checkpoint_store::CheckpointStore& checkpoints,
                                                           const CapsuleSource& source, const GitCli& git,
                                                           const fs::path& objects, std::set<std::string> missing) {
  if (missing.empty()) return missing;
  using History = checkpoint_store::CheckpointStore::History;
  const History history = checkpoints.history(source.repository_id, source.capsule_id);
  if (history == History::KeptByRefs || history == History::NotKept) return missing;
  // A capsule from before keeps its history in a bundle, or in a chain of
  // them that builds on earlier capsules.
  KVR_TRY(std::vector<fs::path> chain, checkpoints.bundle_chain(source.repository_id, source.capsule_id));
  if (chain.empty()) return missing;
  for (const fs::path& bundle : chain) {
    KVR_TRY_STATUS(git.run_bounded_env({"bundle", "unbundle", git_domain::text::utf8_lossy(bundle.string())},
                                       kUnbundleTimeLimit, /*allow_failure=*/false, {}));
  }
  return lacking(git, missing, objects);
}

}  // namespace

std::map<std::string, std::set<std::string>> operation_state_ids(const CapsuleSource& source) {
  std::map<std::string, std::set<std::string>> out;
  const auto listed = source.entry(checkpoint_store::capsule_entry::kChecksums);
  const auto checksums = listed ? checkpoint_store::parse_checksums(*listed) : std::nullopt;
  if (!checksums) return out;
  // Ids outside the files made of them count where the capsule found the
  // object when it was taken (they may be a rerere id, or an id a message
  // quotes).
  std::set<std::string> kept;
  if (const auto record = source.checkpoints.history_keep(source.repository_id, source.capsule_id)) {
    for (const auto* ids : {&record->commits, &record->objects, &record->blobs, &record->missing}) {
      kept.insert(ids->begin(), ids->end());
    }
  }
  const std::string_view prefix = checkpoint_store::operation_state::kPrefix;
  for (const auto& [entry, digest] : *checksums) {
    if (!entry.starts_with(prefix)) continue;
    const std::string name = entry.substr(prefix.size());
    if (name.starts_with('.') || name.ends_with(checkpoint_store::operation_state::kFolderSuffix)) continue;
    const auto bytes = source.entry(entry);
    if (!bytes) continue;
    std::set<std::string> ids = checkpoint_store::object_ids_in(*bytes);
    if (!one_of_id_files(name)) std::erase_if(ids, [&](const std::string& id) { return !kept.contains(id); });
    if (!ids.empty()) out.emplace(name, std::move(ids));
  }
  return out;
}

git_domain::Result<std::set<std::string>> missing_state_objects(checkpoint_store::CheckpointStore& checkpoints,
                                                                const CapsuleSource& source, const GitCli& git,
                                                                const fs::path& common_dir) {
  const fs::path objects = common_dir.empty() ? fs::path{} : git_layout::objects(common_dir);
  std::set<std::string> named;
  for (auto& [name, ids] : operation_state_ids(source)) named.merge(ids);
  if (named.empty()) return named;
  KVR_TRY(std::set<std::string> missing, lacking(git, named, objects));
  return after_unbundling(checkpoints, source, git, objects, std::move(missing));
}

git_domain::Result<std::set<std::string>> missing_objects(checkpoint_store::CheckpointStore& checkpoints,
                                                          const CapsuleSource& source, const GitCli& git,
                                                          const fs::path& common_dir, const CurrentRefs* now) {
  // The git the program runs reads the repository's own object folder: the
  // runner passes it no other from the environment.
  const fs::path objects = common_dir.empty() ? fs::path{} : git_layout::objects(common_dir);
  std::set<std::string> named = named_objects(source);
  if (now != nullptr) {
    for (const auto& [name, ref] : *now) named.erase(ref.oid);
  }
  KVR_TRY(std::set<std::string> missing, lacking(git, named, objects));
  return after_unbundling(checkpoints, source, git, objects, std::move(missing));
}

}  // namespace operation_orchestrator::restore_detail
