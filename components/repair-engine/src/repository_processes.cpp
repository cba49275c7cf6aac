// Git processes of one repository, found through /proc.

#include "repair_engine/repository_processes.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "git_domain/git_layout.hpp"
#include "git_native_adapter/child_process.hpp"
#include "git_native_adapter/whole_file.hpp"

namespace repair_engine::evidence {

namespace fs = std::filesystem;
namespace git_layout = git_domain::git_layout;

// Named apart: these helpers share a unity build with the other readers.
namespace process_table {

constexpr std::size_t kCommandLineLimit = 256 * 1024;
constexpr std::size_t kEnvironmentLimit = 1024 * 1024;
constexpr std::size_t kSmallFileLimit = 4 * 1024;
constexpr std::size_t kOpenFilesLooked = 512;
// Every open file of a process is looked at for a lock it writes: a lock
// opened late by a program with many files open is still held.
constexpr std::size_t kHeldFilesLooked = 1 << 16;
constexpr std::size_t kSubcommandChars = 40;
constexpr int kMostFoldersUp = 64;
constexpr std::chrono::milliseconds kCommandLineSettle{100};

struct ProcFile {
  std::string text;
  bool truncated = false;
};

std::optional<ProcFile> read_proc_file(const fs::path& file, std::size_t limit) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  ProcFile out;
  out.text.resize(limit + 1);
  in.read(out.text.data(), static_cast<std::streamsize>(out.text.size()));
  if (in.bad()) return std::nullopt;
  out.text.resize(static_cast<std::size_t>(in.gcount()));
  if (out.text.size() > limit) {
    out.text.resize(limit);
    out.truncated = true;
  }
  return out;
}

std::optional<std::string> read_small(const fs::path& file) {
  auto read = read_proc_file(file, kSmallFileLimit);
  if (!read) return std::nullopt;
  return std::move(read->text);
}

// NUL-separated fields of a /proc file (cmdline, environ). A cut file's
// last field may be cut too, so it is dropped.
std::vector<std::string> fields(const ProcFile& file) {
  std::vector<std::string> out;
  const std::string& text = file.text;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t nul = text.find('\0', start);
    if (nul == std::string::npos && file.truncated) break;
    const std::size_t end = std::min(nul, text.size());
    out.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// The canonical form of a path as far as it exists; unchanged when that
// cannot be worked out.
fs::path canonical_or_same(const fs::path& path) {
  std::error_code ec;
  fs::path out = fs::weakly_canonical(path, ec);
  return ec ? path.lexically_normal() : out;
}

bool is_within(const fs::path& path, const fs::path& folder) {
  if (folder.empty()) return false;
  const fs::path relative = path.lexically_relative(folder);
  return !relative.empty() && *relative.begin() != "..";
}

std::string trimmed_right(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return std::string(text);
}

// "git", or one of git's commands started by its dashed name
// ("git-receive-pack", which a push from another clone runs here).
bool is_git_program(std::string_view comm) {
  const std::string name = trimmed_right(comm);
  return name == "git" || name.starts_with("git-");
}

bool is_dashed_git(std::string_view comm) { return trimmed_right(comm).starts_with("git-"); }

// A file or folder by what it is, not by the path it is reached by: a
// process in another mount namespace, or one that reached the repository
// through a link or a bind mount, names it by another path.
struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  friend bool operator==(const FileId&, const FileId&) = default;
};

std::optional<FileId> id_of_fd(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

std::optional<FileId> id_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

using Fd = git_native_adapter::UniqueFd;

// A small file of the repository ("commondir", a "gitdir" file): only a
// regular file, opened without waiting, so a pipe or a device in its place
// neither blocks the scan nor is read.
std::optional<std::string> read_repository_file(const fs::path& file) {
  auto text = git_native_adapter::whole_file::read_small(file, kSmallFileLimit, git_native_adapter::whole_file::Links::follow);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// A word shown as a holder's subcommand: a command name as git's commands
// and aliases are spelled. Anything else the user typed there is not shown.
bool plain_command_name(std::string_view word) {
  if (word.empty() || word.size() > kSubcommandChars) return false;
  if (!(word[0] >= 'a' && word[0] <= 'z')) return false;
  return std::all_of(word.begin(), word.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

// The repository's folders, canonical: every place where a git working in
// it can stand or point.
struct RepositoryFolders {
  fs::path common_dir;
  std::vector<fs::path> folders;
  std::vector<FileId> ids;  // of the folders that exist

  [[nodiscard]] bool contains(const fs::path& path) const {
    const fs::path resolved = canonical_or_same(path);
    return std::any_of(folders.begin(), folders.end(), [&resolved](const fs::path& f) { return is_within(resolved, f); });
  }

  // Whether the folder (or file) `start` opens to is one of the folders or
  // lies below one, told by walking up from it by identity. `start` is
  // resolved by the kernel: through /proc/<pid>/cwd or /proc/<pid>/root it
  // is what that process sees, in its own mount namespace.
  [[nodiscard]] bool holds(const fs::path& start) const {
    if (ids.empty()) return false;
    Fd at(::open(start.c_str(), O_PATH | O_CLOEXEC));
    if (at.get() < 0) return false;
    struct stat st {};
    if (::fstat(at.get(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode)) {
      if (std::find(ids.begin(), ids.end(), FileId{st.st_dev, st.st_ino}) != ids.end()) return true;
      at = Fd(::open(start.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (at.get() < 0) return false;
    }
    std::optional<FileId> previous;
    for (int depth = 0; depth < kMostFoldersUp; ++depth) {
      const auto id = id_of_fd(at.get());
      if (!id || id == previous) return false;
      if (std::find(ids.begin(), ids.end(), *id) != ids.end()) return true;
      previous = id;
      Fd up(::openat(at.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (up.get() < 0) return false;
      at = std::move(up);
    }
    return false;
  }
};

// The path a "gitdir:" file names ("gitdir: <path>"), relative to the
// folder the file is in.
std::optional<fs::path> gitdir_file_target(const fs::path& file, const fs::path& base) {
  auto text = read_repository_file(file);
  if (!text) return std::nullopt;
  std::string line = text->substr(0, text->find('\n'));
  if (line.starts_with("gitdir:")) line = line.substr(7);
  const std::size_t first = line.find_first_not_of(" \t");
  if (first == std::string::npos) return std::nullopt;
  line = trimmed_right(line.substr(first));
  if (line.empty()) return std::nullopt;
  const fs::path target(line);
  return target.is_absolute() ? target : base / target;
}

RepositoryFolders repository_folders(const fs::path& git_dir, const std::optional<fs::path>& work_dir) {
  RepositoryFolders out;
  const fs::path own = canonical_or_same(git_dir);
  out.folders.push_back(own);
  // A linked worktree's git directory names the common one in "commondir".
  out.common_dir = own;
  if (auto common = read_repository_file(git_layout::commondir(own))) {
    const std::string text = trimmed_right(common->substr(0, common->find('\n')));
    if (!text.empty()) {
      const fs::path named(text);
      out.common_dir = canonical_or_same(named.is_absolute() ? named : own / named);
    }
  }
  if (out.common_dir != own) out.folders.push_back(out.common_dir);
  if (work_dir && !work_dir->empty()) out.folders.push_back(canonical_or_same(*work_dir));
  // The main work tree of a repository whose common directory is its ".git".
  if (out.common_dir.filename() == git_layout::kDotGit) out.folders.push_back(out.common_dir.parent_path());
  // Every linked worktree: its registration's "gitdir" names the worktree's
  // ".git" file, whose folder is the worktree.
  std::error_code ec;
  fs::directory_iterator it(git_layout::worktrees(out.common_dir), ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path registration = it->path();
    if (auto dot_git = gitdir_file_target(git_layout::registration_gitdir(registration), registration)) {
      out.folders.push_back(canonical_or_same(dot_git->parent_path()));
    }
  }
  for (const fs::path& folder : out.folders) {
    if (auto id = id_of(folder)) out.ids.push_back(*id);
  }
  return out;
}

// The git directory git finds from `folder` the way it looks: upwards, the
// first folder with a ".git" (a folder, or a file naming one) or that is a
// git directory itself.
std::optional<fs::path> discovered_git_dir(const fs::path& folder) {
  std::error_code ec;
  fs::path at = folder;
  for (int depth = 0; depth < kMostFoldersUp; ++depth) {
    const fs::path dot_git = git_layout::dot_git(at);
    if (fs::is_directory(dot_git, ec)) return dot_git;
    if (fs::is_regular_file(dot_git, ec)) return gitdir_file_target(dot_git, at);
    if (fs::is_regular_file(git_layout::head(at), ec) && fs::is_directory(at / git_layout::kObjects, ec) &&
        fs::is_directory(git_layout::refs(at), ec)) {
      return at;
    }
    if (at == at.root_path() || at.parent_path() == at || at.empty()) break;
    at = at.parent_path();
  }
  return std::nullopt;
}

struct Stat {
  char state = '?';
  int ppid = 0;
};

// The state and the parent's id from /proc/<pid>/stat ("pid (comm) state
// ppid …"; the name may hold blanks and parentheses, so it is read after
// the last ')').
std::optional<Stat> stat_of(const fs::path& process) {
  const auto stat = read_small(process / "stat");
  if (!stat) return std::nullopt;
  const std::size_t close = stat->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  Stat out;
  if (std::sscanf(stat->c_str() + close + 1, " %c %d", &out.state, &out.ppid) != 2) return std::nullopt;
  return out;
}

// Whether `own_pid` is among the process's parents. The program's git may
// start git processes of its own (a status that refreshes a submodule, a
// fetch that packs), which are its reads as much as their parent is.
bool descends_from(Stat stat, int own_pid, const fs::path& proc_root) {
  constexpr int kMostParents = 32;
  for (int depth = 0; depth < kMostParents && stat.ppid > 1; ++depth) {
    if (stat.ppid == own_pid) return true;
    const auto parent = stat_of(proc_root / std::to_string(stat.ppid));
    if (!parent) return false;
    stat = *parent;
  }
  return false;
}

std::optional<std::string> variable(const std::vector<std::string>& environment, std::string_view name) {
  std::optional<std::string> out;
  for (const std::string& entry : environment) {
    if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=') {
      out = entry.substr(name.size() + 1);
    }
  }
  return out;
}

// Whether any file the process has open lies in the repository (a lock it
// is writing, a pack it reads).
bool has_open_file_in(const fs::path& process, const RepositoryFolders& repository) {
  std::error_code ec;
  fs::directory_iterator it(process / "fd", ec);
  std::size_t looked = 0;
  for (; !ec && it != fs::directory_iterator() && looked < kOpenFilesLooked; it.increment(ec), ++looked) {
    std::error_code link_ec;
    const fs::path target = fs::read_symlink(it->path(), link_ec);
    if (!link_ec && target.is_absolute() && repository.contains(target)) return true;
  }
  return false;
}

// Whether the process has one of `held` open (by identity, so whatever path
// or mount namespace it opened the file by).
bool has_open_one_of(const fs::path& process, const std::vector<FileId>& held) {
  if (held.empty()) return false;
  std::error_code ec;
  fs::directory_iterator it(process / "fd", ec);
  std::size_t looked = 0;
  for (; !ec && it != fs::directory_iterator() && looked < kHeldFilesLooked; it.increment(ec), ++looked) {
    if (auto id = id_of(it->path()); id && std::find(held.begin(), held.end(), *id) != held.end()) return true;
  }
  return false;
}

// How a program that is not git is named when it holds a lock: its
// executable's name when that is a plain one, never its arguments.
std::string other_program_name(const std::optional<std::string>& comm) {
  const std::string name = comm ? trimmed_right(*comm) : std::string();
  const bool plain = !name.empty() && name[0] >= 'a' && name[0] <= 'z' &&
                     std::all_of(name.begin(), name.end(), [](char c) {
                       return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
                     });
  return plain ? name : std::string("a program");
}

struct Judgement {
  bool here = false;
  std::string doubt;  // set when it cannot be told
};

// Where one live git works, from its folder, command line and environment.
// `cwd` is its current folder now: git has by then made every "-C" move,
// and moved to its work tree when one was named.
Judgement judge(const fs::path& process, const fs::path& cwd, const std::optional<GitCommandLine>& line,
                const std::optional<std::vector<std::string>>& environment, const RepositoryFolders& repository) {
  Judgement out;
  // A path is looked up both as this process sees it and as the git sees
  // it, from its own root (another mount namespace, a bind mount).
  auto found = [&](const fs::path& path) {
    if (out.here) return;
    if (repository.contains(path) || (path.is_absolute() && repository.holds(process / "root" / path.relative_path()))) {
      out.here = true;
    }
  };
  found(cwd);
  if (!out.here && repository.holds(process / "cwd")) out.here = true;
  if (!out.here && has_open_file_in(process, repository)) out.here = true;
  if (out.here) return out;

  if (!line) {
    out.doubt = "its command line has a git option this check does not know";
    return out;
  }
  if (!environment) {
    out.doubt = "its environment cannot be read";
    return out;
  }
  const std::optional<std::string> git_dir = line->git_dir ? line->git_dir : variable(*environment, "GIT_DIR");
  const std::optional<std::string> work_tree = line->work_tree ? line->work_tree : variable(*environment, "GIT_WORK_TREE");

  // The folder git set up in: where it started, moved by each "-C". Without
  // a named work tree git stays there (or goes up to the top of the work
  // tree it found, which finds the same repository); with one it moves to
  // it, and then only an absolute "-C" still tells where it started.
  std::optional<fs::path> setup = cwd;
  if (work_tree) {
    setup.reset();
    for (const std::string& dir : line->change_dirs) {
      const fs::path named(dir);
      if (named.is_absolute()) {
        setup = named;
      } else if (setup && !dir.empty()) {
        setup = *setup / named;
      }
    }
  }
  bool needs_setup = false;
  auto resolved = [&](const std::string& value) -> std::optional<fs::path> {
    const fs::path named(value);
    if (named.is_absolute()) return named;
    needs_setup = true;
    if (!setup) return std::nullopt;
    return *setup / named;
  };
  for (const std::string& dir : line->change_dirs) {
    if (fs::path(dir).is_absolute()) found(dir);
  }
  if (git_dir) {
    if (auto path = resolved(*git_dir)) found(*path);
  }
  if (work_tree) {
    if (auto path = resolved(*work_tree)) found(*path);
  }
  for (std::string_view name : {"GIT_COMMON_DIR", "GIT_INDEX_FILE"}) {
    if (auto value = variable(*environment, name); value && !value->empty()) {
      if (auto path = resolved(*value)) found(*path);
    }
  }
  if (!git_dir) {
    needs_setup = true;
    if (setup) {
      if (auto discovered = discovered_git_dir(*setup)) found(*discovered);
    }
  }
  if (!out.here && needs_setup && !setup) {
    out.doubt = "it moved to its work tree and the folder it started in cannot be told";
  }
  return out;
}

}  // namespace process_table

std::optional<GitCommandLine> read_git_command_line(const std::vector<std::string>& argv) {
  GitCommandLine out;
  // Options whose value may follow as the next word or after "=".
  constexpr std::string_view kValued[] = {"--git-dir", "--work-tree", "--namespace", "--super-prefix", "--config-env",
                                          "--attr-source"};
  // Options whose value is always the next word.
  constexpr std::string_view kValuedApart[] = {"-c", "-C", "--shallow-file"};
  // Options whose value is only ever given after "=".
  constexpr std::string_view kValuedJoined[] = {"--exec-path", "--list-cmds"};
  constexpr std::string_view kFlags[] = {"-p",
                                         "--paginate",
                                         "-P",
                                         "--no-pager",
                                         "--no-replace-objects",
                                         "--bare",
                                         "--literal-pathspecs",
                                         "--no-literal-pathspecs",
                                         "--glob-pathspecs",
                                         "--noglob-pathspecs",
                                         "--icase-pathspecs",
                                         "--no-optional-locks",
                                         "--no-lazy-fetch",
                                         "--no-advice",
                                         "--exec-path",
                                         "--html-path",
                                         "--man-path",
                                         "--info-path"};
  auto in = [](const auto& table, std::string_view word) {
    return std::find(std::begin(table), std::end(table), word) != std::end(table);
  };
  for (std::size_t i = 1; i < argv.size(); ++i) {
    const std::string& word = argv[i];
    // The first word that is no option is the subcommand; "--help" and
    // "--version" (and their short forms) are read by git as "help" and
    // "version".
    if (word.empty() || word[0] != '-') {
      if (process_table::plain_command_name(word)) out.subcommand = word;
      return out;
    }
    if (word == "--help" || word == "-h") {
      out.subcommand = "help";
      return out;
    }
    if (word == "--version" || word == "-v") {
      out.subcommand = "version";
      return out;
    }
    std::optional<std::string> value;
    std::string_view option = word;
    if (const std::size_t eq = word.find('='); eq != std::string::npos && word.starts_with("--")) {
      option = std::string_view(word).substr(0, eq);
      if (!in(kValued, option) && !in(kValuedJoined, option)) return std::nullopt;
      value = word.substr(eq + 1);
    } else if (in(kValued, option) || in(kValuedApart, option)) {
      if (i + 1 >= argv.size()) return std::nullopt;
      value = argv[++i];
    } else if (!in(kFlags, option)) {
      return std::nullopt;
    }
    if (option == "-C") {
      out.change_dirs.push_back(*value);
    } else if (option == "--git-dir") {
      out.git_dir = *value;
    } else if (option == "--work-tree") {
      out.work_tree = *value;
    }
  }
  return out;
}

std::string holder_command(const std::optional<GitCommandLine>& line) {
  std::string out = "git";
  if (line && line->subcommand) out += " " + *line->subcommand;
  return out;
}

std::vector<RepositoryProcess> git_processes_in(const fs::path& git_dir, const std::optional<fs::path>& work_dir,
                                                const fs::path& proc_root, int own_pid,
                                                const std::vector<fs::path>& held_files) {
  const process_table::RepositoryFolders repository = process_table::repository_folders(git_dir, work_dir);
  std::vector<process_table::FileId> held;
  for (const fs::path& file : held_files) {
    if (auto id = process_table::id_of(file)) held.push_back(*id);
  }

  std::vector<RepositoryProcess> out;
  std::error_code ec;
  fs::directory_iterator it(proc_root, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (name.empty() || name.size() > 9 ||
        !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      continue;
    }
    const auto comm = process_table::read_small(it->path() / "comm");
    const bool git = comm && process_table::is_git_program(*comm);
    if (!git && held.empty()) continue;
    const auto stat = process_table::stat_of(it->path());
    // The program's own reads run git in the repository all the time and
    // never hold its locks between runs; what could hold one is the user's.
    const bool own = git && stat && process_table::descends_from(*stat, own_pid, proc_root);
    if (!git || own) {
      // Whoever has a lock open writes it, whatever the program: a shell
      // holding it with "exec 3>", an editor, the program's own git.
      if (process_table::has_open_one_of(it->path(), held)) {
        out.push_back({std::stoi(name), git ? std::string("git") : process_table::other_program_name(comm), true, {}});
      }
      continue;
    }
    // A git that has ended and waits only to be reaped (its folder and
    // arguments are gone with it) holds nothing: whatever lock it left is
    // exactly the stale one.
    if (stat && (stat->state == 'Z' || stat->state == 'X')) continue;
    // Only the subcommand's name is ever kept of the command line.
    std::optional<GitCommandLine> line;
    bool line_read = false;
    auto cmdline = process_table::read_proc_file(it->path() / "cmdline", process_table::kCommandLineLimit);
    if (cmdline && cmdline->text.empty()) {
      // A program takes its new name early in exec, before its arguments are
      // in place, and loses them again as it ends: both last an instant, and
      // a git starting or ending anywhere on the computer must not stand for
      // one that could hold a lock here.
      const auto deadline = std::chrono::steady_clock::now() + process_table::kCommandLineSettle;
      bool ended = false;
      while (cmdline && cmdline->text.empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        const auto now = process_table::stat_of(it->path());
        if (!now || now->state == 'Z' || now->state == 'X') {
          ended = true;
          break;
        }
        cmdline = process_table::read_proc_file(it->path() / "cmdline", process_table::kCommandLineLimit);
      }
      if (ended) continue;
    }
    if (cmdline && !cmdline->text.empty()) {
      line_read = true;
      if (process_table::is_dashed_git(*comm)) {
        // A dashed command takes no global options: what follows its name
        // is its own arguments. git runs the command its first word names;
        // that word is taken for the name only where the process name (cut
        // at 15 bytes) is its beginning, and is checked as a command name.
        const auto words = process_table::fields(*cmdline);
        std::string program = process_table::trimmed_right(*comm);
        if (!words.empty()) {
          const std::string first = fs::path(words.front()).filename().string();
          if (first.starts_with(program)) program = first;
        }
        line = GitCommandLine{};
        if (process_table::plain_command_name(program.substr(4))) line->subcommand = program.substr(4);
      } else {
        line = read_git_command_line(process_table::fields(*cmdline));
      }
      // A cut command line tells where git works only when its options
      // ended before the cut.
      if (line && cmdline->truncated && !line->subcommand) line.reset();
    }
    RepositoryProcess process{std::stoi(name), holder_command(line), true, {}};
    auto doubtful = [&](std::string why) {
      // What could not be read may be gone because the git is ending (its
      // memory, and with it its environment, goes before it becomes a
      // zombie), and gits start and end all the time on a busy computer:
      // one that ends within the settling time holds nothing; only one
      // still running after it stands for a possible holder.
      const auto deadline = std::chrono::steady_clock::now() + process_table::kCommandLineSettle;
      for (;;) {
        const auto now = process_table::stat_of(it->path());
        if (!now || now->state == 'Z' || now->state == 'X') return;
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      process.confirmed = false;
      process.doubt = std::move(why);
      out.push_back(std::move(process));
    };

    std::error_code link_ec;
    fs::path cwd = fs::read_symlink(it->path() / "cwd", link_ec);
    if (link_ec) {
      // The process ended meanwhile, or belongs to someone else: only the
      // latter might still hold a lock here.
      if (!fs::exists(it->path(), link_ec)) continue;
      doubtful("its working folder cannot be read");
      continue;
    }
    // A folder removed under the process reads with this mark after it.
    if (std::string text = cwd.string(); text.ends_with(" (deleted)")) {
      cwd = text.substr(0, text.size() - std::string_view(" (deleted)").size());
    }
    std::optional<std::vector<std::string>> environment;
    if (auto read = process_table::read_proc_file(it->path() / "environ", process_table::kEnvironmentLimit);
        read && !read->truncated) {
      environment = process_table::fields(*read);
    }
    if (!line_read) {
      process_table::Judgement seen = process_table::judge(it->path(), cwd, std::nullopt, environment, repository);
      if (seen.here) {
        out.push_back(std::move(process));
      } else {
        doubtful("its command line cannot be read");
      }
      continue;
    }
    process_table::Judgement seen = process_table::judge(it->path(), cwd, line, environment, repository);
    // An environment that could not be read at that instant (the process
    // was between two states) is read again for a moment before it counts
    // as unknown.
    const auto settle = std::chrono::steady_clock::now() + process_table::kCommandLineSettle;
    while (!seen.here && !environment && !seen.doubt.empty() && std::chrono::steady_clock::now() < settle) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (auto read = process_table::read_proc_file(it->path() / "environ", process_table::kEnvironmentLimit);
          read && !read->truncated) {
        environment = process_table::fields(*read);
        seen = process_table::judge(it->path(), cwd, line, environment, repository);
      }
    }
    if (seen.here) {
      out.push_back(std::move(process));
    } else if (!seen.doubt.empty()) {
      doubtful(std::move(seen.doubt));
    }
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; });
  return out;
}

}  // namespace repair_engine::evidence
