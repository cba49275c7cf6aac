// Working out what a restore will change before it begins (see
// restore_changes.hpp).

#include "restore_changes.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <thread>

#include "capsule_reading.hpp"
#include "git_domain/git_layout.hpp"
#include "git_domain/text.hpp"
#include "git_native_adapter/index_stat.hpp"
#include "git_native_adapter/whole_file.hpp"

namespace git_layout = git_domain::git_layout;

namespace operation_orchestrator::restore_detail {

namespace fs = std::filesystem;
using git_domain::operations::CapsuleDomain;
using IndexFileEntry = git_native_adapter::index_stat::Entry;

namespace {

// Beyond this many paths a checkpoint of named paths (each a pathspec git
// matches every entry against) costs more than one of the whole tree, and
// bringing each file to the index one by one more than comparing them all.
constexpr std::size_t kPathLimit = 1000;

bool has(const std::vector<CapsuleDomain>& domains, CapsuleDomain domain) {
  return std::find(domains.begin(), domains.end(), domain) != domains.end();
}

// The entries of an index file read here; none when that cannot be done.
struct IndexRead {
  std::vector<IndexFileEntry> entries;
  struct timespec written {};
};
std::optional<IndexRead> read_entries(const fs::path& file, std::size_t object_id_bytes) {
  if (object_id_bytes != 20 && object_id_bytes != 32) return std::nullopt;
  auto read = git_native_adapter::whole_file::read(file, git_native_adapter::whole_file::kIndexLimit);
  if (!read) return std::nullopt;
  auto entries = git_native_adapter::index_stat::entries(read->bytes(), object_id_bytes);
  if (!entries) return std::nullopt;
  return IndexRead{std::move(*entries), read->stat().st_mtim};
}

bool same_entry(const IndexFileEntry& a, const IndexFileEntry& b) {
  return a.mode == b.mode && a.oid == b.oid && a.stage == b.stage && a.intent_to_add == b.intent_to_add;
}

// The paths whose entries (all stages of them) differ between two indexes,
// both in git's order (by name, then stage).
void differing_entries(const std::vector<IndexFileEntry>& now, const std::vector<IndexFileEntry>& saved, std::set<std::string>& out) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < now.size() || j < saved.size()) {
    if (j == saved.size() || (i < now.size() && now[i].path < saved[j].path)) {
      out.insert(now[i++].path);
      continue;
    }
    if (i == now.size() || saved[j].path < now[i].path) {
      out.insert(saved[j++].path);
      continue;
    }
    const std::string& path = now[i].path;
    const std::size_t i0 = i;
    const std::size_t j0 = j;
    while (i < now.size() && now[i].path == path) ++i;
    while (j < saved.size() && saved[j].path == path) ++j;
    bool same = i - i0 == j - j0;
    for (std::size_t k = 0; same && k < i - i0; ++k) same = same_entry(now[i0 + k], saved[j0 + k]);
    if (!same) out.insert(path);
  }
}

// The tracked files that may differ from their entries now: every entry
// whose file's data is not what the index cached (or that the cached data
// cannot settle). More than differ is harmless; none is left out. The
// files are looked at by a few threads, as git itself does.
std::vector<std::string> files_not_as_cached(const std::vector<IndexFileEntry>& entries, const fs::path& top,
                                             const struct timespec& written) {
  const std::size_t count = entries.size();
  const std::size_t threads =
      count < 2000 ? 1 : std::min<std::size_t>(8, std::max(1u, std::thread::hardware_concurrency()));
  std::vector<std::vector<std::string>> found(threads);
  {
    std::vector<std::jthread> workers;
    for (std::size_t t = 0; t < threads; ++t) {
      workers.emplace_back([&, t] {
        for (std::size_t k = count * t / threads; k < count * (t + 1) / threads; ++k) {
          const IndexFileEntry& entry = entries[k];
          if (entry.mode == 0160000) continue;  // a submodule's files are its own
          if (!git_native_adapter::index_stat::matches_disk(entry, top, written)) found[t].push_back(entry.path);
        }
      });
    }
  }
  std::vector<std::string> out;
  for (auto& part : found) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// The paths a saved patch touches: git's own reading of its ordinary
// diffs, and the conflicted files named by its combined-diff sections.
// None when they cannot be told.
std::optional<std::vector<std::string>> patch_paths(const CapsuleSource& source, const GitCli& git,
                                                    std::string_view entry) {
  const auto patch = source.entry(entry);
  if (!patch || blank_patch(*patch)) return std::vector<std::string>{};
  std::vector<std::string> out;
  std::string plain;
  bool in_combined = false;
  std::size_t start = 0;
  while (start < patch->size()) {
    std::size_t end = patch->find('\n', start);
    end = end == std::string::npos ? patch->size() : end + 1;
    const std::string_view line(patch->data() + start, end - start);
    start = end;
    if (line.starts_with("diff --cc ") || line.starts_with("diff --combined ")) {
      std::string_view name = git_domain::text::trim_end(line);
      name.remove_prefix(line.starts_with("diff --cc ") ? 10 : 16);
      if (name.empty() || name.front() == '"') return std::nullopt;
      out.emplace_back(name);
      in_combined = true;
      continue;
    }
    if (line.starts_with("diff --git ")) in_combined = false;
    if (!in_combined && !line.starts_with("* Unmerged path ")) plain.append(line);
  }
  if (blank_patch(plain)) return out;
  auto dir = source.checkpoints.temp_dir(source.repository_id);
  if (!dir) return std::nullopt;
  const fs::path file = *dir / "saved.patch";
  {
    std::ofstream written(file, std::ios::binary | std::ios::trunc);
    written.write(plain.data(), static_cast<std::streamsize>(plain.size()));
  }
  auto listed = run_listing(git, {"apply", "--numstat", "-z", lossy(file.string())});
  std::error_code ec;
  fs::remove_all(*dir, ec);
  if (!listed) return std::nullopt;
  // "<added>\t<deleted>\t<path>\0", or for a rename "<added>\t<deleted>\t\0<old>\0<new>\0".
  const std::vector<std::string> items = split_nul(listed->stdout);
  for (std::size_t k = 0; k < items.size(); ++k) {
    const std::string& item = items[k];
    const std::size_t tab = item.find('\t');
    const std::size_t second = tab == std::string::npos ? tab : item.find('\t', tab + 1);
    if (second == std::string::npos) return std::nullopt;
    if (second + 1 < item.size()) {
      out.push_back(item.substr(second + 1));
    } else {
      // A rename: its old and new names follow as items of their own.
      if (k + 2 >= items.size()) return std::nullopt;
      out.push_back(items[k + 1]);
      out.push_back(items[k + 2]);
      k += 2;
    }
  }
  return out;
}

// What stands where a folder of `path` must be and is not a folder (a
// file or link the restore would have to replace): that prefix, if any.
std::optional<std::string> non_folder_above(const fs::path& top, const std::string& path) {
  for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    const std::string prefix = path.substr(0, slash);
    struct stat st {};
    if (::lstat((top / prefix).c_str(), &st) != 0) return std::nullopt;  // missing: made as needed
    if (!S_ISDIR(st.st_mode)) return prefix;
  }
  return std::nullopt;
}

IndexEntries entries_of_paths(const std::vector<IndexFileEntry>& entries, const std::set<std::string>& paths) {
  IndexEntries out;
  char mode[16];
  for (const IndexFileEntry& entry : entries) {
    if (!paths.contains(entry.path)) continue;
    std::snprintf(mode, sizeof mode, "%06o", static_cast<unsigned>(entry.mode));
    IndexEntry value{mode, entry.oid, entry.stage, entry.intent_to_add};
    auto& slot = out[entry.path];
    if (slot.oid.empty() || value.stage >= slot.stage) slot = std::move(value);
  }
  return out;
}

}  // namespace

RestoreChanges restore_changes(const CapsuleSource& source, const GitCli& git, const RepoLayout& layout,
                               const std::vector<CapsuleDomain>& domains,
                               const std::optional<std::vector<std::string>>& scope, bool stash_apply) {
  RestoreChanges out;
  auto capsule = source.checkpoints.capsule_dir(source.repository_id, source.capsule_id);
  if (!capsule) return out;
  const bool saved_index = has_saved_index(source);
  const bool index = has(domains, CapsuleDomain::Index) && saved_index;
  const bool staged = has(domains, CapsuleDomain::StagedChanges) && !has(domains, CapsuleDomain::Index);
  const bool working = has(domains, CapsuleDomain::WorkingChanges);

  if (scope) {
    // Everything a scoped capsule puts back lies at or below its paths;
    // what stands where one of their folders must be is kept too.
    std::set<std::string> paths(scope->begin(), scope->end());
    for (const std::string& path : *scope) {
      if (auto above = non_folder_above(layout.worktree, path)) paths.insert(*above);
    }
    if (index && working) {
      auto saved = saved_index_records(source, git, *scope, &layout);
      if (!saved) return out;
      for (const auto& [path, entry] : index_entries_of(*saved)) {
        if (auto above = non_folder_above(layout.worktree, path)) paths.insert(*above);
      }
    }
    out.checkpoint_scope = std::vector<std::string>(paths.begin(), paths.end());
    return out;
  }
  if (working && stash_apply) return out;

  std::set<std::string> paths;
  std::optional<IndexRead> now;
  std::optional<IndexRead> saved;
  std::set<std::string> differing;
  if (index) {
    now = read_entries(git_layout::index(layout.git_dir), layout.object_id_bytes);
    saved = read_entries(*capsule / checkpoint_store::capsule_entry::kIndex, layout.object_id_bytes);
    if (!now || !saved) return out;
    differing_entries(now->entries, saved->entries, differing);
    if (working) {
      for (std::string& path : files_not_as_cached(now->entries, layout.worktree, now->written)) {
        differing.insert(std::move(path));
      }
    }
    paths.insert(differing.begin(), differing.end());
  }
  namespace entry_names = checkpoint_store::capsule_entry;
  for (const auto& [wanted, entry] :
       {std::pair{staged, entry_names::kStagedPatch}, std::pair{working, entry_names::kUnstagedPatch}}) {
    if (!wanted) continue;
    auto touched = patch_paths(source, git, entry);
    if (!touched) return out;
    paths.insert(touched->begin(), touched->end());
  }
  if (paths.empty() || paths.size() > kPathLimit) return out;
  // Files written where something else stands in a folder's place.
  std::set<std::string> above;
  for (const std::string& path : paths) {
    if (auto found = non_folder_above(layout.worktree, path)) above.insert(*found);
  }
  paths.insert(above.begin(), above.end());
  if (index && working) {
    std::set<std::string> looked_at = differing;
    looked_at.insert(above.begin(), above.end());
    out.before = entries_of_paths(now->entries, looked_at);
    out.after = entries_of_paths(saved->entries, looked_at);
    out.differing = std::vector<std::string>(differing.begin(), differing.end());
  }
  out.checkpoint_scope = std::vector<std::string>(paths.begin(), paths.end());
  return out;
}

}  // namespace operation_orchestrator::restore_detail
