// Large files read whole are kept for the next read of the same file: a
// reader must still see every change made to the file since, whether git
// replaced it by rename or something wrote into it in place and put its
// times back.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "git_native_adapter/whole_file.hpp"
#include "kovra_testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace whole_file = git_native_adapter::whole_file;

// A large file's bytes: `fill` throughout, then a tail of its own, as an
// index ends with the checksum of what comes before.
std::string large(char fill, const std::string& tail) { return std::string(200 * 1024, fill) + tail; }

void write(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Rewrites the file's bytes in place (same inode) and puts its modification
// time back, as a careless tool might.
void rewrite_in_place_keeping_mtime(const fs::path& path, const std::string& bytes) {
  struct stat before{};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  {
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(0);
    out << bytes;
  }
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

std::string read_text(const fs::path& path) {
  auto read = whole_file::read(path, whole_file::kIndexLimit);
  EXPECT_TRUE(read.has_value()) << read.error();
  return read ? std::string(read->bytes()) : std::string();
}

// Buffers made ready ahead hold no bytes of their own in what a read gives:
// smaller, larger and empty files read over them are exactly their bytes.
TEST(WholeFile, ReadsOverBuffersMadeReadyAheadAreTheFilesBytes) {
  kovra_testing::TempDir dir;
  whole_file::make_ready_for(300 * 1024);
  whole_file::make_ready_for(300 * 1024);  // ready already: nothing more
  const std::string small = "HEAD's few bytes\n";
  const std::string bigger = std::string(400 * 1024, 'b') + "its own tail 0123456789abcdef0123";
  write(dir.path() / "small", small);
  write(dir.path() / "large", large('l', "a tail of thirty-two bytes, exact"));
  write(dir.path() / "bigger", bigger);
  write(dir.path() / "empty", "");
  EXPECT_EQ(read_text(dir.path() / "small"), small);
  EXPECT_EQ(read_text(dir.path() / "large"), large('l', "a tail of thirty-two bytes, exact"));
  EXPECT_EQ(read_text(dir.path() / "bigger"), bigger);
  EXPECT_EQ(read_text(dir.path() / "empty"), "");
  whole_file::make_ready_for(0);
  EXPECT_EQ(read_text(dir.path() / "small"), small);
}

TEST(WholeFile, ASecondReadOfTheSameFileTakesTheKeptBytes) {
  kovra_testing::TempDir dir("kovra-whole-file");
  const fs::path file = dir.path() / "index";
  write(file, large('a', "checksum-one-0123456789abcdef012"));
  auto first = whole_file::read(file, whole_file::kIndexLimit);
  ASSERT_TRUE(first.has_value());
  const auto kept_before = whole_file::kept_reads_so_far();
  auto second = whole_file::read(file, whole_file::kIndexLimit);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(whole_file::kept_reads_so_far(), kept_before + 1);
  EXPECT_EQ(second->generation(), first->generation());
  EXPECT_EQ(second->bytes(), first->bytes());
}

TEST(WholeFile, EveryChangeSinceTheLastReadIsSeen) {
  struct Case {
    std::string name;
    // Changes the file from `large('a', tail)`; returns what it holds then.
    std::function<std::string(const fs::path&)> change;
  };
  const std::string tail = "checksum-one-0123456789abcdef012";
  const Case cases[] = {
      {"replaced by rename, same size and times",
       [&](const fs::path& file) {
         struct stat before{};
         ::stat(file.c_str(), &before);
         const std::string bytes = large('b', "checksum-two-0123456789abcdef012");
         write(file.string() + ".lock", bytes);
         const timespec times[2] = {before.st_atim, before.st_mtim};
         ::utimensat(AT_FDCWD, (file.string() + ".lock").c_str(), times, 0);
         fs::rename(file.string() + ".lock", file);
         return bytes;
       }},
      {"rewritten in place with a new tail, times put back",
       [&](const fs::path& file) {
         const std::string bytes = large('c', "checksum-new-0123456789abcdef012");
         rewrite_in_place_keeping_mtime(file, bytes);
         return bytes;
       }},
      {"grown", [&](const fs::path& file) {
         const std::string bytes = large('a', tail) + "more";
         write(file, bytes);
         return bytes;
       }},
  };
  for (const Case& c : cases) {
    kovra_testing::TempDir dir("kovra-whole-file");
    const fs::path file = dir.path() / "index";
    write(file, large('a', tail));
    EXPECT_EQ(read_text(file), large('a', tail)) << c.name;
    const std::string now = c.change(file);
    EXPECT_EQ(read_text(file), now) << c.name;
  }
}

TEST(WholeFile, AnInPlaceWriteKeepingSizeTailAndTimesIsSeenOnceItsChangeTimeMoved) {
  // Only the change time tells such a write apart; the kernel sets it on
  // every write and no program can put it back.
  kovra_testing::TempDir dir("kovra-whole-file");
  const fs::path file = dir.path() / "index";
  const std::string tail = "checksum-one-0123456789abcdef012";
  write(file, large('a', tail));
  struct stat first{};
  ASSERT_EQ(::stat(file.c_str(), &first), 0);
  ASSERT_EQ(read_text(file), large('a', tail));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  struct stat now{};
  std::string bytes;
  int round = 0;
  do {
    bytes = large(static_cast<char>('d' + (round++ % 20)), tail);
    rewrite_in_place_keeping_mtime(file, bytes);
    ASSERT_EQ(::stat(file.c_str(), &now), 0);
  } while (now.st_ctim.tv_sec == first.st_ctim.tv_sec && now.st_ctim.tv_nsec == first.st_ctim.tv_nsec &&
           std::chrono::steady_clock::now() < deadline);
  ASSERT_FALSE(now.st_ctim.tv_sec == first.st_ctim.tv_sec && now.st_ctim.tv_nsec == first.st_ctim.tv_nsec);
  EXPECT_EQ(read_text(file), bytes);
}

TEST(WholeFile, FilesEndingInZerosAndSmallFilesAreNotKept) {
  kovra_testing::TempDir dir("kovra-whole-file");
  const fs::path unchecked = dir.path() / "index";
  write(unchecked, large('a', std::string(32, '\0')));
  const fs::path small = dir.path() / "HEAD";
  write(small, "ref: refs/heads/main\n");
  for (const fs::path& file : {unchecked, small}) {
    auto first = whole_file::read(file, whole_file::kIndexLimit);
    ASSERT_TRUE(first.has_value());
    const auto kept_before = whole_file::kept_reads_so_far();
    auto second = whole_file::read(file, whole_file::kIndexLimit);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(whole_file::kept_reads_so_far(), kept_before) << file;
    EXPECT_NE(second->generation(), first->generation()) << file;
    EXPECT_EQ(second->bytes(), first->bytes()) << file;
  }
}

TEST(WholeFile, APipeInPlaceOfTheFileIsRefusedWithoutWaiting) {
  kovra_testing::TempDir dir("kovra-whole-file");
  const fs::path pipe = dir.path() / "index";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // Nothing ever writes to it: a reader that waited would never return.
  const auto read = whole_file::read(pipe, whole_file::kIndexLimit);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error(), "not a regular file");
}


// A file of megabytes is read by the kernel or copied out of a mapping of
// it, whichever proved the cheaper on this machine; the first few go each
// way in turn. Every reading holds the file's bytes, whatever their length
// past the mapping's pages.
TEST(WholeFile, AFileOfMegabytesIsReadWhole) {
  kovra_testing::TempDir dir("kovra-whole-file");
  // Enough files for both ways and the choice after them.
  for (int version = 0; version < 12; ++version) {
    for (const std::size_t size : {std::size_t{1024 * 1024}, std::size_t{3 * 1024 * 1024 + 17}}) {
      std::string bytes(size, '\0');
      for (std::size_t k = 0; k < size; ++k) {
        bytes[k] = static_cast<char>('a' + (k * 7 + k / 4096 + static_cast<std::size_t>(version)) % 26);
      }
      const fs::path file = dir.path() / ("big-" + std::to_string(version) + "-" + std::to_string(size));
      write(file, bytes);
      auto read = whole_file::read(file, 64 * 1024 * 1024);
      ASSERT_TRUE(read) << read.error();
      EXPECT_TRUE(read->bytes() == bytes) << version << " " << size;
    }
  }
}

// Another program cutting the file short while it is copied ends the copy,
// not the process; the read then reads what the file holds.
TEST(MappedCopy, AFileCutShortMeanwhileEndsTheCopyNotTheProcess) {
  kovra_testing::TempDir dir("kovra-whole-file");
  const fs::path file = dir.path() / "cut";
  const std::string bytes(2 * 1024 * 1024, 'x');
  write(file, bytes);
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::string out(bytes.size(), '\0');
  EXPECT_TRUE(whole_file::copy_mapped(fd, bytes.size(), out.data()));
  EXPECT_TRUE(out == bytes);
  ASSERT_EQ(::truncate(file.c_str(), 4096), 0);
  EXPECT_FALSE(whole_file::copy_mapped(fd, bytes.size(), out.data()));
  ::close(fd);
}

// A handler another library put in the guard's place is left alone: the
// copy then declines, and the read reads the usual way.
TEST(MappedCopyDeathTest, AnotherHandlerInTheGuardsPlaceMakesTheCopyDecline) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  kovra_testing::TempDir dir("kovra-whole-file");
  const fs::path file = dir.path() / "kept";
  const std::string bytes(2 * 1024 * 1024, 'y');
  write(file, bytes);
  EXPECT_EXIT(
      {
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        std::string out(bytes.size(), '\0');
        bool fine = whole_file::copy_mapped(fd, out.size(), out.data()) && out == bytes;
        struct sigaction other {};
        other.sa_handler = [](int) { std::_Exit(3); };
        ::sigemptyset(&other.sa_mask);
        ::sigaction(SIGBUS, &other, nullptr);
        fine = fine && !whole_file::copy_mapped(fd, out.size(), out.data());
        auto read = whole_file::read(file, 64 * 1024 * 1024);
        fine = fine && read && read->bytes() == bytes;
        std::_Exit(fine ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// The fault the copy catches is its own: one anywhere else in the process
// ends it as it would have without the copy.
TEST(MappedCopyDeathTest, AFaultOutsideTheCopyStillEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  kovra_testing::TempDir dir("kovra-whole-file");
  const fs::path file = dir.path() / "cut";
  write(file, std::string(2 * 1024 * 1024, 'x'));
  EXPECT_EXIT(
      {
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        std::string out(4096, '\0');
        (void)whole_file::copy_mapped(fd, out.size(), out.data());  // the guard is in place
        auto* mapped = static_cast<volatile const char*>(::mmap(nullptr, 2 * 1024 * 1024, PROT_READ, MAP_SHARED, fd, 0));
        (void)::truncate(file.c_str(), 0);
        const char touched = mapped[1024 * 1024];
        std::_Exit(touched == 'x' ? 0 : 1);
      },
      testing::KilledBySignal(SIGBUS), "");
}

}  // namespace
