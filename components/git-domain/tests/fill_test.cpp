/*
 * Checks two text formatters that put values into "{}" marks: fill, which takes a list of texts,
 * and textf, which takes mixed arguments directly. Both fill marks from left to right and leave a
 * mark as it stands once the values run out.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "git_domain/fill.hpp"

namespace {

using git_domain::text::fill;
using git_domain::text::textf;

struct FillCase {
  std::string_view pattern;
  // Aggregate initialization keeps the array behind this list alive as long as the case itself. A
  // constructor taking the list would lose that and leave it dangling.
  std::initializer_list<std::string_view> values;
  std::string_view expected;
};

TEST(Fill, EachMarkTakesTheNextValueAndSpareMarksStay) {
  const FillCase cases[] = {
      {"The {} could not be completed.", {"merge"}, "The merge could not be completed."},
      {"`{}` exited with {}: {}", {"git fetch", "128", "denied"}, "`git fetch` exited with 128: denied"},
      {"{} and {}", {"one"}, "one and {}"},
      {"no marks", {"unused"}, "no marks"},
      {"{{}}", {"x"}, "{x}"},
      {"tail {", {"x"}, "tail {"},
      {"", {"x"}, ""},
  };
  for (const FillCase& c : cases) EXPECT_EQ(fill(c.pattern, c.values), c.expected) << c.pattern;
}

TEST(Fill, AValueHoldingAMarkIsNotFilledAgain) {
  EXPECT_EQ(fill("{} then {}", {"path/{}", "b"}), "path/{} then b");
}

TEST(Fill, TextfTakesTextsAndWholeNumbers) {
  const std::string name = "main";
  const std::int64_t ahead = -3;
  EXPECT_EQ(textf("{} is {} behind, {} ahead ({})", name, std::size_t{12}, ahead, "sure"),
            "main is 12 behind, -3 ahead (sure)");
  EXPECT_EQ(textf("left {} as is"), "left {} as is");
}

}  // namespace
