// The log writer over a real temporary folder, with a clock the test moves.

#include <gtest/gtest.h>

#include <fstream>

#include "kovra_testing/temp_dir.hpp"
#include "telemetry/log_writer.hpp"

namespace telemetry {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> names(const std::vector<fs::path>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(p.filename().string());
  return out;
}

std::vector<std::string> folder_names(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

struct ManualClock {
  std::shared_ptr<std::string> now = std::make_shared<std::string>("2026-01-02T03:04:05Z");
  Clock clock() const {
    return [now = now] { return *now; };
  }
};

TEST(LogWriter, CreatesTheFolderAndNamesTheFileAfterTheTime) {
  kovra_testing::TempDir dir;
  ManualClock time;
  auto writer = LogWriter::create(dir.path() / "a" / "logs", time.clock());
  ASSERT_TRUE(writer.has_value()) << writer.error().debug_string();
  EXPECT_TRUE(fs::is_directory(dir.path() / "a" / "logs"));
  EXPECT_EQ(writer->file(), dir.path() / "a" / "logs" / "kovra-2026-01-02T03-04-05Z.jsonl");
  EXPECT_FALSE(fs::exists(writer->file()));
}

TEST(LogWriter, FolderThatCannotBeCreatedIsAStoreError) {
  kovra_testing::TempDir dir;
  kovra_testing::write_file(dir.path() / "file", "x");
  auto writer = LogWriter::create(dir.path() / "file" / "logs");
  ASSERT_FALSE(writer.has_value());
  EXPECT_EQ(writer.error().code(), "KVR-STORE-0001");
  EXPECT_TRUE(writer.error().what_happened().starts_with("cannot create log dir: "));
}

TEST(LogWriter, RecentFilesAreTheHighestNamesWhateverTheirKind) {
  kovra_testing::TempDir dir;
  for (const char* name : {"kovra-2026-01-01T00-00-00Z.jsonl", "kovra-2026-01-03T00-00-00Z.jsonl",
                           "kovra-2026-01-02T00-00-00Z.jsonl", "kovra-2025-12-31T00-00-00Z.jsonl"}) {
    kovra_testing::write_file(dir.path() / name, "{}\n");
  }
  fs::create_directory(dir.path() / "zz-folder");
  auto writer = LogWriter::create(dir.path());
  ASSERT_TRUE(writer.has_value());
  EXPECT_EQ(names(writer->recent_files(3)), (std::vector<std::string>{"zz-folder", "kovra-2026-01-03T00-00-00Z.jsonl",
                                                                      "kovra-2026-01-02T00-00-00Z.jsonl"}));
  EXPECT_EQ(writer->recent_files(10).size(), 5u);
  EXPECT_TRUE(writer->recent_files(0).empty());
  fs::remove_all(dir.path());
  EXPECT_TRUE(writer->recent_files(3).empty());
}

TEST(LogWriter, AppendsSecretScannedJsonLines) {
  kovra_testing::TempDir dir;
  auto writer = LogWriter::create(dir.path());
  ASSERT_TRUE(writer.has_value());
  ASSERT_TRUE(writer->append({{"event", "sign-in"}, {"token", "ghp_abcdefghijklmnopqrstuvwxyz0123456789"}}));
  ASSERT_TRUE(writer->append({{"event", "second"}}));
  const auto text = kovra_testing::read_file(writer->file());
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
  EXPECT_EQ(text.find("ghp_abcdefghijklmnopqrstuvwxyz0123456789"), std::string::npos) << text;
  EXPECT_NE(text.find("[REDACTED:"), std::string::npos);
  EXPECT_EQ(nlohmann::json::parse(text.substr(text.find('\n') + 1)).at("event"), "second");
}

TEST(LogWriter, RotatesBeforeALineWouldPassTheSizeLimit) {
  kovra_testing::TempDir dir;
  ManualClock time;
  auto writer = LogWriter::create(dir.path(), time.clock());
  ASSERT_TRUE(writer.has_value());
  const std::string payload(1'000'000, 'x');
  ASSERT_TRUE(writer->append({{"p", payload}}));
  ASSERT_TRUE(writer->append({{"p", payload}}));
  const auto first = writer->file();
  const auto size = fs::file_size(first);
  EXPECT_LE(size, LogWriter::kMaxFileBytes);

  *time.now = "2026-01-02T03:05:00Z";
  ASSERT_TRUE(writer->append({{"p", payload}}));
  EXPECT_EQ(fs::file_size(first), size);
  EXPECT_EQ(writer->file().filename(), "kovra-2026-01-02T03-05-00Z.jsonl");

  // Within the same second the next file still sorts as the newest.
  ASSERT_TRUE(writer->append({{"p", payload}}));
  ASSERT_TRUE(writer->append({{"p", payload}}));
  EXPECT_EQ(writer->file().filename(), "kovra-2026-01-02T03-05-00Z~0001.jsonl");
  EXPECT_EQ(writer->recent_files(1).front(), writer->file());

  // A single line larger than the limit gets a file of its own.
  const std::string huge(LogWriter::kMaxFileBytes + 10, 'y');
  ASSERT_TRUE(writer->append({{"p", huge}}));
  EXPECT_EQ(writer->file().filename(), "kovra-2026-01-02T03-05-00Z~0002.jsonl");
  ASSERT_TRUE(writer->append({{"p", "small"}}));
  EXPECT_EQ(writer->file().filename(), "kovra-2026-01-02T03-05-00Z~0003.jsonl");
}

TEST(LogWriter, KeepsOnlyTheNewestFilesItNames) {
  kovra_testing::TempDir dir;
  kovra_testing::write_file(dir.path() / "notes.txt", "keep me");
  ManualClock time;
  auto writer = LogWriter::create(dir.path(), time.clock());
  ASSERT_TRUE(writer.has_value());
  const std::string payload(LogWriter::kMaxFileBytes - 100, 'x');
  for (int minute = 10; minute < 17; ++minute) {
    *time.now = "2026-01-02T03:" + std::to_string(minute) + ":00Z";
    ASSERT_TRUE(writer->append({{"p", payload}}));
  }
  EXPECT_EQ(folder_names(dir.path()),
            (std::vector<std::string>{"kovra-2026-01-02T03-12-00Z.jsonl", "kovra-2026-01-02T03-13-00Z.jsonl",
                                      "kovra-2026-01-02T03-14-00Z.jsonl", "kovra-2026-01-02T03-15-00Z.jsonl",
                                      "kovra-2026-01-02T03-16-00Z.jsonl", "notes.txt"}));
}

}  // namespace
}  // namespace telemetry
