#pragma once
// One plan of a request, as its steps in order.
//
// `Draft` holds everything one step of planning hands to the next: the
// request in its journaled form, what was armed ahead of the reads, the
// reading, the observations, the preview built from them, the policy's
// verdict and the journaled transaction. `Planning` owns the steps; each
// takes the draft, and either lets it go on or ends the plan with the
// answer the caller gets (an error, or a preview stored earlier).
//
// A draft lives on the stack of the call that plans and is never moved: the
// readers started beside the steps hold pointers into it, and they are
// declared last, so that they are joined before what they read goes away.

#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "checkpoint_store/checkpoint_store.hpp"
#include "repo_reads/tree_witness.hpp"
#include "operation_orchestrator/execution_bases.hpp"
#include "operation_orchestrator/orchestrator.hpp"
#include "operation_orchestrator/planner.hpp"

namespace operation_orchestrator::engine {

using git_domain::operations::OperationTransaction;

struct Draft {
  // A plan of a repository already open.
  Draft(const repo_reads::GitCli& git, const std::string& repository_id, const PlanOperationRequest& request)
      : repository_id(repository_id), request(request), cli(&git) {}
  // A plan that opens the repository only once the request is found to be
  // no replay: a request delivered again is answered from the journal alone.
  Draft(Orchestrator::OpenGit open, const std::string& repository_id, const PlanOperationRequest& request)
      : repository_id(repository_id), request(request), open(std::move(open)) {}
  Draft(const Draft&) = delete;
  Draft& operator=(const Draft&) = delete;

  const std::string& repository_id;
  const PlanOperationRequest& request;

  // The repository's git, from the open step on.
  [[nodiscard]] const repo_reads::GitCli& git() const { return *cli; }
  Orchestrator::OpenGit open;
  std::optional<repo_reads::GitCli> opened;
  const repo_reads::GitCli* cli = nullptr;

  // The working tree's witness: the Git folder it watches, and what named
  // HEAD's commit before the reading.
  std::optional<std::filesystem::path> witnessed_git_dir;
  std::filesystem::path witnessed_common_dir;
  std::string head_before;

  // The reading the run is checked against, and its identities.
  std::optional<RepoSnapshot> snapshot;
  std::string fingerprint;
  std::string configuration;

  // What the planner was given and left, the preview it built, and whether
  // the witness vouched for the status it read.
  plan::PlanReads reads;
  std::shared_ptr<plan::RefAnswers> answers;
  plan::PlanTaken taken;
  std::shared_ptr<repo_reads::TreeWitness> witness;
  bool witnessed = false;
  std::optional<OperationPreview> preview;

  // The policy's facts, read beside the build.
  std::optional<OpFactsLite> facts;

  // Readers beside the steps, joined in reverse: the facts' reader waits for
  // the addresses' reader itself, so it must be joined first.
  std::jthread emails_reader;                                // started by arm, for the policy's facts
  std::future<std::shared_ptr<repo_reads::TreeWitness>> arming;  // started by arm, taken by the status
  std::jthread facts_reader;                                 // started by build, joined by apply_policy

  [[nodiscard]] const RepoSnapshot* reading() const { return snapshot ? &*snapshot : nullptr; }
};

// What the run must find as the plan saw it, and a commit's basis.
struct Observed {
  Observations seen;
  std::optional<exec::CommitBasisReading> basis;
};

// The planner's own warnings before the policy added its lines, and the
// policy's verdict.
struct Verdict {
  std::size_t planner_warnings = 0;
  std::optional<PolicyEvaluation> policy;
};

// The preview as journaled, and the id of the transaction this plan made
// (a request journaled meanwhile by another caller answers with its own).
struct Journaled {
  std::string operation_id;
  OperationPreview preview;
};

class Planning {
 public:
  explicit Planning(Orchestrator& orchestrator) : o_(orchestrator) {}

  Result<OperationPreview> plan(Draft& draft);

 private:
  Result<CanonicalPlanRequest> take_request(const Draft& draft);
  Result<std::optional<OperationPreview>> replay(const Draft& draft, const CanonicalPlanRequest& canonical);
  Status open(Draft& draft);
  void arm(Draft& draft, OperationType type);
  void read(Draft& draft, const CanonicalPlanRequest& canonical);
  Result<Observed> observe(const Draft& draft, const CanonicalPlanRequest& canonical);
  Status build(Draft& draft, const CanonicalPlanRequest& canonical, const Observed& observed);
  Verdict apply_policy(Draft& draft, const CanonicalPlanRequest& canonical, const Observations& seen);
  Result<Journaled> journal(Draft& draft, const CanonicalPlanRequest& canonical, const Observations& seen);
  void remember(Draft& draft, OperationType type, const std::string& operation_id, const Verdict& verdict);

  // Parts of the steps above.
  void arm_witness(Draft& draft, OperationType type, const std::optional<std::filesystem::path>& git_dir);
  void read_facts_beside(Draft& draft);
  void offer_witnessed_status(Draft& draft);
  void seal_witness(Draft& draft);

  Orchestrator& o_;
};

}  // namespace operation_orchestrator::engine
