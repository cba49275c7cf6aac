/*
 * Runs a git command against a throwaway copy of the repository's index, so that what the command
 * writes to its index lands in the copy and the real one stays as it was. The copy sits in a
 * scratch folder owned by a local object, which takes it away on every way out, early errors
 * included.
 */
#include "operation_orchestrator/index_copy.hpp"

#include <stdlib.h>

#include <filesystem>
#include <system_error>

#include "git_domain/kvr_error.hpp"

namespace operation_orchestrator::gitops {

namespace fs = std::filesystem;
using git_domain::KvrError;

namespace {

// A private folder under the system's temporary directory, removed with
// everything in it when this goes.
class ScratchFolder {
 public:
  static git_domain::Result<ScratchFolder> create() {
    std::error_code ec;
    const fs::path base = fs::temp_directory_path(ec);
    if (ec) return git_domain::fail(KvrError::store("cannot find a temporary folder: " + ec.message()));
    std::string pattern = (base / "kovra-index-XXXXXX").string();
    // mkdtemp writes the chosen name over the six X's in place, so `pattern` must be a writable
    // string and holds the real path only after this call.
    if (::mkdtemp(pattern.data()) == nullptr) {
      return git_domain::fail(KvrError::store("cannot create a temporary folder: " +
                                              std::error_code(errno, std::system_category()).message()));
    }
    return ScratchFolder(fs::path(pattern));
  }
  // Leaves the source with an empty path, which its destructor skips: one object at a time owns
  // the folder, and it is removed once.
  ScratchFolder(ScratchFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  ScratchFolder& operator=(ScratchFolder&&) = delete;
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  ~ScratchFolder() {
    if (path_.empty()) return;
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  [[nodiscard]] const fs::path& path() const { return path_; }

 private:
  explicit ScratchFolder(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
};

}  // namespace

git_domain::Result<git_native_adapter::GitOutput> run_on_index_copy(const git_native_adapter::GitCli& git,
                                                                     const std::vector<std::string>& args,
                                                                     git_native_adapter::RunOptions options) {
  KVR_TRY(const fs::path git_dir, git.absolute_git_dir());
  KVR_TRY(ScratchFolder scratch, ScratchFolder::create());
  const fs::path original = git_dir / "index";
  const fs::path copy = scratch.path() / "index";
  std::error_code ec;
  // A repository where nothing was staged yet may have no index file. Nothing is copied then, and
  // git takes the missing file named below for an empty index.
  if (fs::exists(original, ec)) {
    fs::copy_file(original, copy, ec);
    if (ec) return git_domain::fail(KvrError::store("cannot copy the index: " + ec.message()));
  }
  options.env.emplace_back("GIT_INDEX_FILE", copy.string());
  return git.run_with_options(args, options);
}

}  // namespace operation_orchestrator::gitops
