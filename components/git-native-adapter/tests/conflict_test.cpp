// Conflict resolution on real merges: the four versions and their token,
// the five resolutions, stale tokens, size and binary limits, symbolic links
// and paths that would lead a write outside the repository.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "git_domain/record.hpp"
#include "git_native_adapter/git_cli.hpp"
#include "git_native_adapter/worktree_ops.hpp"
#include "worktree_fixture.hpp"
#include "worktree_fs.hpp"

namespace {

using git_domain::ConflictResolutionRequest;
using git_native_adapter::ConflictFile;
using git_native_adapter::GitCli;
using worktree_test::GitWrapper;
using worktree_test::RepoTest;
namespace fs = std::filesystem;
namespace worktree_fs = git_native_adapter::worktree_fs;

class ConflictTest : public RepoTest {
 protected:
  // Commits the three versions of each path on main and "other" and leaves
  // the merge open.
  void conflict(const std::vector<std::tuple<std::string, std::string, std::string, std::string>>& files) {
    // The base text is written as it stands; the "<deleted>" marker has a meaning only for the two
    // sides, which go through write_or_remove.
    for (const auto& [path, base, ours, theirs] : files) repo.write(path, base);
    repo.commit("base");
    // The branch is made after the base commit and before "ours", so "base" becomes the merge base
    // and ends up as stage 1 of each conflict.
    repo.branch("other");
    for (const auto& [path, base, ours, theirs] : files) write_or_remove(path, ours);
    repo.commit("ours");
    repo.checkout("other");
    for (const auto& [path, base, ours, theirs] : files) write_or_remove(path, theirs);
    repo.commit("theirs");
    repo.checkout("main");
    // A non-zero exit is the wanted result: the merge stopped on conflicts and left the unmerged
    // entries in the index. A merge that succeeded would leave the tests nothing to resolve.
    EXPECT_NE(repo.git_result({"merge", "other"}).exit_code, 0);
  }
  void simple() { conflict({{"f.txt", "base\n", "ours\n", "theirs\n"}}); }

  ConflictResolutionRequest request(const std::string& path, const std::string& token,
                                    git_domain::ConflictResolution resolution) {
    return ConflictResolutionRequest{path, token, std::move(resolution)};
  }
  // Reads the token for the state at the moment of the call, so a test must call it after its last
  // change to the file. On failure it records the error and returns an empty string, which lets
  // the test go on without reading a missing value.
  std::string token_of(const std::string& path) {
    auto file = cli().conflict_file(path);
    EXPECT_TRUE(file) << file.error().debug_string();
    return file ? file->state_token : std::string();
  }
  // Lists the index entries with conflict stages; the output is empty once no path is unmerged.
  std::string unmerged() { return repo.git({"ls-files", "-u"}); }

 private:
  void write_or_remove(const std::string& path, const std::string& content) {
    // "<deleted>" is a marker and not content: that side removes the file, which gives a
    // modify/delete conflict.
    if (content == "<deleted>") {
      repo.remove(path);
    } else {
      repo.write(path, content);
    }
  }
};

TEST_F(ConflictTest, ShowsTheThreeStagesAndTheWorkingTreeWithAToken) {
  simple();
  auto file = cli().conflict_file("./f.txt");
  ASSERT_TRUE(file) << file.error().debug_string();
  EXPECT_EQ(file->path, "f.txt");
  EXPECT_EQ(file->base.content, "base\n");
  EXPECT_EQ(file->ours.content, "ours\n");
  EXPECT_EQ(file->theirs.content, "theirs\n");
  ASSERT_TRUE(file->worktree.content.has_value());
  EXPECT_NE(file->worktree.content->find("<<<<<<< HEAD"), std::string::npos);
  // The working tree version is not an object in the repository, so it has no id of its own; its
  // hash appears only in the token.
  EXPECT_FALSE(file->worktree.oid.has_value());
  EXPECT_FALSE(file->is_binary);
  EXPECT_FALSE(file->too_large.has_value());

  std::string hashed = repo.git({"hash-object", "f.txt"});
  // hash-object ends its output with a newline, which must go before the hash is compared.
  hashed.pop_back();
  // The token joins the ids of the three stages, the kind of the working tree entry and the hash
  // of its content. A change to any one of them gives a different token, which is how a stale
  // request is noticed.
  const std::string expected = "v1:" + *file->base.oid + ":" + *file->ours.oid + ":" + *file->theirs.oid + ":file:" + hashed;
  EXPECT_EQ(file->state_token, expected);
  const std::string json = git_domain::json::write_text(*file);
  EXPECT_TRUE(json.starts_with("{\"path\":\"f.txt\",\"stateToken\":")) << json;
  EXPECT_EQ(json.find("tooLarge"), std::string::npos);
}

// One way to resolve "f.txt" and what it should leave behind. The name becomes the suffix of the
// test's name, so it has to be unique and made of letters, digits or underscores.
struct ResolutionCase {
  std::string name;
  git_domain::ConflictResolution resolution;
  std::optional<std::string> staged;  // the index content afterwards; none when the path is gone
};

// Joins the conflict helpers with GetParam, so the same body runs once for each resolution.
class FiveResolutions : public ConflictTest, public ::testing::WithParamInterface<ResolutionCase> {};

TEST_P(FiveResolutions, ResolveAndStageThePathOnly) {
  // The second conflicted file is there to stay untouched: it must still be reported as remaining
  // and still be unmerged at the end.
  conflict({{"f.txt", "base\n", "ours\n", "theirs\n"}, {"g.txt", "g\n", "g ours\n", "g theirs\n"}});
  // Read before resolving, because most of the resolutions overwrite or remove this text. The
  // "<markers>" case expects it back unchanged.
  const std::string markers = repo.read("f.txt");
  auto result = cli().resolve_conflict(request("f.txt", token_of("f.txt"), GetParam().resolution));
  ASSERT_TRUE(result) << result.error().debug_string();
  EXPECT_EQ(result->path, "f.txt");
  EXPECT_TRUE(result->staged);
  EXPECT_EQ(result->remaining_conflicts, std::vector<std::string>{"g.txt"});

  if (GetParam().staged) {
    const std::string expected = *GetParam().staged == "<markers>" ? markers : *GetParam().staged;
    // ":f.txt" names stage 0, which exists only once the conflict entries have been replaced by a
    // single one. So this checks the staging as well as the content.
    EXPECT_EQ(repo.git({"show", ":f.txt"}), expected);
    EXPECT_EQ(repo.read("f.txt"), expected);
  } else {
    // Without -u this lists an entry at any stage, so empty output means the path has left the
    // index entirely.
    EXPECT_EQ(repo.git({"ls-files", "--", "f.txt"}), "");
    EXPECT_FALSE(fs::exists(at("f.txt")));
  }
  EXPECT_NE(unmerged().find("g.txt"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, FiveResolutions,
    ::testing::Values(ResolutionCase{"Write", git_domain::WriteResolution{"merged by hand\n"}, "merged by hand\n"},
                      ResolutionCase{"Delete", git_domain::DeleteResolution{}, std::nullopt},
                      ResolutionCase{"UseOurs", git_domain::UseOursResolution{}, "ours\n"},
                      ResolutionCase{"UseTheirs", git_domain::UseTheirsResolution{}, "theirs\n"},
                      ResolutionCase{"StageExisting", git_domain::StageExistingResolution{}, "<markers>"}),
    [](const auto& info) { return info.param.name; });

TEST_F(ConflictTest, AWriteKeepsPermissionBitsAndLeavesNoTemporaryFile) {
  simple();
  // This is mode 0740, which a newly created file would not normally get, so finding it afterwards
  // shows that the bits were carried over.
  fs::permissions(at("f.txt"), fs::perms::owner_all | fs::perms::group_read);
  auto result = cli().resolve_conflict(request("f.txt", token_of("f.txt"), git_domain::WriteResolution{"done\n"}));
  ASSERT_TRUE(result) << result.error().debug_string();
  EXPECT_EQ(fs::status(at("f.txt")).permissions() & fs::perms::all, fs::perms::owner_all | fs::perms::group_read);
  // The scan covers the top directory only, which is enough because "f.txt" lies there.
  for (const auto& entry : fs::directory_iterator(repo.path())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".kovra-conflict-")) << entry.path();
  }
}

TEST_F(ConflictTest, AChangedWorkingTreeFileMakesTheTokenStale) {
  simple();
  // Taken before the edit below on purpose, so that it describes a file that no longer exists in
  // that form.
  const std::string token = token_of("f.txt");
  repo.write("f.txt", "edited elsewhere\n");
  auto result = cli().resolve_conflict(request("f.txt", token, git_domain::UseOursResolution{}));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code(), "KVR-OPERATION-0413");
  EXPECT_EQ(result.error().summary(), "The conflict changed after it was opened.");
  EXPECT_EQ(result.error().what_remains_safe(), "Nothing was written or staged.");
  // Neither the file nor the index may have moved: UseOurs would have replaced this text with
  // "ours\n" and cleared the stages.
  EXPECT_EQ(repo.read("f.txt"), "edited elsewhere\n");
  EXPECT_NE(unmerged().find("f.txt"), std::string::npos);

  // A removed file is "missing", and the older token is refused too.
  repo.remove("f.txt");
  auto file = cli().conflict_file("f.txt");
  ASSERT_TRUE(file);
  EXPECT_TRUE(file->state_token.ends_with(":missing"));
  EXPECT_FALSE(file->worktree.content.has_value());
  auto stale = cli().resolve_conflict(request("f.txt", token, git_domain::StageExistingResolution{}));
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().code(), "KVR-OPERATION-0413");
}

TEST_F(ConflictTest, ADeletedSideIsMissingAndDeletingAMissingFileStagesTheDeletion) {
  conflict({{"f.txt", "base\n", "<deleted>", "theirs\n"}});
  auto file = cli().conflict_file("f.txt");
  ASSERT_TRUE(file) << file.error().debug_string();
  EXPECT_FALSE(file->ours.oid.has_value());
  EXPECT_FALSE(file->ours.content.has_value());
  // The trailing colon matters. It matches an absent stage, as in
  // "v1:base:missing:theirs:file:hash", and not an absent working tree file, which puts "missing"
  // at the very end.
  EXPECT_NE(file->state_token.find(":missing:"), std::string::npos);
  repo.remove("f.txt");
  // The token is read again after the removal, since removing the file changed it. Deleting a file
  // that is already gone is not an error; the deletion still has to be staged.
  auto result = cli().resolve_conflict(request("f.txt", token_of("f.txt"), git_domain::DeleteResolution{}));
  ASSERT_TRUE(result) << result.error().debug_string();
  EXPECT_EQ(repo.git({"ls-files", "--", "f.txt"}), "");
  EXPECT_TRUE(unmerged().empty());
}

TEST_F(ConflictTest, VersionsAreShownUpToOneMebibyte) {
  const std::string exact = "a" + std::string(1'048'575, 'x');
  // Base and ours are 1 + 1,048,575 bytes, exactly 1 MiB, and theirs is one byte more. The
  // differing first letters make both sides change the same line, so the merge cannot settle it
  // alone.
  conflict({{"f.txt", exact, "b" + std::string(1'048'575, 'x'), "c" + std::string(1'048'576, 'x')}});
  auto file = cli().conflict_file("f.txt");
  ASSERT_TRUE(file) << file.error().debug_string();
  EXPECT_EQ(file->base.content, exact);
  EXPECT_TRUE(file->theirs.oid.has_value());
  // A version over the limit loses its content but keeps its id, so the token can still be built
  // from it.
  EXPECT_FALSE(file->theirs.content.has_value());
  EXPECT_EQ(file->too_large, std::optional<bool>(true));
  EXPECT_FALSE(file->is_binary);
}

TEST_F(ConflictTest, BinaryVersionsAndSymbolicLinksAreNotShownAsText) {
  // The lengths are given so that the final NUL stays in each string; that byte is what makes the
  // versions binary.
  conflict({{"f.bin", std::string("base\0", 5), std::string("ours\0", 5), std::string("theirs\0", 7)},
            {"g.txt", "base\n", "ours\n", "theirs\n"}});
  auto binary = cli().conflict_file("f.bin");
  ASSERT_TRUE(binary) << binary.error().debug_string();
  EXPECT_TRUE(binary->is_binary);
  EXPECT_FALSE(binary->ours.content.has_value());
  EXPECT_FALSE(binary->too_large.has_value());

  repo.remove("g.txt");
  // Neither target exists, and none is needed: the link is examined itself and not followed. The
  // two links differ only in their target text, and that alone must change the token.
  fs::create_symlink("one", at("g.txt"));
  auto first = cli().conflict_file("g.txt");
  fs::remove(at("g.txt"));
  fs::create_symlink("two", at("g.txt"));
  auto second = cli().conflict_file("g.txt");
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(second->is_binary);
  EXPECT_FALSE(second->worktree.content.has_value());
  EXPECT_NE(first->state_token, second->state_token);
  EXPECT_NE(second->state_token.find(":symlink:"), std::string::npos);

  // Writing replaces the link itself with a regular file.
  auto result = cli().resolve_conflict(request("g.txt", second->state_token, git_domain::WriteResolution{"text\n"}));
  ASSERT_TRUE(result) << result.error().debug_string();
  // symlink_status looks at the entry itself. A plain status would follow a link and could not
  // tell a replaced link from one that was written through.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(at("g.txt"))));
}

TEST_F(ConflictTest, AConflictedSubmoduleIsRefusedByShowingAndResolving) {
  // Stands in for a submodule conflict by answering one exact command with a stage 2 entry of mode
  // 160000, Git's mode for a submodule reference. "\000" is the NUL that -z output ends with. The
  // pattern compares the whole argument text, so it must be changed together with the adapter's
  // ls-files call.
  GitWrapper git(
      "case \"$*\" in 'ls-files -u --stage -z -- sub') printf '160000 %s 2\\tsub\\000' "
      "0123456789012345678901234567890123456789; exit 0;; esac");
  const std::string text = "that path is a conflicted submodule reference, not a file";
  auto shown = git.cli(repo.path()).conflict_file("sub");
  ASSERT_FALSE(shown);
  EXPECT_NE(shown.error().what_happened().find(text), std::string::npos) << shown.error().debug_string();
  // "v1:x" matches no real state, yet the error is about the submodule, so the kind of entry is
  // checked before the token.
  auto resolved = git.cli(repo.path()).resolve_conflict(request("sub", "v1:x", git_domain::UseOursResolution{}));
  ASSERT_FALSE(resolved);
  EXPECT_NE(resolved.error().what_happened().find(text), std::string::npos);
}

TEST_F(ConflictTest, APathWithoutConflictStagesIsRefusedBeforeAnythingIsWritten) {
  repo.commit_file("f.txt", "clean\n", "base");
  // The missing stages are reported ahead of the token, which could not match either.
  auto result = cli().resolve_conflict(request("f.txt", "v1:x", git_domain::WriteResolution{"new\n"}));
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().what_happened().find("that path does not currently have unresolved Git conflict stages"),
            std::string::npos);
  EXPECT_EQ(repo.read("f.txt"), "clean\n");
}

TEST_F(ConflictTest, WrittenContentIsLimitedToOneMebibyte) {
  simple();
  auto over = cli().resolve_conflict(
      request("f.txt", token_of("f.txt"), git_domain::WriteResolution{std::string(1'048'577, 'x')}));
  ASSERT_FALSE(over);
  EXPECT_NE(over.error().what_happened().find("resolved content exceeds the 1 MiB conflict editor limit"),
            std::string::npos);
  EXPECT_NE(unmerged().find("f.txt"), std::string::npos);
  // The refused attempt left the conflict open, so a second one can start from a newly read token.
  // 1,048,576 bytes is the largest size accepted.
  auto exact = cli().resolve_conflict(
      request("f.txt", token_of("f.txt"), git_domain::WriteResolution{std::string(1'048'576, 'x')}));
  ASSERT_TRUE(exact) << exact.error().debug_string();
  EXPECT_EQ(fs::file_size(at("f.txt")), 1'048'576U);
}

TEST_F(ConflictTest, AParentThatLeadsOutsideTheRepositoryIsNeverWritten) {
  kovra_testing::TempDir outside("kovra-outside");
  repo.commit_file("base.txt", "base\n", "base");
  fs::create_directory_symlink(outside.path(), at("out"));
  // The write and delete steps are called directly, with no conflict and no token, to show that
  // each of them checks the parent directory itself.
  auto write = GitCli::write_conflict_file(repo.path(), "out/f.txt", "escaped\n");
  ASSERT_FALSE(write);
  EXPECT_NE(write.error().what_happened().find("the conflicted file's parent resolves outside this repository"),
            std::string::npos);
  auto remove = GitCli::delete_conflict_file(repo.path(), "out/f.txt");
  ASSERT_FALSE(remove);
  // Not even a temporary file may have been created behind the link.
  EXPECT_TRUE(fs::is_empty(outside.path()));
}

TEST_F(ConflictTest, TheCheckedDirectoryIsOpenedWithoutFollowingLinks) {
  fs::create_directories(at("real/inner"));
  fs::create_directory_symlink(at("real"), at("alias"));
  // The temporary directory's path may itself contain links, so it is resolved first; otherwise
  // the refusals below could come from the root and not from "alias".
  const fs::path root = fs::canonical(repo.path());
  auto real = worktree_fs::open_dir_beneath(root, root / "real" / "inner");
  ASSERT_TRUE(real) << real.error();
  // A component that is a link at the time of opening is refused, even when
  // it points inside the tree: what was checked is what is opened.
  auto alias = worktree_fs::open_dir_beneath(root, root / "alias" / "inner");
  EXPECT_FALSE(alias);
  // Here the target is the parent of the given root, so it does not lie beneath it and is refused.
  EXPECT_FALSE(worktree_fs::open_dir_beneath(root / "real", root));
}

TEST_F(ConflictTest, APathGitStillReportsConflictedIsAFailure) {
  simple();
  const std::string token = token_of("f.txt");
  // This "add" reports success without doing anything, so the conflict stages stay in the index.
  // The adapter must look at the index afterwards and not rely on the exit code.
  GitWrapper git("case \"$*\" in add*) exit 0;; esac");
  auto result = git.cli(repo.path()).resolve_conflict(request("f.txt", token, git_domain::WriteResolution{"x\n"}));
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().what_happened().find("Git did not remove this path's unmerged index entries."),
            std::string::npos)
      << result.error().debug_string();
  EXPECT_EQ(repo.read("f.txt"), "x\n");  // what was written stays
}

TEST_F(ConflictTest, OnlyTheTwoSidesCanBeCheckedOut) {
  simple();
  // The stage arrives as text, and this one has the form of a command-line option. It is refused
  // with the operation code even though the path has a real conflict.
  auto bad = cli().replace_conflict_with_stage("f.txt", "--force");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code(), "KVR-OPERATION-0002");
}

}  // namespace
