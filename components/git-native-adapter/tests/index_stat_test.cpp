// The index's cached file data says "unchanged" only where git's own status
// of the same paths is empty; anything unusual is left to git.
#include "git_native_adapter/index_stat.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "kovra_testing/git_fixture.hpp"

namespace index_stat_test {
namespace {

namespace fs = std::filesystem;
using git_native_adapter::index_stat::certainly_unchanged;
using kovra_testing::GitRepo;

// Long enough for the file system's clock to move on: git's next index
// write then stamps a later time than the files written before it.
void tick() { std::this_thread::sleep_for(std::chrono::milliseconds(30)); }

// Git refreshes the index's cached data for every file and writes it
// after a tick, as any git command that rewrites the index does.
void settle(GitRepo& repo) {
  tick();
  repo.git({"update-index", "-q", "--really-refresh"});
}

struct StatCase {
  const char* name;
  std::vector<std::string> paths;
  // Run on a repository with a.txt and bin/run.sh committed and settled.
  std::function<void(GitRepo&)> change;
  bool unchanged;
};

void PrintTo(const StatCase& c, std::ostream* os) { *os << c.name; }

class IndexStat : public ::testing::TestWithParam<StatCase> {};

TEST_P(IndexStat, SaysUnchangedOnlyWhereGitSeesNothing) {
  const StatCase& c = GetParam();
  GitRepo repo;
  repo.write("a.txt", "one\n");
  repo.write("bin/run.sh", "#!/bin/sh\n");
  fs::permissions(repo.path() / "bin/run.sh", fs::perms::owner_exec, fs::perm_options::add);
  repo.git({"add", "."});
  repo.git({"commit", "-q", "-m", "first"});
  settle(repo);
  c.change(repo);
  const bool unchanged = certainly_unchanged(repo.path() / ".git" / "index", repo.path(), c.paths, 20);
  EXPECT_EQ(unchanged, c.unchanged);
  if (unchanged) {
    std::vector<std::string> args = {"status", "--porcelain", "--untracked-files=all", "--"};
    args.insert(args.end(), c.paths.begin(), c.paths.end());
    EXPECT_EQ(repo.git(args), "") << "git sees a change the index data hid";
  }
}

const auto kNothing = [](GitRepo&) {};

INSTANTIATE_TEST_SUITE_P(
    Cases, IndexStat,
    ::testing::Values(
        StatCase{"settled_files", {"a.txt", "bin/run.sh"}, kNothing, true},
        StatCase{"rewritten_by_git_then_settled",
             {"a.txt"},
             [](GitRepo& r) {
               r.write("a.txt", "edited\n");
               r.git({"restore", "--worktree", "--", "a.txt"});
               settle(r);
             },
             true},
        StatCase{"neither_tracked_nor_on_disk", {"gone.txt", "a.txt"}, kNothing, true},
        StatCase{"edited", {"a.txt"}, [](GitRepo& r) { r.write("a.txt", "edited, longer\n"); }, false},
        // Same size, same second: only the content tells, which this
        // check never reads.
        StatCase{"rewritten_with_the_same_size", {"a.txt"}, [](GitRepo& r) { r.write("a.txt", "two\n"); }, false},
        StatCase{"deleted", {"a.txt"}, [](GitRepo& r) { r.remove("a.txt"); }, false},
        StatCase{"untracked", {"new.txt"}, [](GitRepo& r) { r.write("new.txt", "new\n"); }, false},
        StatCase{"a_folder", {"bin"}, kNothing, false},
        StatCase{"made_not_executable",
             {"bin/run.sh"},
             [](GitRepo& r) {
               fs::permissions(r.path() / "bin/run.sh", fs::perms::owner_exec | fs::perms::group_exec |
                                                            fs::perms::others_exec,
                               fs::perm_options::remove);
             },
             false},
        // The index is written in the same instant as the file: git itself
        // must compare the content.
        StatCase{"written_with_the_index",
             {"a.txt"},
             [](GitRepo& r) {
               r.write("a.txt", "one\n");
               r.git({"update-index", "-q", "--really-refresh"});
               struct stat file {};
               ASSERT_EQ(::stat((r.path() / "a.txt").c_str(), &file), 0);
               const struct timespec times[2] = {file.st_atim, file.st_mtim};
               ASSERT_EQ(::utimensat(AT_FDCWD, (r.path() / ".git" / "index").c_str(), times, 0), 0);
             },
             false},
        StatCase{"assume_unchanged",
             {"a.txt"},
             [](GitRepo& r) {
               r.git({"update-index", "--assume-unchanged", "a.txt"});
               r.write("a.txt", "two\n");
             },
             false},
        StatCase{"skip_worktree", {"a.txt"}, [](GitRepo& r) { r.git({"update-index", "--skip-worktree", "a.txt"}); },
             false},
        StatCase{"intent_to_add",
             {"new.txt"},
             [](GitRepo& r) {
               r.write("new.txt", "new\n");
               r.git({"add", "-N", "new.txt"});
               settle(r);
             },
             false},
        StatCase{"conflicted",
             {"a.txt"},
             [](GitRepo& r) {
               const std::string blob = r.rev_parse("HEAD:a.txt");
               r.git({"update-index", "--index-info"},
                     "0 0000000000000000000000000000000000000000\ta.txt\n100644 " + blob + " 1\ta.txt\n100644 " +
                         blob + " 2\ta.txt\n");
             },
             false},
        StatCase{"index_version_4",
             {"a.txt", "bin/run.sh"},
             [](GitRepo& r) {
               r.git({"update-index", "--index-version", "4"});
               settle(r);
             },
             true},
        StatCase{"split_index",
             {"a.txt"},
             [](GitRepo& r) {
               tick();
               r.git({"update-index", "--split-index"});
               ASSERT_NE(r.read(".git/index").find("link"), std::string::npos) << "the index is not split";
             },
             false}));

TEST(IndexStatFormats, ReadsASha256Index) {
  GitRepo repo(GitRepo::Options{.object_format = "sha256"});
  repo.commit_file("a.txt", "one\n", "first");
  settle(repo);
  EXPECT_TRUE(certainly_unchanged(repo.path() / ".git" / "index", repo.path(), {"a.txt"}, 32));
  // Read with the wrong id length the entries do not fit.
  EXPECT_FALSE(certainly_unchanged(repo.path() / ".git" / "index", repo.path(), {"a.txt"}, 20));
}

TEST(IndexStatFormats, ADamagedOrMissingIndexIsLeftToGit) {
  GitRepo repo;
  repo.commit_file("a.txt", "one\n", "first");
  settle(repo);
  const fs::path index = repo.path() / ".git" / "index";
  EXPECT_FALSE(certainly_unchanged(repo.path() / ".git" / "no-index", repo.path(), {"a.txt"}, 20));
  fs::resize_file(index, 40);
  EXPECT_FALSE(certainly_unchanged(index, repo.path(), {"a.txt"}, 20));
}

// The names listed for literal paths are git's own listing of them, in
// every index layout this reader knows, and none where it does not know one.
TEST(IndexListing, NamesWhatGitListsForTheSamePaths) {
  using git_native_adapter::index_stat::entries_at_or_under;
  GitRepo repo;
  repo.write("a.txt", "a\n");
  repo.write("a.txt.orig", "a\n");
  repo.write("dir/x.txt", "x\n");
  repo.write("dir/sub/y.txt", "y\n");
  repo.write("dir-other/z.txt", "z\n");
  repo.write("caf\xe9.txt", "not UTF-8\n");
  repo.write("star*.txt", "a glob character\n");
  repo.git({"add", "."});
  repo.git({"commit", "-q", "-m", "first"});
  const std::string blob = repo.rev_parse("HEAD:a.txt");
  repo.git({"update-index", "--index-info"},
           "0 0000000000000000000000000000000000000000\ta.txt\n100644 " + blob + " 1\ta.txt\n100644 " + blob +
               " 2\ta.txt\n");
  const std::vector<std::vector<std::string>> asked{
      {"a.txt"},        {"dir"},           {"dir/sub"},      {"di"},
      {"missing.txt"},  {"caf\xe9.txt"}, {"star*.txt"},    {"star"},
      {"dir", "a.txt"}, {"dir-other", "dir/sub/y.txt"}};
  const fs::path index = repo.path() / ".git" / "index";
  const auto same_as_git = [&](const std::string& layout) {
    for (const auto& paths : asked) {
      std::vector<std::string> args = {"--literal-pathspecs", "ls-files", "-z", "--"};
      args.insert(args.end(), paths.begin(), paths.end());
      std::vector<std::string> listed;
      const std::string out = repo.git(args);
      for (std::size_t start = 0; start < out.size();) {
        const std::size_t nul = out.find('\0', start);
        listed.push_back(out.substr(start, nul - start));
        start = nul + 1;
      }
      const auto read = entries_at_or_under(index, paths, 20);
      ASSERT_TRUE(read.has_value()) << layout << ": " << paths.front();
      EXPECT_EQ(*read, listed) << layout << ": " << paths.front();
    }
  };
  same_as_git("version 2 with a conflict");
  repo.git({"update-index", "--index-version", "4"});
  same_as_git("version 4");

  EXPECT_FALSE(entries_at_or_under(index, {"dir/"}, 20)) << "a trailing slash is left to git";
  EXPECT_FALSE(entries_at_or_under(index, {"./a.txt"}, 20));
  EXPECT_FALSE(entries_at_or_under(index, {"dir/../a.txt"}, 20));
  repo.git({"update-index", "--split-index"});
  EXPECT_FALSE(entries_at_or_under(index, {"a.txt"}, 20)) << "a split index is left to git";
}

// The staged listing read from the index file for literal paths is, byte
// for byte, what "git ls-files --stage -z" prints for them: modes
// (executable, link, submodule), conflicted stages, intended additions and
// folders, in each index version and for both id lengths; an index this
// reader does not know fully is left to git.
TEST(IndexListing, StagedListingIsGitsOwnForTheSamePaths) {
  using git_native_adapter::index_stat::staged_listing_at_or_under;
  for (const char* format : {"sha1", "sha256"}) {
    SCOPED_TRACE(format);
    GitRepo repo(GitRepo::Options{.object_format = format});
    const std::size_t hash_bytes = std::string(format) == "sha1" ? 20 : 32;
    repo.write("a.txt", "a\n");
    repo.write("bin/run.sh", "#!/bin/sh\n");
    fs::permissions(repo.path() / "bin/run.sh", fs::perms::owner_exec, fs::perm_options::add);
    fs::create_symlink("a.txt", repo.path() / "dir-link");
    repo.write("dir/x.txt", "x\n");
    repo.write("dir/sub/y.txt", "y\n");
    repo.write("dir-other/z.txt", "z\n");
    repo.git({"add", "."});
    repo.git({"commit", "-q", "-m", "first"});
    const std::string blob = repo.rev_parse("HEAD:a.txt");
    const std::string commit = repo.rev_parse("HEAD");
    const std::string zero(hash_bytes * 2, '0');
    repo.git({"update-index", "--index-info"},
             "0 " + zero + "\tdir/x.txt\n100644 " + blob + " 1\tdir/x.txt\n100755 " + blob + " 3\tdir/x.txt\n");
    repo.git({"update-index", "--add", "--cacheinfo", "160000," + commit + ",dir/module"});
    repo.write("dir/new.txt", "intended\n");
    repo.git({"add", "-N", "dir/new.txt"});
    const std::vector<std::vector<std::string>> asked{{"a.txt"},  {"dir"},        {"dir/x.txt"}, {"dir/sub"},
                                                      {"di"},     {"dir-link"},   {"bin"},       {"missing.txt"},
                                                      {"dir/module"}, {"dir/sub", "a.txt", "dir-other"}};
    const fs::path index = repo.path() / ".git" / "index";
    for (const char* version : {"2", "3", "4"}) {
      repo.git({"update-index", "--index-version", version});
      for (const auto& paths : asked) {
        std::vector<std::string> args = {"--literal-pathspecs", "ls-files", "--stage", "-z", "--"};
        args.insert(args.end(), paths.begin(), paths.end());
        const auto read = staged_listing_at_or_under(index, paths, hash_bytes, "");
        ASSERT_TRUE(read.has_value()) << "version " << version << ": " << paths.front();
        EXPECT_EQ(*read, repo.git(args)) << "version " << version << ": " << paths.front();
      }
      // Asked to, it marks the one entry git holds as an intended addition.
      std::string expected = *staged_listing_at_or_under(index, {"dir"}, hash_bytes, "");
      const std::size_t entry = expected.rfind('\0', expected.find("\tdir/new.txt")) + 1;
      expected.insert(entry, "+ ");
      EXPECT_EQ(staged_listing_at_or_under(index, {"dir"}, hash_bytes, "+ "), expected) << "version " << version;
    }
    EXPECT_FALSE(staged_listing_at_or_under(index, {"dir/"}, hash_bytes, "")) << "a trailing slash is left to git";
    EXPECT_FALSE(staged_listing_at_or_under(index, {"a.txt"}, hash_bytes == 20 ? 32 : 20, ""))
        << "read with the wrong id length the entries do not fit";
    repo.git({"update-index", "--split-index"});
    EXPECT_FALSE(staged_listing_at_or_under(index, {"a.txt"}, hash_bytes, "")) << "a split index is left to git";
  }
}

// Every entry, read without git, is what "git ls-files -s --debug" lists
// (intended additions marked), in each index version; an index this reader
// does not know fully is left to git.
TEST(IndexEntries, AreWhatGitListsInEveryVersion) {
  GitRepo repo;
  repo.write("a.txt", "one\n");
  repo.write("bin/run.sh", "#!/bin/sh\n");
  fs::permissions(repo.path() / "bin/run.sh", fs::perms::owner_exec, fs::perm_options::add);
  fs::create_symlink("a.txt", repo.path() / "link");
  repo.write("dir/sub/deep.txt", "deep\n");
  repo.git({"add", "."});
  repo.git({"commit", "-q", "-m", "first"});
  repo.write("new.txt", "intended\n");
  repo.git({"add", "-N", "new.txt"});
  const std::string blob = repo.rev_parse("HEAD:a.txt");
  repo.git({"update-index", "--index-info"},
           "0 0000000000000000000000000000000000000000\ta.txt\n100644 " + blob + " 1\ta.txt\n100755 " + blob +
               " 3\ta.txt\n");
  const fs::path index = repo.path() / ".git" / "index";
  const auto listed_by_git = [&] {
    // "<mode> <oid> <stage>\t<path>" and the flags of the "--debug" lines.
    std::vector<std::string> out;
    const std::string text = repo.git({"ls-files", "-s", "-z", "--debug"});
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t nul = text.find('\0', at);
      std::string record = text.substr(at, nul - at);
      std::size_t end = nul;
      for (int line = 0; line < 5; ++line) end = text.find('\n', end + 1);
      const std::string flags = text.substr(text.rfind("flags: ", end) + 7, end - text.rfind("flags: ", end) - 7);
      if ((std::stoul(flags, nullptr, 16) & 0x20000000UL) != 0) record = "+" + record;
      out.push_back(record);
      at = end + 1;
    }
    return out;
  };
  const auto read_here = [&] {
    std::ifstream in(index, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return git_native_adapter::index_stat::entries(bytes, 20);
  };
  for (const char* version : {"2", "3", "4"}) {
    repo.git({"update-index", "--index-version", version});
    const auto read = read_here();
    ASSERT_TRUE(read.has_value()) << "version " << version;
    std::vector<std::string> records;
    for (const auto& e : *read) {
      char head[16];
      std::snprintf(head, sizeof head, "%06o", e.mode);
      records.push_back(std::string(e.intent_to_add ? "+" : "") + head + " " + e.oid + " " +
                        std::to_string(e.stage) + "\t" + e.path);
    }
    EXPECT_EQ(records, listed_by_git()) << "version " << version;
  }
  repo.git({"update-index", "--split-index"});
  EXPECT_FALSE(read_here()) << "a split index is left to git";
}

// Two indexes compared outside a scope, entry by entry, say "the same" only
// when git would list the same entries there, whatever the cached file data
// or the version each is written in, and leave an index they cannot read
// fully to git.
TEST(IndexComparison, SeesEveryChangeOutsideTheScopeAndNoneWithinIt) {
  using git_native_adapter::index_stat::same_outside;
  GitRepo repo;
  repo.write("a.txt", "a\n");
  repo.write("b.txt", "b\n");
  repo.write("dir/x.txt", "x\n");
  repo.write("dir-next/y.txt", "y\n");
  repo.git({"add", "."});
  repo.git({"commit", "-q", "-m", "first"});
  const fs::path index = repo.path() / ".git" / "index";
  const auto bytes = [&] {
    std::ifstream in(index, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  const auto inside = [](std::string_view name) { return name == "dir" || name.starts_with("dir/"); };
  struct Case {
    const char* what;
    std::function<void()> change;
    bool same;
  };
  const std::string blob = repo.rev_parse("HEAD:a.txt");
  const std::vector<Case> cases{
      {"only the cached data refreshed", [&] {
         tick();
         repo.write("a.txt", "a\n");
         repo.git({"update-index", "-q", "--really-refresh"});
       }, true},
      {"a change staged within the scope", [&] { repo.write("dir/x.txt", "x2\n"); repo.git({"add", "dir/x.txt"}); }, true},
      {"a file added within the scope", [&] { repo.write("dir/new.txt", "n\n"); repo.git({"add", "dir/new.txt"}); }, true},
      {"the same entries in version 4", [&] { repo.git({"update-index", "--index-version", "4"}); }, true},
      {"a change staged outside", [&] { repo.write("a.txt", "a2\n"); repo.git({"add", "a.txt"}); }, false},
      {"a name beside the scope's folder", [&] { repo.write("dir-next/y.txt", "y2\n"); repo.git({"add", "dir-next"}); }, false},
      {"a file added outside", [&] { repo.write("c.txt", "c\n"); repo.git({"add", "c.txt"}); }, false},
      {"a file removed from the index", [&] { repo.git({"rm", "-q", "--cached", "b.txt"}); }, false},
      {"an intended addition outside", [&] { repo.write("c.txt", "c\n"); repo.git({"add", "-N", "c.txt"}); }, false},
      {"a mode changed outside", [&] { repo.git({"update-index", "--chmod=+x", "a.txt"}); }, false},
      {"a conflict outside", [&] {
         repo.git({"update-index", "--index-info"},
                  "0 0000000000000000000000000000000000000000\ta.txt\n100644 " + blob + " 1\ta.txt\n100644 " +
                      blob + " 2\ta.txt\n");
       }, false},
  };
  for (const Case& c : cases) {
    repo.git({"reset", "-q", "--hard"});
    repo.git({"clean", "-q", "-fd"});
    repo.git({"update-index", "--index-version", "2"});
    const std::string before = bytes();
    c.change();
    const std::string after = bytes();
    const auto answer = same_outside(before, after, 20, inside);
    ASSERT_TRUE(answer.has_value()) << c.what;
    EXPECT_EQ(*answer, c.same) << c.what;
    const auto reverse = same_outside(after, before, 20, inside);
    ASSERT_TRUE(reverse.has_value()) << c.what;
    EXPECT_EQ(*reverse, c.same) << c.what << " (compared the other way)";
  }
  repo.git({"reset", "-q", "--hard"});
  const std::string plain = bytes();
  repo.git({"update-index", "--split-index"});
  EXPECT_FALSE(same_outside(plain, bytes(), 20, inside)) << "a split index is left to git";
  EXPECT_FALSE(same_outside(plain, plain.substr(0, 40), 20, inside)) << "a damaged index is left to git";
}

// ---- the names two indexes hold differently ----------------------------------

// Stamps every file of the working tree long ago and has git record it:
// no entry is then written in the instant its index is, so no later write
// of the index clears an entry's cached size behind the test's back.
void settle_long_ago(GitRepo& repo) {
  const auto long_ago = fs::file_time_type::clock::now() - std::chrono::hours(2);
  for (auto it = fs::recursive_directory_iterator(repo.path()); it != fs::recursive_directory_iterator(); ++it) {
    if (it->path().filename() == ".git") {
      it.disable_recursion_pending();
    } else if (it->is_regular_file()) {
      fs::last_write_time(it->path(), long_ago);
    }
  }
  repo.git({"update-index", "-q", "--really-refresh"});
}

struct ChangedCase {
  const char* name;
  std::function<void(GitRepo&)> before;  // shapes the first index
  std::function<void(GitRepo&)> change;  // shapes the second from it
  std::size_t limit;
  std::optional<std::vector<std::string>> names;
};

void PrintTo(const ChangedCase& c, std::ostream* os) { *os << c.name; }

class ChangedNames : public ::testing::TestWithParam<ChangedCase> {};

// Whatever git changes between two writes of the index, the names are
// exactly the entries it touched, the same read either way round.
TEST_P(ChangedNames, AreTheEntriesGitChanged) {
  using git_native_adapter::index_stat::changed_names;
  const ChangedCase& c = GetParam();
  GitRepo repo;
  // Names that sort close together: "a.txt" before "a.txt.orig", and
  // "dir-next/" before "dir.txt" before "dir/".
  for (const char* file : {"a.txt", "a.txt.orig", "b.txt", "dir/x.txt", "dir-next/y.txt"}) {
    repo.write(file, std::string(file) + "\n");
  }
  repo.git({"add", "."});
  repo.git({"commit", "-q", "-m", "first"});
  settle_long_ago(repo);
  if (c.before) c.before(repo);
  const std::string first = kovra_testing::read_file(repo.path() / ".git" / "index");
  c.change(repo);
  const std::string second = kovra_testing::read_file(repo.path() / ".git" / "index");
  EXPECT_EQ(changed_names(first, second, 20, c.limit), c.names);
  EXPECT_EQ(changed_names(second, first, 20, c.limit), c.names) << "compared the other way";
}

std::string conflict_of(GitRepo& repo, const std::string& path) {
  const std::string blob = repo.rev_parse("HEAD:" + path);
  return "0 0000000000000000000000000000000000000000\t" + path + "\n100644 " + blob + " 1\t" + path +
         "\n100644 " + blob + " 2\t" + path + "\n100755 " + blob + " 3\t" + path + "\n";
}

using Names = std::vector<std::string>;

INSTANTIATE_TEST_SUITE_P(
    Cases, ChangedNames,
    ::testing::Values(
        ChangedCase{"identical", nullptr, [](GitRepo&) {}, 10, Names{}},
        ChangedCase{"rewritten_unchanged", nullptr,
                    [](GitRepo& r) { r.git({"update-index", "--index-version", "3"}); }, 10, Names{}},
        ChangedCase{"edited_and_added", nullptr,
                    [](GitRepo& r) {
                      r.write("a.txt", "edited\n");
                      r.git({"add", "a.txt"});
                    },
                    10, Names{"a.txt"}},
        ChangedCase{"removed_from_the_index", nullptr, [](GitRepo& r) { r.git({"rm", "-q", "--cached", "b.txt"}); },
                    10, Names{"b.txt"}},
        ChangedCase{"new_files_among_close_names", nullptr,
                    [](GitRepo& r) {
                      r.write("dir.txt", "new\n");
                      r.write("a.txt.new", "new\n");
                      r.git({"add", "dir.txt", "a.txt.new"});
                    },
                    10, Names{"a.txt.new", "dir.txt"}},
        // Only the file's times differ: git records its new data, with
        // neither object nor mode changed.
        ChangedCase{"stat_data_refreshed", nullptr,
                    [](GitRepo& r) {
                      fs::last_write_time(r.path() / "b.txt",
                                          fs::file_time_type::clock::now() - std::chrono::hours(1));
                      r.git({"update-index", "-q", "--refresh"});
                    },
                    10, Names{"b.txt"}},
        ChangedCase{"mode_changed", nullptr, [](GitRepo& r) { r.git({"update-index", "--chmod=+x", "a.txt"}); }, 10,
                    Names{"a.txt"}},
        ChangedCase{"marked_skip_worktree", nullptr,
                    [](GitRepo& r) { r.git({"update-index", "--skip-worktree", "dir/x.txt"}); }, 10,
                    Names{"dir/x.txt"}},
        // Three stages against one: one name, within a limit of one.
        ChangedCase{"conflict_resolved",
                    [](GitRepo& r) { r.git({"update-index", "--index-info"}, conflict_of(r, "a.txt")); },
                    [](GitRepo& r) { r.git({"add", "a.txt"}); }, 1, Names{"a.txt"}},
        ChangedCase{"version_4_both_sides",
                    [](GitRepo& r) { r.git({"update-index", "--index-version", "4"}); },
                    [](GitRepo& r) {
                      r.write("dir/x.txt", "edited\n");
                      r.write("dir/new.txt", "new\n");
                      r.git({"add", "dir"});
                    },
                    10, Names{"dir/new.txt", "dir/x.txt"}},
        ChangedCase{"same_entries_in_version_4", nullptr,
                    [](GitRepo& r) { r.git({"update-index", "--index-version", "4"}); }, 10, Names{}},
        ChangedCase{"as_many_as_the_limit", nullptr,
                    [](GitRepo& r) {
                      r.write("c.txt", "c\n");
                      r.git({"add", "c.txt"});
                      r.git({"rm", "-q", "--cached", "a.txt", "b.txt"});
                    },
                    3, Names{"a.txt", "b.txt", "c.txt"}},
        ChangedCase{"more_than_the_limit", nullptr,
                    [](GitRepo& r) {
                      r.write("c.txt", "c\n");
                      r.git({"add", "c.txt"});
                      r.git({"rm", "-q", "--cached", "a.txt", "b.txt"});
                    },
                    2, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ChangedNamesOf, ASha256IndexByItsOwnIdLength) {
  using git_native_adapter::index_stat::changed_names;
  GitRepo repo(GitRepo::Options{.object_format = "sha256"});
  repo.write("a.txt", "a\n");
  repo.write("b.txt", "b\n");
  repo.git({"add", "."});
  repo.git({"commit", "-q", "-m", "first"});
  settle_long_ago(repo);
  const std::string first = kovra_testing::read_file(repo.path() / ".git" / "index");
  repo.write("b.txt", "edited\n");
  repo.git({"add", "b.txt"});
  const std::string second = kovra_testing::read_file(repo.path() / ".git" / "index");
  EXPECT_EQ(changed_names(first, second, 32, 10), Names{"b.txt"});
}

// What this reader does not know fully, on either side, is left to git.
TEST(ChangedNamesOf, AnIndexNotReadFullyIsLeftToGit) {
  using git_native_adapter::index_stat::changed_names;
  GitRepo repo;
  repo.commit_file("a.txt", "a\n", "first");
  const std::string index = kovra_testing::read_file(repo.path() / ".git" / "index");
  const std::string garbage(200, '\x5a');
  EXPECT_EQ(changed_names(index, garbage, 20, 10), std::nullopt);
  EXPECT_EQ(changed_names(garbage, index, 20, 10), std::nullopt);
  EXPECT_EQ(changed_names(index, index.substr(0, index.size() - 30), 20, 10), std::nullopt) << "cut short";
  EXPECT_EQ(changed_names(index, index, 32, 10), std::nullopt) << "read with the wrong id length";
  repo.git({"update-index", "--split-index"});
  EXPECT_EQ(changed_names(index, kovra_testing::read_file(repo.path() / ".git" / "index"), 20, 10), std::nullopt)
      << "a split index";
}

// The folders to watch for a tree's tracked files: each folder holding an
// entry and every folder above it, the top included, once each; a split
// index is left to git.
TEST(IndexStatFolders, NameEveryFolderAboveAnEntryAndTheSubmodules) {
  GitRepo repo;
  repo.write("top.txt", "t\n");
  repo.write("x/y/z/deep.txt", "d\n");
  repo.write("x/y/z/other.txt", "o\n");
  repo.write("x/w.txt", "w\n");
  repo.write("x-y/sibling.txt", "s\n");
  // Folders whose names sort between and after a folder's own entries.
  repo.write("x/y.d/n.txt", "n\n");
  repo.write("x/ya/m.txt", "m\n");
  repo.git({"add", "."});
  repo.git({"commit", "-q", "-m", "first"});
  const auto read_index = [&] { return kovra_testing::read_file(repo.path() / ".git" / "index"); };
  auto folders = git_native_adapter::index_stat::entry_folders(read_index(), 20);
  ASSERT_TRUE(folders);
  EXPECT_EQ(folders->folders, (std::vector<std::string>{"", "x", "x-y", "x/y", "x/y.d", "x/y/z", "x/ya"}));
  EXPECT_FALSE(folders->submodules);

  repo.git({"update-index", "--add", "--cacheinfo", "160000," + repo.head() + ",x/y/linked"});
  folders = git_native_adapter::index_stat::entry_folders(read_index(), 20);
  ASSERT_TRUE(folders);
  EXPECT_TRUE(folders->submodules);

  repo.git({"update-index", "--split-index"});
  EXPECT_FALSE(git_native_adapter::index_stat::entry_folders(read_index(), 20));
}

namespace off_disk {

using git_native_adapter::index_stat::entries_off_disk;

bool later(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec > b.tv_nsec);
}

// Until the file system's clock has moved past every time stamp of the
// tree's files, so that the next write, or the index git writes next, gets
// a later one. Bounded, and over at the first look that finds it moved.
void clock_past_files(const fs::path& top) {
  struct timespec newest {};
  for (const auto& entry : fs::recursive_directory_iterator(top)) {
    struct stat st {};
    if (::lstat(entry.path().c_str(), &st) != 0) continue;
    if (later(st.st_mtim, newest)) newest = st.st_mtim;
    if (later(st.st_ctim, newest)) newest = st.st_ctim;
  }
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    if (later(now, newest) || std::chrono::steady_clock::now() > give_up) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

std::optional<std::vector<std::string>> off_now(GitRepo& repo, std::size_t limit = 100) {
  std::ifstream in(repo.path() / ".git" / "index", std::ios::binary);
  const std::string index((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  struct stat st {};
  EXPECT_EQ(::stat((repo.path() / ".git" / "index").c_str(), &st), 0);
  return entries_off_disk(index, 20, repo.path(), st.st_mtim, limit);
}

struct OffCase {
  const char* name;
  std::function<void(GitRepo&)> change;  // on a settled repository, its clock past every file
  std::vector<std::string> named;
};

void PrintTo(const OffCase& c, std::ostream* os) { *os << c.name; }

class EntriesOffDisk : public ::testing::TestWithParam<OffCase> {};

// Every file git's first look would look at again is named, whatever name
// or mapping wrote it; a file git does not look at is not.
TEST_P(EntriesOffDisk, NameEveryFileGitWouldLookAtAgain) {
  const OffCase& c = GetParam();
  GitRepo repo;
  repo.write("a.txt", "alpha\n");
  repo.write("dir/b.txt", "bravo\n");
  repo.write("dir/deep/c.txt", "charlie\n");
  repo.git({"add", "."});
  repo.git({"commit", "-q", "-m", "first"});
  clock_past_files(repo.path());
  repo.git({"update-index", "-q", "--really-refresh"});
  clock_past_files(repo.path());
  c.change(repo);
  const auto off = off_now(repo);
  ASSERT_TRUE(off);
  EXPECT_EQ(*off, c.named);
  // git's own answer: every tracked file it shows changed is named.
  const std::string changed = repo.git({"-c", "core.preloadIndex=false", "diff", "--name-only"});
  std::istringstream lines(changed);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_TRUE(std::ranges::find(*off, line) != off->end()) << line << " changed, not named";
  }
}

void write_in_place(const fs::path& file, const std::string& bytes) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EntriesOffDisk,
    ::testing::Values(
        OffCase{"nothing", [](GitRepo&) {}, {}},
        OffCase{"read_only", [](GitRepo& r) { (void)r.read("dir/b.txt"); }, {}},
        // Made before the clock moved on would hide nothing either: the
        // link itself moves the change time.
        OffCase{"through_a_hard_link_outside",
                [](GitRepo& r) {
                  const fs::path other = r.path().parent_path() / (r.path().filename().string() + "-other-name");
                  fs::create_hard_link(r.path() / "dir/b.txt", other);
                  write_in_place(other, "BRAVO\n");
                  fs::remove(other);
                },
                {"dir/b.txt"}},
        OffCase{"through_a_shared_mapping",
                [](GitRepo& r) {
                  const int fd = ::open((r.path() / "dir/deep/c.txt").c_str(), O_RDWR | O_CLOEXEC);
                  ASSERT_GE(fd, 0);
                  void* at = ::mmap(nullptr, 8, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
                  ASSERT_NE(at, MAP_FAILED);
                  std::memcpy(at, "CHARLIE\n", 8);
                  ASSERT_EQ(::msync(at, 8, MS_SYNC), 0);
                  ::munmap(at, 8);
                  ::close(fd);
                },
                {"dir/deep/c.txt"}},
        OffCase{"touched", [](GitRepo& r) { ASSERT_EQ(::utimensat(AT_FDCWD, (r.path() / "a.txt").c_str(), nullptr, 0), 0); },
                {"a.txt"}},
        OffCase{"mode", [](GitRepo& r) { fs::permissions(r.path() / "a.txt", fs::perms::owner_exec, fs::perm_options::add); },
                {"a.txt"}},
        OffCase{"deleted", [](GitRepo& r) { r.remove("dir/b.txt"); }, {"dir/b.txt"}},
        OffCase{"replaced_by_a_folder",
                [](GitRepo& r) {
                  r.remove("a.txt");
                  fs::create_directory(r.path() / "a.txt");
                },
                {"a.txt"}},
        OffCase{"intent_to_add",
                [](GitRepo& r) {
                  r.write("new.txt", "new\n");
                  r.git({"add", "-N", "new.txt"});
                },
                {"new.txt"}},
        OffCase{"conflicted_once_for_its_stages",
                [](GitRepo& r) {
                  const std::string blob = r.rev_parse("HEAD:a.txt");
                  r.git({"update-index", "--index-info"},
                        "0 0000000000000000000000000000000000000000\ta.txt\n100644 " + blob + " 1\ta.txt\n100644 " +
                            blob + " 2\ta.txt\n");
                },
                {"a.txt"}},
        // git does not look at these files either.
        OffCase{"skip_worktree_edited",
                [](GitRepo& r) {
                  r.git({"update-index", "--skip-worktree", "a.txt"});
                  r.write("a.txt", "ALPHA, hidden\n");
                },
                {}},
        // Written in the instant the index was: only the content tells.
        OffCase{"written_with_the_index",
                [](GitRepo& r) {
                  r.write("a.txt", "alpha\n");
                  r.git({"update-index", "-q", "--really-refresh"});
                  struct stat file {};
                  ASSERT_EQ(::stat((r.path() / "a.txt").c_str(), &file), 0);
                  const struct timespec times[2] = {file.st_atim, file.st_mtim};
                  ASSERT_EQ(::utimensat(AT_FDCWD, (r.path() / ".git" / "index").c_str(), times, 0), 0);
                },
                {"a.txt"}}),
    [](const ::testing::TestParamInfo<OffCase>& info) { return std::string(info.param.name); });

TEST(EntriesOffDiskOf, ManyAreLeftToGitAndATreeOfManyIsLookedAtWhole) {
  GitRepo repo;
  // Enough entries for several threads to share the look.
  constexpr int kFiles = 20000;
  for (int k = 0; k < kFiles; ++k) {
    const std::string path = "f" + std::to_string(k / 100) + "/x" + std::to_string(k % 100);
    fs::create_directories(repo.path() / ("f" + std::to_string(k / 100)));
    std::ofstream(repo.path() / path) << "x\n";
  }
  repo.git({"add", "."});
  repo.git({"commit", "-q", "-m", "many"});
  clock_past_files(repo.path());
  repo.git({"update-index", "-q", "--really-refresh"});
  clock_past_files(repo.path());
  auto off = off_now(repo);
  ASSERT_TRUE(off);
  EXPECT_TRUE(off->empty());
  // One file far into the index, and the last one.
  std::ofstream(repo.path() / "f123/x45", std::ios::app) << "more\n";
  repo.remove("f199/x99");
  off = off_now(repo);
  ASSERT_TRUE(off);
  EXPECT_EQ(*off, (std::vector<std::string>{"f123/x45", "f199/x99"}));
  EXPECT_FALSE(off_now(repo, 1)) << "more than the limit";
}

}  // namespace off_disk

}  // namespace
}  // namespace index_stat_test
