#pragma once
// A repository's index file, written to the checkpoint store and flushed
// ahead of a checkpoint that may follow it: a hard reset's plan reads the
// whole tree's status for a good while, and its checkpoint, which must copy
// and flush the whole index (megabytes in a large tree) while the user
// waits, takes this file instead when the index is still the file it holds.
//
// The bytes are those of one reading of the index, with that reading's
// identity (device, inode, size, modification and change times, trailing
// checksum): a checkpoint takes the file only for an index with the same
// identity, which git's rename of a new index or any write in place changes.
// An index without a trailing checksum is not prepared. The file is written
// by a thread of its own; what no checkpoint took is removed once written
// and let go of.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "git_native_adapter/whole_file.hpp"

namespace checkpoint_store {

class PreparedIndex {
 public:
  // Starts writing the index file `index_file` into `folder`, a private
  // folder the prepared index owns from now on (removed with it). None
  // when no thread can be started (the folder is removed).
  static std::shared_ptr<PreparedIndex> start(std::filesystem::path folder, std::filesystem::path index_file);

  PreparedIndex(const PreparedIndex&) = delete;
  PreparedIndex& operator=(const PreparedIndex&) = delete;
  ~PreparedIndex();

  struct Taken {
    std::filesystem::path file;  // to be moved into the capsule
    std::string sha256;          // of its bytes, as a capsule's list keeps it
  };
  // Waits for the writing, then gives the file once, when it was written
  // and holds the bytes of the index file identified by `identity`.
  std::optional<Taken> take(const git_native_adapter::whole_file::Identity& identity);

 private:
  struct State;
  explicit PreparedIndex(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace checkpoint_store
