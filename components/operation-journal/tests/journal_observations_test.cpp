// The engine's observations of an operation: journaled in their own column
// beside the caller's parameters, and read from the parameters in rows
// written before that column existed.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "journal_test_support.hpp"

namespace {

using namespace journal_test;
using ::testing::StartsWith;

// These tests check how a journal row keeps what the engine saw apart from what the caller asked
// for. A transaction from commit_planned is inserted or updated through the journal, the raw
// column text is checked with SQL, and get puts the transaction together again. A NULL
// observations column marks a row of the older shape, whose readings are then taken from the
// parameters. Such older values are read leniently, while damage in the observations column itself
// fails the whole read.
const std::string kHead(40, 'a');
const std::string kParent(40, 'b');
const std::string kTree(40, 'c');
const std::string kMade(40, 'd');

// The caller's staged paths are JSON text in the order b, a, while the observed list holds a, b.
// The two differ on purpose in form and order, so a test can tell if one were copied over the
// other or if the parameter text were parsed and written anew.
OperationTransaction commit_planned(std::string id) {
  OperationTransaction t = planned(std::move(id));
  t.type = OperationType::Commit;
  t.input_parameters = {{"message", "m"}, {"expectedStagedPaths", R"(["b.txt","a.txt"])"}};
  t.observations.head = kHead;
  t.observations.head_ref = "refs/heads/main";
  t.observations.staged_paths = std::vector<std::string>{"a.txt", "b.txt"};
  t.observations.tree = kTree;
  return t;
}

TEST_F(JournalTest, ObservationsAreJournaledApartFromTheParameters) {
  OperationTransaction t = commit_planned("op-1");
  ASSERT_TRUE(journal().insert_operation(t, std::nullopt).has_value());
  // The parameters are stored exactly as the caller gave them.
  EXPECT_EQ(text("SELECT input_parameters_json FROM operations"),
            R"({"expectedStagedPaths":"[\"b.txt\",\"a.txt\"]","message":"m"})");
  // Only the four observations that were set appear as keys. Fields left unset are omitted and not
  // written as null, so the text grows only with what was observed.
  EXPECT_EQ(text("SELECT observations_json FROM operations"),
            R"({"head":")" + kHead + R"(","headRef":"refs/heads/main","stagedPaths":["a.txt","b.txt"],"tree":")" +
                kTree + R"("})");

  // What the run learns is added by the update, and the parameters stay.
  t.status = OperationStatus::Succeeded;
  t.observations.generated_commit = kMade;
  // A ref mapped to nullopt is a result in its own right, a ref that has no commit, and it must
  // not be lost or turned into an empty string. The comparison of whole observations after the
  // read covers both entries.
  t.observations.result_refs = std::map<std::string, std::optional<std::string>>{
      {"refs/heads/main", kMade}, {"refs/heads/gone", std::nullopt}};
  ASSERT_TRUE(journal().update_operation(t).has_value());
  EXPECT_EQ(text("SELECT input_parameters_json FROM operations"),
            R"({"expectedStagedPaths":"[\"b.txt\",\"a.txt\"]","message":"m"})");

  auto read = journal().get("op-1");
  ASSERT_TRUE(read.has_value()) << read.error().what_happened();
  ASSERT_TRUE(read->has_value());
  EXPECT_EQ((*read)->input_parameters, t.input_parameters);
  EXPECT_EQ((*read)->observations, t.observations);
}

TEST_F(JournalTest, AnOperationThatObservedNothingReadsBackWithNothing) {
  // No observations are stored as an empty object and not as NULL. The difference matters because
  // NULL sends the reader to the parameters, where a caller's own values could then pass for
  // observations.
  ASSERT_TRUE(journal().insert_operation(planned("op-1"), std::nullopt).has_value());
  EXPECT_EQ(text("SELECT observations_json FROM operations"), "{}");
  auto read = journal().get("op-1");
  ASSERT_TRUE(read.has_value() && read->has_value());
  EXPECT_TRUE((*read)->observations.empty());
}

// A row as the journal wrote it before the observations had a column: the
// engine's readings sit among the parameters, in their text forms.
TEST_F(JournalTest, ARowOfTheOlderShapeReadsItsObservationsFromTheParameters) {
  // The texts carry the quirks a reader has to accept. The parents are separated by a comma with
  // blanks around it and end in a spare comma, yet must give exactly two entries. Each line of
  // resultRefs is a ref, a blank and a commit, with "-" for no commit. The \n inside the raw
  // string is a JSON escape, which becomes a line break only when the column is parsed.
  const std::string parameters =
      R"({"beforeHead":")" + kHead + R"(","beforeHeadRef":"refs/heads/main","beforeParents":")" + kParent +
      " , " + kHead + R"(,","expectedStagedPaths":"[\"a.txt\",\"b.txt\"]","expectedTree":")" + kTree +
      R"(","generatedCommitOid":")" + kMade + R"(","message":"m","resultRefs":"refs/heads/main )" + kMade +
      R"(\nrefs/heads/gone -\n","stashOid":"s1","leaseBasis":"l1","messageOnlyIndexTree":"t1"})";
  // The column list leaves out observations_json, so it stays NULL as in a row of the older shape.
  // Inserting through the journal would fill it and miss the fallback.
  sql_with(
      "INSERT INTO operations (id, repository_id, type, intent, initiator, origin, risk_level, preconditions_json, "
      "input_parameters_json, affected_refs_json, affected_paths_json, checkpoint_id, started_at, completed_at, "
      "validation_results_json, rollback_plan_json, status) VALUES ('op-old', 'repo-1', 'amend', 'Amend', 'user', "
      "'desktop', 'caution', '[]', ?1, ?2, '[\"a.txt\",\"b.txt\"]', 'cap-1', '2024-05-01T10:00:00Z', "
      "'2024-05-01T10:00:05Z', '[]', '{\"available\":true,\"steps\":[]}', 'succeeded')",
      {parameters, R"([{"ref":"refs/heads/main","before":")" + kHead + R"(","after":")" + kMade + R"("}])"});
  ASSERT_EQ(count("SELECT COUNT(*) FROM operations WHERE observations_json IS NULL"), 1);

  auto read = journal().get("op-old");
  ASSERT_TRUE(read.has_value()) << read.error().what_happened();
  ASSERT_TRUE(read->has_value());
  // This refers into the first read result, which must stay alive and unchanged until the last
  // comparison with the reread row.
  const Observations& seen = (*read)->observations;
  EXPECT_EQ(seen.head, kHead);
  EXPECT_EQ(seen.head_ref, "refs/heads/main");
  EXPECT_EQ(seen.parents, (std::vector<std::string>{kParent, kHead}));
  EXPECT_EQ(seen.staged_paths, (std::vector<std::string>{"a.txt", "b.txt"}));
  EXPECT_EQ(seen.tree, kTree);
  EXPECT_EQ(seen.message_only_index_tree, "t1");
  EXPECT_EQ(seen.lease_basis, "l1");
  EXPECT_EQ(seen.stash_oid, "s1");
  EXPECT_EQ(seen.generated_commit, kMade);
  EXPECT_EQ(seen.result_refs, (std::map<std::string, std::optional<std::string>>{{"refs/heads/gone", std::nullopt},
                                                                                  {"refs/heads/main", kMade}}));
  // The stored parameters read as they were stored.
  EXPECT_EQ((*read)->input_parameters.at("beforeHead"), kHead);
  // All eleven keys remain, including those that were also read as observations: the fallback
  // copies values and does not move them out.
  EXPECT_EQ((*read)->input_parameters.size(), 11u);

  // Written again, the row takes the new shape and keeps what it held.
  OperationTransaction again = **read;
  again.redacted_error = "noted";
  ASSERT_TRUE(journal().update_operation(again).has_value());
  EXPECT_EQ(count("SELECT COUNT(*) FROM operations WHERE observations_json IS NULL"), 0);
  auto reread = journal().get("op-old");
  ASSERT_TRUE(reread.has_value() && reread->has_value());
  EXPECT_EQ((*reread)->observations, seen);
}

TEST_F(JournalTest, AnOlderRowWithValuesThatDoNotReadLeavesThemOut) {
  ASSERT_TRUE(journal().insert_operation(planned("op-1"), std::nullopt).has_value());
  // Each value is judged alone. "a.txt" is no JSON array and "no-value-here" has no blank that
  // parts a ref from its value, so both observations stay unset, while beforeHead still reads as
  // "h".
  sql_with("UPDATE operations SET observations_json = NULL, input_parameters_json = ?1",
           {R"({"expectedStagedPaths":"a.txt","resultRefs":"no-value-here\n","beforeHead":"h"})"});
  auto read = journal().get("op-1");
  ASSERT_TRUE(read.has_value()) << read.error().what_happened();
  ASSERT_TRUE(read->has_value());
  EXPECT_EQ((*read)->observations.head, "h");
  EXPECT_FALSE((*read)->observations.staged_paths);
  EXPECT_FALSE((*read)->observations.result_refs);
}

TEST_F(JournalTest, DamagedObservationsFailTheReadNamingTheColumn) {
  ASSERT_TRUE(journal().insert_operation(commit_planned("op-1"), std::nullopt).has_value());
  // The text is valid JSON, but head is a number where a string is expected. A filled column gets
  // no lenient treatment and no fallback to the parameters.
  sql(R"(UPDATE operations SET observations_json = '{"head":1}')");
  auto read = journal().get("op-1");
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().code(), "KVR-STORE-0001");
  EXPECT_THAT(read.error().what_happened(), StartsWith("corrupt observations in operation op-1: "));
}

}  // namespace
