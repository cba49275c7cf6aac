/*
 * Checks that configured repository paths become a repository marker and the home path becomes a
 * tilde, in plain text and in JSON. The text cases are table rows fed to one parameterised test
 * that calls apply, while the JSON cases pass whole documents to apply_json and compare the
 * results.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "git_domain/redaction.hpp"

namespace {

using git_domain::redaction::PathRedaction;

// The name becomes the suffix of the test name, so it must be unique within the table and use only
// letters, digits and underscores.
struct RedactionCase {
  const char* name;
  PathRedaction redaction;
  std::string text;
  std::string expected;
};

class Redaction : public testing::TestWithParam<RedactionCase> {};

TEST_P(Redaction, Applies) {
  const RedactionCase& c = GetParam();
  EXPECT_EQ(c.redaction.apply(c.text), c.expected);
}

// Order matters in the first two rows: replacing the shorter path first would leave the vendor/lib
// part behind the marker, and replacing home first would hide the repository path. Matching is by
// plain substring, so /u/src/apple keeps its last two letters after the marker.
INSTANTIATE_TEST_SUITE_P(
    PathRedaction, Redaction,
    testing::Values(
        RedactionCase{"longest_first",
                      {{"/u/src/app", "/u/src/app/vendor/lib"}, std::nullopt},
                      "see /u/src/app/vendor/lib/x.c and /u/src/app/main.c",
                      "see <repo>/x.c and <repo>/main.c"},
        RedactionCase{"repo_before_home",
                      {{"/home/u/src/x"}, "/home/u"},
                      "/home/u/src/x/file and /home/u/notes",
                      "<repo>/file and ~/notes"},
        RedactionCase{"ignores_boundaries", {{"/u/src/app"}, std::nullopt}, "/u/src/apple", "<repo>le"},
        RedactionCase{"every_occurrence", {{"/r"}, std::nullopt}, "/r:/r /r", "<repo>:<repo> <repo>"},
        RedactionCase{"empty_entries_change_nothing", {{"", ""}, ""}, "/home/u/x", "/home/u/x"},
        RedactionCase{"nothing_configured", {{}, std::nullopt}, "/home/u/x", "/home/u/x"}),
    [](const testing::TestParamInfo<RedactionCase>& info) { return info.param.name; });

TEST(PathRedaction, JsonKeepsKeysAndNonStrings) {
  const PathRedaction r{{"/u/src/app"}, "/home/u"};
  // The first key is itself a repository path, which shows that only values are rewritten. Arrays
  // are spelled out because a braced list of string-led pairs would turn into an object.
  const nlohmann::json input = {
      {"/u/src/app", "/u/src/app/.git"},
      {"list", nlohmann::json::array({"/home/u/a", 1, true, nullptr, nlohmann::json::array({"/u/src/app"}), 2.5})},
      {"nested", {{"home", "/home/u"}, {"n", 7}}},
  };
  const nlohmann::json expected = {
      {"/u/src/app", "<repo>/.git"},
      {"list", nlohmann::json::array({"~/a", 1, true, nullptr, nlohmann::json::array({"<repo>"}), 2.5})},
      {"nested", {{"home", "~"}, {"n", 7}}},
  };
  EXPECT_EQ(r.apply_json(input), expected);
  EXPECT_EQ(r.apply_json(nlohmann::json("/u/src/app")), nlohmann::json("<repo>"));
  EXPECT_EQ(r.apply_json(nlohmann::json(nullptr)), nlohmann::json(nullptr));
}

TEST(PathRedaction, OrderedJsonKeepsKeyOrder) {
  const PathRedaction r{{"/r"}, std::nullopt};
  nlohmann::ordered_json input = nlohmann::ordered_json::object();
  // Plain json sorts its keys, so z goes in before a to make a lost insertion order visible.
  input["z"] = "/r/1";
  input["a"] = "/r/2";
  EXPECT_EQ(r.apply_json(input).dump(), R"({"z":"<repo>/1","a":"<repo>/2"})");
}

}  // namespace
