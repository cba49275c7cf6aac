#include "kovra_testing/shared_template.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>
#include <system_error>

#include "kovra_testing/temp_dir.hpp"

namespace kovra_testing {

namespace fs = std::filesystem;

namespace {

// The running binary's file: its device, inode, size and modification time.
std::string binary_identity() {
  struct stat exe {};
  if (::stat("/proc/self/exe", &exe) != 0) throw std::runtime_error("cannot read this program's identity");
  return std::to_string(exe.st_dev) + "-" + std::to_string(exe.st_ino) + "-" + std::to_string(exe.st_size) + "-" +
         std::to_string(exe.st_mtim.tv_sec) + "." + std::to_string(exe.st_mtim.tv_nsec);
}

// An exclusive lock on a file, held while the object lives.
class FileLock {
 public:
  explicit FileLock(const fs::path& file) : fd_(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    if (fd_ < 0) throw std::runtime_error("cannot open the lock " + file.string());
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) throw std::runtime_error("cannot lock " + file.string());
    }
  }
  ~FileLock() { ::close(fd_); }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_;
};

}  // namespace

fs::path shared_template(const std::string& name, const std::function<void(const fs::path&)>& build) {
  const fs::path dir = scratch_root() / ("kovra-template-" + name + "-" + binary_identity());
  std::error_code ec;
  if (fs::exists(dir, ec)) return dir;
  FileLock lock(dir.string() + ".lock");
  if (fs::exists(dir, ec)) return dir;
  TempDir building("kovra-template-" + name + "-building");
  // A template whose making failed is never shared: the other processes
  // would run on it without seeing why.
  const bool failed_before = ::testing::Test::HasFailure();
  build(building.path());
  if (!failed_before && ::testing::Test::HasFailure()) {
    throw std::runtime_error("making the template " + name + " failed");
  }
  fs::rename(building.path(), dir, ec);
  if (ec) throw std::runtime_error("cannot move the template " + name + " into place: " + ec.message());
  return dir;
}

}  // namespace kovra_testing
