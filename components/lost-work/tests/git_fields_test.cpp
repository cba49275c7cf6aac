// Reading git's formatted records for the lost-work scans.

#include <gtest/gtest.h>

#include <string>

#include "git_fields.hpp"

namespace {

using namespace std::string_literals;
using lost_work::detail::commit_facts;
using lost_work::detail::reflog_record;

// Forty hex digits. The failing cases below cut this to 39 or swap the letter for 'g', and either
// change alone must make the record unreadable.
const std::string kOid(40, 'a');

// `message` is compared only when `parses` is true, so the failing cases leave it empty.
struct ReflogCase {
  std::string record;
  bool parses;
  std::string message;
};

class ReflogRecords : public testing::TestWithParam<ReflogCase> {};

TEST_P(ReflogRecords, FixedFieldsFirstAndTheMessageTakesTheRest) {
  const auto& c = GetParam();
  const auto record = reflog_record(c.record);
  // A disagreement stops the test here. When both sides say "does not parse", the return below
  // ends the case before the empty optional is dereferenced.
  ASSERT_EQ(record.has_value(), c.parses) << c.record;
  if (!record) return;
  EXPECT_EQ(record->oid, kOid);
  EXPECT_EQ(record->time, "2024-05-01T10:00:00+02:00");
  EXPECT_EQ(record->message, c.message);
}

// The blank after the time decides between an empty message and a broken record: "...+02:00 "
// parses with message "", while "...+02:00" does not parse. The separator and NUL cases show that
// bytes after that blank are kept as they are.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReflogRecords,
    testing::Values(ReflogCase{kOid + " 2024-05-01T10:00:00+02:00 commit: add b", true, "commit: add b"},
                    ReflogCase{kOid + " 2024-05-01T10:00:00+02:00 ", true, ""},
                    ReflogCase{kOid + " 2024-05-01T10:00:00+02:00 a\x1f" "2099-01-01T00:00:00Z\x1fz", true,
                               "a\x1f" "2099-01-01T00:00:00Z\x1fz"},
                    ReflogCase{kOid + " 2024-05-01T10:00:00+02:00 with\0nul"s, true, "with\0nul"s},
                    ReflogCase{kOid + " not-a-time message", false, ""},
                    ReflogCase{kOid.substr(0, 39) + " 2024-05-01T10:00:00+02:00 short id", false, ""},
                    ReflogCase{std::string(40, 'g') + " 2024-05-01T10:00:00+02:00 not hex", false, ""},
                    ReflogCase{kOid + " 2024-05-01T10:00:00+02:00", false, ""}, ReflogCase{"", false, ""}));

TEST(CommitFacts, TheTimeIsCheckedAloneAndTextsNeedExactlyThreeFields) {
  // The `s` suffix takes the literal's full length; without it the string would end at the first
  // NUL and hold only the time.
  const std::string plain_text = "2024-05-01T10:00:00+02:00\0Ann\0subject\0\n"s;
  const auto plain = commit_facts(plain_text);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->time, "2024-05-01T10:00:00+02:00");
  EXPECT_EQ(plain->author, "Ann");
  EXPECT_EQ(plain->subject, "subject");

  // The literal is split after \x1f because a hex escape takes every hex digit that follows, so
  // "\x1f2099" would not compile to the intended separator and digits.
  const std::string separators_text = "2024-05-01T10:00:00+02:00\0A\x1f" "2099\0s\x1fx\0\n"s;
  const auto separators = commit_facts(separators_text);
  ASSERT_TRUE(separators);
  EXPECT_EQ(separators->author, "A\x1f" "2099");
  EXPECT_EQ(separators->subject, "s\x1fx");

  // A NUL inside a text leaves the field count wrong: the texts are not
  // trusted, the time still is.
  const std::string extra_text = "2024-05-01T10:00:00+02:00\0A\0B\0s\0\n"s;
  const auto extra = commit_facts(extra_text);
  ASSERT_TRUE(extra);
  EXPECT_EQ(extra->time, "2024-05-01T10:00:00+02:00");
  EXPECT_FALSE(extra->author);
  EXPECT_FALSE(extra->subject);

  // "Ann" stands where the time belongs, so the whole result is absent, not just the texts. The
  // split after \0 keeps "20" from being read as part of an octal escape.
  EXPECT_FALSE(commit_facts("Ann\0" "2024-05-01T10:00:00+02:00\0s\0\n"s));
  EXPECT_FALSE(commit_facts(""));
}

}  // namespace
