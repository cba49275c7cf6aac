// Starts the real program under a private X server and message bus.

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "kovra_testing/command.hpp"
#include "kovra_testing/temp_dir.hpp"

namespace {

using kovra_testing::run_command;
using kovra_testing::run_shell;

bool on_path(const std::string& program) { return run_shell("command -v " + program + " >/dev/null").exit_code == 0; }

class ProgramSmoke : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"xvfb-run", "dbus-run-session", "timeout"}) {
      if (!on_path(tool)) GTEST_SKIP() << tool << " is not installed; the desktop program cannot be started here";
    }
    if (run_command({"timeout", "20", "xvfb-run", "-a", "true"}).exit_code != 0) {
      GTEST_SKIP() << "no virtual display could be created (xvfb-run failed)";
    }
    env_ = {{"HOME", home_.path().string()},
            {"XDG_DATA_HOME", (home_.path() / "data").string()},
            {"XDG_CONFIG_HOME", (home_.path() / "config").string()},
            {"XDG_CACHE_HOME", (home_.path() / "cache").string()},
            {"KOVRA_TEST_REPORT", "1"},
            {"NO_AT_BRIDGE", "1"}};
  }

  kovra_testing::TempDir home_{"kovra-smoke"};
  std::map<std::string, std::string> env_;
};

TEST_F(ProgramSmoke, LaunchCompletesThroughTheInterfaceHandshake) {
  env_["KOVRA_TEST_EXIT_AFTER_LAUNCH"] = "1";
  const auto result = run_command(
      {"timeout", "25", "dbus-run-session", "--", "xvfb-run", "-a", KOVRA_EXECUTABLE}, home_.path(), env_);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_NE(result.err.find("kovra: launch completed in "), std::string::npos) << result.err;
  // The one application core was built over the per-user database.
  EXPECT_TRUE(std::filesystem::exists(home_.path() / "data" / "dev.kovra.Desktop" / "kovra" / "app.db"));
}

TEST_F(ProgramSmoke, AFailedCoreAssemblyEndsTheProgram) {
  // The data folder is a file, so the database cannot be created.
  kovra_testing::write_file(home_.path() / "data", "not a folder");
  const auto result = run_command(
      {"timeout", "25", "dbus-run-session", "--", "xvfb-run", "-a", KOVRA_EXECUTABLE}, home_.path(), env_);
  EXPECT_EQ(result.exit_code, 1) << result.err;
  EXPECT_NE(result.err.find("app core init failed: KVR-"), std::string::npos) << result.err;
  EXPECT_EQ(result.err.find("launch completed"), std::string::npos);
}

TEST_F(ProgramSmoke, ASecondStartHandsOverToTheRunningInstance) {
  const auto first_log = home_.path() / "first.log";
  const auto second_log = home_.path() / "second.log";
  const std::string script =
      "\"$1\" > \"$2\" 2>&1 & first=$!\n"
      "for i in $(seq 1 100); do grep -q 'launch completed' \"$2\" && break; sleep 0.1; done\n"
      "\"$1\" some/path > \"$3\" 2>&1; echo \"second=$?\"\n"
      "for i in $(seq 1 50); do grep -q 'hand-over received' \"$2\" && break; sleep 0.1; done\n"
      "kill -TERM $first; wait $first; echo \"first=$?\"\n";
  const auto result =
      run_command({"timeout", "25", "dbus-run-session", "--", "xvfb-run", "-a", "sh", "-c", script, "sh",
                   KOVRA_EXECUTABLE, first_log.string(), second_log.string()},
                  home_.path(), env_);
  const std::string first = kovra_testing::read_file(first_log);
  EXPECT_NE(result.out.find("second=0"), std::string::npos) << result.out << result.err;
  EXPECT_NE(first.find("launch completed"), std::string::npos) << first;
  EXPECT_NE(first.find("hand-over received"), std::string::npos) << first;
  // The second start opened nothing of its own: no launch of its own.
  EXPECT_EQ(kovra_testing::read_file(second_log).find("launch completed"), std::string::npos);
  // Ended by the terminate signal, the first instance shuts down normally.
  EXPECT_NE(result.out.find("first=0"), std::string::npos) << result.out;
}

TEST_F(ProgramSmoke, ASecondStartsFolderOpensInTheRunningInstance) {
  const auto repo = home_.path() / "projects" / "demo";
  std::filesystem::create_directories(repo);
  ASSERT_EQ(run_command({"git", "init", "-q", repo.string()}).exit_code, 0);
  const auto first_log = home_.path() / "first.log";
  // The second start is given the folder relative to its own working folder.
  const std::string script =
      "\"$1\" > \"$2\" 2>&1 & first=$!\n"
      "for i in $(seq 1 100); do grep -q 'launch completed' \"$2\" && break; sleep 0.1; done\n"
      "(cd \"$3\" && \"$1\" demo) >/dev/null 2>&1; (cd \"$3\" && \"$1\" missing) >/dev/null 2>&1\n"
      "for i in $(seq 1 50); do grep -q 'could not open' \"$2\" && break; sleep 0.1; done\n"
      "kill -TERM $first; wait $first\n";
  const auto result = run_command({"timeout", "25", "dbus-run-session", "--", "xvfb-run", "-a", "sh", "-c", script,
                                   "sh", KOVRA_EXECUTABLE, first_log.string(), (home_.path() / "projects").string()},
                                  home_.path(), env_);
  const std::string first = kovra_testing::read_file(first_log);
  EXPECT_NE(first.find("hand-over opened repository "), std::string::npos) << first << result.err;
  EXPECT_NE(first.find("hand-over could not open the folder: "), std::string::npos) << first;
}

}  // namespace
