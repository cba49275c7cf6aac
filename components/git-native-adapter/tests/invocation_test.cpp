// How one git run is described: inserted arguments, hooks rule, forced
// configuration, environment, summary, error tail and version parsing.
#include <gtest/gtest.h>

#include <ostream>

#include <map>

#include "git_native_adapter/cli.hpp"
#include "git_native_adapter/git_cli.hpp"
#include "runner_test_support.hpp"

namespace {

using git_native_adapter::EnvPairs;
using git_native_adapter::GitCli;
using git_native_adapter::StdinMode;
using kovra_testing::ScopedEnv;

// Turns the ordered list into a map for lookup by name. emplace refuses a name that is already
// there, so a variable listed twice fails the test here instead of being hidden by the map, which
// would keep only the first value.
std::map<std::string, std::string> env_map(const EnvPairs& env) {
  std::map<std::string, std::string> out;
  for (const auto& [k, v] : env) {
    EXPECT_TRUE(out.emplace(k, v).second) << "variable given twice: " << k;
  }
  return out;
}

// One row of the table: args go in, expected_args is the full argument list that should come out,
// without the program name. hooks_off says whether core.hooksPath must be forced as a tenth
// setting.
struct InvocationCase {
  const char* name;
  // googletest finds this friend through the argument's type and prints the case name in failure
  // messages instead of the raw bytes of the struct.
  friend void PrintTo(const InvocationCase& c, std::ostream* os) { *os << c.name; }
  std::vector<std::string> args;
  bool safe_mode;
  std::vector<std::string> expected_args;
  bool hooks_off;
};

class InvocationTest : public ::testing::TestWithParam<InvocationCase> {};

TEST_P(InvocationTest, InsertsArgumentsAndForcesConfiguration) {
  const auto& c = GetParam();
  const GitCli git("/usr/bin/git", "/repo", c.safe_mode);
  const auto spec = git.invocation(c.args, {}, StdinMode::null_device).value();
  EXPECT_EQ(spec.args, c.expected_args);
  EXPECT_EQ(spec.program, "/usr/bin/git");
  EXPECT_EQ(spec.cwd, "/repo");
  const auto env = env_map(spec.env);
  // The order matters: the position in this list is the number git sees in GIT_CONFIG_KEY_n and
  // GIT_CONFIG_VALUE_n. The nine settings take 0 to 8, which leaves 9 for the hooks path. A
  // setting added here shifts that number and both counts below.
  const std::vector<std::pair<std::string, std::string>> forced = {
      {"core.fsmonitor", "false"},      {"core.pager", "cat"},          {"protocol.ext.allow", "never"},
      {"color.ui", "never"},            {"apply.whitespace", "nowarn"}, {"log.showSignature", "false"},
      {"core.useReplaceRefs", "false"}, {"gc.auto", "0"},               {"maintenance.auto", "false"}};
  for (std::size_t n = 0; n < forced.size(); ++n) {
    // at() throws when a name is absent, so a missing variable fails the test just as a wrong
    // value does.
    EXPECT_EQ(env.at("GIT_CONFIG_KEY_" + std::to_string(n)), forced[n].first);
    EXPECT_EQ(env.at("GIT_CONFIG_VALUE_" + std::to_string(n)), forced[n].second);
  }
  EXPECT_EQ(env.at("GIT_NO_REPLACE_OBJECTS"), "1");
  // /dev/null is not a directory, so no file can exist under this path and git finds no grafts to
  // apply.
  EXPECT_EQ(env.at("GIT_GRAFT_FILE"), "/dev/null/no-grafts");
  // Git reads as many numbered pairs as GIT_CONFIG_COUNT says, starting at 0, so the count must be
  // one above the last number: 9 without the hooks path, 10 with it.
  if (c.hooks_off) {
    EXPECT_EQ(env.at("GIT_CONFIG_COUNT"), "10");
    EXPECT_EQ(env.at("GIT_CONFIG_KEY_9"), "core.hooksPath");
    EXPECT_EQ(env.at("GIT_CONFIG_VALUE_9"), "/dev/null");
  } else {
    EXPECT_EQ(env.at("GIT_CONFIG_COUNT"), "9");
    EXPECT_EQ(env.count("GIT_CONFIG_KEY_9"), 0u);
  }
}

// The extra flags go directly after the subcommand, so finding it correctly is what most rows
// test. In "-C /d log a b" the option takes "/d", log is the subcommand and the flags land before
// "a". In "--namespace log commit" the word log is the option's value, so the subcommand is
// commit: nothing is inserted and hooks stay on. Safe mode turns hooks off even for commit.
INSTANTIATE_TEST_SUITE_P(
    Cases, InvocationTest,
    ::testing::Values(
        InvocationCase{"status", {"status", "-z"}, false, {"status", "-z"}, true},
        InvocationCase{"commit", {"commit", "-m", "x"}, false, {"commit", "-m", "x"}, false},
        InvocationCase{"status_safe_mode", {"status"}, true, {"status"}, true},
        InvocationCase{"commit_safe_mode", {"commit"}, true, {"commit"}, true},
        InvocationCase{"log_inserted", {"log", "-1"}, false, {"log", "--no-textconv", "--no-ext-diff", "-1"}, true},
        InvocationCase{"after_global_options",
                       {"-C", "/d", "log", "a", "b"},
                       false,
                       {"-C", "/d", "log", "--no-textconv", "--no-ext-diff", "a", "b"},
                       true},
        InvocationCase{"blame_inserted", {"blame", "f"}, false, {"blame", "--no-textconv", "--no-ext-diff", "f"}, true},
        InvocationCase{"c_consumes_value",
                       {"-c", "a.b=c", "diff-tree", "x"},
                       false,
                       {"-c", "a.b=c", "diff-tree", "x"},
                       true},
        InvocationCase{"attached_git_dir",
                       {"--git-dir=/x/.git", "log"},
                       false,
                       {"--git-dir=/x/.git", "log", "--no-textconv", "--no-ext-diff"},
                       true},
        InvocationCase{"namespace_consumes_log", {"--namespace", "log", "commit"}, false,
                       {"--namespace", "log", "commit"}, false},
        InvocationCase{"version_only", {"--version"}, false, {"--version"}, false},
        InvocationCase{"no_arguments", {}, false, {}, false},
        InvocationCase{"empty_subcommand", {"", "log"}, false, {"", "log"}, false},
        InvocationCase{"subcommand_is_case_sensitive", {"Log"}, false, {"Log"}, false},
        InvocationCase{"fetch_runs_hooks", {"fetch", "origin"}, false, {"fetch", "origin"}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Invocation, EnvironmentHoldsOnlyTheAllowedVariables) {
  // The names set here that are missing from the expected map must not reach git. The TMPDIR value
  // holds the bytes 0xff 0xfe, which are not valid UTF-8.
  ScopedEnv env({{"PATH", "/usr/bin:/bin"},
                 {"HOME", std::nullopt},
                 {"TMPDIR", std::string("/tmp/\xff\xfe")},
                 {"SSH_AUTH_SOCK", std::string("/run/agent.sock")},
                 {"GIT_DIR", std::string("/elsewhere")},
                 {"GIT_SSH_COMMAND", std::string("evil")},
                 {"LD_PRELOAD", std::string("/tmp/x.so")}});
  const GitCli git("git", "/repo");
  const auto spec =
      git.invocation({"commit"}, {{"EXTRA", "1"}, {"GIT_CONFIG_COUNT", "0"}}, StdinMode::null_device, true).value();
  const auto vars = env_map(spec.env);
  // The whole map is compared, so one variable too many fails as surely as one missing. Hooks stay
  // on for commit here, hence no pair numbered 9.
  const std::map<std::string, std::string> expected = {
      {"PATH", "/usr/bin:/bin"},           {"SSH_AUTH_SOCK", "/run/agent.sock"},
      {"LC_ALL", "C"},                     {"GIT_TERMINAL_PROMPT", "0"},
      {"GIT_CONFIG_KEY_0", "core.fsmonitor"}, {"GIT_CONFIG_VALUE_0", "false"},
      {"GIT_CONFIG_KEY_1", "core.pager"},  {"GIT_CONFIG_VALUE_1", "cat"},
      {"GIT_CONFIG_KEY_2", "protocol.ext.allow"}, {"GIT_CONFIG_VALUE_2", "never"},
      {"GIT_CONFIG_KEY_3", "color.ui"},    {"GIT_CONFIG_VALUE_3", "never"},
      {"GIT_CONFIG_KEY_4", "apply.whitespace"}, {"GIT_CONFIG_VALUE_4", "nowarn"},
      {"GIT_CONFIG_KEY_5", "log.showSignature"}, {"GIT_CONFIG_VALUE_5", "false"},
      {"GIT_CONFIG_KEY_6", "core.useReplaceRefs"}, {"GIT_CONFIG_VALUE_6", "false"},
      {"GIT_CONFIG_KEY_7", "gc.auto"},     {"GIT_CONFIG_VALUE_7", "0"},
      {"GIT_CONFIG_KEY_8", "maintenance.auto"}, {"GIT_CONFIG_VALUE_8", "false"},
      {"GIT_NO_REPLACE_OBJECTS", "1"},     {"GIT_GRAFT_FILE", "/dev/null/no-grafts"},
      // A caller's pair replaces the runner's value.
      {"GIT_CONFIG_COUNT", "0"},           {"GIT_LITERAL_PATHSPECS", "1"},
      {"EXTRA", "1"}};
  EXPECT_EQ(vars, expected);
  // The runner's own variables come first, the caller's last.
  EXPECT_EQ(spec.env.front().first, "PATH");
  // Order is checked on the list itself, because the map sorts by name and has lost it.
  EXPECT_EQ(spec.env.back().first, "EXTRA");
}

TEST(Invocation, SummaryShowsTheCallersArgumentsRedacted) {
  // The user name and password are cut out of the address, while host and path stay readable.
  EXPECT_EQ(GitCli::argv_summary({"fetch", "https://alice:pw@example.com/r.git"}), "git fetch https://example.com/r.git");
  // The flags that a log run gets inserted do not appear, since the summary is made from the
  // caller's arguments alone.
  EXPECT_EQ(GitCli::argv_summary({"log", "-1"}), "git log -1");
  EXPECT_EQ(GitCli::argv_summary({}), "git ");
}

TEST(ErrorTail, KeepsTheLastSixHundredBytes) {
  namespace cli = git_native_adapter::cli;
  EXPECT_EQ(cli::tail("  short error \n"), "short error");
  const std::string long_text = std::string(100, 'a') + std::string(600, 'b');
  // The surrounding newlines go first, so they use up none of the 600 bytes. Of the 700 left, the
  // 100 leading letters are dropped, and the ellipsis comes on top of the 600.
  EXPECT_EQ(cli::tail("\n" + long_text + "\n"), "\u2026" + std::string(600, 'b'));
  // Exactly 600 bytes is still within the limit, so nothing is cut and no ellipsis is added.
  EXPECT_EQ(cli::tail(std::string(600, 'c')), std::string(600, 'c'));
  // A cut inside a multi-byte character moves to the next character.
  const std::string multi = "abc\xC3\xA9" + std::string(599, 'z');
  // The text is 3 + 2 + 599 = 604 bytes, so the last 600 would begin at offset 4, the second byte
  // of the two-byte character. The start moves on to offset 5, which leaves 599 bytes.
  EXPECT_EQ(cli::tail(multi), "\u2026" + std::string(599, 'z'));
}

struct VersionCase {
  const char* name;
  friend void PrintTo(const VersionCase& c, std::ostream* os) { *os << c.name; }
  std::string output;
  // Empty when the output must not be accepted as a version at all.
  std::optional<std::string> version;
};

class ParseVersionTest : public ::testing::TestWithParam<VersionCase> {};

TEST_P(ParseVersionTest, ReadsTheVersionToken) {
  EXPECT_EQ(git_native_adapter::cli::parse_version(GetParam().output), GetParam().version);
}

// The version is the word after "git version", up to the next blank, so a note in brackets is
// dropped but a dotted suffix is kept. Blank lines around the text do no harm, while a capital G
// or a word starting with a letter gives no version.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseVersionTest,
    ::testing::Values(VersionCase{"plain", "git version 2.43.0\n", "2.43.0"},
                      VersionCase{"vendor_note", "git version 2.39.3 (Apple Git-146)", "2.39.3"},
                      VersionCase{"platform_suffix", "git version 2.45.1.windows.1", "2.45.1.windows.1"},
                      VersionCase{"blank_lines", "\n\n  git version 2.1.0  \n\n", "2.1.0"},
                      VersionCase{"capital", "Git version 2.43.0", std::nullopt},
                      VersionCase{"nothing_after", "git version", std::nullopt},
                      VersionCase{"nothing_after_blank", "git version ", std::nullopt},
                      VersionCase{"letter_token", "git version v2.43", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// commit serves as the probe because it leaves hooks on by itself, as the first run confirms. The
// hooks path in the second run can therefore come only from Hooks::off.
TEST(Invocation, HooksOffHoldsForAnySubcommand) {
  const GitCli git("/usr/bin/git", "/repo");
  const auto by_rule = env_map(git.invocation({"commit"}, {}, StdinMode::null_device).value().env);
  EXPECT_EQ(by_rule.count("GIT_CONFIG_KEY_9"), 0u);
  const auto off =
      env_map(git.invocation({"commit"}, {}, StdinMode::null_device, false, GitCli::Hooks::off).value().env);
  EXPECT_EQ(off.at("GIT_CONFIG_KEY_9"), "core.hooksPath");
  EXPECT_EQ(off.at("GIT_CONFIG_VALUE_9"), "/dev/null");
  EXPECT_EQ(off.at("GIT_CONFIG_COUNT"), "10");
}
