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
#include "repo_reads/status_since.hpp"
#include "repo_reads/tree_witness.hpp"
#include "operation_orchestrator/execution_bases.hpp"
#include "operation_orchestrator/orchestrator.hpp"
#include "operation_orchestrator/planner.hpp"
#include "planner/ref_answers.hpp"
#include "repo_reads/repo_queries.hpp"
#include "orchestrator/policy_facts.hpp"
#include "operations/operation_record.hpp"
#include "orchestrator/known_readings.hpp"
#include "orchestrator/plan_memory.hpp"
#include "engine/plan_draft.hpp"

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
std::optional<std::string> configured_email(const repo_reads::GitCli& git, const std::vector<std::string>& args) {
  auto email = git.run_allow_failure(args);
  if (!email || !email->success()) return std::nullopt;
  const std::string text = email->text();
  const std::string_view trimmed = git_domain::text::trim(text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// The two addresses, each asked beside the other.
void read_policy_emails(const repo_reads::GitCli& git, OpFactsLite& facts) {
  std::jthread global(
      [&] { facts.global_user_email = configured_email(git, {"config", "--global", "--get", "user.email"}); });
  facts.user_email = configured_email(git, {"config", "--get", "user.email"});
}

}  // namespace

void read_policy_branch_facts(const repo_reads::GitCli& git, const RepoSnapshot* snapshot, OpFactsLite& facts) {
  const auto known = snapshot != nullptr ? snapshot->short_branch() : std::nullopt;
  facts.branch = known ? *known : repo_reads::current_branch(git);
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
    facts.upstream = repo_reads::upstream_of_branch(git, *facts.branch);
  }
  if (facts.upstream) {
    const auto counts = repo_reads::ahead_behind(git, *facts.upstream);
    facts.ahead = counts.ahead;
    facts.behind = counts.behind;
  }
}

OpFactsLite read_policy_facts(const repo_reads::GitCli& git, const RepoSnapshot* snapshot) {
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

std::optional<RepoSnapshot> Orchestrator::plan_snapshot(const repo_reads::GitCli& git, OperationType type) {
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
  canonical.parameters = request.parameters.value_or(repo_reads::Params{});
  // A caller in this process may still name the paths as text; past here
  // they are the list, as they are journaled.
  canonical.parameters.adopt_text_paths();
  canonical.type = request.type;
  if (const auto amended = operations::record_for(canonical.type).with_amend;
      amended && repo_reads::params_bool(canonical.parameters, "amend")) {
    canonical.type = *amended;
  }
  git_domain::json::Json payload = git_domain::json::Json::object();
  payload["type"] = std::string(git_domain::json::to_text(canonical.type));
  payload["intent"] = request.intent;
  payload["parameters"] = git_domain::json::Codec<repo_reads::Params>::write(canonical.parameters);  // byte order
  canonical.payload = git_domain::json::dump_compact(payload);
  return canonical;
}

Result<OperationTransaction> Orchestrator::new_transaction(const std::string& repository_id, OperationType type,
                                                           const std::string& intent,
                                                           const repo_reads::Params& parameters,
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

std::optional<PolicyEvaluation> Orchestrator::evaluate_and_decorate_policy(const repo_reads::GitCli& git,
                                                                           OperationType type,
                                                                           const repo_reads::Params& parameters,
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

OpFactsLite Orchestrator::read_facts(const repo_reads::GitCli& git, const std::string& repository_id,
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

Result<OperationPreview> Orchestrator::plan(const repo_reads::GitCli& git, const std::string& repository_id,
                                            const PlanOperationRequest& request) {
  engine::Draft draft(git, repository_id, request);
  return engine::Planning(*this).plan(draft);
}

Result<OperationPreview> Orchestrator::plan(OpenGit open, const std::string& repository_id,
                                            const PlanOperationRequest& request) {
  engine::Draft draft(std::move(open), repository_id, request);
  return engine::Planning(*this).plan(draft);
}

namespace engine {

Result<OperationPreview> Planning::plan(Draft& draft) {
  KVR_TRY(const CanonicalPlanRequest canonical, take_request(draft));
  KVR_TRY(auto stored, replay(draft, canonical));
  if (stored) return std::move(*stored);
  KVR_TRY_STATUS(open(draft));
  // The readers started beside the steps are declared after what they read:
  // leaving in reverse, each is joined before what it reads goes away.
  Ahead ahead = arm(draft, canonical.type);
  const Reading reading = read(draft, canonical);
  KVR_TRY(const Observed observed, observe(draft, canonical));
  auto facts = read_facts_beside(draft, ahead, reading);
  KVR_TRY(Built built, build(draft, canonical, reading, observed, ahead.witnessing));
  const Verdict verdict = apply_policy(draft, canonical, observed.seen, reading, std::move(facts), built.preview);
  KVR_TRY(Journaled journaled, journal(draft, canonical, observed.seen, built.preview));
  remember(canonical.type, journaled.operation_id, reading, std::move(built), verdict);
  return std::move(journaled.preview);
}

// The request as it is journaled: its identity, checked, and its type after
// an amend.
Result<CanonicalPlanRequest> Planning::take_request(const Draft& draft) {
  auto canonical = Orchestrator::canonical_plan_request(draft.repository_id, draft.request);
  if (!canonical) return fail(std::move(canonical).error().planning_failure_without_authorization());
  return canonical;
}

// A request delivered again gets the preview journaled for it the first
// time; the same id with a different request is refused.
Result<std::optional<OperationPreview>> Planning::replay(const Draft& draft, const CanonicalPlanRequest& canonical) {
  return o_.journal_.get_plan_by_request(draft.repository_id, draft.request.request_id, canonical.payload);
}

// The repository, opened now when the caller left that to the plan.
Status Planning::open(Draft& draft) {
  if (draft.cli) return git_domain::ok();
  KVR_TRY(auto opened, draft.open());
  draft.opened.emplace(std::move(opened));
  draft.cli = &*draft.opened;
  return git_domain::ok();
}

// What is started before the reads, to run beside them.
Ahead Planning::arm(const Draft& draft, OperationType type) {
  const auto plan_git_dir = git_native_adapter::git_dir_of(draft.git().cwd());
  if (plan_git_dir) repo_reads::flush_index_ahead(*plan_git_dir);
  Ahead ahead;
  // The policy's two addresses follow from the configuration alone: where
  // they are not known yet, they are asked beside the plan's reading rather
  // than after it, and kept under the identity of the configuration taken
  // before and found again after.
  ahead.emails = std::jthread([&o = o_, &draft] { o.read_policy_emails_ahead(draft.git(), draft.repository_id); });
  ahead.witnessing = arm_witness(draft, type, plan_git_dir);
  return ahead;
}

// A plan that reads the tracked paths' status of the whole tree arms a
// witness of the tree before that status starts: its run may then take the
// status over instead of walking every file again. Arming (a watch on each
// folder of the index, or, for a tree witnessed a moment ago, bringing that
// witness up to date) is started first, beside the reads before the status.
std::optional<Witnessing> Planning::arm_witness(const Draft& draft, OperationType type,
                                                const std::optional<std::filesystem::path>& git_dir) {
  if (operations::record_for(type).reading != operations::PlanReading::TrackedOnly || !git_dir) return std::nullopt;
  Witnessing witnessing;
  witnessing.git_dir = *git_dir;
  witnessing.arming = std::async(std::launch::async,
                                 [idle = o_.memory_->idle_witnesses, top = draft.git().cwd(), git_dir = *git_dir] {
                                   return idle->arm(top, git_dir, kSha1Bytes);
                                 });
  // What names HEAD's commit, taken before the reading: a status found
  // read against the reading's HEAD is kept as the witness's basis only
  // when HEAD did not move until the status ended.
  witnessing.common_dir = git_native_adapter::common_dir_of(witnessing.git_dir);
  witnessing.head_before = head_files_identity(witnessing.git_dir, witnessing.common_dir);
  return witnessing;
}

// The reading the run is checked against, taken before anything else is
// read for the plan.
Reading Planning::read(const Draft& draft, const CanonicalPlanRequest& canonical) {
  const OperationType type = canonical.type;
  Reading reading;
  reading.snapshot = o_.plan_snapshot(draft.git(), type);
  if (reading.snapshot) {
    reading.fingerprint = plan_fingerprint(*reading.snapshot, draft.git(), type, canonical.parameters);
    reading.configuration = configuration_identity(*reading.snapshot);
  }
  return reading;
}

// What the run must find as the plan saw it: a push's lease basis, a
// stash's target, a commit's basis.
Result<Observed> Planning::observe(const Draft& draft, const CanonicalPlanRequest& canonical) {
  const repo_reads::Params& params = canonical.parameters;
  const OperationType type = canonical.type;
  Observed observed;
  exec::capture_push_lease_basis(draft.git(), type, params, observed.seen);
  exec::capture_stash_target(draft.git(), type, params, observed.seen);
  if (operations::record_for(type).commit != operations::MakesCommit::No) {
    auto read = exec::read_commit_basis(draft.git());
    if (!read) return fail(std::move(read).error().planning_failure_without_authorization());
    observed.basis = std::move(*read);
  }
  if (auto captured = exec::capture_commit_execution_basis(draft.git(), type, params, observed.seen,
                                                           observed.basis ? &*observed.basis : nullptr);
      !captured) {
    return fail(std::move(captured).error().planning_failure_without_authorization());
  }
  return observed;
}

// The policy's facts come from refs and configuration alone: they are read
// beside the plan's own reads (a whole-tree status, often) instead of after
// them. None is read without a policy.
std::future<OpFactsLite> Planning::read_facts_beside(const Draft& draft, Ahead& ahead, const Reading& reading) {
  if (!o_.policy_evaluator_) return {};
  return std::async(std::launch::async, [&o = o_, &draft, &emails = ahead.emails, &reading] {
    if (emails.joinable()) emails.join();
    return o.read_facts(draft.git(), draft.repository_id, reading.get());
  });
}

// The preview, built from what the earlier steps read.
Result<Built> Planning::build(const Draft& draft, const CanonicalPlanRequest& canonical, const Reading& reading,
                              const Observed& observed, std::optional<Witnessing>& witnessing) {
  plan::PlanReads reads = Orchestrator::plan_reads(observed.basis, reading.snapshot, canonical.type);
  Built built;
  built.answers = reads.ref_answers;
  offer_witnessed_status(draft, reading, witnessing, reads, built.witness);
  auto preview = plan::build_plan(draft.git(), canonical.type, draft.request.intent, canonical.parameters,
                                  observed.seen, reads, &built.taken);
  built.witnessed = seal_witness(reading, witnessing, built);
  if (!preview) return fail(std::move(preview).error().planning_failure_without_authorization());
  built.preview = std::move(*preview);
  return built;
}

// The status waits for the watches. They serve only a repository of SHA-1
// ids (the index was walked as one) whose Git folder the reading names too.
// `witness`: the armed witness, once the status took it.
void Planning::offer_witnessed_status(const Draft& draft, const Reading& reading,
                                      std::optional<Witnessing>& witnessing, plan::PlanReads& reads,
                                      std::shared_ptr<repo_reads::TreeWitness>& witness) {
  std::error_code same_dir_error;
  if (!witnessing || !witnessing->arming.valid() || !reading.snapshot || !reads.index_file ||
      reads.index_file->hash_bytes != kSha1Bytes ||
      !std::filesystem::equivalent(witnessing->git_dir, reading.snapshot->git_dir, same_dir_error) ||
      same_dir_error) {
    return;
  }
  // Where the witness kept the status it vouched for last, git is asked
  // only about what may read differently since.
  reads.before_status = [&git = draft.git(), &reading, &armed = *witnessing,
                         &witness]() -> std::optional<std::string> {
    witness = armed.arming.get();
    if (!witness) return std::nullopt;
    const auto since = witness->since_basis();
    if (!since || armed.head_before.empty()) return std::nullopt;
    return repo_reads::tracked_status_since(git, *since, reading.snapshot->head, reading.configuration, kSha1Bytes);
  };
}

// The status has ended (the plan waited for it): the witness vouches for it
// only when nothing changed while it ran, and keeps it as the basis of the
// next plan's when it was read against the reading's HEAD and
// configuration, neither of which changed meanwhile. True when it vouched.
bool Planning::seal_witness(const Reading& reading, const std::optional<Witnessing>& witnessing, const Built& built) {
  if (!built.witness || !built.taken.status || !built.taken.status_tracked_only) return false;
  const auto& snapshot = reading.snapshot;
  std::shared_ptr<const repo_reads::StatusBasis> status_basis;
  if (snapshot && snapshot->head && !witnessing->head_before.empty() && !reading.configuration.empty() &&
      head_files_identity(witnessing->git_dir, witnessing->common_dir) == witnessing->head_before &&
      configuration_identity(*snapshot) == reading.configuration) {
    status_basis = std::make_shared<const repo_reads::StatusBasis>(
        repo_reads::StatusBasis{*built.taken.status, *snapshot->head, reading.configuration});
  }
  return built.witness->seal(status_basis);
}

// The policy's lines on the preview, from the facts read beside the build.
Verdict Planning::apply_policy(const Draft& draft, const CanonicalPlanRequest& canonical, const Observations& seen,
                               const Reading& reading, std::future<OpFactsLite> facts_read,
                               OperationPreview& preview) {
  std::optional<OpFactsLite> facts;
  if (facts_read.valid()) facts = facts_read.get();
  Verdict verdict;
  verdict.planner_warnings = preview.provider_policy_warnings.size();
  verdict.policy = o_.evaluate_and_decorate_policy(draft.git(), canonical.type, canonical.parameters, seen, preview,
                                                   facts ? &*facts : nullptr, reading.get());
  return verdict;
}

// The transaction the preview authorizes, journaled with the request that
// asked for it.
Result<Journaled> Planning::journal(const Draft& draft, const CanonicalPlanRequest& canonical,
                                    const Observations& seen, OperationPreview& preview) {
  KVR_TRY(const OperationTransaction tx, new_transaction(draft, canonical, seen, preview));
  preview.operation_id = tx.id;
  // A plan is flushed to disk with the first write that must be (the run's
  // "executing" row, before git starts), or by the system in its time: git may
  // have just replaced files of the repository, and a flush here would
  // wait for the file system to write those too while the run could be
  // getting on with its checkpoint. A plan lost to a power cut is planned
  // again.
  const app_store::FlushLater flush_later(o_.journal_.store());
  KVR_TRY(auto journaled,
          o_.journal_.insert_planned_operation(tx, preview, draft.request.request_id, canonical.payload));
  return Journaled{tx.id, std::move(journaled)};
}

Result<OperationTransaction> Planning::new_transaction(const Draft& draft, const CanonicalPlanRequest& canonical,
                                                       const Observations& seen, const OperationPreview& preview) {
  auto tx = Orchestrator::new_transaction(draft.repository_id, canonical.type, draft.request.intent,
                                          canonical.parameters, seen, preview);
  if (!tx) return fail(std::move(tx).error().planning_failure_without_authorization());
  return tx;
}

// What the plan read, kept for its run: the basis it was built on, and the
// status the witness vouched for.
void Planning::remember(OperationType type, const std::string& operation_id, const Reading& reading, Built built,
                        const Verdict& verdict) {
  const auto& snapshot = reading.snapshot;
  if (!reading.fingerprint.empty() || built.answers) {
    o_.memory_->bases.put(
        operation_id,
        {reading.fingerprint, verdict.planner_warnings,
         verdict.policy ? std::optional<OpFactsLite>(verdict.policy->facts) : std::nullopt, reading.configuration,
         detail::reusable_commands(type, std::move(built.taken.commands)),
         snapshot ? std::optional<RepoFolders>(snapshot->folders()) : std::nullopt,
         built.answers ? plan::ref_answers_identity(*snapshot) : std::string(), built.answers,
         operations::record_for(type).reuse == operations::PlanReuse::CommandsAndReading ? snapshot : std::nullopt});
  }
  if (built.witnessed && !snapshot->fingerprint().empty() && !reading.configuration.empty()) {
    o_.memory_->witnessed.put(operation_id, {std::move(built.witness), snapshot->fingerprint(),
                                             reading.configuration, *built.taken.status});
  }
}

}  // namespace engine

void Orchestrator::prepare_for_changes(const repo_reads::GitCli& git, const std::string& repository_id,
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
  std::shared_ptr<repo_reads::TreeWitness> witness;
  std::string configuration;
  if (git_dir) {
    configuration = git_native_adapter::configuration_identity_at(git.cwd());
    witness = memory_->idle_witnesses->arm(git.cwd(), *git_dir, kSha1Bytes);
    if (witness) (void)witness->since_basis();
  }
  const auto read = read_status();
  if (!witness) return;
  std::shared_ptr<const repo_reads::StatusBasis> basis;
  if (read && (read->head.size() == 2 * kSha1Bytes) && !configuration.empty() &&
      git_native_adapter::configuration_identity_at(git.cwd()) == configuration) {
    basis = std::make_shared<const repo_reads::StatusBasis>(repo_reads::StatusBasis{read->records, read->head, configuration});
  }
  (void)witness->seal(basis);
}

void Orchestrator::read_policy_emails_ahead(const repo_reads::GitCli& git, const std::string& repository_id) {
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
