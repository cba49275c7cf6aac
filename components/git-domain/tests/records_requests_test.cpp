/*
 * Pins how two requests, a partial-diff selection and a conflict resolution, are read from JSON,
 * down to the exact error messages. The partial-diff table starts from one valid text and swaps a
 * single piece in each case, while the resolution table pastes a value into a fixed request and
 * reads it both as text and as an in-memory value. Accepted forms mostly go through expect_golden,
 * which writes the record, reads the text back and writes it again. Another test covers the size
 * limit and the error wrapping of the partial-diff parameter.
 */
#include <gtest/gtest.h>

#include "git_domain/conflict.hpp"
#include "git_domain/partial_diff.hpp"
#include "records_test_support.hpp"

namespace {

using namespace git_domain;
using git_domain::json::read_text;
using records_test::expect_golden;

// Must stay in the writer's compact form and key order, because expect_golden compares it byte for
// byte. The table cases also search it for their pieces. The indexes 0 and 4294967295 are the two
// ends of the u32 range, and the second selection shows that an empty index list is valid.
constexpr std::string_view kPartial =
    R"({"path":"src/a b.c","staged":false,"expectedStateToken":"v1:unstaged:unborn:t:missing",)"
    R"("selections":[{"hunkId":"h0","lineIndexes":[0,4294967295]},{"hunkId":"h1","lineIndexes":[]}]})";

TEST(PartialDiffJson, ReadsEveryField) {
  const PartialDiffMutationRequest expected{
      "src/a b.c", false, "v1:unstaged:unborn:t:missing", {{"h0", {0, 4294967295u}}, {"h1", {}}}};
  expect_golden(expected, kPartial);
  // Line ending and blanks after the value are accepted.
  auto trailing = read_text<PartialDiffMutationRequest>(std::string(kPartial) + " \t\r\n");
  ASSERT_TRUE(trailing) << trailing.error().to_string();
  EXPECT_EQ(*trailing, expected);
}

// `from` is replaced once by `to` in kPartial. `message` is the expected reader message, or "ok"
// when the edited text must still be read.
struct PartialCase {
  const char* name;
  std::string from;
  std::string to;
  const char* message;
};

class PartialDiffReader : public ::testing::TestWithParam<PartialCase> {};

TEST_P(PartialDiffReader, ExactMessages) {
  // A copy is needed since kPartial is a constant view that can't be edited.
  std::string text(kPartial);
  const auto at = text.find(GetParam().from);
  // Has to stop the test, not just record a failure: with npos the replace below would throw
  // std::out_of_range.
  ASSERT_NE(at, std::string::npos) << GetParam().from;
  text.replace(at, GetParam().from.size(), GetParam().to);
  auto r = read_text<PartialDiffMutationRequest>(text);
  // Compares the bare message, without the line and column that `to_string` adds for text, so the
  // table holds no positions.
  EXPECT_EQ(r ? std::string("ok") : r.error().message, GetParam().message) << text;
}

// The wording depends on what went wrong: -1 and 4294967296 are integers outside u32 and give
// "invalid value", while 1.5 is another kind of number and gives "invalid type". Unknown keys are
// skipped even when their value is nested. SelectionsNotList moves the start of the real list
// under the key `other`, so the rest of kPartial still closes properly and the map is the only
// problem.
INSTANTIATE_TEST_SUITE_P(
    Cases, PartialDiffReader,
    ::testing::Values(
        PartialCase{"ExtraKeys", R"("staged")", R"("note":[1,{}],"staged")", "ok"},
        PartialCase{"SecondValue", R"(]}]})", R"(]}]} {})", "trailing characters"},
        PartialCase{"SelectionWithoutLines", R"({"hunkId":"h1","lineIndexes":[]})", R"({"hunkId":"h1"})",
                    "missing field `lineIndexes`"},
        PartialCase{"WithoutToken", R"("expectedStateToken":"v1:unstaged:unborn:t:missing",)", "",
                    "missing field `expectedStateToken`"},
        PartialCase{"StagedAsText", R"("staged":false)", R"("staged":"false")",
                    "invalid type: string \"false\", expected a boolean"},
        PartialCase{"PathNumber", R"("path":"src/a b.c")", R"("path":5)", "invalid type: integer `5`, expected a string"},
        PartialCase{"NegativeIndex", "[0,4294967295]", "[-1]", "invalid value: integer `-1`, expected u32"},
        PartialCase{"FractionalIndex", "[0,4294967295]", "[1.5]", "invalid type: floating point `1.5`, expected u32"},
        PartialCase{"IndexTooLarge", "[0,4294967295]", "[4294967296]",
                    "invalid value: integer `4294967296`, expected u32"},
        PartialCase{"SelectionsTwice", R"("selections")", R"("selections":[],"selections")",
                    "duplicate field `selections`"},
        PartialCase{"HunkIdTwice", R"({"hunkId":"h0",)", R"({"hunkId":"h0","hunkId":"h2",)", "duplicate field `hunkId`"},
        PartialCase{"SelectionsNotList", R"("selections":[{"hunkId":"h0","lineIndexes":[0,4294967295]},)",
                    R"("selections":{},"other":[{"hunkId":"h0","lineIndexes":[0,4294967295]},)",
                    "invalid type: map, expected a sequence"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PartialDiffParameter, BoundsAndWrappedReaderErrors) {
  const std::string bound_error = "partialDiff must be a bounded partial-diff selection request";
  // Empty input is refused with the same message as oversized input, not with a JSON syntax error.
  auto empty = read_partial_diff_parameter("");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().code(), "KVR-OPERATION-0002");
  EXPECT_EQ(empty.error().what_happened(), bound_error);

  std::string at_bound(kPartial);
  // Pads the valid request with spaces to exactly the limit. Blanks after the value are allowed,
  // so this succeeds and shows that the limit itself is included; the single space added next tips
  // it over.
  at_bound.resize(kMaxPartialDiffParameterBytes, ' ');
  auto largest = read_partial_diff_parameter(at_bound);
  ASSERT_TRUE(largest) << largest.error().what_happened();
  EXPECT_EQ(largest->selections.size(), 2u);

  at_bound.push_back(' ');
  auto too_large = read_partial_diff_parameter(at_bound);
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error().what_happened(), bound_error);

  // Within the size limit but lacking `selections`, so the reader's own message appears behind a
  // prefix. Column 51 is the closing brace, the point at which the reader knows that the key isn't
  // coming.
  auto unreadable = read_partial_diff_parameter(R"({"path":"a","staged":true,"expectedStateToken":"t"})");
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().code(), "KVR-OPERATION-0002");
  EXPECT_EQ(unreadable.error().what_happened(),
            "partialDiff is invalid: missing field `selections` at line 1 column 51");
}

// ---- conflict resolution --------------------------------------------------------

struct ResolutionCase {
  const char* name;
  const char* resolution;  // the value of "resolution"
  // Decides which branch the test takes: a value means the request must be read and equal it,
  // nullopt means it must be refused with `message`.
  std::optional<ConflictResolution> expected;
  const char* message;  // when refused
};

class ConflictResolutionReader : public ::testing::TestWithParam<ResolutionCase> {};

// Both ways of reading must agree, on the result when accepted and on the bare message when
// refused. Repeated keys are the exception, as they are visible only in the text.
TEST_P(ConflictResolutionReader, FromTextAndValue) {
  const std::string text =
      std::string(R"({"path":"a.txt","expectedStateToken":"v1:x","resolution":)") + GetParam().resolution + "}";
  auto from_text = read_text<ConflictResolutionRequest>(text);
  // Taken from the expected message, so a case about repeated keys must have the word "duplicate"
  // in its message or the in-memory check will run and fail.
  const bool has_duplicate = std::string(GetParam().message).find("duplicate") != std::string::npos;
  auto from_value = git_domain::json::read_value<ConflictResolutionRequest>(git_domain::json::Value::parse(text));
  if (GetParam().expected) {
    ASSERT_TRUE(from_text) << from_text.error().to_string();
    // The extra parentheses keep the commas inside the braces from being taken as macro argument
    // separators.
    EXPECT_EQ(*from_text, (ConflictResolutionRequest{"a.txt", "v1:x", *GetParam().expected}));
    ASSERT_TRUE(from_value) << from_value.error().to_string();
    EXPECT_EQ(*from_value, *from_text);
  } else {
    ASSERT_FALSE(from_text);
    EXPECT_EQ(from_text.error().message, GetParam().message);
    // An in-memory value keeps only the last of repeated keys.
    if (!has_duplicate) {
      ASSERT_FALSE(from_value);
      EXPECT_EQ(from_value.error().message, GetParam().message);
    }
  }
}

constexpr const char* kKinds = "expected one of `write`, `delete`, `use-ours`, `use-theirs`, `stage-existing`";

// KindAfterContent shows that content may come before the kind that gives it meaning, and that an
// empty content counts as present. Content is checked only for `write`: with `use-ours` a number,
// and even a repeated key, is ignored, while the same repetition under `write` is a duplicate.
// Kinds match exactly, so `Write` and `use_ours` are refused. In the raw strings `\n` is a JSON
// escape, which the reader turns into the newline of the expected value.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConflictResolutionReader,
    ::testing::Values(
        ResolutionCase{"Write", R"({"kind":"write","content":"x\n"})", WriteResolution{"x\n"}, ""},
        ResolutionCase{"KindAfterContent", R"({"content":"","kind":"write"})", WriteResolution{""}, ""},
        ResolutionCase{"Delete", R"({"kind":"delete"})", DeleteResolution{}, ""},
        ResolutionCase{"UseOursIgnoresContent", R"({"kind":"use-ours","content":5,"content":null})",
                       UseOursResolution{}, ""},
        ResolutionCase{"UseTheirs", R"({"kind":"use-theirs"})", UseTheirsResolution{}, ""},
        ResolutionCase{"StageExisting", R"({"x":1,"kind":"stage-existing"})", StageExistingResolution{}, ""},
        ResolutionCase{"WriteWithoutContent", R"({"kind":"write"})", std::nullopt, "missing field `content`"},
        ResolutionCase{"WithoutKind", R"({"content":"x"})", std::nullopt, "missing field `kind`"},
        ResolutionCase{"CapitalKind", R"({"kind":"Write","content":"x"})", std::nullopt,
                       "unknown variant `Write`, expected one of `write`, `delete`, `use-ours`, `use-theirs`, "
                       "`stage-existing`"},
        ResolutionCase{"UnderscoreKind", R"({"kind":"use_ours"})", std::nullopt,
                       "unknown variant `use_ours`, expected one of `write`, `delete`, `use-ours`, `use-theirs`, "
                       "`stage-existing`"},
        ResolutionCase{"KindTwice", R"({"kind":"delete","kind":"delete"})", std::nullopt, "duplicate field `kind`"},
        ResolutionCase{"ContentTwice", R"({"kind":"write","content":"a","content":"b"})", std::nullopt,
                       "duplicate field `content`"},
        ResolutionCase{"ContentNumber", R"({"kind":"write","content":1})", std::nullopt,
                       "invalid type: integer `1`, expected a string"},
        ResolutionCase{"KindNumber", R"({"kind":1})", std::nullopt,
                       "invalid type: integer `1`, expected variant identifier"},
        ResolutionCase{"PlainText", R"("delete")", std::nullopt,
                       "invalid type: string \"delete\", expected internally tagged enum ConflictResolution"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConflictResolutionRequestJson, MissingResolutionAndWrongPath) {
  // Column 37 is the closing brace, where the absence of resolution is certain. The wrong path
  // type below is reported at column 9, on the number itself.
  EXPECT_EQ(records_test::read_message<ConflictResolutionRequest>(R"({"path":"a","expectedStateToken":"t"})"),
            "missing field `resolution` at line 1 column 37");
  EXPECT_EQ(records_test::read_message<ConflictResolutionRequest>(
                R"({"path":1,"expectedStateToken":"t","resolution":{"kind":"delete"}})"),
            "invalid type: integer `1`, expected a string at line 1 column 9");
  (void)kKinds;
}

TEST(ConflictJson, WrittenForms) {
  // Both members are optional. Unset content leaves the key out, which keeps "no content" distinct
  // from an empty text.
  expect_golden(ConflictFileVersion{}, "{}");
  expect_golden(ConflictFileVersion{"o", "text\n"}, R"({"oid":"o","content":"text\n"})");
  expect_golden(ConflictFileVersion{"o", std::nullopt}, R"({"oid":"o"})");
  // Naming ConflictResolution makes expect_golden read back the whole choice through its `kind`,
  // and not just a WriteResolution.
  expect_golden(ConflictResolution{WriteResolution{"x"}}, R"({"kind":"write","content":"x"})");
  expect_golden(ConflictResolution{StageExistingResolution{}}, R"({"kind":"stage-existing"})");
  expect_golden(ConflictResolutionRequest{"p", "t", UseTheirsResolution{}},
                R"({"path":"p","expectedStateToken":"t","resolution":{"kind":"use-theirs"}})");
}

}  // namespace
