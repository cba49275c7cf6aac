#pragma once
// The application side of the commit composer: the accepted groups become
// commits one after the other, each an operation of the orchestrator, and
// each new commit is checked with its group's validation commands. A group's
// commit holds exactly the group's paths; other staged changes stay staged
// and out of it. The run
// stops at the first group that cannot be committed or whose validation
// fails and offers the way back (the commits made and the previous HEAD);
// it never resets anything itself.

#include <chrono>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "git_domain/intelligence/commit_group.hpp"
#include "git_domain/record.hpp"
#include "git_domain/result.hpp"

namespace git_native_adapter {
class GitCli;
}
namespace operation_orchestrator {
class Orchestrator;
}

namespace semantic_composer::apply {

using git_domain::Result;
using git_domain::intelligence::CommitGroupProposal;

struct ValidationOutcome {
  std::vector<std::string> argv;  // as run; the program as an absolute path
  std::string output;             // at most 400 characters of the redacted output
  bool ok = false;                // exited with code 0

  friend bool operator==(const ValidationOutcome&, const ValidationOutcome&) = default;
};

struct GroupOutcome {
  std::string group_id;
  std::optional<std::string> committed_oid;
  std::optional<ValidationOutcome> validation;  // the last command run for the group
  std::optional<std::string> skipped_reason;

  friend bool operator==(const GroupOutcome&, const GroupOutcome&) = default;
};

struct RollbackOffer {
  std::string failed_group_id;
  std::vector<std::string> created_oids;  // oldest first
  std::string reset_target;               // the previous HEAD, or "HEAD" when it was unreadable

  friend bool operator==(const RollbackOffer&, const RollbackOffer&) = default;
};

struct ApplyOutcome {
  std::vector<GroupOutcome> groups;
  std::optional<std::string> pre_oid;
  std::optional<RollbackOffer> rollback_offer;

  friend bool operator==(const ApplyOutcome&, const ApplyOutcome&) = default;
};

// How long one validation command may run before it is stopped, and how
// much of its output is read before the rest is dropped.
inline constexpr std::chrono::minutes kValidationTimeLimit{20};
inline constexpr std::uint64_t kValidationOutputKeep = 64 * 1024;
inline constexpr std::size_t kValidationOutputChars = 400;

Result<ApplyOutcome> apply_groups(operation_orchestrator::Orchestrator& orchestrator,
                                  const git_native_adapter::GitCli& git, const std::string& repository_id,
                                  const std::vector<CommitGroupProposal>& groups);

// Splits at white space, checks the program against the allowlist (npm,
// cargo, pnpm), accepts only a command the composer proposes (word for
// word), and replaces the program by its absolute path from a trusted PATH
// directory.
Result<std::vector<std::string>> parse_validation_command(std::string_view command);

// Runs the program in the repository's folder with only PATH and HOME in
// its environment and no standard input.
Result<ValidationOutcome> run_validation(const git_native_adapter::GitCli& git, const std::vector<std::string>& argv,
                                         std::chrono::nanoseconds time_limit = kValidationTimeLimit);

RollbackOffer build_offer(const CommitGroupProposal& failed, const std::vector<std::string>& created,
                          const std::optional<std::string>& previous_head);

// The outcome as the interface receives it: keys in ascending order at every
// level, absent values written as null.
git_domain::json::Value to_value(const ApplyOutcome& outcome);

}  // namespace semantic_composer::apply

template <>
struct git_domain::json::RecordTraits<semantic_composer::apply::ValidationOutcome> {
  using R = semantic_composer::apply::ValidationOutcome;
  static constexpr std::string_view name = "ValidationOutcome";
  static constexpr auto fields =
      std::make_tuple(field("argv", &R::argv), field("output", &R::output), field("ok", &R::ok));
};

template <>
struct git_domain::json::RecordTraits<semantic_composer::apply::GroupOutcome> {
  using R = semantic_composer::apply::GroupOutcome;
  static constexpr std::string_view name = "GroupOutcome";
  static constexpr auto fields = std::make_tuple(
      field("groupId", &R::group_id), field("committedOid", &R::committed_oid, WhenAbsent::Null),
      field("validation", &R::validation, WhenAbsent::Null),
      field("skippedReason", &R::skipped_reason, WhenAbsent::Null));
};

template <>
struct git_domain::json::RecordTraits<semantic_composer::apply::RollbackOffer> {
  using R = semantic_composer::apply::RollbackOffer;
  static constexpr std::string_view name = "RollbackOffer";
  static constexpr auto fields = std::make_tuple(field("failedGroupId", &R::failed_group_id),
                                                 field("createdOids", &R::created_oids),
                                                 field("resetTarget", &R::reset_target));
};

template <>
struct git_domain::json::RecordTraits<semantic_composer::apply::ApplyOutcome> {
  using R = semantic_composer::apply::ApplyOutcome;
  static constexpr std::string_view name = "ApplyOutcome";
  static constexpr auto fields =
      std::make_tuple(field("groups", &R::groups), field("preOid", &R::pre_oid, WhenAbsent::Null),
                      field("rollbackOffer", &R::rollback_offer, WhenAbsent::Null));
};
