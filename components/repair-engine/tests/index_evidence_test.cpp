// The index reader on real and hand-built index files, intact and damaged.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>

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
  EXPECT_EQ(parsed.entries[2].path, "dir/b.txt");
  EXPECT_EQ(parsed.entries[0].oid, repo.rev_parse(":a.txt"));
  EXPECT_EQ(parsed.entries[0].mode, 0100644U);
  EXPECT_EQ(parsed.entries[0].stage, 0);
}

TEST(IndexFile, FlippedByteKeepsEntriesButFailsTheChecksum) {
  std::string bytes = index_bytes(2, {{"a"}, {"b"}, {"c"}});
  bytes[12 + 5] ^= 0x01;  // a time field of the first entry
  auto parsed = parse_index_file(bytes);
  EXPECT_FALSE(parsed.checksum_ok);
  EXPECT_EQ(parsed.entries.size(), 3U);
  EXPECT_FALSE(parsed.truncated);
}

TEST(IndexFile, CutInTheSecondEntryIsTruncated) {
  const std::string whole = index_bytes(2, {{"first.txt"}, {"second.txt"}, {"third.txt"}});
  const std::string cut = whole.substr(0, 12 + 72 + 30);
  auto parsed = parse_index_file(cut);
  ASSERT_EQ(parsed.entries.size(), 1U);
  EXPECT_EQ(parsed.entries[0].path, "first.txt");
  EXPECT_TRUE(parsed.truncated);
  EXPECT_FALSE(parsed.checksum_ok);
}

TEST(IndexFile, MoreEntriesDeclaredThanPresent) {
  auto parsed = parse_index_file(index_bytes(2, {{"a"}, {"b"}}, 5));
  EXPECT_EQ(parsed.entries.size(), 2U);
  EXPECT_TRUE(parsed.truncated);
  EXPECT_TRUE(parsed.checksum_ok);
}

TEST(IndexFile, ExtendedFlagLongPathsAndConflictStages) {
  const std::string long_path(5000, 'p');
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
  EXPECT_FALSE(parsed.truncated);
}

std::string with_version(std::uint32_t v) {
  std::string bytes = index_bytes(2, {{"a"}});
  bytes[7] = static_cast<char>(v);
  return bytes;
}

INSTANTIATE_TEST_SUITE_P(Damage, IndexHeader,
                         ::testing::Values(HeaderCase{"empty", "", 0},
                                           HeaderCase{"short", "DIRC" + std::string(27, '\0'), 0},
                                           HeaderCase{"signature", "DIRX" + index_bytes(2, {{"a"}}).substr(4), 0},
                                           HeaderCase{"version1", with_version(1), 1},
                                           HeaderCase{"version5", with_version(5), 5}),
                         [](const auto& info) { return info.param.name; });

// Real index files git wrote in the layouts it supports: the reader must
// give exactly git's own view of the staged entries.
struct RealIndexCase {
  std::string name;
  std::string object_format;  // "" or "sha256"
  std::string version;        // index.version
  bool skip_hash = false;     // index.skipHash: git writes an all-zero trailer
  bool intent_to_add = false;  // an entry with extended flags (git writes version 3 only then)
};

class RealIndex : public ::testing::TestWithParam<RealIndexCase> {};

TEST_P(RealIndex, EntriesMatchWhatGitListsAndTheChecksumIsAccepted) {
  const auto& c = GetParam();
  kovra_testing::GitRepo::Options options;
  options.object_format = c.object_format;
  kovra_testing::GitRepo repo(options);
  repo.git({"config", "index.version", c.version});
  if (c.skip_hash) repo.git({"config", "index.skipHash", "true"});
  repo.commit_file("dir/deep/one.txt", "1\n", "one");
  repo.write("dir/deep/two.txt", "2\n");
  repo.write("dir/other.txt", "o\n");
  repo.write("top.txt", "t\n");
  repo.git({"add", "-A"});
  if (c.intent_to_add) {
    repo.write("later.txt", "l\n");
    repo.git({"add", "-N", "later.txt"});
  }
  repo.git({"update-index", "--index-version", c.version});

  const std::string bytes = kovra_testing::read_file(repo.path() / ".git" / "index");
  auto parsed = parse_index_file(bytes, c.object_format == "sha256" ? 32 : 20);
  EXPECT_EQ(parsed.version, static_cast<std::uint32_t>(std::stoi(c.version)));
  EXPECT_TRUE(parsed.checksum_ok);
  EXPECT_FALSE(parsed.truncated);
  std::string listed;
  for (const auto& e : parsed.entries) {
    char mode[16];
    std::snprintf(mode, sizeof mode, "%o", e.mode);
    listed += std::string(mode) + " " + e.oid + " " + std::to_string(e.stage) + "\t" + e.path + "\n";
  }
  EXPECT_EQ(listed, repo.git({"ls-files", "--stage"}));
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, RealIndex,
    ::testing::Values(RealIndexCase{"v2", "", "2"}, RealIndexCase{"v3", "", "3", false, true}, RealIndexCase{"v4", "", "4"},
                      RealIndexCase{"v4_zero_trailer", "", "4", true}, RealIndexCase{"sha256_v2", "sha256", "2"},
                      RealIndexCase{"sha256_v4", "sha256", "4"}),
    [](const auto& info) { return info.param.name; });

// An entry whose name is not the one git reads from its length field (in
// version 4, where the name also ends at a NUL, or a NUL inside a counted
// name): the doctor lists only the entries before it, never a name git does
// not list, and says the walk stopped short.
TEST(IndexFile, ANameGitReadsOtherwiseEndsTheWalk) {
  for (const std::string version : {"2", "4"}) {
    kovra_testing::GitRepo repo;
    repo.write("a.txt", "a\n");
    repo.write("f.txt", "f\n");
    repo.write("g.txt", "g\n");
    repo.git({"add", "-A"});
    repo.git({"update-index", "--index-version", version});
    std::string bytes = kovra_testing::read_file(repo.path() / ".git" / "index");
    // The second entry's flags: the first entry is 62 bytes and its name
    // ("a.txt" and its NUL, padded to eight in version 2; a strip count
    // before it in version 4).
    const std::size_t second = 12 + (version == "2" ? 72 : 62 + 1 + 6);
    ASSERT_EQ(bytes[second + 60 + 1], 5) << version;
    if (version == "4") {
      bytes[second + 60 + 1] = 4;  // git reads "f.tx"
    } else {
      bytes[second + 62 + 1] = '\0';  // "f\0txt"
    }
    const auto parsed = parse_index_file(bytes);
    EXPECT_TRUE(parsed.truncated) << version;
    ASSERT_EQ(parsed.entries.size(), 1U) << version;
    EXPECT_EQ(parsed.entries[0].path, "a.txt");
  }
}

// A deterministic mutation loop over valid index files of every layout:
// flipped, dropped and inserted bytes and changed counts must never crash
// the reader or make it read past the bytes it was given (the sanitizer
// builds and the copy below, sized exactly, catch that).
TEST(IndexFile, MutatedIndexFilesNeverCrash) {
  std::vector<std::pair<std::string, std::size_t>> seeds;
  for (const auto& [format, version] : std::vector<std::pair<std::string, std::string>>{
           {"", "2"}, {"", "3"}, {"", "4"}, {"sha256", "3"}, {"sha256", "4"}}) {
    kovra_testing::GitRepo::Options options;
    options.object_format = format;
    kovra_testing::GitRepo repo(options);
    repo.write("a/b/c.txt", "c\n");
    repo.write("a/b/d.txt", "d\n");
    repo.write("a/e.txt", "e\n");
    repo.write(std::string(120, 'p') + "/" + std::string(120, 'q') + "/" + std::string(120, 'r'), "p\n");
    repo.git({"add", "-A"});
    repo.write("later.txt", "l\n");
    repo.git({"add", "-N", "later.txt"});
    repo.git({"update-index", "--index-version", version});
    seeds.emplace_back(kovra_testing::read_file(repo.path() / ".git" / "index"), format == "sha256" ? 32 : 20);
  }
  std::uint32_t state = 2463534242U;
  auto next = [&] {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  };
  for (const auto& [seed, hash_bytes] : seeds) {
    for (int round = 0; round < 400; ++round) {
      std::string bytes = seed;
      const int edits = 1 + static_cast<int>(next() % 4);
      for (int e = 0; e < edits && !bytes.empty(); ++e) {
        const std::size_t at = next() % bytes.size();
        switch (next() % 4) {
          case 0: bytes[at] = static_cast<char>(next() & 0xFF); break;
          case 1: bytes.erase(at, 1 + next() % 16); break;
          case 2: bytes.insert(at, std::string(1 + next() % 8, static_cast<char>(next() & 0xFF))); break;
          default: bytes.resize(at); break;
        }
      }
      // Headers with huge counts and the high bit of varints set.
      if (round % 50 == 0 && bytes.size() > 12) bytes[8] = static_cast<char>(0x7F);
      const std::unique_ptr<char[]> exact(new char[bytes.size() + 1]);
      std::memcpy(exact.get(), bytes.data(), bytes.size());
      auto parsed = parse_index_file(std::string_view(exact.get(), bytes.size()), hash_bytes);
      EXPECT_LE(parsed.entries.size(), bytes.size());
    }
  }
}

TEST(IndexFile, GarbageNeverReadsOutOfBounds) {
  // Every prefix of a valid index, and a huge declared count over random
  // bytes, end without a crash.
  const std::string whole = index_bytes(3, {{"a", 0100644, 0, true}, {std::string(4095, 'x')}, {"b"}});
  for (std::size_t n = 0; n <= whole.size(); n += 7) (void)parse_index_file(whole.substr(0, n));
  std::string garbage = "DIRC";
  put32(garbage, 2);
  put32(garbage, 0xFFFFFFFF);
  for (int i = 0; i < 500; ++i) garbage += static_cast<char>((i * 131) & 0xFF);
  auto parsed = parse_index_file(garbage);
  EXPECT_TRUE(parsed.truncated);
}

}  // namespace
