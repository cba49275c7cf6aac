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
// know fully, a folder of the index that exists but takes no watch, or too
// few watches or descriptors left. A top given through a symbolic link is
// watched where the link leads.
//
// Even armed, the watches see only changes made through the folders'
// entries: a write through another name of a file (a hard link in a folder
// not watched) or through a shared mapping of it raises no event. A caller
// that takes a status over confirms every entry's file against the index
// first, as git's own first look does (`status_confirmed_on_disk`).
//
// It also keeps the last status it vouched for (its basis) and, from then
// on, the names the watches saw changed: a later read may then ask git only
// about those names and the index entries that changed, and take the rest of
// the basis over (see `tracked_status_since`).
//
// Owns one inotify descriptor, or two for a large tree (their watches are
// added side by side). Thread-safe.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "git_native_adapter/whole_file.hpp"

namespace repo_reads {

// A tracked-only status ("status --porcelain=v2 --untracked-files=no -z") a
// witness vouched for, with what git compared when it read it: HEAD's
// commit and the configuration's identity (which covers the attributes files
// outside the tree).
struct StatusBasis {
  std::string status;
  std::string head;
  std::string configuration;
};

// What a witness saw since the status it last vouched for.
struct SinceBasis {
  std::shared_ptr<const StatusBasis> basis;
  // The index that status read, and the index now (as the witness read it
  // when it was brought up to date; sealing checks it still is).
  std::shared_ptr<const git_native_adapter::whole_file::Reading> basis_index;
  std::shared_ptr<const git_native_adapter::whole_file::Reading> index;
  // The names (relative to the top) the watches saw changed since, sorted;
  // a folder's name stands for everything below it too.
  std::vector<std::string> touched;
};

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

  // Makes a witness armed earlier vouch afresh, as one armed now would,
  // for a read that starts after this returns: what happened before is
  // forgotten, the folders of the index as it now is are watched (a watch
  // is added only for a folder not watched yet), and it is to be sealed
  // again. Cheaper than arming anew, since most watches stay in place.
  // False when that cannot be done soundly: a watched folder was moved
  // (its watch went with it, and so did those below it), an event was
  // lost, or the tree can no longer be witnessed at all. The witness is
  // then to be dropped.
  [[nodiscard]] bool rearm();

  // For a witness armed or brought up to date and not sealed yet: the basis
  // it keeps and every name seen changed since it was vouched for, events
  // until now included (the read this witness is to vouch for starts after
  // this returns, and is to ask git about those names). The basis is handed
  // out once: none afterwards until `seal` is given a new one. None when
  // there is no basis, or what changed since cannot be told by name (too
  // many names, the top folder itself, an event of a watch no longer known).
  [[nodiscard]] std::optional<SinceBasis> since_basis();

  // Called once the read it vouches for has ended: true when the index file
  // is still the one the watches were armed from, and nothing changed yet.
  // `basis`, when given, is then kept as the status this witness vouched
  // for, read against the index the witness was armed from.
  [[nodiscard]] bool seal(std::shared_ptr<const StatusBasis> basis = nullptr);
  // Whether nothing changed in the watched folders since arming and the
  // index file is the sealed one. False before `seal`, and for good once an
  // event was seen (until `rearm`).
  [[nodiscard]] bool unchanged();
  // The same, with the sealed index as read now (its bytes mostly kept from
  // an earlier read): what a caller confirms the files on disk against,
  // which the watches alone cannot vouch for (see `status_confirmed_on_disk`).
  // None where `unchanged` would say false.
  [[nodiscard]] std::shared_ptr<const git_native_adapter::whole_file::Reading> unchanged_index();

  // Lets go of the index read when the witness was armed, for a witness
  // that is to vouch for no read before it is brought up to date again.
  void let_go_of_index();

  [[nodiscard]] const std::filesystem::path& top() const { return top_; }
  [[nodiscard]] const std::filesystem::path& git_dir() const { return git_dir_; }

 private:
  struct Watches;
  TreeWitness(std::filesystem::path top, std::filesystem::path watched_top, std::filesystem::path git_dir,
              std::size_t hash_bytes);
  // Whether the top still leads where the watches are.
  [[nodiscard]] bool top_in_place() const;
  // Reads every pending event, keeping the names it changed; true when
  // there was none.
  bool drained_quiet();
  void note_touched(std::string name);

  std::mutex mutex_;
  std::filesystem::path top_;
  // Where the top leads (through symbolic links): where the watches are.
  std::filesystem::path watched_top_;
  std::filesystem::path git_dir_;
  std::size_t hash_bytes_;
  std::filesystem::path index_file_;
  git_native_adapter::whole_file::Identity identity_;
  // The index the watches were armed (or brought up to date) from.
  std::shared_ptr<const git_native_adapter::whole_file::Reading> index_;
  std::unique_ptr<Watches> watches_;
  std::shared_ptr<const StatusBasis> basis_;
  std::shared_ptr<const git_native_adapter::whole_file::Reading> basis_index_;
  std::set<std::string, std::less<>> touched_;
  bool touched_unknown_ = false;  // a change whose name cannot be told
  bool sealed_ = false;
  bool spoiled_ = false;
  bool broken_ = false;  // a watch may no longer watch the folder it was added for
};

// Witnesses that no plan holds any more, kept armed for a short while for
// the next plan of the same tree: its witness is then brought up to date
// (`TreeWitness::rearm`) instead of adding a watch on every folder again,
// which in a tree of ten thousand folders costs more than the rest of the
// plan's own work. A witness given out here comes back when its last holder
// lets go of it. Idle ones hold watches and descriptors, of which a user has
// a limited number for every program: at most `kLimit` are kept, each for
// `keep_for`, after which it is closed.
class IdleWitnesses : public std::enable_shared_from_this<IdleWitnesses> {
 public:
  static constexpr std::size_t kLimit = 2;
  explicit IdleWitnesses(std::chrono::milliseconds keep_for = std::chrono::seconds(60));
  IdleWitnesses(const IdleWitnesses&) = delete;
  IdleWitnesses& operator=(const IdleWitnesses&) = delete;
  ~IdleWitnesses();

  // A witness of `top`, to be sealed after the read it vouches for: an idle
  // one of the same tree brought up to date where that can be done, else a
  // new one. None when the tree cannot be witnessed.
  std::shared_ptr<TreeWitness> arm(const std::filesystem::path& top, const std::filesystem::path& git_dir,
                                   std::size_t hash_bytes);
  [[nodiscard]] std::size_t idle();

 private:
  struct Idle {
    std::unique_ptr<TreeWitness> witness;
    std::chrono::steady_clock::time_point until;
  };
  void give_back(std::unique_ptr<TreeWitness> witness) noexcept;
  void close_expired(std::stop_token stop);

  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::deque<Idle> idle_;
  std::chrono::milliseconds keep_for_;
  std::jthread closer_;  // last: stopped and joined before the rest goes
};

// A plan's tracked-only status ("status --porcelain=v2 --untracked-files=no
// -z") with its witness, kept from planning until the run: the run takes
// the status over only when the witness says the tree is unchanged, the
// reading before it has the plan's fingerprint and configuration, and
// every index entry's file is confirmed against the disk again
// (`witnessed_status_now`).
struct WitnessedStatus {
  std::shared_ptr<TreeWitness> witness;
  std::string fingerprint;    // the plan's reading's (RepoSnapshot::fingerprint)
  std::string configuration;  // likewise (configuration_identity)
  std::string status;
};

// The latest few entries that plans keep for their runs, by operation id.
// Each holds a witness, and with it inotify descriptors, of which a user
// has few: a plan never run is dropped once newer ones push it out, and a
// run takes its own out. A plan is vouched for a short while only
// (`keep_for`): a run confirmed later reads the tree itself.
template <class Entry>
class KeptForRuns {
 public:
  static constexpr std::size_t kLimit = 4;
  explicit KeptForRuns(std::chrono::milliseconds keep_for = std::chrono::seconds(60)) : keep_for_(keep_for) {}

  void put(const std::string& operation_id, Entry entry) {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mutex_);
    drop_expired(now);
    std::erase_if(kept_, [&](const Kept& kept) { return kept.operation_id == operation_id; });
    while (kept_.size() >= kLimit) kept_.pop_front();
    kept_.push_back({operation_id, std::move(entry), now + keep_for_});
  }

  // Removes and returns the entry; none once its time is up.
  std::optional<Entry> take(const std::string& operation_id) {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mutex_);
    drop_expired(now);
    for (auto it = kept_.begin(); it != kept_.end(); ++it) {
      if (it->operation_id != operation_id) continue;
      Entry found = std::move(it->entry);
      kept_.erase(it);
      return found;
    }
    return std::nullopt;
  }

 private:
  struct Kept {
    std::string operation_id;
    Entry entry;
    std::chrono::steady_clock::time_point until;
  };
  void drop_expired(std::chrono::steady_clock::time_point now) {
    std::erase_if(kept_, [now](const Kept& kept) { return kept.until <= now; });
  }

  std::mutex mutex_;
  std::deque<Kept> kept_;
  std::chrono::milliseconds keep_for_;
};

// The latest few witnessed statuses by operation id.
using WitnessedStatuses = KeptForRuns<WitnessedStatus>;

}  // namespace repo_reads
