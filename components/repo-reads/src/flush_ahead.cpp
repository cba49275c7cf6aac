#include "repo_reads/flush_ahead.hpp"
#include "git_domain/git_layout.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>
#include <thread>

namespace git_layout = git_domain::git_layout;

namespace repo_reads {

void flush_index_ahead(const std::filesystem::path& git_dir) {
  if (git_dir.empty()) return;
  const auto flush = [index = git_layout::index(git_dir)] {
    // Not following a link, and never waiting on a pipe put in its place.
    const int fd = ::open(index.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) (void)::fdatasync(fd);
    ::close(fd);
  };
  try {
    std::thread(flush).detach();
  } catch (const std::system_error&) {
    // No thread: the run's own flush waits as it would have.
  }
}

}  // namespace repo_reads
