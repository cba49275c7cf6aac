// Bringing the tracked files of the working tree to the index a restore put
// in place, without replacing anything untracked that is kept nowhere else.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <fstream>
#include <system_error>

#include "capsule_apply.hpp"
#include "capsule_reading.hpp"
#include "git_domain/git_layout.hpp"
#include "git_domain/split.hpp"
#include "git_domain/text.hpp"
#include "git_native_adapter/index_stat.hpp"
#include "git_native_adapter/scoped_index.hpp"
#include "git_native_adapter/whole_file.hpp"
#include "worktree_files.hpp"

namespace git_layout = git_domain::git_layout;

namespace operation_orchestrator::restore_detail {

namespace fs = std::filesystem;
using git_domain::Result;
using git_native_adapter::GitOutput;
using git_native_adapter::RunOptions;

namespace {

// Files whose entry (among `entries`) shows from its cached data beyond
// doubt that they hold its content already.
std::set<std::string> settled_files(const std::vector<git_native_adapter::index_stat::Entry>& entries,
                                    const std::set<std::string_view>& named, const fs::path& top,
                                    const struct timespec& index_written) {
  std::set<std::string> settled;
  for (const auto& entry : entries) {
    if (named.contains(entry.path) && git_native_adapter::index_stat::matches_disk(entry, top, index_written)) {
      settled.insert(entry.path);
    }
  }
  // A conflicted path has entries in other stages, which never match.
  for (const auto& entry : entries) {
    if (entry.stage != 0) settled.erase(entry.path);
  }
  return settled;
}

// Writes the named files (`paths`) from the index now in place with git's
// own checkout. When the index's cached file data holds (`cached_data_holds`,
// see KnownDifferences), a file it shows beyond doubt to hold the entry's
// content already is left as it is: writing it would put the same bytes
// back (after a discard, the file is the index's own). git reads
// a private index of the other entries alone when one can be made (a large
// tree's whole index costs it tens of milliseconds to read and check), so
// the real index is left exactly as it is; otherwise a private copy of the
// whole index, for the same reason. `read_before`: the entries of the
// paths as read from that very index file a moment ago, which settle the
// files they can without reading it again.
template <class WriteOut>
void write_known(const checkpoint_store::CheckpointStore& checkpoints,
                 const std::string& repository_id, const RepoLayout& layout, std::vector<std::string> paths,
                 bool cached_data_holds, const ScopeEntries* read_before, Findings& findings,
                 const WriteOut& write_out) {
  if (paths.empty()) return;
  if (read_before != nullptr && cached_data_holds) {
    // The entries were read from this very index file a moment ago.
    const std::set<std::string_view> named(paths.begin(), paths.end());
    const auto settled = settled_files(read_before->entries, named, layout.worktree, read_before->index_written);
    std::erase_if(paths, [&settled](const std::string& path) { return settled.contains(path); });
    if (paths.empty()) return;
  }
  auto read =
      git_native_adapter::whole_file::read(git_layout::index(layout.git_dir), git_native_adapter::whole_file::kIndexLimit);
  if (read && cached_data_holds && (layout.object_id_bytes == 20 || layout.object_id_bytes == 32)) {
    const std::set<std::string_view> named(paths.begin(), paths.end());
    if (auto entries = git_native_adapter::index_stat::entries(
            read->bytes(), layout.object_id_bytes,
            [&named](std::string_view name) { return named.contains(name); })) {
      const auto settled = settled_files(*entries, named, layout.worktree, read->stat().st_mtim);
      std::erase_if(paths, [&settled](const std::string& path) { return settled.contains(path); });
    }
  }
  if (paths.empty()) return;
  std::string to_write;
  for (const std::string& path : paths) {
    to_write += path;
    to_write.push_back('\0');
  }
  auto scratch = checkpoints.temp_dir(repository_id);
  if (!scratch) {
    findings.fail("tracked files could not be written: " + scratch.error().to_text(), scratch.error());
    return;
  }
  struct RemoveDir {
    fs::path dir;
    ~RemoveDir() {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  } cleanup{*scratch};
  const fs::path private_index = git_layout::index(*scratch);
  std::optional<std::string> bytes;
  if (read) {
    if (auto scoped = git_native_adapter::index_stat::scoped_index(read->bytes(), read->stat().st_mtim.tv_sec, paths,
                                                                   layout.object_id_bytes)) {
      bytes = std::move(scoped->bytes);
    }
  }
  std::error_code ec;
  if (bytes) {
    std::ofstream out(private_index, std::ios::binary | std::ios::trunc);
    out.write(bytes->data(), static_cast<std::streamsize>(bytes->size()));
    out.flush();
    if (!out) ec = std::make_error_code(std::errc::io_error);
  } else {
    fs::copy_file(git_layout::index(layout.git_dir), private_index, ec);
  }
  if (ec) {
    findings.fail("tracked files could not be written: cannot copy the index: " + ec.message());
    return;
  }
  write_out(git_native_adapter::EnvPairs{{"GIT_INDEX_FILE", private_index.string()}}, to_write);
}

// Whether all git said, failing, is that entries outside a sparse checkout
// were not written: git writes every other file, and leaves those out as
// its own reset does (their files are not in the working tree, before or
// after).
bool only_sparse_refusals(std::string_view error) {
  bool any = false;
  for (std::string_view line : git_domain::text::records(error, '\n')) {
    if (line.empty()) continue;
    if (!line.starts_with("git checkout-index: ") ||
        !line.ends_with(" has skip-worktree enabled; use '--ignore-skip-worktree-bits' to checkout")) {
      return false;
    }
    any = true;
  }
  return any;
}

}  // namespace

Result<IndexEntries> read_index_entries(const GitCli& git) {
  KVR_TRY(GitOutput listed, run_listing(git, {"ls-files", "-s", "-z", "--debug"}));
  return index_entries_of(split_index_listing(listed.stdout));
}

Result<IndexEntries> read_index_entries(const GitCli& git, const RepoLayout& layout) {
  if (auto read = index_records_read_here(git_layout::index(layout.git_dir), layout.object_id_bytes, {})) {
    return index_entries_of(*read);
  }
  return read_index_entries(git);
}

void sync_tracked_files(const GitCli& git, const checkpoint_store::CheckpointStore& checkpoints,
                        const std::string& repository_id, const RepoLayout& layout, const IndexEntries& before,
                        const ReplaceCheck& may_replace, Findings& findings, Mode mode,
                        const std::optional<std::vector<std::string>>& scope, const KnownDifferences& known) {
  auto after = known.after != nullptr ? Result<IndexEntries>(*known.after)
               : scope                ? read_scoped_index_entries(git, *scope, &layout)
                                      : read_index_entries(git, layout);
  if (!after) {
    findings.fail("the working tree could not be brought to the restored index: " + after.error().to_text(),
                  after.error());
    return;
  }

  // Tracked before, gone from the restored index: the file goes (its
  // content is in the object store, and any change to it in the capsule
  // taken before this restore).
  for (const auto& [path, entry] : before) {
    if (after->contains(path) || entry.mode == "160000" || has_git_component(path)) continue;
    auto removed = remove_file(layout.worktree, path);
    if (!removed) {
      findings.fail("could not remove " + lossy(path) + " (" + removed.error() + ")");
      if (mode == Mode::StopAtFirstFailure) return;
    }
  }

  std::string to_write;
  const auto consider = [&](const std::string& path) -> bool {
    const auto entry = after->find(path);
    if (entry == after->end() || entry->second.stage != 0 || entry->second.mode == "160000") return true;
    // The index holds no content for an intended addition (git would write
    // an empty file): the saved working-tree changes create the file from
    // nothing, so whatever file stands there goes, as a tracked file is
    // overwritten (a change to it is in the capsule taken before this
    // restore; an untracked one only when that capsule keeps it).
    if (entry->second.intent_to_add) {
      if (has_git_component(path)) return true;
      auto parent = open_parent(layout.worktree, path, /*create=*/false);
      const EntryKind kind = parent ? entry_at(parent->folder.get(), parent->leaf).kind : EntryKind::Missing;
      if (kind == EntryKind::Missing) return true;
      std::optional<std::string> refusal;
      if (kind != EntryKind::File && kind != EntryKind::Link) {
        refusal = "something other than a file stands in its place";
      } else if (!before.contains(path) && !may_replace(path)) {
        refusal = "an untracked file stands in its place and is kept nowhere else";
      } else if (auto removed = remove_file(layout.worktree, path); !removed) {
        refusal = removed.error();
      }
      if (!refusal) return true;
      findings.fail("could not restore " + lossy(path) + ": " + *refusal);
      return mode != Mode::StopAtFirstFailure;
    }
    if (has_git_component(path)) return true;
    std::optional<std::string> refusal;
    if (auto obstacle = obstacle_on_the_way(layout.worktree, path)) {
      if (obstacle->kind == EntryKind::Folder) {
        // git replaces a folder by the file only when nothing is in it.
        if (!folder_without_files(layout.worktree, obstacle->path)) {
          refusal = "a folder with files stands in its place";
        }
      } else if (obstacle->kind == EntryKind::Other || before.contains(obstacle->path) ||
                 !may_replace(obstacle->path)) {
        refusal = lossy(obstacle->path) + " stands in the way and is kept nowhere else";
      }
    } else if (!before.contains(path)) {
      auto parent = open_parent(layout.worktree, path, /*create=*/false);
      if (parent && entry_at(parent->folder.get(), parent->leaf).kind != EntryKind::Missing && !may_replace(path)) {
        refusal = "an untracked file stands in its place and is kept nowhere else";
      }
    }
    if (refusal) {
      findings.fail("could not restore " + lossy(path) + ": " + *refusal);
      return mode != Mode::StopAtFirstFailure;
    }
    to_write += path;
    to_write.push_back('\0');
    return true;
  };
  const auto write_out = [&](const git_native_adapter::EnvPairs& env, const std::string& input) {
    if (input.empty()) return;
    RunOptions options;
    options.env = env;
    options.input = input;
    options.exit_policy = git_native_adapter::ExitPolicy::allow_failure;
    auto written = git.run_with_options({"checkout-index", "-f", "-z", "--stdin"}, options);
    if (!written) {
      findings.fail("tracked files could not be written: " + written.error().to_text(), written.error());
    } else if (!written->success() && !only_sparse_refusals(written->stderr)) {
      const std::string why(git_domain::text::trim(written->stderr));
      findings.fail("tracked files could not be written: " + why,
                    KvrError::operation_failed("restore", "tracked files could not be written: " + why));
    }
  };

  if (known.paths != nullptr) {
    // Only the paths that may differ: each is written from the restored
    // index unless its file already matches the entry's cached data. git
    // reads an index of those entries alone (see write_known below).
    std::vector<std::string> candidates;
    for (const std::string& path : *known.paths) {
      if (scope && !in_scope(*scope, path)) continue;
      const std::size_t before_size = to_write.size();
      if (!consider(path)) return;
      if (to_write.size() != before_size) candidates.push_back(path);
    }
    write_known(checkpoints, repository_id, layout, std::move(candidates), known.index_as_git_wrote_it, known.read,
                findings, write_out);
    return;
  }

  if (scope) {
    // Only the scope's files: every one whose cached file data does not
    // match is written from the index (the entries just put back carry
    // none, and rewriting an unchanged file writes the same bytes). The
    // real index is only read, and no file outside the scope is looked at.
    std::vector<std::string> args = {"diff-files", "--name-only", "-z", "--ignore-submodules"};
    const auto pathspecs = scope_pathspecs(*scope);
    args.insert(args.end(), pathspecs.begin(), pathspecs.end());
    auto differing = run_listing(git, args);
    if (!differing) {
      findings.fail("the working tree could not be brought to the restored index: " + differing.error().to_text(),
                    differing.error());
      return;
    }
    for (const std::string& path : split_nul(differing->stdout)) {
      if (!in_scope(*scope, path)) continue;
      if (!consider(path)) return;
    }
    write_out({}, to_write);
    return;
  }

  // Which tracked files differ from the restored index: asked of a private
  // copy of it, so refreshing its stat data leaves the real index exactly as
  // the capsule saved it.
  auto scratch = checkpoints.temp_dir(repository_id);
  if (!scratch) {
    findings.fail("the working tree could not be brought to the restored index: " + scratch.error().to_text(),
                  scratch.error());
    return;
  }
  struct RemoveDir {
    fs::path dir;
    ~RemoveDir() {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  } cleanup{*scratch};
  const fs::path index_copy = git_layout::index(*scratch);
  std::error_code ec;
  if (!fs::exists(git_layout::index(layout.git_dir), ec)) return;
  fs::copy_file(git_layout::index(layout.git_dir), index_copy, ec);
  if (ec) {
    findings.fail("the working tree could not be brought to the restored index: cannot copy the index: " +
                  ec.message());
    return;
  }
  {
    // Dated as the saved index was (see KnownDifferences): otherwise a
    // second after the epoch, git's earliest, so that it doubts them all.
    const struct timespec written = known.saved_index_time.value_or(timespec{1, 0});
    const struct timespec times[2] = {written, written};
    if (::utimensat(AT_FDCWD, index_copy.c_str(), times, 0) != 0) {
      findings.fail("the working tree could not be brought to the restored index: cannot date the index copy: " +
                    std::string(std::strerror(errno)));
      return;
    }
  }
  const git_native_adapter::EnvPairs env = {{"GIT_INDEX_FILE", index_copy.string()}};
  (void)git.run_with_env_allow_failure({"update-index", "-q", "--ignore-submodules", "--refresh"}, env);
  auto differing = run_listing(git, {"diff-files", "--name-only", "-z", "--ignore-submodules"}, env);
  if (!differing) {
    findings.fail("the working tree could not be brought to the restored index: " + differing.error().to_text(),
                  differing.error());
    return;
  }

  for (const std::string& path : split_nul(differing->stdout)) {
    if (!consider(path)) return;
  }
  write_out(env, to_write);
}

void restore_file_modes(const CapsuleSource& source, const RepoLayout& layout, Findings& findings, Mode mode) {
  const auto recorded = source.entry(checkpoint_store::capsule_entry::kFileModes);
  if (!recorded) return;
  for (std::string_view record : git_domain::text::records(*recorded, '\0')) {
    const std::size_t blank = record.find(' ');
    if (blank == std::string_view::npos) continue;
    const std::string_view saved_mode = record.substr(0, blank);
    const std::string path(record.substr(blank + 1));
    if ((saved_mode != "100755" && saved_mode != "100644") || path.empty() || has_git_component(path)) continue;
    const bool executable = saved_mode == "100755";
    auto parent = open_parent(layout.worktree, path, /*create=*/false);
    if (!parent) continue;
    // Opened without following a link and without waiting on a pipe, so
    // only the regular file itself is ever changed.
    const Fd file(::openat(parent->folder.get(), parent->leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st{};
    if (!file || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (((st.st_mode & S_IXUSR) != 0) == executable) continue;
    // As git makes a file executable: an execute bit wherever there is a
    // read bit.
    const mode_t wanted = executable ? (st.st_mode | ((st.st_mode & 0444) >> 2)) : (st.st_mode & ~mode_t{0111});
    if (::fchmod(file.get(), wanted & 07777) != 0) {
      findings.fail("could not restore the executable bit of " + lossy(path) + ": " + std::strerror(errno));
      if (mode == Mode::StopAtFirstFailure) return;
    }
  }
}

}  // namespace operation_orchestrator::restore_detail
