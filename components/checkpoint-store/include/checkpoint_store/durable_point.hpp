#pragma once
// checkpoint_store::DurablePoint: the files and folders a change must find
// on disk before it runs, flushed together at one moment.
//
// A capsule made for an operation is written whole, its row with the rest,
// and nothing of it is flushed until the operation is about to change the
// repository. Then its files, its folders and the objects written to keep
// its history wait for the disk side by side, beside the caller's own write
// that must be durable too (the journal's row saying that the run starts):
// the journal of the file system commits flushes that wait together in one
// go, so the change pays for about one commit instead of one per step.
//
// A power cut before the point ends can leave a row over a capsule whose
// files are not all on disk; its checksums then refuse it as damaged, and
// the repository is as it was, since nothing has run yet. Until `flush`
// succeeds, nothing may be changed that only the capsule could bring back.
//
// One run's own: not for use from two threads at once.

#include <filesystem>
#include <functional>
#include <utility>
#include <vector>

#include "git_domain/result.hpp"

namespace checkpoint_store {

class DurablePoint {
 public:
  enum class Kind { File, Folder };

  // A file whose bytes must survive, or a folder whose entries must (the
  // name of a file or folder made in it). Added once however often named.
  void add(const std::filesystem::path& path, Kind kind);

  // What waits to be flushed, in the order added.
  [[nodiscard]] const std::vector<std::pair<std::filesystem::path, Kind>>& paths() const { return paths_; }

  // Flushes every path added, and runs `beside` on the calling thread
  // meanwhile. Gives the first failure (of `beside` first); the paths are
  // forgotten either way.
  git_domain::Status flush(const std::function<git_domain::Status()>& beside = nullptr);

 private:
  std::vector<std::pair<std::filesystem::path, Kind>> paths_;
};

}  // namespace checkpoint_store
