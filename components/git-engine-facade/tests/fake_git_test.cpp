// Failures a real git does not produce on demand, played by a shell script
// set as the git program: a git that hangs, stops in the middle of an entry,
// fails after its last record, floods standard error or ends slowly. In
// every case the deadlines hold and no process is left behind.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "facade_test_support.hpp"
#include "git_engine_facade/git_engine.hpp"

namespace {

using facade_test::FakeGit;
using kovra_testing::LeakCheck;
using facade_test::printf_record;
using git_engine::Clock;
using git_engine::GitEngine;
using git_engine::TreeLimits;
using git_engine::TreePageRequest;
using git_engine::TreeSessions;
using git_native_adapter::GitCli;

// Forty hexadecimal digits, the form of a SHA-1 object id. No such objects exist; the script
// answers for them.
const std::string kTree(40, 'e');
const std::string kBlob(40, 'b');

// Returns shell text, not the records themselves. When run, it prints one NUL-ended ls-tree entry
// for each name, and callers append "; ..." to say what git does next.
std::string records(const std::vector<std::string>& names) {
  std::string text;
  for (const auto& name : names) text += printf_record(kBlob, name);
  return facade_test::nul_records(text);
}

// One second is long enough for the scripts that finish and short against the 30 seconds the
// hanging ones sleep. The expected "within 1 seconds" texts depend on these values.
TreeLimits short_limits() {
  TreeLimits limits;
  limits.page_read_limit = std::chrono::seconds(1);
  limits.stream_time_limit = std::chrono::seconds(1);
  return limits;
}

TreePageRequest page_request(std::size_t limit) {
  TreePageRequest request;
  request.limit = limit;
  request.request_id = "req";
  // A global string and a literal outlive every request, so a request that only borrows their text
  // stays valid after this returns.
  request.tree = kTree;
  return request;
}

class FakeGitTest : public ::testing::Test {
 protected:
  // Declared first, so it exists before the work folder and before anything a test starts.
  LeakCheck leaks_;
  kovra_testing::TempDir work_{"kovra-fake-work"};
  // Runs after the test body has returned, when its local sessions and runners are already
  // destroyed, so a process found now has outlived its owner.
  void TearDown() override { leaks_.expect_clean(); }
  // The work folder is an empty temporary one and not a repository; the script needs none.
  GitCli cli_for(const FakeGit& fake) const { return GitCli(fake.program(), work_.path()); }
};

// ---- folder pages ----

struct PageFailure {
  const char* name;
  // Shell text for the ls-tree step. FakeGit answers rev-parse and cat-file normally before it, so
  // the failure comes from the listing alone.
  std::string body;
  // Has to match exactly, while the text below only has to occur somewhere in the message.
  std::string code;
  std::string text;
};

class FakeGitPage : public FakeGitTest, public ::testing::WithParamInterface<PageFailure> {};

TEST_P(FakeGitPage, EndsThePageAndItsProcessWithTheError) {
  FakeGit fake(kTree, GetParam().body);
  const GitCli cli = cli_for(fake);
  TreeSessions sessions(short_limits());
  const auto started = Clock::now();
  // Five is more than any row prints, so the page cannot fill up early and has to read on until it
  // meets the failure.
  auto page = GitEngine::tree_page(cli, sessions, page_request(5));
  const auto took = Clock::now() - started;
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error().code(), GetParam().code);
  EXPECT_NE(page.error().what_happened().find(GetParam().text), std::string::npos) << page.error().what_happened();
  // Well above the one-second deadline and far below the 30-second sleep, so only a call that was
  // cut short passes.
  EXPECT_LT(took, std::chrono::seconds(4));
  EXPECT_EQ(sessions.size(), 0u);
  // The sessions object is still alive here, so the failed call itself has to have ended git;
  // cleaning up in a destructor would be too late.
  EXPECT_TRUE(kovra_testing::child_pids().empty());
}

// With exec, sleep replaces the shell. Without it, sleep is a child that holds the output pipe
// open, so killing the shell alone would not end the output. The row that exits with 3 has printed
// complete entries, and the page still has to fail instead of passing them off as the whole
// folder.
INSTANTIATE_TEST_SUITE_P(
    Table, FakeGitPage,
    ::testing::Values(
        PageFailure{"hangs_mid_record", records({"a"}) + "; printf '100644 blob'; exec sleep 30", "KVR-GIT-RUNTIME-0004",
                    "did not finish within 1 seconds"},
        PageFailure{"hangs_with_output_open_in_a_child", records({"a"}) + "; sleep 30", "KVR-GIT-RUNTIME-0004",
                    "did not finish within 1 seconds"},
        PageFailure{"stops_mid_record", records({"a"}) + "; printf '100644 blob'", "KVR-GIT-RUNTIME-0003",
                    "the tree listing ended in the middle of an entry"},
        PageFailure{"fails_after_its_last_record", records({"a", "b"}) + "; exit 3", "KVR-GIT-RUNTIME-0003",
                    "exit code 3"},
        PageFailure{"writes_garbage", facade_test::nul_records("not a record\\n"), "KVR-GIT-RUNTIME-0003",
                    "a tree entry was not in the format Git documents"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FakeGitTest, APageFailsToStartWithoutAGitProgram) {
  const GitCli cli("/nonexistent/kovra/git", work_.path());
  TreeSessions sessions(short_limits());
  auto page = GitEngine::tree_page(cli, sessions, page_request(5));
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error().code(), "KVR-GIT-RUNTIME-0003");
  EXPECT_EQ(sessions.size(), 0u);
}

TEST_F(FakeGitTest, APageReadsPastAFloodOfErrorOutput) {
  // Two million bytes are far more than a pipe holds, and they come before the first entry. If
  // nobody drained standard error, the script would block there and the page would run into its
  // deadline.
  FakeGit fake(kTree, "head -c 2000000 /dev/zero >&2; " + records({"a", "b", "c"}));
  const GitCli cli = cli_for(fake);
  TreeSessions sessions(short_limits());
  auto page = GitEngine::tree_page(cli, sessions, page_request(5));
  ASSERT_TRUE(page) << page.error().debug_string();
  EXPECT_EQ(page->records.size(), 3u);
  EXPECT_FALSE(page->next_cursor);
}

// Each page reads one entry ahead to know whether a next cursor is due. With a limit of 1, the
// first page returns "a" and holds "b", the second returns "b" and holds "c", and the third has to
// look past "c", where the script sleeps.
TEST_F(FakeGitTest, AListingThatHangsBetweenPagesEndsAtTheReadDeadline) {
  FakeGit fake(kTree, records({"a", "b", "c"}) + "; exec sleep 30");
  const GitCli cli = cli_for(fake);
  TreeSessions sessions(short_limits());
  auto request = page_request(1);
  std::string cursor;  // the request borrows its text
  std::vector<std::string> seen;
  std::optional<git_domain::KvrError> failure;
  for (int i = 0; i < 5; ++i) {
    auto page = GitEngine::tree_page(cli, sessions, request);
    if (!page) {
      failure = page.error();
      break;
    }
    for (const auto& r : page->records) seen.push_back(r.path);
    ASSERT_TRUE(page->next_cursor);
    // The page is destroyed at the end of each pass, so its cursor is copied to a string that
    // outlives the next request.
    cursor = *page->next_cursor;
    request.cursor = cursor;
  }
  // "c" sat ready as the pending entry; reading the one after it hung.
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->code(), "KVR-GIT-RUNTIME-0004");
  EXPECT_EQ(sessions.size(), 0u);
}

TEST_F(FakeGitTest, EveryWayOutKillsARetainedHungGit) {
  FakeGit fake(kTree, records({"a", "b", "c"}) + "; exec sleep 30");
  const GitCli cli = cli_for(fake);
  TreeLimits limits = short_limits();
  // Two is the smallest limit that lets the account switch below end more than one session.
  limits.sessions_per_repository = 2;
  Clock::time_point now = Clock::now();
  // The sessions read the time through a reference to now, which moves only when the test advances
  // it. It is declared first so that it outlives them.
  TreeSessions sessions(limits, [&] { return now; });
  // Asks for one entry of three, so the listing is unfinished and its git stays alive for the next
  // page. ASSERT_TRUE leaves only this lambda; the process counts that follow then show the
  // missing session.
  auto open = [&](std::string_view request_id, std::string_view account = "") {
    auto request = page_request(1);
    request.request_id = request_id;
    request.account_id = account;
    ASSERT_TRUE(GitEngine::tree_page(cli, sessions, request));
  };

  open("cancelled");
  sessions.cancel("cancelled");
  EXPECT_TRUE(kovra_testing::child_pids().empty()) << "cancel";

  open("one");
  // The idle limit is left at its default, and the test relies on 61 seconds being beyond it.
  now += std::chrono::seconds(61);
  open("two");  // sweeps the idle one first
  EXPECT_EQ(kovra_testing::child_pids().size(), 1u) << "expiry";

  open("three");
  open("four");  // the repository's limit of two evicts "two"
  // "three" and "four" remain.
  EXPECT_EQ(kovra_testing::child_pids().size(), 2u) << "eviction";

  open("five", "another-account");  // ends both sessions of the first account
  // Only "five" is left, and it ends when sessions goes out of scope, before TearDown looks for
  // leaks.
  EXPECT_EQ(kovra_testing::child_pids().size(), 1u) << "account switch";
}

// ---- streamed listings ----

struct StreamCase {
  const char* name;
  std::string body;
  std::optional<std::string> code;  // none: success
  std::string text;
};

// Shares the fixture with the plain tests, so the leak check also runs after every row.
class FakeGitStream : public FakeGitTest, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(FakeGitStream, JudgesTheListingByWhatGitDid) {
  FakeGit fake(kTree, GetParam().body);
  const GitCli cli = cli_for(fake);
  std::vector<std::string> seen;
  const auto started = Clock::now();
  auto result = GitEngine::stream_records(cli, {"ls-tree", "-z", kTree}, short_limits(),
                                          [&](std::string_view record) -> git_domain::Result<bool> {
                                            // The record is copied because the view is not relied
                                            // on after the callback returns; returning true asks
                                            // for the next one.
                                            seen.emplace_back(record);
                                            return true;
                                          });
  const auto took = Clock::now() - started;
  EXPECT_LT(took, std::chrono::seconds(4));
  // Holds for the failing rows too: records are handed over as they arrive, before git's end is
  // known. What a callback has collected is complete only once the result says success.
  EXPECT_FALSE(seen.empty());
  if (!GetParam().code) {
    EXPECT_TRUE(result) << result.error().debug_string();
    return;
  }
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code(), *GetParam().code);
  EXPECT_NE(result.error().what_happened().find(GetParam().text), std::string::npos)
      << result.error().what_happened();
}

// The rows separate the end of output from the end of git. A script that closes its output and
// exits 0.3 seconds later succeeds, but one that closes it and sleeps on fails at the deadline. In
// trickles_forever something arrives about every 0.1 seconds, so a limit on each single read would
// never run out; only a limit on the whole stream ends it.
INSTANTIATE_TEST_SUITE_P(
    Table, FakeGitStream,
    ::testing::Values(
        StreamCase{"complete", records({"a", "b"}), std::nullopt, ""},
        // git closed its output but took a moment to exit: still complete.
        StreamCase{"complete_then_slow_exit", records({"a", "b"}) + "; exec 1>&-; sleep 0.3; exit 0", std::nullopt,
                   ""},
        StreamCase{"complete_after_error_flood", "head -c 2000000 /dev/zero >&2; " + records({"a"}), std::nullopt,
                   ""},
        StreamCase{"fails_after_output", records({"a"}) + "; exit 3", "KVR-GIT-RUNTIME-0003",
                   "`git ls-tree -z " + kTree + "` exited with exit code 3: the tree listing ended before Git "
                   "finished writing it"},
        StreamCase{"killed_after_output", records({"a"}) + "; kill -9 $$", "KVR-GIT-RUNTIME-0003",
                   "termination by signal"},
        StreamCase{"hangs", records({"a"}) + "; exec sleep 30", "KVR-GIT-RUNTIME-0004",
                   "`git ls-tree -z " + kTree + "` did not finish within 1 seconds"},
        StreamCase{"hangs_mid_record", records({"a"}) + "; printf 'xx'; exec sleep 30", "KVR-GIT-RUNTIME-0004",
                   "did not finish within 1 seconds"},
        StreamCase{"closes_output_then_hangs", records({"a"}) + "; exec 1>&-; exec sleep 30",
                   "KVR-GIT-RUNTIME-0004", "did not finish within 1 seconds"},
        StreamCase{"trickles_forever", "while :; do " + records({"a"}) + "; sleep 0.1; done",
                   "KVR-GIT-RUNTIME-0004", "did not finish within 1 seconds"},
        StreamCase{"stops_mid_record", records({"a"}) + "; printf 'xx'", "KVR-GIT-RUNTIME-0003",
                   "the tree listing ended in the middle of an entry"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FakeGitTest, AStreamStoppedEarlySucceedsAndKillsGit) {
  FakeGit fake(kTree, records({"a", "b"}) + "; exec sleep 30");
  const GitCli cli = cli_for(fake);
  int calls = 0;
  // The count becomes 1 for "a", which continues, and 2 for "b", which returns false and stops.
  // Stopping by choice counts as success although git has not exited.
  auto result = GitEngine::stream_records(cli, {"ls-tree"}, short_limits(),
                                          [&](std::string_view) -> git_domain::Result<bool> { return ++calls < 2; });
  EXPECT_TRUE(result) << result.error().debug_string();
  EXPECT_EQ(calls, 2);
}

TEST_F(FakeGitTest, AStreamCallbackErrorIsReturnedAfterKillingGit) {
  FakeGit fake(kTree, records({"a", "b"}) + "; exec sleep 30");
  const GitCli cli = cli_for(fake);
  auto result = GitEngine::stream_records(cli, {"ls-tree"}, short_limits(),
                                          [&](std::string_view) -> git_domain::Result<bool> {
                                            return git_domain::fail(git_domain::KvrError::invalid_input("stop here"));
                                          });
  ASSERT_FALSE(result);
  // The callback's own error comes back, not one about the git that was killed because of it.
  EXPECT_EQ(result.error().what_happened(), "stop here");
}

TEST_F(FakeGitTest, AStreamThatCannotStartSaysSo) {
  const GitCli cli("/nonexistent/kovra/git", work_.path());
  auto result = GitEngine::stream_records(cli, {"ls-tree", "-z"}, short_limits(),
                                          [](std::string_view) -> git_domain::Result<bool> { return true; });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code(), "KVR-GIT-RUNTIME-0003");
  // The message quotes the command as typed, with its arguments joined by spaces, even though
  // nothing ran.
  EXPECT_NE(result.error().what_happened().find("`git ls-tree -z`"), std::string::npos)
      << result.error().what_happened();
}

}  // namespace

namespace {

TEST_F(FakeGitTest, ARetainedGitRunsWithHooksOffWhateverItRuns) {
  // Prints the script's own environment, with each line feed turned into a NUL so that every
  // variable arrives as one record. A command other than the three FakeGit knows also falls
  // through to this body, which is how commit-graph gets an answer.
  FakeGit fake(kTree, "env | sort | tr '\\n' '\\000'");
  const GitCli cli = cli_for(fake);
  ::setenv("KOVRA_TREE_TEST_PRIVATE", "must-not-leak", 1);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"ls-tree", "-z"}, std::vector<std::string>{"commit-graph", "write"}}) {
    SCOPED_TRACE(args[0]);
    std::map<std::string, std::string> env;
    auto result = GitEngine::stream_records(cli, args, short_limits(), [&](std::string_view line) -> git_domain::Result<bool> {
      // Splits at the first equals sign, so later ones stay in the value. Without one, eq + 1
      // wraps to zero and the line is stored under itself.
      const auto eq = line.find('=');
      env[std::string(line.substr(0, eq))] = std::string(line.substr(eq + 1));
      return true;
    });
    ASSERT_TRUE(result) << result.error().debug_string();
    // The variable is set in this process, so its absence shows that git does not simply inherit
    // the environment.
    EXPECT_FALSE(env.contains("KOVRA_TREE_TEST_PRIVATE"));
    EXPECT_EQ(env["LC_ALL"], "C");
    EXPECT_EQ(env["GIT_TERMINAL_PROMPT"], "0");
    // Git reads this many numbered key and value pairs from the environment as configuration. If
    // the count were missing, env would give an empty string and stoi would throw.
    const int count = std::stoi(env["GIT_CONFIG_COUNT"]);
    int hooks_off = 0;
    for (int n = 0; n < count; ++n) {
      if (env["GIT_CONFIG_KEY_" + std::to_string(n)] == "core.hooksPath") {
        // No hook can be found under /dev/null, because it is not a folder.
        EXPECT_EQ(env["GIT_CONFIG_VALUE_" + std::to_string(n)], "/dev/null");
        ++hooks_off;
      }
    }
    // Exactly one, so a missing entry fails and so does a duplicate.
    EXPECT_EQ(hooks_off, 1);
  }
  ::unsetenv("KOVRA_TREE_TEST_PRIVATE");
}

}  // namespace
