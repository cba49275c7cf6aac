#pragma once
// Which git processes work in one repository, read from /proc.
//
// A lock file in a git directory is held only by a git process working in
// that repository; a git process anywhere else on the computer says nothing
// about it. The repository is every one of its worktrees: the main work
// tree, each linked worktree registered under the common git directory's
// "worktrees" folder (and any folder whose ".git" file points into it), the
// common git directory and each worktree's own git directory. A process
// counts as working here when its current folder, its GIT_DIR, GIT_WORK_TREE,
// GIT_COMMON_DIR or GIT_INDEX_FILE, its command line's "--git-dir",
// "--work-tree" or "-C", the repository git finds from its folder, or a file
// it has open lies in one of them: told by path and by what the path opens
// to, as the process itself resolves it (through /proc/<pid>/cwd and
// /proc/<pid>/root), so a git that reaches the repository through a bind
// mount or from another mount namespace counts too. git's commands started
// by their dashed names ("git-receive-pack", run here by a push from another
// clone) are git.
//
// Whenever the reader cannot tell where a git works (its folder, command
// line or environment cannot be read, it was given a global option this
// reader does not know, or it moved to a work tree from a folder that cannot
// be told), the process counts too, with the reason: a lock is called stale
// only when nothing could hold it.
//
// The program's own git children (and the git processes they start) do not
// count: they are its reads, which take no lock; nor does a git that has
// ended and waits to be reaped. Reads only; never fails.
//
// Another program's command line and environment can hold credentials (a
// "-c http.extraHeader=..." value, a token in a helper): nothing of them is
// kept beyond the git subcommand's name.

#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace repair_engine::evidence {

struct RepositoryProcess {
  int pid = 0;
  // "git" and its subcommand ("git fetch"); nothing else of the command line.
  std::string command;
  // False when the process is counted only because it cannot be told where
  // it works; `doubt` then says why.
  bool confirmed = true;
  std::string doubt;
};

// What git's own global options (those before the subcommand) say about a
// command line, read with each option's arity.
struct GitCommandLine {
  std::vector<std::string> change_dirs;  // the "-C" values, in order
  std::optional<std::string> git_dir;    // the last "--git-dir"
  std::optional<std::string> work_tree;  // the last "--work-tree"
  // The subcommand when it is a plain command name ("fetch", "cat-file");
  // absent when there is none or the word is anything else.
  std::optional<std::string> subcommand;
};

// Reads the global options of `argv` (argv[0] is the program). None when the
// command line holds an option git's option reader does not have, or ends
// where an option still wants its value: where such a git works cannot be
// told.
std::optional<GitCommandLine> read_git_command_line(const std::vector<std::string>& argv);

// The name a holder is shown by: "git" and, when known, the subcommand.
std::string holder_command(const std::optional<GitCommandLine>& line);

// The git processes working in the repository whose git directory is
// `git_dir` (a linked worktree's own one or the common one) and whose work
// tree (none for a bare repository) is `work_dir`. `proc_root` is where the
// process table is mounted ("/proc"); descendants of `own_pid` (this
// program) are not counted. Any process at all (git or not, this
// program's children too) that has one of `held_files` open counts as well:
// a lock someone is writing is not stale.
std::vector<RepositoryProcess> git_processes_in(const std::filesystem::path& git_dir,
                                                const std::optional<std::filesystem::path>& work_dir,
                                                const std::filesystem::path& proc_root = "/proc", int own_pid = ::getpid(),
                                                const std::vector<std::filesystem::path>& held_files = {});

}  // namespace repair_engine::evidence
