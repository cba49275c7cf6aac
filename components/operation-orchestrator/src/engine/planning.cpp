// Planning requests, request identity, new transactions and the policy
// decoration of a preview.

#include <algorithm>
#include <filesystem>
#include <future>
#include <system_error>
#include <thread>

#include "app_store/store.hpp"
#include "checkpoint_store/checkpoint_store.hpp"
#include "git_domain/fill.hpp"
#include "git_domain/git_layout.hpp"
#include "git_domain/json.hpp"
#include "git_domain/record.hpp"
#include "git_domain/text.hpp"
#include "git_domain/time.hpp"
#include "git_domain/uuid.hpp"
#include "git_native_adapter/configuration_identity.hpp"
#include "git_native_adapter/dot_git.hpp"
#include "git_native_adapter/git_cli.hpp"
#include "git_native_adapter/whole_file.hpp"
#include "repo_reads/flush_ahead.hpp"
#include "gitops/status_since.hpp"
#include "gitops/tree_witness.hpp"
#include "operation_orchestrator/execution_bases.hpp"
#include "operation_orchestrator/orchestrator.hpp"
#include "operation_orchestrator/planner.hpp"
#include "repo_reads/repo_queries.hpp"
#include "orchestrator/policy_facts.hpp"
#include "operations/operation_record.hpp"
#include "orchestrator/plan_memory.hpp"

namespace git_layout = git_domain::git_layout;

namespace operation_orchestrator {

using git_domain::text::textf;
using git_domain::fail;
using git_domain::operations::CancellationBehavior;
using git_domain::operations::Initiator;
using git_domain::operations::OperationOrigin;
using git_domain::operations::OperationStatus;
using git_domain::operations::OperationStep;
using git_domain::operations::RiskLevel;
using git_domain::operations::StepStatus;

namespace {

constexpr std::size_t kSha1Bytes = 20;

bool is_request_id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool no_checkpoint_type(OperationType type) {
  return operations::record_for(type).checkpoint == operations::CheckpointScope::None;
}

OperationStep planned_step(std::uint32_t sequence, std::string type, std::optional<std::string> command,
                           CancellationBehavior behaviour) {
  OperationStep step;
  step.sequence = sequence;
  step.step_type = std::move(type);
  step.status = StepStatus::Pending;
  step.redacted_command = std::move(command);
  step.cancellation_behavior = behaviour;
  return step;
}

// What the policy rules look at: the branch, its upstream and how far apart
// they are, and the user's e-mail addresses.
// The branch comes from `snapshot` when it can tell.
std::optional<std::string> configured_email(const gitops::GitCli& git, const std::vector<std::string>& args) {
  auto email = git.run_allow_failure(args);
  if (!email || !email->success()) return std::nullopt;
  const std::string text = email->text();
  const std::string_view trimmed = git_domain::text::trim(text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// The two addresses, each asked beside the other.
void read_policy_emails(const gitops::GitCli& git, OpFactsLite& facts) {
  std::jthread global(
      [&] { facts.global_user_email = configured_email(git, {"config", "--global", "--get", "user.email"}); });
  facts.user_email = configured_email(git, {"config", "--get", "user.email"});
}

}  // namespace

void read_policy_branch_facts(const gitops::GitCli& git, const RepoSnapshot* snapshot, OpFactsLite& facts) {
  const auto known = snapshot != nullptr ? snapshot->short_branch() : std::nullopt;
  facts.branch = known ? *known : gitops::current_branch(git);
  if (!facts.branch) return;
  if (known && *known) {
    // The reading listed each branch's upstream beside its refs. git names
    // an upstream only when one is configured and maps to a ref; it counts
    // as the branch's upstream when that ref exists, as asking for
    // "<branch>@{upstream}" would tell.
    const auto upstream = snapshot->upstreams.find("refs/heads/" + **known);
    if (upstream != snapshot->upstreams.end() && snapshot->refs.contains(upstream->second)) {
      facts.upstream = upstream->second;
    }
  } else {
    facts.upstream = gitops::upstream_of_branch(git, *facts.branch);
  }
  if (facts.upstream) {
    const auto counts = gitops::ahead_behind(git, *facts.upstream);
    facts.ahead = counts.ahead;
    facts.behind = counts.behind;
  }
}

OpFactsLite read_policy_facts(const gitops::GitCli& git, const RepoSnapshot* snapshot) {
  OpFactsLite facts;
  // The two addresses and the branch's facts answer independent questions:
  // each is asked beside the others, so the plan waits for the longest
  // chain only.
  std::jthread emails([&] { read_policy_emails(git, facts); });
  read_policy_branch_facts(git, snapshot, facts);
  emails.join();
  return facts;
}

namespace detail {

std::optional<std::vector<commands::PlannedCommand>> reusable_commands(
    OperationType type, std::optional<std::vector<commands::PlannedCommand>> commands) {
  // A commit's commands also follow from the configuration, which its
  // fingerprint does not cover. A reset's and a switch's follow from their
  // parameters and the refs those name: they serve a re-plan against the
  // same refs (see PlannedBasis::ref_identity).
  if (operations::record_for(type).reuse == operations::PlanReuse::None) return std::nullopt;
  return commands;
}

bool keeps_ref_answers(OperationType type) {
  return operations::record_for(type).reuse == operations::PlanReuse::RefAnswers;
}

}  // namespace detail

plan::PlanReads Orchestrator::plan_reads(const std::optional<exec::CommitBasisReading>& basis,
                                         const std::optional<RepoSnapshot>& snapshot, OperationType type) {
  plan::PlanReads reads = basis ? exec::plan_reads_of(*basis) : plan::PlanReads{};
  if (snapshot && detail::keeps_ref_answers(type) && !snapshot->refs_unread) {
    reads.ref_answers = std::make_shared<plan::RefAnswers>();
    reads.ref_answers->put("rev-parse HEAD", snapshot->head);
    reads.ref_answers->know_listed_refs(std::make_shared<const std::map<std::string, std::string>>(snapshot->refs));
    // The listing names each branch's upstream beside it: HEAD's branch,
    // listed without one, has none configured, and `<branch>@{upstream}`
    // need not be asked. One that has an upstream is asked as before, git
    // naming it as the user knows it.
    constexpr std::string_view kBranches = "refs/heads/";
    if (const auto& branch = snapshot->head_ref; branch && branch->starts_with(kBranches) &&
                                                 snapshot->refs.contains(*branch) &&
                                                 !snapshot->upstreams.contains(*branch)) {
      reads.ref_answers->put("upstream " + branch->substr(kBranches.size()), std::optional<std::string>{});
    }
  }
  if (snapshot) {
    reads.hooks = snapshot->hooks.size();
    // HEAD's branch as the reading names it, when it can tell.
    if (const auto branch = snapshot->short_branch(); branch && !reads.head_ref) {
      reads.head_ref = *branch ? "refs/heads/" + **branch : std::string("HEAD");
    }
    if (!snapshot->bare && snapshot->head && (snapshot->head->size() == 40 || snapshot->head->size() == 64)) {
      reads.index_file = commands::IndexFile{git_layout::index(snapshot->git_dir), snapshot->head->size() / 2};
    }
  }
  return reads;
}

std::optional<RepoSnapshot> Orchestrator::plan_snapshot(const gitops::GitCli& git, OperationType type) {
  // Taken before anything is read for the plan: a change while planning
  // then shows as a changed fingerprint at execution.
  if (!plan_fingerprint_covers(type) && !detail::keeps_ref_answers(type)) return std::nullopt;
  auto snapshot = memory_->readings.read(git);
  if (!snapshot) return std::nullopt;
  return std::move(*snapshot);
}

Result<CanonicalPlanRequest> Orchestrator::canonical_plan_request(const std::string& repository_id,
                                                                  const PlanOperationRequest& request) {
  if (request.repository_id != repository_id) {
    return fail(KvrError::invalid_input("the plan request repository does not match the resolved repository"));
  }
  const std::string& id = request.request_id;
  if (id.empty() || id.size() > 128 || !std::ranges::all_of(id, is_request_id_char)) {
    return fail(KvrError::invalid_input("requestId must be 1-128 ASCII letters, digits, hyphens, or underscores"));
  }
  CanonicalPlanRequest canonical;
  canonical.parameters = request.parameters.value_or(gitops::Params{});
  // A caller in this process may still name the paths as text; past here
  // they are the list, as they are journaled.
  canonical.parameters.adopt_text_paths();
  canonical.type = request.type;
  if (const auto amended = operations::record_for(canonical.type).with_amend;
      amended && gitops::params_bool(canonical.parameters, "amend")) {
    canonical.type = *amended;
  }
  git_domain::json::Json payload = git_domain::json::Json::object();
  payload["type"] = std::string(git_domain::json::to_text(canonical.type));
  payload["intent"] = request.intent;
  payload["parameters"] = git_domain::json::Codec<gitops::Params>::write(canonical.parameters);  // byte order
  canonical.payload = git_domain::json::dump_compact(payload);
  return canonical;
}

Result<OperationTransaction> Orchestrator::new_transaction(const std::string& repository_id, OperationType type,
                                                           const std::string& intent,
                                                           const gitops::Params& parameters,
                                                           const Observations& seen,
                                                           const OperationPreview& preview) {
  OperationTransaction tx;
  tx.id = "op-" + git_domain::new_uuid_v4();
  tx.repository_id = repository_id;
  tx.type = type;
  tx.intent = intent;
  tx.initiator = Initiator::User;
  tx.origin = OperationOrigin::Desktop;
  tx.risk_level = preview.risk_level;
  tx.preconditions = preview.preconditions;
  tx.input_parameters = parameters;
  tx.observations = seen;
  tx.affected_refs = preview.ref_movements;

  std::uint32_t sequence = 0;
  const bool risky = preview.risk_level == RiskLevel::Caution || preview.risk_level == RiskLevel::Destructive;
  if (risky && !no_checkpoint_type(type)) {
    tx.planned_steps.push_back(planned_step(++sequence, "checkpoint", std::nullopt, CancellationBehavior::SafeBeforeStart));
  }
  const CancellationBehavior command_behaviour =
      operations::record_for(type).cancel == operations::Cancel::NeverOnceStarted ? CancellationBehavior::NonCancellable
                                                                                : CancellationBehavior::SafeBeforeStart;
  for (const std::string& command : preview.exact_commands) {
    tx.planned_steps.push_back(planned_step(++sequence, "command", command, command_behaviour));
  }
  tx.planned_steps.push_back(planned_step(++sequence, "validate", std::nullopt, CancellationBehavior::NonCancellable));

  if (operations::record_for(type).commit != operations::MakesCommit::No) {
    if (!seen.staged_paths) {
      return fail(KvrError::invalid_input("a commit transaction must include its exact reviewed staged paths"));
    }
    tx.affected_paths = *seen.staged_paths;
    tx.affected_paths.insert(tx.affected_paths.end(), preview.files_overwritten.begin(), preview.files_overwritten.end());
    tx.affected_paths.insert(tx.affected_paths.end(), preview.files_deleted.begin(), preview.files_deleted.end());
    std::ranges::sort(tx.affected_paths);
    const auto [first, last] = std::ranges::unique(tx.affected_paths);
    tx.affected_paths.erase(first, last);
  }
  tx.started_at = git_domain::time::iso_now();
  tx.rollback_plan = preview.rollback_plan;
  tx.status = OperationStatus::AwaitingConfirmation;
  return tx;
}

std::optional<PolicyEvaluation> Orchestrator::evaluate_and_decorate_policy(const gitops::GitCli& git,
                                                                           OperationType type,
                                                                           const gitops::Params& parameters,
                                                                           const Observations& seen,
                                                                           OperationPreview& preview,
                                                                           const OpFactsLite* given,
                                                                           const RepoSnapshot* snapshot) {
  std::shared_ptr<PolicyEvaluator> evaluator = policy_evaluator_;
  if (!evaluator) return std::nullopt;
  OpFactsLite facts;
  if (given != nullptr) {
    facts = *given;
  } else {
    facts = read_policy_facts(git, snapshot);
  }
  facts.lease_basis = seen.lease_basis;
  PolicyDecision decision = evaluator->evaluate(type, parameters, facts);
  using Kind = PolicyDecision::Kind;
  using git_domain::operations::PolicyHitKind;
  // Each line is for reading; the hit beside it, naming the line, is what
  // the interface decides on.
  auto add = [&preview](const PolicyHit& hit, PolicyHitKind kind, std::string line) {
    if (!preview.policy_hits) preview.policy_hits.emplace();
    preview.policy_hits->push_back(
        {static_cast<std::uint32_t>(preview.provider_policy_warnings.size()), kind, hit.rule_id});
    preview.provider_policy_warnings.push_back(std::move(line));
  };
  switch (decision.kind) {
    case Kind::Allow:
      break;
    case Kind::Warn:
      for (const PolicyHit& hit : decision.hits) {
        add(hit, PolicyHitKind::Warning, textf("Policy warning: {}, {}", hit.rule_id, hit.description));
      }
      break;
    case Kind::ApprovalRequired:
      for (const PolicyHit& hit : decision.hits) {
        add(hit, PolicyHitKind::ApprovalRequired,
            textf("Policy approval required: {}, {} (execution will ask for your name + reason, recorded per POL-006)",
                  hit.rule_id, hit.description));
      }
      break;
    case Kind::Block:
      preview.risk_level = RiskLevel::Blocked;
      for (const PolicyHit& hit : decision.hits) {
        add(hit, PolicyHitKind::Block,
            textf("POLICY BLOCK: {}, {}\n (source: {} via {})", hit.rule_id, hit.description, hit.source,
                  hit.policy_name));
      }
      break;
  }
  return PolicyEvaluation{std::move(decision), std::move(evaluator), std::move(facts)};
}

OpFactsLite Orchestrator::read_facts(const gitops::GitCli& git, const std::string& repository_id,
                                     const RepoSnapshot* snapshot) {
  // Taken before anything is read: a file changed meanwhile then leaves a
  // different identity for the next plan.
  const std::string configuration = snapshot != nullptr ? configuration_identity(*snapshot) : std::string();
  if (const auto known = memory_->emails.find(repository_id, configuration)) {
    OpFactsLite facts;
    facts.user_email = known->user_email;
    facts.global_user_email = known->global_user_email;
    read_policy_branch_facts(git, snapshot, facts);
    return facts;
  }
  OpFactsLite facts = read_policy_facts(git, snapshot);
  memory_->emails.put(repository_id, configuration, {facts.user_email, facts.global_user_email});
  return facts;
}

Result<OperationPreview> Orchestrator::plan(const gitops::GitCli& git, const std::string& repository_id,
                                            const PlanOperationRequest& request) {
  auto canonical = canonical_plan_request(repository_id, request);
  if (!canonical) return fail(std::move(canonical).error().planning_failure_without_authorization());
  KVR_TRY(auto stored, journal_.get_plan_by_request(repository_id, request.request_id, canonical->payload));
  if (stored) return std::move(*stored);

  const gitops::Params& params = canonical->parameters;
  const OperationType type = canonical->type;
  const auto plan_git_dir = git_native_adapter::git_dir_of(git.cwd());
  if (plan_git_dir) gitops::flush_index_ahead(*plan_git_dir);
  // The policy's two addresses follow from the configuration alone: where
  // they are not known yet, they are asked beside the plan's reading rather
  // than after it, and kept under the identity of the configuration taken
  // before and found again after.
  std::jthread emails_reader([this, &git, &repository_id] { read_policy_emails_ahead(git, repository_id); });
  // A plan that reads the tracked paths' status of the whole tree arms a
  // witness of the tree before that status starts: its run may then take
  // the status over instead of walking every file again. Arming (a watch
  // on each folder of the index, or, for a tree witnessed a moment ago,
  // bringing that witness up to date) is started first, beside the reads
  // before the status.
  std::future<std::shared_ptr<gitops::TreeWitness>> arming;
  std::optional<std::filesystem::path> witnessed_git_dir;
  // Its run's checkpoint copies the whole index, while the user waits: the
  // index is written ahead beside the status, for the checkpoint to take
  // when the witness still vouches for it.
  std::shared_ptr<checkpoint_store::PreparedIndex> prepared_index;
  if (operations::record_for(type).reading == operations::PlanReading::TrackedOnly) {
    witnessed_git_dir = plan_git_dir;
    if (witnessed_git_dir) {
      prepared_index = checkpoints_.prepare_index(repository_id, *witnessed_git_dir);
      arming = std::async(std::launch::async, [idle = memory_->idle_witnesses, top = git.cwd(), git_dir = *witnessed_git_dir] {
        return idle->arm(top, git_dir, kSha1Bytes);
      });
    }
  }
  // What names HEAD's commit, taken before the reading: a status found
  // read against the reading's HEAD is kept as the witness's basis only
  // when HEAD did not move until the status ended.
  const std::filesystem::path witnessed_common_dir =
      witnessed_git_dir ? git_native_adapter::common_dir_of(*witnessed_git_dir) : std::filesystem::path();
  const std::string head_before =
      witnessed_git_dir ? head_files_identity(*witnessed_git_dir, witnessed_common_dir) : std::string();
  const auto snapshot = plan_snapshot(git, type);
  const std::string fingerprint = snapshot ? plan_fingerprint(*snapshot, git, type, params) : std::string();
  const std::string configuration = snapshot ? configuration_identity(*snapshot) : std::string();
  Observations seen;
  exec::capture_push_lease_basis(git, type, params, seen);
  exec::capture_stash_target(git, type, params, seen);
  std::optional<exec::CommitBasisReading> basis;
  if (operations::record_for(type).commit != operations::MakesCommit::No) {
    auto read = exec::read_commit_basis(git);
    if (!read) return fail(std::move(read).error().planning_failure_without_authorization());
    basis = std::move(*read);
  }
  if (auto captured = exec::capture_commit_execution_basis(git, type, params, seen, basis ? &*basis : nullptr);
      !captured) {
    return fail(std::move(captured).error().planning_failure_without_authorization());
  }
  // The policy's facts come from refs and configuration alone: they are
  // read beside the plan's own reads (a whole-tree status, often) instead
  // of after them.
  std::optional<OpFactsLite> facts;
  std::jthread facts_reader;
  if (policy_evaluator_) {
    facts_reader = std::jthread([&] {
      if (emails_reader.joinable()) emails_reader.join();
      facts = read_facts(git, repository_id, snapshot ? &*snapshot : nullptr);
    });
  }
  plan::PlanTaken taken;
  plan::PlanReads reads = plan_reads(basis, snapshot, type);
  const std::shared_ptr<plan::RefAnswers> answers = reads.ref_answers;
  // The status waits for the watches. They serve only a repository of
  // SHA-1 ids (the index was walked as one) whose Git folder the reading
  // names too.
  std::shared_ptr<gitops::TreeWitness> witness;
  std::error_code same_dir_error;
  if (arming.valid() && snapshot && reads.index_file && reads.index_file->hash_bytes == kSha1Bytes &&
      std::filesystem::equivalent(*witnessed_git_dir, snapshot->git_dir, same_dir_error) && !same_dir_error) {
    // Where the witness kept the status it vouched for last, git is asked
    // only about what may read differently since.
    reads.before_status = [&]() -> std::optional<std::string> {
      witness = arming.get();
      if (!witness) return std::nullopt;
      const auto since = witness->since_basis();
      if (!since || head_before.empty()) return std::nullopt;
      return gitops::tracked_status_since(git, *since, snapshot->head, configuration, kSha1Bytes);
    };
  }
  auto preview = plan::build_plan(git, type, request.intent, params, seen, reads, &taken);
  // The status has ended (the plan waited for it): the witness vouches for
  // it only when nothing changed while it ran, and keeps it as the basis of
  // the next plan's when it was read against the reading's HEAD and
  // configuration, neither of which changed meanwhile.
  std::shared_ptr<const gitops::StatusBasis> status_basis;
  if (witness && taken.status && taken.status_tracked_only && snapshot && snapshot->head && !head_before.empty() &&
      !configuration.empty() &&
      head_files_identity(*witnessed_git_dir, witnessed_common_dir) == head_before &&
      configuration_identity(*snapshot) == configuration) {
    status_basis =
        std::make_shared<const gitops::StatusBasis>(gitops::StatusBasis{*taken.status, *snapshot->head, configuration});
  }
  const bool witnessed = witness && taken.status && taken.status_tracked_only && witness->seal(status_basis);
  if (facts_reader.joinable()) facts_reader.join();
  if (!preview) return fail(std::move(preview).error().planning_failure_without_authorization());
  const std::size_t planner_warnings = preview->provider_policy_warnings.size();
  const auto policy = evaluate_and_decorate_policy(git, type, params, seen, *preview, facts ? &*facts : nullptr,
                                                   snapshot ? &*snapshot : nullptr);
  auto tx = new_transaction(repository_id, type, request.intent, params, seen, *preview);
  if (!tx) return fail(std::move(tx).error().planning_failure_without_authorization());
  preview->operation_id = tx->id;
  // A plan is flushed to disk with the first write that must be (the run's
  // "executing" row, before git starts), or in the background: git may
  // have just replaced files of the repository, and a flush here would
  // wait for the file system to write those too while the run could be
  // getting on with its checkpoint. A plan lost to a power cut is planned
  // again.
  auto inserted = [&] {
    const app_store::FlushLater flush_later(journal_.store());
    return journal_.insert_planned_operation(*tx, *preview, request.request_id, canonical->payload);
  }();
  if (inserted && (!fingerprint.empty() || answers)) {
    memory_->bases.put(tx->id, {fingerprint, planner_warnings,
                                 policy ? std::optional<OpFactsLite>(policy->facts) : std::nullopt, configuration,
                                 detail::reusable_commands(type, std::move(taken.commands)),
                                 snapshot ? std::optional<RepoFolders>(snapshot->folders()) : std::nullopt,
                                 answers ? plan::ref_answers_identity(*snapshot) : std::string(), answers,
                                 operations::record_for(type).reuse == operations::PlanReuse::CommandsAndReading
                                     ? snapshot
                                     : std::nullopt});
  }
  if (inserted && witnessed && !snapshot->fingerprint().empty() && !configuration.empty()) {
    memory_->witnessed.put(tx->id, {std::move(witness), snapshot->fingerprint(), configuration, *taken.status,
                                      std::move(prepared_index)});
  }
  return inserted;
}

void Orchestrator::prepare_for_changes(const gitops::GitCli& git, const std::string& repository_id,
                                       const std::function<std::optional<TrackedStatusRead>()>& read_status) {
  const auto git_dir = git_native_adapter::git_dir_of(git.cwd());
  std::optional<std::jthread> readings;
  try {
    readings.emplace([&] {
      read_policy_emails_ahead(git, repository_id);
      checkpoints_.prepare_configuration(git);
      // HEAD and the refs, which a plan takes over while the files git
      // reads them from are unchanged.
      (void)memory_->readings.read(git);
      // A change reads the index again once git replaced it: the memory for
      // that read is made ready here rather than while the user waits.
      std::error_code ec;
      if (git_dir && std::filesystem::is_regular_file(git_layout::index(*git_dir), ec)) {
        const auto size = std::filesystem::file_size(git_layout::index(*git_dir), ec);
        if (!ec) git_native_adapter::whole_file::make_ready_for(size);
      }
    });
  } catch (const std::system_error&) {
    // Read by the first plan instead.
  }
  // Armed (or an idle one brought up to date) before the status starts, and
  // given back to the idle ones as it goes out of scope here. A basis it
  // kept is replaced by this status.
  std::shared_ptr<gitops::TreeWitness> witness;
  std::string configuration;
  if (git_dir) {
    configuration = git_native_adapter::configuration_identity_at(git.cwd());
    witness = memory_->idle_witnesses->arm(git.cwd(), *git_dir, kSha1Bytes);
    if (witness) (void)witness->since_basis();
  }
  const auto read = read_status();
  if (!witness) return;
  std::shared_ptr<const gitops::StatusBasis> basis;
  if (read && (read->head.size() == 2 * kSha1Bytes) && !configuration.empty() &&
      git_native_adapter::configuration_identity_at(git.cwd()) == configuration) {
    basis = std::make_shared<const gitops::StatusBasis>(gitops::StatusBasis{read->records, read->head, configuration});
  }
  (void)witness->seal(basis);
}

void Orchestrator::read_policy_emails_ahead(const gitops::GitCli& git, const std::string& repository_id) {
  if (!policy_evaluator_) return;
  // Kept under the identity of the configuration taken before git was
  // asked and found again after.
  const std::string configuration = git_native_adapter::configuration_identity_at(git.cwd());
  if (configuration.empty() || memory_->emails.find(repository_id, configuration)) return;
  OpFactsLite read;
  read_policy_emails(git, read);
  if (git_native_adapter::configuration_identity_at(git.cwd()) != configuration) return;
  memory_->emails.put(repository_id, configuration, {read.user_email, read.global_user_email});
}

Result<std::optional<OperationPreview>> Orchestrator::replay_plan_request(const std::string& repository_id,
                                                                          const PlanOperationRequest& request) {
  auto canonical = canonical_plan_request(repository_id, request);
  if (!canonical) return fail(std::move(canonical).error().planning_failure_without_authorization());
  return journal_.get_plan_by_request(repository_id, request.request_id, canonical->payload);
}

}  // namespace operation_orchestrator
