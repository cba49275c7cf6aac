/*
 * Checks how RecordReader cuts a git output stream into NUL-ended records, with a pipe in place of
 * a real git process. PipeFeed hands the reader the two reading ends, while its own thread fills
 * the output pipe and either closes it or leaves it open. The tests then pull records one at a
 * time under a deadline and look at the three possible outcomes: a record, the clean end, or an
 * error with its code. Broken pipe signals have to be ignored before a feed is torn down with data
 * unread.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "git_engine_facade/tree_sessions.hpp"

namespace {

using namespace std::string_literals;
using git_engine::Clock;
using git_engine::ReadDeadline;
using git_engine::RecordReader;
using git_native_adapter::UniqueFd;

constexpr std::size_t kMax = 65'536;

// A reader over a pipe whose writing end a thread fills with `data`, then
// closes (or keeps open when `keep_open`).
class PipeFeed {
 public:
  explicit PipeFeed(std::string data, bool keep_open = false) {
    int out[2];
    int err[2];
    // Both ends start non-blocking; the reading end stays so, which lets the reader wait against
    // its deadline instead of hanging inside a read.
    EXPECT_EQ(pipe2(out, O_CLOEXEC | O_NONBLOCK), 0);
    EXPECT_EQ(pipe2(err, O_CLOEXEC | O_NONBLOCK), 0);
    fcntl(out[1], F_SETFL, 0);  // the writer blocks
    write_end_.reset(out[1]);
    error_write_.reset(err[1]);
    reader_.emplace(UniqueFd(out[0]), UniqueFd(err[0]));
    writer_ = std::jthread([this, data = std::move(data), keep_open] {
      std::size_t done = 0;
      while (done < data.size()) {
        const ssize_t n = ::write(write_end_.get(), data.data() + done, data.size() - done);
        // A short write is resumed from `done`; a failed one means the reader is gone, so the rest
        // of the data is dropped.
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
      // Closing the last writing end is what the reader sees as end of stream.
      if (!keep_open) write_end_.reset();
    });
  }
  ~PipeFeed() {
    reader_.reset();  // a blocked writer gets EPIPE (SIGPIPE is ignored below)
  }
  RecordReader& reader() { return *reader_; }
  int error_fd() const { return error_write_.get(); }

 private:
  UniqueFd write_end_;
  UniqueFd error_write_;
  std::optional<RecordReader> reader_;
  // Declared last, so it is destroyed and joined first, while the descriptor the thread writes to
  // still exists.
  std::jthread writer_;
};

// The deadline is a fixed point in time taken at the call, so it has to be built anew for each
// read. The command name given here turns up in the error texts checked below.
ReadDeadline in(std::chrono::milliseconds ms) { return ReadDeadline{Clock::now() + ms, "git ls-tree -z", 7}; }

class RecordReaderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { git_native_adapter::ignore_sigpipe(); }
};

TEST_F(RecordReaderTest, SplitsRecordsAtNulAndEndsCleanly) {
  // The `s` suffix keeps the embedded NULs; a plain literal would stop at "one". Two NULs in a row
  // enclose an empty record, which must not be mistaken for the end.
  PipeFeed feed("one\0two\0\0three\0"s);
  std::vector<std::string> got;
  while (true) {
    auto r = feed.reader().next_record(kMax, in(std::chrono::seconds(5)));
    ASSERT_TRUE(r) << r.error().what_happened();
    // Two layers: a false result is an error, while a good result holding no record is the end of
    // the stream.
    if (!*r) break;
    got.push_back(**r);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"one", "two", "", "three"}));
  // The end of the stream stays the end.
  auto again = feed.reader().next_record(kMax, in(std::chrono::seconds(1)));
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
}

TEST_F(RecordReaderTest, KeepsRecordsIntactAcrossManyReadsAndCompactions) {
  // Records of varied lengths, so NULs fall everywhere relative to the
  // 16 KiB reads and the 32 KiB compaction point.
  std::string data;
  std::vector<std::string> expected;
  for (int i = 0; i < 3000; ++i) {
    // Runs of 1 to 200 letters: i = 0 gives one 'a', i = 1 gives 38 'b's. The number appended next
    // makes every record different, so a lost, repeated or swapped one shows up at once.
    std::string record(static_cast<std::size_t>((i * 37) % 200 + 1), static_cast<char>('a' + i % 26));
    record += std::to_string(i);
    expected.push_back(record);
    data += record;
    data += '\0';
  }
  PipeFeed feed(data);
  for (const auto& want : expected) {
    auto r = feed.reader().next_record(kMax, in(std::chrono::seconds(5)));
    ASSERT_TRUE(r);
    ASSERT_TRUE(*r);
    ASSERT_EQ(**r, want);
  }
  auto end = feed.reader().next_record(kMax, in(std::chrono::seconds(5)));
  ASSERT_TRUE(end);
  EXPECT_FALSE(*end);
}

TEST_F(RecordReaderTest, AcceptsARecordOfExactlyTheLimit) {
  PipeFeed feed(std::string(kMax, 'x') + '\0' + "next" + '\0');
  auto r = feed.reader().next_record(kMax, in(std::chrono::seconds(5)));
  ASSERT_TRUE(r) << r.error().what_happened();
  ASSERT_TRUE(*r);
  // The limit counts the record's own bytes without its NUL, so 65536 bytes pass and one more
  // fails in the next test.
  EXPECT_EQ((*r)->size(), kMax);
  EXPECT_EQ(**feed.reader().next_record(kMax, in(std::chrono::seconds(5))), "next");
}

TEST_F(RecordReaderTest, RefusesARecordLongerThanTheLimit) {
  PipeFeed feed(std::string(kMax + 1, 'x') + '\0');
  auto r = feed.reader().next_record(kMax, in(std::chrono::seconds(5)));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), "KVR-GIT-RUNTIME-0005");
  EXPECT_NE(r.error().what_happened().find("git ls-tree -z"), std::string::npos);
  EXPECT_NE(r.error().what_happened().find("65536"), std::string::npos) << r.error().what_happened();
}

TEST_F(RecordReaderTest, RefusesAStreamThatEndsInsideARecord) {
  // No NUL follows "half": the `s` literal leaves out its own terminator, so the stream closes
  // inside the second record.
  PipeFeed feed("whole\0half"s);
  ASSERT_EQ(**feed.reader().next_record(kMax, in(std::chrono::seconds(5))), "whole");
  auto r = feed.reader().next_record(kMax, in(std::chrono::seconds(5)));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), "KVR-GIT-RUNTIME-0003");
  EXPECT_NE(r.error().what_happened().find("the tree listing ended in the middle of an entry"), std::string::npos);
}

TEST_F(RecordReaderTest, GivesUpAtTheDeadlineWhenTheWriterStalls) {
  // With the writing end held open, the missing rest of "par" is a stall and not an end of stream,
  // so the deadline alone can finish the read.
  PipeFeed feed("first\0par"s, /*keep_open=*/true);
  ASSERT_EQ(**feed.reader().next_record(kMax, in(std::chrono::seconds(5))), "first");
  const auto started = Clock::now();
  auto r = feed.reader().next_record(kMax, in(std::chrono::milliseconds(200)));
  const auto took = Clock::now() - started;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), "KVR-GIT-RUNTIME-0004");
  EXPECT_NE(r.error().what_happened().find("git ls-tree -z"), std::string::npos);
  // The lower bound catches giving up early, the upper one a reader that overruns its deadline.
  EXPECT_GE(took, std::chrono::milliseconds(200));
  EXPECT_LT(took, std::chrono::seconds(2));
}

TEST_F(RecordReaderTest, DrainsStandardErrorWhileWaitingForOutput) {
  // Far more error output than a pipe holds: the reader must keep taking it
  // or the writer would block forever.
  PipeFeed feed("", /*keep_open=*/true);
  std::atomic<std::size_t> written{0};
  std::jthread noisy([fd = feed.error_fd(), &written] {
    const std::string chunk(4096, 'e');
    const auto give_up = Clock::now() + std::chrono::seconds(5);
    // 1 MiB is 256 chunks. The time limit turns a reader that stops draining into a failed check
    // rather than a hung test.
    while (written < 1024 * 1024 && Clock::now() < give_up) {
      const ssize_t n = ::write(fd, chunk.data(), chunk.size());
      if (n > 0) {
        written += static_cast<std::size_t>(n);
      } else {
        // The error pipe's writing end is still non-blocking, so a full pipe fails the write and
        // the thread tries again shortly.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
  });
  auto r = feed.reader().next_record(kMax, in(std::chrono::seconds(1)));
  noisy.join();
  EXPECT_GE(written.load(), 1024u * 1024u) << "the error pipe was not drained";
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), "KVR-GIT-RUNTIME-0004");
}

}  // namespace
