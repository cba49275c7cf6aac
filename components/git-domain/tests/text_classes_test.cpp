#include <gtest/gtest.h>

#include <string_view>

#include "git_domain/text.hpp"

namespace {

using namespace git_domain::text;
constexpr auto npos = std::string_view::npos;

struct ClassCase {
  std::string_view text;
  std::size_t first_white_space;
  bool has_control;
};

// Ill-formed bytes must neither hide nor fake a character: a broken lead
// byte followed by real white space still finds it at its own offset, and
// the continuation bytes of a cut sequence are never taken for U+0085.
TEST(TextClasses, WhiteSpaceAndControlOverWellAndIllFormedText) {
  const ClassCase cases[] = {
      {"", npos, false},
      {"plain", npos, false},
      {"a b", 1, false},
      {"tab\there", 3, true},
      {"nbsp\xC2\xA0x", 4, false},
      {"ideographic\xE3\x80\x80x", 11, false},
      {"thin\xE2\x80\x89x", 4, false},
      {"nel\xC2\x85x", 3, true},  // U+0085 is both white space and a control
      {"del\x7Fx", npos, true},
      {"c1\xC2\x9Bx", npos, true},
      {"\xFF \x01", 1, true},
      {"\xE3\x80", npos, false},       // cut ideographic space
      {"\xE0\x85 x", 2, false},        // overlong lead, then a real space
      {"\x85\xA0", npos, false},       // lone continuation bytes
      {"\xED\xA0\x80 ", 3, false},     // encoded surrogate
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    EXPECT_EQ(find_white_space(c.text), c.first_white_space);
    EXPECT_EQ(contains_white_space(c.text), c.first_white_space != npos);
    EXPECT_EQ(contains_control(c.text), c.has_control);
  }
}

TEST(TextClasses, FindWhiteSpaceStartsAtTheGivenOffset) {
  constexpr std::string_view s = "a b\xE2\x80\xA8" "c";
  EXPECT_EQ(find_white_space(s, 0), 1u);
  EXPECT_EQ(find_white_space(s, 2), 3u);
  EXPECT_EQ(find_white_space(s, 6), npos);
  EXPECT_EQ(find_white_space(s, s.size()), npos);
}

TEST(TextHex, WritesTwoLowerCaseDigitsPerByte) {
  using namespace std::string_view_literals;
  EXPECT_EQ(to_hex("\x00\x0f\xf0\xff"sv), "000ff0ff");
  EXPECT_EQ(to_hex(""), "");
}

// A name that could hide or fake what it is shows quoted with the hiding
// characters escaped; every other name, non-ASCII letters included, stays
// as it is. Two names that differ only in ill-formed bytes never look alike.
TEST(TextClasses, DisplayNameEscapesWhatCouldDisguiseAName) {
  using namespace std::string_view_literals;
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"src/main.cpp", "src/main.cpp"},
      {"caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC.txt", "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC.txt"},
      {"back\\slash \"q\"", "back\\slash \"q\""},  // nothing hidden: left alone, as git does
      {"untracked-\xE2\x80\xAEgnp.js", "\"untracked-\\u202Egnp.js\""},
      {"a\nb\tc\rd", "\"a\\nb\\tc\\rd\""},
      {"nul\x01", "\"nul\\u0001\""},
      {"del\x7F", "\"del\\u007F\""},
      {"nel\xC2\x85", "\"nel\\u0085\""},
      {"lrm\xE2\x80\x8E rlm\xE2\x80\x8F alm\xD8\x9C", "\"lrm\\u200E rlm\\u200F alm\\u061C\""},
      {"iso\xE2\x81\xA6x\xE2\x81\xA9", "\"iso\\u2066x\\u2069\""},
      {"zw\xE2\x80\x8Bsp\xEF\xBB\xBF", "\"zw\\u200Bsp\\uFEFF\""},
      {"tag\xF3\xA0\x80\x81", "\"tag\\uE0001\""},
      {"q\"\n\\", "\"q\\\"\\n\\\\\""},  // once quoted, quotes and backslashes are escaped too
      {"bad\xFF", "\"bad\\xFF\""},
      {"bad\xFE", "\"bad\\xFE\""},
      {"cut\xE2\x80", "\"cut\\xE2\\x80\""},
  };
  for (const auto& [name, shown] : cases) EXPECT_EQ(display_name(name), shown) << name;
  EXPECT_NE(display_name("a\xFF"sv), display_name("a\xFE"sv));
  EXPECT_NE(display_name("a\xFF"sv), display_name("a\xEF\xBF\xBD"sv));
}

// A sentence that sets names off in quotes gets them quoted exactly once.
TEST(TextClasses, QuotedNameQuotesOnce) {
  EXPECT_EQ(quoted_name("main"), "\"main\"");
  EXPECT_EQ(quoted_name(""), "\"\"");
  EXPECT_EQ(quoted_name("a\tb"), "\"a\\tb\"");
  EXPECT_EQ(quoted_name("x\xE2\x80\xAEy"), display_name("x\xE2\x80\xAEy"));
}

// Every path has one exact text and comes back from it byte for byte: bytes
// that are not UTF-8 and the code points that stand for them included.
TEST(TextClasses, PathTextIsExactBothWays) {
  using namespace std::string_view_literals;
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"plain/ascii.txt", "plain/ascii.txt"},
      {"caf\xC3\xA9.txt", "caf\xC3\xA9.txt"},
      {"a\xFF", "a\xF4\x8F\xBF\xBF"},
      {"a\xFE", "a\xF4\x8F\xBF\xBE"},
      {"cut\xE2\x82.txt", "cut\xF4\x8F\xBF\xA2\xF4\x8F\xBE\x82.txt"},
      {"a\xEF\xBF\xBD", "a\xEF\xBF\xBD"},  // a real U+FFFD is its own text
      // A name that really holds U+10FFFF is written as its four bytes, so it
      // never reads back as the byte FF.
      {"x\xF4\x8F\xBF\xBF", "x\xF4\x8F\xBF\xB4\xF4\x8F\xBE\x8F\xF4\x8F\xBE\xBF\xF4\x8F\xBE\xBF"},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(path_to_text(bytes), text) << bytes;
    EXPECT_TRUE(is_valid_utf8(path_to_text(bytes))) << bytes;
    EXPECT_EQ(path_from_text(path_to_text(bytes)), bytes) << bytes;
    EXPECT_EQ(path_is_own_text(bytes), bytes == text) << bytes;
  }
  EXPECT_NE(path_to_text("a\xFF"sv), path_to_text("a\xFE"sv));
  EXPECT_EQ(display_name(path_to_text("a\xFF"sv)), "\"a\\xFF\"");
}

}  // namespace
