// The runner against fake `git` programs: what git receives, and how every
// way a run can end is handled, with no process or descriptor left behind.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ostream>

#include <atomic>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "git_native_adapter/git_cli.hpp"
#include "runner_test_support.hpp"

namespace {

using namespace std::chrono_literals;
using git_native_adapter::CancelSignal;
using git_native_adapter::GitCli;
using git_native_adapter::GitOutput;
using kovra_testing::FakeGit;
using kovra_testing::LeakCheck;
using kovra_testing::ScopedEnv;
using runner_test::elapsed_ms;

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

class FakeGitRunner : public ::testing::Test {
 protected:
  void TearDown() override { leaks_.expect_clean(); }
  static GitCli runner(const FakeGit& fake) { return GitCli(fake.program(), fake.dir()); }

 private:
  LeakCheck leaks_;
};

TEST_F(FakeGitRunner, GitReceivesOnlyTheControlledEnvironmentAndItsOwnSession) {
  FakeGit fake(R"(tr '\0' '\n' < /proc/$$/environ
echo "==args=="
printf '%s\n' "$@"
echo "==cwd=="
pwd
echo "==proc=="
read -r stat < /proc/$$/stat
echo "$$ $stat"
exec grep -E '^(SigIgn|SigBlk):' /proc/self/status)");
  kovra_testing::TempDir work("kovra-cwd");
  ScopedEnv env({{"HOME", std::string("/home/tester")},
                 {"TMPDIR", std::nullopt},
                 {"SSH_AUTH_SOCK", std::nullopt},
                 {"GIT_DIR", std::string("/elsewhere")},
                 {"GIT_CONFIG_PARAMETERS", std::string("'core.sshcommand=evil'")},
                 {"GIT_EXEC_PATH", std::string("/tmp")}});
  const GitCli git(fake.program(), work.path());
  auto out = git.run({"log", "-1", "--format=%H"});
  ASSERT_TRUE(out.has_value()) << out.error().debug_string();
  const auto lines = split_lines(out->text());
  auto section = [&](const std::string& name) {
    std::vector<std::string> part;
    auto it = std::find(lines.begin(), lines.end(), name);
    for (++it; it != lines.end() && !it->starts_with("=="); ++it) part.push_back(*it);
    return part;
  };

  std::map<std::string, std::string> received;
  for (const auto& line : std::vector<std::string>(lines.begin(), std::find(lines.begin(), lines.end(), "==args=="))) {
    const auto eq = line.find('=');
    received[line.substr(0, eq)] = line.substr(eq + 1);
  }
  const std::map<std::string, std::string> expected = {
      {"PATH", ::getenv("PATH")},
      {"HOME", "/home/tester"},
      {"LC_ALL", "C"},
      {"GIT_TERMINAL_PROMPT", "0"},
      {"GIT_CONFIG_KEY_0", "core.fsmonitor"},
      {"GIT_CONFIG_VALUE_0", "false"},
      {"GIT_CONFIG_KEY_1", "core.pager"},
      {"GIT_CONFIG_VALUE_1", "cat"},
      {"GIT_CONFIG_KEY_2", "protocol.ext.allow"},
      {"GIT_CONFIG_VALUE_2", "never"},
      {"GIT_CONFIG_KEY_3", "color.ui"},
      {"GIT_CONFIG_VALUE_3", "never"},
      {"GIT_CONFIG_KEY_4", "apply.whitespace"},
      {"GIT_CONFIG_VALUE_4", "nowarn"},
      {"GIT_CONFIG_KEY_5", "log.showSignature"},
      {"GIT_CONFIG_VALUE_5", "false"},
      {"GIT_CONFIG_KEY_6", "core.useReplaceRefs"},
      {"GIT_CONFIG_VALUE_6", "false"},
      {"GIT_CONFIG_KEY_7", "gc.auto"},
      {"GIT_CONFIG_VALUE_7", "0"},
      {"GIT_CONFIG_KEY_8", "maintenance.auto"},
      {"GIT_CONFIG_VALUE_8", "false"},
      {"GIT_CONFIG_KEY_9", "core.hooksPath"},
      {"GIT_CONFIG_VALUE_9", "/dev/null"},
      {"GIT_CONFIG_COUNT", "10"},
      {"GIT_NO_REPLACE_OBJECTS", "1"},
      {"GIT_GRAFT_FILE", "/dev/null/no-grafts"},
  };
  EXPECT_EQ(received, expected);
  EXPECT_EQ(section("==args=="), (std::vector<std::string>{"log", "--no-textconv", "--no-ext-diff", "-1", "--format=%H"}));
  EXPECT_EQ(section("==cwd=="), (std::vector<std::string>{std::filesystem::canonical(work.path()).string()}));

  const auto proc = section("==proc==");
  ASSERT_EQ(proc.size(), 3u);
  // "<pid> <pid> (comm) state ppid pgrp session ...": leader of its own
  // process group and session.
  std::istringstream stat(proc[0]);
  std::string pid, pid_again, comm, state, ppid, pgrp, session;
  stat >> pid >> pid_again >> comm >> state >> ppid >> pgrp >> session;
  EXPECT_EQ(pgrp, pid);
  EXPECT_EQ(session, pid);
  // No signal ignored or blocked (read by a program the shell replaced
  // itself with, since the shell blocks signals while it waits): this
  // process ignores SIGPIPE, git must not.
  EXPECT_EQ(proc[1], "SigBlk:\t0000000000000000");
  EXPECT_EQ(proc[2], "SigIgn:\t0000000000000000");
}

TEST_F(FakeGitRunner, ArgumentsArriveUnchanged) {
  FakeGit fake(R"(for a in "$@"; do printf '[%s]' "$a"; done)");
  const std::vector<std::string> args = {"commit", "-m", "two words", "", "quote\"d", "new\nline", "\xff\xfe", "*.txt"};
  auto out = runner(fake).run(args);
  ASSERT_TRUE(out.has_value()) << out.error().debug_string();
  EXPECT_EQ(out->stdout, "[commit][-m][two words][][quote\"d][new\nline][\xff\xfe][*.txt]");
}

TEST_F(FakeGitRunner, ArgumentWithNulByteIsRefusedInsteadOfCut) {
  FakeGit fake("exit 0");
  auto out = runner(fake).run({"rm", std::string("a\0b", 3)});
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().code(), "KVR-GIT-RUNTIME-0003");
  EXPECT_NE(out.error().what_happened().find("could not start git: an argument contains a NUL byte"), std::string::npos);
}

TEST_F(FakeGitRunner, NoDescriptorOfThisProcessReachesGit) {
  // Opened without close-on-exec, as careless code elsewhere might.
  const int stray = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(stray, 0);
  FakeGit fake("exec ls /proc/self/fd");
  auto out = runner(fake).run({"status"});
  ::close(stray);
  ASSERT_TRUE(out.has_value()) << out.error().debug_string();
  // 0-2 and the folder ls itself opened.
  EXPECT_EQ(out->stdout, "0\n1\n2\n3\n");
}

struct StartFailureCase {
  const char* name;
  friend void PrintTo(const StartFailureCase& c, std::ostream* os) { *os << c.name; }
  std::string program;  // relative to a scratch folder; "" = a missing one
  std::string cwd;      // relative to the scratch folder
  std::string reason;
};

class StartFailure : public ::testing::TestWithParam<StartFailureCase> {};

TEST_P(StartFailure, IsAGitCommandFailureWithTheSystemReason) {
  const auto& c = GetParam();
  LeakCheck leaks;
  kovra_testing::TempDir scratch("kovra-start");
  kovra_testing::write_file(scratch / "not-executable", "#!/bin/sh\n");
  std::filesystem::create_directory(scratch / "repo");
  const GitCli git(scratch / c.program, scratch / c.cwd);
  auto out = git.run({"status"});
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().code(), "KVR-GIT-RUNTIME-0003");
  EXPECT_EQ(out.error().what_happened(), "`git status` exited with termination by signal: could not start git: " + c.reason);
  leaks.expect_clean();
}

INSTANTIATE_TEST_SUITE_P(Cases, StartFailure,
                         ::testing::Values(StartFailureCase{"missing_program", "missing-git", "repo",
                                                            "No such file or directory"},
                                           StartFailureCase{"not_executable", "not-executable", "repo",
                                                            "Permission denied"},
                                           StartFailureCase{"missing_cwd", "not-executable", "gone",
                                                            "No such file or directory"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FakeGitRunner, BareProgramNameIsFoundOnlyInAbsolutePathDirectories) {
  FakeGit fake("echo from-path");
  kovra_testing::TempDir repo("kovra-repo-dir");
  // A "git" inside the repository must never be what runs.
  kovra_testing::write_file(repo / "git", "#!/bin/sh\necho from-repository\n");
  std::filesystem::permissions(repo / "git", std::filesystem::perms::owner_all);
  {
    ScopedEnv env({{"PATH", ".:" + fake.dir().string()}});
    auto out = GitCli("git", repo.path()).run({"status"});
    ASSERT_TRUE(out.has_value()) << out.error().debug_string();
    EXPECT_EQ(out->stdout, "from-path\n");
  }
  {
    ScopedEnv env({{"PATH", ":"}});
    auto out = GitCli("git", repo.path()).run({"status"});
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().code(), "KVR-GIT-RUNTIME-0003");
  }
}

TEST_F(FakeGitRunner, NonZeroExitBecomesAnErrorWithTheRedactedTail) {
  FakeGit fake(R"(echo "hint: try again" >&2
echo "fatal: unable to access 'https://alice:s3cret@example.com/r.git/?token=abc'" >&2
exit 128)");
  const GitCli git = runner(fake);
  auto strict = git.run({"fetch", "https://alice:s3cret@example.com/r.git"});
  ASSERT_FALSE(strict.has_value());
  EXPECT_EQ(strict.error().code(), "KVR-GIT-RUNTIME-0003");
  EXPECT_EQ(strict.error().what_happened(),
            "`git fetch https://example.com/r.git` exited with exit code 128: hint: try again fatal: unable to "
            "access 'https://example.com/r.git/?token=<redacted>");

  auto tolerant = git.run_allow_failure({"fetch"});
  ASSERT_TRUE(tolerant.has_value());
  EXPECT_EQ(tolerant->exit_code, 128);
  EXPECT_FALSE(tolerant->success());
  EXPECT_EQ(tolerant->stderr,
            "hint: try again\nfatal: unable to access 'https://example.com/r.git/?token=<redacted>\n");
}

TEST_F(FakeGitRunner, ChildKilledBySignalHasNoExitCode) {
  FakeGit fake("echo partial; kill -9 $$");
  const GitCli git = runner(fake);
  auto tolerant = git.run_allow_failure({"gc"});
  ASSERT_TRUE(tolerant.has_value());
  EXPECT_FALSE(tolerant->exit_code.has_value());
  EXPECT_EQ(tolerant->stdout, "partial\n");
  auto strict = git.run({"gc"});
  ASSERT_FALSE(strict.has_value());
  EXPECT_EQ(strict.error().what_happened(), "`git gc` exited with termination by signal: Git wrote no explanation.");
}

TEST_F(FakeGitRunner, StandardOutputCapIsExactAndWinsOverAFailedExit) {
  FakeGit fake(R"(head -c "$2" /dev/zero; exit "$3")");
  const GitCli git = runner(fake);
  auto at_cap = git.run_inner_capped({"cat-file", "1000", "0"}, {}, 30s, false, 1000);
  ASSERT_TRUE(at_cap.has_value()) << at_cap.error().debug_string();
  EXPECT_EQ(at_cap->stdout.size(), 1000u);
  auto over = git.run_inner_capped({"cat-file", "1001", "1"}, {}, 30s, true, 1000);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().code(), "KVR-GIT-RUNTIME-0005");
  EXPECT_EQ(over.error().what_happened(), "`git cat-file 1001 1` exceeded the 1000-byte output cap.");

  auto default_cap = git.run({"cat-file", "8388608", "0"});
  ASSERT_TRUE(default_cap.has_value()) << default_cap.error().debug_string();
  EXPECT_EQ(default_cap->stdout.size(), 8388608u);
  auto default_over = git.run_allow_failure({"cat-file", "8388609", "3"});
  ASSERT_FALSE(default_over.has_value());
  EXPECT_EQ(default_over.error().code(), "KVR-GIT-RUNTIME-0005");
}

TEST_F(FakeGitRunner, AnOutputOverTheCapCanKeepItsBeginningAndCountTheRest) {
  // Numbered lines, so the kept part can be checked to be the very first bytes.
  FakeGit fake(R"(seq 1 "$2"; exit "$3")");
  const GitCli git = runner(fake);
  git_native_adapter::RunOptions options;
  options.stdout_cap = 1000;
  options.over_cap = git_native_adapter::OverCap::keep_beginning;
  std::string all;
  for (int i = 1; i <= 100000; ++i) all += std::to_string(i) + "\n";

  auto over = git.run_with_options({"cat-file", "100000", "0"}, options);
  ASSERT_TRUE(over.has_value()) << over.error().debug_string();
  EXPECT_EQ(over->stdout, all.substr(0, 1000));
  EXPECT_EQ(over->stdout_total, all.size());
  EXPECT_TRUE(over->stdout_cut());

  auto within = git.run_with_options({"cat-file", "10", "0"}, options);
  ASSERT_TRUE(within.has_value());
  EXPECT_EQ(within->stdout, "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n");
  EXPECT_FALSE(within->stdout_cut());

  // Keeping the beginning does not turn a failed run into a success.
  auto failed = git.run_with_options({"cat-file", "100000", "2"}, options);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().code(), "KVR-GIT-RUNTIME-0003") << failed.error().debug_string();
}

TEST_F(FakeGitRunner, StandardErrorIsKeptUpToItsLimitWithoutFailing) {
  FakeGit fake("head -c 2097152 /dev/zero | tr '\\0' e >&2; echo done");
  auto out = runner(fake).run({"repack"});
  ASSERT_TRUE(out.has_value()) << out.error().debug_string();
  EXPECT_EQ(out->stdout, "done\n");
  EXPECT_EQ(out->stderr.size(), 1048577u);
  EXPECT_EQ(out->stderr, std::string(1048577, 'e'));
}

TEST_F(FakeGitRunner, InvalidUtf8OutputIsKeptRawAndDecodedLossily) {
  FakeGit fake(R"(printf 'a\377b'; printf 'e\377r' >&2)");
  auto out = runner(fake).run({"cat-file", "-p", "x"});
  ASSERT_TRUE(out.has_value()) << out.error().debug_string();
  EXPECT_EQ(out->stdout, "a\xff" "b");
  EXPECT_EQ(out->text(), "a\uFFFD" "b");
  EXPECT_EQ(out->stderr, "e\uFFFDr");
}

TEST_F(FakeGitRunner, TimeOutKillsGitAndEverythingItStarted) {
  FakeGit fake(R"(sleep 30 &
echo $! > "$(dirname "$0")/grandchild"
sleep 30)");
  const auto start = std::chrono::steady_clock::now();
  auto out = runner(fake).run_bounded_env({"fetch"}, 300ms, false, {});
  const double took = elapsed_ms(start);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().code(), "KVR-GIT-RUNTIME-0004");
  EXPECT_EQ(out.error().what_happened(), "`git fetch` did not finish within 0 seconds.");
  EXPECT_GE(took, 290.0);
  EXPECT_LT(took, 1500.0);
  const int grandchild = std::stoi(kovra_testing::read_file(fake.file("grandchild")));
  EXPECT_TRUE(runner_test::wait_until_gone(grandchild, 2s)) << "the process group was not killed";
}

TEST_F(FakeGitRunner, TimeOutDoesNotWaitForAProcessThatLeftTheGroup) {
  // A process that started a session of its own survives the group kill
  // and keeps the pipes open; the runner stops reading them after a grace.
  FakeGit fake(R"(setsid sleep 5 &
echo $! > "$(dirname "$0")/escaped"
sleep 30)");
  const auto start = std::chrono::steady_clock::now();
  auto out = runner(fake).run_bounded_env({"fetch"}, 300ms, false, {});
  const double took = elapsed_ms(start);
  ::kill(std::stoi(kovra_testing::read_file(fake.file("escaped"))), SIGKILL);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().code(), "KVR-GIT-RUNTIME-0004");
  EXPECT_LT(took, 1500.0);
}

TEST_F(FakeGitRunner, GrandchildHoldingThePipesDoesNotHangAFinishedRun) {
  FakeGit fake(R"(sleep 5 &
echo $! > "$(dirname "$0")/grandchild"
echo "result"
echo "warning: left something running" >&2
exit 0)");
  const auto start = std::chrono::steady_clock::now();
  auto out = runner(fake).run({"commit"});
  const double took = elapsed_ms(start);
  const int grandchild = std::stoi(kovra_testing::read_file(fake.file("grandchild")));
  ASSERT_TRUE(out.has_value()) << out.error().debug_string();
  EXPECT_EQ(out->stdout, "result\n");
  EXPECT_EQ(out->stderr, "warning: left something running\n");
  EXPECT_LT(took, 2000.0);
  // A finished git's leftovers (a credential cache daemon, say) are not the
  // runner's to kill; this test cleans up its own.
  ::kill(grandchild, SIGKILL);
}

TEST_F(FakeGitRunner, InputIsWrittenWhileOutputIsRead) {
  FakeGit fake("cat");
  std::string input;
  for (int i = 0; input.size() < 3 * 1024 * 1024; ++i) input += "line " + std::to_string(i) + "\n";
  auto out = runner(fake).run_with_input_allow_failure({"hash-object", "--stdin"}, input);
  ASSERT_TRUE(out.has_value()) << out.error().debug_string();
  EXPECT_TRUE(out->success());
  EXPECT_EQ(out->stdout, input);
}

TEST_F(FakeGitRunner, InputThatGitDoesNotReadIsAWriteErrorOnlyWhenGitSucceeded) {
  const std::string input(1024 * 1024, 'x');
  {
    FakeGit fake("exit 0");
    auto out = runner(fake).run_with_input_allow_failure({"apply", "--cached"}, input);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().code(), "KVR-GIT-RUNTIME-0003");
    EXPECT_EQ(out.error().what_happened(),
              "`git apply --cached` exited with exit code 0: could not send generated input to Git: Broken pipe");
  }
  {
    FakeGit fake("echo 'error: patch failed' >&2; exit 1");
    auto out = runner(fake).run_with_input_allow_failure({"apply", "--check"}, input);
    ASSERT_TRUE(out.has_value()) << out.error().debug_string();
    EXPECT_EQ(out->exit_code, 1);
    EXPECT_EQ(out->stderr, "error: patch failed\n");
  }
}

TEST_F(FakeGitRunner, InputHeldOpenByAGrandchildDoesNotHang) {
  FakeGit fake(R"(sleep 5 <&0 &
echo $! > "$(dirname "$0")/grandchild"
exit 0)");
  const std::string input(1024 * 1024, 'x');
  const auto start = std::chrono::steady_clock::now();
  auto out = runner(fake).run_with_input_allow_failure({"apply"}, input);
  EXPECT_LT(elapsed_ms(start), 2000.0);
  ::kill(std::stoi(kovra_testing::read_file(fake.file("grandchild"))), SIGKILL);
  ASSERT_FALSE(out.has_value());
  EXPECT_NE(out.error().what_happened().find("could not send generated input to Git"), std::string::npos);
}

TEST_F(FakeGitRunner, LiteralPathspecsFlagReachesGit) {
  FakeGit fake(R"(echo "${GIT_LITERAL_PATHSPECS:-unset}")");
  const GitCli git = runner(fake);
  git_native_adapter::RunOptions options;
  options.literal_pathspecs = true;
  auto literal = git.run_with_options({"add", "--", "*.txt"}, options);
  ASSERT_TRUE(literal.has_value());
  EXPECT_EQ(literal->stdout, "1\n");
  auto plain = git.run({"add", "--", "*.txt"});
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->stdout, "unset\n");
}

TEST_F(FakeGitRunner, ManyRunsAtOnceFromSeveralThreads) {
  FakeGit fake(R"(printf '%s\n' "$2"
exec ls /proc/self/fd)");
  const GitCli git = runner(fake);
  constexpr int kThreads = 8;
  constexpr int kRunsPerThread = 12;
  std::atomic<int> good{0};
  std::vector<std::string> failures(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int r = 0; r < kRunsPerThread; ++r) {
          const std::string tag = std::to_string(t) + "-" + std::to_string(r);
          auto out = git.run({"cat-file", tag});
          // Each git sees only its own three pipes: no descriptor of a run
          // started at the same moment by another thread.
          const std::string expected = tag + "\n0\n1\n2\n3\n";
          if (out && out->stdout == expected) {
            ++good;
          } else {
            failures[t] = out ? out->stdout : out.error().debug_string();
          }
        }
      });
    }
  }
  EXPECT_EQ(good.load(), kThreads * kRunsPerThread);
  for (const auto& f : failures) EXPECT_EQ(f, "");
}

// ---- streaming runs ----------------------------------------------------------

TEST_F(FakeGitRunner, ProgressRewrittenWithCarriageReturnsArrivesLineByLine) {
  FakeGit fake(R"(printf 'Counting: 1%%\r' >&2
printf 'Count' >&2
sleep 0.1
printf 'ing: 2%%\r\n\n\n' >&2
printf 'remote: https://bob:pw@example.com/x\n' >&2
printf 'last line' >&2
echo stdout-data)");
  std::vector<std::string> seen;
  auto out = runner(fake).run_streaming_stderr_cancellable({"fetch"}, 10s, {},
                                                            [&](const std::string& line) { seen.push_back(line); });
  ASSERT_TRUE(out.has_value()) << out.error().debug_string();
  const std::vector<std::string> expected = {"Counting: 1%", "Counting: 2%", "remote: https://example.com/x", "last line"};
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(out->stderr, "Counting: 1%\nCounting: 2%\nremote: https://example.com/x\nlast line");
  EXPECT_EQ(out->stdout, "stdout-data\n");
}

TEST_F(FakeGitRunner, StreamingFailureCarriesGitsFinalFatalLine) {
  FakeGit fake(R"(printf 'Receiving objects: 10%%\r' >&2
printf 'fatal: repository not found\n' >&2
exit 128)");
  std::vector<std::string> seen;
  auto out = runner(fake).run_streaming_stderr_cancellable_env(
      {"fetch", "origin"}, 10s, {{"GIT_LFS_SKIP_SMUDGE", "1"}}, {}, [&](const std::string& l) { seen.push_back(l); });
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().what_happened(),
            "`git fetch origin` exited with exit code 128: Receiving objects: 10% fatal: repository not found");
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), "fatal: repository not found");
}

TEST_F(FakeGitRunner, StreamingTakesLinesUntilStandardErrorCloses) {
  // The last line reaches the pipe only after git's exit was seen.
  FakeGit fake(R"((sleep 0.05; echo "fatal: written late" >&2) &
exit 128)");
  auto out = runner(fake).run_streaming_stderr_cancellable({"fetch"}, 10s, {}, nullptr);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().what_happened(), "`git fetch` exited with exit code 128: fatal: written late");
}

TEST_F(FakeGitRunner, StreamingFinishesWhileAGrandchildHoldsStandardError) {
  FakeGit fake(R"(sleep 5 &
echo $! > "$(dirname "$0")/grandchild"
echo "fatal: could not read from remote repository" >&2
exit 128)");
  const auto start = std::chrono::steady_clock::now();
  auto out = runner(fake).run_streaming_stderr_cancellable({"fetch"}, 10s, {}, nullptr);
  EXPECT_LT(elapsed_ms(start), 2000.0);
  ::kill(std::stoi(kovra_testing::read_file(fake.file("grandchild"))), SIGKILL);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().what_happened(),
            "`git fetch` exited with exit code 128: fatal: could not read from remote repository");
}

TEST_F(FakeGitRunner, StreamingOutputCapApplies) {
  FakeGit fake("head -c 8388609 /dev/zero");
  auto out = runner(fake).run_streaming_stderr_cancellable({"fetch"}, 10s, {}, nullptr);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().code(), "KVR-GIT-RUNTIME-0005");
}

TEST_F(FakeGitRunner, StreamingForwardsOnlyTheFirstMebibyteOfStandardError) {
  // 2.4 MB of twelve-byte lines, then a line that lies past the limit. Reads
  // are at most 8 KiB, so the read that crosses the limit costs at most that.
  FakeGit fake(R"(seq -f 'line-%06g' 1 200000 >&2
echo 'fatal: past the limit' >&2
echo done)");
  std::uint64_t forwarded = 0;
  std::size_t calls = 0;
  bool saw_late_line = false;
  auto out = runner(fake).run_streaming_stderr_cancellable({"fetch"}, 10s, {}, [&](const std::string& line) {
    ++calls;
    forwarded += line.size() + 1;
    if (line == "fatal: past the limit") saw_late_line = true;
  });
  ASSERT_TRUE(out.has_value()) << out.error().debug_string();
  EXPECT_EQ(out->stdout, "done\n");
  EXPECT_FALSE(saw_late_line);
  EXPECT_LE(forwarded, 1048576u + 1u);
  EXPECT_GE(forwarded, 1048576u - 8192u - 12u);
  EXPECT_EQ(out->stderr.size() + 1, forwarded);
  EXPECT_EQ(out->stderr.substr(0, 24), "line-000001\nline-000002\n");
  EXPECT_GT(calls, 80000u);
}

TEST_F(FakeGitRunner, StreamingTimeOutKillsGit) {
  FakeGit fake("echo 'Cloning...' >&2; sleep 30");
  const auto start = std::chrono::steady_clock::now();
  auto out = runner(fake).run_streaming_stderr_cancellable({"clone"}, 300ms, {}, nullptr);
  const double took = elapsed_ms(start);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().code(), "KVR-GIT-RUNTIME-0004");
  EXPECT_GE(took, 290.0);
  EXPECT_LT(took, 1500.0);
}

struct CancelCase {
  const char* name;
  friend void PrintTo(const CancelCase& c, std::ostream* os) { *os << c.name; }
  std::string script;  // a git that talks on standard error, or stays silent
  bool use_stop_token;
};

class StreamingCancel : public ::testing::TestWithParam<CancelCase> {};

TEST_P(StreamingCancel, EndsTheRunWithin250Milliseconds) {
  LeakCheck leaks;
  {
    FakeGit fake(GetParam().script);
    const GitCli git(fake.program(), fake.dir());
    std::atomic<bool> flag{false};
    std::stop_source source;
    std::atomic<std::int64_t> cancelled_at{0};
    std::jthread canceller([&] {
      std::this_thread::sleep_for(300ms);
      cancelled_at = std::chrono::steady_clock::now().time_since_epoch().count();
      if (GetParam().use_stop_token) {
        source.request_stop();
      } else {
        flag = true;
      }
    });
    const CancelSignal cancel = GetParam().use_stop_token ? CancelSignal(source.get_token()) : CancelSignal(flag);
    int lines = 0;
    auto out = git.run_streaming_stderr_cancellable({"fetch"}, 20s, cancel, [&](const std::string&) { ++lines; });
    const auto returned_at = std::chrono::steady_clock::now().time_since_epoch().count();
    canceller.join();
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().code(), "KVR-OPERATION-0010");
    EXPECT_EQ(out.error().what_happened(), "\"git fetch\" was cancelled before it finished.");
    const double reaction_ms = static_cast<double>(returned_at - cancelled_at.load()) / 1e6;
    EXPECT_LE(reaction_ms, 250.0);
  }
  leaks.expect_clean();
}

INSTANTIATE_TEST_SUITE_P(Cases, StreamingCancel,
                         ::testing::Values(CancelCase{"chatty_flag", "while :; do echo 'Receiving' >&2; sleep 0.01; done",
                                                      false},
                                           CancelCase{"silent_flag", "sleep 30", false},
                                           CancelCase{"silent_stop_token", "sleep 30", true},
                                           CancelCase{"closed_stderr", "exec 2>&-; sleep 30", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// A captured run (not only a streaming one) stops at a cancel: git and
// what git started are killed, and a runner cancelled before a run starts
// no git at all.
struct CapturedCancelCase {
  const char* name;
  friend void PrintTo(const CapturedCancelCase& c, std::ostream* os) { *os << c.name; }
  bool through_runner;  // `GitCli::with_cancel` rather than `RunOptions::cancel`
};

class CapturedCancel : public ::testing::TestWithParam<CapturedCancelCase> {};

TEST_P(CapturedCancel, KillsGitAndWhatItStartedWithin250Milliseconds) {
  LeakCheck leaks;
  {
    FakeGit fake("echo $$ > \"$W/git.pid\"; sleep 30 & echo $! > \"$W/sleeper.pid\"; wait");
    std::stop_source source;
    const GitCli plain(fake.program(), fake.dir());
    const GitCli git = GetParam().through_runner ? plain.with_cancel(source.get_token()) : plain;
    git_native_adapter::RunOptions options;
    options.timeout = 20s;
    if (!GetParam().through_runner) options.cancel = source.get_token();
    std::atomic<std::int64_t> cancelled_at{0};
    std::jthread canceller([&] {
      while (fake.read_or_empty("sleeper.pid").empty()) std::this_thread::sleep_for(10ms);
      cancelled_at = std::chrono::steady_clock::now().time_since_epoch().count();
      source.request_stop();
    });
    auto out = git.run_with_options({"rev-list", "--all"}, options);
    const auto returned_at = std::chrono::steady_clock::now().time_since_epoch().count();
    canceller.join();
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().code(), "KVR-OPERATION-0010");
    EXPECT_EQ(out.error().what_happened(), "\"git rev-list --all\" was cancelled before it finished.");
    EXPECT_LE(static_cast<double>(returned_at - cancelled_at.load()) / 1e6, 250.0);
    for (const char* name : {"git.pid", "sleeper.pid"}) {
      const int pid = std::stoi(fake.read_or_empty(name));
      EXPECT_TRUE(runner_test::wait_until_gone(pid, 1s)) << name << " " << pid << " still runs";
    }

    // Once cancelled, the runner starts nothing further.
    fake.remove("git.pid");
    auto again = git.run_with_options({"status"}, options);
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().code(), "KVR-OPERATION-0010");
    EXPECT_EQ(fake.read_or_empty("git.pid"), "");
  }
  leaks.expect_clean();
}

INSTANTIATE_TEST_SUITE_P(Cases, CapturedCancel,
                         ::testing::Values(CapturedCancelCase{"run_options", false},
                                           CapturedCancelCase{"runner", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CapturedCancel, AQuietSignalLeavesTheRunAlone) {
  FakeGit fake("printf 'answer'");
  std::stop_source source;
  const GitCli git = GitCli(fake.program(), fake.dir()).with_cancel(source.get_token());
  auto out = git.run({"rev-parse", "HEAD"});
  ASSERT_TRUE(out.has_value()) << out.error().to_text();
  EXPECT_EQ(out->stdout, "answer");
}

}  // namespace
