// Path containment, the operation left in progress, and the parts of a
// repository beside its working tree: stashes, linked worktrees, submodules
// and sparse checkout, on real repositories.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <ostream>
#include <string>

#include "git_native_adapter/git_cli.hpp"
#include "git_native_adapter/worktree_ops.hpp"
#include "worktree_fixture.hpp"
#include "worktree_listing.hpp"

namespace {

using git_domain::OperationInProgressKind;
using git_native_adapter::GitCli;
using worktree_test::GitWrapper;
using worktree_test::RepoTest;
namespace fs = std::filesystem;
namespace ops = git_native_adapter::ops;
namespace worktree_listing = git_native_adapter::worktree_listing;

class ContainmentTest : public RepoTest {};

TEST_F(ContainmentTest, PathsInsideTheTreeAreJoinedToTheWorkingDirectory) {
  auto not_yet = cli().contained_worktree_path("new/dir/file.txt", "diff");
  ASSERT_TRUE(not_yet) << not_yet.error().debug_string();
  EXPECT_EQ(*not_yet, repo.path() / "new/dir/file.txt");

  // A working directory reached through a link is compared canonically.
  kovra_testing::TempDir links("kovra-links");
  fs::create_directory_symlink(repo.path(), links.path() / "repo");
  fs::create_directories(at("src"));
  auto via_link = GitCli("git", links.path() / "repo").contained_worktree_path("src/a.c", "diff");
  ASSERT_TRUE(via_link) << via_link.error().debug_string();
  EXPECT_EQ(*via_link, links.path() / "repo" / "src/a.c");
}

TEST_F(ContainmentTest, AParentOrAFinalLinkLeadingOutsideIsRefused) {
  kovra_testing::TempDir outside("kovra-outside");
  kovra_testing::write_file(outside.path() / "secret", "s\n");
  // A sibling whose name merely starts with the repository's name is outside.
  const fs::path sibling = repo.path().string() + "-sibling";
  fs::create_directories(sibling);
  fs::create_directory_symlink(outside.path(), at("out"));
  fs::create_directory_symlink(sibling, at("near"));
  fs::create_symlink(outside.path() / "secret", at("leak"));
  fs::create_symlink("nowhere", at("dangling"));
  repo.write("inside.txt", "ok\n");
  fs::create_symlink("inside.txt", at("good-link"));

  auto through_parent = cli().contained_worktree_path("out/secret", "LFS status");
  ASSERT_FALSE(through_parent);
  EXPECT_EQ(through_parent.error().code(), "KVR-OPERATION-0002");
  EXPECT_NE(through_parent.error().what_happened().find("\"out/secret\" resolves outside this repository."),
            std::string::npos);
  EXPECT_FALSE(cli().contained_worktree_path("near/x", "diff"));

  // The last component is left alone by the path check, judged by the file check.
  EXPECT_TRUE(cli().contained_worktree_path("leak", "diff"));
  for (const std::string path : {"leak", "dangling"}) {
    auto refused = cli().contained_worktree_file(path, "diff");
    ASSERT_FALSE(refused) << path;
    EXPECT_NE(refused.error().what_happened().find("\"" + path + "\" is a symbolic link that leaves this repository."),
              std::string::npos);
  }
  auto good = cli().contained_worktree_file("good-link", "diff");
  ASSERT_TRUE(good);
  EXPECT_EQ(*good, at("good-link"));
  EXPECT_TRUE(cli().contained_worktree_file("missing.txt", "diff"));
  fs::remove_all(sibling);
}

TEST_F(ContainmentTest, ValidatePathsNormalisesInOrderAndStopsAtTheFirstRefusal) {
  auto ok = ops::validate_paths({"./a//b.txt", "c"});
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, (std::vector<std::string>{"a/b.txt", "c"}));
  auto refused = ops::validate_paths({"a", "/abs", "../up"});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().what_happened().find("\"/abs\" is absolute"), std::string::npos);
}

struct MarkerCase {
  std::string name;
  std::vector<std::string> files;
  std::vector<std::string> dirs;
  bool conflicted;
  std::optional<OperationInProgressKind> kind;
  bool can_continue;
  std::optional<bool> can_skip;
};

class OperationMarkers : public RepoTest, public ::testing::WithParamInterface<MarkerCase> {};

TEST_P(OperationMarkers, DecideTheOperationInProgress) {
  const MarkerCase& c = GetParam();
  const fs::path git_dir = at(".git");
  for (const auto& d : c.dirs) fs::create_directories(git_dir / d);
  for (const auto& f : c.files) kovra_testing::write_file(git_dir / f, "x\n");
  std::vector<git_domain::FileChange> conflicted;
  if (c.conflicted) {
    conflicted.emplace_back();
    conflicted.back().path = "f.txt";
  }
  EXPECT_EQ(ops::detect_operation_kind(git_dir), c.kind ? c.kind : std::nullopt);
  const auto record = ops::detect_in_progress(git_dir, conflicted);
  if (!c.kind && !c.conflicted) {
    EXPECT_FALSE(record.has_value());
    return;
  }
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->kind, c.kind.value_or(OperationInProgressKind::Apply));
  EXPECT_EQ(record->can_continue, c.can_continue);
  EXPECT_TRUE(record->can_abort);
  EXPECT_EQ(record->can_skip, c.can_skip);
  EXPECT_EQ(record->conflicted_paths.size(), c.conflicted ? 1U : 0U);
}

INSTANTIATE_TEST_SUITE_P(
    Table, OperationMarkers,
    ::testing::Values(
        MarkerCase{"MergeBeforeBisect", {"MERGE_HEAD", "BISECT_LOG"}, {}, false, OperationInProgressKind::Merge, true,
                   std::nullopt},
        MarkerCase{"RebaseMerge", {}, {"rebase-merge"}, false, OperationInProgressKind::Rebase, true, true},
        MarkerCase{"Am", {"rebase-apply/applying"}, {"rebase-apply"}, false, OperationInProgressKind::Am, true, true},
        MarkerCase{"RebaseApply", {}, {"rebase-apply"}, false, OperationInProgressKind::Rebase, true, true},
        MarkerCase{"CherryPick", {"CHERRY_PICK_HEAD"}, {}, false, OperationInProgressKind::CherryPick, true,
                   std::nullopt},
        MarkerCase{"Revert", {"REVERT_HEAD"}, {}, false, OperationInProgressKind::Revert, true, std::nullopt},
        MarkerCase{"Bisect", {"BISECT_LOG"}, {}, false, OperationInProgressKind::Bisect, false, std::nullopt},
        MarkerCase{"ConflictsWithoutMarker", {}, {}, true, std::nullopt, false, std::nullopt},
        MarkerCase{"Nothing", {}, {}, false, std::nullopt, false, std::nullopt},
        // A directory where git reads an id is no marker; where git's status
        // only looks whether something stands there, it is one ("still
        // merging").
        MarkerCase{"MarkerOfTheWrongKind", {}, {"CHERRY_PICK_HEAD"}, false, std::nullopt, false, std::nullopt},
        MarkerCase{"MergeHeadOfTheWrongKind", {}, {"MERGE_HEAD"}, false, OperationInProgressKind::Merge, true,
                   std::nullopt}),
    [](const auto& info) { return info.param.name; });

TEST_F(ContainmentTest, TheOperationKindRunsOneRevParseAndNoStatus) {
  repo.commit_file("f.txt", "1\n", "first");
  GitWrapper git;
  auto none = git.cli(repo.path()).operation_in_progress_kind();
  ASSERT_TRUE(none) << none.error().debug_string();
  EXPECT_FALSE(none->has_value());
  // Without a marker the index, read here, says whether conflicts remain.
  EXPECT_EQ(git.count("status"), 0U);
  EXPECT_EQ(git.count("rev-parse"), 1U);
  git.clear();
  kovra_testing::write_file(at(".git/CHERRY_PICK_HEAD"), repo.head() + "\n");
  auto marker = git.cli(repo.path()).operation_in_progress_kind();
  ASSERT_TRUE(marker);
  EXPECT_EQ(*marker, OperationInProgressKind::CherryPick);
  EXPECT_EQ(git.count("status"), 0U);
}

class StashTest : public RepoTest {};

TEST_F(StashTest, CountsFilesOfTheStashAndItsUntrackedCommit) {
  repo.commit_file("a.txt", "a\n", "first");
  repo.write("a.txt", "changed\n");
  repo.git({"stash", "push", "-q", "-m", "plain"});
  repo.write("a.txt", "again\n");
  repo.write("u1.txt", "u\n");
  repo.write("dir/u2.txt", "u\n");
  repo.git({"stash", "push", "-q", "-u", "-m", "with untracked"});

  auto stashes = cli().stash_entries();
  ASSERT_TRUE(stashes) << stashes.error().debug_string();
  ASSERT_EQ(stashes->size(), 2U);
  const auto& newest = (*stashes)[0];
  EXPECT_EQ(newest.index, 0U);
  EXPECT_TRUE(newest.includes_untracked);
  EXPECT_EQ(newest.changed_files, 3U);
  EXPECT_EQ(newest.message, "with untracked");
  EXPECT_FALSE((*stashes)[1].includes_untracked);
  EXPECT_EQ((*stashes)[1].changed_files, 1U);

  const std::string untracked_commit = repo.rev_parse("stash@{0}^3");
  auto is_parent = cli().is_untracked_stash_parent(untracked_commit);
  auto index_commit = cli().is_untracked_stash_parent(repo.rev_parse("stash@{0}^2"));
  ASSERT_TRUE(is_parent && index_commit);
  EXPECT_TRUE(*is_parent);
  EXPECT_FALSE(*index_commit);
  auto files = cli().untracked_stash_files(untracked_commit, true);
  ASSERT_TRUE(files);
  ASSERT_EQ(files->size(), 2U);
  EXPECT_EQ((*files)[0].path, "dir/u2.txt");
  EXPECT_EQ((*files)[0].additions, std::optional<std::uint64_t>(1));
}

TEST_F(StashTest, NoStashesRunsOneListAndNoLog) {
  repo.commit_file("a.txt", "a\n", "first");
  GitWrapper git;
  auto stashes = git.cli(repo.path()).stash_entries();
  ASSERT_TRUE(stashes) << stashes.error().debug_string();
  EXPECT_TRUE(stashes->empty());
  EXPECT_EQ(git.calls().size(), 1U);
  EXPECT_EQ(git.count("stash list"), 1U);
}

class LinkedWorktrees : public RepoTest {};

TEST_F(LinkedWorktrees, CountDistinctDirtyPathsAndSkipPrunableOnes) {
  repo.commit_file("a.txt", "a\n", "first");
  kovra_testing::TempDir place("kovra-worktrees");
  const fs::path linked = place.path() / "linked";
  const fs::path gone = place.path() / "gone";
  repo.git({"worktree", "add", "-q", "-b", "feature", linked.string()});
  repo.git({"worktree", "add", "-q", "--detach", gone.string()});
  // One path both staged and modified again counts once.
  kovra_testing::write_file(linked / "a.txt", "staged\n");
  kovra_testing::GitRepo(linked, repo.shared_home()).git({"add", "a.txt"});
  kovra_testing::write_file(linked / "a.txt", "modified again\n");
  fs::remove_all(gone);

  GitWrapper git;
  // The counts belong to the repository status, which lists the worktrees
  // with its own paths.
  const worktree_listing::OwnPaths own{fs::canonical(at(".git")), fs::canonical(repo.path())};
  auto worktrees = worktree_listing::entries(git.cli(repo.path()), own, nullptr);
  ASSERT_TRUE(worktrees) << worktrees.error().debug_string();
  ASSERT_EQ(worktrees->size(), 3U);
  EXPECT_TRUE((*worktrees)[0].is_main);
  EXPECT_EQ((*worktrees)[0].dirty_files, 0U);
  const auto by_path = [&](const fs::path& p) -> const git_domain::WorktreeInfo& {
    for (const auto& w : *worktrees) {
      if (w.path == p.string()) return w;
    }
    ADD_FAILURE() << "no worktree at " << p;
    return worktrees->front();
  };
  EXPECT_EQ(by_path(linked).branch_ref, std::optional<std::string>("refs/heads/feature"));
  EXPECT_EQ(by_path(linked).dirty_files, 1U);
  EXPECT_TRUE(by_path(gone).prunable_reason.has_value());
  EXPECT_EQ(by_path(gone).dirty_files, 0U);
  // Status runs only in the two worktrees that exist.
  EXPECT_EQ(git.count("status"), 2U);

  // The plain list is git's listing alone: the same worktrees, no count.
  git.clear();
  auto plain = git.cli(repo.path()).worktree_entries();
  ASSERT_TRUE(plain) << plain.error().debug_string();
  ASSERT_EQ(plain->size(), worktrees->size());
  for (std::size_t i = 0; i < plain->size(); ++i) {
    auto counted = (*worktrees)[i];
    counted.dirty_files = 0;
    EXPECT_EQ((*plain)[i], counted) << (*plain)[i].path;
  }
  std::vector<std::string> runs;
  for (const auto& call : git.calls()) {
    if (call != kovra_testing::kRunnerConfigRead) runs.push_back(call);
  }
  EXPECT_EQ(runs, std::vector<std::string>{"worktree list --porcelain -z"});
}

// The status lists the worktrees as git does, whether it asked git or
// knew the answer from its own read (one worktree in the plain layout).
struct ListingCase {
  std::string name;
  std::function<void(kovra_testing::GitRepo&, const fs::path& place)> make;
  bool git_asked;  // whether only git can list them
};

std::ostream& operator<<(std::ostream& os, const ListingCase& c) { return os << c.name; }

class WorktreesInTheStatus : public ::testing::TestWithParam<ListingCase> {};

TEST_P(WorktreesInTheStatus, AreGitsListing) {
  const ListingCase& c = GetParam();
  kovra_testing::GitRepo repo;
  kovra_testing::ScopedHome home{repo.home()};
  kovra_testing::TempDir place("kovra-listing");
  c.make(repo, place.path());
  kovra_testing::write_file(repo.path() / "new.txt", "new\n");

  GitWrapper git;
  auto status = git.cli(repo.path()).status_with_parts();
  ASSERT_TRUE(status) << status.error().debug_string();
  EXPECT_EQ(git.count("worktree list"), c.git_asked ? 1U : 0U);

  auto listed = GitCli("git", repo.path()).worktree_entries();
  ASSERT_TRUE(listed) << listed.error().debug_string();
  ASSERT_FALSE(listed->empty());
  (*listed)[0].dirty_files = 1;  // new.txt
  EXPECT_EQ(status->worktrees, *listed);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, WorktreesInTheStatus,
    ::testing::Values(
        ListingCase{"branch", [](kovra_testing::GitRepo& r, const fs::path&) { r.commit_file("a.txt", "a\n", "first"); },
                    false},
        ListingCase{"detached",
                    [](kovra_testing::GitRepo& r, const fs::path&) {
                      r.commit_file("a.txt", "a\n", "first");
                      r.git({"checkout", "-q", "--detach"});
                    },
                    false},
        ListingCase{"unborn_branch", [](kovra_testing::GitRepo&, const fs::path&) {}, false},
        ListingCase{"unborn_branch_of_sha256",
                    [](kovra_testing::GitRepo& r, const fs::path&) {
                      fs::remove_all(r.path() / ".git");
                      r.git({"init", "-q", "-b", "main", "--object-format=sha256"});
                    },
                    false},
        ListingCase{"a_linked_worktree",
                    [](kovra_testing::GitRepo& r, const fs::path& place) {
                      r.commit_file("a.txt", "a\n", "first");
                      r.git({"worktree", "add", "-q", "-b", "feature", (place / "linked").string()});
                    },
                    true},
        ListingCase{"a_linked_worktree_removed_since",
                    [](kovra_testing::GitRepo& r, const fs::path& place) {
                      r.commit_file("a.txt", "a\n", "first");
                      r.git({"worktree", "add", "-q", "--detach", (place / "gone").string()});
                      fs::remove_all(place / "gone");
                    },
                    true}),
    [](const auto& info) { return info.param.name; });

// A Git folder kept apart from its working tree is what git lists as the
// main worktree; the list names the working tree instead, from any folder.
TEST_F(LinkedWorktrees, AMainGitFolderKeptApartIsListedAsItsWorkingTree) {
  kovra_testing::TempDir place("kovra-separate");
  const fs::path tree = place.path() / "tree";
  const fs::path data = place.path() / "data.git";
  fs::create_directories(tree);
  kovra_testing::GitRepo separate(tree, repo.shared_home());
  separate.git({"init", "-q", "-b", "main", "--separate-git-dir", data.string()});
  separate.commit_file("a.txt", "a\n", "first");
  fs::create_directories(tree / "sub");
  for (const fs::path& from : {tree, tree / "sub"}) {
    auto worktrees = GitCli("git", from).worktree_entries();
    ASSERT_TRUE(worktrees) << worktrees.error().debug_string();
    ASSERT_EQ(worktrees->size(), 1U);
    EXPECT_EQ((*worktrees)[0].path, fs::canonical(tree).string()) << from;
    EXPECT_TRUE((*worktrees)[0].is_main);
  }
}

class Submodules : public RepoTest {};

TEST_F(Submodules, ReportUrlsCommitsInitialisationAndDirtiness) {
  kovra_testing::GitRepo library;
  library.commit_file("lib.c", "int x;\n", "library");
  repo.commit_file("main.c", "int main;\n", "first");
  repo.git({"submodule", "add", "-q", library.path().string(), "libs/a"});
  repo.git({"submodule", "add", "-q", library.path().string(), "libs/b"});
  repo.git({"config", "-f", ".gitmodules", "submodule.libs/b.url", "https://user:secret@example.com/b.git"});
  repo.commit("submodules");
  repo.git({"submodule", "deinit", "-q", "-f", "libs/b"});
  // The checked-out commit of libs/a moves past the recorded one.
  kovra_testing::GitRepo inside(repo.path() / "libs/a", repo.shared_home());
  inside.git({"commit", "-q", "--allow-empty", "-m", "moved"});

  auto submodules = cli().submodule_entries();
  ASSERT_TRUE(submodules) << submodules.error().debug_string();
  ASSERT_EQ(submodules->size(), 2U);
  const auto& a = (*submodules)[0];
  const auto& b = (*submodules)[1];
  EXPECT_EQ(a.path, "libs/a");
  EXPECT_EQ(a.url, library.path().string());
  EXPECT_TRUE(a.initialized);
  EXPECT_TRUE(a.dirty);  // "+": another commit than recorded, though its tree is clean
  EXPECT_EQ(a.recorded_oid, library.head());
  EXPECT_EQ(a.current_oid, inside.head());
  EXPECT_EQ(a.branch, std::optional<std::string>("main"));

  EXPECT_EQ(b.path, "libs/b");
  EXPECT_EQ(b.url, "https://example.com/b.git");
  EXPECT_FALSE(b.initialized);
  EXPECT_FALSE(b.dirty);
  EXPECT_FALSE(b.current_oid.has_value());
  EXPECT_FALSE(b.branch.has_value());
  EXPECT_EQ(b.recorded_oid, library.head());
}

// The status read already knows which submodules changed: it lists the
// same submodules as the list of their own, without a status read inside
// each one.
TEST_F(Submodules, TheStatusReadListsThemFromItsOwnRead) {
  kovra_testing::GitRepo library;
  library.commit_file("lib.c", "int x;\n", "library");
  repo.commit_file("main.c", "int main;\n", "first");
  for (const char* path : {"libs/moved", "libs/untracked", "libs/edited", "libs/clean"}) {
    repo.git({"submodule", "add", "-q", library.path().string(), path});
  }
  repo.commit("submodules");
  kovra_testing::GitRepo moved(repo.path() / "libs/moved", repo.shared_home());
  moved.git({"commit", "-q", "--allow-empty", "-m", "moved"});
  kovra_testing::write_file(repo.path() / "libs/untracked/new.c", "int y;\n");
  kovra_testing::write_file(repo.path() / "libs/edited/lib.c", "int z;\n");
  kovra_testing::GitRepo clean(repo.path() / "libs/clean", repo.shared_home());
  clean.git({"checkout", "-q", "-b", "topic"});

  auto listed = cli().submodule_entries();
  ASSERT_TRUE(listed) << listed.error().debug_string();
  GitWrapper git;
  auto status = git.cli(repo.path()).status_with_parts();
  ASSERT_TRUE(status) << status.error().debug_string();
  EXPECT_EQ(status->submodules, *listed);
  ASSERT_EQ(status->submodules.size(), 4U);
  std::map<std::string, bool> dirty;
  for (const auto& submodule : status->submodules) dirty[submodule.path] = submodule.dirty;
  EXPECT_EQ(dirty, (std::map<std::string, bool>{
                       {"libs/clean", false}, {"libs/edited", true}, {"libs/moved", true}, {"libs/untracked", true}}));
  EXPECT_EQ(status->submodules[0].branch, std::optional<std::string>("topic"));
  EXPECT_EQ(git.count("status"), 1U) << "only the repository's own status is read";
}

TEST_F(RepoTest, SparseCheckoutPathsAreNormalisedAndChecked) {
  repo.write("src/a.c", "a\n");
  repo.write("docs/d.md", "d\n");
  repo.write("other/o.txt", "o\n");
  repo.commit("files");
  GitWrapper git;
  ASSERT_TRUE(git.cli(repo.path()).sparse_checkout_set({}));
  ASSERT_TRUE(git.cli(repo.path()).sparse_checkout_set({"/", "  "}));
  EXPECT_TRUE(git.calls().empty());
  auto dots = git.cli(repo.path()).sparse_checkout_set({"src", "a/../b"});
  ASSERT_FALSE(dots);
  EXPECT_NE(dots.error().what_happened().find("\"a/../b\" is not a usable sparse-checkout path"), std::string::npos);
  EXPECT_FALSE(git.cli(repo.path()).sparse_checkout_set({"-x"}));
  EXPECT_TRUE(git.calls().empty());

  auto set = git.cli(repo.path()).sparse_checkout_set({" /src/ ", "docs "});
  ASSERT_TRUE(set) << set.error().debug_string();
  EXPECT_EQ(git.count("sparse-checkout set -- src/ docs"), 1U);
  EXPECT_FALSE(fs::exists(at("other/o.txt")));
  EXPECT_TRUE(fs::exists(at("src/a.c")));
  {
    git_domain::RepositoryStatus status;
    ASSERT_TRUE(cli().full_status_parts(status));
    EXPECT_TRUE(status.sparse_checkout);
  }
}

TEST(InitRepository, RefusesAnOptionLikeBranchAndCreatesTheRepository) {
  kovra_testing::TempDir folder("kovra-init");
  GitWrapper git;
  auto refused = git.cli(folder.path()).init_repository("-main");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(git.calls().empty());
  auto created = git.cli(folder.path()).init_repository("trunk");
  ASSERT_TRUE(created) << created.error().debug_string();
  EXPECT_EQ(kovra_testing::read_file(folder.path() / ".git" / "HEAD"), "ref: refs/heads/trunk\n");
}

}  // namespace
