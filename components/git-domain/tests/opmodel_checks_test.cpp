// Ref movements, preconditions, validation results and rollback plans: the
// small records stored as JSON columns and read back strictly.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "git_domain/operations/precondition.hpp"
#include "git_domain/operations/ref_movement.hpp"
#include "git_domain/operations/rollback_plan.hpp"

namespace {

using namespace git_domain::operations;
using git_domain::json::Json;
using git_domain::json::read_text;
using git_domain::json::read_value;
using git_domain::json::write_text;

TEST(OpmodelChecks, WrittenForms) {
  // An unset side of a movement is left out and not written as null. A ref with only "after" reads
  // as created, and one with only "before" as deleted.
  EXPECT_EQ(write_text(RefMovement{"HEAD", std::nullopt, std::nullopt}), R"({"ref":"HEAD"})");
  EXPECT_EQ(write_text(RefMovement{"refs/heads/new", std::nullopt, "abc"}), R"({"ref":"refs/heads/new","after":"abc"})");
  EXPECT_EQ(write_text(RefMovement{"refs/heads/old", "abc", std::nullopt}), R"({"ref":"refs/heads/old","before":"abc"})");
  // The expected text is a raw string, so its backslashes are real characters: the quotes and the
  // newline in the description must come out as JSON escapes.
  EXPECT_EQ(write_text(std::vector<Precondition>{{"Clean \"tree\"\n", true}}),
            R"([{"description":"Clean \"tree\"\n","satisfied":true}])");
  EXPECT_EQ(write_text(std::vector<ValidationResult>{}), "[]");
  EXPECT_EQ(write_text(ValidationResult{"HEAD moved", false}), R"({"description":"HEAD moved","passed":false})");
  // A default plan is unavailable and has no steps, but steps is still written because reading a
  // plan back requires that key.
  EXPECT_EQ(write_text(RollbackPlan{}), R"({"available":false,"steps":[]})");
  EXPECT_EQ(write_text(RollbackPlan{true, "cap-1", "2024-06-01T00:00:00Z", {"a", "b"}, "none"}),
            R"({"available":true,"checkpointId":"cap-1","retentionUntil":"2024-06-01T00:00:00Z","steps":["a","b"],)"
            R"("limitations":"none"})");
}

TEST(OpmodelChecks, GoodReads) {
  auto bare = read_text<RefMovement>(R"({"ref":"HEAD"})");
  ASSERT_TRUE(bare);
  EXPECT_EQ(*bare, (RefMovement{"HEAD", std::nullopt, std::nullopt}));

  // Null and a missing key read as the same empty optional, and keys may come in any order.
  // Writing the value again drops the null, so the text of a stored record may change on a round
  // trip while its meaning does not.
  auto null_before = read_text<RefMovement>(R"({"before":null,"ref":"HEAD","after":"b"})");
  ASSERT_TRUE(null_before);
  EXPECT_FALSE(null_before->before);
  EXPECT_EQ(write_text(*null_before), R"({"ref":"HEAD","after":"b"})");

  // Unknown keys are skipped together with whatever is nested in them, so a record with extra keys
  // can still be read.
  auto unknown = read_text<Precondition>(R"({"extra":[1,{"x":[]}],"description":"d","satisfied":true})");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(*unknown, (Precondition{"d", true}));

  // Records may also be arrays, with the values in member order and no names.
  auto array_form = read_text<Precondition>(R"(["d",false])");
  ASSERT_TRUE(array_form);
  EXPECT_EQ(*array_form, (Precondition{"d", false}));

  auto ref_array = read_text<RefMovement>(R"(["HEAD",null,"b"])");
  ASSERT_TRUE(ref_array);
  EXPECT_EQ(*ref_array, (RefMovement{"HEAD", std::nullopt, "b"}));

  // Blanks, tabs and line ends around the value are accepted; any other text after it is refused,
  // as the "list then text" row shows.
  auto empty_list = read_text<std::vector<ValidationResult>>(" [] \r\n\t");
  ASSERT_TRUE(empty_list);
  EXPECT_TRUE(empty_list->empty());

  auto plan = read_text<RollbackPlan>(R"({"steps":[],"available":false,"limitations":null})");
  ASSERT_TRUE(plan);
  EXPECT_EQ(*plan, RollbackPlan{});
  EXPECT_EQ(write_text(*plan), R"({"available":false,"steps":[]})");

  // The array form needs all five places, with null for each unset optional. Leaving out the last
  // null is an error, not a shorter way of writing the plan.
  auto plan_array = read_text<RollbackPlan>(R"([true,null,null,["s"],null])");
  ASSERT_TRUE(plan_array);
  EXPECT_EQ(*plan_array, (RollbackPlan{true, std::nullopt, std::nullopt, {"s"}, std::nullopt}));
}

// read is a stored call, so the reading happens inside the test and not while the table is built.
// what only labels a failing row.
struct BadRead {
  const char* what;
  std::function<std::optional<git_domain::json::ReadError>()> read;
  const char* message;
};

template <class T>
std::function<std::optional<git_domain::json::ReadError>()> from_text(const char* text) {
  // The lambda hides T, which lets one table hold reads of different record types. An empty result
  // means the read succeeded, and the test treats that as a failure. Only the pointer is captured,
  // so text must outlive the table, as string literals do.
  return [text]() -> std::optional<git_domain::json::ReadError> {
    auto r = read_text<T>(text);
    if (r) return std::nullopt;
    return r.error();
  };
}

template <class T>
std::function<std::optional<git_domain::json::ReadError>()> from_value(const char* text) {
  return [text]() -> std::optional<git_domain::json::ReadError> {
    // The text is parsed into a tree before the record is read, so positions are gone and the
    // messages carry no line or column. It also changes which error appears: a four-element
    // RefMovement array is "invalid length 4" here but "trailing characters" from text.
    auto r = read_value<T>(Json::parse(text));
    if (r) return std::nullopt;
    return r.error();
  };
}

class OpmodelCheckRefusals : public ::testing::TestWithParam<BadRead> {};

TEST_P(OpmodelCheckRefusals, ExactMessages) {
  auto error = GetParam().read();
  // Stops here when the read went through, since the next line dereferences the error.
  ASSERT_TRUE(error.has_value()) << GetParam().what;
  EXPECT_EQ(error->to_string(), GetParam().message) << GetParam().what;
}

// The wording is compared exactly, position included, with columns counted from 1. In
// {"ref":"a","ref":"a"} column 16 is the closing quote of the second key, so the duplicate is
// refused before its value is read. A missing key shows only at the closing brace, column 19 of
// {"description":"d"}. That is why {"satisfied":"yes"} reports the wrong type at column 18 and not
// the missing description.
INSTANTIATE_TEST_SUITE_P(
    Cases, OpmodelCheckRefusals,
    ::testing::Values(
        BadRead{"ref twice", from_text<RefMovement>(R"({"ref":"a","ref":"a"})"),
                "duplicate field `ref` at line 1 column 16"},
        BadRead{"precondition without satisfied", from_text<Precondition>(R"({"description":"d"})"),
                "missing field `satisfied` at line 1 column 19"},
        BadRead{"precondition without description", from_text<Precondition>(R"({"satisfied":true})"),
                "missing field `description` at line 1 column 18"},
        BadRead{"type error before missing key", from_text<Precondition>(R"({"satisfied":"yes"})"),
                "invalid type: string \"yes\", expected a boolean at line 1 column 18"},
        BadRead{"short precondition array", from_text<Precondition>(R"(["d"])"),
                "invalid length 1, expected struct Precondition with 2 elements at line 1 column 5"},
        BadRead{"short ref array", from_text<RefMovement>(R"(["HEAD"])"),
                "invalid length 1, expected struct RefMovement with 3 elements at line 1 column 8"},
        BadRead{"long ref array from text", from_text<RefMovement>(R"(["HEAD",null,null,"x"])"),
                "trailing characters at line 1 column 21"},
        BadRead{"long ref array from value", from_value<RefMovement>(R"(["HEAD",null,null,"x"])"),
                "invalid length 4, expected fewer elements in array"},
        BadRead{"passed as text", from_text<ValidationResult>(R"({"description":"d","passed":"true"})"),
                "invalid type: string \"true\", expected a boolean at line 1 column 34"},
        BadRead{"not a record", from_value<ValidationResult>("5"),
                "invalid type: integer `5`, expected struct ValidationResult"},
        BadRead{"null list", from_text<std::vector<RefMovement>>("null"),
                "invalid type: null, expected a sequence at line 1 column 4"},
        BadRead{"list then text", from_text<std::vector<RefMovement>>("[] []"),
                "trailing characters at line 1 column 4"},
        BadRead{"bad element", from_text<std::vector<RefMovement>>(R"([{"ref":"a"},{"before":"b"}])"),
                "missing field `ref` at line 1 column 27"},
        BadRead{"plan without steps", from_text<RollbackPlan>(R"({"available":false})"),
                "missing field `steps` at line 1 column 19"},
        BadRead{"plan with null steps", from_value<RollbackPlan>(R"({"available":true,"steps":null})"),
                "invalid type: null, expected a sequence"},
        BadRead{"short plan array", from_text<RollbackPlan>(R"([true,null,null,[]])"),
                "invalid length 4, expected struct RollbackPlan with 5 elements at line 1 column 19"},
        BadRead{"plan as text", from_value<RollbackPlan>(R"("plan")"),
                "invalid type: string \"plan\", expected struct RollbackPlan"}));

TEST(OpmodelChecks, Equality) {
  const std::vector<RefMovement> a{{"HEAD", "1", "2"}, {"refs/heads/x", std::nullopt, "3"}};
  // The same two movements in reverse order make a different list, so callers that do not care
  // about order must sort first.
  const std::vector<RefMovement> b{a[1], a[0]};
  EXPECT_NE(a, b);
  // An empty string is a value and does not equal an unset optional, even though both could look
  // like "nothing before".
  EXPECT_NE((RefMovement{"HEAD", std::nullopt, "2"}), (RefMovement{"HEAD", "", "2"}));
  RollbackPlan p{true, "cap", "2024-01-01T00:00:00Z", {"one", "two"}, std::nullopt};
  RollbackPlan later = p;
  later.retention_until = "2024-01-02T00:00:00Z";
  EXPECT_NE(p, later);
  RollbackPlan swapped = p;
  // Steps are compared in order as well, so a plan with the same steps swapped is a different
  // plan.
  std::swap(swapped.steps[0], swapped.steps[1]);
  EXPECT_NE(p, swapped);
}

}  // namespace
