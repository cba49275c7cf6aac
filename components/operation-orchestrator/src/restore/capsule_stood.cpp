// Putting back what stood at the paths of a checkpoint of files.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "capsule_apply.hpp"
#include "git_domain/atomic_file.hpp"
#include "git_domain/text.hpp"
#include "worktree_files.hpp"

namespace operation_orchestrator::restore_detail {

namespace fs = std::filesystem;
using checkpoint_store::working_files::Standing;
using checkpoint_store::working_files::Stood;

// Each file is handled by itself: a failure adds one finding and the loop goes on to the next
// path.
void put_back_stood(const fs::path& top, const std::vector<Stood>& files, Findings& findings) {
  for (const Stood& file : files) {
    const std::string shown = git_domain::text::path_to_text(file.path);
    if (has_git_component(file.path)) {
      findings.fail(shown + " was not written: paths inside a git directory are never written");
      continue;
    }
    // Nothing stood here, so putting it back means removing the file. This comes before
    // open_parent, which would create folders for a file that is to go.
    if (file.kind == Standing::Nothing) {
      if (auto removed = remove_file(top, file.path); !removed) {
        findings.fail(shown + " could not be removed: " + removed.error());
      }
      continue;
    }
    auto parent = open_parent(top, file.path, /*create=*/true);
    if (!parent) {
      findings.fail(shown + " could not be written: " + parent.error());
      continue;
    }
    const int folder = parent->folder.get();
    const std::string& leaf = parent->leaf;
    const Entry now = entry_at(folder, leaf);
    // A folder or other special entry is refused rather than cleared away.
    if (now.kind != EntryKind::File && now.kind != EntryKind::Link && now.kind != EntryKind::Missing) {
      findings.fail(shown + " could not be written: something other than a file stands there");
      continue;
    }
    const bool link = file.kind == Standing::Link;
    // True when a file must become a link or a link a file. The old entry goes first, since
    // symlinkat fails on a name in use and the O_NOFOLLOW open below fails on a link.
    if (now.kind != EntryKind::Missing && (now.kind == EntryKind::Link) != link) {
      if (::unlinkat(folder, leaf.c_str(), 0) != 0) {
        findings.fail(shown + " could not be written: " + std::strerror(errno));
        continue;
      }
    }
    if (link) {
      if (now.kind == EntryKind::Link) {
        // One byte more than the saved target, so a longer one shows. With "abc" saved and "abcd"
        // on disk, four bytes fit and n is 4, not 3; a buffer of three would cut it to a false
        // match.
        std::string target(file.bytes.size() + 1, '\0');
        const ssize_t n = ::readlinkat(folder, leaf.c_str(), target.data(), target.size());
        if (n >= 0 && static_cast<std::size_t>(n) == file.bytes.size() && target.compare(0, file.bytes.size(), file.bytes) == 0) {
          continue;
        }
        // A link cannot be rewritten in place, so one with another target is removed and made
        // anew.
        if (::unlinkat(folder, leaf.c_str(), 0) != 0) {
          findings.fail(shown + " could not be written: " + std::strerror(errno));
          continue;
        }
      }
      if (::symlinkat(file.bytes.c_str(), folder, leaf.c_str()) != 0) {
        findings.fail(shown + " could not be written: " + std::strerror(errno));
      }
      continue;
    }
    // An existing file is emptied and written in place, keeping its mode; 0777 or 0666, less the
    // umask, counts only for a file created here. The mode is therefore settled after the write.
    Fd out(::openat(folder, leaf.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                                    file.kind == Standing::Executable ? 0777 : 0666));
    if (!out) {
      findings.fail(shown + " could not be written: " + std::strerror(errno));
      continue;
    }
    if (const std::error_code written = git_domain::atomic_file::write_all(out.get(), file.bytes)) {
      findings.fail(shown + " could not be written: " + written.message());
      continue;
    }
    // The executable bit as saved, for the user, group and others who may
    // read the file (as git sets it).
    struct stat st {};
    if (::fstat(out.get(), &st) == 0) {
      mode_t mode = st.st_mode & 07777;
      if (file.kind == Standing::Executable) {
        // Each read bit, moved down two places, becomes the execute bit of the same class: 0640
        // gives 0110 and so 0750.
        mode |= (mode & 0444) >> 2;
      } else {
        // Clears all three execute bits, so 0755 becomes 0644.
        mode &= ~static_cast<mode_t>(0111);
      }
      // fchmod is called only for a real change, as it fails for a user who does not own the file.
      if ((st.st_mode & 07777) != mode && ::fchmod(out.get(), mode) != 0) {
        findings.fail(shown + " was written, its mode could not be set: " + std::strerror(errno));
      }
    }
  }
}

}  // namespace operation_orchestrator::restore_detail
