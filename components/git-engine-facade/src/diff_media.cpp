// The media preview of one changed path: both versions of a binary file for
// a side-by-side view, read from git and from the working tree.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "git_engine_facade/git_engine.hpp"
#include "git_engine/media.hpp"
#include "git_engine/path_language.hpp"
#include "git_native_adapter/ops.hpp"

namespace git_engine {

namespace fs = std::filesystem;
using git_domain::KvrError;
using git_domain::Result;
using git_domain::fail;
using git_native_adapter::GitCli;

namespace {

// Largest file read from the working tree and largest side sent as base64.
constexpr std::uint64_t kPreviewCap = 2'097'152;

using Side = std::optional<std::string>;

// Standard output of a successful run; any failure leaves the side empty.
Side git_side(const GitCli& cli, const std::vector<std::string>& args) {
  auto output = cli.run_allow_failure(args);
  if (!output || !output->success()) return std::nullopt;
  return std::move(output->stdout);
}

bool is_within(const fs::path& candidate, const fs::path& root) {
  auto c = candidate.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++c) {
    if (c == candidate.end() || *c != *r) return false;
  }
  return true;
}

// What the working tree holds at a path, as git would record it.
struct WorktreeRead {
  Side content;
  bool too_large = false;
};

// Reads the worktree file the way git sees it: a symbolic link is its link
// text, never the bytes it points to; a regular file is read up to one byte
// past the cap; anything else (folders, pipes, devices) has no content.
Result<WorktreeRead> read_worktree(const GitCli& cli, const std::string& path, fs::path& location) {
  WorktreeRead out;
  std::error_code ec;
  const fs::path root = fs::canonical(cli.cwd(), ec);
  if (ec) return out;
  const fs::path joined = cli.cwd() / fs::path(path);
  const fs::path parent = fs::canonical(joined.parent_path(), ec);
  if (ec) return out;  // no such folder: nothing is there to read
  if (!is_within(parent, root)) {
    // A linked folder would make the preview show a file from elsewhere.
    return fail(KvrError::invalid_input("\"" + path + "\" resolves outside this repository."));
  }
  location = parent / joined.filename();

  struct stat st {};
  if (::lstat(location.c_str(), &st) != 0) return out;
  if (S_ISLNK(st.st_mode)) {
    std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 0) + 1, '\0');
    const ssize_t n = ::readlink(location.c_str(), target.data(), target.size());
    if (n < 0) return out;
    if (static_cast<std::size_t>(n) < target.size()) {
      target.resize(static_cast<std::size_t>(n));
      out.content = std::move(target);
    }
    return out;  // a link replaced while it was read has no content
  }
  if (!S_ISREG(st.st_mode)) return out;
  if (static_cast<std::uint64_t>(st.st_size) > kPreviewCap) {
    out.too_large = true;
    return out;
  }

  // O_NOFOLLOW: a link swapped in after the metadata read is not followed;
  // O_NONBLOCK: a pipe swapped in cannot block the read.
  const int fd = ::open(location.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return out;
  git_native_adapter::UniqueFd file(fd);
  struct stat opened {};
  if (::fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) return out;
  std::string bytes;
  bytes.resize(static_cast<std::size_t>(kPreviewCap) + 1);
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(file.get(), bytes.data() + got, bytes.size() - got);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      return out;
    }
  }
  if (got > kPreviewCap) {
    out.too_large = true;  // grew after the metadata read
    return out;
  }
  bytes.resize(got);
  out.content = std::move(bytes);
  return out;
}

DiffMedia too_large_result(const std::string& path, const fs::path& location) {
  DiffMedia media;
  struct stat st {};
  media.size_bytes = (!location.empty() && ::lstat(location.c_str(), &st) == 0) ? static_cast<std::uint64_t>(st.st_size) : 0;
  media.is_image = parsers::is_image_path(path);
  media.is_lfs_pointer = false;
  media.binary = true;
  media.too_large = true;
  return media;
}

bool is_previewable_image(std::string_view media_type) {
  return media_type == "image/png" || media_type == "image/gif" || media_type == "image/bmp" ||
         media_type == "image/jpeg" || media_type == "image/webp";
}

}  // namespace

Result<DiffMedia> GitEngine::diff_media(const GitCli& cli, std::string_view path_in, bool staged) {
  KVR_TRY(const std::string path, git_native_adapter::ops::validate_read_path(path_in));

  // ":0:" names the index entry of exactly this path, even when the path
  // itself looks like a stage prefix ("1:notes.txt").
  const std::string index_spec = ":0:" + path;
  Side old_side;
  Side new_side;
  if (staged) {
    old_side = git_side(cli, {"show", "HEAD:" + path});
    new_side = git_side(cli, {"show", index_spec});
  } else {
    fs::path location;
    KVR_TRY(WorktreeRead worktree, read_worktree(cli, path, location));
    if (worktree.too_large) return too_large_result(path, location);
    new_side = std::move(worktree.content);
    // An untracked path has no index entry, so this read finds nothing.
    old_side = git_side(cli, {"show", index_spec});
  }

  if (!old_side && !new_side) {
    return fail(KvrError::invalid_input("\"" + path + "\" has no media content in this state"));
  }

  DiffMedia media;
  // A pointer on either side means the real content lives in Git LFS; the
  // new side is looked at first.
  const bool lfs = (new_side && media::is_lfs_pointer(*new_side)) || (old_side && media::is_lfs_pointer(*old_side));
  if (lfs) {
    media.size_bytes = new_side ? new_side->size() : old_side->size();
    media.is_image = false;
    media.is_lfs_pointer = true;
    media.binary = true;
    return media;
  }

  const std::string& sample = new_side ? *new_side : *old_side;
  if (const auto type = media::sniff_mime(sample)) media.media_type = std::string(*type);
  if (media.media_type && is_previewable_image(*media.media_type)) {
    media.is_image = true;
    media.dimensions = media::image_dimensions(sample);
  }
  if (old_side && old_side->size() <= kPreviewCap) media.old_bytes_base64 = media::base64_encode(*old_side);
  if (new_side && new_side->size() <= kPreviewCap) media.new_bytes_base64 = media::base64_encode(*new_side);
  media.size_bytes = sample.size();
  media.is_lfs_pointer = false;
  media.binary = !media.is_image;
  return media;
}

}  // namespace git_engine
