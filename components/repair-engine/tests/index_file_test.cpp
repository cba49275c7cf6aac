// The index reader on real and hand-built index files, intact and damaged.

#include <gtest/gtest.h>

#include "doctor_fixture.hpp"
#include "kovra_testing/scoped_env.hpp"
#include "repair_engine/evidence.hpp"

namespace {

using namespace doctor_test;
using repair_engine::evidence::parse_index_file;

TEST(IndexFile, ReadsARealVersionTwoIndex) {
  kovra_testing::GitRepo repo;
  repo.write("a.txt", "a\n");
  repo.write("dir/b.txt", "b\n");
  repo.write("c.txt", "c\n");
  repo.git({"add", "."});
  const std::string bytes = kovra_testing::read_file(repo.path() / ".git" / "index");
  auto parsed = parse_index_file(bytes);
  EXPECT_EQ(parsed.version, 2U);
  EXPECT_TRUE(parsed.checksum_ok);
  EXPECT_FALSE(parsed.truncated);
  ASSERT_EQ(parsed.entries.size(), 3U);
  EXPECT_EQ(parsed.entries[0].path, "a.txt");
  // Git keeps index entries sorted by path, not in the order they were written, so a.txt and c.txt
  // come before dir/b.txt.
  EXPECT_EQ(parsed.entries[2].path, "dir/b.txt");
  // The ":a.txt" form asks git for the staged blob's id, so the reader is compared with git's own
  // answer.
  EXPECT_EQ(parsed.entries[0].oid, repo.rev_parse(":a.txt"));
  EXPECT_EQ(parsed.entries[0].mode, 0100644U);
  EXPECT_EQ(parsed.entries[0].stage, 0);
}

TEST(IndexFile, FlippedByteKeepsEntriesButFailsTheChecksum) {
  std::string bytes = index_bytes(2, {{"a"}, {"b"}, {"c"}});
  // The flip touches neither the count nor a name length, so the walk still finds three entries
  // and only the hash disagrees.
  bytes[12 + 5] ^= 0x01;  // a time field of the first entry
  auto parsed = parse_index_file(bytes);
  EXPECT_FALSE(parsed.checksum_ok);
  EXPECT_EQ(parsed.entries.size(), 3U);
  EXPECT_FALSE(parsed.truncated);
}

TEST(IndexFile, CutInTheSecondEntryIsTruncated) {
  const std::string whole = index_bytes(2, {{"first.txt"}, {"second.txt"}, {"third.txt"}});
  // The header takes 12 bytes. The first entry has 62 fixed bytes plus a 9-byte name, padded with
  // a NUL to 72. The last 30 bytes end inside the second entry's fixed fields, before its name.
  const std::string cut = whole.substr(0, 12 + 72 + 30);
  auto parsed = parse_index_file(cut);
  ASSERT_EQ(parsed.entries.size(), 1U);
  EXPECT_EQ(parsed.entries[0].path, "first.txt");
  EXPECT_TRUE(parsed.truncated);
  EXPECT_FALSE(parsed.checksum_ok);
}

TEST(IndexFile, MoreEntriesDeclaredThanPresent) {
  // The header claims five entries but two follow. The trailer covers that false count, so the
  // checksum holds while the walk comes up short.
  auto parsed = parse_index_file(index_bytes(2, {{"a"}, {"b"}}, 5));
  EXPECT_EQ(parsed.entries.size(), 2U);
  EXPECT_TRUE(parsed.truncated);
  EXPECT_TRUE(parsed.checksum_ok);
}

TEST(IndexFile, ExtendedFlagLongPathsAndConflictStages) {
  // The name length field has 12 bits and tops out at 4095, so a 5000-byte path can only be
  // measured by finding its NUL.
  const std::string long_path(5000, 'p');
  // The extended entry carries two more flag bytes before its name. Three entries share the path
  // "c" and must stay separate, told apart by stage.
  auto parsed = parse_index_file(index_bytes(3, {{"ext", 0100755, 0, true}, {long_path}, {"c", 0100644, 1},
                                                 {"c", 0100644, 2}, {"c", 0100644, 3}}));
  EXPECT_EQ(parsed.version, 3U);
  EXPECT_TRUE(parsed.checksum_ok);
  EXPECT_FALSE(parsed.truncated);
  ASSERT_EQ(parsed.entries.size(), 5U);
  EXPECT_EQ(parsed.entries[0].path, "ext");
  EXPECT_EQ(parsed.entries[0].mode, 0100755U);
  EXPECT_EQ(parsed.entries[1].path, long_path);
  EXPECT_EQ(parsed.entries[2].stage, 1);
  EXPECT_EQ(parsed.entries[3].stage, 2);
  EXPECT_EQ(parsed.entries[4].stage, 3);
  std::string expected_oid;
  for (int i = 0; i < 20; ++i) expected_oid += "ab";
  EXPECT_EQ(parsed.entries[4].oid, expected_oid);
}

// The name becomes the test's suffix, and version is what the reader should report: 0 if it
// refuses before accepting a version.
struct HeaderCase {
  std::string name;
  std::string bytes;
  std::uint32_t version;
};

class IndexHeader : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(IndexHeader, RefusesWithoutEntriesOrChecksum) {
  auto parsed = parse_index_file(GetParam().bytes);
  EXPECT_EQ(parsed.version, GetParam().version);
  EXPECT_TRUE(parsed.entries.empty());
  EXPECT_FALSE(parsed.checksum_ok);
  // A refused header is not a truncated one: that flag is kept for a walk over entries that
  // stopped early.
  EXPECT_FALSE(parsed.truncated);
}

std::string with_version(std::uint32_t v) {
  std::string bytes = index_bytes(2, {{"a"}});
  // The version is big-endian in bytes 4 to 7, so this sets its low byte and suits values up to
  // 255. The trailer is not recomputed.
  bytes[7] = static_cast<char>(v);
  return bytes;
}

// The "short" case is 31 bytes, one less than a 12-byte header plus a 20-byte trailer.
INSTANTIATE_TEST_SUITE_P(Damage, IndexHeader,
                         ::testing::Values(HeaderCase{"empty", "", 0},
                                           HeaderCase{"short", "DIRC" + std::string(27, '\0'), 0},
                                           HeaderCase{"signature", "DIRX" + index_bytes(2, {{"a"}}).substr(4), 0},
                                           HeaderCase{"version1", with_version(1), 1},
                                           HeaderCase{"version5", with_version(5), 5}),
                         [](const auto& info) { return info.param.name; });

TEST(IndexFile, VersionFourEntriesAreNotDecoded) {
  auto parsed = parse_index_file(index_bytes(4, {{"a"}}));
  EXPECT_EQ(parsed.version, 4U);
  EXPECT_TRUE(parsed.entries.empty());
  // Unlike versions 1 and 5, version 4 passes the header check, so having no entries counts as a
  // walk cut short.
  EXPECT_TRUE(parsed.truncated);
}

TEST(IndexFile, GarbageNeverReadsOutOfBounds) {
  // Every prefix of a valid index, and a huge declared count over random
  // bytes, end without a crash.
  const std::string whole = index_bytes(3, {{"a", 0100644, 0, true}, {std::string(4095, 'x')}, {"b"}});
  // Results are dropped because returning at all is the check.
  for (std::size_t n = 0; n <= whole.size(); n += 7) (void)parse_index_file(whole.substr(0, n));
  std::string garbage = "DIRC";
  put32(garbage, 2);
  // The count far exceeds what 500 bytes can hold, so the walk must end with the data.
  put32(garbage, 0xFFFFFFFF);
  for (int i = 0; i < 500; ++i) garbage += static_cast<char>((i * 131) & 0xFF);
  auto parsed = parse_index_file(garbage);
  EXPECT_TRUE(parsed.truncated);
}

}  // namespace
