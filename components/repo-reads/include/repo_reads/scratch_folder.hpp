#pragma once
// A private folder under the system's temporary directory (mode 0700, as
// mkdtemp makes it), removed with everything in it when this goes. For
// what git is asked to write that must never land in the user's tree.

#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "git_domain/kvr_error.hpp"
#include "git_domain/result.hpp"

namespace repo_reads {

class ScratchFolder {
 public:
  // `stem` begins the folder's name, so a folder left by a killed run says
  // whose it is.
  static git_domain::Result<ScratchFolder> create(std::string_view stem) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path base = fs::temp_directory_path(ec);
    if (ec) return git_domain::fail(git_domain::KvrError::store("cannot find a temporary folder: " + ec.message()));
    std::string pattern = (base / (std::string(stem) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      return git_domain::fail(git_domain::KvrError::store("cannot create a temporary folder: " +
                                                          std::error_code(errno, std::system_category()).message()));
    }
    return ScratchFolder(fs::path(pattern));
  }
  ScratchFolder(ScratchFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  ScratchFolder& operator=(ScratchFolder&&) = delete;
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  ~ScratchFolder() {
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  explicit ScratchFolder(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

}  // namespace repo_reads
