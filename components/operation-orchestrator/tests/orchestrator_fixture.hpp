/*
 * Lets a test take one operation from request to journal in a few calls: request builds it, plan
 * yields a preview with an operation id, confirm stamps that id with a time, execute runs it and
 * stored reads the result back. The fakes keep what the orchestrator hands them and answer with
 * what the test has set. The harness and the orchestrator share the events and the flight recorder
 * by pointer, so a test can read them after a run. rebuild replaces all three, so fakes set on the
 * earlier orchestrator must be set again.
 */
#pragma once
// An orchestrator over a real app database, a real checkpoint store and a
// real repository, with small in-process stand-ins for the services other
// subsystems implement (events, policy evaluation, branch leases, audit).

#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app_store/store.hpp"
#include "checkpoint_store/checkpoint_store.hpp"
#include "git_domain/record.hpp"
#include "git_domain/time.hpp"
#include "git_native_adapter/child_process.hpp"
#include "git_native_adapter/git_cli.hpp"
#include "kovra_testing/git_fixture.hpp"
#include "kovra_testing/scoped_env.hpp"
#include "kovra_testing/temp_dir.hpp"
#include "operation_orchestrator/flight.hpp"
#include "operation_orchestrator/orchestrator.hpp"

namespace orchestrator_test {

namespace fs = std::filesystem;
using git_domain::OperationProgressEvent;
using git_domain::operations::ExecuteOperationRequest;
using git_domain::operations::OperationPreview;
using git_domain::operations::OperationStatus;
using git_domain::operations::OperationTransaction;
using git_domain::operations::OperationType;
using git_domain::operations::PlanOperationRequest;
using git_domain::operations::RiskLevel;
using git_native_adapter::GitCli;
using operation_orchestrator::Orchestrator;
using operation_orchestrator::PolicyDecision;
using repo_reads::Params;

// The mutex guards the two lists. The hook is a plain public member, so set it before the run
// whose events it should see.
class RecordingEvents final : public operation_orchestrator::OrchestratorEvents {
 public:
  void progress(const OperationProgressEvent& event) override {
    // The hook is copied under the lock and called after it is released. Tests cancel operations
    // or start another execution from inside it, which can report progress again, and locking this
    // mutex twice on one thread is not allowed.
    std::function<void(const OperationProgressEvent&)> hook;
    {
      std::lock_guard lock(mutex_);
      progress_.push_back(event);
      hook = on_progress;
    }
    if (hook) hook(event);
  }
  void changed(const std::string& repository_id) override {
    std::lock_guard lock(mutex_);
    changed_.push_back(repository_id);
  }
  // Returns a copy made under the lock, so the caller can walk through it while more events
  // arrive.
  std::vector<OperationProgressEvent> progress_events() {
    std::lock_guard lock(mutex_);
    return progress_;
  }
  std::vector<std::string> changed_repositories() {
    std::lock_guard lock(mutex_);
    return changed_;
  }
  // (percent, phase) of every event, in order.
  std::vector<std::pair<std::uint32_t, std::string>> milestones() {
    std::vector<std::pair<std::uint32_t, std::string>> out;
    // A missing percent becomes 0 and a missing phase an empty string. A test that cares whether
    // the percent was absent must use progress_events instead.
    for (const auto& e : progress_events()) out.emplace_back(e.percent.value_or(0), e.phase.value_or(""));
    return out;
  }
  // Empties the lists only; a hook that has been set stays in place.
  void clear() {
    std::lock_guard lock(mutex_);
    progress_.clear();
    changed_.clear();
  }

  std::function<void(const OperationProgressEvent&)> on_progress;

 private:
  std::mutex mutex_;
  std::vector<OperationProgressEvent> progress_;
  std::vector<std::string> changed_;
};

// Answers with whatever decision holds at the moment of the call. The policy is asked at planning
// and again at execution, so changing the decision in between plays a policy that changed after
// the preview.
class FakePolicy final : public operation_orchestrator::PolicyEvaluator {
 public:
  // Keeps the number of hits and not the hits themselves, which is enough to check that an
  // approval covered the expected rules.
  struct Override {
    std::string operation_id;
    std::size_t hits = 0;
    std::string actor;
    std::string reason;
  };

  PolicyDecision evaluate(OperationType, const Params&, const operation_orchestrator::OpFactsLite& facts) override {
    std::lock_guard lock(mutex_);
    facts_seen.push_back(facts);
    return decision;
  }
  git_domain::Status record_override(const std::string& operation_id,
                                     const std::vector<git_domain::policy::PolicyHit>& hits, const std::string& actor,
                                     const std::string& reason) override {
    std::lock_guard lock(mutex_);
    overrides.push_back({operation_id, hits.size(), actor, reason});
    return git_domain::ok();
  }

  PolicyDecision decision;
  std::vector<operation_orchestrator::OpFactsLite> facts_seen;
  std::vector<Override> overrides;

 private:
  std::mutex mutex_;
};

// Policy and source are the same for each hit, so tests vary only the rule and its text. The
// source shows up in warnings as "(source: organization)".
inline git_domain::policy::PolicyHit hit(std::string rule_id, std::string description) {
  git_domain::policy::PolicyHit h;
  h.policy_id = "pol-1";
  h.policy_name = "Protected main";
  h.rule_id = std::move(rule_id);
  h.description = std::move(description);
  h.source = "organization";
  return h;
}

// Holds no mutex, unlike the other fakes here, so it expects its checks from one thread at a time.
class FakeBranchLeases final : public operation_orchestrator::BranchLeaseChecker {
 public:
  git_domain::Status check(const std::string&, const std::string& branch,
                           const std::optional<std::string>& agent_session_id) override {
    // Noted before the decision, so refused branches are listed too.
    asked.push_back(branch);
    // With holder "as-1", a request without a session differs from it and is refused, while one
    // from "as-1" passes. If no holder is set, a request without a session passes, because two
    // empty optionals are equal.
    if (leased_branch && branch == *leased_branch && agent_session_id != holder) {
      return git_domain::fail(git_domain::KvrError::branch_lease_conflict(branch, "agent session as-1"));
    }
    return git_domain::ok();
  }
  std::optional<std::string> leased_branch;
  std::optional<std::string> holder;
  std::vector<std::string> asked;
};

// Stores a copy of each transaction, so later changes to the original do not alter what the test
// compares.
class FakeAudit final : public operation_orchestrator::AuditSink {
 public:
  void record(const std::string&, const OperationTransaction& transaction) override {
    std::lock_guard lock(mutex_);
    records.push_back(transaction);
  }
  std::vector<OperationTransaction> records;

 private:
  std::mutex mutex_;
};

// Aborts on failure because there is no Store to return, and a fatal GoogleTest assertion cannot
// be used in a function that returns a value. The failure is added first so the cause is still
// reported.
inline app_store::Store open_store(const fs::path& path) {
  auto opened = app_store::Store::open(path);
  if (!opened) {
    ADD_FAILURE() << opened.error().debug_string();
    std::abort();
  }
  return std::move(*opened);
}

// Strips line ends only, and all of them: "abc\r\n" becomes "abc", while trailing spaces stay.
inline std::string trim_line(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// One repository, database and checkpoint folder per test.
class Harness {
 public:
  // SIGPIPE is ignored so that writing to a child that has already closed its input gives an error
  // and does not end the test process. data_folder lets a test choose the name of the folder that
  // holds the database.
  explicit Harness(kovra_testing::GitRepo::Options repo_options = {}, std::string data_folder = "data")
      : repo(repo_options) {
    git_native_adapter::ignore_sigpipe();
    data_root = data_dir.path() / data_folder;
    fs::create_directories(data_root);
    rebuild();
  }

  // A fresh orchestrator over the same database and folders (as after a
  // restart of the application).
  void rebuild(bool with_flight = true) {
    events = std::make_shared<RecordingEvents>();
    flight = with_flight ? std::make_shared<operation_orchestrator::InMemoryFlightRecorder>() : nullptr;
    checkpoints_root = data_root / "capsules";
    app_store::Store store = open_store(data_root / "app.db");
    // The clone must be taken before the next statement moves the store away. The checkpoint store
    // and the orchestrator thus work on the same database.
    checkpoint_store::CheckpointStore checkpoints(checkpoints_root, store.clone());
    orch.emplace(Orchestrator::with_flight(std::move(store), std::move(checkpoints), events, 90, flight));
  }

  [[nodiscard]] GitCli git() const { return GitCli("git", repo.path()); }
  Orchestrator& o() { return *orch; }

  std::string rev(const std::string& revision) { return trim_line(repo.git({"rev-parse", revision})); }

  // Tests that plan several operations pass their own request ids, since a direct request sent
  // again under the same id is treated as a replay.
  PlanOperationRequest request(OperationType type, Params params, std::string request_id = "req-1",
                               std::string intent = "do it") const {
    PlanOperationRequest r;
    r.request_id = std::move(request_id);
    r.repository_id = repository_id;
    r.type = type;
    r.intent = std::move(intent);
    r.parameters = std::move(params);
    return r;
  }

  // A negative offset gives a confirmation in the past: at second 1000, an offset of -299 yields
  // 701. The sum is done in signed numbers for that reason and turned back to unsigned only for
  // formatting.
  static ExecuteOperationRequest confirm(const std::string& operation_id, std::int64_t offset_seconds = 0) {
    const auto now = static_cast<std::int64_t>(git_domain::time::epoch_now()) + offset_seconds;
    return {operation_id, git_domain::time::format_iso8601(static_cast<std::uint64_t>(now))};
  }

  // Plans the request and fails the test on an error.
  OperationPreview plan(const PlanOperationRequest& r) {
    auto preview = o().plan(git(), repository_id, r);
    EXPECT_TRUE(preview) << (preview ? "" : preview.error().debug_string());
    // EXPECT does not leave the function, so a failed plan must return here before the preview is
    // dereferenced.
    if (!preview) return {};
    EXPECT_TRUE(preview->operation_id.has_value());
    return *preview;
  }

  // Plans and executes; fails the test when either step errs.
  OperationTransaction plan_and_execute(OperationType type, Params params, std::string request_id = "req-1") {
    const OperationPreview preview = plan(request(type, std::move(params), std::move(request_id)));
    auto done = o().execute(git(), repository_id, confirm(preview.operation_id.value_or("")));
    EXPECT_TRUE(done) << (done ? "" : done.error().debug_string());
    return done ? *done : OperationTransaction{};
  }

  // The lookup has two layers: the result says whether the database could be read, the optional
  // inside it whether the id is known. Hence the double dereference.
  OperationTransaction stored(const std::string& operation_id) {
    auto tx = o().journal().get(operation_id);
    EXPECT_TRUE(tx && tx->has_value());
    return tx && *tx ? **tx : OperationTransaction{};
  }

  std::string repository_id = "repo-1";
  // Must be declared before home_env, which takes its HOME from it. Members are built in this
  // order and destroyed in reverse.
  kovra_testing::GitRepo repo;
  // Every runner call inherits HOME: the fixture's isolated one.
  kovra_testing::ScopedHome home_env{repo.home()};
  kovra_testing::TempDir data_dir{"kovra-orch-data"};
  fs::path data_root;
  fs::path checkpoints_root;
  std::shared_ptr<RecordingEvents> events;
  std::shared_ptr<operation_orchestrator::InMemoryFlightRecorder> flight;
  // Optional because rebuild creates it in the constructor body and can replace it later. Being
  // last, it is destroyed first, while the repository and the data folder still exist.
  std::optional<Orchestrator> orch;
};

// Keeps the order of the results, so tests may take back() as the latest one with the given
// outcome.
inline std::vector<std::string> descriptions(const std::vector<git_domain::operations::ValidationResult>& results,
                                             bool passed) {
  std::vector<std::string> out;
  for (const auto& r : results) {
    if (r.passed == passed) out.push_back(r.description);
  }
  return out;
}

inline std::string status_text(OperationStatus status) { return std::string(git_domain::json::to_text(status)); }

}  // namespace orchestrator_test
