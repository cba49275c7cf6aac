// --automation is decided by the build: the argument check for each answer,
// and the real program linked as a build that refuses it.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kovra_desktop/automation_gate.hpp"
#include "kovra_testing/command.hpp"
#include "kovra_testing/temp_dir.hpp"

namespace kovra_desktop_lib::testing {
namespace {

// One row of the table: the arguments, the build that reads them and the two expected answers.
// requested and refused are separate because a refusing build still reports that the flag was
// asked for; refused is true only when the flag and a refusing build meet.
struct GateCase {
  const char* name;
  // GoogleTest finds this by argument-dependent lookup and prints the row's name in a failure
  // instead of the struct's raw bytes.
  friend void PrintTo(const GateCase& c, std::ostream* os) { *os << c.name; }
  std::vector<std::string> args;
  AutomationBuild build;
  bool requested;
  bool refused;
};

class AutomationGate : public ::testing::TestWithParam<GateCase> {};

TEST_P(AutomationGate, DecidesTheFlagForTheBuild) {
  const GateCase& c = GetParam();
  // The parameter is const while argv needs writable char pointers, so the strings are copied
  // first. argv only points into storage, which therefore has to stay alive and unresized while
  // the flag is read.
  std::vector<std::string> storage = c.args;
  std::vector<char*> argv;
  for (auto& arg : storage) argv.push_back(arg.data());
  const AutomationRequest request = read_automation_flag(argv, c.build);
  EXPECT_EQ(request.requested, c.requested);
  // A fatal check, because the comparison below dereferences the optional.
  ASSERT_EQ(request.refusal.has_value(), c.refused);
  if (c.refused) {
    EXPECT_EQ(*request.refusal, "kovra: --automation is refused: this build does not accept automation");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AutomationGate,
    ::testing::Values(GateCase{"accepted", {"--automation"}, AutomationBuild::accepts, true, false},
                      GateCase{"refused", {"--automation"}, AutomationBuild::refuses, true, true},
                      GateCase{"refusedAmongOthers", {"/tmp/repo", "--automation"}, AutomationBuild::refuses, true, true},
                      GateCase{"absentInARefusingBuild", {"/tmp/repo"}, AutomationBuild::refuses, false, false},
                      GateCase{"noArguments", {}, AutomationBuild::refuses, false, false},
                      GateCase{"onlyTheExactFlag", {"--automation=1", "--automationx", "-automation"},
                               AutomationBuild::refuses, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AutomationGate, TheTestBuildAcceptsIt) {
  // The end-to-end scenarios drive this build.
  EXPECT_EQ(automation_build(), AutomationBuild::accepts);
}

TEST(AutomationGate, ARefusingBuildOfTheProgramEndsBeforeAnythingStarts) {
  const kovra_testing::TempDir home{"kovra-automation-refused"};
  // The home and XDG directories lie inside the temporary home, so a data directory made by the
  // program would be found by the last check. Empty display names give it no display to connect
  // to.
  const std::map<std::string, std::string> env{{"HOME", home.path().string()},
                                               {"XDG_DATA_HOME", (home.path() / "data").string()},
                                               {"XDG_CONFIG_HOME", (home.path() / "config").string()},
                                               {"XDG_CACHE_HOME", (home.path() / "cache").string()},
                                               {"DISPLAY", ""},
                                               {"WAYLAND_DISPLAY", ""}};
  // timeout ends a program that runs on past 20 seconds, so a missing refusal cannot hang the
  // test; otherwise it passes on the program's own exit status.
  const auto result =
      kovra_testing::run_command({"timeout", "20", KOVRA_AUTOMATION_REFUSED_EXECUTABLE, "--automation"}, home.path(), env);
  EXPECT_EQ(result.exit_code, kAutomationRefusedStatus) << result.err;
  EXPECT_EQ(result.err, "kovra: --automation is refused: this build does not accept automation\n");
  EXPECT_EQ(result.out, "");
  // No window, no core and no database: the refusal comes first.
  EXPECT_FALSE(std::filesystem::exists(home.path() / "data"));
}

}  // namespace
}  // namespace kovra_desktop_lib::testing
