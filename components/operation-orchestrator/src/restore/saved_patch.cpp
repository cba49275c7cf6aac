// Applying the saved patches of a capsule: ordinary diffs through "git
// apply", exactly once, and the conflicted files of a saved diff rebuilt
// from their combined-diff sections.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <unordered_map>

#include "capsule_apply.hpp"
#include "checkpoint_store/working_files.hpp"
#include "git_domain/blob_id.hpp"
#include "git_domain/git_layout.hpp"
#include "git_native_adapter/configuration_identity.hpp"
#include "git_native_adapter/index_stat.hpp"
#include "git_native_adapter/whole_file.hpp"
#include "git_domain/atomic_file.hpp"
#include "git_domain/split.hpp"
#include "git_domain/text.hpp"
#include "capsule_reading.hpp"
#include "worktree_files.hpp"

namespace operation_orchestrator::restore_detail {

namespace fs = std::filesystem;
using checkpoint_store::working_files::PatchedFile;
using git_native_adapter::RunOptions;

namespace {


}  // namespace

bool blank_patch(std::string_view patch) {
  for (char c : patch) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\f' && c != '\r') return false;
  }
  return true;
}

namespace {

std::vector<std::string_view> split_lines_keep(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    end = end == std::string_view::npos ? text.size() : end + 1;
    lines.push_back(text.substr(start, end - start));
    start = end;
  }
  return lines;
}

// A saved diff of a conflicted working tree holds, besides ordinary file
// diffs, "diff --cc" sections (the conflicted files against their two
// sides) that "git apply" cannot read, and "* Unmerged path" notes. They are
// taken out and handled on their own.
struct SplitPatch {
  std::string plain;
  std::vector<std::string> combined;
};

SplitPatch split_combined(std::string_view patch) {
  SplitPatch out;
  std::string* current = &out.plain;
  for (std::string_view line : split_lines_keep(patch)) {
    if (line.starts_with("diff --cc ") || line.starts_with("diff --combined ")) {
      out.combined.emplace_back();
      current = &out.combined.back();
    } else if (line.starts_with("diff --git ")) {
      current = &out.plain;
    } else if (line.starts_with("* Unmerged path ") && current == &out.plain) {
      continue;
    }
    current->append(line);
  }
  return out;
}

// The working-tree content of a conflicted file, rebuilt from its combined
// diff: the first side's blob with every hunk applied (a hunk line belongs
// to the file unless some side marks it "-"; it consumes a line of the
// first side unless that side marks it "+").
std::expected<std::pair<std::string, std::string>, std::string> rebuild_conflicted(const GitCli& git,
                                                                                    std::string_view section) {
  const auto lines = split_lines_keep(section);
  if (lines.empty()) return std::unexpected("an empty conflict section");
  std::string_view header = git_domain::text::trim_end(lines[0]);
  header.remove_prefix(header.starts_with("diff --cc ") ? 10 : 16);
  const std::string path(header);
  if (path.empty() || path.front() == '"') return std::unexpected("a conflicted path git quoted");
  std::string first_side;
  std::size_t at = 1;
  for (; at < lines.size() && !lines[at].starts_with("@@"); ++at) {
    if (lines[at].starts_with("Binary files")) return std::unexpected("a binary conflicted file");
    if (lines[at].starts_with("index ")) {
      const std::string_view ids = git_domain::text::trim_end(lines[at].substr(6));
      first_side = std::string(ids.substr(0, ids.find_first_of(",.")));
    }
  }
  if (first_side.empty()) return std::unexpected("no side of the conflict is named");
  auto blob = git.run_inner_capped({"cat-file", "blob", first_side}, {}, git_native_adapter::kDefaultTimeout, false,
                                   std::uint64_t{1} << 32);
  if (!blob) return std::unexpected("the conflict's first side cannot be read");
  const auto base = split_lines_keep(blob->stdout);

  std::string out;
  std::size_t cursor = 0;
  std::size_t sides = 0;
  bool last_was_output = false;
  for (; at < lines.size(); ++at) {
    const std::string_view line = lines[at];
    if (line.starts_with("@@")) {
      sides = line.find_first_not_of('@');
      if (sides == std::string_view::npos || sides < 2) return std::unexpected("a malformed conflict hunk");
      sides -= 1;
      // "@@@ -<start>[,<count>] ..." for the first side
      const std::size_t minus = line.find('-');
      if (minus == std::string_view::npos) return std::unexpected("a malformed conflict hunk");
      std::size_t start = 0;
      std::size_t count = 1;
      std::size_t i = minus + 1;
      while (i < line.size() && line[i] >= '0' && line[i] <= '9') start = start * 10 + static_cast<std::size_t>(line[i++] - '0');
      if (i < line.size() && line[i] == ',') {
        count = 0;
        ++i;
        while (i < line.size() && line[i] >= '0' && line[i] <= '9') count = count * 10 + static_cast<std::size_t>(line[i++] - '0');
      }
      const std::size_t first = count == 0 ? start : start - 1;
      if (first < cursor || first > base.size()) return std::unexpected("a conflict hunk out of order");
      for (; cursor < first; ++cursor) out.append(base[cursor]);
      last_was_output = false;
      continue;
    }
    if (line.starts_with("\\")) {
      // "\ No newline at end of file" after a line of the file itself.
      if (last_was_output && !out.empty() && out.back() == '\n') out.pop_back();
      continue;
    }
    if (sides == 0 || line.size() < sides) return std::unexpected("a malformed conflict line");
    const std::string_view marks = line.substr(0, sides);
    if (marks.find('-') != std::string_view::npos) {
      if (marks[0] == '-') ++cursor;
      last_was_output = false;
      continue;
    }
    out.append(line.substr(sides));
    if (marks[0] == ' ') ++cursor;
    last_was_output = true;
  }
  for (; cursor < base.size(); ++cursor) out.append(base[cursor]);
  return std::pair{path, std::move(out)};
}

// Writes a file's content over the tracked file there (or where none is),
// never through a link.
std::expected<void, std::string> write_tree_file(const fs::path& root, const std::string& path,
                                                 std::string_view content) {
  if (has_git_component(path)) return std::unexpected("paths inside a git directory are never written");
  auto parent = open_parent(root, path, /*create=*/true);
  if (!parent) return std::unexpected(parent.error());
  const Entry entry = entry_at(parent->folder.get(), parent->leaf);
  if (entry.kind != EntryKind::File && entry.kind != EntryKind::Missing) {
    return std::unexpected("something other than a file stands there");
  }
  Fd file(::openat(parent->folder.get(), parent->leaf.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                   0666));
  if (!file) return std::unexpected(std::string(std::strerror(errno)));
  if (const std::error_code written = git_domain::atomic_file::write_all(file.get(), content)) {
    return std::unexpected(std::string(std::strerror(written.value())));
  }
  return {};
}

// The bytes of the regular file at `path` below `root`, never through a
// link; none when there is no such file.
std::optional<std::string> tree_file_bytes(const fs::path& root, const std::string& path) {
  auto parent = open_parent(root, path, /*create=*/false);
  if (!parent) return std::nullopt;
  Fd file(::openat(parent->folder.get(), parent->leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!file) return std::nullopt;
  struct stat st {};
  if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::string out;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

// Which of `files` git does not store as the content the diff named for
// them, told here where nothing can make git store other bytes than the
// file's own: no attributes apply to it (so no filter, keyword or encoding,
// and no line-ending rule), and it holds no carriage return, which is all
// core.autocrlf converts. That is so when git runs at the top of a working
// tree whose Git folder is ".git" there, nothing in the environment moves
// what git reads, no attributes file outside the tree is there, and none is
// at the top or in a folder on the way to any of the files, on disk or in
// the index (which a git that reads the index takes where the disk has
// none). None when any of it cannot be told, or a file is not a regular
// file with such bytes.
std::optional<std::vector<bool>> differing_here(const GitCli& git, const std::vector<PatchedFile>& files,
                                                const ScopeEntries* scope_read) {
  for (const char* name : {"GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "GIT_COMMON_DIR", "GIT_ATTR_SOURCE"}) {
    if (std::getenv(name) != nullptr) return std::nullopt;
  }
  const fs::path& top = git.cwd();
  const fs::path git_dir = git_domain::git_layout::dot_git(top);
  struct stat st {};
  if (::lstat(git_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  if (::lstat(git_domain::git_layout::commondir(git_dir).c_str(), &st) == 0 || errno != ENOENT) return std::nullopt;
  if (git_native_adapter::attributes_outside_tree(git_dir, git_dir) != false) return std::nullopt;
  std::vector<std::string> paths;
  std::size_t hash_bytes = 0;
  for (const PatchedFile& file : files) {
    const std::size_t bytes = file.oid.size() / 2;
    if ((bytes != 20 && bytes != 32) || (hash_bytes != 0 && bytes != hash_bytes)) return std::nullopt;
    hash_bytes = bytes;
    auto path = checkpoint_store::working_files::path_of(file.line);
    if (!path || path->empty() || has_git_component(*path) || git_native_adapter::attributes_on_disk_on_the_way(top, *path)) return std::nullopt;
    paths.push_back(std::move(*path));
  }
  if (paths.empty()) return std::nullopt;
  const fs::path index_file = git_domain::git_layout::index(git_dir);
  // The index as the restore read it for a scope holding every path, when
  // it is still that file, tells without a walk of its own.
  const bool told = scope_read != nullptr && std::ranges::all_of(paths, [&](const std::string& path) {
    return in_scope(scope_read->scope, path);
  }) && still_current(*scope_read, index_file);
  if (told) {
    if (scope_read->attributes) return std::nullopt;
  } else {
    const auto index = git_native_adapter::whole_file::read(index_file, git_native_adapter::whole_file::kIndexLimit);
    if (!index) return std::nullopt;
    constexpr std::string_view kAttributes = ".gitattributes";
    const auto kept = git_native_adapter::index_stat::entries(index->bytes(), hash_bytes, [&](std::string_view name) {
      if (name != kAttributes && !name.ends_with("/.gitattributes")) return false;
      const std::string_view folder = name.substr(0, name.size() - kAttributes.size());
      return std::ranges::any_of(paths, [folder](std::string_view path) { return path.starts_with(folder); });
    });
    if (!kept || !kept->empty()) return std::nullopt;
  }
  std::vector<bool> out;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto bytes = tree_file_bytes(top, paths[i]);
    if (!bytes || bytes->find('\r') != std::string::npos) return std::nullopt;
    out.push_back(git_domain::blob_id(*bytes, hash_bytes) != files[i].oid);
  }
  return out;
}

// Which of `files` git does not store as the content the diff named for
// them: each file is hashed as git would store it (its filters applied, its
// line endings converted), here where nothing converts it, otherwise by git
// in one run; all of them when git cannot say.
std::vector<bool> differing(const GitCli& git, const std::vector<PatchedFile>& files,
                            const ScopeEntries* scope_read) {
  if (auto here = differing_here(git, files, scope_read)) return *std::move(here);
  std::string input;
  for (const PatchedFile& file : files) input += file.line + "\n";
  RunOptions options;
  options.input = input;
  options.exit_policy = git_native_adapter::ExitPolicy::allow_failure;
  auto hashed = git.run_with_options({"hash-object", "--stdin-paths"}, options);
  std::vector<bool> out(files.size(), true);
  if (!hashed || !hashed->success()) return out;
  const auto ids = git_domain::text::records(hashed->stdout, '\n');
  for (std::size_t i = 0; i < files.size() && i < ids.size(); ++i) {
    out[i] = git_domain::text::trim(ids[i]) != files[i].oid;
  }
  return out;
}

// The files a working-tree patch, applied over a base thought known, did
// not leave as the capsule saved them. git places a hunk whose lines it
// finds at another place of the file there, so a patch applied over bytes
// other than its base can "succeed" and write what was never saved. Empty
// when all match or nothing can be told.
std::vector<std::string> not_as_saved(const GitCli& git, const std::vector<PatchedFile>& files,
                                      const ScopeEntries* scope_read) {
  std::vector<std::string> out;
  const std::vector<bool> wrong = differing(git, files, scope_read);
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (wrong[i]) out.push_back(lossy(files[i].line));
  }
  return out;
}

// The files the patch wrote as the content the capsule saved, given back the
// bytes they had on disk where git wrote other ones (line endings of
// another kind than its settings ask for now, say). Bytes that git would
// not store as that content (a file changed between the capsule's diff and
// its reading of the file) are taken back again: the file then stays as
// git wrote it. Gives why a file could be left neither way.
std::optional<std::string> put_back_kept_bytes(const GitCli& git, const std::vector<PatchedFile>& files,
                                               std::string_view entry, const ScopeEntries* scope_read) {
  const auto kept = checkpoint_store::working_files::decode(entry);
  if (!kept) return std::nullopt;  // not readable: the files stay as git wrote them
  std::unordered_map<std::string_view, std::string_view> bytes_of;
  for (const auto& file : *kept) bytes_of.emplace(file.line, file.bytes);
  std::vector<PatchedFile> written;
  std::vector<std::pair<std::string, std::string>> applied;  // path, the bytes git wrote
  for (const PatchedFile& file : files) {
    const auto found = bytes_of.find(file.line);
    if (found == bytes_of.end()) continue;
    const std::string_view bytes = found->second;
    const auto path = checkpoint_store::working_files::path_of(file.line);
    if (!path || has_git_component(*path)) continue;
    auto now = tree_file_bytes(git.cwd(), *path);
    if (!now || *now == bytes) continue;
    if (auto done = write_tree_file(git.cwd(), *path, bytes); !done) {
      if (!write_tree_file(git.cwd(), *path, *now)) {
        return "could not write " + lossy(*path) + ": " + done.error();
      }
      continue;
    }
    written.push_back(file);
    applied.emplace_back(*path, std::move(*now));
  }
  if (written.empty()) return std::nullopt;
  const std::vector<bool> wrong = differing(git, written, scope_read);
  for (std::size_t i = 0; i < written.size(); ++i) {
    if (!wrong[i]) continue;
    if (auto back = write_tree_file(git.cwd(), applied[i].first, applied[i].second); !back) {
      return "could not write " + lossy(applied[i].first) + ": " + back.error();
    }
  }
  return std::nullopt;
}

// A path as "git hash-object --stdin-paths" reads a line, when it needs no
// quoting there.
bool plain_line(std::string_view path) {
  return !path.empty() && path.front() != '"' && path.find('\n') == std::string_view::npos;
}

PatchOutcome apply_plain_patch(const GitCli& git, const fs::path& patch_file, std::string_view patch, bool cached,
                               bool base_known, std::string_view subject, const std::optional<std::string>& kept_bytes,
                               const ScopeEntries* scope_read) {
  if (blank_patch(patch)) return {PatchResult::Nothing, std::nullopt};
  // Without a file named, git reads the patch from its input: nothing is
  // written to disk (or removed after) for it.
  const bool from_input = patch_file.empty();
  if (!from_input) {
    std::ofstream out(patch_file, std::ios::binary | std::ios::trunc);
    out.write(patch.data(), static_cast<std::streamsize>(patch.size()));
    out.flush();
    if (!out) {
      return {PatchResult::Failed,
              KvrError::store("cannot stage patch: " + std::string(std::strerror(errno ? errno : EIO)))};
    }
  }
  std::vector<std::string> base = {"apply"};
  if (cached) base.emplace_back("--cached");
  const auto run_apply = [&](std::vector<std::string> args) {
    if (!from_input) {
      args.push_back(lossy(patch_file.string()));
      return git.run_allow_failure(args);
    }
    RunOptions options;
    options.input = patch;
    options.exit_policy = git_native_adapter::ExitPolicy::allow_failure;
    return git.run_with_options(args, options);
  };

  if (!base_known) {
    std::vector<std::string> check = base;
    check.insert(check.end(), {"--reverse", "--check"});
    auto reverse = run_apply(std::move(check));
    if (reverse && reverse->success()) return {PatchResult::AlreadyPresent, std::nullopt};
  }
  auto applied = run_apply(base);
  if (!applied) return {PatchResult::Failed, applied.error()};
  if (!applied->success()) {
    return {PatchResult::Failed,
            KvrError::operation_failed(subject, std::string(git_domain::text::trim(applied->stderr)))};
  }
  if (base_known && !cached) {
    const auto files = checkpoint_store::working_files::patched_files(patch);
    if (files && !files->empty()) {
      const auto wrong = not_as_saved(git, *files, scope_read);
      if (!wrong.empty()) {
        std::string listed;
        for (const std::string& path : wrong) listed += (listed.empty() ? "" : ", ") + path;
        return {PatchResult::Failed,
                KvrError::operation_failed(subject, "the saved working-tree change did not land on the content it "
                                                    "was made against; not as saved: " + listed)};
      }
      if (kept_bytes) {
        if (auto left = put_back_kept_bytes(git, *files, *kept_bytes, scope_read)) {
          return {PatchResult::Failed, KvrError::operation_failed(subject, *left)};
        }
      }
    }
  }
  return {PatchResult::Applied, std::nullopt};
}

}  // namespace

std::optional<std::string> put_back_clean_files(const GitCli& git, const RepoLayout& layout, std::string_view entry) {
  const auto kept = checkpoint_store::working_files::decode_stood(entry);
  if (!kept || kept->empty()) return std::nullopt;  // not readable: the files stay as git wrote them
  const std::size_t hash_bytes = layout.object_id_bytes;
  if (hash_bytes != 20 && hash_bytes != 32) return std::nullopt;
  std::unordered_map<std::string_view, std::string_view> bytes_of;
  for (const auto& file : *kept) {
    const bool regular = file.kind == checkpoint_store::working_files::Standing::File ||
                         file.kind == checkpoint_store::working_files::Standing::Executable;
    if (regular && plain_line(file.path) && !has_git_component(file.path)) bytes_of.emplace(file.path, file.bytes);
  }
  const auto index = git_native_adapter::whole_file::read(git_domain::git_layout::index(layout.git_dir),
                                                          git_native_adapter::whole_file::kIndexLimit);
  if (!index) return std::nullopt;
  const auto entries = git_native_adapter::index_stat::entries(
      index->bytes(), hash_bytes, [&bytes_of](std::string_view name) { return bytes_of.contains(name); });
  if (!entries) return std::nullopt;
  // The files that differ from the bytes kept, and hold their entry's
  // content now (as the restore wrote them from it).
  std::vector<PatchedFile> candidates;
  std::vector<std::string> now_bytes;
  for (const auto& e : *entries) {
    if (e.stage != 0 || e.intent_to_add || (e.mode != 0100644 && e.mode != 0100755)) continue;
    auto now = tree_file_bytes(layout.worktree, e.path);
    if (!now || *now == bytes_of.at(e.path)) continue;
    candidates.push_back(PatchedFile{e.path, e.oid});
    now_bytes.push_back(std::move(*now));
  }
  if (candidates.empty()) return std::nullopt;
  const std::vector<bool> not_clean = differing(git, candidates, nullptr);
  std::vector<PatchedFile> written;
  std::vector<std::string> written_over;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (not_clean[i]) continue;
    const std::string& path = candidates[i].line;
    if (auto done = write_tree_file(layout.worktree, path, bytes_of.at(path)); !done) {
      if (!write_tree_file(layout.worktree, path, now_bytes[i])) return "could not write " + lossy(path) + ": " + done.error();
      continue;
    }
    written.push_back(candidates[i]);
    written_over.push_back(std::move(now_bytes[i]));
  }
  if (written.empty()) return std::nullopt;
  // Bytes git would not store as the entry's content (a filter that changed
  // since, say) are taken back: the file stays as git wrote it.
  const std::vector<bool> wrong = differing(git, written, nullptr);
  for (std::size_t i = 0; i < written.size(); ++i) {
    if (!wrong[i]) continue;
    if (auto back = write_tree_file(layout.worktree, written[i].line, written_over[i]); !back) {
      return "could not write " + lossy(written[i].line) + ": " + back.error();
    }
  }
  return std::nullopt;
}

PatchOutcome apply_saved_patch(const GitCli& git, const fs::path& patch_file, std::string_view patch, bool cached,
                               bool base_known, std::string_view subject, const std::optional<std::string>& kept_bytes,
                               const ScopeEntries* scope_read) {
  const SplitPatch split = split_combined(patch);
  PatchOutcome outcome =
      apply_plain_patch(git, patch_file, split.plain, cached, base_known, subject, kept_bytes, scope_read);
  if (outcome.result == PatchResult::Failed || cached) return outcome;
  // The conflicted files as they were, markers and any edits made to them.
  for (const std::string& section : split.combined) {
    auto rebuilt = rebuild_conflicted(git, section);
    if (!rebuilt) {
      return {PatchResult::Failed,
              KvrError::operation_failed(subject, "a conflicted file cannot be rebuilt: " + rebuilt.error())};
    }
    if (auto written = write_tree_file(git.cwd(), rebuilt->first, rebuilt->second); !written) {
      return {PatchResult::Failed, KvrError::operation_failed(subject, "could not write the conflicted file " +
                                                                           lossy(rebuilt->first) + ": " +
                                                                           written.error())};
    }
    if (outcome.result != PatchResult::Applied) outcome.result = PatchResult::Applied;
  }
  return outcome;
}

}  // namespace operation_orchestrator::restore_detail
