// Evidence capture on real repositories, healthy and damaged on purpose.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "doctor_fixture.hpp"
#include "kovra_testing/scoped_env.hpp"
#include "repair_engine/evidence.hpp"

namespace {

namespace fs = std::filesystem;
using namespace doctor_test;
using repair_engine::evidence::capture;
using repair_engine::evidence::EvidencePack;

class Capture : public ::testing::Test {
 protected:
  kovra_testing::GitRepo repo;
  kovra_testing::ScopedHome home{repo.home()};

  EvidencePack quick() { return capture(cli(repo), false); }
};

TEST(CaptureOutside, FolderWithoutRepositoryGivesOneNote) {
  kovra_testing::TempDir dir;
  kovra_testing::TempDir home_dir;
  kovra_testing::ScopedHome home{home_dir.path()};
  auto pack = capture(git_native_adapter::GitCli("git", dir.path()), false);
  ASSERT_EQ(pack.capture_notes.size(), 1U);
  EXPECT_TRUE(pack.capture_notes[0].starts_with("git-dir resolution: KVR-")) << pack.capture_notes[0];
  EXPECT_EQ(pack.git_version, "");
  EXPECT_TRUE(pack.refs.empty());
}

TEST_F(Capture, FreshRepositoryIsUnbornNotBroken) {
  auto pack = quick();
  EXPECT_FALSE(pack.head_problem.has_value());
  EXPECT_FALSE(pack.head_oid.has_value());
  EXPECT_FALSE(pack.head_detached);
  EXPECT_EQ(pack.head_content, "ref: refs/heads/main");
  EXPECT_EQ(pack.repository_kind, "standard");
  EXPECT_EQ(pack.object_format, "sha1");
  EXPECT_TRUE(pack.refs.empty());
  EXPECT_FALSE(pack.index.present);
  EXPECT_FALSE(pack.index.version.has_value());
  EXPECT_FALSE(pack.index.signature_ok.has_value());
  EXPECT_FALSE(pack.index.checksum_ok.has_value());
  EXPECT_FALSE(pack.index.status_error.has_value());
  EXPECT_EQ(pack.commit_count, 0U);
  EXPECT_NE(pack.git_version, "unknown");
  EXPECT_FALSE(pack.git_version.starts_with("git version"));
  EXPECT_TRUE(pack.capture_notes.empty());
  EXPECT_TRUE(pack.git_dir_writable);
}

TEST_F(Capture, HeadNamingAnInvalidBranchDoesNotResolve) {
  kovra_testing::write_file(repo.path() / ".git/HEAD", "ref: refs/heads/a..b\n");
  EXPECT_EQ(quick().head_problem, "HEAD does not resolve to a commit");
}

TEST_F(Capture, EmptyBranchFileIsMalformedAndLeavesHeadUnresolved) {
  repo.commit_file("a.txt", "a\n", "first");
  kovra_testing::write_file(repo.path() / ".git/refs/heads/main", "");
  auto pack = quick();
  EXPECT_EQ(pack.head_problem, "HEAD does not resolve to a commit");
  ASSERT_EQ(pack.refs.size(), 1U);
  EXPECT_EQ(pack.refs[0].name, "refs/heads/main");
  EXPECT_TRUE(pack.refs[0].malformed);
  EXPECT_FALSE(pack.refs[0].object_exists.has_value());
}

TEST_F(Capture, DetachedHeadListsUnanchoredCommits) {
  repo.commit_file("a.txt", "a\n", "first");
  repo.git({"checkout", "--detach"});
  repo.commit_file("b.txt", "b\n", "second");
  const std::string tip = repo.commit_file("c.txt", "c\n", "third");
  auto pack = quick();
  EXPECT_TRUE(pack.head_detached);
  EXPECT_EQ(pack.head_oid, tip);
  ASSERT_EQ(pack.unanchored_commits.size(), 2U);
  EXPECT_EQ(pack.unanchored_commits[0], (repair_engine::evidence::TextPair{tip, "third"}));
  EXPECT_EQ(pack.unanchored_commits[1].second, "second");
  EXPECT_EQ(pack.commit_count, 3U);
}

TEST_F(Capture, RemotesUpstreamsAndRefObjects) {
  const std::string first = repo.commit_file("a.txt", "a\n", "first");
  repo.git({"remote", "add", "origin", "https://user:hunter2@example.com/x.git"});
  repo.git({"config", "branch.main.remote", "origin"});
  repo.git({"config", "branch.lonely.remote", "origin"});
  repo.git({"config", "branch.main.merge", "refs/heads/main"});
  repo.git({"tag", "-a", "v1", "-m", "tag"});
  auto pack = quick();
  ASSERT_EQ(pack.remotes.size(), 1U);
  EXPECT_EQ(pack.remotes[0].first, "origin");
  EXPECT_EQ(pack.remotes[0].second.find("hunter2"), std::string::npos) << pack.remotes[0].second;
  ASSERT_EQ(pack.upstreams.size(), 1U);
  EXPECT_EQ(pack.upstreams[0].branch, "refs/heads/main");
  EXPECT_EQ(pack.upstreams[0].upstream, "refs/remotes/origin/main");
  EXPECT_FALSE(pack.upstreams[0].resolves);
  std::map<std::string, repair_engine::evidence::RefEvidence> refs;
  for (const auto& r : pack.refs) refs[r.name] = r;
  EXPECT_EQ(refs["refs/heads/main"].object_type, "commit");
  EXPECT_EQ(refs["refs/tags/v1"].object_type, "tag");
  EXPECT_EQ(refs["refs/heads/main"].object_exists, true);
  EXPECT_EQ(pack.local_branch_count, 1U);
}

TEST_F(Capture, RebaseStoppedByAConflict) {
  repo.commit_file("f.txt", "base\n", "base");
  repo.git({"checkout", "-b", "topic"});
  repo.commit_file("f.txt", "topic\n", "topic change");
  repo.git({"checkout", "main"});
  repo.commit_file("f.txt", "main\n", "main change");
  repo.git({"checkout", "topic"});
  ASSERT_NE(repo.git_result({"rebase", "main"}).exit_code, 0);
  auto pack = quick();
  EXPECT_EQ(pack.rebase_dir, "rebase-merge");
  ASSERT_TRUE(pack.rebase_progress.has_value());
  EXPECT_EQ(pack.rebase_progress->first, 1U);
  EXPECT_EQ(pack.rebase_progress->second, 1U);
  EXPECT_EQ(pack.conflicted_paths, (std::vector<std::string>{"f.txt"}));
  EXPECT_EQ(pack.index.unmerged, 3U);
}

TEST_F(Capture, MissingIndexAndStatusLists) {
  repo.commit_file("a.txt", "a\n", "first");
  repo.commit_file("b.txt", "b\n", "second");
  repo.write("a.txt", "changed\n");
  repo.write("new.txt", "n\n");
  repo.git({"add", "a.txt"});
  repo.write("b.txt", "unstaged\n");
  repo.git({"stash", "list"});
  auto pack = quick();
  EXPECT_TRUE(pack.index.present);
  EXPECT_EQ(pack.index.version, 2U);
  EXPECT_EQ(pack.index.checksum_ok, true);
  EXPECT_EQ(pack.index.signature_ok, true);
  EXPECT_EQ(pack.index.entry_count, 2U);
  EXPECT_EQ(pack.staged_paths, (std::vector<std::string>{"a.txt"}));
  EXPECT_EQ(pack.modified_paths, (std::vector<std::string>{"b.txt"}));
  EXPECT_EQ(pack.untracked_count, 1U);

  fs::remove(repo.path() / ".git/index");
  auto without = quick();
  EXPECT_FALSE(without.index.present);
  EXPECT_FALSE(without.index.status_error.has_value());
}

TEST_F(Capture, DeepCaptureNotesAMissingObjectQuickDoesNot) {
  repo.commit_file("a.txt", "blob content\n", "first");
  const std::string blob = repo.rev_parse("HEAD:a.txt");
  fs::remove(repo.path() / ".git/objects" / blob.substr(0, 2) / blob.substr(2));
  for (const auto& note : quick().capture_notes) EXPECT_FALSE(note.starts_with("fsck")) << note;
  auto deep = capture(cli(repo), true);
  ASSERT_EQ(deep.capture_notes.size(), 1U);
  EXPECT_TRUE(deep.capture_notes[0].starts_with("fsck connectivity: ")) << deep.capture_notes[0];
}

TEST_F(Capture, KindsOfRepositories) {
  repo.commit_file("a.txt", "a\n", "first");
  const fs::path linked = repo.path().parent_path() / (repo.path().filename().string() + "-wt");
  repo.git({"worktree", "add", linked.string(), "-b", "side"});
  EXPECT_EQ(capture(git_native_adapter::GitCli("git", linked), false).repository_kind, "worktree-link");
  auto main_pack = quick();
  EXPECT_EQ(main_pack.repository_kind, "standard");
  ASSERT_EQ(main_pack.worktrees.size(), 2U);
  EXPECT_TRUE(main_pack.worktrees[0].is_main);
  EXPECT_TRUE(main_pack.worktrees[1].exists);
  fs::remove_all(linked);

  kovra_testing::GitRepo::Options options;
  options.bare = true;
  kovra_testing::GitRepo bare(options);
  EXPECT_EQ(capture(cli(bare), false).repository_kind, "bare");
}

// Git's answers are paths read whole: a folder whose name ends in a blank is
// not mistaken for another (a Git folder elsewhere then reads as a linked
// worktree's), and HEAD's branch is looked up where git keeps it.
TEST(CaptureFolderNames, FoldersEndingInABlankAreReadAsTheyAre) {
  struct Case {
    const char* top;              // the folder git runs in
    const char* separate_git_dir;  // the Git folder when kept elsewhere
    bool bare;
    const char* kind;
  };
  for (const Case& c : {Case{"ends in a blank ", nullptr, false, "standard"},
                        Case{"work", "git folder ends in a blank ", false, "standard"},
                        Case{"ends in a blank ", "git folder ends in a blank ", false, "standard"},
                        Case{"bare ends in a blank ", nullptr, true, "bare"}}) {
    SCOPED_TRACE(std::string("'") + c.top + "'");
    kovra_testing::GitRepo base;
    kovra_testing::ScopedHome home{base.home()};
    kovra_testing::TempDir place;
    const fs::path top = place.path() / c.top;
    fs::create_directories(top);
    kovra_testing::GitRepo repo(top, base.shared_home());
    std::vector<std::string> init{"init", "-q", "-b", "main"};
    if (c.bare) init.emplace_back("--bare");
    if (c.separate_git_dir != nullptr) {
      init.emplace_back("--separate-git-dir");
      init.push_back((place.path() / c.separate_git_dir).string());
    }
    repo.git(init);

    auto unborn = capture(git_native_adapter::GitCli("git", top), false);
    EXPECT_EQ(unborn.repository_kind, c.kind);
    EXPECT_FALSE(unborn.head_problem.has_value()) << *unborn.head_problem;
    EXPECT_FALSE(unborn.head_oid.has_value());
    EXPECT_TRUE(unborn.capture_notes.empty());
    if (c.bare) continue;

    const std::string head = repo.commit_file("a.txt", "a\n", "first");
    auto born = capture(git_native_adapter::GitCli("git", top), false);
    EXPECT_EQ(born.repository_kind, c.kind);
    EXPECT_FALSE(born.head_problem.has_value());
    EXPECT_EQ(born.head_oid, head);
    EXPECT_EQ(born.commit_count, 1U);
    EXPECT_TRUE(born.index.present);
  }
}

TEST_F(Capture, GarbageRefsAreRecordedWithoutBeingFollowed) {
  repo.commit_file("a.txt", "a\n", "first");
  kovra_testing::write_file(repo.path() / ".git/refs/heads/dangling", "ref: refs/heads/nowhere\n");
  kovra_testing::write_file(repo.path() / ".git/refs/heads/huge", std::string(10 * 1024 * 1024, 'z'));
  kovra_testing::write_file(repo.path() / ".git/packed-refs",
                            "# pack-refs with: peeled\n\x01\x02 binary junk\n--batch-all-objects refs/heads/evil\n" +
                                std::string(40, '9') + " refs/heads/phantom\n");
  auto pack = quick();
  std::map<std::string, repair_engine::evidence::RefEvidence> refs;
  for (const auto& r : pack.refs) refs[r.name] = r;
  EXPECT_EQ(refs["refs/heads/dangling"].source, "symbolic");
  EXPECT_FALSE(refs["refs/heads/dangling"].object_exists.has_value());
  EXPECT_TRUE(refs["refs/heads/huge"].malformed);
  EXPECT_EQ(refs["refs/heads/huge"].content, std::string(64, 'z'));
  EXPECT_EQ(refs["refs/heads/evil"].object_exists, false);
  EXPECT_EQ(refs["refs/heads/phantom"].object_exists, false);
}

// Every file below `root` with its size and modification time.
std::map<std::string, std::pair<std::uintmax_t, std::int64_t>> snapshot(const fs::path& root) {
  std::map<std::string, std::pair<std::uintmax_t, std::int64_t>> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    struct stat st {};
    EXPECT_EQ(::lstat(it->path().c_str(), &st), 0);
    out[it->path().string()] = {static_cast<std::uintmax_t>(st.st_size),
                                static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
  }
  return out;
}

TEST_F(Capture, DeepCaptureLeavesEveryFileAndTimeUnchanged) {
  repo.commit_file("f.txt", "base\n", "base");
  repo.git({"checkout", "-b", "topic"});
  repo.commit_file("f.txt", "topic\n", "topic change");
  repo.git({"checkout", "main"});
  repo.commit_file("f.txt", "main\n", "main change");
  ASSERT_NE(repo.git_result({"merge", "topic"}).exit_code, 0);
  repo.write("untracked.txt", "u\n");
  repo.write("f.txt", "edited after conflict\n");  // stale stat data that a status refresh would rewrite
  repo.git({"config", "core.hooksPath", "/nonexistent"});
  kovra_testing::write_file(repo.path() / ".git/index.lock", "");
  const auto before = snapshot(repo.path());
  auto pack = capture(cli(repo), true);
  EXPECT_EQ(pack.op_markers, (std::vector<std::string>{"MERGE_HEAD"}));
  EXPECT_EQ(snapshot(repo.path()), before);
}

}  // namespace
