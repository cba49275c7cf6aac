// Applying the saved patches of a capsule: ordinary diffs through "git
// apply", exactly once, and the conflicted files of a saved diff rebuilt
// from their combined-diff sections.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "capsule_apply.hpp"
#include "git_domain/atomic_file.hpp"
#include "git_domain/split.hpp"
#include "git_domain/text.hpp"
#include "worktree_files.hpp"

namespace operation_orchestrator::restore_detail {

namespace fs = std::filesystem;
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

// Writes a conflicted file's rebuilt content over the tracked file there,
// never through a link.
std::expected<void, std::string> write_conflicted(const fs::path& root, const std::string& path,
                                                  const std::string& content) {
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

// What a plain section of a saved working-tree diff leaves: the file, as
// "git hash-object --stdin-paths" reads a line (git's own quoting kept),
// and the object id git named for it after the change.
struct PatchedFile {
  std::string line;
  std::string oid;
};

// The second path of a "diff --git" header, as hash-object's line, or none
// when it cannot be told without doubt. A working-tree diff names one path
// twice ("a/P b/P"): unquoted, the halves have the same length; quoted, each
// is one C-style quoted token, kept quoted for git to read.
std::optional<std::string> header_path_line(std::string_view header) {
  std::string_view rest = header.substr(std::string_view("diff --git ").size());
  while (!rest.empty() && (rest.back() == '\n' || rest.back() == '\r')) rest.remove_suffix(1);
  if (rest.starts_with('"')) {
    std::size_t i = 1;
    for (; i < rest.size() && rest[i] != '"'; ++i) {
      if (rest[i] == '\\') ++i;
    }
    if (i >= rest.size() || i + 2 >= rest.size() || rest[i + 1] != ' ') return std::nullopt;
    const std::string_view second = rest.substr(i + 2);
    if (!second.starts_with("\"b/") || second.size() < 5 || second.back() != '"') return std::nullopt;
    return "\"" + std::string(second.substr(3));
  }
  // "a/P b/P": both halves the same path.
  if (rest.size() < 7 || (rest.size() - 5) % 2 != 0) return std::nullopt;
  const std::size_t length = (rest.size() - 5) / 2;
  const std::string_view first = rest.substr(2, length);
  if (!rest.starts_with("a/") || rest.substr(2 + length, 3) != " b/" || rest.substr(5 + length) != first) {
    return std::nullopt;
  }
  if (first.starts_with('"') || first.find('\n') != std::string_view::npos) return std::nullopt;
  return std::string(first);
}

// The files the plain sections of a saved working-tree diff leave with
// content: each with the object id after the change. Deleted files,
// changes of mode alone, links and submodules are not among them (git
// hashes a file, and applies nothing inside a submodule). None when a
// section cannot be read without doubt.
std::optional<std::vector<PatchedFile>> patched_files(std::string_view patch) {
  std::vector<PatchedFile> out;
  std::optional<std::string> path;
  bool in_header = false;
  // The mode after the change, named on a line of its own ("new file mode",
  // "new mode") or at the end of the "index" line.
  std::string_view mode;
  for (std::string_view line : split_lines_keep(patch)) {
    if (line.starts_with("diff --git ")) {
      path = header_path_line(line);
      if (!path) return std::nullopt;
      in_header = true;
      mode = {};
      continue;
    }
    if (!in_header) continue;
    for (std::string_view named : {std::string_view("new file mode "), std::string_view("new mode ")}) {
      if (line.starts_with(named)) mode = git_domain::text::trim_end(line.substr(named.size()));
    }
    if (line.starts_with("@@") || line.starts_with("--- ") || line.starts_with("GIT binary patch") ||
        line.starts_with("Binary files ")) {
      in_header = false;
      continue;
    }
    if (!line.starts_with("index ")) continue;
    in_header = false;
    std::string_view ids = git_domain::text::trim_end(line.substr(6));
    if (const std::size_t blank = ids.find(' '); blank != std::string_view::npos) {
      mode = ids.substr(blank + 1);
      ids = ids.substr(0, blank);
    }
    const std::size_t dots = ids.find("..");
    if (dots == std::string_view::npos) return std::nullopt;
    const std::string_view after = ids.substr(dots + 2);
    if (after.size() != 40 && after.size() != 64) return std::nullopt;  // not a full id: nothing to compare
    if (after.find_first_not_of('0') == std::string_view::npos) continue;  // deleted
    if (mode == "120000" || mode == "160000") continue;
    out.push_back({*path, std::string(after)});
  }
  return out;
}

// The files a working-tree patch, applied over a base thought known, did
// not leave as the capsule saved them. git places a hunk whose lines it
// finds at another place of the file there, so a patch applied over bytes
// other than its base can "succeed" and write what was never saved; each
// file is hashed as git would store it (its filters applied) and compared
// with the id the diff named. Empty when all match or nothing can be told.
std::vector<std::string> not_as_saved(const GitCli& git, std::string_view patch) {
  const auto files = patched_files(patch);
  if (!files || files->empty()) return {};
  std::string input;
  for (const PatchedFile& file : *files) input += file.line + "\n";
  RunOptions options;
  options.input = input;
  options.exit_policy = git_native_adapter::ExitPolicy::allow_failure;
  auto hashed = git.run_with_options({"hash-object", "--stdin-paths"}, options);
  std::vector<std::string> out;
  const auto name = [](const PatchedFile& file) { return lossy(file.line); };
  if (!hashed || !hashed->success()) {
    for (const PatchedFile& file : *files) out.push_back(name(file));
    return out;
  }
  const auto ids = git_domain::text::records(hashed->stdout, '\n');
  for (std::size_t i = 0; i < files->size(); ++i) {
    if (i >= ids.size() || git_domain::text::trim(ids[i]) != (*files)[i].oid) out.push_back(name((*files)[i]));
  }
  return out;
}

PatchOutcome apply_plain_patch(const GitCli& git, const fs::path& patch_file, std::string_view patch, bool cached,
                               bool base_known, std::string_view subject) {
  if (blank_patch(patch)) return {PatchResult::Nothing, std::nullopt};
  {
    std::ofstream out(patch_file, std::ios::binary | std::ios::trunc);
    out.write(patch.data(), static_cast<std::streamsize>(patch.size()));
    out.flush();
    if (!out) {
      return {PatchResult::Failed,
              KvrError::store("cannot stage patch: " + std::string(std::strerror(errno ? errno : EIO)))};
    }
  }
  const std::string file = lossy(patch_file.string());
  std::vector<std::string> base = {"apply"};
  if (cached) base.emplace_back("--cached");

  if (!base_known) {
    std::vector<std::string> check = base;
    check.insert(check.end(), {"--reverse", "--check", file});
    auto reverse = git.run_allow_failure(check);
    if (reverse && reverse->success()) return {PatchResult::AlreadyPresent, std::nullopt};
  }
  std::vector<std::string> apply = base;
  apply.push_back(file);
  auto applied = git.run_allow_failure(apply);
  if (!applied) return {PatchResult::Failed, applied.error()};
  if (!applied->success()) {
    return {PatchResult::Failed,
            KvrError::operation_failed(subject, std::string(git_domain::text::trim(applied->stderr)))};
  }
  if (base_known && !cached) {
    if (const auto wrong = not_as_saved(git, patch); !wrong.empty()) {
      std::string listed;
      for (const std::string& path : wrong) listed += (listed.empty() ? "" : ", ") + path;
      return {PatchResult::Failed,
              KvrError::operation_failed(subject, "the saved working-tree change did not land on the content it "
                                                  "was made against; not as saved: " + listed)};
    }
  }
  return {PatchResult::Applied, std::nullopt};
}

}  // namespace

PatchOutcome apply_saved_patch(const GitCli& git, const fs::path& patch_file, std::string_view patch, bool cached,
                               bool base_known, std::string_view subject) {
  const SplitPatch split = split_combined(patch);
  PatchOutcome outcome = apply_plain_patch(git, patch_file, split.plain, cached, base_known, subject);
  if (outcome.result == PatchResult::Failed || cached) return outcome;
  // The conflicted files as they were, markers and any edits made to them.
  for (const std::string& section : split.combined) {
    auto rebuilt = rebuild_conflicted(git, section);
    if (!rebuilt) {
      return {PatchResult::Failed,
              KvrError::operation_failed(subject, "a conflicted file cannot be rebuilt: " + rebuilt.error())};
    }
    if (auto written = write_conflicted(git.cwd(), rebuilt->first, rebuilt->second); !written) {
      return {PatchResult::Failed, KvrError::operation_failed(subject, "could not write the conflicted file " +
                                                                           lossy(rebuilt->first) + ": " +
                                                                           written.error())};
    }
    if (outcome.result != PatchResult::Applied) outcome.result = PatchResult::Applied;
  }
  return outcome;
}

}  // namespace operation_orchestrator::restore_detail
