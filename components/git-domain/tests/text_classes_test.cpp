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

}  // namespace
