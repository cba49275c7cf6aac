// Capture of the staged and unstaged patches and of the executable bits git
// does not see.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <thread>

#include "capture.hpp"
#include "checkpoint_store/capsule_layout.hpp"
#include "checkpoint_store/working_files.hpp"
#include "git_native_adapter/zlib_stream.hpp"
#include "git_domain/blob_id.hpp"
#include "git_engine/status_records.hpp"
#include "git_native_adapter/configuration_identity.hpp"
#include "git_native_adapter/index_stat.hpp"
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
                                   bool files_as_cached, bool index_as_head, UnstagedHere* here) {
  std::vector<std::string> unstaged_args = {"diff-files", "-p"};
  unstaged_args.insert(unstaged_args.end(), kPatchOptions.begin(), kPatchOptions.end());
  unstaged_args.insert(unstaged_args.end(), scope.begin(), scope.end());
  // The two diffs read different things (the index against HEAD's tree,
  // the working tree against the index) and neither needs the other's
  // answer: side by side, the capsule waits for the longer one only.
  std::optional<git_domain::Result<git_calls::Output>> staged_run;
  std::optional<git_domain::Result<git_calls::Output>> unstaged_run;
  const auto known = [](std::string patch) {
    return git_domain::Result<git_calls::Output>(git_calls::Output{.out = std::move(patch), .err = {}, .status = 0});
  };
  if (files_as_cached || index_as_head || here != nullptr) {
    // git would judge each file by the same cached data, or each entry by
    // HEAD's, and print nothing; or the working tree's side was read here.
    staged_run.emplace(index_as_head ? known({}) : staged_patch(git, scope, env));
    unstaged_run.emplace(here != nullptr  ? known(std::move(here->patch))
                         : files_as_cached ? known({})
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
  if (here != nullptr) {
    // The very bytes the patch was written from.
    if (here->kept.empty()) return {};
    return w.entry(capsule_entry::kWorkingFiles, working_files::encode(here->kept));
  }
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

// The bytes of the regular file at `path` below `top`, and whether it is
// executable; none when it is not such a file or is larger than `room`.
struct FileRead {
  std::string bytes;
  bool executable = false;
};
std::optional<FileRead> file_read(const fs::path& top, const std::string& path, std::size_t room) {
  const int fd = open_in_tree(top, path);
  if (fd < 0) return std::nullopt;
  std::optional<FileRead> out;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) <= room) {
    // Read straight into the string's own room, never filled first: a file
    // of megabytes is touched once on its way in.
    // The count is the file's size, not the one handed to the callback:
    // this library's string hands it its whole new capacity.
    std::string bytes;
    bool whole = true;
    const auto size = static_cast<std::size_t>(st.st_size);
    bytes.resize_and_overwrite(size, [fd, size, &whole](char* at, std::size_t) {
      std::size_t got = 0;
      while (got < size) {
        const ssize_t n = ::read(fd, at + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          whole = false;  // cut short meanwhile
          break;
        }
        got += static_cast<std::size_t>(n);
      }
      return got;
    });
    char more = 0;
    // Grown meanwhile: not the bytes of one moment.
    if (whole && ::read(fd, &more, 1) == 0) out = FileRead{std::move(bytes), (st.st_mode & S_IXUSR) != 0};
  }
  ::close(fd);
  return out;
}

std::optional<std::string> file_bytes(const fs::path& top, const std::string& path, std::size_t room) {
  auto read = file_read(top, path, room);
  if (!read) return std::nullopt;
  return std::move(read->bytes);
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

namespace {

// git's base 85 digits, as its binary patches use them.
constexpr std::string_view kBase85 =
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz!#$%&()*+-;<=>?@^_`{|}~";

// A "literal" hunk of a binary patch: the deflated bytes in lines of at
// most 52, each led by its length as a letter and written in base 85.
void append_literal(std::string& out, std::string_view content) {
  out += "literal " + std::to_string(content.size()) + "\n";
  const std::string deflated = git_native_adapter::zlib_stream::stored(content);
  for (std::size_t at = 0; at < deflated.size(); at += 52) {
    const std::string_view line = std::string_view(deflated).substr(at, 52);
    out.push_back(line.size() <= 26 ? static_cast<char>('A' + line.size() - 1)
                                    : static_cast<char>('a' + line.size() - 27));
    for (std::size_t k = 0; k < line.size(); k += 4) {
      std::uint32_t word = 0;
      for (std::size_t j = 0; j < 4; ++j) {
        const unsigned char byte = k + j < line.size() ? static_cast<unsigned char>(line[k + j]) : 0;
        word = (word << 8) | byte;
      }
      char digits[5];
      for (int d = 4; d >= 0; --d) {
        digits[d] = kBase85[word % 85];
        word /= 85;
      }
      out.append(digits, 5);
    }
    out.push_back('\n');
  }
  out.push_back('\n');
}

// Whether git writes the path in a patch's header as it is: no quoting
// (bytes it escapes, a quote or a backslash) and nothing that would end the
// line.
bool header_plain(std::string_view path) {
  return !path.empty() && std::ranges::all_of(path, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x20 && byte < 0x7f && c != '"' && c != '\\';
  });
}

// Beyond this many bytes of files in all, git writes the patch.
constexpr std::size_t kHereLimit = 8 * 1024 * 1024;

}  // namespace

std::optional<UnstagedHere> unstaged_patch_here(const fs::path& top, std::string_view whole_index,
                                                std::string_view scoped_index,
                                                const std::vector<std::string>& scope_paths,
                                                std::size_t hash_bytes) {
  if ((hash_bytes != 20 && hash_bytes != 32) || scope_paths.empty()) return std::nullopt;
  const std::set<std::string_view> named(scope_paths.begin(), scope_paths.end());
  if (named.size() != scope_paths.size()) return std::nullopt;
  const auto entries = git_native_adapter::index_stat::entries(scoped_index, hash_bytes, [&named](std::string_view name) {
    return std::ranges::any_of(named, [name](std::string_view path) {
      return name == path || (name.size() > path.size() && name.starts_with(path) && name[path.size()] == '/');
    });
  });
  // One plain file's entry at each path: no folder, conflict, intended
  // addition, link, submodule or entry git does not look at.
  if (!entries || entries->size() != scope_paths.size()) return std::nullopt;
  for (const auto& entry : *entries) {
    if (!named.contains(entry.path) || entry.stage != 0 || entry.intent_to_add || entry.not_looked_at ||
        (entry.mode != 0100644 && entry.mode != 0100755) || !header_plain(entry.path) ||
        git_native_adapter::attributes_on_disk_on_the_way(top, entry.path)) {
      return std::nullopt;
    }
  }
  // A ".gitattributes" the index holds at the top or above a path counts
  // even where its file is gone from the disk: git reads the index's then.
  const auto attributes_kept = git_native_adapter::index_stat::entries(
      whole_index, hash_bytes, [&named](std::string_view name) {
        if (name != ".gitattributes" && !name.ends_with("/.gitattributes")) return false;
        const std::string_view folder = name.substr(0, name.size() - std::string_view(".gitattributes").size());
        return std::ranges::any_of(named, [folder](std::string_view path) { return path.starts_with(folder); });
      });
  if (!attributes_kept || !attributes_kept->empty()) return std::nullopt;

  UnstagedHere out;
  std::size_t room = kHereLimit;
  for (const auto& entry : *entries) {
    auto read = file_read(top, entry.path, room);
    // Gone, replaced or too large: git tells.
    if (!read || read->executable != (entry.mode == 0100755)) return std::nullopt;
    // Without attributes, git stores a file's bytes as they are but for
    // line endings: a file without a carriage return has none to convert,
    // whatever core.autocrlf says.
    if (read->bytes.find('\r') != std::string::npos) return std::nullopt;
    room -= read->bytes.size();
    const std::string id = git_domain::blob_id(read->bytes, hash_bytes);
    if (id == entry.oid) continue;  // the entry's content: no change
    const std::string mode = entry.mode == 0100755 ? "100755" : "100644";
    out.patch += "diff --git a/" + entry.path + " b/" + entry.path + "\n";
    out.patch += "index " + entry.oid + ".." + id + " " + mode + "\n";
    out.patch += "GIT binary patch\n";
    append_literal(out.patch, read->bytes);
    out.kept.push_back({entry.path, std::move(read->bytes)});
  }
  return out;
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
  const auto records = parsers::status_records::split(status);
  if (!records) return std::nullopt;
  ChangedPaths changed;
  for (const auto& record : *records) {
    if (record.kind == '#') continue;
    if (!parsers::status_records::tracked(record)) return std::nullopt;
    // "XY": the index against HEAD, the file against the index; "." where
    // they agree. A conflict differs in both.
    const bool conflicted = record.kind == 'u';
    changed.conflicted = changed.conflicted || conflicted;
    changed.staged = changed.staged || conflicted || record.staged != '.';
    changed.unstaged = changed.unstaged || conflicted || record.unstaged != '.';
    changed.paths.emplace_back(record.path);
    if (record.kind == '2') changed.paths.emplace_back(record.source);
  }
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
