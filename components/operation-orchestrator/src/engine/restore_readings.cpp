/*
 * Answers what a restore must know from a reading of the repository already taken, comparing it
 * with what the capsule saved, and runs git only where the reading or the files themselves cannot
 * settle a question. `layout_of` comes first: the layout it returns, with its object id length,
 * decides whether `state_parses` and `writes_working_files_only` can walk the index here.
 * `writes_working_files_only` builds on `restore_moves_no_ref`, and both answer false when
 * something they need cannot be read.
 */
#include "engine/restore_readings.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "checkpoint_store/operation_state.hpp"
#include "checkpoint_store/tar.hpp"
#include "git_domain/git_layout.hpp"
#include "git_domain/text.hpp"
#include "git_native_adapter/index_stat.hpp"
#include "git_native_adapter/whole_file.hpp"
#include "restore/capsule_reading.hpp"
#include "restore/restore_changes.hpp"

namespace git_layout = git_domain::git_layout;

namespace operation_orchestrator::restore {

namespace fs = std::filesystem;

namespace {

// Compares the paths after `canonical` has resolved links and dots, so two spellings of one folder
// match. `canonical` fails for a path that does not exist, so two missing folders never count as
// the same.
bool names_folder(const fs::path& named, const fs::path& folder) {
  std::error_code a;
  std::error_code b;
  const fs::path x = fs::canonical(named, a);
  const fs::path y = fs::canonical(folder, b);
  return !a && !b && x == y;
}

// Whether the folder git runs in is the top of the working tree whose Git
// folder the reading named: its ".git" is that folder, or a file naming it,
// and neither the environment nor a setting moves the working tree
// elsewhere (any mention of a worktree in the settings leaves it to git).
bool runs_at_the_top(const RepoSnapshot& reading, const git_native_adapter::GitCli& git) {
  if (reading.bare || std::getenv("GIT_WORK_TREE") != nullptr || std::getenv("GIT_DIR") != nullptr) return false;
  for (const fs::path& config : {git_layout::config(reading.common_dir), git_layout::worktree_config(reading.git_dir)}) {
    const auto bytes = restore_detail::read_bytes(config);
    // Setting names in git are case-insensitive, hence the lowering. The search is a plain
    // substring, so even a branch section containing "worktree" answers false, which only costs
    // asking git.
    if (bytes && git_domain::text::ascii_lower(*bytes).find("worktree") != std::string::npos) return false;
  }
  const fs::path dot_git = git_layout::dot_git(git.cwd());
  std::error_code ec;
  // `symlink_status` does not follow links: a ".git" that is a symbolic link to a folder is not
  // taken as a folder here.
  if (fs::is_directory(fs::symlink_status(dot_git, ec))) return names_folder(dot_git, reading.git_dir);
  const auto file = restore_detail::read_bytes(dot_git);
  if (!file || !file->starts_with("gitdir: ")) return false;
  // The prefix "gitdir: " is 8 characters long: "gitdir: ../main/.git/worktrees/a" leaves
  // "../main/.git/worktrees/a", which, being relative, is resolved against the folder holding the
  // ".git" file.
  fs::path named(std::string(git_domain::text::trim(std::string_view(*file).substr(8))));
  if (named.is_relative()) named = git.cwd() / named;
  return names_folder(named, reading.git_dir);
}

}  // namespace

bool restores(const std::vector<CapsuleDomain>& domains, CapsuleDomain domain) {
  return std::find(domains.begin(), domains.end(), domain) != domains.end();
}

// A ref that is not symbolic gets an empty target.
restore_detail::CurrentRefs refs_of(const RepoSnapshot& reading) {
  restore_detail::CurrentRefs out;
  for (const auto& [name, oid] : reading.refs) {
    const auto target = reading.symrefs.find(name);
    out.emplace(name, restore_detail::CurrentRef{oid, target == reading.symrefs.end() ? std::string() : target->second});
  }
  return out;
}

Result<restore_detail::RepoLayout> layout_of(const RepoSnapshot& reading, const git_native_adapter::GitCli& git) {
  restore_detail::RepoLayout layout;
  if (runs_at_the_top(reading, git)) {
    layout = {reading.git_dir, reading.common_dir, git.cwd()};
  } else {
    KVR_TRY(layout, restore_detail::locate(git));
  }
  // Two hex digits make one byte: 40 digits give 20, 64 give 32. Without a HEAD commit the length
  // stays as the layout had it, and the functions below take 0 as unknown.
  if (reading.head && (reading.head->size() == 40 || reading.head->size() == 64)) {
    layout.object_id_bytes = reading.head->size() / 2;
  }
  return layout;
}

bool state_parses(const git_native_adapter::GitCli& git, const RepoSnapshot* after,
                  const restore_detail::RepoLayout& layout, const std::optional<std::string>& read_at) {
  // Without a reading that listed the refs, one status run has to vouch for refs and index
  // together.
  if (after == nullptr || after->refs_unread) return git.status_porcelain_v2_read_only(false).has_value();
  if (!after->index_readable) return false;
  if (after->index_identity == "none") return true;
  if (read_at && *read_at == after->index_identity) return true;
  if (layout.object_id_bytes != 0) {
    auto read =
        git_native_adapter::whole_file::read(git_layout::index(layout.git_dir), git_native_adapter::whole_file::kIndexLimit);
    // A failed walk is not yet a no: git may read an index this walk does not, so control falls
    // through to git.
    if (read && git_native_adapter::index_stat::readable(read->bytes(), layout.object_id_bytes)) {
      return true;
    }
  }
  // The pathspec excludes every path, so git loads the whole index but prints no entries; only its
  // exit status matters.
  auto listed = git.run_allow_failure({"ls-files", "--stage", "--", ":(exclude)*"});
  return listed && listed->success();
}

bool restore_moves_no_ref(const restore_detail::CapsuleSource& source, const RepoSnapshot& before,
                          const std::vector<CapsuleDomain>& domains) {
  if (!restores(domains, CapsuleDomain::Refs)) return true;
  if (before.refs_unread || before.git_dir.empty() || before.common_dir.empty()) return false;
  const auto head = source.entry(checkpoint_store::capsule_entry::kHead);
  // The bytes of HEAD are compared, not the commit it resolves to: a detached HEAD and one naming
  // a branch at the same commit differ.
  if (!head || restore_detail::read_bytes(git_layout::head(before.git_dir)) != *head) return false;
  for (const auto& [name, oid] : source.captured_refs()) {
    const auto now = before.refs.find(name);
    // A ref saved as a plain one but symbolic now counts as moved, even if it resolves to the same
    // commit.
    if (now == before.refs.end() || now->second != oid || before.symrefs.contains(name)) return false;
  }
  for (const auto& [name, target] : restore_detail::captured_symbolic_refs(source)) {
    const auto now = before.symrefs.find(name);
    if (now == before.symrefs.end() || now->second != target) return false;
  }
  // Absent on both sides compares equal; a stash log on one side only does not.
  return source.entry(checkpoint_store::capsule_entry::kStashReflog) ==
         restore_detail::read_bytes(git_layout::stash_reflog(before.common_dir));
}

// Each domain that could write something other than tracked files is tested in turn, and the first
// difference answers false. `WorkingChanges` is not tested, since its writes are the ones allowed.
bool writes_working_files_only(const restore_detail::CapsuleSource& source, const git_native_adapter::GitCli& git,
                               const RepoSnapshot& before, const restore_detail::RepoLayout& layout,
                               const std::vector<CapsuleDomain>& domains,
                               const std::optional<std::vector<std::string>>& scope, bool stash_apply,
                               std::optional<restore_detail::ScopeEntries>* scope_read) {
  namespace entry = checkpoint_store::capsule_entry;
  if (!scope || stash_apply || layout.object_id_bytes == 0) return false;
  if (!restore_moves_no_ref(source, before, domains)) return false;
  if (restores(domains, CapsuleDomain::Index)) {
    // A scope's own entries are compared and written only where they
    // differ; a whole saved index may be written back for its cached data.
    if (!source.entry(entry::kScopedIndex)) return false;
    auto saved = restore_detail::saved_index_records(source, git, *scope, &layout);
    if (!saved) return false;
    auto read =
        restore_detail::scope_entries_read_here(git_layout::index(layout.git_dir), layout.object_id_bytes, *scope);
    if (read) {
      if (read->records != *saved) return false;
      // Handed over once the index matches, though a later check may still answer false: a filled
      // `scope_read` does not mean yes.
      if (scope_read != nullptr) *scope_read = std::move(read);
    } else if (auto now = restore_detail::scoped_index_records(git, *scope, &layout); !now || *saved != *now) {
      return false;
    }
  } else if (restores(domains, CapsuleDomain::StagedChanges)) {
    // Looked at only when the index itself is not restored, because `restore_staged` skips the
    // patch when it is.
    const auto staged = source.entry(entry::kStagedPatch);
    if (staged && !restore_detail::blank_patch(*staged)) return false;
  }
  if (restores(domains, CapsuleDomain::UntrackedFiles)) {
    if (const auto archive = source.entry(entry::kUntrackedArchive)) {
      auto members = checkpoint_store::tar::read_tar(*archive);
      if (!members || !members->empty()) return false;
    }
  }
  if (restores(domains, CapsuleDomain::OperationState)) {
    namespace state = checkpoint_store::operation_state;
    if (!source.entry(state::kCapturedEntry)) return false;
    for (std::string_view name : state::kFiles) {
      // Equal means the same bytes, or missing both in the capsule and in the Git folder.
      if (source.entry(entry::operation_state_entry(name)) != restore_detail::read_bytes(layout.git_dir / name)) {
        return false;
      }
    }
    for (std::string_view name : state::kFolders) {
      struct stat st {};
      // Only ENOENT proves the folder absent; any other `lstat` error counts as present. A folder
      // on either side answers false without its contents being compared.
      const bool there = ::lstat((layout.git_dir / name).c_str(), &st) == 0 || errno != ENOENT;
      if (there || source.entry(entry::operation_state_entry(std::string(name) + std::string(state::kFolderSuffix)))) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace operation_orchestrator::restore
