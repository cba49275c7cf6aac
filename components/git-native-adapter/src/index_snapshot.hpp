#pragma once
// A private copy of a repository's index in a fresh folder under the system
// temporary directory. Git commands pointed at the copy (GIT_INDEX_FILE) can
// write it freely: the repository's own index is never written and its lock
// never taken. The snapshot owns its folder and removes it when dropped.

#include <filesystem>

#include "git_domain/result.hpp"

namespace git_native_adapter {

class GitCli;

class TemporaryIndexSnapshot {
 public:
  // Copies the index of the runner's repository. A repository without an
  // index file gives a snapshot without one (git reads that as empty).
  static git_domain::Result<TemporaryIndexSnapshot> capture(const GitCli& git);
  // The same from a Git directory the caller already resolved.
  static git_domain::Result<TemporaryIndexSnapshot> capture_from(const std::filesystem::path& git_dir);

  TemporaryIndexSnapshot(TemporaryIndexSnapshot&& other) noexcept;
  TemporaryIndexSnapshot& operator=(TemporaryIndexSnapshot&& other) noexcept;
  TemporaryIndexSnapshot(const TemporaryIndexSnapshot&) = delete;
  TemporaryIndexSnapshot& operator=(const TemporaryIndexSnapshot&) = delete;
  // Removes the folder; a failed removal is reported as a warning event.
  ~TemporaryIndexSnapshot();

  [[nodiscard]] const std::filesystem::path& dir() const { return dir_; }
  [[nodiscard]] const std::filesystem::path& index_path() const { return index_path_; }

 private:
  explicit TemporaryIndexSnapshot(std::filesystem::path dir);
  void remove();

  std::filesystem::path dir_;
  std::filesystem::path index_path_;
};

}  // namespace git_native_adapter
