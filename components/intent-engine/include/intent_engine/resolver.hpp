#pragma once
// Turning a typed request into one shipped intent: its parameters, the
// questions still open, a preview and a plain-language explanation. The
// resolver never runs a mutating git command; an operation it proposes is
// previewed through the planning function its caller passes in and executed
// later through the usual operation flow.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "git_domain/flight/flight_event.hpp"
#include "git_domain/intelligence/intents.hpp"
#include "git_domain/operations/transaction.hpp"
#include "git_domain/operations/undo_route.hpp"
#include "git_domain/result.hpp"
#include "intent_engine/catalogue.hpp"

namespace git_native_adapter {
class GitCli;
}

namespace intent_engine {

using git_domain::Result;
using git_domain::intelligence::IntentResolution;
using git_domain::operations::OperationPreview;
using Params = std::map<std::string, std::string>;

// The commit HEAD names, as the repository records it.
struct LastCommit {
  std::string oid;
  std::vector<std::string> parents;  // first parent first; none for a root commit
  std::string subject;
};

// Facts about the repository, read once per request.
struct RepoFacts {
  std::vector<std::pair<std::string, std::string>> deleted_refs;  // (full ref name, commit id), newest first
  std::optional<std::string> upstream;
  std::optional<std::string> pre_pull_tip;  // ORIG_HEAD
  // The newest pull that succeeded as the journal records it, which the
  // caller reads from the journal: "Undo the last pull" takes the way back
  // Operation history offers for it. None: no pull was made here.
  std::optional<git_domain::operations::OperationTransaction> last_pull;
  // The way back Operation history offers for that pull, and why taking it
  // now would undo more than the pull (its branch moved since), in the
  // user's words: the caller, which knows the engine's ways back, reads
  // both. Without a route the pull is undone as one made outside.
  std::optional<git_domain::operations::UndoRoute> last_pull_route;
  std::optional<std::string> last_pull_moved_since;
  // Whether the pull left a merge commit (its first parent the tip before
  // it) or fast-forwarded; none when that cannot be told (a pull made
  // outside the program, after which HEAD may have moved).
  std::optional<bool> pull_merged;
  std::optional<std::string> branch;        // the current branch; none when HEAD is detached
  std::optional<LastCommit> last_commit;    // none before the first commit
  std::uint64_t staged = 0;
  std::uint64_t unstaged = 0;
  std::uint64_t conflicted = 0;
  std::uint32_t ahead = 0;
  std::uint32_t behind = 0;
  bool operation_in_progress = false;
};

// Previews an operation of the given type with the given parameters.
using PlanFunction = std::function<Result<OperationPreview>(OperationType, const Params&)>;

// The best shipped entry scoring at least 3.0; the earlier entry wins a tie.
std::optional<IntentSpec> classify(std::string_view text);

// HEAD's commit, its parents and subject; none when HEAD names no commit.
std::optional<LastCommit> read_last_commit(const git_native_adapter::GitCli& git);

// Reads the facts; a query that fails leaves its field empty, 0 or false.
RepoFacts gather_facts(const git_native_adapter::GitCli& git,
                       std::vector<std::pair<std::string, std::string>> deleted_refs,
                       std::optional<git_domain::operations::OperationTransaction> last_pull = std::nullopt);

// Recently deleted refs from flight events (newest first): for each
// "ref-change" event whose title mentions "deleted", its first ref movement
// with a before value.
std::vector<std::pair<std::string, std::string>> deleted_refs_from(
    const std::vector<git_domain::flight::FlightEvent>& events);

// The first word (as typed) that is 7 to 40 hexadecimal digits once
// non-hexadecimal characters are stripped from its ends.
std::optional<std::string> extract_oid(std::string_view text);

// A count of commits: the first word that is a number from 1 to 50, or one
// of "two" to "ten".
std::optional<std::uint32_t> extract_count(std::string_view text);

// A preview that describes nothing to execute.
OperationPreview informational_preview(const IntentSpec& spec, std::string summary,
                                       git_domain::operations::RiskLevel risk);

std::string explain(const IntentSpec& spec, const Params& parameters, const RepoFacts& facts);

// None when no intent matches; the planning function's error is returned
// unchanged.
Result<std::optional<IntentResolution>> resolve(const git_native_adapter::GitCli& git, std::string_view text,
                                                const RepoFacts& facts, const PlanFunction& plan);

}  // namespace intent_engine
