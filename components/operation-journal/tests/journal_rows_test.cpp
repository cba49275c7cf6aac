// Spreading a transaction over the journal's columns and putting it together
// again: round trips, lenient enumeration columns, strict JSON columns.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "journal_test_support.hpp"
#include "columns.hpp"

namespace {

using namespace journal_test;
using ::testing::StartsWith;

// These tests write a transaction through the journal, often damage single columns with SQL, and
// read it back to fix what each kind of column does with bad content. Enumeration texts that are
// not known fall back to a default, while JSON columns of the operation row fail the read with an
// error that names the column. Planned steps are stored by the insert and executed steps by a
// later update or write_steps, and the two are told apart by their phase. Command records are
// added one at a time and need the operation's id.
TEST_F(JournalTest, TransactionReadsBackAsWrittenExceptTheFieldsWithoutColumns) {
  OperationTransaction t = planned("op-1");
  t.recipe_version = "3";
  t.checkpoint_id = "cap-1";
  t.simulation_id = "sim-1";
  t.completed_at = "2024-05-01T10:05:00Z";
  t.redacted_error = "KVR-GIT-RUNTIME-0003: A Git command failed.";
  t.validation_results = {{"HEAD moved to the merge commit.", true}};
  t.change_set_id = "cs-1";
  t.progress = OperationProgress{100, "Needs review"};
  t.rollback_plan.checkpoint_id = "cap-1";
  t.rollback_plan.limitations = "Untracked files are not restored.";
  t.affected_refs.push_back({"refs/heads/new", std::nullopt, std::string(40, 'b')});
  ASSERT_TRUE(journal().insert_operation(t, std::nullopt).has_value());

  OperationStep done = step(1, "command", StepStatus::Completed, CancellationBehavior::SafeAnytime);
  done.redacted_command = "git merge --no-ff feature";
  done.started_at = "2024-05-01T10:01:00Z";
  done.completed_at = "2024-05-01T10:02:00Z";
  done.result_summary = "Merged.";
  t.executed_steps = {done};
  ASSERT_TRUE(journal().update_operation(t).has_value());
  // The last four fields are optional. Between them the two records hold each one both filled and
  // empty, so a value stored as zero or empty text in place of a missing one would show in the
  // comparison.
  CommandRecord record{{"git", "merge", "--no-ff", "feature"}, "/repo", "2.43.0", "native", 0, 1200, "ok", std::nullopt};
  CommandRecord killed{{"git", "gc"}, "/repo", "unknown", "native", std::nullopt, std::nullopt, std::nullopt, "x"};
  // The returned number counts up from 1 within this test, so value_or(0) turns a failed insert
  // into a plain mismatch.
  ASSERT_EQ(journal().insert_command_record("op-1", record).value_or(0), 1u);
  ASSERT_EQ(journal().insert_command_record("op-1", killed).value_or(0), 2u);

  auto read = journal().get("op-1");
  ASSERT_TRUE(read.has_value()) << read.error().what_happened();
  ASSERT_TRUE(read->has_value());
  OperationTransaction expected = t;
  // The change set id and the progress have no column, so they are set before the insert and
  // expected to be lost. A field that gains a column must be taken out of this list.
  expected.change_set_id.reset();
  expected.progress.reset();
  // Updating the transaction did not write these. They come from the separate inserts and are read
  // in the order they were added.
  expected.command_records = {record, killed};
  EXPECT_EQ(**read, expected);
}

TEST_F(JournalTest, ColumnsHoldPlainEnumerationTextsAndCompactJson) {
  ASSERT_TRUE(journal().insert_operation(planned("op-1"), std::nullopt).has_value());
  EXPECT_EQ(text("SELECT type || ' ' || initiator || ' ' || origin || ' ' || risk_level || ' ' || status FROM operations"),
            "merge user desktop caution awaiting-confirmation");
  // Parameter values are strings, so false is stored in quotes. Stored texts are compared as they
  // are, which makes key order and the lack of blanks part of what is checked.
  EXPECT_EQ(text("SELECT input_parameters_json FROM operations"), R"({"force":"false","ref":"feature"})");
  // The ref has no after value, so the key is left out and not written as null.
  EXPECT_EQ(text("SELECT affected_refs_json FROM operations"),
            R"([{"ref":"refs/heads/main","before":")" + std::string(40, 'a') + R"("}])");
  EXPECT_EQ(text("SELECT rollback_plan_json FROM operations"),
            R"({"available":true,"steps":["Restore the checkpoint."]})");
  // The insert alone wrote these rows, all in the planned phase and numbered from 1. Each step
  // keeps its own cancellation behavior, as the third one shows.
  EXPECT_EQ(text("SELECT group_concat(phase || ':' || sequence || ':' || status || ':' || cancellation_behavior, ' ') "
                 "FROM operation_steps"),
            "planned:1:pending:safe-before-start planned:2:pending:safe-before-start "
            "planned:3:pending:non-cancellable");
  EXPECT_EQ(count("SELECT COUNT(*) FROM operations WHERE plan_json IS NULL AND cancellation_requested = 0"), 1);
}

TEST_F(JournalTest, EveryStatusReadsBackAsItself) {
  // The loop runs over the table that pairs values with texts, so a status added there is covered
  // without a change here. The text is also used in the id, which keeps the ids distinct in one
  // database.
  for (const auto& entry : operation_status_table) {
    OperationTransaction t = planned("op-" + std::string(entry.text));
    t.status = entry.value;
    ASSERT_TRUE(journal().insert_operation(t, std::nullopt).has_value());
    auto read = journal().get(t.id);
    ASSERT_TRUE(read.has_value() && read->has_value());
    EXPECT_EQ((*read)->status, entry.value) << entry.text;
    EXPECT_EQ(operation_journal::operation_status_string(entry.value), entry.text);
  }
}

// One case stores a text in one column and then asks a predicate about the whole transaction, so
// cases for different fields can share one test body.
struct LenientCase {
  std::string name;
  std::string column;
  std::string stored;
  std::function<bool(const OperationTransaction&)> check;
};

// Test names carry the case name; this keeps ctest listings readable.
void PrintTo(const LenientCase& c, std::ostream* os) { *os << c.name; }

class JournalLenientColumns : public JournalTest, public ::testing::WithParamInterface<LenientCase> {};

TEST_P(JournalLenientColumns, DamagedEnumerationTextsFallBackToTheirDefault) {
  // Each enumeration starts at a value other than its fallback, for instance ForcePush where
  // damage gives Commit. If the starting value were the fallback, a case could pass although the
  // damaged text was never read. The stored text is bound as a parameter, but a column name cannot
  // be bound and is joined into the statement.
  OperationTransaction t = planned("op-1");
  t.type = OperationType::ForcePush;
  t.initiator = Initiator::Agent;
  t.origin = OperationOrigin::Api;
  t.risk_level = RiskLevel::Destructive;
  t.status = OperationStatus::Executing;
  ASSERT_TRUE(journal().insert_operation(t, std::nullopt).has_value());
  // The column name comes from the test's own table of cases.
  sql_with("UPDATE operations SET " + GetParam().column + " = ?1", {GetParam().stored});
  auto read = journal().get("op-1");
  ASSERT_TRUE(read.has_value()) << read.error().what_happened();
  ASSERT_TRUE(read->has_value());
  EXPECT_TRUE(GetParam().check(**read));
}

// Texts must match whole and exactly: another case, a leading blank or an added quote all make
// force-push unknown, and the type becomes Commit. An unknown status reads as Failed, so a damaged
// row does not look as if it were still running. StatusKnown and EmptyParameters hold good values
// and show that the update itself takes effect.
INSTANTIATE_TEST_SUITE_P(
    Cases, JournalLenientColumns,
    ::testing::Values(
        LenientCase{"TypeOtherCase", "type", "Force-Push", [](auto& t) { return t.type == OperationType::Commit; }},
        LenientCase{"TypeWithBlank", "type", " force-push", [](auto& t) { return t.type == OperationType::Commit; }},
        LenientCase{"TypeDisplayName", "type", "ForcePush", [](auto& t) { return t.type == OperationType::Commit; }},
        LenientCase{"TypeWithQuote", "type", "force-push\"", [](auto& t) { return t.type == OperationType::Commit; }},
        LenientCase{"StatusUnknown", "status", "paused", [](auto& t) { return t.status == OperationStatus::Failed; }},
        LenientCase{"RiskEmpty", "risk_level", "", [](auto& t) { return t.risk_level == RiskLevel::Safe; }},
        LenientCase{"InitiatorUnknown", "initiator", "robot", [](auto& t) { return t.initiator == Initiator::User; }},
        LenientCase{"OriginUnknown", "origin", "cli",
                    [](auto& t) { return t.origin == OperationOrigin::Desktop; }},
        LenientCase{"StatusKnown", "status", "validating",
                    [](auto& t) { return t.status == OperationStatus::Validating; }},
        LenientCase{"EmptyParameters", "input_parameters_json", "{}",
                    [](auto& t) { return t.input_parameters.empty(); }}),
    [](const auto& info) { return info.param.name; });

// Columns is a list because one case damages two of them to see which is reported. The message is
// only a prefix, so a case can leave out the wording of the JSON parser.
struct CorruptCase {
  std::string name;
  std::vector<std::pair<std::string, std::string>> columns;  // column, stored text
  std::string message_prefix;
};

// Test names carry the case name; this keeps ctest listings readable.
void PrintTo(const CorruptCase& c, std::ostream* os) { *os << c.name; }

class JournalCorruptColumns : public JournalTest, public ::testing::WithParamInterface<CorruptCase> {};

TEST_P(JournalCorruptColumns, DamagedJsonFailsTheReadNamingTheFirstColumn) {
  ASSERT_TRUE(journal().insert_operation(planned("op-1"), std::nullopt).has_value());
  // The columns are damaged in the order given, before the one read that follows.
  for (const auto& [column, stored] : GetParam().columns) {
    sql_with("UPDATE operations SET " + column + " = ?1", {stored});
  }
  auto read = journal().get("op-1");
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().code(), "KVR-STORE-0001");
  EXPECT_THAT(read.error().what_happened(), StartsWith(GetParam().message_prefix));
}

// FirstDamageReported damages the refs first and the preconditions second, yet the preconditions
// are named, so the order of reading decides and not the order of damage. PreconditionsObject and
// PathsNumbers are valid JSON of the wrong shape, RefsTruncated does not parse, and empty text is
// an error and not a missing plan.
INSTANTIATE_TEST_SUITE_P(
    Cases, JournalCorruptColumns,
    ::testing::Values(
        CorruptCase{"PreconditionsObject",
                    {{"preconditions_json", "{}"}},
                    "corrupt preconditions in operation op-1: invalid type: map, expected a sequence"},
        CorruptCase{"FirstDamageReported",
                    {{"affected_refs_json", "nope"}, {"preconditions_json", "{}"}},
                    "corrupt preconditions in operation op-1: "},
        CorruptCase{"ParameterNumber",
                    {{"input_parameters_json", R"({"force":1})"}},
                    "corrupt input parameters in operation op-1: invalid type: integer `1`, expected a string"},
        CorruptCase{"RefsTruncated", {{"affected_refs_json", "[{"}}, "corrupt affected refs in operation op-1: "},
        CorruptCase{"PathsNumbers", {{"affected_paths_json", "[1]"}}, "corrupt affected paths in operation op-1: "},
        CorruptCase{"ValidationMissingField",
                    {{"validation_results_json", R"([{"description":"x"}])"}},
                    "corrupt validation results in operation op-1: missing field `passed`"},
        CorruptCase{"RollbackEmptyText", {{"rollback_plan_json", ""}}, "corrupt rollback plan in operation op-1: "}),
    [](const auto& info) { return info.param.name; });

TEST_F(JournalTest, AJsonColumnThatHoldsNoTextReadsAsEmptyAndSoAsCorrupt) {
  ASSERT_TRUE(journal().insert_operation(planned("op-1"), std::nullopt).has_value());
  // Bytes instead of text: the row still reads, the column as empty text.
  sql("UPDATE operations SET preconditions_json = X'5B5D', intent = X'41'");
  // Both columns hold bytes, but only the preconditions fail, because empty text is no valid JSON.
  // The intent is plain text with nothing to parse, so it gives no error of its own.
  auto read = journal().get("op-1");
  ASSERT_FALSE(read.has_value());
  EXPECT_THAT(read.error().what_happened(), StartsWith("corrupt preconditions in operation op-1: "));
}

TEST_F(JournalTest, StepRowsReadLenientlyButAStepColumnOfTheWrongTypeFails) {
  ASSERT_TRUE(journal().insert_operation(planned("op-1"), std::nullopt).has_value());
  // Index 1 below is the step with sequence 2. It was stored as safe-before-start, so reading it
  // as SafeAnytime shows the default at work and not the old value.
  sql("UPDATE operation_steps SET status = 'done', cancellation_behavior = 'whenever' WHERE sequence = 2");
  auto read = journal().get("op-1");
  ASSERT_TRUE(read.has_value() && read->has_value());
  EXPECT_EQ((*read)->planned_steps[1].status, StepStatus::Pending);
  EXPECT_EQ((*read)->planned_steps[1].cancellation_behavior, CancellationBehavior::SafeAnytime);

  // An unknown text in a step is forgiven, but a value of the wrong storage type is not: bytes in
  // step_type or text in sequence fail the whole operation's read.
  for (const char* damage : {"UPDATE operation_steps SET step_type = X'41' WHERE sequence = 1",
                             "UPDATE operation_steps SET sequence = 'first' WHERE sequence = 1"}) {
    SCOPED_TRACE(damage);
    // Each round starts from a single new step, so damage from the round before cannot cause the
    // failure.
    sql("DELETE FROM operation_steps");
    ASSERT_TRUE(journal().write_steps("op-1", {step(1, "command")}).has_value());
    // Steps written by write_steps belong to the executed phase. Changing the phase puts the
    // damaged row among the planned steps, so the failure is met while those are read.
    sql("UPDATE operation_steps SET phase = 'planned'");
    sql(damage);
    auto broken = journal().get("op-1");
    ASSERT_FALSE(broken.has_value());
    EXPECT_THAT(broken.error().what_happened(), StartsWith("cannot read steps: "));
  }
}

TEST_F(JournalTest, StepsComeInSequenceOrderAndPhasesNeverMix) {
  OperationTransaction t = planned("op-1");
  // The steps are given as 3, 1, 2, so neither the order of the list nor the order of insertion
  // would give a, b, c. The executed steps use the numbers 1 and 2 again, which shows that a
  // sequence number is unique only within its phase.
  t.planned_steps = {step(3, "c"), step(1, "a"), step(2, "b")};
  ASSERT_TRUE(journal().insert_operation(t, std::nullopt).has_value());
  ASSERT_TRUE(journal().write_steps("op-1", {step(2, "y", StepStatus::Started), step(1, "x", StepStatus::Completed)})
                  .has_value());
  auto planned_steps = journal().read_steps("op-1", operation_journal::StepPhase::Planned);
  auto executed_steps = journal().read_steps("op-1", operation_journal::StepPhase::Executed);
  ASSERT_TRUE(planned_steps.has_value() && executed_steps.has_value());
  std::vector<std::string> planned_types, executed_types;
  for (const auto& s : *planned_steps) planned_types.push_back(s.step_type);
  for (const auto& s : *executed_steps) executed_types.push_back(s.step_type);
  EXPECT_THAT(planned_types, ::testing::ElementsAre("a", "b", "c"));
  EXPECT_THAT(executed_types, ::testing::ElementsAre("x", "y"));
}

TEST_F(JournalTest, CommandRecordWithDamagedArgumentsKeepsItsOtherFields) {
  ASSERT_TRUE(journal().insert_operation(planned("op-1"), std::nullopt).has_value());
  CommandRecord record{{"git", "status"}, "/repo", "2.43.0", "native", -9, 12, "out", "err"};
  ASSERT_TRUE(journal().insert_command_record("op-1", record).has_value());
  // The arguments are a JSON column too, but here damage empties the list and the record is still
  // returned. This differs from the JSON columns of the operation row, where it would fail the
  // read.
  sql("UPDATE command_records SET argv_json = 'git status'");
  auto records = journal().read_command_records("op-1");
  ASSERT_TRUE(records.has_value());
  ASSERT_EQ(records->size(), 1u);
  CommandRecord expected = record;
  // Only the arguments are lost. The negative exit value and both output texts must come back
  // unchanged.
  expected.argv.clear();
  EXPECT_EQ((*records)[0], expected);
}

TEST(JournalColumns, StatusTextsParseExactlyOrFailWithTheQuotedText) {
  using operation_journal::parse_operation_status;
  EXPECT_EQ(parse_operation_status("executing", "op").value(), OperationStatus::Executing);
  // The strict parser returns an error where reading a row would fall back to Failed. The text
  // holds a quote and a backslash, and the message shows it as a quoted string with both escaped,
  // so the exact stored value can be read from it.
  auto bad = parse_operation_status("Exec\"uting\\", "op-7");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().what_happened(), R"(operation op-7 has an unknown lifecycle status "Exec\"uting\\")");
  // A trailing blank is not trimmed, and empty text is no status. Callers of this form get an
  // empty result and choose the default themselves.
  EXPECT_FALSE(operation_journal::parse_json_string<OperationStatus>("executing ").has_value());
  EXPECT_FALSE(operation_journal::parse_json_string<OperationStatus>("").has_value());
}

}  // namespace
