#pragma once
// Which git processes work in one repository, read from /proc.
//
// A lock file in a git directory is held only by a git process working in
// that repository; a git process anywhere else on the computer says nothing
// about it. A process counts as working here when its current folder lies
// in the work tree or the git directory, when its environment's GIT_DIR
// (or GIT_WORK_TREE) names them, or when its command line does through
// "--git-dir", "--work-tree" or "-C". A git process whose folder cannot be
// read (another user's) counts too: it could be here, and a lock is removed
// only when nothing could hold it. The program's own git children (and the
// git processes they start) do not count: they are its reads, which take no
// lock; nor does a git that has ended and waits to be reaped. Reads only;
// never fails.

#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace repair_engine::evidence {

struct RepositoryProcess {
  int pid = 0;
  // The command line with arguments separated by blanks, credentials in
  // URLs redacted, cut to a readable length.
  std::string command;
  // False when the process's folder could not be read, so it is counted
  // only because it might work here.
  bool confirmed = true;
};

// The git processes working in the repository whose git directory is
// `git_dir` and whose work tree (none for a bare repository) is `work_dir`.
// `proc_root` is where the process table is mounted ("/proc"); descendants
// of `own_pid` (this program) are not counted.
std::vector<RepositoryProcess> git_processes_in(const std::filesystem::path& git_dir,
                                                const std::optional<std::filesystem::path>& work_dir,
                                                const std::filesystem::path& proc_root = "/proc", int own_pid = ::getpid());

}  // namespace repair_engine::evidence
