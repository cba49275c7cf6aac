#pragma once
// One plan of a request, as its steps in order.
//
// `Draft` holds what the whole plan shares: the request and the repository
// it is planned in. Each step returns what it found (the request in its
// journaled form, the reading, the observations, the preview, the policy's
// verdict, the journaled preview) and the steps after it take that as a
// value; `Planning` owns the steps and calls them in order, and a step that
// fails ends the plan with its error.
//
// A draft lives on the stack of the call that plans and is never moved: the
// readers started beside the steps hold pointers into it and into the values
// the steps returned before them, and they are declared after those, so that
// they are joined before what they read goes away.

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
};

// A witness of the tree being armed beside the reads: the Git folder it
// watches, and what named HEAD's commit before the reading.
struct Witnessing {
  std::filesystem::path git_dir;
  std::filesystem::path common_dir;
  std::string head_before;
  std::future<std::shared_ptr<repo_reads::TreeWitness>> arming;  // taken by the status
};
// What is started before the reads, to run beside them: the policy's two
// addresses, and a witness of the tree.
struct Ahead {
  std::jthread emails;                    // joined by the facts' reader, for the policy's facts
  std::optional<Witnessing> witnessing;  // a plan that reads the tracked paths' status only
};

// The reading the run is checked against, and its identities.
struct Reading {
  std::optional<RepoSnapshot> snapshot;
  std::string fingerprint;
  std::string configuration;

  [[nodiscard]] const RepoSnapshot* get() const { return snapshot ? &*snapshot : nullptr; }
};

// What the run must find as the plan saw it, and a commit's basis.
struct Observed {
  Observations seen;
  std::optional<exec::CommitBasisReading> basis;
};

// The preview, what the planner left (its commands, its status, the answers
// it kept), and the witness, with whether it vouched for that status.
struct Built {
  OperationPreview preview;
  plan::PlanTaken taken;
  std::shared_ptr<plan::RefAnswers> answers;
  std::shared_ptr<repo_reads::TreeWitness> witness;
  bool witnessed = false;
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
  Ahead arm(const Draft& draft, OperationType type);
  Reading read(const Draft& draft, const CanonicalPlanRequest& canonical);
  Result<Observed> observe(const Draft& draft, const CanonicalPlanRequest& canonical);
  std::future<OpFactsLite> read_facts_beside(const Draft& draft, Ahead& ahead, const Reading& reading);
  Result<Built> build(const Draft& draft, const CanonicalPlanRequest& canonical, const Reading& reading,
                      const Observed& observed, std::optional<Witnessing>& witnessing);
  Verdict apply_policy(const Draft& draft, const CanonicalPlanRequest& canonical, const Observations& seen,
                       const Reading& reading, std::future<OpFactsLite> facts_read, OperationPreview& preview);
  Result<Journaled> journal(const Draft& draft, const CanonicalPlanRequest& canonical, const Observations& seen,
                            OperationPreview& preview);
  void remember(OperationType type, const std::string& operation_id, const Reading& reading, Built built,
                const Verdict& verdict);

  // Parts of the steps above.
  std::optional<Witnessing> arm_witness(const Draft& draft, OperationType type,
                                        const std::optional<std::filesystem::path>& git_dir);
  void offer_witnessed_status(const Draft& draft, const Reading& reading, std::optional<Witnessing>& witnessing,
                              plan::PlanReads& reads, std::shared_ptr<repo_reads::TreeWitness>& witness);
  static bool seal_witness(const Reading& reading, const std::optional<Witnessing>& witnessing, const Built& built);
  static Result<OperationTransaction> new_transaction(const Draft& draft, const CanonicalPlanRequest& canonical,
                                                      const Observations& seen, const OperationPreview& preview);

  Orchestrator& o_;
};

}  // namespace operation_orchestrator::engine
