#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "git_domain/split.hpp"

namespace {

using namespace std::string_view_literals;
using Pieces = std::vector<std::string_view>;

TEST(Split, KeepsEmptyPiecesAtEitherEndAndBetween) {
  EXPECT_EQ(git_domain::text::split("a\x1f" "b\x1f" "c", '\x1f'), (Pieces{"a", "b", "c"}));
  EXPECT_EQ(git_domain::text::split("", '\n'), (Pieces{""}));
  EXPECT_EQ(git_domain::text::split("\na\n\n", '\n'), (Pieces{"", "a", "", ""}));
  EXPECT_EQ(git_domain::text::split("x\0y\0"sv, '\0'), (Pieces{"x", "y", ""}));
}

struct SplitCase {
  std::string_view text;
  char separator;
  Pieces terminated;
  Pieces records;
};

TEST(Split, TerminatedDropsOnlyTheEndAfterTheLastSeparatorAndRecordsDropEveryEmptyPiece) {
  const std::vector<SplitCase> cases = {
      {"", '\n', {}, {}},
      {"\n", '\n', {""}, {}},
      {"a", '\n', {"a"}, {"a"}},
      {"a\n", '\n', {"a"}, {"a"}},
      {"a\n\nb", '\n', {"a", "", "b"}, {"a", "b"}},
      {"\na\n\n", '\n', {"", "a", ""}, {"a"}},
      {"x\0y\0"sv, '\0', {"x", "y"}, {"x", "y"}},
      {"x\0\0y"sv, '\0', {"x", "", "y"}, {"x", "y"}},
      {"line\r\n"sv, '\n', {"line\r"}, {"line\r"}},
  };
  for (const SplitCase& c : cases) {
    EXPECT_EQ(git_domain::text::terminated(c.text, c.separator), c.terminated) << testing::PrintToString(c.text);
    EXPECT_EQ(git_domain::text::records(c.text, c.separator), c.records) << testing::PrintToString(c.text);
  }
}

TEST(Split, LinesRemoveACarriageReturnAtTheEndOfEachLine) {
  EXPECT_EQ(git_domain::text::lines("a\r\nb\r\n\r\nc\r"), (Pieces{"a", "b", "", "c"}));
  EXPECT_EQ(git_domain::text::lines("a\rb\n"), (Pieces{"a\rb"}));
  EXPECT_EQ(git_domain::text::lines(""), Pieces{});
}

}  // namespace
