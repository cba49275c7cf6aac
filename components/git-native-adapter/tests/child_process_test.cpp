// The process core used directly, the way a long-lived batch session uses it.
#include "git_native_adapter/child_process.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "runner_test_support.hpp"

namespace {

using namespace std::chrono_literals;
using git_native_adapter::ChildProcess;
using git_native_adapter::Clock;
using git_native_adapter::ProcessSpec;
using git_native_adapter::StdinMode;
using kovra_testing::LeakCheck;

// The script runs with an environment that names just PATH and from "/", so no test leans on the
// folder it was started in. Standard input is the null device unless a test asks for a pipe to
// write to.
ProcessSpec shell(const std::string& script, StdinMode stdin_mode = StdinMode::null_device) {
  ProcessSpec spec;
  spec.program = "/bin/sh";
  spec.args = {"-c", script};
  spec.cwd = "/";
  spec.env = {{"PATH", "/usr/bin:/bin"}};
  spec.stdin_mode = stdin_mode;
  return spec;
}

TEST(ChildProcess, SessionWritesRequestsAndReadsAnswersThroughItsPipes) {
  // Declared outside the block so that the child and the pipe ends taken from it are destroyed
  // before expect_clean looks.
  LeakCheck leaks;
  {
    auto child = ChildProcess::spawn(shell("while read -r line; do echo \"got $line\"; done", StdinMode::piped));
    ASSERT_TRUE(child.has_value()) << child.error();
    auto in = child->take_stdin();
    auto out = child->take_stdout();
    ASSERT_TRUE(in && out);
    ASSERT_TRUE(child->capture_stderr(1024).has_value());
    for (const std::string request : {"one", "two"}) {
      const auto written = git_native_adapter::write_all(in.get(), request + "\n", Clock::now() + 2s);
      ASSERT_FALSE(written.error.has_value()) << *written.error;
      std::string answer;
      char buffer[64];
      // One read may bring only part of a line: "got one\n" can arrive as "got " and then "one\n",
      // so pieces are joined until the newline. A time-out, end of stream or error ends the test
      // instead of looping.
      while (!answer.ends_with('\n')) {
        const auto got = git_native_adapter::read_some(out.get(), buffer, Clock::now() + 2s);
        ASSERT_FALSE(got.timed_out || got.end_of_stream || got.error.has_value());
        answer.append(buffer, got.size);
      }
      EXPECT_EQ(answer, "got " + request + "\n");
    }
    // Both answers are consumed and the shell is waiting for a third line with its output still
    // open, so the silence must show as a time-out, not as end of stream.
    char buffer[8];
    const auto nothing = git_native_adapter::read_some(out.get(), buffer, Clock::now() + 50ms);
    EXPECT_TRUE(nothing.timed_out);
    // Closing the write end makes the shell's read fail, which ends its loop. The shell then exits
    // with 0 and its output closes, giving the end of stream expected next.
    in.reset();  // end of requests
    const auto end = git_native_adapter::read_some(out.get(), buffer, Clock::now() + 2s);
    EXPECT_TRUE(end.end_of_stream);
    const auto waited = child->wait_until(Clock::now() + 2s);
    ASSERT_EQ(waited.state, ChildProcess::WaitState::exited);
    EXPECT_TRUE(waited.status.success());
    child->finish_io(Clock::now() + 1s);
  }
  leaks.expect_clean();
}

TEST(ChildProcess, WritingToAChildThatStoppedReadingFailsWithoutASignal) {
  LeakCheck leaks;
  {
    auto child = ChildProcess::spawn(shell("exit 0", StdinMode::piped));
    ASSERT_TRUE(child.has_value()) << child.error();
    auto in = child->take_stdin();
    // The exit has to come first: while the shell still held the read end, four bytes would fit in
    // the pipe's buffer and the write could succeed.
    ASSERT_EQ(child->wait_until(Clock::now() + 2s).state, ChildProcess::WaitState::exited);
    const auto written = git_native_adapter::write_all(in.get(), "data", Clock::now() + 1s);
    ASSERT_TRUE(written.error.has_value());
    EXPECT_EQ(*written.error, "Broken pipe");
  }
  leaks.expect_clean();
}

TEST(ChildProcess, DroppingARunningChildKillsItsGroupAndReapsIt) {
  LeakCheck leaks;
  int grandchild = 0;
  {
    auto child = ChildProcess::spawn(shell("sleep 30 & echo $!; sleep 30"));
    ASSERT_TRUE(child.has_value()) << child.error();
    auto out = child->take_stdout();
    std::string pid_text;
    char buffer[32];
    // The number is parsed only once its newline is in, since a short read could cut 1234 to 12.
    while (!pid_text.ends_with('\n')) {
      const auto got = git_native_adapter::read_some(out.get(), buffer, Clock::now() + 2s);
      ASSERT_GT(got.size, 0u);
      pid_text.append(buffer, got.size);
    }
    grandchild = std::stoi(pid_text);
    ASSERT_TRUE(child->capture_stderr(1024).has_value());
    EXPECT_EQ(child->try_wait().state, ChildProcess::WaitState::running);
  }
  // The sleep would last 30 seconds by itself, so its going within 2 shows that the kill reached
  // the whole group and not just the shell.
  EXPECT_TRUE(runner_test::wait_until_gone(grandchild, 2s));
  leaks.expect_clean();
}

TEST(ChildProcess, WaitWithDeadlineReportsARunningChild) {
  LeakCheck leaks;
  {
    auto child = ChildProcess::spawn(shell("sleep 30"));
    ASSERT_TRUE(child.has_value()) << child.error();
    const auto start = Clock::now();
    EXPECT_EQ(child->wait_until(start + 100ms).state, ChildProcess::WaitState::running);
    // Leaves 5 ms of slack below the 100 ms deadline.
    EXPECT_GE(Clock::now() - start, 95ms);
    const auto status = child->kill_and_reap();
    // A process ended by a signal has no exit code.
    EXPECT_FALSE(status.code.has_value());
    EXPECT_EQ(status.signal, SIGKILL);
    EXPECT_TRUE(child->reaped());
  }
  leaks.expect_clean();
}

}  // namespace
