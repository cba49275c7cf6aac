// The conflict editor: one conflicted file in all its versions, and its
// resolution in one of five ways, refused when the conflict changed since it
// was shown. Every write goes through a descriptor of the parent directory
// that was proven to lie inside the working tree.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "git_domain/text.hpp"
#include "git_domain/uuid.hpp"
#include "git_native_adapter/git_cli.hpp"
#include "git_native_adapter/ops.hpp"
#include "git_native_adapter/worktree_ops.hpp"
#include "worktree_fs.hpp"

namespace git_native_adapter {

namespace fs = std::filesystem;
using git_domain::ConflictFileVersion;
using git_domain::KvrError;
using git_domain::Result;
using git_domain::Status;
using git_domain::fail;
using worktree_fs::errno_text;

namespace {

// Names the operation in error reports. Reading the stages or the working-tree file fails as an
// inspection, anything from finding the target to writing it as a resolution, so a user can tell
// whether a write had been under way.
constexpr std::string_view kInspect = "conflict inspection";
constexpr std::string_view kResolve = "conflict resolution";

KvrError inspect_failed(std::string_view detail) { return KvrError::operation_failed(kInspect, detail); }
KvrError resolve_failed(std::string_view detail) { return KvrError::operation_failed(kResolve, detail); }

// Returned by `resolve_conflict` before any resolution runs, which is what makes the promise that
// nothing was written or staged true. Returning it after a write would break that promise.
KvrError stale_conflict() {
  return KvrError::make("KVR-OPERATION-0413", "The conflict changed after it was opened.",
                        "Git's conflict stages or the worktree file no longer match the resolution you reviewed.",
                        "Nothing was written or staged.",
                        "Reload the conflict, review the current versions, then resolve it again.");
}

// Literal pathspecs make git match the path by its exact name: a file called "a[1].txt" is not
// read as a pattern that would match "a1.txt" instead.
RunOptions literal_paths(ExitPolicy policy = ExitPolicy::fail_on_nonzero) {
  RunOptions options;
  options.exit_policy = policy;
  options.literal_pathspecs = true;
  return options;
}

// Runs of blanks count as one separator and leading or trailing ones are dropped, so no field is
// ever empty. The fields are views into `text`, which must outlive them.
std::vector<std::string_view> split_whitespace(std::string_view text) {
  std::vector<std::string_view> out;
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; };
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && blank(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !blank(text[i])) ++i;
    if (i > start) out.push_back(text.substr(start, i - start));
  }
  return out;
}

// An unsigned decimal with an optional leading "+" and no overflow.
template <class T>
std::optional<T> parse_unsigned(std::string_view text) {
  // Only one sign is taken: "+" alone leaves an empty text and is refused, and "++1" fails at the
  // digit check below.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  T value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const T digit = static_cast<T>(c - '0');
    // Tested before multiplying, so the product never wraps. For an 8-bit type with 25 read so
    // far, a next digit 5 gives (255 - 5) / 10 = 25 and passes as 255, while a 6 gives 249 / 10 =
    // 24 and is refused.
    if (value > (std::numeric_limits<T>::max() - digit) / 10) return std::nullopt;
    value = static_cast<T>(value * 10 + digit);
  }
  return value;
}

// Text that can be shown: no NUL byte and well-formed UTF-8.
bool is_showable_text(std::string_view bytes) {
  // NUL needs its own test because a zero byte is well-formed UTF-8.
  return bytes.find('\0') == std::string_view::npos && git_domain::text::is_valid_utf8(bytes);
}

// A conflicted path's target: the root as given joined with the path, and
// the canonical root and parent that were checked.
struct ConflictTarget {
  // `target` may still run through links and serves callers that want the path as given. The
  // writers open `canonical_parent` and then use only `name`, relative to that descriptor.
  fs::path target;
  fs::path canonical_root;
  fs::path canonical_parent;
  std::string name;
};

Result<ConflictTarget> locate_target(const fs::path& root, std::string_view path) {
  std::error_code ec;
  ConflictTarget out;
  out.canonical_root = fs::canonical(root, ec);
  if (ec) return fail(resolve_failed("Cannot resolve the repository worktree: " + ec.message()));
  // Joining with an absolute path drops the root altogether: "/repo" joined with "/etc/x" is
  // "/etc/x". The containment check below judges the joined result, so it covers that case as well
  // as "..".
  out.target = root / fs::path(std::string(path));
  const fs::path parent = out.target.parent_path();
  if (parent.empty()) return fail(KvrError::invalid_input("the conflicted path has no repository parent directory"));
  // Only the parent is made canonical. The last component may be missing, which would fail here,
  // or may be a link, which would be followed to its target when the link itself is the conflicted
  // file.
  out.canonical_parent = fs::canonical(parent, ec);
  if (ec) return fail(resolve_failed("Cannot resolve the conflicted file's parent directory: " + ec.message()));
  // Both sides are canonical here, so a link in the root's own path does not make a parent inside
  // it look foreign.
  if (!worktree_fs::is_within(out.canonical_parent, out.canonical_root)) {
    return fail(KvrError::invalid_input("the conflicted file's parent resolves outside this repository"));
  }
  out.name = out.target.filename().string();
  return out;
}

// The checked parent directory as a descriptor, opened component by
// component without following links, so a directory swapped for a link
// after the check is refused instead of written through.
Result<UniqueFd> open_parent(const ConflictTarget& target) {
  auto dir = worktree_fs::open_dir_beneath(target.canonical_root, target.canonical_parent);
  if (!dir) return fail(resolve_failed("Cannot resolve the conflicted file's parent directory: " + dir.error()));
  return std::move(*dir);
}

// Writes until every byte is accepted, since one write may take only a part, then syncs. The sync
// comes before the caller's rename, so the final name is not given to content that has not yet
// been flushed.
Status write_all(int fd, std::string_view content) {
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      // An interrupted call wrote nothing, so `done` still holds and the same range is tried
      // again.
      if (errno == EINTR) continue;
      return fail(resolve_failed("Cannot write the resolved file: " + errno_text(errno)));
    }
    // Without this a write that accepts nothing would keep the loop going for ever.
    if (n == 0) return fail(resolve_failed("Cannot write the resolved file: no bytes were accepted"));
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return fail(resolve_failed("Cannot write the resolved file: " + errno_text(errno)));
  return {};
}

}  // namespace

// Reads the unmerged index entries, one record per stage: mode, object id and stage number, then a
// tab and the path, ended by NUL. With `-z` git does not quote unusual path names. Only the part
// before the tab is parsed.
Result<ConflictStages> GitCli::conflict_stages(std::string_view path) const {
  KVR_TRY(const GitOutput output,
          run_with_options({"ls-files", "-u", "--stage", "-z", "--", std::string(path)}, literal_paths()));
  ConflictStages stages;
  const std::string_view text = output.stdout;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\0', start);
    // A last record without its NUL runs to the end of the output; `start` then passes the end and
    // the loop stops.
    if (end == std::string_view::npos) end = text.size();
    const std::string_view record = text.substr(start, end - start);
    start = end + 1;
    if (record.empty()) continue;
    const std::size_t tab = record.find('\t');
    if (tab == std::string_view::npos) return fail(inspect_failed("Git returned an invalid unmerged index record."));
    const std::string head = git_domain::text::utf8_lossy(record.substr(0, tab));
    const auto fields = split_whitespace(head);
    const std::optional<std::uint8_t> stage =
        fields.size() >= 3 ? parse_unsigned<std::uint8_t>(fields[2]) : std::nullopt;
    // The field count is tested first, so `fields[1]` is not read from a short record.
    if (fields.size() < 3 || !ops::is_full_oid(fields[1]) || !stage) {
      return fail(inspect_failed("Git returned an invalid conflict stage object id."));
    }
    // Mode 160000 marks a commit of a submodule. One such stage is enough to refuse the path, as
    // there is no file text to show for it.
    if (fields[0] == "160000") {
      return fail(KvrError::invalid_input(
          "that path is a conflicted submodule reference, not a file; choose the commit inside the submodule, then "
          "stage the path"));
    }
    ConflictStageEntry entry{std::string(fields[1]), *stage};
    // A side that has no entry stays empty: a file changed by us and deleted by them has stages 1
    // and 2 but no 3.
    if (*stage == 1) stages.base = std::move(entry);
    if (*stage == 2) stages.ours = std::move(entry);
    if (*stage == 3) stages.theirs = std::move(entry);
  }
  // This also refuses a path that was resolved in the meantime, so neither the reader nor the
  // resolver goes on with a file that has no conflict.
  if (!stages.base && !stages.ours && !stages.theirs) {
    return fail(KvrError::invalid_input("that path does not currently have unresolved Git conflict stages"));
  }
  return stages;
}

// A stage that does not exist gives an empty result without an error: no object id, no content and
// neither flag set. With an entry, the object id is filled in even when the content is too large
// or binary.
Result<ConflictVersionRead> GitCli::read_conflict_stage(const std::optional<ConflictStageEntry>& entry,
                                                        std::string_view path) const {
  ConflictVersionRead out;
  if (!entry) return out;
  out.version.oid = entry->oid;
  // The size first, so a large version is never loaded.
  KVR_TRY(const GitOutput sized, run({"cat-file", "-s", entry->oid}));
  const auto size = parse_unsigned<std::uint64_t>(git_domain::text::trim(sized.text()));
  if (!size) return fail(inspect_failed("Git did not return a valid conflict blob size."));
  if (*size > kMaxConflictTextBytes) {
    out.too_large = true;
    return out;
  }
  // The stage is named as git spells it, ":2:src/a.c" for our side of src/a.c.
  KVR_TRY(const GitOutput shown, run({"show", ":" + std::to_string(entry->stage) + ":" + std::string(path)}));
  if (is_showable_text(shown.stdout)) {
    out.version.content = shown.stdout;
  } else {
    out.binary = true;
  }
  return out;
}

// Gives the working-tree half of the state token along with the content to show. The token takes
// one of three forms, "missing", "file:" with an object id or "symlink:" with a hash of the link's
// target, so a change of kind alone makes an earlier token stale.
Result<ConflictWorktreeRead> GitCli::read_conflict_worktree(std::string_view path) const {
  KVR_TRY(const fs::path candidate, contained_worktree_path(path, kInspect));
  ConflictWorktreeRead out;
  std::error_code ec;
  const fs::file_status own = fs::symlink_status(candidate, ec);
  // Tested before `ec`, because a missing file can set the error code too, and here it is an
  // ordinary state: one side may have deleted the file.
  if (own.type() == fs::file_type::not_found) {
    out.token = "missing";
    return out;
  }
  if (ec) return fail(inspect_failed("Cannot inspect the conflicted worktree file: " + ec.message()));

  if (fs::is_regular_file(own)) {
    // Without filters the id covers the bytes as they lie on disk. A change from LF to CRLF alters
    // the token even where git's conversion would store the same content.
    KVR_TRY(const GitOutput hashed,
            run_allow_failure({"hash-object", "--no-filters", "--", std::string(path)}));
    if (!hashed.success()) {
      return fail(inspect_failed("Git could not hash the conflicted worktree file for stale-resolution protection."));
    }
    const std::string oid(git_domain::text::trim(hashed.text()));
    if (!ops::is_full_oid(oid)) return fail(inspect_failed("Git did not return a full worktree content object id."));
    // Set before the content is read, so a binary or too large file still has a token and can be
    // resolved by the ways that need no text.
    out.token = "file:" + oid;
    // Opened without following a final link and without blocking, and read
    // to the limit plus one byte at most.
    auto content = worktree_fs::read_regular_file(candidate, kMaxConflictTextBytes);
    if (!content) return fail(inspect_failed("Cannot read the conflicted worktree file: " + content.error()));
    if (content->over_limit) {
      out.read.too_large = true;
    } else if (is_showable_text(content->bytes)) {
      out.read.version.content = std::move(content->bytes);
    } else {
      out.read.binary = true;
    }
    return out;
  }
  if (fs::is_symlink(own)) {
    // The link is read and not followed: the token changes when the link points elsewhere, not
    // when the file it points to is edited. Flagged as binary, it offers no text to edit.
    const fs::path target = fs::read_symlink(candidate, ec);
    if (ec) return fail(inspect_failed("Cannot inspect the conflicted symbolic link: " + ec.message()));
    out.token = "symlink:" + ops::hex16(ops::stable_hash(target.string()));
    out.read.binary = true;
    return out;
  }
  return fail(KvrError::invalid_input(
      "the conflicted path is not a regular file; resolve it in Git or an external tool"));
}

// Collects the three stages and the working-tree file, and builds the token from the same
// readings. The caller hands that token back to `resolve_conflict`. One binary or too large
// version flags the whole file, while the other versions keep their content.
Result<ConflictFile> GitCli::conflict_file(std::string_view path) const {
  KVR_TRY(const std::string normalised, ops::validate_read_path(path));
  KVR_TRY(const ConflictStages stages, conflict_stages(normalised));
  KVR_TRY(ConflictVersionRead base, read_conflict_stage(stages.base, normalised));
  KVR_TRY(ConflictVersionRead ours, read_conflict_stage(stages.ours, normalised));
  KVR_TRY(ConflictVersionRead theirs, read_conflict_stage(stages.theirs, normalised));
  KVR_TRY(ConflictWorktreeRead worktree, read_conflict_worktree(normalised));

  ConflictFile file;
  file.path = normalised;
  file.state_token = ops::conflict_state_token(stages, worktree.token);
  file.is_binary = base.binary || ours.binary || theirs.binary || worktree.read.binary;
  if (base.too_large || ours.too_large || theirs.too_large || worktree.read.too_large) file.too_large = true;
  file.base = std::move(base.version);
  file.ours = std::move(ours.version);
  file.theirs = std::move(theirs.version);
  file.worktree = std::move(worktree.read.version);
  return file;
}

// Reads the state afresh and compares tokens before touching anything, then applies the
// resolution, stages the path and asks git whether the conflict is gone. A resolution that fails
// returns before staging, so the index keeps its conflict stages.
Result<ConflictResolutionResult> GitCli::resolve_conflict(const git_domain::ConflictResolutionRequest& request) const {
  KVR_TRY(const std::string path, ops::validate_repo_path(request.path));
  KVR_TRY(const ConflictStages stages, conflict_stages(path));
  KVR_TRY(const ConflictWorktreeRead worktree, read_conflict_worktree(path));
  if (ops::conflict_state_token(stages, worktree.token) != request.expected_state_token) {
    return fail(stale_conflict());
  }

  KVR_TRY_STATUS(std::visit(
      [&](const auto& resolution) -> Status {
        using R = std::decay_t<decltype(resolution)>;
        if constexpr (std::is_same_v<R, git_domain::WriteResolution>) {
          // The same limit as for reading, so what is written here can be opened in the editor
          // again.
          if (resolution.content.size() > kMaxConflictTextBytes) {
            return fail(KvrError::invalid_input(
                "resolved content exceeds the 1 MiB conflict editor limit; use an external editor, reload, then "
                "stage the reviewed file"));
          }
          return write_conflict_file(cwd(), path, resolution.content);
        } else if constexpr (std::is_same_v<R, git_domain::DeleteResolution>) {
          return delete_conflict_file(cwd(), path);
        } else if constexpr (std::is_same_v<R, git_domain::UseOursResolution>) {
          return replace_conflict_with_stage(path, "--ours");
        } else if constexpr (std::is_same_v<R, git_domain::UseTheirsResolution>) {
          return replace_conflict_with_stage(path, "--theirs");
        } else {
          return {};  // the working-tree file is taken as it stands
        }
      },
      request.resolution));

  // Needed after every kind of resolution: writing the file, or checking out one side of it,
  // leaves the unmerged index entries in place until the path is staged.
  KVR_TRY_STATUS(stage({path}));
  KVR_TRY(const git_domain::RepositoryStatus status, status_with_numstat());
  ConflictResolutionResult result;
  result.path = path;
  for (const auto& change : status.conflicted) result.remaining_conflicts.push_back(change.path);
  if (std::find(result.remaining_conflicts.begin(), result.remaining_conflicts.end(), path) !=
      result.remaining_conflicts.end()) {
    return fail(resolve_failed(
        "Git did not remove this path's unmerged index entries. The worktree may have changed, but the path was not "
        "reported as resolved; inspect it and retry only after reviewing the current state."));
  }
  return result;
}

// Returns the joined path of the file itself, once its parent has been found to lie inside the
// root. The path is not canonical.
Result<fs::path> GitCli::conflict_parent_path(const fs::path& root, std::string_view path) {
  KVR_TRY(ConflictTarget target, locate_target(root, path));
  return std::move(target.target);
}

// Writes a temporary file beside the target and renames it over the name, so a reader sees the old
// content or the new, not a part. Both names are relative to one directory descriptor, which also
// keeps the rename within one directory.
Status GitCli::write_conflict_file(const fs::path& root, std::string_view path, std::string_view content) {
  KVR_TRY(const ConflictTarget target, locate_target(root, path));
  KVR_TRY(const UniqueFd dir, open_parent(target));
  const char* name = target.name.c_str();

  struct stat st {};
  const bool have_stat = ::fstatat(dir.get(), name, &st, AT_SYMLINK_NOFOLLOW) == 0;
  const bool regular = have_stat && S_ISREG(st.st_mode);
  // Kept for a regular file only, so a script with mode 0755 stays executable. For a missing file
  // or a link the new file takes 0666 less the umask.
  const mode_t kept_mode = regular ? (st.st_mode & 07777) : 0;
  if (have_stat && S_ISLNK(st.st_mode) && ::unlinkat(dir.get(), name, 0) != 0) {
    return fail(resolve_failed("Cannot replace the conflicted symbolic link: " + errno_text(errno)));
  }

  const std::string temp = ".kovra-conflict-" + git_domain::new_uuid_v4() + ".tmp";
  UniqueFd file(
      ::openat(dir.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (file.get() < 0) return fail(resolve_failed("Cannot create the temporary resolved file: " + errno_text(errno)));

  // Each later step runs only while `outcome` is good, so the first error is the one returned and
  // the cleanup at the end covers all of them. The mode is set after the writing, because a write
  // can clear the set-user-ID and set-group-ID bits.
  Status outcome = write_all(file.get(), content);
  if (outcome && regular && ::fchmod(file.get(), kept_mode) != 0) {
    outcome = fail(resolve_failed("Cannot preserve the resolved file permissions: " + errno_text(errno)));
  }
  if (outcome && ::renameat(dir.get(), temp.c_str(), dir.get(), name) != 0) {
    outcome = fail(resolve_failed("Cannot replace the conflicted file atomically: " + errno_text(errno)));
  }
  if (!outcome) ::unlinkat(dir.get(), temp.c_str(), 0);  // best effort; the error above is what matters
  return outcome;
}

// A file that is already gone counts as deleted, since that is the state asked for. A link is
// removed itself and its target left alone; a folder or a device is refused.
Status GitCli::delete_conflict_file(const fs::path& root, std::string_view path) {
  KVR_TRY(const ConflictTarget target, locate_target(root, path));
  KVR_TRY(const UniqueFd dir, open_parent(target));
  const char* name = target.name.c_str();
  struct stat st {};
  if (::fstatat(dir.get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {};
    return fail(resolve_failed("Cannot inspect the conflicted file before deleting it: " + errno_text(errno)));
  }
  if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
    return fail(KvrError::invalid_input("the conflicted path is not a file that can be deleted"));
  }
  if (::unlinkat(dir.get(), name, 0) != 0) {
    return fail(resolve_failed("Cannot delete the conflicted file: " + errno_text(errno)));
  }
  return {};
}

// Lets git write the chosen side. The parent is checked and opened first, so a path leading
// outside the root is refused before git runs. A missing file is no obstacle, but git fails when
// the chosen side has no stage, and that error is passed on.
Status GitCli::replace_conflict_with_stage(std::string_view path, std::string_view side) const {
  if (side != "--ours" && side != "--theirs") {
    return fail(KvrError::invalid_input("a conflict side must be --ours or --theirs"));
  }
  KVR_TRY(const ConflictTarget target, locate_target(cwd(), path));
  KVR_TRY(const UniqueFd dir, open_parent(target));
  struct stat st {};
  if (::fstatat(dir.get(), target.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode) &&
      ::unlinkat(dir.get(), target.name.c_str(), 0) != 0) {
    return fail(resolve_failed("Cannot replace the conflicted symbolic link: " + errno_text(errno)));
  }
  KVR_TRY_STATUS(run_with_options({"checkout", std::string(side), "--", std::string(path)}, literal_paths()));
  return {};
}

namespace ops {

// A file added on both sides, with no common base, gives "v1:missing:" followed by our id, their
// id and the worktree token. Each part has a fixed place, so the same id moving from one side to
// the other changes the token.
std::string conflict_state_token(const ConflictStages& stages, std::string_view worktree_token) {
  const auto part = [](const std::optional<ConflictStageEntry>& entry) {
    return entry ? entry->oid : std::string("missing");
  };
  return "v1:" + part(stages.base) + ":" + part(stages.ours) + ":" + part(stages.theirs) + ":" +
         std::string(worktree_token);
}

}  // namespace ops
}  // namespace git_native_adapter
