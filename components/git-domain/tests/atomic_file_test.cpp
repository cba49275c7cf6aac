/*
 * Exercises atomic_file::write through what it leaves on disk. Each test works in its own TempDir,
 * so listing that folder shows both the target and any stray temporary file. Failures are told
 * apart by the step and code in the returned error.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "git_domain/atomic_file.hpp"
#include "kovra_testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using git_domain::atomic_file::write;

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  // directory_iterator yields entries in no fixed order, so the names are sorted before being
  // compared with a literal list.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(AtomicFile, WritesReplacesAndLeavesNoTemporary) {
  kovra_testing::TempDir dir;
  const fs::path target = dir / "manifest.json";
  ASSERT_TRUE(write(target, "first"));
  EXPECT_EQ(kovra_testing::read_file(target), "first");
  // The explicit length 15 (6 + 1 + 8) keeps the embedded NUL; built from the bare literal, the
  // string would end after "second".
  ASSERT_TRUE(write(target, std::string("second\0with nul", 15)));
  EXPECT_EQ(kovra_testing::read_file(target), std::string("second\0with nul", 15));
  ASSERT_TRUE(write(dir / "empty", ""));
  EXPECT_EQ(fs::file_size(dir / "empty"), 0u);
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"empty", "manifest.json"}));
}

TEST(AtomicFile, CreatesWithRequestedMode) {
  kovra_testing::TempDir dir;
  const fs::path target = dir / "secret";
  ASSERT_TRUE(write(target, "x", 0600));
  struct stat st{};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // The mask drops the file-type bits that st_mode also holds.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(AtomicFile, FailureKeepsOldContentAndCleansUp) {
  kovra_testing::TempDir dir;
  // The target is a non-empty folder: rename fails after the temporary file
  // was fully written, which must then be removed again.
  fs::create_directories(dir / "taken" / "inside");
  auto r = write(dir / "taken", "data");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().step, "rename");
  EXPECT_FALSE(r.error().message().empty());
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"taken"}));

  // With the parent folder missing, the error comes from "create", not from "rename" as above.
  auto missing_folder = write(dir / "no" / "such" / "file", "data");
  ASSERT_FALSE(missing_folder);
  EXPECT_EQ(missing_folder.error().step, "create");
  EXPECT_EQ(missing_folder.error().code, std::errc::no_such_file_or_directory);
}

}  // namespace
