// The state of an operation in progress in the git directory: the set a
// capsule saved put back exactly, and, for capsules written before that set
// was kept whole, their few markers written back and an operation that
// stopped after them cleared away.

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string_view>
#include <system_error>
#include <vector>

#include "capsule_apply.hpp"
#include "capsule_reading.hpp"
#include "checkpoint_store/capsule_files.hpp"
#include "checkpoint_store/manifest.hpp"
#include "checkpoint_store/operation_state.hpp"
#include "git_domain/atomic_file.hpp"
#include "git_domain/git_layout.hpp"
#include "git_domain/git_markers.hpp"
#include "git_domain/split.hpp"
#include "git_domain/uuid.hpp"
#include "git_native_adapter/in_progress.hpp"

namespace operation_orchestrator::restore_detail {

namespace fs = std::filesystem;
namespace state = checkpoint_store::operation_state;
namespace git_markers = git_domain::git_markers;

namespace {

bool present(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// git's note of an earlier command (ORIG_HEAD, FETCH_HEAD), which a result
// names apart from the operation's own state.
bool note(std::string_view name) {
  const git_markers::Marker* marker = git_markers::find(name);
  return marker != nullptr && marker->role == git_markers::Role::Note;
}

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& names, std::string_view name) {
  for (std::string_view known : names) {
    if (known == name) return true;
  }
  return false;
}

// What the capsule says about one name it looked for.
struct Looked {
  std::string name;
  bool folder = false;
};

// The names the capsule looked for, as far as this program knows them (a
// name it does not know is neither written nor removed). Nothing for a
// capsule written before the whole set was kept.
std::optional<std::vector<Looked>> looked_for(const CapsuleSource& source) {
  const auto listed = source.entry(state::kCapturedEntry);
  if (!listed) return std::nullopt;
  std::vector<Looked> out;
  for (std::string_view line : git_domain::text::records(*listed, '\n')) {
    if (line.empty()) continue;
    const bool folder = line.ends_with('/');
    const std::string_view name = folder ? line.substr(0, line.size() - 1) : line;
    if (folder ? one_of(state::kFolders, name) : one_of(state::kFiles, name)) {
      out.push_back({std::string(name), folder});
    }
  }
  return out;
}

// A saved folder's files (path below the folder -> bytes), as the capsule's
// checksum list names them. An error text when one cannot be read.
std::expected<std::map<std::string, std::string>, std::string> saved_folder(const CapsuleSource& source,
                                                                              const std::string& folder) {
  const auto listed = source.entry(checkpoint_store::capsule_entry::kChecksums);
  const auto checksums = listed ? checkpoint_store::parse_checksums(*listed) : std::nullopt;
  if (!checksums) return std::unexpected("the checkpoint's list of files cannot be read");
  const std::string prefix = std::string(state::kPrefix) + folder + "/";
  std::map<std::string, std::string> out;
  for (const auto& [entry, digest] : *checksums) {
    if (!entry.starts_with(prefix)) continue;
    auto bytes = source.entry(entry);
    if (!bytes) return std::unexpected("its saved file " + lossy(entry) + " cannot be read");
    out.emplace(entry.substr(prefix.size()), std::move(*bytes));
  }
  return out;
}

// The regular files below a folder (path below it -> bytes); nothing when
// one cannot be read or something else than files and folders is there.
std::optional<std::map<std::string, std::string>> folder_files(const fs::path& top) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(top, fs::directory_options::none, ec), end; !ec && it != end;
       it.increment(ec)) {
    const auto kind = it->symlink_status(ec).type();
    if (ec) return std::nullopt;
    if (kind == fs::file_type::directory) continue;
    if (kind != fs::file_type::regular) return std::nullopt;
    auto bytes = read_bytes(it->path());
    if (!bytes) return std::nullopt;
    out.emplace(it->path().lexically_relative(top).generic_string(), std::move(*bytes));
  }
  if (ec) return std::nullopt;
  return out;
}

// Puts a folder in place holding exactly `files`: written beside it first,
// so a failure half-way leaves the folder that was there.
std::expected<void, std::string> replace_folder(const fs::path& target,
                                                const std::map<std::string, std::string>& files) {
  const fs::path staging = target.parent_path() / ("." + target.filename().string() + ".restoring-" +
                                                   git_domain::new_uuid_v4());
  std::error_code ec;
  const auto discard = [&] {
    std::error_code ignored;
    fs::remove_all(staging, ignored);
  };
  fs::create_directory(staging, ec);
  if (ec) return std::unexpected(ec.message());
  for (const auto& [relative, bytes] : files) {
    if (!checkpoint_store::is_safe_entry_name(relative)) {
      discard();
      return std::unexpected("the checkpoint names a file outside it");
    }
    const fs::path file = staging / relative;
    fs::create_directories(file.parent_path(), ec);
    if (ec) {
      discard();
      return std::unexpected(ec.message());
    }
    if (auto written = git_domain::atomic_file::write_unsynced(file, bytes, 0644); !written) {
      discard();
      return std::unexpected(written.error().message());
    }
  }
  fs::remove_all(target, ec);
  if (!ec) fs::rename(staging, target, ec);
  if (ec) {
    discard();
    return std::unexpected(ec.message());
  }
  return {};
}

// The saved files (by name below "operation-state/") that name an object
// the repository lacks, each named in a failure line: written back, they
// would have git fail later on an object nothing can bring back.
std::set<std::string> naming_missing(const CapsuleSource& source, const std::set<std::string>& missing,
                                     Findings& findings) {
  std::set<std::string> out;
  if (missing.empty()) return out;
  for (const auto& [name, ids] : operation_state_ids(source)) {
    std::string gone;
    for (const std::string& id : ids) {
      if (missing.contains(id)) gone += (gone.empty() ? "" : ", ") + short_id(id);
    }
    if (gone.empty()) continue;
    out.insert(name);
    findings.fail("operation state " + lossy(name) + " was not restored: it names " + gone +
                  ", which is no longer in the repository");
  }
  return out;
}

OperationStateDone restore_whole_set(const CapsuleSource& source, const RepoLayout& layout,
                                     const std::vector<Looked>& names, Findings& findings,
                                     const std::set<std::string>& missing) {
  OperationStateDone done;
  done.whole_set = true;
  const std::set<std::string> left_out = naming_missing(source, missing, findings);
  for (const Looked& looked : names) {
    const fs::path target = layout.git_dir / looked.name;
    const std::string entry = std::string(state::kPrefix) + looked.name;
    const bool saved = looked.folder ? source.entry(entry + std::string(state::kFolderSuffix)).has_value()
                                     : source.entry(entry).has_value();
    if (!saved) {
      if (!present(target)) continue;
      std::error_code ec;
      fs::remove_all(target, ec);
      if (ec) {
        findings.fail("operation state " + looked.name + " could not be removed: " + ec.message());
      } else {
        ++done.removed;
        if (note(looked.name)) done.notes_removed.push_back(looked.name);
      }
      continue;
    }
    if (!looked.folder) {
      if (left_out.contains(looked.name)) continue;
      const auto bytes = source.entry(entry);
      std::error_code ec;
      const bool is_regular = fs::is_regular_file(fs::symlink_status(target, ec));
      if (is_regular && read_bytes(target) == bytes) continue;
      // A folder or link of that name is not git's file: it goes first.
      if (!is_regular && present(target)) fs::remove_all(target, ec);
      if (auto written = git_domain::atomic_file::write(target, *bytes, 0644); !written) {
        findings.fail("operation state " + looked.name + " could not be restored: " + written.error().message());
      } else {
        ++done.written;
        if (note(looked.name)) done.notes_written.push_back(looked.name);
      }
      continue;
    }
    auto files = saved_folder(source, looked.name);
    if (!files) {
      findings.fail("operation state " + looked.name + " could not be restored: " + files.error());
      continue;
    }
    std::erase_if(*files, [&](const auto& file) { return left_out.contains(looked.name + "/" + file.first); });
    std::error_code ec;
    if (fs::is_directory(fs::symlink_status(target, ec)) && folder_files(target) == *files) continue;
    if (auto replaced = replace_folder(target, *files); !replaced) {
      findings.fail("operation state " + looked.name + " could not be restored: " + replaced.error());
    } else {
      ++done.written;
    }
  }
  return done;
}

}  // namespace

OperationStateDone restore_operation_state(const CapsuleSource& source, const RepoLayout& layout,
                                           Findings& findings, const std::set<std::string>& missing) {
  if (const auto names = looked_for(source)) return restore_whole_set(source, layout, *names, findings, missing);
  // A capsule of the few markers: each one it holds is written back; a
  // failed write is passed over, as it always was for such a capsule.
  OperationStateDone done;
  const std::set<std::string> left_out = naming_missing(source, missing, findings);
  for (std::string_view marker : state::kLegacyMarkers) {
    const auto saved = source.entry(std::string(state::kPrefix) + std::string(marker));
    if (!saved || left_out.contains(std::string(marker))) continue;
    const fs::path file = layout.git_dir / std::string(marker);
    if (read_bytes(file) == saved) continue;
    if (git_domain::atomic_file::write(file, *saved, 0644)) {
      ++done.written;
      if (note(marker)) done.notes_written.emplace_back(marker);
    }
  }
  return done;
}

std::uint32_t clear_operation_in_progress(const CapsuleSource& source, const RepoLayout& layout) {
  // A capsule that kept the whole set had every one of its names put back or
  // removed already.
  if (source.entry(state::kCapturedEntry)) return 0;
  // ORIG_HEAD and FETCH_HEAD are notes of earlier commands, not an
  // operation in progress; the others are.
  for (const git_markers::Marker* saved : {&git_markers::kMergeHead, &git_markers::kCherryPickHead,
                                           &git_markers::kRevertHead, &git_markers::kBisectLog,
                                           &git_markers::kRebaseMerge, &git_markers::kRebaseApply}) {
    const std::string_view suffix = saved->shape == git_markers::Shape::Folder ? state::kFolderSuffix : "";
    if (source.entry(std::string(state::kPrefix) + std::string(saved->name) + std::string(suffix))) return 0;
  }
  // What this clears is a stopped merge, pick, revert or rebase (a bisect
  // under way is none), and what such a one leaves even once git counts it
  // ended: its REBASE_HEAD, its sequencer folder.
  const auto found = git_native_adapter::ops::in_progress(layout.git_dir);
  const bool stopped = std::ranges::any_of(found.markers, [](const git_markers::Marker* marker) {
    return marker->marks != git_domain::OperationInProgressKind::Bisect;
  });
  if (!stopped && !present(git_domain::git_layout::marker(layout.git_dir, git_markers::kRebaseHead)) &&
      !present(git_domain::git_layout::marker(layout.git_dir, git_markers::kSequencer))) {
    return 0;
  }
  // Left in place, these would turn the next commit into a merge, or let an
  // "abort" wipe what the restore just brought back; the pseudo-refs the
  // stopped operation wrote would still name its commits. The capsule taken
  // before this restore keeps them.
  std::uint32_t removed = 0;
  std::vector<std::string_view> names = {
      git_markers::kMergeHead.name,  git_markers::kMergeMsg.name,    git_markers::kMergeMode.name,
      git_markers::kAutoMerge.name,  git_markers::kCherryPickHead.name, git_markers::kRevertHead.name,
      git_markers::kRebaseHead.name, git_markers::kRebaseMerge.name, git_markers::kRebaseApply.name,
      git_markers::kSequencer.name};
  // ORIG_HEAD is git's note of where HEAD was before the last command that
  // moved it; the capsule's own copy has been written back already. One the
  // capsule did not have was written by the operation.
  if (!source.entry(checkpoint_store::capsule_entry::operation_state_entry(git_markers::kOrigHead.name))) {
    names.emplace_back(git_markers::kOrigHead.name);
  }
  for (std::string_view name : names) {
    if (!present(layout.git_dir / std::string(name))) continue;
    std::error_code ec;
    if (fs::remove_all(layout.git_dir / std::string(name), ec) > 0 && !ec) ++removed;
  }
  return removed;
}

std::vector<std::string> operation_state_differences(const CapsuleSource& source, const RepoLayout& layout) {
  std::vector<std::string> out;
  if (const auto names = looked_for(source)) {
    for (const Looked& looked : *names) {
      const fs::path target = layout.git_dir / looked.name;
      const std::string entry = std::string(state::kPrefix) + looked.name;
      if (looked.folder) {
        const bool saved = source.entry(entry + std::string(state::kFolderSuffix)).has_value();
        if (!saved) {
          if (present(target)) out.push_back("a " + looked.name + " in progress is left in the git directory");
          continue;
        }
        auto files = saved_folder(source, looked.name);
        std::error_code ec;
        if (!files || !fs::is_directory(fs::symlink_status(target, ec)) || folder_files(target) != *files) {
          out.push_back(looked.name + " in the git directory is not what it was");
        }
        continue;
      }
      const auto saved = source.entry(entry);
      if (!saved) {
        if (present(target)) out.push_back(looked.name + " is left in the git directory");
      } else if (read_bytes(target) != saved) {
        out.push_back(looked.name + " in the git directory is not what it was");
      }
    }
    return out;
  }
  for (std::string_view marker : {git_markers::kMergeHead.name, git_markers::kCherryPickHead.name,
                                  git_markers::kRevertHead.name, git_markers::kRebaseHead.name}) {
    if (present(layout.git_dir / std::string(marker)) &&
        !source.entry(std::string(state::kPrefix) + std::string(marker))) {
      out.push_back(std::string(marker) + " is left in the git directory");
    }
  }
  for (std::string_view folder : {git_markers::kRebaseMerge.name, git_markers::kRebaseApply.name}) {
    if (present(layout.git_dir / std::string(folder)) &&
        !source.entry(std::string(state::kPrefix) + std::string(folder) + std::string(state::kFolderSuffix))) {
      out.push_back("a " + std::string(folder) + " in progress is left in the git directory");
    }
  }
  return out;
}

}  // namespace operation_orchestrator::restore_detail
