// The program's own readers of a repository's Git folder against crafted
// files: a named pipe in a file's place, includes that go round through
// links, configuration texts, index entries and cached trees. Each is judged
// against git on the same file: the reader gives git's answer or leaves the
// question to git, and it never hangs.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "git_domain/sha1.hpp"
#include "git_native_adapter/config_text.hpp"
#include "git_native_adapter/configuration_identity.hpp"
#include "git_native_adapter/history_state.hpp"
#include "git_native_adapter/index_walk.hpp"
#include "git_native_adapter/index_stat.hpp"
#include "git_native_adapter/scoped_index.hpp"
#include "git_native_adapter/whole_file.hpp"
#include "kovra_testing/command.hpp"
#include "kovra_testing/git_fixture.hpp"
#include "kovra_testing/temp_dir.hpp"
#include "repo_state.hpp"

namespace {

namespace fs = std::filesystem;
namespace repo_state = git_native_adapter::repo_state;
namespace index_walk = git_native_adapter::index_walk;
using kovra_testing::GitRepo;
using kovra_testing::read_file;
using kovra_testing::write_file;

// Runs `read` on its own thread; false when it has not come back within the
// bound (the thread is then left blocked on the pipe, and the pipe opened
// for writing below lets it go before the test ends).
bool returns_within(const std::function<void()>& read, const fs::path& fifo) {
  auto done = std::async(std::launch::async, read);
  const bool returned = done.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  if (!returned) {
    // Frees a reader blocked in open, so the future's destructor can join.
    (void)kovra_testing::run_shell("exec 3<>'" + fifo.string() + "'; sleep 1");
  }
  return returned;
}

struct PipeCase {
  std::string name;
  std::string file;  // relative to the Git folder
};

class PipeInGitFolder : public ::testing::TestWithParam<PipeCase> {};

TEST_P(PipeInGitFolder, EveryOwnReadReturnsAtOnce) {
  GitRepo repo;
  repo.commit_file("f.txt", "one\n", "one");
  // A conditional include makes the configuration's identity read HEAD.
  repo.git({"config", "includeIf.onbranch:main.path", "extra"});
  const fs::path git_dir = repo.path() / ".git";
  const fs::path fifo = git_dir / GetParam().file;
  fs::remove(fifo);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string key = "unset";
  std::string identity = "unset";
  bool cached = true;
  std::optional<bool> unmerged = true;
  const bool returned = returns_within(
      [&] {
        key = git_native_adapter::read_history_state(repo.path()).key;
        identity = git_native_adapter::configuration_identity_at(repo.path());
        (void)git_native_adapter::read_configuration_key(repo.path());
        cached = repo_state::cached_root_tree(git_dir / "index", 20).has_value();
        unmerged = repo_state::index_has_unmerged(git_dir / "index", 20);
        repo_state::RepoFacts facts;
        facts.git_dir = git_dir;
        facts.common_dir = git_dir;
        (void)repo_state::repo_stamp(facts);
        (void)git_native_adapter::whole_file::read_small(fifo, 4096);
      },
      fifo);
  ASSERT_TRUE(returned) << "a read of " << GetParam().file << " waited on the pipe";
  // What the pipe stands for cannot be told: nothing is answered from it.
  if (GetParam().file == "index") {
    EXPECT_FALSE(cached);
    EXPECT_FALSE(unmerged.has_value());
  } else {
    EXPECT_EQ(key, "");
    if (GetParam().file != "commondir") {
      EXPECT_EQ(identity, "");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, PipeInGitFolder,
                         ::testing::Values(PipeCase{"commondir", "commondir"}, PipeCase{"HEAD", "HEAD"},
                                           PipeCase{"index", "index"}, PipeCase{"config", "config"},
                                           PipeCase{"includedFile", "extra"}),
                         [](const auto& info) { return info.param.name; });

TEST(ReadSmall, TakesOnlyARegularFileBelowItsLimit) {
  kovra_testing::TempDir dir;
  write_file(dir.path() / "f", "abc");
  fs::create_symlink(dir.path() / "f", dir.path() / "link");
  fs::create_directory(dir.path() / "folder");
  namespace whole_file = git_native_adapter::whole_file;
  const auto error_of = [](const std::expected<std::string, whole_file::Unread>& read) {
    return read ? 0 : read.error();
  };
  EXPECT_EQ(whole_file::read_small(dir.path() / "f", 4).value_or("?"), "abc");
  EXPECT_EQ(error_of(whole_file::read_small(dir.path() / "f", 3)), EFBIG);
  EXPECT_EQ(error_of(whole_file::read_small(dir.path() / "link", 8)), ELOOP);
  EXPECT_EQ(whole_file::read_small(dir.path() / "link", 8, whole_file::Links::follow).value_or("?"), "abc");
  EXPECT_EQ(error_of(whole_file::read_small(dir.path() / "folder", 8)), EINVAL);
  EXPECT_EQ(error_of(whole_file::read_small(dir.path() / "none", 8)), ENOENT);
}

TEST(ConfigurationIncludes, ALoopThroughLinksEndsAtOnceAndLeavesTheAnswerToGit) {
  GitRepo repo;
  repo.commit_file("f.txt", "one\n", "one");
  const fs::path git_dir = repo.path() / ".git";
  std::string config = read_file(git_dir / "config");
  for (const std::string link : {"l1", "l2", "l3"}) {
    fs::create_directory_symlink(".", git_dir / link);
    config += "[include]\n\tpath = " + link + "/config\n";
  }
  write_file(git_dir / "config", config);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(git_native_adapter::configuration_identity_at(repo.path()), "");
  EXPECT_EQ(git_native_adapter::read_history_state(repo.path()).key, "");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  // git refuses the same files, so asking it gives its error.
  const auto git = repo.git_result({"status"});
  EXPECT_NE(git.exit_code, 0);
  EXPECT_NE(git.err.find("exceeded maximum include depth"), std::string::npos) << git.err;
}

TEST(ConfigurationIncludes, OneFileReachedByManyLinkedPathsIsReadOnceAndChangesTheIdentity) {
  GitRepo repo;
  repo.commit_file("f.txt", "one\n", "one");
  const fs::path git_dir = repo.path() / ".git";
  fs::create_directory(git_dir / "conf");
  write_file(git_dir / "conf/leaf", "[core]\n\tsparseCheckout = false\n");
  std::string config = read_file(git_dir / "config");
  // Eight links into one folder, each named by the repository's file and by
  // a middle file that names them all again: many paths, one file.
  std::string middle;
  for (int k = 0; k < 8; ++k) {
    const std::string link = "c" + std::to_string(k);
    fs::create_directory_symlink("conf", git_dir / link);
    config += "[include]\n\tpath = " + link + "/middle\n";
    middle += "[include]\n\tpath = ../" + link + "/leaf\n";
  }
  write_file(git_dir / "conf/middle", middle);
  write_file(git_dir / "config", config);
  ASSERT_EQ(repo.git_result({"status"}).exit_code, 0);
  const std::string before = git_native_adapter::configuration_identity_at(repo.path());
  ASSERT_NE(before, "");
  write_file(git_dir / "conf/leaf", "[core]\n\tsparseCheckout = true\n");
  const std::string after = git_native_adapter::configuration_identity_at(repo.path());
  EXPECT_NE(after, "");
  EXPECT_NE(after, before);
}

TEST(ConfigurationIncludes, AnIncludeBehindAByteOrderMarkIsFollowed) {
  GitRepo repo;
  repo.commit_file("f.txt", "one\n", "one");
  const fs::path git_dir = repo.path() / ".git";
  write_file(git_dir / "extra", "[core]\n\tsparseCheckout = false\n");
  write_file(git_dir / "config", "\xEF\xBB\xBF[include] path = extra # comment\n" + read_file(git_dir / "config"));
  ASSERT_EQ(repo.git({"config", "core.sparseCheckout"}), "false\n");
  const std::string before = git_native_adapter::configuration_identity_at(repo.path());
  ASSERT_NE(before, "");
  write_file(git_dir / "extra", "[core]\n\tsparseCheckout = true\n");
  ASSERT_EQ(repo.git({"config", "core.sparseCheckout"}), "true\n");
  EXPECT_NE(git_native_adapter::configuration_identity_at(repo.path()), before);
}

// What "git config --file F --list -z" prints, as entries; none when git
// refuses the file.
std::optional<std::vector<git_native_adapter::config_text::Entry>> git_entries(GitRepo& repo,
                                                                               const fs::path& file) {
  const auto listed = repo.git_result({"config", "--file", file.string(), "--list", "-z"});
  if (listed.exit_code != 0) return std::nullopt;
  std::vector<git_native_adapter::config_text::Entry> out;
  std::string_view rest = listed.out;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\0');
    const std::string_view record = rest.substr(0, end);
    const std::size_t newline = record.find('\n');
    git_native_adapter::config_text::Entry entry;
    entry.key = std::string(record.substr(0, newline));
    if (newline != std::string_view::npos) entry.value = std::string(record.substr(newline + 1));
    out.push_back(std::move(entry));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  }
  return out;
}

TEST(ConfigText, ReadsEveryTextAsGitReadsIt) {
  GitRepo repo;
  const std::vector<std::string> texts = {
      "[core]fsmonitor=/tmp/run-me\n",
      "\xEF\xBB\xBF[core]\n\tfsmonitor = /tmp/bom\n",
      "[core] # a comment\n\tfsmonitor = x ; another\n",
      "[a]x=1[core]hooksPath=/h\n",
      "[Core]\n\tHooksPath = \"/with spaces\"  \n",
      "[remote \"Origin\"]\n\turl = https://h/x\n[section.Sub]\nkey\n",
      "[filter \"lfs\"]\n\tclean = a \\\n  b \\t \"c  d\" \\\\ \\\" e\n",
      "[x]\r\n\tk = crlf\r\n",
      "[x]\n\tk = \"open\n",
      "[x]\n\tk = bad \\q escape\n",
      "\xEF\xBB[x]\n",
      "[x \"a\\\"b\\\\c\"]\n\tk=v",
      "[x]\n\t1k = starts with a digit\n",
      "[x]\n\tk\t=\t\t\n",
      "[x]\n\tk = a\\\n",
      "[x]\n\tk = v\v\n",
      "",
      "# only a comment\n",
      "k = before any section\n",
      "[a \"x\"] k = 1\n[include]path=one\n[includeIf \"onbranch:m\"]\n\tpath = \"two\"\n",
  };
  for (const std::string& text : texts) {
    const fs::path file = repo.path() / "case.config";
    write_file(file, text);
    EXPECT_EQ(git_native_adapter::config_text::entries(text), git_entries(repo, file)) << text;
  }
}

// ---- index entries and cached trees ---------------------------------------

std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

std::string with_checksum(std::string body) {
  const auto digest = git_domain::sha1::sha1(body);
  body.append(reinterpret_cast<const char*>(digest.data()), digest.size());
  return body;
}

// The index's header and entries, without its extensions and hash.
std::string entries_part(const std::string& index) {
  const auto header = index_walk::header(index, 20);
  const auto walked = index_walk::walk_entries(index, *header, 20, [](auto&&...) {});
  return index.substr(0, walked->end);
}

std::string raw_oid(const std::string& hex) {
  std::string out;
  for (std::size_t k = 0; k + 1 < hex.size(); k += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(k, 2), nullptr, 16)));
  return out;
}

struct IndexEdit {
  std::string name;
  int version;
  // Changes the bytes of an index holding "f.txt" then "g.txt".
  std::function<void(std::string&)> edit;
};

class CraftedIndex : public ::testing::TestWithParam<IndexEdit> {};

TEST_P(CraftedIndex, EntriesAreGitsOrLeftToGit) {
  GitRepo repo;
  repo.write("f.txt", "f\n");
  repo.write("g.txt", "g\n");
  repo.git({"add", "f.txt", "g.txt"});
  repo.git({"update-index", "--index-version", std::to_string(GetParam().version)});
  if (GetParam().version == 3) repo.git({"update-index", "--skip-worktree", "f.txt"});
  const fs::path index = repo.path() / ".git/index";
  std::string bytes = entries_part(read_file(index));
  GetParam().edit(bytes);
  write_file(index, with_checksum(bytes));
  const auto listed = repo.git_result({"ls-files", "-s"});
  const auto ours = git_native_adapter::index_stat::entries(read_file(index), 20);
  if (listed.exit_code != 0 || !ours) {
    EXPECT_FALSE(ours.has_value()) << "git refused: " << listed.err;
    // Nor is a copy made of an index this reader does not take.
    EXPECT_FALSE(git_native_adapter::index_stat::scoped_index(read_file(index), 0, {"f.txt"}, 20).has_value());
    return;
  }
  std::string mine;
  for (const auto& entry : *ours) {
    char mode[16];
    std::snprintf(mode, sizeof mode, "%06o", static_cast<unsigned>(entry.mode));
    mine += std::string(mode) + " " + entry.oid + " " + std::to_string(entry.stage) + "\t" + entry.path + "\n";
  }
  EXPECT_EQ(mine, listed.out);
}

// Offsets in an index of two entries: the first at 12, its flags at 72.
constexpr std::size_t kFirstFlags = 12 + 60;

INSTANTIATE_TEST_SUITE_P(
    Table, CraftedIndex,
    ::testing::Values(
        IndexEdit{"unchangedV2", 2, [](std::string&) {}},
        IndexEdit{"unchangedV4", 4, [](std::string&) {}},
        IndexEdit{"unknownExtendedFlag", 3,
                  [](std::string& b) { b[kFirstFlags + 3] = static_cast<char>(b[kFirstFlags + 3] | 0x01); }},
        IndexEdit{"reservedExtendedFlag", 3,
                  [](std::string& b) { b[kFirstFlags + 2] = static_cast<char>(b[kFirstFlags + 2] | 0x80); }},
        // Version 4: the first name's length field says 4 ("f.tx"), so git
        // reads the name's last byte as the end of the entry.
        IndexEdit{"v4ShortLengthField", 4, [](std::string& b) { b[kFirstFlags + 1] = 4; }},
        IndexEdit{"v4LongLengthField", 4, [](std::string& b) { b[kFirstFlags + 1] = 7; }},
        // Version 2: a NUL inside the counted name "f.txt".
        IndexEdit{"nulInsideName", 2, [](std::string& b) { b[kFirstFlags + 2 + 1] = '\0'; }}),
    [](const auto& info) { return info.param.name; });

struct TreeCase {
  std::string name;
  // The cache-tree record, given the stale root tree and the folder's tree.
  std::function<std::string(const std::string& stale_root, const std::string& folder)> record;
  bool used;  // whether the reader may take the root from it
};

class CraftedCacheTree : public ::testing::TestWithParam<TreeCase> {};

TEST_P(CraftedCacheTree, TheRootIsTakenOnlyFromARecordGitUses) {
  GitRepo repo;
  repo.write("a.txt", "a\n");
  repo.write("d/b.txt", "b\n");
  repo.commit("one");
  const std::string stale_root = repo.rev_parse("HEAD^{tree}");
  const std::string folder = repo.rev_parse("HEAD:d");
  repo.write("a.txt", "staged\n");
  repo.git({"add", "a.txt"});
  const fs::path index = repo.path() / ".git/index";
  const std::string record = GetParam().record(raw_oid(stale_root), raw_oid(folder));
  write_file(index, with_checksum(entries_part(read_file(index)) + "TREE" + be32(static_cast<std::uint32_t>(record.size())) + record));
  const auto ours = repo_state::cached_root_tree(index, 20);
  // git on a copy, so that its write-tree leaves the crafted file alone.
  const fs::path copy = repo.path() / ".git/index-copy";
  fs::copy_file(index, copy);
  auto env = repo.env();
  env["GIT_INDEX_FILE"] = copy.string();
  const auto git = kovra_testing::run_command({"git", "write-tree"}, repo.path(), env);
  if (git.exit_code != 0) {
    EXPECT_FALSE(ours.has_value());
  } else if (ours) {
    EXPECT_EQ(*ours + "\n", git.out);
  }
  EXPECT_EQ(ours.has_value(), GetParam().used);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CraftedCacheTree,
    ::testing::Values(
        TreeCase{"valid", [](const std::string& root, const std::string& d) {
                   return std::string("\0", 1) + "2 1\n" + root + "d" + std::string("\0", 1) + "1 0\n" + d;
                 }, true},
        TreeCase{"missingSubtree", [](const std::string& root, const std::string&) {
                   return std::string("\0", 1) + "2 1\n" + root;
                 }, false},
        TreeCase{"nonNumericCount", [](const std::string& root, const std::string&) {
                   return std::string("\0", 1) + "x 0\n" + root;
                 }, false},
        TreeCase{"invalidatedAfterABlank", [](const std::string& root, const std::string&) {
                   return std::string("\0", 1) + " -1 0\n" + root;
                 }, false},
        TreeCase{"negativeSubtreeCount", [](const std::string& root, const std::string&) {
                   return std::string("\0", 1) + "2 -1\n" + root;
                 }, false},
        TreeCase{"twoSubtreesOfOneName", [](const std::string& root, const std::string& d) {
                   const std::string sub = "d" + std::string("\0", 1) + "1 0\n" + d;
                   return std::string("\0", 1) + "2 2\n" + root + sub + sub;
                 }, false}),
    [](const auto& info) { return info.param.name; });

TEST(ExactAnswers, NoQuestionTakesOnlyEmptyOutput) {
  EXPECT_EQ(repo_state::exact_answers("", 0), std::vector<std::string>{});
  EXPECT_FALSE(repo_state::exact_answers("stray", 0).has_value());
  EXPECT_FALSE(repo_state::exact_answers("a\n", 0).has_value());
}

}  // namespace
