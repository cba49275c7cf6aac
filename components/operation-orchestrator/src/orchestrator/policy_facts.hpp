#pragma once
// What the policy rules look at, read from the repository.

#include "operation_orchestrator/repo_snapshot.hpp"
#include "operation_orchestrator/services.hpp"

namespace operation_orchestrator {

// The branch, its upstream and how far apart they are, and the user's
// e-mail addresses; the branch comes from `snapshot` when it can tell. Reads
// only refs and configuration, so it may run beside a plan's own reads.
OpFactsLite read_policy_facts(const repo_reads::GitCli& git, const RepoSnapshot* snapshot);

// The branch's part of them alone (the branch, its upstream from
// `snapshot`'s listing when it names the branch, and how far apart they
// are), for a caller that knows the addresses already. Touches only those
// fields.
void read_policy_branch_facts(const repo_reads::GitCli& git, const RepoSnapshot* snapshot, OpFactsLite& facts);

}  // namespace operation_orchestrator
