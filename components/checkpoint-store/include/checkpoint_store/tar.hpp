#pragma once
// The untracked-files archive of a standard capsule: a small subset of the
// POSIX ustar format (regular files and symbolic links, no owners or times;
// of the permissions only the executable bit, as git keeps it), readable by
// any tar program, built and read whole in memory with libarchive. The capsule store caps
// what it passes in (32 MiB a file, 128 MiB in all), which keeps every size
// within the 11 octal digits of the size field.

#include <string>
#include <vector>

#include "git_domain/result.hpp"

namespace checkpoint_store::tar {

struct Member {
  std::string path;     // relative, "/"-separated, as git listed it
  std::string content;  // the file's bytes, or a symbolic link's target
  bool executable = false;  // stored as mode 0755 instead of 0644
  bool symlink = false;     // a symbolic link (typeflag "2"), never followed

  friend bool operator==(const Member&, const Member&) = default;
};

// Whether the path fits the name and prefix fields (at most 255 bytes, split
// at a "/" into at most 155 and 100 bytes).
bool path_fits(std::string_view path);
// Whether a symbolic link's target fits the 100-byte link-name field.
bool link_target_fits(std::string_view target);

// The archive bytes; fails with operation "tar" when a path cannot be stored
// ("Path too long for a ustar archive.", "Path cannot be split for a ustar
// archive.") or a link target is too long ("Link target too long for a ustar
// archive.").
git_domain::Result<std::string> write_tar(const std::vector<Member>& members);

// The regular-file and symbolic-link members in archive order (other member
// types, hard links among them, are skipped); fails with operation "untar"
// and libarchive's reason on a header it cannot take (a bad checksum or size
// field) or a truncated member, giving no partial list. Input shorter than
// one header block holds no member. Paths come back as text with ill-formed
// UTF-8 replaced.
git_domain::Result<std::vector<Member>> read_tar(std::string_view archive);

}  // namespace checkpoint_store::tar
