// The one index reader, strict and tolerant, on index files git wrote in
// each version it writes, whole and cut short.

#include "git_native_adapter/index_walk.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "kovra_testing/git_fixture.hpp"
#include "kovra_testing/temp_dir.hpp"

namespace {

using git_native_adapter::index_walk::header;
using git_native_adapter::index_walk::Mode;
using git_native_adapter::index_walk::walk_entries;
using git_native_adapter::index_walk::walk_extensions;

// The paths git lists, in its order, share prefixes (which version 4
// strips); from version 3 on one more is added with intent only (the
// extended flags word, which version 2 cannot carry).
std::vector<std::string> paths_of(int version) {
  std::vector<std::string> paths = {"a.txt", "dir/deep/one.txt", "dir/deep/two.txt", "dir/later.txt"};
  if (version >= 3) paths.emplace_back("intended.txt");
  return paths;
}

std::string index_of_version(int version) {
  kovra_testing::GitRepo repo;
  for (const auto& path : paths_of(2)) repo.write(path, path + "\n");
  repo.git({"add", "."});
  repo.commit("base");
  if (version >= 3) {
    repo.write("intended.txt", "later\n");
    repo.git({"add", "--intent-to-add", "intended.txt"});
  }
  repo.git({"update-index", "--index-version", std::to_string(version)});
  return kovra_testing::read_file(repo.path() / ".git" / "index");
}

template <Mode mode>
std::vector<std::string> names(std::string_view bytes, std::optional<git_native_adapter::index_walk::Walked>* walked) {
  std::vector<std::string> out;
  const auto h = header(bytes, 20);
  if (!h) return out;
  *walked = walk_entries<mode>(bytes, *h, 20, [&](std::string_view name, std::size_t, std::uint16_t) {
    out.emplace_back(name);
  });
  return out;
}

class IndexFileVersions : public testing::TestWithParam<int> {};

TEST_P(IndexFileVersions, ReadsEveryEntryAndItsExtensions) {
  const std::string bytes = index_of_version(GetParam());
  const auto kPaths = paths_of(GetParam());
  const auto h = header(bytes, 20);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->version, static_cast<std::uint32_t>(GetParam()));
  EXPECT_EQ(h->count, kPaths.size());
  for (const Mode mode : {Mode::strict, Mode::tolerant}) {
    std::optional<git_native_adapter::index_walk::Walked> walked;
    const auto got = mode == Mode::strict ? names<Mode::strict>(bytes, &walked) : names<Mode::tolerant>(bytes, &walked);
    EXPECT_EQ(got, kPaths);
    ASSERT_TRUE(walked);
    EXPECT_TRUE(walked->whole);
    std::vector<std::string> signatures;
    EXPECT_TRUE(walk_extensions(bytes, walked->end, 20, [&](std::string_view signature, std::string_view) {
      signatures.emplace_back(signature);
      return true;
    }));
    // The commit left git's cached trees behind.
    EXPECT_NE(std::find(signatures.begin(), signatures.end(), "TREE"), signatures.end());
  }
}

TEST_P(IndexFileVersions, CutShortStrictRefusesAndTolerantKeepsWhatFits) {
  const std::string whole = index_of_version(GetParam());
  const auto kPaths = paths_of(GetParam());
  // Cut inside the fourth entry, then give the file a hash's worth of
  // trailing bytes again, as a file that lost its middle would have.
  std::optional<git_native_adapter::index_walk::Walked> walked;
  std::vector<std::size_t> starts;
  const auto h = header(whole, 20);
  ASSERT_TRUE(h);
  walk_entries(whole, *h, 20, [&](std::string_view, std::size_t at, std::uint16_t) { starts.push_back(at); });
  ASSERT_EQ(starts.size(), kPaths.size());
  const std::string cut = whole.substr(0, starts[3] + 20) + std::string(20, '\0');

  names<Mode::strict>(cut, &walked);
  EXPECT_FALSE(walked);

  const auto kept = names<Mode::tolerant>(cut, &walked);
  ASSERT_TRUE(walked);
  EXPECT_FALSE(walked->whole);
  EXPECT_EQ(kept, std::vector<std::string>(kPaths.begin(), kPaths.begin() + 3));
  EXPECT_EQ(walked->end, starts[3]);
}

INSTANTIATE_TEST_SUITE_P(Versions, IndexFileVersions, testing::Values(2, 3, 4),
                         [](const testing::TestParamInfo<int>& info) { return "v" + std::to_string(info.param); });

TEST(IndexFile, HeaderRefusesWhatIsNoIndexOfAKnownVersion) {
  std::string v2 = index_of_version(2);
  EXPECT_TRUE(header(v2, 20));
  EXPECT_FALSE(header(v2.substr(0, 31), 20)) << "too short for a header and its hash";
  std::string other = v2;
  other[0] = 'X';
  EXPECT_FALSE(header(other, 20));
  std::string v5 = v2;
  v5[7] = 5;
  EXPECT_FALSE(header(v5, 20));
}

TEST(IndexFile, ExtensionsRunningPastTheHashAreRefused) {
  const std::string whole = index_of_version(2);
  std::optional<git_native_adapter::index_walk::Walked> walked;
  names<Mode::strict>(whole, &walked);
  ASSERT_TRUE(walked);
  std::string damaged = whole;
  damaged[walked->end + 4] = '\x7f';  // the first extension's size, now far past the end
  EXPECT_FALSE(walk_extensions(damaged, walked->end, 20, [](std::string_view, std::string_view) { return true; }));
  // A caller can refuse an extension too.
  EXPECT_FALSE(walk_extensions(whole, walked->end, 20, [](std::string_view, std::string_view) { return false; }));
}

}  // namespace
