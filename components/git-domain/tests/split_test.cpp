#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "git_domain/split.hpp"

namespace {

using Pieces = std::vector<std::string_view>;

TEST(Split, KeepsEmptyPiecesAtEitherEndAndBetween) {
  using namespace std::string_view_literals;
  EXPECT_EQ(git_domain::text::split("a\x1f" "b\x1f" "c", '\x1f'), (Pieces{"a", "b", "c"}));
  EXPECT_EQ(git_domain::text::split("", '\n'), (Pieces{""}));
  EXPECT_EQ(git_domain::text::split("\na\n\n", '\n'), (Pieces{"", "a", "", ""}));
  EXPECT_EQ(git_domain::text::split("x\0y\0"sv, '\0'), (Pieces{"x", "y", ""}));
}

}  // namespace
