#pragma once
// What the policy rules look at, read from the repository.

#include "operation_orchestrator/repo_snapshot.hpp"
#include "operation_orchestrator/services.hpp"

namespace operation_orchestrator {

// The branch, its upstream and how far apart they are, and the user's
// e-mail addresses; the branch comes from `snapshot` when it can tell. Reads
// only refs and configuration, so it may run beside a plan's own reads.
OpFactsLite read_policy_facts(const gitops::GitCli& git, const RepoSnapshot* snapshot);

// The same in two parts, for a caller that may know the addresses already:
// `read_policy_emails` fills the two addresses (each asked beside the
// other), `read_policy_branch_facts` the rest (the branch's upstream from
// `snapshot`'s listing when it names the branch). Each touches only its own
// fields, so the two may run side by side.
void read_policy_emails(const gitops::GitCli& git, OpFactsLite& facts);
void read_policy_branch_facts(const gitops::GitCli& git, const RepoSnapshot* snapshot, OpFactsLite& facts);

}  // namespace operation_orchestrator
