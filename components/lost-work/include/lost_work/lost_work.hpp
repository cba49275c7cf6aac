#pragma once
// Lost-work discovery and recovery.
//
// A commit is lost when no local branch and no tag reaches it any more and
// it is not held by a live stash entry (an entry of the stash list, or the
// index and untracked-file commits of one). Discovery gathers evidence of
// such commits from several places (the HEAD reflog, the flight recorder's
// ref movements, the application's own refs under "refs/kovra/", what
// recent checkpoint capsules keep (the commits they hold reachable, or the
// heads of an older capsule's bundle), fsck in deep mode and the HEADs of
// sibling worktrees), merges everything known about one commit into one builder,
// enriches it from the commit itself and returns candidates newest first.
// Discovery only reads; the one change this component makes to a repository
// is the new branch of `recover_to_branch`, which goes through the operation
// orchestrator like every other repository write.

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "git_domain/intelligence/lost_work.hpp"
#include "git_domain/result.hpp"

namespace git_native_adapter {
class GitCli;
}
namespace flight_recorder {
class FlightRecorder;
}
namespace checkpoint_store {
class CheckpointStore;
}
namespace operation_orchestrator {
class Orchestrator;
}

namespace lost_work {

using git_domain::Result;
using git_domain::intelligence::LostWorkCandidate;
using git_domain::intelligence::LostWorkSource;
using git_native_adapter::GitCli;

// Everything discovery learned about one commit.
struct Builder {
  std::string oid;
  std::string subject;      // reflog message until enrichment reads the commit's own subject
  std::string author;
  std::string commit_time;  // author date, strict ISO-8601 as git prints it
  std::string lost_at;      // the latest time any evidence gave
  std::vector<std::string> rank_reasons;
  std::vector<std::string> reachable_from;  // refs under "refs/kovra/", no duplicates
  std::set<LostWorkSource> sources;
  std::uint64_t additions = 0;
  std::uint64_t deletions = 0;
  std::uint32_t changed_files = 0;
  bool dangling_only = false;

  // Adds `source`; appends `reason` only when the source is new for this
  // commit. Returns whether it was new.
  bool record(LostWorkSource source, std::string reason);

  LostWorkCandidate into_candidate(const std::string& repository_id) &&;
};

// The larger of two texts in byte order (the first when equal): the later of
// two time stamps of the same form.
std::string newer(std::string_view a, std::string_view b);

// True when a local branch or a tag contains the commit. Remote-tracking
// branches do not count; an unknown commit is not reachable.
bool reachable_from_any(const GitCli& git, std::string_view oid);

// Fills author, commit time, subject, line counts and the enrichment reasons
// from the commit itself; `now` is the current time in seconds since 1970.
void enrich(const GitCli& git, Builder& builder);
void enrich(const GitCli& git, Builder& builder, std::int64_t now);

// The order candidates are shown in: later commit first, then more evidence
// first; a stable sort, so equal candidates keep their order.
void sort_candidates(std::vector<LostWorkCandidate>& candidates);

// What a cancelled search names as cancelled.
inline constexpr std::string_view kSearchCancelledWhat = "Lost-work search";

// Finds the lost commits of a repository. A source that cannot be read only
// contributes nothing; discovery itself does not fail, except that it
// answers `KvrError::cancelled` when the cancel signal of `git` was set
// while it ran (its running git is killed and no further git started).
Result<std::vector<LostWorkCandidate>> discover(const GitCli& git, const std::string& repository_id,
                                                const flight_recorder::FlightRecorder& flight,
                                                const checkpoint_store::CheckpointStore& checkpoints, bool deep);

// Creates the branch `branch_name` at `oid` as an operation of the
// orchestrator (journaled, under the repository lease and policy gate) and
// returns the commit id the new branch resolves to. Never overwrites a ref.
Result<std::string> recover_to_branch(operation_orchestrator::Orchestrator& orchestrator, const GitCli& git,
                                      const std::string& repository_id, const std::string& oid,
                                      const std::string& branch_name);

}  // namespace lost_work
