/*
 * Checks how a refused path is explained and shown. Each PathRejection value has a number and a
 * phrase, and the tests pin some of the numbers, the style of all the phrases and the exact words
 * of those that quote limits or characters. The second half covers escaped_path, which replaces
 * control characters by visible \xNN text, byte by byte, and copies other text unchanged.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "git_domain/sharing/path_rejection.hpp"

namespace {

using git_domain::sharing::escaped_path;
using git_domain::sharing::path_rejection_reason;
using git_domain::sharing::PathRejection;

TEST(PathRejection, ValuesFollowDeclarationOrder) {
  EXPECT_EQ(static_cast<int>(PathRejection::EmptyPath), 0);
  EXPECT_EQ(static_cast<int>(PathRejection::ControlCharacter), 8);
  EXPECT_EQ(static_cast<int>(PathRejection::TooDeep), 9);
  EXPECT_EQ(static_cast<int>(PathRejection::GitDirectoryAlias), 18);
}

TEST(PathRejection, ReasonsAreDistinctLowerCasePhrasesWithoutFullStop) {
  std::set<std::string> seen;
  // The loop casts plain numbers back to the enumeration, so it needs values without gaps from 0
  // to 18. A value added at the end is covered only when this bound is raised.
  for (int i = 0; i <= 18; ++i) {
    const std::string reason(path_rejection_reason(static_cast<PathRejection>(i)));
    // Has to stop the test, because front() and back() below are undefined on an empty string.
    ASSERT_FALSE(reason.empty()) << i;
    EXPECT_TRUE(reason.front() >= 'a' && reason.front() <= 'z') << reason;
    EXPECT_NE(reason.back(), '.') << reason;
    EXPECT_TRUE(seen.insert(reason).second) << "duplicate phrase: " << reason;
  }
}

TEST(PathRejection, ReasonsWithValuesAndQuotes) {
  EXPECT_EQ(path_rejection_reason(PathRejection::DotName), "the path uses \".\" as one of its names");
  EXPECT_EQ(path_rejection_reason(PathRejection::DotDotName), "the path uses \"..\" to step up out of a folder");
  EXPECT_EQ(path_rejection_reason(PathRejection::TooDeep), "the path is deeper than 64 levels");
  EXPECT_EQ(path_rejection_reason(PathRejection::PathTooLong), "the whole path is longer than 768 bytes");
  EXPECT_EQ(path_rejection_reason(PathRejection::PathTooLongUtf16),
            "the whole path is longer than 768 characters as Windows counts them");
  EXPECT_EQ(path_rejection_reason(PathRejection::NameTooLong), "one name in the path is longer than 200 bytes");
  EXPECT_EQ(path_rejection_reason(PathRejection::NameTooLongUtf16),
            "one name in the path is longer than 200 characters as Windows counts them");
  EXPECT_EQ(path_rejection_reason(PathRejection::WindowsReservedCharacter),
            "one name uses a character Windows does not allow in a file name: < > : \" | ? *");
}

// Both members are std::string, since a const char* would end at the NUL byte that one of the
// cases contains.
struct EscapeCase {
  std::string in;
  std::string out;
};

TEST(EscapedPath, EscapesEveryControlCharacterPerByte) {
  // U+0085 is a control character stored as the two bytes C2 85, so it becomes two escapes,
  // \xC2\x85. U+00A0 also starts with C2 but lies just past the control range, which ends at
  // U+009F, and is copied.
  const EscapeCase cases[] = {
      {"plain/path.txt", "plain/path.txt"},
      {"", ""},
      {"a\tb", "a\\x09b"},
      {std::string("nul\0", 4), "nul\\x00"},
      {"\x1f\x7f", "\\x1F\\x7F"},
      {"next\xC2\x85line", "next\\xC2\\x85line"},
      {"\xC2\x80\xC2\x9F", "\\xC2\\x80\\xC2\\x9F"},
      // U+00A0 and other non-ASCII characters are not control characters.
      {"nbsp\xC2\xA0 caf\xC3\xA9 \xE2\x86\x92", "nbsp\xC2\xA0 caf\xC3\xA9 \xE2\x86\x92"},
      // A backslash is copied as is; only control characters are rewritten.
      {"a\\x09b", "a\\x09b"},
  };
  for (const EscapeCase& c : cases) EXPECT_EQ(escaped_path(c.in), c.out);
}

}  // namespace
