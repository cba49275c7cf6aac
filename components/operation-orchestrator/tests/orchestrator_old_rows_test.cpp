// Operations journaled before the engine's observations had a column of
// their own kept them among the parameters, in their text forms; before the
// paths travelled as a list they were text inside a "paths" value. Such rows
// still run, and what recovery reads from them still holds.

#include <gtest/gtest.h>

#include "git_domain/json.hpp"
#include "git_domain/record.hpp"
#include "operation_orchestrator/failure_outcomes.hpp"
#include "operation_orchestrator/undo_route.hpp"
#include "orchestrator_fixture.hpp"

namespace orchestrator_test {
namespace {

using git_domain::operations::Observations;

// Rewrites the journal row of `operation_id` as the journal wrote it before:
// the observations folded into the parameters and their column left NULL.
void fold_into_parameters(Harness& h, const std::string& operation_id) {
  const OperationTransaction tx = h.stored(operation_id);
  Params folded = tx.input_parameters;
  const Observations& seen = tx.observations;
  if (seen.head) folded["beforeHead"] = *seen.head;
  if (seen.head_ref) folded["beforeHeadRef"] = *seen.head_ref;
  if (seen.staged_paths) folded["expectedStagedPaths"] = git_domain::json::write_text(*seen.staged_paths);
  if (seen.tree) folded["expectedTree"] = *seen.tree;
  if (seen.generated_commit) folded["generatedCommitOid"] = *seen.generated_commit;
  auto guard = h.o().journal().store().lock();
  ASSERT_TRUE(guard.has_value());
  auto stmt = app_store::Statement::prepare(
      guard->connection(), "UPDATE operations SET input_parameters_json = ?1, observations_json = NULL WHERE id = ?2");
  ASSERT_TRUE(stmt.has_value());
  ASSERT_TRUE(stmt->bind(1, git_domain::json::write_text(folded)).has_value());
  ASSERT_TRUE(stmt->bind(2, operation_id).has_value());
  auto done = stmt->execute();
  ASSERT_TRUE(done.has_value() && *done == 1);
}

class OlderRows : public testing::Test {
 protected:
  void SetUp() override {
    before = h.repo.commit_file("a.txt", "one\n", "first");
    h.repo.write("a.txt", "changed\n");
    h.repo.git({"add", "a.txt"});
    index_tree = trim_line(h.repo.git({"write-tree"}));
  }

  Harness h;
  std::string before;
  std::string index_tree;
};

TEST_F(OlderRows, APlanJournaledInTheOlderShapeRunsOnTheBasisItRecorded) {
  const OperationPreview preview = h.plan(h.request(OperationType::Commit, {{"message", "m"}}));
  ASSERT_TRUE(preview.operation_id);
  fold_into_parameters(h, *preview.operation_id);
  // Restarted: nothing of the plan is left in memory, only the row.
  h.rebuild();
  const OperationTransaction read = h.stored(*preview.operation_id);
  EXPECT_EQ(read.observations.head, before);
  EXPECT_EQ(read.observations.tree, index_tree);

  auto done = h.o().execute(h.git(), h.repository_id, Harness::confirm(*preview.operation_id));
  ASSERT_TRUE(done) << done.error().debug_string();
  EXPECT_EQ(done->status, OperationStatus::Succeeded) << done->redacted_error.value_or("");
  EXPECT_EQ(h.rev("HEAD^"), before);
  EXPECT_EQ(h.rev("HEAD^{tree}"), index_tree);
  EXPECT_EQ(done->observations.generated_commit, h.repo.head());
  // Written again, the row keeps the observations in their own column.
  const OperationTransaction after = h.stored(*preview.operation_id);
  EXPECT_EQ(after.observations.generated_commit, h.repo.head());
  EXPECT_EQ(after.observations.head, before);
}

TEST_F(OlderRows, AnOlderPlanWhoseHeadMovedSinceIsRefusedAndChangesNothing) {
  const OperationPreview preview = h.plan(h.request(OperationType::Commit, {{"message", "m"}}));
  ASSERT_TRUE(preview.operation_id);
  fold_into_parameters(h, *preview.operation_id);
  h.rebuild();
  const std::string moved = h.repo.commit_file("b.txt", "b\n", "made elsewhere");

  auto done = h.o().execute(h.git(), h.repository_id, Harness::confirm(*preview.operation_id));
  EXPECT_FALSE(done && done->status == OperationStatus::Succeeded);
  EXPECT_EQ(h.repo.head(), moved);
}

TEST_F(OlderRows, AFailedCommitOfTheOlderShapeIsReconciledFromWhatItRecorded) {
  const OperationTransaction tx = h.plan_and_execute(OperationType::Commit, {{"message", "m"}});
  ASSERT_EQ(tx.status, OperationStatus::Succeeded) << tx.redacted_error.value_or("");
  fold_into_parameters(h, tx.id);
  h.rebuild();
  OperationTransaction read = h.stored(tx.id);
  ASSERT_EQ(read.observations.generated_commit, h.repo.head());
  // As the run left it before its end was journaled: the ref moved from the
  // planned HEAD to the commit it made.
  read.affected_refs.at(0).after.reset();
  using Kind = operation_orchestrator::exec::CommitReconciliation::Kind;
  EXPECT_EQ(operation_orchestrator::exec::reconcile_failed_commit(h.git(), read),
            (operation_orchestrator::exec::CommitReconciliation{Kind::Proven, h.repo.head()}));

  // Another commit with the same tree on the branch is not this run's.
  h.repo.git({"commit", "-q", "--amend", "-m", "other"});
  EXPECT_EQ(operation_orchestrator::exec::reconcile_failed_commit(h.git(), read).kind, Kind::Unknown);
}

// Rewrites the parameters of `operation_id`'s row to `parameters_json`, as
// an older journal wrote them.
void store_parameters(Harness& h, const std::string& operation_id, const std::string& parameters_json) {
  auto guard = h.o().journal().store().lock();
  ASSERT_TRUE(guard.has_value());
  auto stmt = app_store::Statement::prepare(guard->connection(),
                                            "UPDATE operations SET input_parameters_json = ?1 WHERE id = ?2");
  ASSERT_TRUE(stmt.has_value());
  ASSERT_TRUE(stmt->bind(1, parameters_json).has_value());
  ASSERT_TRUE(stmt->bind(2, operation_id).has_value());
  auto done = stmt->execute();
  ASSERT_TRUE(done.has_value() && *done == 1);
}

std::string stored_parameters(Harness& h, const std::string& operation_id) {
  auto guard = h.o().journal().store().lock();
  EXPECT_TRUE(guard.has_value());
  if (!guard) return {};
  auto stmt = app_store::Statement::prepare(guard->connection(),
                                            "SELECT input_parameters_json FROM operations WHERE id = ?1");
  EXPECT_TRUE(stmt.has_value());
  if (!stmt || !stmt->bind(1, operation_id) || !stmt->step().value_or(false)) return {};
  return stmt->text(0).value_or("");
}

class OlderPathRows : public testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    h.repo.commit_file("a, b.txt", "one\n", "first");
    h.repo.commit_file("c.txt", "three\n", "second");
    h.repo.write("a, b.txt", "changed\n");
    h.repo.write("c.txt", "changed too\n");
  }

  Harness h;
};

TEST_P(OlderPathRows, APlannedDiscardRunsOnItsPathsAndIsUndone) {
  Params params;
  params.paths = std::vector<std::string>{"a, b.txt"};
  const OperationPreview preview = h.plan(h.request(OperationType::Discard, params));
  ASSERT_TRUE(preview.operation_id);
  EXPECT_EQ(stored_parameters(h, *preview.operation_id), R"({"paths":["a, b.txt"]})");
  store_parameters(h, *preview.operation_id, GetParam());
  h.rebuild();
  EXPECT_EQ(h.stored(*preview.operation_id).input_parameters.paths, std::vector<std::string>{"a, b.txt"});

  auto done = h.o().execute(h.git(), h.repository_id, Harness::confirm(*preview.operation_id));
  ASSERT_TRUE(done) << done.error().debug_string();
  ASSERT_EQ(done->status, OperationStatus::Succeeded) << done->redacted_error.value_or("");
  EXPECT_EQ(h.repo.read("a, b.txt"), "one\n");
  EXPECT_EQ(h.repo.read("c.txt"), "changed too\n") << "a path the row does not name was discarded";
  // Written again, the row holds the paths as a list.
  EXPECT_EQ(stored_parameters(h, done->id), R"({"paths":["a, b.txt"]})");

  const auto route = operation_orchestrator::undo_route_of(h.stored(done->id));
  ASSERT_EQ(route.kind, git_domain::operations::UndoKind::Restore);
  ASSERT_TRUE(route.restore);
  auto undone = h.o().restore(h.git(), *route.restore);
  ASSERT_TRUE(undone) << undone.error().debug_string();
  EXPECT_EQ(undone->status, OperationStatus::Succeeded) << undone->redacted_error.value_or("");
  EXPECT_EQ(h.repo.read("a, b.txt"), "changed\n");
}

TEST_P(OlderPathRows, ARunCutShortIsSettledAtTheNextStartWithItsPaths) {
  Params params;
  params.paths = std::vector<std::string>{"a, b.txt"};
  const OperationPreview preview = h.plan(h.request(OperationType::Discard, params));
  ASSERT_TRUE(preview.operation_id);
  store_parameters(h, *preview.operation_id, GetParam());
  {
    auto guard = h.o().journal().store().lock();
    ASSERT_TRUE(guard.has_value());
    auto stmt = app_store::Statement::prepare(guard->connection(),
                                              "UPDATE operations SET status = 'executing' WHERE id = ?1");
    ASSERT_TRUE(stmt.has_value() && stmt->bind(1, *preview.operation_id).has_value());
    ASSERT_TRUE(stmt->execute().has_value());
  }
  h.rebuild();
  auto recovered = h.o().journal().recover_incomplete();
  ASSERT_TRUE(recovered) << recovered.error().debug_string();
  ASSERT_EQ(recovered->size(), 1u);
  const OperationTransaction settled = h.stored(*preview.operation_id);
  EXPECT_EQ(settled.status, OperationStatus::RequiresIntervention);
  EXPECT_EQ(settled.input_parameters.paths, std::vector<std::string>{"a, b.txt"});
  EXPECT_EQ(h.repo.read("a, b.txt"), "changed\n");
}

// The text forms older pages and intents sent: the array written out, and
// names separated by commas (which cannot name a path with a comma).
INSTANTIATE_TEST_SUITE_P(OlderRows, OlderPathRows,
                         testing::Values(R"({"paths":"[\"a, b.txt\"]"})", R"({"paths":"[ \"a, b.txt\" ]"})"));

// A page retrying a plan may name the paths in either form: the request is
// the same one.
TEST(OlderPathText, TheSameRequestWithItsPathsInEitherFormIsOnePlan) {
  Harness h;
  h.repo.commit_file("a.txt", "one\n", "first");
  h.repo.write("a.txt", "changed\n");
  const OperationPreview first = h.plan(h.request(OperationType::Discard, {{"paths", R"(["a.txt"])"}}, "req-same"));
  Params listed;
  listed.paths = std::vector<std::string>{"a.txt"};
  const OperationPreview again = h.plan(h.request(OperationType::Discard, listed, "req-same"));
  EXPECT_EQ(again, first);
  listed.paths = std::vector<std::string>{"b.txt"};
  auto refused = h.o().plan(h.git(), h.repository_id, h.request(OperationType::Discard, listed, "req-same"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().what_happened(), "requestId was already used for a different operation plan payload");
}

TEST(OlderPathText, APlanRequestNamingPathsAsTextIsJournaledWithTheList) {
  Harness h;
  h.repo.commit_file("a.txt", "one\n", "first");
  h.repo.commit_file("b.txt", "two\n", "second");
  h.repo.write("a.txt", "changed\n");
  h.repo.write("b.txt", "changed\n");
  const OperationTransaction done = h.plan_and_execute(OperationType::Discard, {{"paths", "a.txt, b.txt"}});
  ASSERT_EQ(done.status, OperationStatus::Succeeded) << done.redacted_error.value_or("");
  EXPECT_EQ(stored_parameters(h, done.id), R"({"paths":["a.txt","b.txt"]})");
  EXPECT_EQ(done.input_parameters.paths, (std::vector<std::string>{"a.txt", "b.txt"}));
  EXPECT_EQ(h.repo.read("a.txt"), "one\n");
  EXPECT_EQ(h.repo.read("b.txt"), "two\n");
}

}  // namespace
}  // namespace orchestrator_test
