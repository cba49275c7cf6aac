/*
 * Puts something other than an ordinary small file at a path, so that tests can see how code
 * reading that path copes.
 */
#include "kovra_testing/file_stands.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "kovra_testing/temp_dir.hpp"

namespace kovra_testing {

namespace fs = std::filesystem;

const char* file_stand_name(FileStand kind) {
  switch (kind) {
    case FileStand::Pipe: return "pipe";
    case FileStand::Socket: return "socket";
    case FileStand::LinkToZeros: return "linkToDevZero";
    case FileStand::LinkToLargeFile: return "linkToLargeFile";
    case FileStand::Folder: return "folder";
    case FileStand::LargeFile: return "largeFile";
  }
  // Reached only by a value outside the enumerators.
  return "?";
}

// Closing does not remove the socket's file from the folder.
FileStands::~FileStands() {
  for (const int fd : sockets_) ::close(fd);
}

// Replaces whatever stood at the path. The ASSERT macros need a void function and leave only this
// one, so a caller goes on after a failure.
void FileStands::put(const fs::path& path, FileStand kind) {
  fs::remove_all(path);
  fs::create_directories(path.parent_path());
  switch (kind) {
    case FileStand::Pipe: ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path; break;
    case FileStand::Socket: {
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      ASSERT_GE(fd, 0);
      // Stored before the checks below, so the destructor closes it even if they fail.
      sockets_.push_back(fd);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      const std::string where = path.string();
      // Strictly less, which keeps a terminating zero from the cleared address.
      ASSERT_LT(where.size(), sizeof address.sun_path) << path;
      std::copy(where.begin(), where.end(), address.sun_path);
      ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
      break;
    }
    case FileStand::LinkToZeros: fs::create_symlink("/dev/zero", path); break;
    case FileStand::LinkToLargeFile: {
      const fs::path large = outside_ / "large";
      // Links share one large file, made on first use.
      if (!fs::exists(large)) {
        write_file(large, "");
        fs::resize_file(large, kLargeStandBytes);
      }
      fs::create_symlink(large, path);
      break;
    }
    case FileStand::Folder: fs::create_directories(path / "inside"); break;
    case FileStand::LargeFile:
      write_file(path, "");
      // Grows the empty file to its size; the added bytes read as zeros.
      fs::resize_file(path, kLargeStandBytes);
      break;
  }
}

}  // namespace kovra_testing
