// History pages cut from one git log per repository state: what they answer
// (the same rows as a one-off read), how many git processes they cost, and
// that the registry's bounds never change an answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

#include "facade_test_support.hpp"
#include "git_engine/log_parser.hpp"
#include "git_engine_facade/git_engine.hpp"
#include "git_engine_facade/history_streams.hpp"
#include "git_native_adapter/history_state.hpp"

namespace {

namespace fs = std::filesystem;
using facade_test::Repo;
using git_domain::CommitSummary;
using git_engine::GitEngine;
using git_engine::HistoryLimits;
using git_engine::HistoryStreams;
using git_native_adapter::GitCli;

// Whether a logged run ("$*" of git) is a log, after any options of git's own.
bool is_log(const std::string& run) { return run.starts_with("log ") || run.find(" log ") != std::string::npos; }

// Lets the last writes age past the window in which a state cannot be
// compared, so what was read may be kept.
void settle() { std::this_thread::sleep_for(git_native_adapter::kHistoryStateSettle + std::chrono::milliseconds(15)); }

// A `git` that logs the subcommand and options of every run, one run per
// line, then runs the real git.
class HistoryStreamsTest : public ::testing::Test {
 protected:
  // main with 29 commits, a merged topic branch, two tags, a remote-tracking
  // branch with main set to track it (so decorations carry ahead/behind)
  // and a local branch whose name looks like a remote-tracking one.
  HistoryStreamsTest() {
    auto& g = repo_.git;
    g.commit_file("a.txt", "0\n", "c0");
    g.branch("topic");
    for (int i = 1; i <= 20; ++i) g.commit_file("a.txt", std::to_string(i) + "\n", "c" + std::to_string(i));
    g.tag("v1", "HEAD~5");
    g.checkout("topic");
    for (int i = 0; i < 6; ++i) g.commit_file("t.txt", std::to_string(i) + "\n", "t" + std::to_string(i));
    g.checkout("main");
    g.git({"merge", "-q", "--no-ff", "-m", "merge topic", "topic"});
    g.git({"remote", "add", "origin", "https://example.invalid/r.git"});
    g.git({"update-ref", "refs/remotes/origin/main", "HEAD~3"});
    g.git({"config", "branch.main.remote", "origin"});
    g.git({"config", "branch.main.merge", "refs/heads/main"});
    g.branch("origin/look-alike", "HEAD~2");
    g.commit_file("a.txt", "last\n", "c-last");
    g.tag("v2");
    settle();
  }

  [[nodiscard]] GitCli cli(const fs::path& program) const { return GitCli(program, repo_.git.path()); }
  [[nodiscard]] std::vector<CommitSummary> one_off(std::uint32_t skip, std::uint32_t count) {
    auto rows = GitEngine::log_page(repo_.cli, skip, count);
    EXPECT_TRUE(rows.has_value()) << rows.error().debug_string();
    return rows ? *rows : std::vector<CommitSummary>{};
  }

  Repo repo_;
};

struct PageCase {
  std::uint32_t skip;
  std::uint32_t count;
  std::size_t rows;
};

TEST_F(HistoryStreamsTest, PagesAreCutFromOneListingAndAnswerAsOneOffReads) {
  kovra_testing::LoggingGit git;
  HistoryStreams streams;
  // 29 commits in all; pages in the order a view might ask for them,
  // forwards, backwards, overlapping and past the end.
  const std::vector<PageCase> pages = {{0, 10, 10}, {10, 10, 10}, {5, 7, 7}, {25, 10, 4},
                                       {0, 0, 29},  {28, 1, 1},   {29, 5, 0}, {200, 1, 0}};
  for (const auto& p : pages) {
    SCOPED_TRACE(std::to_string(p.skip) + "+" + std::to_string(p.count));
    auto page = GitEngine::log_page(cli(git.program()), streams, p.skip, p.count);
    ASSERT_TRUE(page.has_value()) << page.error().debug_string();
    EXPECT_EQ(page->size(), p.rows);
    EXPECT_EQ(*page, one_off(p.skip, p.count)) << "rows, lanes and decorations as a one-off read gives them";
  }
  EXPECT_EQ(git.runs().size(), 2u) << ::testing::PrintToString(git.runs());
  EXPECT_EQ(git.count("log"), 1u) << "every page from one listing";
  EXPECT_EQ(git.count("for-each-ref"), 1u) << "the ref data read once for the state";
  for (const auto& run : git.runs()) EXPECT_EQ(run.find("--skip"), std::string::npos) << run;

  // The decorations carry the full ref data.
  auto whole = GitEngine::log_page(cli(git.program()), streams, 0, 0);
  ASSERT_TRUE(whole.has_value());
  auto decoration = [&](std::string_view short_name) -> const git_domain::GitRef* {
    for (const auto& row : *whole) {
      for (const auto& ref : row.refs) {
        if (ref.short_name == short_name) return &ref;
      }
    }
    return nullptr;
  };
  const auto* look_alike = decoration("origin/look-alike");
  ASSERT_NE(look_alike, nullptr);
  EXPECT_EQ(look_alike->type, git_domain::RefType::LocalBranch);
  EXPECT_EQ(look_alike->name, "refs/heads/origin/look-alike");
  const auto* main = decoration("main");
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->upstream, std::optional<std::string>("origin/main"));
  EXPECT_TRUE(main->ahead_behind.has_value());
}

// The compact rows the core reads a whole history into hold the very rows,
// lanes and decorations the records do, from the same listing.
TEST_F(HistoryStreamsTest, CompactRowsHoldWhatTheRecordsHold) {
  kovra_testing::LoggingGit git;
  HistoryStreams streams;
  const std::vector<PageCase> pages = {{0, 0, 29}, {0, 10, 10}, {5, 7, 7}, {25, 10, 4}, {29, 5, 0}};
  for (const auto& p : pages) {
    SCOPED_TRACE(std::to_string(p.skip) + "+" + std::to_string(p.count));
    auto rows = GitEngine::log_rows(cli(git.program()), streams, p.skip, p.count);
    ASSERT_TRUE(rows.has_value()) << rows.error().debug_string();
    EXPECT_EQ(rows->size(), p.rows);
    EXPECT_EQ(rows->to_vector(), one_off(p.skip, p.count));
  }
  EXPECT_EQ(git.count("log"), 1u) << "every page from one listing";
}

// The rows of a whole history are those a bare `git log` of the same
// listing writes, field by field, however the program's own listing is run:
// merges, tags, a body, and names and e-mails of every kind of character.
TEST_F(HistoryStreamsTest, TheWholeHistoryHoldsWhatABareGitLogWrites) {
  auto& g = repo_.git;
  g.write("n.txt", "n\n");
  g.git({"add", "n.txt"});
  g.git({"commit", "-q", "--author=Zoë O'Brien \"Q\" 李 <zoe+q@example.invalid>", "-m",
         "Subject  with  spaces\n\nA body\n\nof two paragraphs"});
  g.tag("v3-annotated", "HEAD~1");
  g.git({"tag", "-a", "-m", "annotated", "v4", "HEAD"});
  settle();
  const std::string bare = g.git({"log", "--topo-order", "--branches", "--remotes", "--tags", "--decorate=short", "-z",
                                  std::string(parsers::kLogRecordFormat)});
  const std::vector<CommitSummary> expected = parsers::log_records(bare);
  ASSERT_EQ(expected.size(), 30u);

  HistoryStreams streams;
  auto rows = GitEngine::log_rows(repo_.cli, streams, 0, 0);
  ASSERT_TRUE(rows.has_value()) << rows.error().debug_string();
  const std::vector<CommitSummary> got = rows->to_vector();
  ASSERT_EQ(got.size(), expected.size());
  const auto names = [](const CommitSummary& row) {
    std::vector<std::string> out;
    for (const auto& ref : row.refs) out.push_back(ref.short_name);
    return out;
  };
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].oid, expected[i].oid);
    EXPECT_EQ(got[i].short_oid, expected[i].short_oid);
    EXPECT_EQ(got[i].parents, expected[i].parents);
    EXPECT_EQ(got[i].subject, expected[i].subject);
    EXPECT_EQ(got[i].body, expected[i].body);
    EXPECT_EQ(got[i].author, expected[i].author);
    EXPECT_EQ(got[i].committer, expected[i].committer);
    EXPECT_EQ(got[i].authored_at, expected[i].authored_at);
    EXPECT_EQ(got[i].committed_at, expected[i].committed_at);
    EXPECT_EQ(got[i].signature, expected[i].signature);
    EXPECT_EQ(got[i].lane, expected[i].lane);
    EXPECT_EQ(got[i].lane_edges, expected[i].lane_edges);
    EXPECT_EQ(names(got[i]), names(expected[i]));
  }
  EXPECT_EQ(got.front().author.name, "Zoë O'Brien \"Q\" 李");
  EXPECT_EQ(got.front().subject, "Subject  with  spaces");
}

// A page far beyond what the listing has read is read by a git log that
// skips to it, as a bare `git log --skip` would, with the same rows; the
// listing is neither started for it nor moved, and nearer pages still come
// from the listing.
TEST_F(HistoryStreamsTest, AFarPageIsReadBySkippingToItAndNearerPagesFromTheListing) {
  kovra_testing::LoggingGit git;
  HistoryStreams streams(HistoryLimits{.jump_rows = 10});
  struct Step {
    PageCase page;
    std::size_t logs;   // git log runs so far
    std::size_t skips;  // of them, those that skip
  };
  const std::vector<Step> steps = {
      {{15, 5, 5}, 1, 1},   // first visit far away: one skipping log, no listing
      {{0, 10, 10}, 2, 1},  // the first page starts the listing
      {{25, 10, 4}, 3, 2},  // still far beyond the ten rows read: skips again, to the end
      {{10, 10, 10}, 3, 2}, // nearer: the listing goes on
      {{20, 2, 2}, 3, 2},   // now within reach of the listing
  };
  for (const auto& step : steps) {
    const PageCase& p = step.page;
    SCOPED_TRACE(std::to_string(p.skip) + "+" + std::to_string(p.count));
    auto page = GitEngine::log_page(cli(git.program()), streams, p.skip, p.count);
    ASSERT_TRUE(page.has_value()) << page.error().debug_string();
    EXPECT_EQ(page->size(), p.rows);
    EXPECT_EQ(*page, one_off(p.skip, p.count)) << "rows, lanes and decorations as a one-off read gives them";
    EXPECT_EQ(git.count("log"), step.logs) << ::testing::PrintToString(git.runs());
    const auto skipping = std::ranges::count_if(git.runs(), [](const std::string& run) {
      return is_log(run) && run.find("--skip=") != std::string::npos;
    });
    EXPECT_EQ(static_cast<std::size_t>(skipping), step.skips) << ::testing::PrintToString(git.runs());
  }
  EXPECT_EQ(git.count("for-each-ref"), 1u) << "the ref data read once for the state";
}

struct StateChange {
  std::string name;
  std::function<void(kovra_testing::GitRepo&)> change;
  bool read_again;
};

TEST_F(HistoryStreamsTest, AMovedStateIsReadAgainAndAnUnmovedOneIsNot) {
  kovra_testing::LoggingGit git;
  HistoryStreams streams;
  ASSERT_TRUE(GitEngine::log_page(cli(git.program()), streams, 0, 5).has_value());
  const std::vector<StateChange> changes = {
      {"an edit in the working tree", [](auto& r) { r.write("a.txt", "dirty\n"); }, false},
      {"a commit", [](auto& r) { r.commit_file("b.txt", "b\n", "added b"); }, true},
      {"a tag", [](auto& r) { r.tag("v3", "HEAD~1"); }, true},
      {"the upstream pushed to", [](auto& r) { r.git({"update-ref", "refs/remotes/origin/main", "HEAD"}); }, true},
      {"the upstream setting removed", [](auto& r) { r.git({"config", "--unset", "branch.main.merge"}); }, true},
      {"another branch checked out", [](auto& r) { r.checkout("topic"); }, true},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.name);
    const std::size_t logs = git.count("log");
    c.change(repo_.git);
    settle();
    auto page = GitEngine::log_page(cli(git.program()), streams, 0, 5);
    ASSERT_TRUE(page.has_value()) << page.error().debug_string();
    EXPECT_EQ(*page, one_off(0, 5));
    EXPECT_EQ(git.count("log"), logs + (c.read_again ? 1 : 0));
  }
}

TEST_F(HistoryStreamsTest, AStateTooYoungToCompareIsReadEachTime) {
  kovra_testing::LoggingGit git;
  HistoryStreams streams;
  const fs::path ref = repo_.git.path() / ".git" / "refs" / "heads" / "main";
  fs::last_write_time(ref, fs::file_time_type::clock::now() + std::chrono::seconds(2));
  for (int i = 0; i < 2; ++i) {
    auto page = GitEngine::log_page(cli(git.program()), streams, 0, 5);
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(*page, one_off(0, 5));
  }
  EXPECT_EQ(git.count("log"), 2u);
  EXPECT_EQ(streams.live_streams(), 0u) << "nothing is kept for such a state";
}

TEST_F(HistoryStreamsTest, TheBoundsNeverChangeAnAnswer) {
  Repo other;
  other.git.commit_file("x", "1\n", "other one");
  other.git.commit_file("x", "2\n", "other two");
  settle();
  auto clock = std::make_shared<std::atomic<std::int64_t>>(0);
  HistoryStreams streams(HistoryLimits{.live_streams = 1, .kept_records = 8, .repositories = 2,
                                       .idle_timeout = std::chrono::seconds(60)},
                         [clock] { return HistoryStreams::Clock::time_point(std::chrono::seconds(clock->load())); });
  kovra_testing::LoggingGit git;
  auto page = [&](const Repo& r, std::uint32_t skip, std::uint32_t count) {
    auto rows = GitEngine::log_page(GitCli(git.program(), r.git.path()), streams, skip, count);
    EXPECT_TRUE(rows.has_value()) << rows.error().debug_string();
    return rows ? *rows : std::vector<CommitSummary>{};
  };

  EXPECT_EQ(page(repo_, 0, 5), one_off(0, 5));
  EXPECT_EQ(streams.live_streams(), 1u);
  EXPECT_EQ(page(other, 0, 1).size(), 1u);
  EXPECT_EQ(streams.live_streams(), 1u) << "the other repository's process was closed";
  // Past what was kept, with the process gone: read again from the start.
  EXPECT_EQ(page(repo_, 12, 5), one_off(12, 5));
  // Behind the eight rows kept: read again from the start too.
  EXPECT_EQ(page(repo_, 0, 4), one_off(0, 4));
  EXPECT_EQ(page(repo_, 4, 4), one_off(4, 4)) << "the same listing, continued";

  // Unused for longer than the idle time: the process goes at the next call.
  clock->store(61);
  EXPECT_EQ(page(other, 0, 0).size(), 2u);
  EXPECT_EQ(streams.live_streams(), 0u) << "the other listing ended; the idle one was closed";
  EXPECT_EQ(page(repo_, 20, 10), one_off(20, 10));

  // A byte bound smaller than any record keeps nothing: every page behind
  // the stream reads again, and still answers the same.
  HistoryStreams nothing_kept(HistoryLimits{.kept_bytes = 1});
  for (const auto& [skip, count] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 5}, {3, 4}, {1, 2}, {9, 3}}) {
    auto rows = GitEngine::log_page(repo_.cli, nothing_kept, skip, count);
    ASSERT_TRUE(rows.has_value());
    EXPECT_EQ(*rows, one_off(skip, count)) << skip << "+" << count;
  }
}

// A read to the end keeps records only within its own byte bound: the last
// ones, which answer pages at the end of the history with no new git run;
// pages before them read the listing again, with the same rows.
TEST_F(HistoryStreamsTest, AReadToTheEndKeepsOnlyItsOwnBoundOfRecords) {
  const auto all = one_off(0, 0);
  ASSERT_EQ(all.size(), 29u);
  struct Case {
    std::size_t bound;
    std::uint32_t skip, count;
    std::size_t logs;  // listings started in all, the read to the end's among them
  };
  const std::vector<Case> cases = {
      {std::size_t{64} << 20, 0, 5, 1},  // everything kept
      {std::size_t{64} << 20, 27, 2, 1},
      {2048, 27, 2, 1},                  // the last few records kept
      {2048, 0, 5, 2},                   // the first ones were let go
      {1, 27, 2, 2},                     // nothing kept
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.bound) + ": " + std::to_string(c.skip) + "+" + std::to_string(c.count));
    kovra_testing::LoggingGit git;
    HistoryStreams streams(HistoryLimits{.kept_bytes_to_the_end = c.bound});
    auto whole = GitEngine::log_rows(cli(git.program()), streams, 0, 0);
    ASSERT_TRUE(whole.has_value()) << whole.error().debug_string();
    EXPECT_EQ(whole->to_vector(), all);
    auto page = GitEngine::log_page(cli(git.program()), streams, c.skip, c.count);
    ASSERT_TRUE(page.has_value()) << page.error().debug_string();
    EXPECT_EQ(*page, one_off(c.skip, c.count));
    EXPECT_EQ(git.count("log"), c.logs) << ::testing::PrintToString(git.runs());
  }
}

TEST_F(HistoryStreamsTest, ALoadHandsRowsOnAsReadAndStopsWhereAsked) {
  HistoryStreams streams;
  const auto all = one_off(0, 0);
  ASSERT_EQ(all.size(), 29u);

  std::vector<std::string> seen;
  auto declined = GitEngine::load_history(repo_.cli, streams, {}, [&](CommitSummary&& row) {
    seen.push_back(row.oid);
    return seen.size() < 3;
  });
  ASSERT_TRUE(declined.has_value()) << declined.error().debug_string();
  ASSERT_EQ(seen.size(), 3u);
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], all[i].oid);
  EXPECT_EQ(streams.live_streams(), 1u) << "the listing stays open for the next page";
  auto next = GitEngine::log_page(repo_.cli, streams, 2, 10);
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(*next, one_off(2, 10));

  std::atomic<bool> cancel{false};
  HistoryStreams fresh;
  std::size_t delivered = 0;
  auto cancelled = GitEngine::load_history(repo_.cli, fresh, git_native_adapter::CancelSignal(cancel),
                                           [&](CommitSummary&&) {
                                             if (++delivered == 3) cancel = true;
                                             return true;
                                           });
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error().code(), "KVR-OPERATION-0010");
  EXPECT_EQ(delivered, 3u);
  EXPECT_EQ(fresh.live_streams(), 0u) << "a cancelled listing is closed";
}

// A git whose history listing (a log that does not skip) writes its first twelve records and then
// stalls, while a file "stall" exists in its folder, until a file "go"
// appears there; it marks the stall with a file "stalled". Every other run
// (a skipping log, the ref list) is the real git's at once.
class StallingGit : public kovra_testing::FakeGit {
 public:
  static constexpr std::size_t kBeforeStall = 12;
  StallingGit()
      : FakeGit("echo \"$*\" >> \"$W/runs.log\"\n"
                "case \"$*\" in\n"
                "  *log*--skip=*) ;;\n"
                "  *'log '*'--topo-order '*)\n"
                "    if [ -e \"$W/stall\" ]; then\n"
                "      out=\"$W/listing.$$\"\n"
                "      \"$G\" \"$@\" > \"$out\" || exit $?\n"
                "      head -z -n 12 \"$out\"\n"
                "      touch \"$W/stalled\"\n"
                "      while [ ! -e \"$W/go\" ]; do sleep 0.02; done\n"
                "      tail -z -n +13 \"$out\"\n"
                "      exit 0\n"
                "    fi;;\n"
                "  for-each-ref*)\n"
                "    \"$G\" \"$@\"; status=$?\n"
                "    touch \"$W/refs-read\"\n"
                "    exit $status;;\n"
                "esac\n"
                "exec \"$G\" \"$@\"",
                "kovra-stalling-git") {
    kovra_testing::write_file(file("stall"), "");
  }
  ~StallingGit() { release(); }
  StallingGit(const StallingGit&) = delete;
  StallingGit& operator=(const StallingGit&) = delete;

  // Waits until a listing stalled; false after ten seconds.
  [[nodiscard]] bool wait_for_stall() const { return wait_for("stalled"); }
  // Waits until a ref list has been read; false after ten seconds. The
  // listing and the ref list of a state are read side by side, so a test
  // that moves the state under a held-up listing waits for both first.
  [[nodiscard]] bool wait_for_refs_read() const { return wait_for("refs-read"); }
  [[nodiscard]] bool wait_for(const char* name) const {
    for (int i = 0; i < 500; ++i) {
      if (fs::exists(file(name))) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  void release() const {
    remove("stall");
    kovra_testing::write_file(file("go"), "");
  }
  // Lets git go after five seconds at the latest (or when dropped), so a
  // caller that waits behind the held-up listing fails instead of hanging.
  class Watchdog {
   public:
    explicit Watchdog(const StallingGit& git)
        : thread_([&git](std::stop_token stop) {
            std::mutex mutex;
            std::condition_variable_any never;
            std::unique_lock lock(mutex);
            never.wait_for(lock, stop, std::chrono::seconds(5), [] { return false; });
            git.release();
          }) {}

   private:
    std::jthread thread_;
  };

  [[nodiscard]] std::size_t listings() const {
    std::istringstream lines(read_or_empty("runs.log"));
    std::size_t n = 0;
    for (std::string line; std::getline(lines, line);) n += is_log(line) && line.find("--skip=") == std::string::npos ? 1 : 0;
    return n;
  }
};

// A page being read on from the listing, held up by git, does not hold up
// pages of rows already read, nor a far page: they answer at once with the
// rows a one-off read gives, while the long read still runs. The long read
// then ends with its own rows, and the pages after it come from the same
// listing.
TEST_F(HistoryStreamsTest, RowsAlreadyReadAnswerWhileTheListingIsHeldUp) {
  StallingGit git;
  HistoryStreams streams(HistoryLimits{.jump_rows = 10});
  const GitCli stalling = cli(git.program());
  std::atomic<bool> long_read_done{false};
  git_domain::Result<std::vector<CommitSummary>> long_read = std::vector<CommitSummary>{};
  std::jthread reader([&] {
    long_read = GitEngine::log_page(stalling, streams, 0, 20);
    long_read_done = true;
  });
  const StallingGit::Watchdog watchdog(git);
  ASSERT_TRUE(git.wait_for_stall()) << git.read_or_empty("runs.log");

  struct Asked {
    PageCase page;
    const char* what;
  };
  const std::vector<Asked> asked = {
      {{0, 10, 10}, "rows the listing has read"},
      {{4, 8, 8}, "rows the listing has read, again"},
      {{25, 10, 4}, "a far page, skipped to beside the listing"},
  };
  for (const auto& [p, what] : asked) {
    SCOPED_TRACE(what);
    const auto started = std::chrono::steady_clock::now();
    auto page = GitEngine::log_page(stalling, streams, p.skip, p.count);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(page.has_value()) << page.error().debug_string();
    EXPECT_EQ(page->size(), p.rows);
    EXPECT_EQ(*page, one_off(p.skip, p.count));
    EXPECT_FALSE(long_read_done) << "answered only after the long read";
    EXPECT_LT(took, std::chrono::seconds(5));
  }
  EXPECT_EQ(streams.live_streams(), 1u) << "the listing being read counts as open";

  git.release();
  reader.join();
  ASSERT_TRUE(long_read.has_value()) << long_read.error().debug_string();
  EXPECT_EQ(*long_read, one_off(0, 20));
  EXPECT_EQ(GitEngine::log_page(stalling, streams, 0, 0).value(), one_off(0, 0));
  EXPECT_EQ(git.listings(), 1u) << "every page from the one listing";
}

// A state that moves while a listing of the old one is held up: the next
// page answers the new state at once, and the old listing's rows, which its
// own caller still gets, never answer a page of the new state.
TEST_F(HistoryStreamsTest, AMovedStateAnswersAtOnceAndTheOldListingIsDropped) {
  StallingGit git;
  HistoryStreams streams;
  const GitCli stalling = cli(git.program());
  const auto before = one_off(0, 20);
  git_domain::Result<std::vector<CommitSummary>> old_read = std::vector<CommitSummary>{};
  std::atomic<bool> old_read_done{false};
  std::jthread reader([&] {
    old_read = GitEngine::log_page(stalling, streams, 0, 20);
    old_read_done = true;
  });
  const StallingGit::Watchdog watchdog(git);
  ASSERT_TRUE(git.wait_for_stall()) << git.read_or_empty("runs.log");
  ASSERT_TRUE(git.wait_for_refs_read()) << git.read_or_empty("runs.log");

  repo_.git.commit_file("b.txt", "b\n", "after the listing started");
  settle();
  fs::remove(git.file("stalled"));
  auto moved = GitEngine::log_page(stalling, streams, 0, 5);
  ASSERT_TRUE(moved.has_value()) << moved.error().debug_string();
  EXPECT_EQ(*moved, one_off(0, 5));
  EXPECT_EQ(moved->front().subject, "after the listing started");
  EXPECT_FALSE(old_read_done) << "the new state waited for the old listing";

  git.release();
  reader.join();
  ASSERT_TRUE(old_read.has_value()) << old_read.error().debug_string();
  EXPECT_EQ(*old_read, before) << "the old listing's caller gets the rows of the state it asked in";
  EXPECT_EQ(GitEngine::log_page(stalling, streams, 0, 0).value(), one_off(0, 0));
  EXPECT_EQ(git.listings(), 2u) << "the new state's listing went on; the old one was dropped";
}

// Where a setting that changes what a page shows (the length of the
// abbreviated ids) is set: the file that holds the setting, and the lines
// that make git read it (appended to a file that git reads already). Paths
// are relative to the Git directory, or to HOME when they begin with "~/".
struct ConfigPlace {
  std::string name;
  std::string holder;
  std::vector<std::pair<std::string, std::string>> links = {};
};

void PrintTo(const ConfigPlace& c, std::ostream* os) { *os << c.name; }

class HistoryStreamsConfig : public HistoryStreamsTest, public ::testing::WithParamInterface<ConfigPlace> {
 protected:
  [[nodiscard]] fs::path place(const std::string& path) const {
    if (path.starts_with("~/")) return repo_.git.home() / path.substr(2);
    return repo_.git.path() / ".git" / path;
  }
  static std::string read_or_empty(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
};

// Changing the length of abbreviated ids back and forth in any file git
// reads changes what the next page shows, and a page asked again without a
// change is still cut from the listing already read.
TEST_P(HistoryStreamsConfig, ChangingASettingInAnyFileGitReadsChangesTheNextPage) {
  const fs::path holder = place(GetParam().holder);
  const std::string kept = read_or_empty(holder);
  const auto set_abbreviation = [&](std::size_t length) {
    kovra_testing::write_file(holder, kept + "[core]\n\tabbrev = " + std::to_string(length) + "\n");
  };
  set_abbreviation(12);
  for (const auto& [file, lines] : GetParam().links) {
    kovra_testing::write_file(place(file), read_or_empty(place(file)) + lines);
  }
  settle();

  kovra_testing::LoggingGit git;
  HistoryStreams streams;
  const std::vector<std::size_t> lengths = {12, 7, 12, 7};
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    SCOPED_TRACE("read " + std::to_string(i + 1));
    set_abbreviation(lengths[i]);
    settle();
    auto page = GitEngine::log_page(cli(git.program()), streams, 0, 5);
    ASSERT_TRUE(page.has_value()) << page.error().debug_string();
    ASSERT_FALSE(page->empty());
    EXPECT_EQ(page->front().short_oid.size(), lengths[i]);
    EXPECT_EQ(*page, one_off(0, 5));
  }
  const std::size_t logs = git.count("log");
  auto again = GitEngine::log_page(cli(git.program()), streams, 0, 5);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->front().short_oid.size(), 7u);
  EXPECT_EQ(git.count("log"), logs) << "an unchanged state was read again";
}

INSTANTIATE_TEST_SUITE_P(
    Places, HistoryStreamsConfig,
    ::testing::Values(
        ConfigPlace{"RepositoryConfig", "config"},
        ConfigPlace{"IncludedByTheRepository", "extra.cfg", {{"config", "[include]\n\tpath = extra.cfg\n"}}},
        ConfigPlace{"IncludedOnACondition",
                    "more/conditional.cfg",
                    {{"config", "[includeIf \"onbranch:main\"] ; only on main\n\tpath = \"more/conditional.cfg\"\n"}}},
        ConfigPlace{"IncludedTwoDeep",
                    "second.cfg",
                    {{"config", "[include]\n\tpath = first.cfg\n"}, {"first.cfg", "[Include]\n\tPath = second.cfg\n"}}},
        ConfigPlace{"GlobalFile", "~/.gitconfig"},
        ConfigPlace{"XdgFile", "~/.config/git/config"},
        ConfigPlace{"IncludedByTheGlobalFile", "~/kovra-more.cfg",
                    {{"~/.gitconfig", "[include]\n\tpath = ~/kovra-more.cfg\n"}}}),
    [](const auto& info) { return info.param.name; });

TEST(HistoryStreamsHead, AnUnbornHeadHasNoHistoryEvenBesideOtherBranches) {
  Repo repo;
  settle();
  HistoryStreams streams;
  kovra_testing::LoggingGit git;
  const GitCli cli(git.program(), repo.git.path());
  auto fresh = GitEngine::log_page(cli, streams, 0, 10);
  ASSERT_TRUE(fresh.has_value()) << fresh.error().debug_string();
  EXPECT_TRUE(fresh->empty());
  EXPECT_EQ(git.count("log"), 0u) << "no listing is started for an unborn HEAD";

  repo.git.commit_file("a", "1\n", "one");
  repo.git.git({"checkout", "-q", "--orphan", "fresh"});
  settle();
  auto orphan = GitEngine::log_page(cli, streams, 0, 10);
  ASSERT_TRUE(orphan.has_value());
  EXPECT_TRUE(orphan->empty());
  EXPECT_EQ(GitEngine::log_page(repo.cli, 0, 10).value(), *orphan);
}

}  // namespace
