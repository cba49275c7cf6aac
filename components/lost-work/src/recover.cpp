// Recovering a lost commit as a new branch.

#include "git_domain/json.hpp"
#include "git_domain/operations/operation_status.hpp"
#include "git_native_adapter/git_cli.hpp"
#include "lost_work/lost_work.hpp"
#include "operation_orchestrator/orchestrator.hpp"
#include "operation_orchestrator/parameters.hpp"
#include "operation_orchestrator/repo_queries.hpp"

namespace lost_work {

using git_domain::KvrError;
using git_domain::operations::OperationStatus;
using git_domain::operations::OperationType;

Result<std::string> recover_to_branch(operation_orchestrator::Orchestrator& orchestrator, const GitCli& git,
                                      const std::string& repository_id, const std::string& oid,
                                      const std::string& branch_name) {
  namespace gitops = operation_orchestrator::gitops;

  // The object test; a text git would take for an option is not looked up.
  const bool exists = [&] {
    if (oid.empty() || oid.starts_with('-')) return false;
    auto out = git.run_allow_failure({"cat-file", "-t", oid});
    return out && out->success();
  }();
  if (!exists) {
    return git_domain::fail(
        KvrError::invalid_input("\"" + oid + "\" does not exist in the object store: nothing to recover"));
  }
  const std::string ref = "refs/heads/" + branch_name;
  if (gitops::rev_parse(git, ref)) {
    return git_domain::fail(KvrError::invalid_input("branch \"" + branch_name +
                                                    "\" already exists: recovery never overwrites refs"));
  }
  KVR_TRY_STATUS(gitops::validate_branch_name(git, branch_name));

  KVR_TRY(const auto transaction,
          orchestrator.execute_immediate(git, repository_id, OperationType::LostWorkRecover,
                                         "Recover lost work to branch \"" + branch_name + "\"",
                                         {{"candidateOid", oid}, {"branchName", branch_name}}));
  if (transaction.status != OperationStatus::Succeeded) {
    return git_domain::fail(KvrError::operation_failed(
        "recover", "the branch creation ended as " + std::string(git_domain::json::to_text(transaction.status))));
  }

  const auto created = gitops::rev_parse(git, ref);
  if (!created) return git_domain::fail(KvrError::operation_failed("recover", "the new branch did not register"));
  if (*created != oid) {
    return git_domain::fail(KvrError::operation_failed("recover", "reachability verification failed after creation"));
  }
  return *created;
}

}  // namespace lost_work
