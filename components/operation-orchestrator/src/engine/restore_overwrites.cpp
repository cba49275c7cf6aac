// What a restore would write over that changed after the change its
// checkpoint was taken for: the files its preview names before the user
// confirms it. Read only: no lease, no journal row, nothing written but the
// checkpoint store's own scratch folders.
//
// A path counts when two things hold. The restore writes other content
// there than stands there now (a file it writes back with the same bytes
// overwrites nothing). And what stands there is not what the change left:
// the file differs from its index entry (edited or deleted since, as git
// itself judges a file modified), the entry is neither the checkpoint's nor
// HEAD's (staged since), or something stands where the index tracks
// nothing (made since: an untracked or ignored file in the way). Only the
// paths the restore writes are looked at, each first by its cached stat
// data and hashed by git only when that cannot settle it.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>

#include "checkpoint_store/capsule_layout.hpp"
#include "checkpoint_store/working_files.hpp"
#include "git_domain/blob_id.hpp"
#include "git_domain/git_layout.hpp"
#include "git_domain/split.hpp"
#include "git_domain/text.hpp"
#include "operation_orchestrator/orchestrator.hpp"
#include "restore/restore.hpp"
#include "operations/operation_record.hpp"
#include "restore/capsule_apply.hpp"
#include "restore/capsule_reading.hpp"
#include "restore/restore_changes.hpp"

namespace git_layout = git_domain::git_layout;

namespace operation_orchestrator {

namespace newer_work {

namespace fs = std::filesystem;
namespace rd = restore_detail;
namespace working_files = checkpoint_store::working_files;
using git_domain::fail;
using git_domain::KvrError;
using git_domain::operations::CapsuleDomain;
using git_domain::operations::RestoreRequest;
using OverwrittenNames = std::optional<std::vector<std::string>>;

bool has(const std::vector<CapsuleDomain>& domains, CapsuleDomain domain) {
  return std::ranges::find(domains, domain) != domains.end();
}

// What stands, or will stand, at a path: nothing, a blob git would store
// for it, or something whose content cannot be told (a folder, a
// conflicted entry, a patch section read here without its result).
struct Content {
  enum class Kind { Absent, Blob, Unknown } kind = Kind::Absent;
  std::string oid;
  friend bool operator==(const Content&, const Content&) = default;
};
Content absent() { return {}; }
Content blob(std::string oid) { return {Content::Kind::Blob, std::move(oid)}; }
Content unknown() { return {Content::Kind::Unknown, {}}; }
bool differs(const Content& a, const Content& b) {
  return a.kind == Content::Kind::Unknown || b.kind == Content::Kind::Unknown || a != b;
}

// The files an unstaged patch leaves with content (by the id it names for
// them) and those it deletes. None when a section's names cannot be read
// here (a quoted name, a rename).
struct PatchResults {
  std::map<std::string, std::string> written;
  std::set<std::string> deleted;
  std::set<std::string> other;  // a mode change, a link, a conflict: content not told
};
std::optional<PatchResults> patch_results(std::string_view patch) {
  PatchResults out;
  if (rd::blank_patch(patch)) return out;
  auto files = working_files::patched_files(patch);
  if (!files) return std::nullopt;
  for (const auto& file : *files) {
    auto path = working_files::path_of(file.line);
    if (!path) return std::nullopt;
    out.written[*path] = file.oid;
  }
  std::optional<std::string> section;
  for (std::string_view line : git_domain::text::terminated(patch, '\n')) {
    if (line.starts_with("diff --cc ") || line.starts_with("diff --combined ")) {
      std::string_view name = line.substr(line.find(' ', 5) + 1);
      if (name.empty() || name.front() == '"') return std::nullopt;
      out.other.emplace(name);
      section.reset();
      continue;
    }
    if (line.starts_with("diff --git ")) {
      // "diff --git a/<path> b/<path>": the two halves are the same name.
      const std::string_view names = line.substr(11);
      if (names.empty() || names.front() == '"' || names.size() < 7 || (names.size() - 5) % 2 != 0) {
        return std::nullopt;
      }
      const std::size_t n = (names.size() - 5) / 2;
      const std::string_view a = names.substr(2, n);
      const std::string_view b = names.substr(n + 5);
      if (!names.starts_with("a/") || names.substr(n + 2, 3) != " b/" || a != b) return std::nullopt;
      section.emplace(a);
      if (!out.written.contains(*section)) out.other.insert(*section);
      continue;
    }
    if (section && line.starts_with("deleted file mode ")) {
      out.other.erase(*section);
      out.deleted.insert(*section);
    }
  }
  return out;
}

// The object ids git stores for files below `top`, hashed with their
// attributes as "git add" would: one git run for all of them.
std::map<std::string, std::string> hashed(const rd::GitCli& git, const fs::path& top,
                                          const std::vector<std::string>& paths) {
  std::map<std::string, std::string> out;
  std::string input;
  std::vector<std::string> asked;
  for (const std::string& path : paths) {
    // A line is a name as it is, so one with a line break cannot be asked.
    if (path.find('\n') != std::string::npos || path.find('\r') != std::string::npos) continue;
    input += (top / path).string() + "\n";
    asked.push_back(path);
  }
  if (asked.empty()) return out;
  auto ran = git.run_with_input_allow_failure({"hash-object", "--stdin-paths"}, input);
  if (!ran || !ran->success()) return out;
  const auto lines = git_domain::text::terminated(ran->stdout, '\n');
  if (lines.size() != asked.size()) return out;
  for (std::size_t i = 0; i < asked.size(); ++i) out[asked[i]] = std::string(lines[i]);
  return out;
}

}  // namespace newer_work

using newer_work::OverwrittenNames;
using git_domain::operations::RestoreRequest;

Result<OverwrittenNames> Orchestrator::restore_overwrites(const repo_reads::GitCli& git, const RestoreRequest& request) {
  using namespace newer_work;
  if (request.flight_event_id) {
    if (!flight()) return fail(KvrError::invalid_input("flight recorder is not available"));
    KVR_TRY(std::optional<git_domain::flight::FlightEvent> event,
            flight()->get(request.repository_id, *request.flight_event_id));
    if (!event) return fail(KvrError::invalid_input("unknown flight event \"" + *request.flight_event_id + "\""));
    // Without a checkpoint only refs come back: no file is written.
    if (!event->checkpoint_id) return OverwrittenNames(std::vector<std::string>{});
    RestoreRequest from_checkpoint;
    from_checkpoint.repository_id = request.repository_id;
    from_checkpoint.checkpoint_id = event->checkpoint_id;
    from_checkpoint.domains = request.domains;
    return restore_overwrites(git, from_checkpoint);
  }
  const std::optional<std::string> capsule_id = request.checkpoint_id ? request.checkpoint_id : request.capsule_id;
  if (!capsule_id) return fail(KvrError::invalid_input("checkpointId or capsuleId is required"));
  KVR_TRY(std::optional<git_domain::operations::RecoveryCapsule> capsule,
          checkpoints_.get(request.repository_id, *capsule_id));
  if (!capsule) return fail(KvrError::invalid_input("unknown checkpoint \"" + *capsule_id + "\""));
  KVR_TRY(const std::vector<CapsuleDomain> domains,
          restore::resolve_restore_domains(capsule->domains, request.domains));
  // Only the working-tree part writes files over others (untracked files
  // come back beside what stands, never over it).
  if (!has(domains, CapsuleDomain::WorkingChanges)) return OverwrittenNames(std::vector<std::string>{});

  const rd::CapsuleSource source{checkpoints_, request.repository_id, *capsule_id};
  KVR_TRY(const std::optional<std::vector<std::string>> scope, rd::capsule_scope(source));
  KVR_TRY(rd::RepoLayout layout, rd::locate(git));
  const std::size_t id_length = capsule->head_oid ? capsule->head_oid->size() : 0;
  layout.object_id_bytes = id_length == 40 ? 20 : id_length == 64 ? 32 : 0;

  // A checkpoint of files (an undo's own) writes back exactly what it saved.
  std::vector<std::string> candidates;
  std::map<std::string, Content> target;
  std::optional<std::vector<working_files::Stood>> stood;
  if (const auto files_entry = source.entry(checkpoint_store::capsule_entry::kFilesBefore)) {
    stood = working_files::decode_stood(*files_entry);
    if (!stood) return OverwrittenNames();
    for (const auto& file : *stood) candidates.push_back(file.path);
  } else {
    bool stash_apply = false;
    if (capsule->operation_id) {
      if (auto op = journal_.get(*capsule->operation_id); op && *op) {
        stash_apply = operations::record_for((*op)->type).stash == operations::StashUse::Applies;
      }
    }
    if (scope) {
      candidates = *scope;
    } else {
      const auto changes = rd::restore_changes(source, git, layout, domains, scope, stash_apply);
      // Which paths a whole-tree restore writes cannot be told without a
      // look at the whole tree: the preview says so instead of guessing.
      if (!changes.checkpoint_scope) return OverwrittenNames();
      candidates = *changes.checkpoint_scope;
    }
  }
  if (candidates.empty()) return OverwrittenNames(std::vector<std::string>{});

  // The index now, with the cached stat data of the candidates' entries.
  const auto read_now = rd::scope_entries_read_here(git_layout::index(layout.git_dir), layout.object_id_bytes,
                                                    candidates);
  KVR_TRY(const std::vector<std::string> records_now,
          read_now ? Result<std::vector<std::string>>(read_now->records)
                   : rd::scoped_index_records(git, candidates, &layout));
  const rd::IndexEntries now = rd::index_entries_of(records_now);
  rd::IndexEntries saved;
  std::set<std::string> files;
  if (stood) {
    for (const auto& file : *stood) files.insert(file.path);
  } else {
    KVR_TRY(const std::vector<std::string> saved_records, rd::saved_index_records(source, git, candidates, &layout));
    saved = rd::index_entries_of(saved_records);
    const bool index_back = has(domains, CapsuleDomain::Index) && rd::has_saved_index(source);
    const rd::IndexEntries& base = index_back ? saved : now;
    const auto patch = source.entry(checkpoint_store::capsule_entry::kUnstagedPatch);
    const auto results = patch_results(patch ? std::string_view(*patch) : std::string_view());
    if (!results) return OverwrittenNames();
    for (const auto& [path, entry] : base) {
      files.insert(path);
      if (entry.mode == "160000") {
        target[path] = unknown();
      } else if (entry.stage != 0 || entry.intent_to_add) {
        target[path] = unknown();
      } else {
        target[path] = blob(entry.oid);
      }
    }
    // A tracked file the restored index no longer has is taken away.
    for (const auto& [path, entry] : now) {
      if (files.insert(path).second) target[path] = entry.mode == "160000" ? unknown() : absent();
    }
    for (const auto& [path, oid] : results->written) {
      if (!scope || rd::in_scope(*scope, path)) files.insert(path), target[path] = blob(oid);
    }
    for (const std::string& path : results->deleted) {
      if (!scope || rd::in_scope(*scope, path)) files.insert(path), target[path] = absent();
    }
    for (const std::string& path : results->other) {
      if (!scope || rd::in_scope(*scope, path)) files.insert(path), target[path] = unknown();
    }
  }

  // What stands at each file now: by the index's cached data where it
  // settles it, else hashed by git.
  std::map<std::string, const git_native_adapter::index_stat::Entry*> cached;
  if (read_now) {
    for (const auto& entry : read_now->entries) {
      if (entry.stage == 0) cached[entry.path] = &entry;
    }
  }
  std::map<std::string, Content> current;            // as git would store it
  std::map<std::string, std::string> current_bytes;  // as on disk, for a checkpoint of files
  std::vector<std::string> to_hash;
  for (const std::string& path : files) {
    const auto found_now = now.find(path);
    if (found_now != now.end() && found_now->second.mode == "160000") continue;  // a submodule's files are its own
    const fs::path file = layout.worktree / path;
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0) {
      current[path] = absent();
      continue;
    }
    if (S_ISLNK(st.st_mode)) {
      std::string link(static_cast<std::size_t>(st.st_size) + 1, '\0');
      const ssize_t n = ::readlink(file.c_str(), link.data(), link.size());
      if (n < 0) {
        current[path] = unknown();
        continue;
      }
      link.resize(static_cast<std::size_t>(n));
      current[path] = blob(git_domain::blob_id(link, layout.object_id_bytes));
      current_bytes[path] = std::move(link);
      continue;
    }
    if (!S_ISREG(st.st_mode)) {
      current[path] = unknown();
      continue;
    }
    if (stood) {
      if (auto bytes = rd::read_bytes(file)) current_bytes[path] = std::move(*bytes);
    }
    const auto entry = cached.find(path);
    if (entry != cached.end() && !entry->second->intent_to_add &&
        git_native_adapter::index_stat::matches_disk(*entry->second, layout.worktree, read_now->index_written)) {
      current[path] = blob(entry->second->oid);
      continue;
    }
    current[path] = unknown();
    to_hash.push_back(path);
  }
  for (auto& [path, oid] : hashed(git, layout.worktree, to_hash)) current[path] = blob(std::move(oid));

  // Staged since: an entry neither the checkpoint's nor HEAD's. HEAD's
  // entries are read only for the paths that need them.
  std::vector<std::string> head_wanted;
  if (!stood) {
    for (const auto& [path, entry] : now) {
      if (entry.stage != 0 || !current.contains(path)) continue;
      const auto was = saved.find(path);
      if (was == saved.end() || was->second.oid != entry.oid) head_wanted.push_back(path);
    }
  }
  std::map<std::string, std::string> head;
  if (!head_wanted.empty()) {
    std::vector<std::string> args = {"--literal-pathspecs", "ls-tree", "-z", "--full-tree", "HEAD", "--"};
    args.insert(args.end(), head_wanted.begin(), head_wanted.end());
    if (auto listed = git.run_allow_failure(args); listed && listed->success()) {
      // "<mode> <type> <oid>\t<path>"
      for (std::string_view item : git_domain::text::terminated(listed->stdout, '\0')) {
        const std::size_t tab = item.find('\t');
        if (tab == std::string_view::npos) continue;
        const std::size_t space = item.rfind(' ', tab);
        if (space == std::string_view::npos) continue;
        head.emplace(std::string(item.substr(tab + 1)), std::string(item.substr(space + 1, tab - space - 1)));
      }
    }
  }

  std::vector<std::string> named;
  for (const auto& [path, standing] : current) {
    bool overwritten = false;
    if (stood) {
      const auto saved_file = std::ranges::find(*stood, path, &working_files::Stood::path);
      const bool nothing_now = standing.kind == Content::Kind::Absent;
      const bool nothing_saved = saved_file->kind == working_files::Standing::Nothing;
      const auto bytes = current_bytes.find(path);
      overwritten = nothing_now != nothing_saved ||
                    (!nothing_now && (bytes == current_bytes.end() || bytes->second != saved_file->bytes));
    } else {
      const auto to = target.find(path);
      overwritten = to == target.end() || differs(to->second, standing);
    }
    if (!overwritten) continue;
    bool newer = false;
    const auto entry = now.find(path);
    if (entry == now.end()) {
      newer = standing.kind != Content::Kind::Absent;  // made since
    } else if (entry->second.stage == 0 && !entry->second.intent_to_add) {
      // Edited or deleted since: the file is not its entry's content.
      newer = standing.kind == Content::Kind::Absent || differs(standing, blob(entry->second.oid));
      if (!newer && !stood) {
        const auto was = saved.find(path);
        const auto in_head = head.find(path);
        const bool as_saved = was != saved.end() && was->second.oid == entry->second.oid;
        const bool as_head = in_head != head.end() && in_head->second == entry->second.oid;
        newer = !as_saved && !as_head;
      }
    }
    if (newer) named.push_back(rd::lossy(path));
  }
  return OverwrittenNames(std::move(named));
}

}  // namespace operation_orchestrator
