/*
 * Gives each test a fresh database and two ways into it: the journal under test and raw SQL. SetUp
 * opens the store and hands the journal a clone of it, so what one side writes the other can read
 * or alter. The free functions build plain values and touch no database. The planned operation is
 * the base: a commit request is a changed copy of it, and a preview copies its fields so that the
 * two agree.
 */
#pragma once
// A journal over a real database file in a temporary folder, and sample
// operations shaped as the orchestrator builds them.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app_store/store.hpp"
#include "kovra_testing/temp_dir.hpp"
#include "operation_journal/journal.hpp"

namespace journal_test {

using namespace git_domain::operations;
using operation_journal::Journal;

class JournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = app_store::Store::open(db_path());
    ASSERT_TRUE(opened.has_value()) << opened.error().what_happened();
    // A failed assertion returns from SetUp and the test body is then skipped, so the accessors
    // below do not meet an empty optional there.
    store_.emplace(std::move(*opened));
    journal_.emplace(store_->clone());
  }

  [[nodiscard]] std::filesystem::path db_path() const { return dir_ / "app.db"; }
  Journal& journal() { return *journal_; }
  app_store::Store& store() { return *store_; }

  // Runs constant test SQL on the shared connection.
  void sql(std::string_view text) {
    auto guard = store_->lock();
    ASSERT_TRUE(guard.has_value());
    auto done = guard->connection().execute_batch(text);
    ASSERT_TRUE(done.has_value()) << text << ": " << done.error().message;
  }

  // Runs a statement with text parameters bound to ?1, ?2, ...
  void sql_with(std::string_view text, const std::vector<std::string>& params) {
    auto guard = store_->lock();
    ASSERT_TRUE(guard.has_value());
    auto stmt = app_store::Statement::prepare(guard->connection(), text);
    ASSERT_TRUE(stmt.has_value()) << text << ": " << stmt.error().message;
    // SQLite numbers parameters from 1, so params[0] goes to ?1. A bind that fails leaves the
    // helper before the statement runs.
    for (std::size_t i = 0; i < params.size(); ++i) ASSERT_TRUE(stmt->bind(static_cast<int>(i + 1), params[i]).has_value());
    auto done = stmt->execute();
    ASSERT_TRUE(done.has_value()) << text << ": " << done.error().message;
  }

  // Gives -1 when the query fails or has no row, a value no COUNT(*) can have, so a broken query
  // cannot pass for an expected count. The check is EXPECT because ASSERT does not compile in a
  // function that returns a value.
  std::int64_t count(std::string_view text) {
    auto guard = store_->lock();
    auto stmt = app_store::Statement::prepare(guard->connection(), text);
    EXPECT_TRUE(stmt.has_value()) << text;
    if (!stmt || !stmt->step().value_or(false)) return -1;
    return stmt->int64(0).value_or(-1);
  }

  std::optional<std::string> text(std::string_view query) {
    auto guard = store_->lock();
    auto stmt = app_store::Statement::prepare(guard->connection(), query);
    EXPECT_TRUE(stmt.has_value()) << query;
    if (!stmt || !stmt->step().value_or(false)) return std::nullopt;
    // The outer layer tells whether the read worked, the inner one whether the column was NULL;
    // both end as nothing, like a missing row.
    auto value = stmt->optional_text(0);
    return value ? *value : std::nullopt;
  }

  // Members are destroyed in reverse order, so the journal and the store go before the folder that
  // holds their file.
  kovra_testing::TempDir dir_;
  std::optional<app_store::Store> store_;
  std::optional<Journal> journal_;
};

inline OperationStep step(std::uint32_t sequence, std::string type, StepStatus status = StepStatus::Pending,
                          CancellationBehavior behavior = CancellationBehavior::SafeBeforeStart) {
  OperationStep s;
  s.sequence = sequence;
  s.step_type = std::move(type);
  s.status = status;
  s.cancellation_behavior = behavior;
  return s;
}

// A transaction as planning creates it: awaiting confirmation, with a
// checkpoint step, one command step and a validate step.
inline OperationTransaction planned(std::string id, std::optional<std::string> repository = "repo-1",
                                    std::string started_at = "2024-05-01T10:00:00Z") {
  OperationTransaction t;
  t.id = std::move(id);
  t.repository_id = std::move(repository);
  t.type = OperationType::Merge;
  t.intent = "merge feature into main";
  t.risk_level = RiskLevel::Caution;
  t.preconditions = {{"The working tree is clean.", true}};
  t.input_parameters = {{"ref", "feature"}, {"force", "false"}};
  t.affected_refs = {{"refs/heads/main", std::string(40, 'a'), std::nullopt}};
  t.affected_paths = {"src/a.cpp"};
  t.started_at = std::move(started_at);
  t.rollback_plan.available = true;
  t.rollback_plan.steps = {"Restore the checkpoint."};
  t.status = OperationStatus::AwaitingConfirmation;
  OperationStep command = step(2, "command");
  command.redacted_command = "git merge --no-ff feature";
  // Sequences run 1, 2, 3 in list order. Triggers in the tests refuse writes by sequence or step
  // type, so they depend on these values.
  t.planned_steps = {step(1, "checkpoint"), command,
                     step(3, "validate", StepStatus::Pending, CancellationBehavior::NonCancellable)};
  return t;
}

// The exact command repeats the text of the planned operation's second step, so change both
// together.
inline OperationPreview preview_of(const OperationTransaction& t) {
  OperationPreview p;
  p.operation_id = t.id;
  p.intent = t.intent;
  p.operation_type = t.type;
  p.risk_level = t.risk_level;
  p.summary = "Merge feature into main.";
  p.preconditions = t.preconditions;
  p.ref_movements = t.affected_refs;
  p.working_tree_implication = "Files of feature appear in the working tree.";
  p.exact_commands = {"git merge --no-ff feature"};
  p.checkpoint_scope = "Refs and index.";
  p.rollback_plan = t.rollback_plan;
  return p;
}

// A commit journaled by immediate execution with a request id.
inline OperationTransaction commit_request(std::string id, std::optional<std::string> repository,
                                           std::optional<std::string> request_id,
                                           OperationType type = OperationType::Commit) {
  OperationTransaction t = planned(std::move(id), std::move(repository));
  t.type = type;
  t.status = OperationStatus::Executing;
  t.input_parameters = {{"message", "Fix"}};
  // Without a request id the key is absent, not empty.
  if (request_id) t.input_parameters["requestId"] = *request_id;
  return t;
}

}  // namespace journal_test
