// Recovering a lost commit as a new branch.

#include <algorithm>
#include <cctype>
#include <optional>

#include "git_domain/json.hpp"
#include "git_domain/text.hpp"
#include "git_domain/operations/operation_status.hpp"
#include "git_native_adapter/git_cli.hpp"
#include "lost_work/lost_work.hpp"
#include "operation_orchestrator/orchestrator.hpp"
#include "repo_reads/parameters.hpp"
#include "repo_reads/repo_queries.hpp"

namespace lost_work {

using git_domain::KvrError;
using git_domain::operations::OperationStatus;
using git_domain::operations::OperationType;

Result<std::string> recover_to_branch(operation_orchestrator::Orchestrator& orchestrator, const GitCli& git,
                                      const std::string& repository_id, const std::string& oid,
                                      const std::string& branch_name) {

  // The id is resolved to the full id of a commit first, so an abbreviated
  // or upper-case id names the same commit the branch will point at. Only
  // hexadecimal text is looked up: a ref name or an option is not an id.
  const std::optional<std::string> full = [&]() -> std::optional<std::string> {
    if (oid.size() < 4 || oid.size() > 64 || !std::all_of(oid.begin(), oid.end(), [](unsigned char c) {
          return std::isxdigit(c) != 0;
        })) {
      return std::nullopt;
    }
    // Objects only, never a ref that happens to look like hex; exactly one
    // commit must carry the prefix.
    const std::string lower = git_domain::text::ascii_lower(oid);
    auto out = git.run_allow_failure({"rev-parse", "--disambiguate=" + lower});
    if (!out || !out->success()) return std::nullopt;
    std::optional<std::string> commit;
    const std::string listed = out->text();
    std::size_t at = 0;
    while (at < listed.size()) {
      auto end = listed.find('\n', at);
      if (end == std::string::npos) end = listed.size();
      const std::string candidate(git_domain::text::trim(std::string_view(listed).substr(at, end - at)));
      at = end + 1;
      if (candidate.empty()) continue;
      auto type = git.run_allow_failure({"cat-file", "-t", candidate});
      if (!type || !type->success() || git_domain::text::trim(type->text()) != "commit") continue;
      if (commit) return std::nullopt;
      commit = candidate;
    }
    return commit;
  }();
  if (!full) {
    return git_domain::fail(
        KvrError::invalid_input("\"" + oid + "\" does not exist in the object store: nothing to recover"));
  }
  const std::string ref = "refs/heads/" + branch_name;
  if (repo_reads::rev_parse(git, ref)) {
    return git_domain::fail(KvrError::invalid_input("branch \"" + branch_name +
                                                    "\" already exists: recovery never overwrites refs"));
  }
  KVR_TRY_STATUS(repo_reads::validate_branch_name(git, branch_name));

  KVR_TRY(const auto transaction,
          orchestrator.execute_immediate(git, repository_id, OperationType::LostWorkRecover,
                                         "Recover lost work to branch \"" + branch_name + "\"",
                                         {{"candidateOid", *full}, {"branchName", branch_name}}));
  if (transaction.status != OperationStatus::Succeeded) {
    return git_domain::fail(KvrError::operation_failed(
        "recover", "the branch creation ended as " + std::string(git_domain::json::to_text(transaction.status))));
  }

  const auto created = repo_reads::rev_parse(git, ref);
  if (!created) return git_domain::fail(KvrError::operation_failed("recover", "the new branch did not register"));
  if (*created != *full) {
    return git_domain::fail(KvrError::operation_failed("recover", "reachability verification failed after creation"));
  }
  return *created;
}

}  // namespace lost_work
