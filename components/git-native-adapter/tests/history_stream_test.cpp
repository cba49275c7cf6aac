// The history state read from the Git directory, and `git log` read record
// by record while git is still writing.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "git_native_adapter/history_state.hpp"
#include "git_native_adapter/log_stream.hpp"
#include "history_test_support.hpp"

namespace {

namespace fs = std::filesystem;
using git_native_adapter::CancelSignal;
using git_native_adapter::Clock;
using git_native_adapter::HistoryState;
using git_native_adapter::LogStream;
using git_native_adapter::read_history_state;
using history_test::HistoryRepoTest;
using history_test::RecordingGit;

// Lets the last writes age past the window in which a state has no key.
void settle() { std::this_thread::sleep_for(git_native_adapter::kHistoryStateSettle + std::chrono::milliseconds(15)); }

// Fixture for tests that compare keys. A key is empty while a file it covers was written moments
// ago, so tests read through settled() unless that fresh state is the point.
class HistoryStateTest : public HistoryRepoTest {
 protected:
  // Sleeps before reading, so what the test has just written has aged past the settle window by
  // the time it is looked at. A read_history_state() call straight after this one benefits from
  // the same wait.
  HistoryState settled() {
    settle();
    return read_history_state(repo_.path());
  }
};

// One row of the table below: a change to make and whether the key must differ afterwards.
struct StateChange {
  std::string name;
  std::function<void(kovra_testing::GitRepo&)> change;
  bool moves_history;
};

// Both directions are checked: a key that misses a change would leave a stale listing, and one
// that moves for an edit in the working tree would reload for nothing.
TEST_F(HistoryStateTest, TheKeyMovesWithWhatTheListingShowsAndNothingElse) {
  repo_.commit_file("a.txt", "1\n", "one");
  repo_.branch("topic");
  repo_.git({"remote", "add", "origin", "https://example.invalid/r.git"});
  // Puts origin/main on the first commit. The later row that points it at HEAD then really moves
  // it, because the "commit" row has advanced main by that time.
  repo_.git({"update-ref", "refs/remotes/origin/main", "HEAD"});
  // The rows share one repository and build on each other, so their order matters: the stash needs
  // the staged edit, and "replace a commit" needs main and topic to name different commits.
  // Stashing writes refs/stash yet must not move the key, while packing must move it although no
  // ref changes its value.
  const std::vector<StateChange> changes = {
      {"edit the working tree", [](auto& r) { r.write("a.txt", "2\n"); }, false},
      {"stage a change", [](auto& r) { r.git({"add", "a.txt"}); }, false},
      {"stash it", [](auto& r) { r.git({"stash", "-q"}); }, false},
      {"commit", [](auto& r) { r.commit_file("a.txt", "3\n", "three"); }, true},
      {"tag", [](auto& r) { r.tag("v1"); }, true},
      {"move a remote-tracking branch", [](auto& r) { r.git({"update-ref", "refs/remotes/origin/main", "HEAD"}); },
       true},
      {"switch to a branch", [](auto& r) { r.checkout("topic"); }, true},
      {"pack the refs", [](auto& r) { r.git({"pack-refs", "--all"}); }, true},
      {"replace a commit", [](auto& r) { r.git({"replace", "-f", r.rev_parse("main"), r.rev_parse("topic")}); },
       true},
      {"set an upstream", [](auto& r) { r.git({"config", "branch.topic.remote", "origin"}); }, true},
      {"make the repository shallow", [](auto& r) { r.write(".git/shallow", r.rev_parse("topic") + "\n"); }, true},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.name);
    // Taken anew for each row, so the comparison covers this row's change and not those of earlier
    // rows.
    const HistoryState before = settled();
    ASSERT_FALSE(before.key.empty());
    c.change(repo_);
    const HistoryState after = settled();
    ASSERT_FALSE(after.key.empty());
    EXPECT_EQ(before.key != after.key, c.moves_history);
  }
}

// One spelling of an include: the lines that write it and the file git should end up reading.
struct IncludeForm {
  std::string name;
  std::string lines;   // appended to .git/config
  std::string target;  // the file they include, relative to .git ("~/" for HOME)
};

// Each way of writing an include that git follows (checked with git
// itself) makes the included file part of the key.
TEST_F(HistoryStateTest, EveryIncludeGitFollowsIsPartOfTheKey) {
  repo_.commit_file("a.txt", "1\n", "one");
  const fs::path git_dir = repo_.path() / ".git";
  // The C++ escapes hide what the config file holds. The escaped quote is written as esc\"aped.cfg
  // and names the file esc"aped.cfg; the continued line ends in a backslash after "split" and goes
  // on with ".cfg", which gives split.cfg.
  const std::vector<IncludeForm> forms = {
      {"plain", "[include]\n\tpath = plain.cfg\n", "plain.cfg"},
      {"quoted with a blank", "[include]\n\tpath = \"with blank.cfg\"\n", "with blank.cfg"},
      {"escaped quote", "[include]\n\tpath = esc\\\"aped.cfg\n", "esc\"aped.cfg"},
      {"comment after the value", "[include]\n\tpath = commented.cfg ; a note\n", "commented.cfg"},
      {"continued line", "[include]\n\tpath = split\\\n.cfg\n", "split.cfg"},
      {"upper case names", "[INCLUDE]\n\tPATH=upper.cfg\n", "upper.cfg"},
      {"key on the header's line", "[include] path = inline.cfg\n", "inline.cfg"},
      {"conditional", "[includeIf \"gitdir:/\"]\n\tpath = sub/conditional.cfg\n", "sub/conditional.cfg"},
      {"from the home folder", "[include]\n\tpath = ~/home.cfg\n", "~/home.cfg"},
      {"absolute", "[include]\n\tpath = " + (git_dir / "abs.cfg").string() + "\n", "abs.cfg"},
  };
  // The original content is kept so that each form is appended to it afresh. Without this, the
  // includes of earlier rows would pile up and git could find the probe through one of them.
  const std::string config = kovra_testing::read_file(git_dir / "config");
  for (const auto& form : forms) {
    SCOPED_TRACE(form.name);
    // "~/home.cfg" loses its first two characters and becomes home.cfg below the fixture's HOME;
    // other targets are relative to .git, where git resolves them from .git/config.
    const fs::path target =
        form.target.starts_with("~/") ? repo_.home() / form.target.substr(2) : git_dir / form.target;
    kovra_testing::write_file(git_dir / "config", config + form.lines);
    kovra_testing::write_file(target, "[kovra]\n\tprobe = 1\n");
    // Asks git first, so a row whose include git itself does not follow stops here instead of
    // testing a wrong expectation.
    ASSERT_EQ(repo_.git({"config", "--includes", "--get", "kovra.probe"}), "1\n") << "git does not follow it";
    const HistoryState before = settled();
    ASSERT_FALSE(before.key.empty());
    // Changes the included file alone; .git/config stays as it was. The value grows from one digit
    // to two, so the file's size differs as well as its time stamp.
    kovra_testing::write_file(target, "[kovra]\n\tprobe = 22\n");
    const HistoryState after = settled();
    ASSERT_FALSE(after.key.empty());
    EXPECT_NE(before.key, after.key);
  }
}

TEST_F(HistoryStateTest, AStateWrittenJustNowHasNoKey) {
  repo_.commit_file("a.txt", "1\n", "one");
  // Proves that this repository does have a key once settled, so the empty key below can be put
  // down to the time stamp.
  ASSERT_FALSE(settled().key.empty());
  // A ref file stamped within the settle window could change again within
  // the same time stamp.
  const fs::path ref = repo_.path() / ".git" / "refs" / "heads" / "main";
  // A stamp one second ahead still counts as fresh however slowly the next line is reached. The
  // read then goes around settled(), which would sleep first.
  fs::last_write_time(ref, fs::file_time_type::clock::now() + std::chrono::seconds(1));
  EXPECT_TRUE(read_history_state(repo_.path()).key.empty());
}

TEST_F(HistoryStateTest, HeadIsReadFromTheGitDirectory) {
  // Before the first commit HEAD already names refs/heads/main, but no loose or packed ref holds a
  // commit for it.
  EXPECT_EQ(settled().head_ref, "refs/heads/main");
  EXPECT_FALSE(settled().head_resolves_on_disk) << "unborn";

  const std::string one = repo_.commit_file("a.txt", "1\n", "one");
  EXPECT_TRUE(settled().head_resolves_on_disk) << "a loose branch";
  repo_.git({"pack-refs", "--all"});
  // Makes sure the loose file is gone, so the next check can succeed through packed-refs alone.
  ASSERT_FALSE(fs::exists(repo_.path() / ".git" / "refs" / "heads" / "main"));
  EXPECT_TRUE(settled().head_resolves_on_disk) << "a packed branch";

  repo_.git({"checkout", "-q", "--detach"});
  HistoryState detached = settled();
  // A detached HEAD holds the commit id itself, so head_oid is compared here where the other
  // states compare head_ref.
  EXPECT_EQ(detached.head_oid, one);
  EXPECT_TRUE(detached.head_resolves_on_disk);

  repo_.git({"checkout", "-q", "--orphan", "fresh"});
  // An orphan branch is unborn again although the repository has commits: HEAD names a ref that
  // does not exist yet.
  HistoryState orphan = settled();
  EXPECT_EQ(orphan.head_ref, "refs/heads/fresh");
  EXPECT_FALSE(orphan.head_resolves_on_disk);

  // From a folder inside the working tree, and from a linked worktree whose
  // branches live in the main repository.
  repo_.git({"checkout", "-q", "main"});
  fs::create_directories(repo_.path() / "sub" / "dir");
  // The key belongs to the repository, so reading from a nested folder must give the same one as
  // reading from the root.
  const std::string at_root = settled().key;
  EXPECT_EQ(read_history_state(repo_.path() / "sub" / "dir").key, at_root);
  kovra_testing::TempDir linked_parent("kovra-linked");
  const fs::path linked = linked_parent.path() / "wt";
  repo_.git({"worktree", "add", "-q", "-b", "side", linked.string()});
  // Despite its name this is the state of the main working tree, since settled() reads
  // repo_.path(). Its sleep also ages the files of the linked worktree for the unsettled read on
  // the next line.
  HistoryState in_worktree = settled();
  HistoryState from_linked = read_history_state(linked);
  EXPECT_EQ(from_linked.head_ref, "refs/heads/side");
  EXPECT_TRUE(from_linked.head_resolves_on_disk);
  EXPECT_FALSE(from_linked.key.empty());
  EXPECT_NE(from_linked.key, in_worktree.key) << "each worktree has its own HEAD";
  repo_.git({"branch", "-q", "other"});
  // settled() has to come before the linked read below, which does not wait by itself and would
  // otherwise meet the new ref file while it is fresh.
  EXPECT_NE(settled().key, in_worktree.key);
  EXPECT_NE(read_history_state(linked).key, from_linked.key) << "a branch made anywhere moves both";

  EXPECT_TRUE(read_history_state(linked_parent.path()).key.empty()) << "no repository there";
}

// ---- the stream ----

class LogStreamTest : public HistoryRepoTest {
 protected:
  // A generous limit for reads that should succeed. soon() turns it into a point in time counted
  // from its own call, so each next() gets the full ten seconds.
  static std::chrono::seconds wait() { return std::chrono::seconds(10); }
  static auto soon() { return Clock::now() + wait(); }
};

// A stream that collected the whole output before handing out records would hang on the first read
// until its deadline, since the script does not go on until the test creates "go".
TEST_F(LogStreamTest, RecordsArriveWhileGitIsStillWriting) {
  // git writes one record, then waits for the test before the second.
  kovra_testing::FakeGit git(
      "printf 'first\\000'\n"
      "while [ ! -e \"$W/go\" ]; do sleep 0.02; done\n"
      "printf 'second\\000third'\n");
  auto stream = LogStream::start(cli(git.program()), {"log", "-z"});
  ASSERT_TRUE(stream.has_value()) << stream.error().debug_string();
  auto first = stream->next({}, soon(), 10);
  ASSERT_TRUE(first.has_value()) << first.error().debug_string();
  ASSERT_TRUE(first->has_value());
  EXPECT_EQ(**first, "first");
  // The script is still in its loop at this point, so the process must count as running although a
  // record was delivered.
  EXPECT_TRUE(stream->is_open());

  kovra_testing::write_file(git.file("go"), "");
  auto second = stream->next({}, soon(), 10);
  ASSERT_TRUE(second.has_value() && second->has_value());
  EXPECT_EQ(**second, "second");
  // The last record needs no NUL, as in a captured read.
  auto third = stream->next({}, soon(), 10);
  ASSERT_TRUE(third.has_value() && third->has_value());
  EXPECT_EQ(**third, "third");
  auto end = stream->next({}, soon(), 10);
  ASSERT_TRUE(end.has_value());
  // The end of the listing is a successful result holding an empty optional, which keeps it apart
  // from a failure, where the result has no value.
  EXPECT_FALSE(end->has_value());
  EXPECT_FALSE(stream->is_open());
}

// One way for the process to go wrong, with the error code and text the caller must get.
struct StreamFailure {
  std::string name;
  std::string script;
  std::string code;
  std::string detail;  // part of what_happened
};

TEST_F(LogStreamTest, FailuresNameTheCommandAndEndTheProcess) {
  const std::vector<StreamFailure> cases = {
      {"git fails after writing", "printf 'one\\000'; echo 'fatal: bad object deadbeef' >&2; exit 128",
       "KVR-GIT-RUNTIME-0003", "fatal: bad object deadbeef"},
      {"git stays silent past the deadline", "echo $$ > \"$W/pid\"; exec sleep 30", "KVR-GIT-RUNTIME-0004", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // In the silent case exec replaces the shell with sleep under the same process id, so the id
    // saved in "pid" is that of the process to be ended.
    kovra_testing::FakeGit git(c.script);
    auto stream = LogStream::start(cli(git.program()), {"log", "-z"});
    ASSERT_TRUE(stream.has_value());
    git_domain::Result<std::optional<std::string_view>> got;
    const auto started = Clock::now();
    // Reads on until an error or the end. In the first case one call returns "one" and the next
    // should report the exit status 128; in the silent case the first call runs into its 300 ms
    // deadline.
    do {
      got = stream->next({}, Clock::now() + std::chrono::milliseconds(300), 1);
    } while (got.has_value() && got->has_value());
    // The loop also stops at a plain end of the stream, so this tells a reported failure from
    // output that merely stopped.
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().code(), c.code) << got.error().debug_string();
    EXPECT_NE(got.error().what_happened().find("git log -z"), std::string::npos) << got.error().debug_string();
    EXPECT_NE(got.error().debug_string().find(c.detail), std::string::npos) << got.error().debug_string();
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(5));
    EXPECT_FALSE(stream->is_open());
    const std::string pid = git.read_or_empty("pid");
    if (!pid.empty()) {
      // Signal 0 delivers nothing and just asks whether the process exists. A child that has ended
      // but was not waited for still exists, so this also requires that it was reaped. The first
      // case writes no pid file and skips the check.
      EXPECT_NE(::kill(std::stoi(pid), 0), 0) << "the silent git was left running";
    }
  }
}

TEST_F(LogStreamTest, ACancelStopsAWaitingReadAndTheProcess) {
  kovra_testing::FakeGit git("echo $$ > \"$W/pid\"; exec sleep 30");
  auto stream = LogStream::start(cli(git.program()), {"log", "-z"});
  ASSERT_TRUE(stream.has_value());
  // Declared before the thread that captures it by reference, so it outlives the thread: the
  // jthread joins in its destructor, which runs first.
  std::atomic<bool> cancel{false};
  std::jthread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    cancel = true;
  });
  const auto started = Clock::now();
  auto got = stream->next(CancelSignal(cancel), soon(), 10);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().code(), "KVR-OPERATION-0010");
  // The deadline is ten seconds away and the sleep lasts thirty, so returning within five shows
  // that the cancel ended the read.
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(5));
  EXPECT_FALSE(stream->is_open());
  const std::string pid = git.read_or_empty("pid");
  // The script must have run before the cancel at 150 ms; an empty string would make std::stoi
  // throw.
  ASSERT_FALSE(pid.empty());
  EXPECT_NE(::kill(std::stoi(pid), 0), 0);
}

TEST_F(LogStreamTest, AWholeHistoryLargerThanTheCaptureCapStillLoads) {
  // Three commits of 3 MiB messages: 9 MiB of listing, above the 8 MiB a
  // captured run keeps, while each record stays below the record limit.
  std::string stream_text;
  const std::string body(3 * 1024 * 1024, 'x');
  for (int i = 1; i <= 3; ++i) {
    const std::string message = "big " + std::to_string(i) + "\n\n" + body + "\n";
    // Builds a fast-import stream by hand. The number after "data" must be the exact byte count of
    // the message: for the first commit 7 bytes of subject and blank line, 3145728 of body and a
    // final newline, 3145736 in all. Each later commit names the mark before it as its parent and
    // is one second younger.
    stream_text += "commit refs/heads/main\nmark :" + std::to_string(i) +
                   "\ncommitter T <t@example.com> " + std::to_string(1704067200 + i) + " +0000\ndata " +
                   std::to_string(message.size()) + "\n" + message + (i > 1 ? "from :" + std::to_string(i - 1) + "\n" : "") +
                   "\n";
  }
  repo_.fast_import(stream_text);
  // A limit of 0 asks for everything here: all three commits must come back, newest first.
  HISTORY_ASSERT_OK_AND_ASSIGN(auto all, cli().log_page(0, 0));
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].subject, "big 3");
  // The body comes back without the subject, the blank line and the final newline, so its size is
  // that of the generated text.
  EXPECT_EQ(all[0].body->size(), body.size());
}

}  // namespace

namespace {

// The identity names HEAD as `rev-parse --verify HEAD` would, whether the
// Git directory or git answered.
TEST_F(HistoryStateTest, TheSnapshotIdentityNamesHeadAsGitResolvesIt) {
  RecordingGit recording;
  // Evaluated after a state is entered, so it gives git's answer for that state. It goes through
  // the fixture's own git, which keeps its rev-parse out of the recording.
  const auto expected_head = [&] {
    const auto result = repo_.git_result({"rev-parse", "--verify", "-q", "HEAD"});
    std::string out = result.out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return result.exit_code == 0 ? out : std::string("(unborn)");
  };
  // Each step starts from the state the one before it left, so the order is part of the test:
  // packing needs the commit, and the orphan branch leaves a repository that already has history.
  const std::vector<std::pair<std::string, std::function<void()>>> states = {
      {"unborn", [] {}},
      {"a loose branch", [&] { repo_.commit_file("a", "1\n", "one"); }},
      {"a packed branch", [&] { repo_.git({"pack-refs", "--all"}); }},
      {"detached", [&] { repo_.git({"checkout", "-q", "--detach"}); }},
      {"an orphan branch", [&] { repo_.git({"checkout", "-q", "--orphan", "fresh"}); }},
  };
  for (const auto& [name, enter] : states) {
    SCOPED_TRACE(name);
    enter();
    // Drops the runs of earlier states, so the rev-parse check below sees just this one call. No
    // settle() comes in between, which means HEAD is read from files written moments ago.
    recording.clear();
    HISTORY_ASSERT_OK_AND_ASSIGN(auto identity, cli(recording.program()).history_snapshot_identity());
    EXPECT_TRUE(identity.starts_with("HEAD=" + expected_head() + "\n")) << identity;
    EXPECT_TRUE(recording.runs_with("rev-parse").empty()) << "HEAD came from the Git directory";
  }
}

}  // namespace
