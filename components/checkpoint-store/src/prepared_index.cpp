/*
 * Copies an index into a folder on a detached thread, so that a checkpoint can later take the
 * finished file and its SHA-256. `start` creates the shared State and launches its `write`; `take`
 * waits for the writing to end and hands the file out at most once, for a matching identity. The
 * thread holds its own reference to State and may outlive the PreparedIndex. The mutex guards the
 * flags and results, and the folder is removed by whichever finishes last, the writer or the
 * destructor.
 */
#include "checkpoint_store/prepared_index.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "checkpoint_store/capsule_files.hpp"
#include "git_domain/atomic_file.hpp"
#include "git_domain/git_layout.hpp"
#include "git_domain/sha256.hpp"

namespace git_layout = git_domain::git_layout;

namespace checkpoint_store {

namespace fs = std::filesystem;

struct PreparedIndex::State {
  fs::path folder;
  fs::path index_file;
  std::mutex mutex;
  std::condition_variable written_cv;
  bool written = false;  // the writing ended, well or not
  bool ok = false;
  bool taken = false;
  bool let_go = false;  // the prepared index was dropped
  git_native_adapter::whole_file::Identity identity;
  std::string sha256;

  [[nodiscard]] fs::path file() const { return git_layout::index(folder); }

  void remove_folder() const {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }

  void write() {
    bool wrote = false;
    git_native_adapter::whole_file::Identity read_identity;
    std::string digest;
    // An exception leaving a detached thread would end the process, and one that skipped the block
    // below would leave `take` waiting forever. The slow work runs without the mutex; just the
    // results are published under it.
    try {
      auto read = git_native_adapter::whole_file::read(index_file, git_native_adapter::whole_file::kIndexLimit);
      if (read) {
        read_identity = git_native_adapter::whole_file::identity_of(read->stat(), read->bytes());
        // An index without its trailing checksum (the last id's worth of
        // zero bytes) is left to the checkpoint to copy.
        const std::string_view bytes = read->bytes();
        constexpr std::size_t kChecksumBytes = 20;
        const bool checksummed = bytes.size() >= kChecksumBytes &&
                                 !std::ranges::all_of(bytes.substr(bytes.size() - kChecksumBytes),
                                                      [](char c) { return c == '\0'; });
        if (checksummed && git_domain::atomic_file::write(file(), bytes, kCapsuleFileMode)) {
          digest = git_domain::sha256::sha256_hex(bytes);
          wrote = true;
        }
      }
    } catch (...) {
      wrote = false;
    }
    std::lock_guard lock(mutex);
    written = true;
    ok = wrote;
    identity = read_identity;
    sha256 = std::move(digest);
    // let_go is set when the destructor ran during the writing and left the folder to this thread.
    if (let_go) remove_folder();
    written_cv.notify_all();
  }
};

std::shared_ptr<PreparedIndex> PreparedIndex::start(fs::path folder, fs::path index_file) {
  auto state = std::make_shared<State>();
  state->folder = std::move(folder);
  state->index_file = std::move(index_file);
  try {
    std::thread([state] { state->write(); }).detach();
  } catch (const std::system_error&) {
    state->remove_folder();
    return nullptr;
  }
  return std::shared_ptr<PreparedIndex>(new PreparedIndex(std::move(state)));
}

// The folder goes even if its file was taken, so the taker must be done with that path, or have
// moved the file, before the object is destroyed.
PreparedIndex::~PreparedIndex() {
  std::lock_guard lock(state_->mutex);
  state_->let_go = true;
  // Still being written: the writer removes it when done.
  if (state_->written) state_->remove_folder();
}

std::optional<PreparedIndex::Taken> PreparedIndex::take(const git_native_adapter::whole_file::Identity& identity) {
  std::unique_lock lock(state_->mutex);
  state_->written_cv.wait(lock, [this] { return state_->written; });
  // A mismatch leaves `taken` unset, so a later call with the right identity can still succeed.
  if (!state_->ok || state_->taken || state_->identity != identity) return std::nullopt;
  state_->taken = true;
  return Taken{state_->file(), state_->sha256};
}

}  // namespace checkpoint_store
