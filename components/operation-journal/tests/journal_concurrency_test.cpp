// Claims against cancellations from several threads and from several
// processes, and recovery after a process was killed while it executed.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <random>
#include <thread>

#include "kovra_testing/log_capture.hpp"
#include "journal_test_support.hpp"

namespace {

using namespace journal_test;
using operation_journal::CancellationOutcome;
using operation_journal::ClaimOutcome;
using git_domain::Result;

// The concurrent tests and expect_one_winner_per_operation share this count, so each string of
// recorded codes must hold exactly this many characters, one per operation.
constexpr int kOperations = 60;

// Pads the number to three digits: 7 gives "op-007" and 42 gives "op-042". From 1000 on, 3 -
// n.size() would wrap around as an unsigned value and the string constructor would throw, so i has
// to stay below that.
std::string op_id(int i) {
  std::string n = std::to_string(i);
  return "op-" + std::string(3 - n.size(), '0') + n;
}

// A one-way byte channel between a parent and a forked child.
class Pipe {
 public:
  // A constructor cannot use the ASSERT macros, because they return from the function. A failed
  // pipe is therefore only recorded, and both descriptors stay at -1.
  Pipe() {
    if (::pipe(fds_) != 0) ADD_FAILURE() << "pipe failed";
  }
  ~Pipe() {
    close_read();
    close_write();
  }
  // Closes this process's copy only; after a fork the other process still holds its own. Setting
  // the field to -1 makes a second call, or the destructor, do nothing.
  void close_read() {
    if (fds_[0] >= 0) ::close(fds_[0]);
    fds_[0] = -1;
  }
  // The reader sees end of file only once every process has closed its copy of the write end, so a
  // parent has to call this before it can rely on drain() or get() returning.
  void close_write() {
    if (fds_[1] >= 0) ::close(fds_[1]);
    fds_[1] = -1;
  }
  bool put(char c) { return ::write(fds_[1], &c, 1) == 1; }
  // Reads until end of file.
  std::string drain() {
    std::string out;
    char buf[256];
    for (;;) {
      // End of file (0) and a read error (-1) both end the loop, and the bytes read so far are
      // returned.
      const ssize_t n = ::read(fds_[0], buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
  }
  // Blocks until a byte arrives. End of file and errors both give '\0', which callers notice
  // because they compare with the one letter they expect.
  char get() {
    char c = 0;
    return ::read(fds_[0], &c, 1) == 1 ? c : '\0';
  }

 private:
  int fds_[2] = {-1, -1};
};

// Runs `body` in a forked child that leaves with its result and never runs
// the parent's destructors (they own the parent's resources).
pid_t spawn(const std::function<int()>& body) {
  // The child sees 0 here and never leaves the branch below. The parent gets the child's pid, or
  // -1 if the fork failed, which callers check with ASSERT_GT.
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Stays 99 if the body throws, a value none of the bodies returns, so an exception can be told
    // from their own exit codes.
    int code = 99;
    try {
      code = body();
    } catch (...) {
    }
    ::_exit(code);
  }
  return pid;
}

// Folds the ways a child can end into one number: an exit code stays as it is, a signal becomes
// negative (SIGKILL gives -9), and -1000 or -1001 mean that waiting itself went wrong.
int wait_for(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1000;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return -1001;
}

// Adds to the base fixture what a fork needs, release() before it and reopen() after it, and a
// direct look at stored rows that does not go through the Journal calls under test.
class JournalConcurrency : public JournalTest {
 protected:
  void insert_awaiting(int n) {
    for (int i = 0; i < n; ++i) {
      // ASSERT leaves only this helper, not the test that called it; the test then goes on with
      // fewer rows and fails in its later checks.
      ASSERT_TRUE(journal().insert_operation(planned(op_id(i)), std::nullopt).has_value());
    }
  }
  // SQLite connections must not cross a fork: the parent lets go of its
  // connection before forking and opens a new one afterwards, as a second
  // start of the application would.
  void release() {
    // The journal works on a clone of the store, so dropping just one of the two would leave a
    // handle behind in the parent.
    journal_.reset();
    store_.reset();
  }
  // Has to run before journal() or state_of() is used again after release(). If opening fails,
  // both members stay empty.
  void reopen() {
    auto opened = app_store::Store::open(db_path());
    ASSERT_TRUE(opened.has_value()) << opened.error().what_happened();
    store_.emplace(std::move(*opened));
    journal_.emplace(store_->clone());
  }
  // Gives status and cancellation flag as one string, such as "ready 1". The store's lock is held
  // until the row has been read.
  std::string state_of(int i) {
    auto guard = store_->lock();
    auto stmt = app_store::Statement::prepare(guard->connection(),
                                              "SELECT status || ' ' || cancellation_requested FROM operations WHERE id = ?1");
    // value_or(false) treats a failed step like a missing row. Either gives "?", which equals no
    // state the tests expect.
    if (!stmt || !stmt->bind(1, op_id(i)) || !stmt->step().value_or(false)) return "?";
    return stmt->text(0).value_or("?");
  }
};

// One character per outcome lets a string stand for a whole run, with the operation's number as
// index. Only 'C', 'r' and 'x' are tallied, so an error, a missing row or an unexpected status
// leaves the sums short and the test fails.
char claim_code(const Result<ClaimOutcome>& r) {
  if (!r) return 'E';
  switch (r->kind) {
    case ClaimOutcome::Kind::Claimed: return 'C';
    case ClaimOutcome::Kind::NotFound: return 'F';
    case ClaimOutcome::Kind::NotAwaiting:
      // The status tells which side this claim lost to: 'r' for an earlier claim, 'x' for a
      // cancellation.
      return r->status == OperationStatus::Ready ? 'r' : r->status == OperationStatus::Cancelled ? 'x' : '?';
  }
  return '?';
}

// 'X' is the call that cancelled, 'A' a later one that found it done, and 'Q' one that could only
// leave a request. The other codes are not tallied, so they show up as wrong sums.
char cancel_code(const Result<CancellationOutcome>& r) {
  if (!r) return 'E';
  switch (r->kind) {
    case CancellationOutcome::Kind::Cancelled: return 'X';
    case CancellationOutcome::Kind::Requested: return 'Q';
    case CancellationOutcome::Kind::AlreadyCancelled: return 'A';
    case CancellationOutcome::Kind::AlreadyFinished: return 'D';
    case CancellationOutcome::Kind::NotFound: return 'F';
  }
  return '?';
}

// Every operation ends exactly one way: claimed once (later claims see it
// ready, a cancellation only asks) or cancelled before any claim (every claim
// refuses). `claims` holds each claimer's codes, `cancels` each canceller's.
void expect_one_winner_per_operation(const std::vector<std::string>& claims, const std::vector<std::string>& cancels,
                                     const std::function<std::string(int)>& state) {
  int claimed_total = 0;
  int cancelled_total = 0;
  for (int i = 0; i < kOperations; ++i) {
    SCOPED_TRACE(op_id(i));
    int claimed = 0, seen_ready = 0, seen_cancelled = 0;
    for (const auto& c : claims) {
      // Checked before indexing, since a child process that stopped early delivers a shorter
      // string.
      ASSERT_EQ(c.size(), static_cast<std::size_t>(kOperations));
      claimed += c[i] == 'C';
      seen_ready += c[i] == 'r';
      seen_cancelled += c[i] == 'x';
    }
    int cancelled = 0, requested = 0, already = 0;
    for (const auto& c : cancels) {
      ASSERT_EQ(c.size(), static_cast<std::size_t>(kOperations));
      cancelled += c[i] == 'X';
      requested += c[i] == 'Q';
      already += c[i] == 'A';
    }
    const int claimers = static_cast<int>(claims.size());
    const int cancellers = static_cast<int>(cancels.size());
    // With three claimers and three cancellers, a claimed operation gives one 'C', two 'r' and
    // three 'Q', and its row reads "ready 1" because the refused cancellations still set the flag.
    if (claimed == 1) {
      EXPECT_EQ(seen_ready, claimers - 1);
      EXPECT_EQ(cancelled + already, 0);
      EXPECT_EQ(requested, cancellers);
      EXPECT_EQ(state(i), cancellers > 0 ? "ready 1" : "ready 0");
      ++claimed_total;
    } else {
      // This branch is also reached when two claims succeeded, and then this check fails. In the
      // proper case three claimers give three 'x', and three cancellers give one 'X' and two 'A'.
      EXPECT_EQ(claimed, 0);
      EXPECT_EQ(cancelled, 1);
      EXPECT_EQ(already, cancellers - 1);
      EXPECT_EQ(seen_cancelled, claimers);
      EXPECT_EQ(state(i), "cancelled 1");
      ++cancelled_total;
    }
  }
  EXPECT_EQ(claimed_total + cancelled_total, kOperations);
}

TEST_F(JournalConcurrency, ClaimsAndCancellationsFromManyThreadsNeverBothWin) {
  insert_awaiting(kOperations);
  constexpr int kClaimers = 3;
  constexpr int kCancellers = 3;
  // Filled in advance so that each thread writes only into its own string and needs no lock. A '-'
  // that remains marks a call that was not made.
  std::vector<std::string> claims(kClaimers, std::string(kOperations, '-'));
  std::vector<std::string> cancels(kCancellers, std::string(kOperations, '-'));
  {
    // The jthreads join when this scope closes, so the strings are complete before they are
    // compared below.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kClaimers + kCancellers; ++t) {
      threads.emplace_back([&, t] {
        Journal own(store().clone());
        std::vector<int> order(kOperations);
        for (int i = 0; i < kOperations; ++i) order[i] = i;
        // Seeding with the thread's number gives each thread its own order, the same in every run;
        // how the threads interleave still varies.
        std::shuffle(order.begin(), order.end(), std::mt19937(static_cast<unsigned>(t)));
        for (int i : order) {
          // Threads 0 to 2 claim and 3 to 5 cancel, so thread 4 fills cancels[1].
          if (t < kClaimers) {
            claims[t][i] = claim_code(own.claim_for_execution(op_id(i), "2024-05-02T00:00:00Z"));
          } else {
            cancels[t - kClaimers][i] = cancel_code(own.request_cancellation(op_id(i), "2024-05-02T00:00:00Z"));
          }
        }
      });
    }
  }
  expect_one_winner_per_operation(claims, cancels, [&](int i) { return state_of(i); });
}

TEST_F(JournalConcurrency, ClaimsAndCancellationsFromSeveralProcessesNeverBothWin) {
  insert_awaiting(kOperations);
  release();

  // Two claimers walk forwards, a canceller backwards, so they meet.
  Pipe go;
  struct Child {
    pid_t pid;
    std::unique_ptr<Pipe> results;
  };
  std::vector<Child> children;
  for (int role = 0; role < 3; ++role) {
    auto results = std::make_unique<Pipe>();
    // std::function needs a callable that can be copied, which a captured unique_ptr would
    // prevent, so the child gets the plain pointer into its own copy of the memory.
    Pipe* out = results.get();
    const std::filesystem::path db = db_path();
    const pid_t pid = spawn([&go, out, db, role]() -> int {
      out->close_read();
      auto store = app_store::Store::open(db);
      if (!store) return 2;
      Journal journal(store->clone());
      // If the child kept its own copy of the write end, get() below could wait forever should the
      // parent go away without writing.
      go.close_write();
      if (go.get() != 'g') return 3;
      // The pause in each round is 300 to 699 microseconds and depends on the role: at k = 1, role
      // 0 waits 431 and role 2 waits 573.
      for (int k = 0; k < kOperations; ++k) {
        // A short pause between requests lets the processes take turns
        // instead of one of them running through the whole list at once.
        std::this_thread::sleep_for(std::chrono::microseconds(300 + (k * 131 + role * 71) % 400));
        if (role < 2) {
          out->put(claim_code(journal.claim_for_execution(op_id(k), "2024-05-02T00:00:00Z")));
        } else {
          // Starts at operation 59 and ends at 0, so this child's codes arrive in reverse order
          // and the parent has to turn them round.
          const int i = kOperations - 1 - k;
          out->put(cancel_code(journal.request_cancellation(op_id(i), "2024-05-02T00:00:00Z")));
        }
      }
      return 0;
    });
    ASSERT_GT(pid, 0);
    // Done before the next fork, so later children do not inherit this write end and drain() sees
    // end of file as soon as this child exits.
    results->close_write();
    children.push_back({pid, std::move(results)});
  }
  go.close_read();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let every child open its connection
  // All children read from the same channel and take one byte each, so it needs one byte per
  // child.
  for (int i = 0; i < 3; ++i) go.put('g');

  std::vector<std::string> outputs;
  for (auto& child : children) outputs.push_back(child.results->drain());
  for (auto& child : children) EXPECT_EQ(wait_for(child.pid), 0);
  // The first code belongs to operation 59; after the reversal, index i stands for operation i, as
  // in the claimers' strings.
  std::string cancels_reversed = outputs[2];
  std::reverse(cancels_reversed.begin(), cancels_reversed.end());

  reopen();
  expect_one_winner_per_operation({outputs[0], outputs[1]}, {cancels_reversed}, [&](int i) { return state_of(i); });
}

// Threads run whole write cycles through two handles on one file: within a
// handle the lock serialises them, between the two SQLite's file locks do, as
// with a second process. No call may fail, least of all with "database is
// locked", and every cycle must be stored whole.
TEST_F(JournalConcurrency, ManyWritersThroughTwoHandlesNeverSeeABusyDatabase) {
  auto second = app_store::Store::open(db_path());
  ASSERT_TRUE(second.has_value()) << second.error().what_happened();
  constexpr int kThreads = 8;
  constexpr int kCycles = 12;
  std::vector<std::string> failures(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        // Even threads share the fixture's handle and odd ones the second, so four threads work
        // through each.
        Journal own((t % 2 == 0 ? store() : *second).clone());
        // Keeps the message in the thread's own slot. Returning its void result ends the thread at
        // its first failure.
        auto fail = [&](const std::string& what, const git_domain::KvrError& e) {
          failures[t] = what + ": " + e.what_happened();
        };
        for (int i = 0; i < kCycles; ++i) {
          const std::string id = "w" + std::to_string(t) + "-" + std::to_string(i);
          // Threads 0, 3 and 6 share "repo-0", so writers from both handles meet in one
          // repository.
          OperationTransaction op = planned(id, "repo-" + std::to_string(t % 3));
          op.status = OperationStatus::Executing;
          if (auto r = own.insert_operation(op, std::nullopt); !r) return fail("insert " + id, r.error());
          for (int k = 0; k < 2; ++k) {
            CommandRecord record{{"git", "step"}, "/repo", "2.43.0", "native", 0, 1, "ok", {}};
            if (auto r = own.insert_command_record(id, record); !r) return fail("record " + id, r.error());
          }
          op.executed_steps = {step(1, "command", StepStatus::Completed)};
          op.status = OperationStatus::Succeeded;
          if (auto r = own.update_operation(op); !r) return fail("update " + id, r.error());
          if (auto r = own.list_page(op.repository_id, 5, 0); !r) return fail("list", r.error());
        }
      });
    }
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], "") << "thread " << t;
  // Eight threads with twelve cycles make 96 operations, 192 command records at two per cycle, and
  // 96 executed steps.
  EXPECT_EQ(count("SELECT COUNT(*) FROM operations WHERE status = 'succeeded'"), kThreads * kCycles);
  EXPECT_EQ(count("SELECT COUNT(*) FROM command_records"), 2 * kThreads * kCycles);
  EXPECT_EQ(count("SELECT COUNT(*) FROM operation_steps WHERE phase = 'executed'"), kThreads * kCycles);
}

TEST_F(JournalConcurrency, AProcessKilledWhileExecutingIsRecoveredOnTheNextStart) {
  ASSERT_TRUE(journal().insert_operation(planned("op-run"), std::nullopt).has_value());
  ASSERT_TRUE(journal().insert_operation(planned("op-wait"), std::nullopt).has_value());
  OperationTransaction damaged = planned("op-damaged");
  damaged.status = OperationStatus::Executing;
  ASSERT_TRUE(journal().insert_operation(damaged, std::nullopt).has_value());
  // Leaves a row whose status still says it is executing but whose JSON cannot be parsed. Recovery
  // has to settle it without being able to return it.
  sql("UPDATE operations SET affected_paths_json = '[\"unterminated' WHERE id = 'op-damaged'");
  release();

  Pipe running;
  const std::filesystem::path db = db_path();
  const pid_t pid = spawn([&running, db]() -> int {
    running.close_read();
    auto store = app_store::Store::open(db);
    if (!store) return 2;
    Journal journal(store->clone());
    auto claim = journal.claim_for_execution("op-run", "2024-05-02T00:00:00Z");
    if (!claim || claim->kind != ClaimOutcome::Kind::Claimed) return 3;
    auto current = journal.get("op-run");
    if (!current || !*current) return 4;
    OperationTransaction t = std::move(**current);
    t.status = OperationStatus::Executing;
    // The bound is only there to end the loop if the kill never comes; the child would then exit
    // with 7 and the parent's wait check would fail.
    for (std::uint32_t i = 1; i < 1'000'000; ++i) {
      CommandRecord record{{"git", "step", std::to_string(i)}, "/repo", "2.43.0", "native", 0, 1, "ok", {}};
      // The record is written before its step, in a separate call. A kill between the two leaves
      // one record more than steps, which the final checks allow for.
      if (!journal.insert_command_record("op-run", record)) return 5;
      t.executed_steps.push_back(step(i, "command", StepStatus::Completed));
      if (!journal.update_operation(t)) return 6;
      // Sent only after the third full cycle, which is why the parent may expect at least three
      // steps.
      if (i == 3) running.put('r');
    }
    return 7;
  });
  ASSERT_GT(pid, 0);
  running.close_write();
  // If the child gave up early, get() returns '\0' at end of file instead of blocking, because the
  // parent has closed its own write end.
  ASSERT_EQ(running.get(), 'r');
  // Lets the child write further cycles, so that the kill lands at an arbitrary point of one.
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  // Shows that the signal ended the child and that it had not already left with one of its error
  // codes.
  ASSERT_EQ(wait_for(pid), -SIGKILL);

  reopen();
  EXPECT_EQ(text("PRAGMA integrity_check"), "ok");
  kovra_testing::LogCapture log;
  auto recovered = journal().recover_incomplete();
  std::vector<std::string> warnings;
  for (const auto& e : log.events()) {
    warnings.push_back(e.message + " " + (e.fields.empty() ? "" : e.fields[0].second));
  }
  ASSERT_TRUE(recovered.has_value()) << recovered.error().what_happened();
  // Only op-run comes back: op-wait was not in flight, and op-damaged is settled but cannot be
  // read, so it appears as a warning instead.
  ASSERT_EQ(recovered->size(), 1u);
  const OperationTransaction& run = (*recovered)[0];
  EXPECT_EQ(run.id, "op-run");
  EXPECT_EQ(run.status, OperationStatus::RequiresIntervention);
  EXPECT_EQ(run.redacted_error, std::string(operation_journal::kCrashRecoveryError));
  EXPECT_EQ(run.started_at, "2024-05-02T00:00:00Z");
  EXPECT_THAT(warnings, ::testing::ElementsAre("recovered an operation that cannot be read op-damaged"));

  // Whatever instant the kill hit, the journal holds a whole prefix of the
  // run: steps 1..k, and the command records of those steps plus at most the
  // one whose step was not written yet.
  const std::size_t k = run.executed_steps.size();
  ASSERT_GE(k, 3u);
  for (std::size_t i = 0; i < k; ++i) EXPECT_EQ(run.executed_steps[i].sequence, i + 1);
  const std::size_t n = run.command_records.size();
  // If the last stored step is 7, there are 7 records, or 8 when the kill came between a record
  // and its step.
  EXPECT_TRUE(n == k || n == k + 1) << "steps " << k << ", records " << n;
  for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(run.command_records[i].argv.back(), std::to_string(i + 1));

  EXPECT_EQ(text("SELECT status FROM operations WHERE id = 'op-wait'"), "awaiting-confirmation");
  EXPECT_EQ(text("SELECT status FROM operations WHERE id = 'op-damaged'"), "requires-intervention");
  // The damaged row must have left its in-flight status too, or each start would recover it again.
  EXPECT_TRUE(journal().recover_incomplete()->empty());
}

}  // namespace
