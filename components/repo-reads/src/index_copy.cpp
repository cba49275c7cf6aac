#include "repo_reads/index_copy.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "git_domain/git_layout.hpp"
#include "git_domain/kvr_error.hpp"
#include "git_native_adapter/scoped_index.hpp"
#include "git_native_adapter/whole_file.hpp"
#include "repo_reads/scratch_folder.hpp"

namespace git_layout = git_domain::git_layout;

namespace repo_reads {

namespace fs = std::filesystem;
using git_domain::KvrError;

namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

// Copies the index to `copy` with the original's modification time. git
// trusts a file's cached stat data only when the file is older than the
// index; an entry written in the index's own second is compared by content.
// A copy stamped with the time it was made would turn such an entry into a
// trusted one a second later, so two readings of an unchanged repository
// could disagree on which files are modified (and miss a real change).
// The bytes and the time come from one open file, so a replacement of the
// index in between cannot pair one index's content with another's time.
git_domain::Status copy_index_with_time(const fs::path& original, const fs::path& copy) {
  // Without waiting: a pipe in the index's place must not hold the copy
  // for good; only a regular file is copied.
  const int in = ::open(original.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (in < 0) {
    if (errno == ENOENT) return git_domain::ok();
    return git_domain::fail(KvrError::store("cannot copy the index: " + last_error().message()));
  }
  struct stat st {};
  if (::fstat(in, &st) == 0 && !S_ISREG(st.st_mode)) {
    ::close(in);
    return git_domain::fail(KvrError::store("cannot copy the index: not a regular file"));
  }
  const int out = ::fstat(in, &st) == 0 ? ::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600) : -1;
  bool ok = out >= 0;
  char buffer[1 << 16];
  while (ok) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    for (ssize_t done = 0; ok && done < n;) {
      const ssize_t w = ::write(out, buffer + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      ok = w > 0;
      if (ok) done += w;
    }
  }
  if (ok) {
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ok = ::futimens(out, times) == 0;
  }
  const std::error_code ec = ok ? std::error_code() : last_error();
  if (out >= 0) ::close(out);
  ::close(in);
  if (!ok) return git_domain::fail(KvrError::store("cannot copy the index: " + ec.message()));
  return git_domain::ok();
}

}  // namespace

git_domain::Result<git_native_adapter::GitOutput> run_on_index_copy(const git_native_adapter::GitCli& git,
                                                                     const std::vector<std::string>& args,
                                                                     git_native_adapter::RunOptions options) {
  KVR_TRY(const fs::path git_dir, git.absolute_git_dir());
  KVR_TRY(ScratchFolder scratch, ScratchFolder::create("kovra-index"));
  const fs::path original = git_layout::index(git_dir);
  const fs::path copy = git_layout::index(scratch.path());
  KVR_TRY_STATUS(copy_index_with_time(original, copy));
  options.env.emplace_back("GIT_INDEX_FILE", copy.string());
  return git.run_with_options(args, options);
}

git_domain::Result<git_native_adapter::GitOutput> run_without_index(const git_native_adapter::GitCli& git,
                                                                     const std::vector<std::string>& args,
                                                                     git_native_adapter::RunOptions options) {
  KVR_TRY(ScratchFolder scratch, ScratchFolder::create("kovra-index"));
  options.env.emplace_back("GIT_INDEX_FILE", (git_layout::index(scratch.path())).string());
  return git.run_with_options(args, options);
}

std::optional<git_domain::Result<git_native_adapter::GitOutput>> run_on_scoped_index(
    const git_native_adapter::GitCli& git, const fs::path& index, std::size_t hash_bytes,
    const std::vector<std::string>& paths, const std::vector<std::string>& args,
    git_native_adapter::RunOptions options) {
  if (paths.empty()) return std::nullopt;
  auto read = git_native_adapter::whole_file::read(index, git_native_adapter::whole_file::kIndexLimit);
  if (!read) return std::nullopt;
  auto scoped = git_native_adapter::index_stat::scoped_index(read->bytes(), read->stat().st_mtim.tv_sec, paths,
                                                             hash_bytes);
  if (!scoped) return std::nullopt;
  auto scratch = ScratchFolder::create("kovra-index");
  if (!scratch) return std::nullopt;
  const fs::path file = git_layout::index(scratch->path());
  const int out = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out < 0) return std::nullopt;
  bool ok = true;
  for (std::size_t done = 0; ok && done < scoped->bytes.size();) {
    const ssize_t w = ::write(out, scoped->bytes.data() + done, scoped->bytes.size() - done);
    if (w < 0 && errno == EINTR) continue;
    ok = w > 0;
    if (ok) done += static_cast<std::size_t>(w);
  }
  ::close(out);
  if (!ok) return std::nullopt;
  options.env.emplace_back("GIT_INDEX_FILE", file.string());
  return git.run_with_options(args, options);
}

bool fits_one_command_line(const std::vector<std::string>& paths) {
  constexpr std::size_t kMaxPaths = 2000;
  constexpr std::size_t kMaxBytes = 64 * 1024;
  if (paths.size() > kMaxPaths) return false;
  std::size_t bytes = 0;
  for (const std::string& path : paths) bytes += path.size() + 1;
  return bytes <= kMaxBytes;
}

}  // namespace repo_reads
