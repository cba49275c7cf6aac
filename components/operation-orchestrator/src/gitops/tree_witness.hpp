#pragma once
// A witness that a working tree and its index stay as a whole-tree status
// read them, so that a run a moment later may take that status over instead
// of walking every file again.
//
// It is armed before the status starts: inotify watches on every folder that
// holds an index entry and every folder above one (taken from the index
// itself, no walk of the tree), for every kind of change made in them. After
// the status it is sealed with the index file's identity (device, inode,
// size, modification and change times, and trailing checksum). Later it
// answers one question, one-sidedly: "unchanged" only when the watches
// reported no event at all and the index file is the sealed one; anything
// else (an event, a lost event, a watch gone, an error) means "ask git",
// never "changed".
//
// It is not armed where watches cannot see every change a status would
// find: a file system that is not local (another machine's writes raise no
// event here), a repository with submodules (their own files' changes are
// not changes of the superproject's folders), an index this reader does not
// know fully, or too few watches or descriptors left.
//
// Owns one inotify descriptor. Thread-safe.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "git_native_adapter/whole_file.hpp"

namespace operation_orchestrator::gitops {

class TreeWitness {
 public:
  // `top`: the working tree's top folder, whose ".git" (a folder, or a
  // file naming one, as in a linked worktree) must be `git_dir`, the Git
  // folder whose index git reads for it; `hash_bytes`: the repository's
  // object id length (20 or 32). None when the tree cannot be witnessed.
  static std::unique_ptr<TreeWitness> arm(const std::filesystem::path& top, const std::filesystem::path& git_dir,
                                          std::size_t hash_bytes);

  TreeWitness(const TreeWitness&) = delete;
  TreeWitness& operator=(const TreeWitness&) = delete;
  ~TreeWitness();

  // Called once the read it vouches for has ended: true when the index file
  // is still the one the watches were armed from, and nothing changed yet.
  [[nodiscard]] bool seal();
  // Whether nothing changed in the watched folders since arming and the
  // index file is the sealed one. False before `seal`, and for good once an
  // event was seen.
  [[nodiscard]] bool unchanged();

 private:
  TreeWitness(int fd, std::filesystem::path index_file, git_native_adapter::whole_file::Identity identity);
  // Reads every pending event; true when there was none.
  bool drained_quiet();

  std::mutex mutex_;
  int fd_;
  std::filesystem::path index_file_;
  git_native_adapter::whole_file::Identity identity_;
  bool sealed_ = false;
  bool spoiled_ = false;
};

// A plan's tracked-only status ("status --porcelain=v2 --untracked-files=no
// -z") with its witness, kept from planning until the run: the run takes
// the status over only when the witness says the tree is unchanged and the
// reading before it has the plan's fingerprint and configuration.
struct WitnessedStatus {
  std::shared_ptr<TreeWitness> witness;
  std::string fingerprint;    // the plan's reading's (RepoSnapshot::fingerprint)
  std::string configuration;  // likewise (configuration_identity)
  std::string status;
};

// The latest few witnessed statuses by operation id. Each holds an inotify
// descriptor, of which a user has few: a plan never run is dropped once
// newer ones push it out, and a run takes its own out.
class WitnessedStatuses {
 public:
  static constexpr std::size_t kLimit = 4;
  void put(const std::string& operation_id, WitnessedStatus witnessed);
  // Removes and returns the entry.
  std::optional<WitnessedStatus> take(const std::string& operation_id);

 private:
  std::mutex mutex_;
  std::deque<std::pair<std::string, WitnessedStatus>> kept_;
};

}  // namespace operation_orchestrator::gitops
