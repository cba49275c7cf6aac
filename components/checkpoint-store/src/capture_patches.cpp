// Capture of the staged and unstaged patches and of the executable bits git
// does not see.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "capture.hpp"
#include "checkpoint_store/capsule_layout.hpp"
#include "checkpoint_store/working_files.hpp"
#include "git_native_adapter/redact.hpp"

namespace checkpoint_store::capture {

using git_domain::KvrError;

namespace {

// Patches must apply later whatever the user's configuration says: no colour
// codes, the standard a/ and b/ prefixes (diff.noprefix, mnemonic prefixes),
// and submodule changes as commit lines rather than logs. Whole object ids
// name the staged content the capsule keeps in the repository. An addition
// with its intent only is a new file on the working tree's side and nothing
// yet on the index's, as the user's own diff shows it.
//
// They are read by git's plumbing diffs, which leave the settings a
// repository may set for how a diff reads to a person (context lines, the
// diff algorithm, the order of files) out of a patch that is applied, not
// read; and which, started for one path in a large repository, set up less
// than the porcelain diff does before reading it.
const std::vector<std::string> kPatchOptions = {"--binary",          "--full-index",     "--no-color",
                                                "--src-prefix=a/",  "--dst-prefix=b/", "--submodule=short",
                                                "--ita-invisible-in-index"};

// The index against `tree` (HEAD, or the empty tree before the first
// commit). Renames are paired, as in the user's own diff, so that a file
// moved whole keeps a patch of a few lines.
std::vector<std::string> staged_patch_args(const std::vector<std::string>& scope, const std::string& tree) {
  std::vector<std::string> args = {"diff-index", "--cached", "-p", "-M"};
  args.insert(args.end(), kPatchOptions.begin(), kPatchOptions.end());
  args.push_back(tree);
  args.insert(args.end(), scope.begin(), scope.end());
  return args;
}

// The staged patch. Where HEAD names no commit yet, it is the whole index
// against the empty tree, whose id git gives in the repository's own
// object format.
git_domain::Result<git_calls::Output> staged_patch(const git_native_adapter::GitCli& git,
                                                   const std::vector<std::string>& scope, const GitEnv& env) {
  auto run = git_calls::run_allow_failure_capped_with(git, staged_patch_args(scope, "HEAD"), env, kPatchCap);
  if (!run || run->succeeded()) return run;
  const auto head = git_calls::run_allow_failure(git, {"rev-parse", "-q", "--verify", "HEAD^{commit}"});
  if (!head || head->succeeded()) return run;
  const auto empty_tree = git_calls::run_allow_failure(git, {"hash-object", "-t", "tree", "/dev/null"});
  if (!empty_tree || !empty_tree->succeeded()) return run;
  const std::string tree(git_domain::text::trim(empty_tree->out));
  return git_calls::run_allow_failure_capped_with(git, staged_patch_args(scope, tree), env, kPatchCap);
}

}  // namespace

git_domain::Status capture_patches(CapsuleWriter& w, const git_native_adapter::GitCli& git,
                                   const std::vector<std::string>& scope, const GitEnv& env,
                                   bool files_as_cached, bool index_as_head) {
  std::vector<std::string> unstaged_args = {"diff-files", "-p"};
  unstaged_args.insert(unstaged_args.end(), kPatchOptions.begin(), kPatchOptions.end());
  unstaged_args.insert(unstaged_args.end(), scope.begin(), scope.end());
  // The two diffs read different things (the index against HEAD's tree,
  // the working tree against the index) and neither needs the other's
  // answer: side by side, the capsule waits for the longer one only.
  std::optional<git_domain::Result<git_calls::Output>> staged_run;
  std::optional<git_domain::Result<git_calls::Output>> unstaged_run;
  if (files_as_cached || index_as_head) {
    // git would judge each file by the same cached data, or each entry by
    // HEAD's, and print nothing.
    staged_run.emplace(index_as_head
                           ? git_domain::Result<git_calls::Output>(git_calls::Output{.out = {}, .err = {}, .status = 0})
                           : staged_patch(git, scope, env));
    unstaged_run.emplace(files_as_cached
                             ? git_domain::Result<git_calls::Output>(git_calls::Output{.out = {}, .err = {}, .status = 0})
                             : git_calls::run_allow_failure_capped_with(git, unstaged_args, env, kPatchCap));
  } else {
    std::jthread beside(
        [&] { staged_run.emplace(staged_patch(git, scope, env)); });
    unstaged_run.emplace(git_calls::run_allow_failure_capped_with(git, unstaged_args, env, kPatchCap));
  }
  KVR_TRY(git_calls::Output staged, std::move(*staged_run));
  if (staged.succeeded()) {
    KVR_TRY_STATUS(w.entry(capsule_entry::kStagedPatch, staged.out));
  } else {
    KVR_TRY_STATUS(w.entry(capsule_entry::kStagedPatch, ""));
    w.notes().push_back("staged.patch could not be computed (" +
                        first_chars(git_native_adapter::redact::redact(staged.err), 120) +
                        "); staged state is preserved via index.original only");
  }

  KVR_TRY(git_calls::Output unstaged, std::move(*unstaged_run));
  if (!unstaged.succeeded()) {
    // An index git cannot read (the state an index repair starts from)
    // defines no changes to compare; the capsule keeps its bytes and says
    // plainly what it lacks.
    auto index_readable = git_calls::run_allow_failure(git, {"ls-files", "--stage", "--", ":(exclude)*"});
    if (index_readable && !index_readable->succeeded()) {
      KVR_TRY_STATUS(w.entry(capsule_entry::kUnstagedPatch, ""));
      w.notes().push_back("unstaged.patch could not be computed: the index is unreadable; changes to tracked files "
                          "are not in this capsule");
      return {};
    }
    // Nothing else in the capsule holds changes to tracked files (the
    // archive keeps untracked files only): a checkpoint without them would
    // let the operation destroy work it claims to keep.
    return git_domain::fail(KvrError::operation_failed(
        "checkpoint", "the unstaged changes of tracked files could not be saved (" +
                          first_chars(git_native_adapter::redact::redact(unstaged.err), 200) +
                          "); the checkpoint was not created"));
  }
  KVR_TRY_STATUS(w.entry(capsule_entry::kUnstagedPatch, unstaged.out));
  return capture_working_files(w, git_calls::working_dir(git), unstaged.out);
}

namespace {

// The file at `path` below `top`, opened folder by folder without following
// a link anywhere on the way (a link the user put where a tracked folder was
// leads out of the working tree); -1 when it cannot be.
int open_in_tree(const fs::path& top, std::string_view path) {
  int folder = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  while (folder >= 0) {
    const std::size_t slash = path.find('/');
    const std::string part(path.substr(0, slash));
    if (part.empty() || part == "." || part == "..") break;
    const int next = ::openat(folder, part.c_str(),
                              (slash == std::string_view::npos ? O_RDONLY | O_NONBLOCK : O_RDONLY | O_DIRECTORY) |
                                  O_NOFOLLOW | O_CLOEXEC);
    ::close(folder);
    if (slash == std::string_view::npos) return next;
    folder = next;
    path.remove_prefix(slash + 1);
  }
  if (folder >= 0) ::close(folder);
  return -1;
}

// The bytes of the regular file at `path` below `top`; none when it is not
// such a file or is larger than `room`.
std::optional<std::string> file_bytes(const fs::path& top, const std::string& path, std::size_t room) {
  const int fd = open_in_tree(top, path);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> out;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) <= room) {
    std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t got = 0;
    bool whole = true;
    while (got < bytes.size()) {
      const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        whole = false;  // cut short meanwhile
        break;
      }
      got += static_cast<std::size_t>(n);
    }
    char more = 0;
    // Grown meanwhile: not the bytes of one moment.
    if (whole && ::read(fd, &more, 1) == 0) out = std::move(bytes);
  }
  ::close(fd);
  return out;
}

}  // namespace

git_domain::Status capture_working_files(CapsuleWriter& w, const fs::path& top, std::string_view unstaged_patch) {
  if (unstaged_patch.empty()) return {};
  const auto files = working_files::patched_files(unstaged_patch);
  if (!files || files->empty()) return {};
  std::vector<working_files::Kept> kept;
  std::size_t room = working_files::kKeptLimit;
  std::size_t left_out = 0;
  for (const working_files::PatchedFile& file : *files) {
    const auto path = working_files::path_of(file.line);
    auto bytes = path ? file_bytes(top, *path, room) : std::nullopt;
    if (!bytes) {
      ++left_out;
      continue;
    }
    room -= bytes->size();
    kept.push_back({file.line, std::move(*bytes)});
  }
  if (left_out > 0) {
    w.notes().push_back(std::to_string(left_out) +
                        " changed file(s) kept as a diff only; a restore writes them with the line endings git's "
                        "settings ask for then");
  }
  if (kept.empty()) return {};
  return w.entry(capsule_entry::kWorkingFiles, working_files::encode(kept));
}

std::optional<ChangedPaths> changed_tracked_paths(const git_native_adapter::GitCli& git) {
  // Renames are left unpaired so that each side is named by itself; the
  // index file stays as it is, so the capsule's copy of it is still the
  // index the patches are read against.
  auto run = git_calls::run_allow_failure_capped_with(
      git, {"status", "--porcelain=v2", "--untracked-files=no", "--no-renames", "-z"}, {{"GIT_OPTIONAL_LOCKS", "0"}},
      kPatchCap);
  if (!run || !run->succeeded()) return std::nullopt;
  return changed_tracked_paths_in(run->out);
}

std::optional<ChangedPaths> changed_tracked_paths_in(std::string_view status) {
  // "1 XY sub mH mI mW hH hI path", "2 XY sub mH mI mW hH hI Xscore path"
  // then the original path as a record of its own, "u XY sub m1 m2 m3 mW h1
  // h2 h3 path": the path follows a fixed number of fields.
  const auto after_fields = [](std::string_view record, int count) -> std::optional<std::string_view> {
    std::size_t at = 0;
    for (int k = 0; k < count; ++k) {
      at = record.find(' ', at);
      if (at == std::string_view::npos) return std::nullopt;
      ++at;
    }
    if (at >= record.size()) return std::nullopt;
    return record.substr(at);
  };
  ChangedPaths changed;
  std::vector<std::string>& paths = changed.paths;
  bool original_next = false;
  for (const std::string_view record : git_domain::text::terminated(status, '\0')) {
    if (original_next) {
      if (record.empty()) return std::nullopt;
      paths.emplace_back(record);
      original_next = false;
      continue;
    }
    if (record.empty()) continue;
    std::optional<std::string_view> path;
    switch (record.front()) {
      case '1': path = after_fields(record, 8); break;
      case '2':
        path = after_fields(record, 9);
        original_next = true;
        break;
      case 'u': path = after_fields(record, 10); break;
      case '#': continue;
      default: return std::nullopt;
    }
    if (!path || record.size() < 4) return std::nullopt;
    // "XY": the index against HEAD, the file against the index; "." where
    // they agree. A conflict differs in both.
    const bool conflicted = record.front() == 'u';
    changed.staged = changed.staged || conflicted || record[2] != '.';
    changed.unstaged = changed.unstaged || conflicted || record[3] != '.';
    paths.emplace_back(*path);
  }
  if (original_next) return std::nullopt;
  return changed;
}

std::optional<std::vector<std::string>> literal_pathspecs(const std::vector<std::string>& paths) {
  // Beyond these the patches of the whole tree are read instead.
  constexpr std::size_t kMaxPaths = 2000;
  constexpr std::size_t kMaxBytes = 64 * 1024;
  if (paths.size() > kMaxPaths) return std::nullopt;
  std::vector<std::string> out = {"--"};
  std::size_t bytes = 0;
  for (const std::string& path : paths) {
    out.push_back(":(literal)" + path);
    bytes += out.back().size() + 1;
    if (bytes > kMaxBytes) return std::nullopt;
  }
  return out;
}

namespace {

// Whether git compares the executable bit of tracked files with the file
// system (core.fileMode), as the repository's own configuration listing
// ("config --local --list") sets it; nothing when it does not say.
std::optional<bool> file_mode_setting(std::string_view listing) {
  std::optional<bool> out;
  for (std::string_view line : git_domain::text::records(listing, '\n')) {
    if (line == "core.filemode") {
      out = true;  // a key without a value is true
      continue;
    }
    if (!line.starts_with("core.filemode=")) continue;
    const std::string value = git_domain::text::ascii_lower(git_domain::text::trim(line.substr(14)));
    out = !(value.empty() || value == "false" || value == "no" || value == "off" || value == "0");
  }
  return out;
}

// More tracked files than this whose executable bit differs from the index
// means a file system that keeps no such bit (every file looks executable):
// there is nothing of the user's to keep, and setting the bit back would
// fail for each of them.
constexpr std::size_t kFileModeLimit = 10000;

}  // namespace

// The executable bit of tracked files as the file system has it, where it
// differs from the index. Where git looks at that bit, the unstaged patch
// carries such a difference as a mode change; where it does not
// (core.fileMode false), git sees no change at all, and a file rewritten by
// the operation would come back from the index without the bit the user
// set. Entry "file-modes": "<mode> <path>" records, each ended by a NUL,
// mode 100755 or 100644 as the file is on disk.
git_domain::Status capture_file_modes(CapsuleWriter& w, const git_native_adapter::GitCli& git,
                                      const std::vector<std::string>& scope, const GitEnv& env,
                                      std::string_view config_listing) {
  if (file_mode_setting(config_listing).value_or(false)) return {};
  std::vector<std::string> args = {"-c", "core.fileMode=true", "diff-files", "--raw", "-z", "--ignore-submodules"};
  args.insert(args.end(), scope.begin(), scope.end());
  auto listed = git_calls::run_allow_failure_capped_with(git, args, env, kPatchCap);
  if (!listed || !listed->succeeded()) {
    const std::string why = listed ? listed->err : listed.error().what_happened();
    w.notes().push_back("file modes could not be read (" + first_chars(git_native_adapter::redact::redact(why), 120) +
                        "); executable bits are not in this capsule");
    return {};
  }
  // ":<old mode> <new mode> <old id> <new id> <status>" NUL "<path>" NUL
  std::string records;
  std::size_t count = 0;
  const std::vector<std::string_view> fields = git_domain::text::terminated(listed->out, '\0');
  for (std::size_t i = 0; i + 1 < fields.size(); i += 2) {
    const std::string_view meta = fields[i];
    const std::string_view path = fields[i + 1];
    if (meta.size() < 15 || meta[0] != ':') continue;
    const std::string_view before = meta.substr(1, 6);
    const std::string_view now = meta.substr(8, 6);
    const bool regular_both = (before == "100644" || before == "100755") && (now == "100644" || now == "100755");
    if (!regular_both || before == now || path.empty()) continue;
    if (++count > kFileModeLimit) {
      w.notes().push_back("file modes not kept: more than " + std::to_string(kFileModeLimit) +
                          " tracked files differ from the index in their executable bit");
      return {};
    }
    records += std::string(now) + " " + std::string(path);
    records.push_back('\0');
  }
  if (records.empty()) return {};
  return w.entry(capsule_entry::kFileModes, records);
}

}  // namespace checkpoint_store::capture
