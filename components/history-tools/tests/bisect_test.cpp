// The bisect driver on real histories, with git stand-ins only where real
// git cannot be made to answer a certain way.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "flight_recorder/flight_recorder.hpp"
#include "history_fixture.hpp"
#include "history_tools/bisect.hpp"
#include "kovra_testing/fake_git.hpp"
#include "kovra_testing/scoped_env.hpp"

namespace {

namespace fs = std::filesystem;
using git_domain::intelligence::BisectState;
using git_domain::intelligence::BisectVerdict;
using git_native_adapter::GitCli;
using history_tools::Bisect;
using kovra_testing::GitRepo;

class BisectTest : public ::testing::Test {
 protected:
  // Members are built in this order and the later ones use the earlier: the home comes from the
  // repository, and the recorder writes to the store in db.
  GitRepo repo;
  kovra_testing::ScopedHome home{repo.home()};
  history_test::AppDb db;
  flight_recorder::FlightRecorder recorder{db.store};
  std::vector<std::string> commits;  // oldest first

  // 16 commits; the bug arrives with commit 10.
  void make_history() {
    std::vector<history_test::FakeCommit> history;
    for (int i = 0; i < 16; ++i) {
      // One minute between commits gives the history a strict date order. Each commit rewrites
      // state.txt, so its first word alone tells a good checkout from a bad one.
      history.push_back({.author = "Kovra Tester <tester@example.com>",
                         .time = 1704067200 + i * 60,
                         .message = "change " + std::to_string(i),
                         .changes = {{"state.txt", (i >= 10 ? "BUG " : "ok ") + std::to_string(i) + "\n"}},
                         .deletions = {}});
    }
    repo.fast_import(history_test::import_stream(history));
    // fast-import writes objects and refs but leaves the work tree alone; the hard reset checks
    // out main so that state.txt can be read.
    repo.git({"reset", "-q", "--hard", "main"});
    // Counting down from main~15 puts the root at commits[0] and the tip at commits[15], so an
    // index equals the number in the commit's message.
    for (int i = 15; i >= 0; --i) commits.push_back(repo.rev_parse("main~" + std::to_string(i)));
  }
  std::vector<std::string> titles() {
    auto events = recorder.list("repo-1", 100);
    // An ASSERT would need a void function, so the failure is noted here and the check below keeps
    // the list from being read.
    EXPECT_TRUE(events);
    std::vector<std::string> out;
    if (events) {
      for (const auto& e : *events) out.push_back(e.title);
    }
    // Events of one second have no order among themselves.
    std::sort(out.begin(), out.end());
    return out;
  }
  // A git that writes every command line to "calls" and otherwise is real
  // git, except for the cases `body` handles first.
  kovra_testing::FakeGit logging_git(const std::string& body = "") {
    // The body runs between the logging and the exec, so an "exit" in it answers in place of real
    // git while the call is still logged.
    return kovra_testing::FakeGit("echo \"$*\" >> \"$W/calls\"\n" + body + "\nexec \"$G\" \"$@\"");
  }
};

// Plays the user's part for a whole bisect: looks at the checked-out file, gives the verdict and
// goes on until a commit is found, then resets.
TEST_F(BisectTest, DrivenToTheFirstBadCommit) {
  make_history();
  GitCli git("git", repo.path());
  Bisect bisect(git, "repo-1", recorder);
  auto state = bisect.start(commits[0], "HEAD");
  ASSERT_TRUE(state) << state.error().debug_string();
  EXPECT_TRUE(state->active);
  EXPECT_EQ(state->bad_oid, commits[15]);
  EXPECT_EQ(state->good_oid, commits[0]);
  // Both marks come from the comments git logs ahead of its start line, the bad one first.
  ASSERT_EQ(state->steps.size(), 2u);
  EXPECT_EQ(state->steps[0].verdict, BisectVerdict::Bad);
  EXPECT_EQ(state->steps[1].verdict, BisectVerdict::Good);
  EXPECT_EQ(state->current_oid, repo.rev_parse("HEAD"));
  EXPECT_GT(state->remaining_estimate, 0u);
  EXPECT_FALSE(state->found_oid.has_value());

  // Titles carry the arguments as typed, cut to seven bytes: the good id is shortened and "HEAD"
  // stays whole.
  std::vector<std::string> expected_titles{"Bisect: git bisect start (good " + commits[0].substr(0, 7) + ", bad HEAD)"};
  int rounds = 0;
  // Ten rounds is a guard against an endless loop; halving 15 candidates needs about four. The
  // counter moves only when the bisect is still active, so it ends equal to the verdicts given.
  while (state->active && rounds++ < 10) {
    // HEAD must be read before the verdict, because next() checks out another commit while the
    // event names the one that was judged.
    const std::string tested = repo.rev_parse("HEAD");
    const bool bad = repo.read("state.txt").starts_with("BUG");
    state = bisect.next(bad ? BisectVerdict::Bad : BisectVerdict::Good);
    ASSERT_TRUE(state) << state.error().debug_string();
    // The state read from the verdict's own answer is the one git's
    // "bisect next" gives.
    auto asked = bisect.state();
    ASSERT_TRUE(asked);
    EXPECT_EQ(*state, *asked);
    expected_titles.push_back("Bisect: git bisect " + std::string(bad ? "bad " : "good ") + tested.substr(0, 7));
  }
  EXPECT_FALSE(state->active);
  EXPECT_EQ(state->found_oid, commits[10]);
  // Once the commit is found, the answer has no "revisions left" line, which gives 0.
  EXPECT_EQ(state->remaining_estimate, 0u);
  EXPECT_TRUE(fs::is_regular_file(repo.path() / ".git" / "BISECT_LOG"));
  // Two marks from the start, then one step for each verdict.
  EXPECT_EQ(state->steps.size(), 2u + static_cast<std::size_t>(rounds));
  std::sort(expected_titles.begin(), expected_titles.end());
  EXPECT_EQ(titles(), expected_titles);

  auto events = recorder.list("repo-1", 100);
  ASSERT_TRUE(events && !events->empty());
  const auto& event = events->front();
  EXPECT_TRUE(event.id.starts_with("fe-"));
  EXPECT_EQ(event.type, git_domain::flight::FlightEventType::Operation);
  EXPECT_EQ(event.operation_type, git_domain::operations::OperationType::Maintenance);
  // Eight characters are the "Bisect: " in front of the title; the rest is the command itself,
  // which redaction leaves unchanged here.
  EXPECT_EQ(event.attributed_command, event.title.substr(8));

  ASSERT_TRUE(bisect.reset());
  EXPECT_FALSE(fs::exists(repo.path() / ".git" / "BISECT_LOG"));
  // The reset goes back to what was checked out before the start, the tip of main.
  EXPECT_EQ(repo.rev_parse("HEAD"), commits[15]);
  const auto after_reset = titles();
  EXPECT_NE(std::find(after_reset.begin(), after_reset.end(), "Bisect: git bisect reset"), after_reset.end());
  // Without a bisect the state is empty and HEAD is not reported.
  auto after = bisect.state();
  ASSERT_TRUE(after);
  EXPECT_EQ(*after, BisectState{});
}

// next() looks for the bisect log before it runs a verdict, so the refusal leaves neither a bisect
// call nor an event.
TEST_F(BisectTest, VerdictWithoutABisectIsRefusedBeforeAnyBisectCommand) {
  make_history();
  auto fake = logging_git();
  GitCli git(fake.program(), repo.path());
  auto state = Bisect(git, "repo-1", recorder).next(BisectVerdict::Good);
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error().code(), "KVR-OPERATION-0002");
  EXPECT_EQ(state.error().what_happened(), "no bisect in progress");
  EXPECT_EQ(fake.read_or_empty("calls").find("bisect"), std::string::npos);
  EXPECT_TRUE(titles().empty());
}

TEST_F(BisectTest, StartArgumentsAreCheckedBeforeGitChangesAnything) {
  make_history();
  auto fake = logging_git();
  GitCli git(fake.program(), repo.path());
  Bisect bisect(git, "repo-1", recorder);
  // One pair for each kind of refusal: a name that does not resolve, a value that looks like an
  // option, and a control character. The bad argument appears on either side, so both checks are
  // exercised.
  for (const auto& [good, bad] : std::vector<std::pair<std::string, std::string>>{
           {commits[0], "no-such-ref"}, {"--force", "HEAD"}, {commits[0], "HEAD\x01"}}) {
    auto state = bisect.start(good, bad);
    ASSERT_FALSE(state) << bad;
    EXPECT_EQ(state.error().code(), "KVR-OPERATION-0002");
  }
  EXPECT_EQ(fake.read_or_empty("calls").find("bisect"), std::string::npos);
  EXPECT_FALSE(fs::exists(repo.path() / ".git" / "BISECT_LOG"));
  EXPECT_TRUE(titles().empty());
}

TEST_F(BisectTest, StartMessageCutsEachArgumentToSevenBytes) {
  make_history();
  repo.tag("release-candidate", commits[2]);
  GitCli git("git", repo.path());
  ASSERT_TRUE(Bisect(git, "repo-1", recorder).start("release-candidate", "HEAD"));
  // "release-candidate" is cut to "release"; the tag name is recorded, not the id it points to.
  EXPECT_EQ(titles(), std::vector<std::string>{"Bisect: git bisect start (good release, bad HEAD)"});
  // Nine bytes in all. Byte 7 starts the last two-byte character, so the cut falls between
  // characters and all seven bytes stay.
  EXPECT_EQ(history_tools::utf8_prefix("h\xc3\xa9h\xc3\xa9h\xc3\xa9", 7), "h\xc3\xa9h\xc3\xa9h");
  // Eight bytes in all. Byte 7 is the second half of the last character, so the cut steps back to
  // 6.
  EXPECT_EQ(history_tools::utf8_prefix("ab\xc3\xa9\xc3\xa9\xc3\xa9", 7), "ab\xc3\xa9\xc3\xa9");
  EXPECT_EQ(history_tools::utf8_prefix("abc", 7), "abc");
}

TEST_F(BisectTest, SkipWhileHeadDoesNotResolveRecordsNone) {
  make_history();
  ASSERT_TRUE(Bisect(GitCli("git", repo.path()), "repo-1", recorder).start(commits[0], "HEAD"));
  // The spaces around "$*" let the pattern match whole arguments, even at the ends of the line.
  // Only lookups of HEAD fail; the ids in the log still resolve.
  auto fake = logging_git(R"(case " $* " in
  *" rev-parse --verify --quiet HEAD "*) exit 1 ;;
esac)");
  auto state = Bisect(GitCli(fake.program(), repo.path()), "repo-1", recorder).next(BisectVerdict::Skip);
  ASSERT_TRUE(state) << state.error().debug_string();
  const auto recorded = titles();
  EXPECT_NE(std::find(recorded.begin(), recorded.end(), "Bisect: git bisect skip (none)"), recorded.end());
  EXPECT_FALSE(state->current_oid.has_value());
  EXPECT_EQ(state->steps.back().verdict, BisectVerdict::Skip);
}

// The verdict's exit code is checked before the event is recorded, so a refused step leaves no
// trace in the history.
TEST_F(BisectTest, FailingVerdictIsAGitCommandFailureAndRecordsNothing) {
  make_history();
  ASSERT_TRUE(Bisect(GitCli("git", repo.path()), "repo-1", recorder).start(commits[0], "HEAD"));
  auto fake = logging_git(R"(case " $* " in
  *" bisect good "*) echo "bisect refused" >&2; exit 3 ;;
esac)");
  auto state = Bisect(GitCli(fake.program(), repo.path()), "repo-1", recorder).next(BisectVerdict::Good);
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error().code(), "KVR-GIT-RUNTIME-0003");
  EXPECT_NE(state.error().what_happened().find("git bisect good"), std::string::npos)
      << state.error().what_happened();
  // The one event is that of the start.
  EXPECT_EQ(titles().size(), 1u);
}

// Git treats a reset with nothing to reset as a success, so the event is recorded as usual.
TEST_F(BisectTest, ResetWithoutABisectStillRecords) {
  make_history();
  ASSERT_TRUE(Bisect(GitCli("git", repo.path()), "repo-1", recorder).reset());
  EXPECT_EQ(titles(), std::vector<std::string>{"Bisect: git bisect reset"});
}

TEST_F(BisectTest, StateReadsTheLogAsWritten) {
  make_history();
  // Three good lines, one of them naming a ref that no longer resolves, and
  // lines that are not steps.
  kovra_testing::write_file(repo.path() / ".git" / "BISECT_LOG",
                            "git bisect start\r\n"
                            "# bad: [" + commits[15] + "] change 15\n"
                            "git bisect bad " + commits[15] + "\n"
                            "git bisect good " + commits[1] + "\n"
                            "git bisect good  " + commits[2] + "  \n"
                            "git bisect good gone-branch\n"
                            "git bisect skip " + commits[3] + "\n"
                            "git bisect bad \n");
  auto fake = logging_git();
  auto state = Bisect(GitCli(fake.program(), repo.path()), "repo-1", recorder).state();
  ASSERT_TRUE(state) << state.error().debug_string();
  // The first good mark in the log wins; the later ones only add steps.
  EXPECT_EQ(state->good_oid, commits[1]);
  EXPECT_EQ(state->bad_oid, commits[15]);
  ASSERT_EQ(state->steps.size(), 6u);
  // The extra spaces around the id are trimmed before it is resolved.
  EXPECT_EQ(state->steps[2].oid, commits[2]);
  // A name that does not resolve is kept as written, so the step is not lost.
  EXPECT_EQ(state->steps[3].oid, "gone-branch");
  EXPECT_EQ(state->steps[4].verdict, BisectVerdict::Skip);
  // A command with nothing after it still counts as a step, and does not replace the bad commit
  // found earlier.
  EXPECT_EQ(state->steps[5].verdict, BisectVerdict::Bad);
  EXPECT_EQ(state->current_oid, commits[15]);
  EXPECT_TRUE(state->active);  // git reports no first bad commit for a log it did not write
}

// On a long history every bisection costs as much as git's own verdict:
// a start and a verdict bisect once each, never again to read the state.
TEST_F(BisectTest, StartAndVerdictAskGitToBisectOnce) {
  make_history();
  auto fake = logging_git();
  GitCli git(fake.program(), repo.path());
  Bisect bisect(git, "repo-1", recorder);
  auto state = bisect.start(commits[0], "HEAD");
  ASSERT_TRUE(state) << state.error().debug_string();
  // The estimate is read from what the start command itself printed.
  EXPECT_GT(state->remaining_estimate, 0u);
  state = bisect.next(BisectVerdict::Good);
  ASSERT_TRUE(state) << state.error().debug_string();
  const std::string calls = fake.read_or_empty("calls");
  // state_after() gets the output of the start or verdict, so it has no reason to ask again.
  EXPECT_EQ(calls.find("bisect next"), std::string::npos) << calls;
  EXPECT_NE(calls.find("bisect good\n"), std::string::npos) << calls;
}

// Each "git bisect" is a script that starts processes of its own: a start
// is one of them, as git alone would be.
TEST_F(BisectTest, StartIsOneBisectCommand) {
  make_history();
  auto fake = logging_git();
  GitCli git(fake.program(), repo.path());
  auto state = Bisect(git, "repo-1", recorder).start(commits[0], "HEAD");
  ASSERT_TRUE(state) << state.error().debug_string();
  const std::string calls = fake.read_or_empty("calls");
  std::size_t bisects = 0;
  // The space after the word limits the count to places where a subcommand follows.
  for (std::size_t at = calls.find("bisect "); at != std::string::npos; at = calls.find("bisect ", at + 1)) ++bisects;
  EXPECT_EQ(bisects, 1u) << calls;
  // Git takes the bad revision first, the reverse of start()'s own parameters; the closing "--"
  // marks both as revisions.
  EXPECT_NE(calls.find("bisect start HEAD " + commits[0] + " --\n"), std::string::npos) << calls;
}

// A bisect started in a terminal the usual way, "git bisect start <bad>
// <good>", logs its marks only as comments ahead of the start line; later
// marks have a command line beside their comment and count once.
TEST_F(BisectTest, MarksGivenToStartAreSteps) {
  make_history();
  repo.git({"bisect", "start", "main", commits[0], commits[1]});
  // Taken before the verdict moves HEAD, since this is the commit the plain "good" marks.
  const std::string tested = repo.rev_parse("HEAD");
  repo.git({"bisect", "good"});
  auto state = Bisect(GitCli("git", repo.path()), "repo-1", recorder).state();
  ASSERT_TRUE(state) << state.error().debug_string();
  EXPECT_EQ(state->bad_oid, commits[15]);
  EXPECT_EQ(state->good_oid, commits[0]);
  // Three marks from the start and one verdict; counting the verdict's comment as well as its
  // command would give five.
  ASSERT_EQ(state->steps.size(), 4u);
  EXPECT_EQ(state->steps[0], (git_domain::intelligence::BisectStep{commits[15], BisectVerdict::Bad}));
  EXPECT_EQ(state->steps[1], (git_domain::intelligence::BisectStep{commits[0], BisectVerdict::Good}));
  EXPECT_EQ(state->steps[2], (git_domain::intelligence::BisectStep{commits[1], BisectVerdict::Good}));
  EXPECT_EQ(state->steps[3], (git_domain::intelligence::BisectStep{tested, BisectVerdict::Good}));
}

TEST_F(BisectTest, NoLogMeansNoFurtherGitCommand) {
  make_history();
  auto fake = logging_git();
  auto state = Bisect(GitCli(fake.program(), repo.path()), "repo-1", recorder).state();
  ASSERT_TRUE(state);
  EXPECT_FALSE(state->current_oid.has_value());
  EXPECT_FALSE(state->active);
  const std::string calls = fake.read_or_empty("calls");
  EXPECT_EQ(std::count(calls.begin(), calls.end(), '\n'), 1) << calls;
}

struct EstimateCase {
  std::string output;
  int exit_code;
  std::uint32_t estimate;
};

class RemainingEstimate : public BisectTest, public ::testing::WithParamInterface<EstimateCase> {};

TEST_P(RemainingEstimate, IsTheBitLengthOfTheCount) {
  make_history();
  // A log with just the start line is enough for state() to see a bisect and ask git for the next
  // step.
  kovra_testing::write_file(repo.path() / ".git" / "BISECT_LOG", "git bisect start\n");
  // The output is put between single quotes in the shell script, so a case must not contain one.
  auto fake = logging_git("case \" $* \" in *\" bisect next \"*) printf '%s\\n' '" + GetParam().output +
                          "'; exit " + std::to_string(GetParam().exit_code) + " ;; esac");
  auto state = Bisect(GitCli(fake.program(), repo.path()), "repo-1", recorder).state();
  ASSERT_TRUE(state) << state.error().debug_string();
  EXPECT_EQ(state->remaining_estimate, GetParam().estimate);
  // No case prints the sentence that names a first bad commit, so the bisect stays open even when
  // the estimate is 0 or the command fails.
  EXPECT_TRUE(state->active);
}

// The first number on the "revisions left" line counts, not git's own "roughly" figure: 7 is 111
// in binary and gives 3, while 8 is 1000 and gives 4 although git says 3. A leading plus is
// accepted. A failing exit code or a text without that line gives 0.
INSTANTIATE_TEST_SUITE_P(
    Counts, RemainingEstimate,
    ::testing::Values(EstimateCase{"Bisecting: 7 revisions left to test after this (roughly 3 steps)", 0, 3},
                      EstimateCase{"Bisecting: 0 revisions left to test after this (roughly 0 steps)", 0, 0},
                      EstimateCase{"Bisecting: 8 revisions left to test after this (roughly 3 steps)", 0, 4},
                      EstimateCase{"Bisecting: +1 revisions left to test", 0, 1},
                      EstimateCase{"Bisecting: 7 revisions left to test after this", 1, 0},
                      EstimateCase{"nothing useful here", 0, 0}));

}  // namespace
