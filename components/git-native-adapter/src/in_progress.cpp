// The Git operation left in progress: which one the Git folder's markers
// say is under way, and the record the screens show beside the file list.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "git_domain/git_layout.hpp"
#include "git_engine/status_parser.hpp"
#include "git_native_adapter/git_cli.hpp"
#include "git_native_adapter/in_progress.hpp"
#include "git_native_adapter/worktree_ops.hpp"
#include "repo_state.hpp"

namespace git_layout = git_domain::git_layout;
namespace git_markers = git_domain::git_markers;

namespace git_native_adapter {

namespace fs = std::filesystem;
using git_domain::KvrError;
using git_domain::OperationInProgressKind;
using git_domain::Result;
using git_domain::fail;

Result<std::optional<OperationInProgressKind>> GitCli::operation_in_progress_kind() const {
  // A folder in a work tree: where its Git folder is, the runner mostly
  // knows already (see repo_state::read_facts) and git need not be asked.
  if (auto facts = repo_state::read_facts(*this)) {
    return operation_in_progress_kind_at(facts->git_dir, true, facts->hash_bytes);
  }
  // The two fixed answers come first, so the Git folder's path is the rest
  // of the output whatever characters it holds.
  KVR_TRY(const GitOutput output,
          run({"rev-parse", "--is-inside-work-tree", "--show-object-format", "--absolute-git-dir"}));
  const std::string_view text(output.stdout);
  const std::size_t first = text.find('\n');
  const std::size_t second = first == std::string_view::npos ? first : text.find('\n', first + 1);
  if (second == std::string_view::npos || !text.ends_with('\n')) {
    return fail(KvrError::git_command_failed("git rev-parse --absolute-git-dir", output.exit_code,
                                             "its answer could not be read"));
  }
  const bool in_work_tree = text.substr(0, first) == "true";
  const std::size_t hash_bytes = text.substr(first + 1, second - first - 1) == "sha256" ? 32 : 20;
  const fs::path git_dir(std::string(text.substr(second + 1, text.size() - second - 2)));
  return operation_in_progress_kind_at(git_dir, in_work_tree, hash_bytes);
}

Result<std::optional<OperationInProgressKind>> GitCli::operation_in_progress_kind_at(const fs::path& git_dir,
                                                                                     bool in_work_tree,
                                                                                     std::size_t hash_bytes) const {
  if (auto kind = ops::detect_operation_kind(git_dir)) return kind;

  // Without a marker, conflicts left in the index by an operation that keeps
  // none (applying a stash or a patch) still count. The index says so
  // without a look at the working tree; git's status decides what this
  // reader cannot (and fails where there is no working tree).
  if (in_work_tree) {
    if (const auto unmerged = repo_state::index_has_unmerged(git_layout::index(git_dir), hash_bytes)) {
      if (*unmerged) return std::optional(OperationInProgressKind::Apply);
      return std::optional<OperationInProgressKind>{};
    }
  }
  KVR_TRY(const GitOutput status_output, status_porcelain_v2_read_only(false));
  const git_domain::RepositoryStatus status = parsers::status_porcelain_v2(status_output.stdout);
  if (!status.conflicted.empty()) return std::optional(OperationInProgressKind::Apply);
  return std::optional<OperationInProgressKind>{};
}

namespace ops {

namespace {

// Links are followed; a marker that cannot be examined counts as absent.
bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}
bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// The first bytes of a regular file; empty when there is none.
std::string file_start(const fs::path& path, std::size_t count) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return {};
  std::string out;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    out.resize(count);
    const ssize_t got = ::pread(fd, out.data(), count, 0);
    out.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  }
  ::close(fd);
  return out;
}

// The kind of the sequence whose remaining commands are listed in `todo`:
// its first command, "pick" (or "p") or "revert", followed by a blank. A
// long list is not read past its start.
std::optional<OperationInProgressKind> sequencer_kind(const fs::path& todo) {
  const std::string start = file_start(todo, 4096);
  std::string_view rest = start;
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!rest.empty() && (blank(rest.front()) || rest.front() == '\r' || rest.front() == '\n')) rest.remove_prefix(1);
  const auto command = [&](std::string_view word) {
    return rest.starts_with(word) && rest.size() > word.size() && blank(rest[word.size()]);
  };
  if (command("pick") || command("p")) return OperationInProgressKind::CherryPick;
  if (command("revert")) return OperationInProgressKind::Revert;
  return std::nullopt;
}

}  // namespace

// Whether anything stands at the name: git's status takes a merge, a
// bisect and either rebase folder to be under way whatever stands there (a
// folder named MERGE_HEAD, a file named rebase-merge, a pipe), and so does
// every operation it then lets or refuses.
bool stands(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

bool tested_by_presence(const git_markers::Marker& marker) {
  return &marker == &git_markers::kMergeHead || &marker == &git_markers::kBisectLog ||
         &marker == &git_markers::kRebaseMerge || &marker == &git_markers::kRebaseApply;
}

bool marker_present(const fs::path& git_dir, const git_markers::Marker& marker) {
  const fs::path path = git_layout::marker(git_dir, marker);
  return marker.shape == git_markers::Shape::Folder ? is_dir(path) : is_file(path);
}

InProgress in_progress(const fs::path& git_dir) {
  InProgress found;
  for (const git_markers::Marker* marker : git_markers::kInProgressOrder) {
    std::optional<OperationInProgressKind> kind = marker->marks;
    if (marker == &git_markers::kSequencer) {
      // A sequence of picks or reverts stays in progress after the user
      // committed the one that stopped on a conflict; its next command says
      // which, as git decides it. A folder with nothing left to do is none.
      kind = sequencer_kind(git_layout::sequencer_todo(git_dir));
      if (!kind) continue;
    } else if (tested_by_presence(*marker) ? !stands(git_layout::marker(git_dir, *marker))
                                           : !marker_present(git_dir, *marker)) {
      continue;
    } else if (marker == &git_markers::kRebaseApply && stands(git_layout::rebase_apply_applying(git_dir))) {
      kind = OperationInProgressKind::Am;
    }
    found.markers.push_back(marker);
    if (!found.kind) found.kind = kind;
  }
  return found;
}

bool InProgress::has(const git_markers::Marker& marker) const {
  return std::ranges::find(markers, &marker) != markers.end();
}

std::vector<std::string> InProgress::sorted_names() const {
  std::vector<std::string> names;
  names.reserve(markers.size());
  for (const git_markers::Marker* marker : markers) names.emplace_back(marker->name);
  std::ranges::sort(names);
  return names;
}

std::optional<OperationInProgressKind> detect_operation_kind(const fs::path& git_dir) {
  return in_progress(git_dir).kind;
}

namespace {

std::string first_line_of(const fs::path& path) {
  std::string text = file_start(path, 4096);
  text = text.substr(0, text.find('\n'));
  if (!text.empty() && text.back() == '\r') text.pop_back();
  return text;
}

// What the rebase's state folder says: the branch being replayed ("head-name",
// absent when the rebase started detached), the commit it lands on ("onto")
// and the step it is at, so the screens can say "Rebasing topic onto main".
void describe_rebase(const fs::path& git_dir, git_domain::OperationInProgress& record) {
  const bool merge_backend = is_dir(git_layout::rebase_merge(git_dir));
  const fs::path dir = merge_backend ? git_layout::rebase_merge(git_dir) : git_layout::rebase_apply(git_dir);
  if (std::string head = first_line_of(dir / "head-name"); head.starts_with("refs/")) record.head_name = head;
  if (std::string onto = first_line_of(dir / "onto"); !onto.empty()) record.onto_ref = onto;
  const auto number = [&dir](std::string_view name) -> std::optional<std::uint32_t> {
    const std::string text = first_line_of(dir / name);
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    return static_cast<std::uint32_t>(std::stoul(text));
  };
  const auto current = number(merge_backend ? "msgnum" : "next");
  const auto total = number(merge_backend ? "end" : "last");
  if (current && total && *total > 0) record.step = git_domain::OperationStepProgress{*current, *total};
}

}  // namespace

std::optional<git_domain::OperationInProgress> detect_in_progress(const fs::path& git_dir,
                                                                  const std::vector<git_domain::FileChange>& conflicted) {
  std::vector<std::string> paths;
  paths.reserve(conflicted.size());
  for (const auto& change : conflicted) paths.push_back(change.path);
  std::optional<OperationInProgressKind> kind = detect_operation_kind(git_dir);
  if (!kind) {
    if (paths.empty()) return std::nullopt;
    // Conflicts left behind by an operation that keeps no marker file.
    kind = OperationInProgressKind::Apply;
  }
  git_domain::OperationInProgress record;
  record.kind = *kind;
  record.conflicted_paths = std::move(paths);
  record.can_continue = *kind != OperationInProgressKind::Bisect && *kind != OperationInProgressKind::Apply;
  record.can_abort = true;
  if (*kind == OperationInProgressKind::Rebase || *kind == OperationInProgressKind::Am) record.can_skip = true;
  if (*kind == OperationInProgressKind::Rebase) describe_rebase(git_dir, record);
  return record;
}

}  // namespace ops
}  // namespace git_native_adapter
