// The paths an operation works on are journaled as a JSON array among its
// parameters. Rows written before kept them as text inside a "paths" value
// (the array written out, or names separated by commas); those rows read
// into the same list.

#include <gtest/gtest.h>

#include "journal_test_support.hpp"

namespace {

using namespace journal_test;
using Paths = std::vector<std::string>;

TEST_F(JournalTest, PathsAreJournaledAsAnArray) {
  OperationTransaction t = planned("op-1");
  t.type = OperationType::Discard;
  t.input_parameters = {{"includeStaged", "true"}};
  t.input_parameters.paths = Paths{"b, c.txt", "dir/é.txt"};
  ASSERT_TRUE(journal().insert_operation(t, std::nullopt).has_value());
  EXPECT_EQ(text("SELECT input_parameters_json FROM operations"),
            R"({"includeStaged":"true","paths":["b, c.txt","dir/é.txt"]})");

  t.status = OperationStatus::Succeeded;
  ASSERT_TRUE(journal().update_operation(t).has_value());
  EXPECT_EQ(text("SELECT input_parameters_json FROM operations"),
            R"({"includeStaged":"true","paths":["b, c.txt","dir/é.txt"]})");

  auto read = journal().get("op-1");
  ASSERT_TRUE(read.has_value()) << read.error().what_happened();
  ASSERT_TRUE(read->has_value());
  EXPECT_EQ((*read)->input_parameters, t.input_parameters);
}

struct OlderPathsRow {
  const char* name;
  std::string parameters;  // the column as an older journal wrote it
  std::optional<Paths> paths;
  std::map<std::string, std::string> values;
};

class OlderPathRows : public JournalTest, public testing::WithParamInterface<OlderPathsRow> {};

TEST_P(OlderPathRows, ReadIntoTheListAndAreWrittenBackAsAnArray) {
  const OlderPathsRow& c = GetParam();
  sql_with(
      "INSERT INTO operations (id, repository_id, type, intent, initiator, origin, risk_level, preconditions_json, "
      "input_parameters_json, affected_refs_json, affected_paths_json, checkpoint_id, started_at, completed_at, "
      "validation_results_json, rollback_plan_json, status) VALUES ('op-old', 'repo-1', 'discard', 'Discard', "
      "'user', 'desktop', 'destructive', '[]', ?1, '[]', '[\"a.txt\"]', 'cap-1', '2024-05-01T10:00:00Z', "
      "'2024-05-01T10:00:05Z', '[]', '{\"available\":true,\"steps\":[]}', 'succeeded')",
      {c.parameters});

  auto read = journal().get("op-old");
  ASSERT_TRUE(read.has_value()) << read.error().what_happened();
  ASSERT_TRUE(read->has_value());
  EXPECT_EQ((*read)->input_parameters.paths, c.paths);
  EXPECT_EQ(static_cast<const Parameters::Values&>((*read)->input_parameters), c.values);

  // Written again, the row holds the list as an array.
  OperationTransaction again = **read;
  again.redacted_error = "noted";
  ASSERT_TRUE(journal().update_operation(again).has_value());
  EXPECT_EQ(text("SELECT input_parameters_json FROM operations"), git_domain::json::write_text(again.input_parameters));
  auto reread = journal().get("op-old");
  ASSERT_TRUE(reread.has_value() && reread->has_value());
  EXPECT_EQ((*reread)->input_parameters, (*read)->input_parameters);
}

const OlderPathsRow kOlderRows[] = {
    {"ArrayText", R"({"includeStaged":"true","paths":"[\"a.txt\",\"b, c.txt\"]"})", Paths{"a.txt", "b, c.txt"},
     {{"includeStaged", "true"}}},
    {"CommaText", R"({"paths":"a.txt, b.txt"})", Paths{"a.txt", "b.txt"}, {}},
    // Text that never named paths still reads: running it is refused later,
    // as it always was.
    {"TextNamingNoPath", R"({"paths":"[1]"})", std::nullopt, {{"paths", "[1]"}}},
};

INSTANTIATE_TEST_SUITE_P(Journal, OlderPathRows, testing::ValuesIn(kOlderRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
