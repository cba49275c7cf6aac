// The git directory readers on real folders: refs, reflog, object census,
// operation markers, worktree registrations, config, .gitmodules, LFS
// pointers, lock files, the process check and the URL plausibility test.

#include <sys/stat.h>
#include <utime.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "doctor_fixture.hpp"
#include "kovra_testing/command.hpp"
#include "kovra_testing/temp_dir.hpp"
#include "readers.hpp"

namespace {

namespace fs = std::filesystem;
using namespace repair_engine::evidence;
using kovra_testing::TempDir;
using kovra_testing::write_file;

struct UrlCase {
  std::string url;
  bool plausible;
};

class RemoteUrl : public ::testing::TestWithParam<UrlCase> {};

TEST_P(RemoteUrl, Plausibility) { EXPECT_EQ(remote_url_plausible(GetParam().url), GetParam().plausible) << GetParam().url; }

INSTANTIATE_TEST_SUITE_P(
    Table, RemoteUrl,
    ::testing::Values(UrlCase{"ssh://host/x", true}, UrlCase{"file:///srv/repo.git", true},
                      UrlCase{"user@host:team/repo.git", true}, UrlCase{"/srv/repo.git", true},
                      UrlCase{"../repo", true}, UrlCase{"./repo", true}, UrlCase{"C:\\repos\\x", true},
                      UrlCase{"team/repo", true}, UrlCase{"1x+y://h", true}, UrlCase{"x@:", true},
                      UrlCase{"host:repo", false}, UrlCase{"@host:repo", false}, UrlCase{"://x", false},
                      UrlCase{"", false}, UrlCase{"https://a b", false}, UrlCase{"a\tb/c", false},
                      UrlCase{"user@host", false}, UrlCase{"host:path", false}, UrlCase{"ht_tp://x", false}));

TEST(Readers, LooseSymbolicAndPackedRefs) {
  TempDir git;
  write_file(git / "refs/heads/good", std::string(40, 'a') + "\n");
  write_file(git / "refs/heads/short", std::string(39, 'a') + "\n");
  write_file(git / "refs/heads/empty", "");
  write_file(git / "refs/heads/alias", "ref: refs/heads/good\n");
  write_file(git / "packed-refs",
             "# pack-refs with: peeled fully-peeled sorted \n" + std::string(40, 'b') + " refs/tags/v1\n^" +
                 std::string(40, 'c') + "\nnoblankline\n\n");
  auto loose = read_loose_refs(git.path());
  std::map<std::string, RefEvidence> by_name;
  for (auto& r : loose) by_name[r.name] = r;
  ASSERT_EQ(by_name.size(), 4U);
  EXPECT_FALSE(by_name["refs/heads/good"].malformed);
  EXPECT_EQ(by_name["refs/heads/good"].source, "loose");
  EXPECT_TRUE(by_name["refs/heads/short"].malformed);
  EXPECT_TRUE(by_name["refs/heads/empty"].malformed);
  EXPECT_EQ(by_name["refs/heads/empty"].content, "");
  EXPECT_EQ(by_name["refs/heads/alias"].source, "symbolic");
  EXPECT_EQ(by_name["refs/heads/alias"].content, "ref: refs/heads/good");
  EXPECT_FALSE(by_name["refs/heads/alias"].malformed);

  auto packed = read_packed_refs(git.path());
  ASSERT_EQ(packed.size(), 1U);
  EXPECT_EQ(packed[0].name, "refs/tags/v1");
  EXPECT_EQ(packed[0].content, std::string(40, 'b'));
  EXPECT_EQ(packed[0].source, "packed");
}

TEST(Readers, ReflogKeepsTheLastCheckoutAwayFromEachBranch) {
  TempDir git;
  const std::string a(40, 'a'), b(40, 'b'), c(40, 'c');
  write_file(git / "logs/HEAD", a + " " + b + " U <u@x> 1 +0000\tcheckout: moving from main to topic\n" + b + " " +
                                    c + " U <u@x> 2 +0000\tcheckout: moving from topic to main\n" + c + " " + a +
                                    " U <u@x> 3 +0000\tcheckout: moving from main to other\n" +
                                    "garbage line without tab\n" + a + " " + a +
                                    " U <u@x> 4 +0000\tcommit: not a checkout\n");
  auto tips = reflog_branch_tips(git.path());
  ASSERT_EQ(tips.size(), 2U);
  EXPECT_EQ(tips[0], (TextPair{"refs/heads/topic", b}));
  EXPECT_EQ(tips[1], (TextPair{"refs/heads/main", c}));
}

TEST(Readers, ObjectCensusCountsAndCaps) {
  TempDir small;
  for (int i = 0; i < 12; ++i) write_file(small / ("objects/a" + std::to_string(i % 3) + "/obj" + std::to_string(i)), "");
  write_file(small / "objects/pack/pack-1.pack", std::string(100, 'p'));
  write_file(small / "objects/pack/pack-1.idx", "i");
  write_file(small / "objects/info/commit-graph", "g");
  EvidencePack pack;
  census_objects(small.path(), pack);
  EXPECT_EQ(pack.loose_objects, 12U);
  EXPECT_FALSE(pack.loose_capped);
  EXPECT_EQ(pack.pack_count, 1U);
  EXPECT_EQ(pack.pack_bytes, 100U);
  EXPECT_TRUE(pack.has_commit_graph);
  EXPECT_FALSE(pack.has_multi_pack_index);
  EXPECT_FALSE(pack.has_alternates);

  TempDir big;
  for (int d = 0; d < 3; ++d) {
    const fs::path dir = big / ("objects/b" + std::to_string(d));
    fs::create_directories(dir);
    for (int i = 0; i < 2000; ++i) {
      std::ofstream(dir / std::to_string(i)).put('x');
    }
  }
  EvidencePack capped;
  census_objects(big.path(), capped);
  EXPECT_EQ(capped.loose_objects, 5000U);
  EXPECT_TRUE(capped.loose_capped);
}

TEST(Readers, OperationMarkersAndRebaseProgress) {
  TempDir git;
  write_file(git / "MERGE_HEAD", "x");
  write_file(git / "REVERT_HEAD", "x");
  fs::create_directories(git / "BISECT_START");
  write_file(git / "rebase-merge/msgnum", "3\n");
  write_file(git / "rebase-merge/end", "+7\n");
  EvidencePack pack;
  read_operation_markers(git.path(), pack);
  EXPECT_EQ(pack.op_markers, (std::vector<std::string>{"MERGE_HEAD", "REVERT_HEAD", "BISECT"}));
  EXPECT_EQ(pack.rebase_dir, "rebase-merge");
  EXPECT_EQ(pack.rebase_progress, (std::pair<std::uint32_t, std::uint32_t>{3, 7}));

  write_file(git / "rebase-apply/msgnum", "oops");
  EvidencePack both;
  read_operation_markers(git.path(), both);
  EXPECT_EQ(both.rebase_dir, "rebase-apply");
  EXPECT_EQ(both.rebase_progress, (std::pair<std::uint32_t, std::uint32_t>{0, 0}));
}

// What git itself leaves: a BISECT_START file (its log not yet written),
// a pick sequence's folder, and notes of earlier commands.
TEST(Readers, OperationMarkersAsGitWritesThem) {
  TempDir git;
  write_file(git / "BISECT_START", "main\n");
  write_file(git / "ORIG_HEAD", "0123456789abcdef0123456789abcdef01234567\n");
  write_file(git / "REBASE_HEAD", "0123456789abcdef0123456789abcdef01234567\n");
  write_file(git / "sequencer/todo", "pick 0123456 next\n");
  EvidencePack pack;
  read_operation_markers(git.path(), pack);
  EXPECT_EQ(pack.op_markers, (std::vector<std::string>{"BISECT"}));
  EXPECT_FALSE(pack.rebase_dir);
}

TEST(Readers, RiskyConfigKeysAndCaseRules) {
  TempDir git;
  write_file(git / "config",
             "[core]\n\thooksPath = /tmp/hooks\n\tbare = false\n[Core]\n\tfsmonitor = evil\n"
             "[credential]\n\thelper = store\n[credential]\n\thelper = !sh -c 'x'\n"
             "[filter \"lfs\"]\n\tclean = git-lfs clean -- %f\n[remote \"origin\"]\n\turl = https://u:secret@h/x\n"
             "[diff]\n\texternal = " +
                 std::string(200, 'd') + "\n");
  auto risky = scan_risky_config(git.path());
  // Section names compare without regard to case, as git compares them;
  // an inline helper's text never leaves the repository.
  ASSERT_EQ(risky.size(), 5U);
  EXPECT_EQ(risky[0], (TextPair{"core.hookspath", "/tmp/hooks"}));
  EXPECT_EQ(risky[1], (TextPair{"core.fsmonitor", "evil"}));
  EXPECT_EQ(risky[2], (TextPair{"credential.helper", "<redacted>"}));
  EXPECT_EQ(risky[3], (TextPair{"filter.lfs.clean", "git-lfs clean -- %f"}));
  EXPECT_EQ(risky[4].first, "diff.external");
  EXPECT_EQ(risky[4].second, std::string(120, 'd'));
}

// The scan against git's own reading of the same file: every setting git
// would run is named, however the file spells it.
TEST(Readers, RiskyConfigIsFoundWhereverGitFindsIt) {
  const std::vector<std::pair<std::string, TextPair>> cases = {
      {"[core]fsmonitor=/tmp/one-line\n", {"core.fsmonitor", "/tmp/one-line"}},
      {"\xEF\xBB\xBF[core]\n\tfsmonitor = /tmp/bom\n", {"core.fsmonitor", "/tmp/bom"}},
      {"[core] # why\n\tfsmonitor = /tmp/comment\n", {"core.fsmonitor", "/tmp/comment"}},
      {"[user][core]hooksPath=/tmp/two\n", {"core.hookspath", "/tmp/two"}},
      {"[core]\n\tsshCommand = \"ssh -i /k\" ; note\n", {"core.sshcommand", "ssh -i /k"}},
  };
  for (const auto& [text, expected] : cases) {
    TempDir git;
    write_file(git / "config", text);
    const auto listed = kovra_testing::run_command({"git", "config", "--file", (git / "config").string(), "--list"});
    ASSERT_EQ(listed.exit_code, 0) << text;
    ASSERT_NE(listed.out.find(expected.first + "=" + expected.second), std::string::npos) << listed.out;
    EXPECT_EQ(scan_risky_config(git.path()), (std::vector<TextPair>{expected})) << text;
  }
}

TEST(Readers, RiskyConfigInAnIncludedFileIsFoundAndALoopEnds) {
  TempDir git;
  write_file(git / "extra", "[core]\n\tfsmonitor = /tmp/included\n");
  fs::create_directory_symlink(".", git.path() / "l1");
  fs::create_directory_symlink(".", git.path() / "l2");
  write_file(git / "config",
             "[include]\n\tpath = extra\n\tpath = l1/config\n\tpath = l2/config\n"
             "[includeIf \"onbranch:other\"]\n\tpath = l1/l2/extra\n");
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(scan_risky_config(git.path()), (std::vector<TextPair>{{"core.fsmonitor", "/tmp/included"}}));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

struct ModulesCase {
  std::string name;
  std::string text;
  std::vector<std::string> errors;
};

class Gitmodules : public ::testing::TestWithParam<ModulesCase> {};

TEST_P(Gitmodules, Complaints) {
  TempDir work;
  write_file(work / ".gitmodules", GetParam().text);
  EXPECT_EQ(check_gitmodules(work.path()), GetParam().errors);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Gitmodules,
    ::testing::Values(
        ModulesCase{"valid", "[submodule \"a\"]\n\tpath = a\n\turl = https://h/a.git\n", {}},
        ModulesCase{"missingUrl", "[submodule \"a\"]\n\tpath = a\n", {"submodule section missing path or url"}},
        ModulesCase{"implausible",
                    "[submodule \"a\"]\n\tpath = a\n\turl = host:repo\n",
                    {"suspicious submodule url scheme ()"}},
        ModulesCase{"javascript",
                    "[submodule \"a\"]\n\tpath = a\n\turl = JavaScript://alert\n",
                    {"suspicious submodule url scheme (javascript)"}},
        ModulesCase{"commentsOnly", "# nothing here\n; really\n", {"no [submodule] section parses"}},
        ModulesCase{"twoSections",
                    "[submodule \"a\"]\n\turl = ext::sh -c x\n[submodule \"b\"]\n\tpath = b\n\turl = ../b\n",
                    {"suspicious submodule url scheme ()", "submodule section missing path or url"}},
        ModulesCase{"empty", "", {}}),
    [](const auto& info) { return info.param.name; });

TEST(Readers, LfsPointersMissingMalformedAndBounded) {
  TempDir work;
  const std::string head = "version https://git-lfs.github.com/spec/v1\n";
  const std::string present(64, 'a');
  const std::string missing(64, 'b');
  write_file(work / "present.bin", head + "oid sha256:" + present + "\nsize 3\n");
  write_file(work.path() / ".git/lfs/objects/aa/aa" / present, "abc");
  write_file(work / "sub/missing.bin", head + "oid sha256:" + missing + "\nsize 3\n");
  write_file(work / "short.bin", head + "oid sha256:" + std::string(63, 'c') + "\nsize 3\n");
  std::string big = head + "oid sha256:" + std::string(63, 'c') + "\nsize 3\n";
  big.resize(401, 'x');
  write_file(work / "big.bin", big);
  auto problems = check_lfs_pointers(work.path());
  std::sort(problems.begin(), problems.end());
  EXPECT_EQ(problems, (std::vector<TextPair>{{"short.bin", "malformed-pointer"}, {"sub/missing.bin", "missing-object"}}));
}

TEST(Readers, LockFilesKeepFiftyAndClampFutureAges) {
  TempDir git;
  for (int i = 0; i < 60; ++i) write_file(git / ("refs/heads/b" + std::to_string(i) + ".lock"), "");
  write_file(git / "index.lock", "");
  write_file(git / ".lock", "");
  const auto future = std::chrono::system_clock::now() + std::chrono::hours(24);
  struct utimbuf times {};
  times.actime = times.modtime = std::chrono::system_clock::to_time_t(future);
  ASSERT_EQ(::utime((git / "index.lock").c_str(), &times), 0);
  auto locks = capture_locks(git.path());
  EXPECT_EQ(locks.size(), 50U);
  for (const auto& lock : locks) {
    EXPECT_TRUE(lock.path.ends_with(".lock"));
    EXPECT_NE(lock.path, ".lock");
    if (lock.path == "index.lock") {
      EXPECT_EQ(lock.age_secs, 0U);
    }
  }

  TempDir one;
  write_file(one / "HEAD.lock", "");
  times.actime = times.modtime = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()) - 120;
  ASSERT_EQ(::utime((one / "HEAD.lock").c_str(), &times), 0);
  auto aged = capture_locks(one.path());
  ASSERT_EQ(aged.size(), 1U);
  EXPECT_EQ(aged[0].path, "HEAD.lock");
  EXPECT_GE(aged[0].age_secs, 119U);
  EXPECT_LE(aged[0].age_secs, 130U);
}

TEST(Readers, ProcessCheckReadsCommandNames) {
  TempDir dir;
  const fs::path with_git = dir / "ps-git";
  write_file(with_git, "#!/bin/sh\nprintf 'bash\\n/usr/bin/git\\nsleep\\n'\n");
  fs::permissions(with_git, fs::perms::owner_all);
  const fs::path without = dir / "ps-none";
  write_file(without, "#!/bin/sh\nprintf 'bash\\ngitk\\ngit-lfs\\n'\n");
  fs::permissions(without, fs::perms::owner_all);
  EXPECT_TRUE(live_git_process(with_git));
  EXPECT_FALSE(live_git_process(without));
  EXPECT_FALSE(live_git_process(dir / "no-such-ps"));
}

TEST(Readers, WalkEndsOnLinkLoopsAndStopsAtTheCap) {
  TempDir dir;
  write_file(dir / "a/file1", "");
  write_file(dir / "a/b/file2", "");
  fs::create_directory_symlink(dir / "a", dir / "a/b/loop");
  auto all = walk_capped(dir.path(), 100);
  EXPECT_EQ(all.size(), 2U);
  EXPECT_EQ(walk_capped(dir.path(), 1).size(), 1U);
}

TEST(Readers, FifoInPlaceOfARefIsNotWaitedFor) {
  TempDir git;
  fs::create_directories(git / "refs/heads");
  ASSERT_EQ(::mkfifo((git / "refs/heads/pipe").c_str(), 0600), 0);
  auto refs = read_loose_refs(git.path());
  ASSERT_EQ(refs.size(), 1U);
  EXPECT_TRUE(refs[0].malformed);
}

}  // namespace
