// Commands that name a file take it as the text the file lists give, where a
// byte that is not UTF-8 has a code point of its own. Two files whose names
// differ only in such a byte are two files to every one of them: history,
// blame, conflicts and their resolution, and the file's place on disk.

#include <gtest/gtest.h>

#include <string>

#include "app_core_fixture.hpp"
#include "git_domain/text.hpp"
#include "kovra_testing/scoped_env.hpp"

namespace app_core {
namespace {

using git_domain::text::path_to_text;
using testing::CoreTest;

// The bytes FF and FE cannot occur in valid UTF-8. A conversion that replaced each with the same
// substitute character would give both files one name. The dot after the escape matters too: a hex
// digit there would be read as part of it.
const std::string kFf = "name\xFF.txt";
const std::string kFe = "name\xFE.txt";

// home_ is built from repo_.home(), so repo_ must stay declared first.
class ExactPathCommands : public CoreTest {
 protected:
  kovra_testing::GitRepo repo_;
  kovra_testing::ScopedHome home_{repo_.home()};
};

TEST_F(ExactPathCommands, HistoryBlameAndLocationKeepTheTwoFilesApart) {
  const std::string ff_commit = repo_.commit_file(kFf, "ff line\n", "add the FF file");
  const std::string fe_commit = repo_.commit_file(kFe, "fe line\n", "add the FE file");
  start();
  const auto repository = add(repo_);

  for (const auto& [name, commit, line] :
       {std::tuple{kFf, ff_commit, "ff line"}, std::tuple{kFe, fe_commit, "fe line"}}) {
    // Git gets the raw bytes in name, while the facade gets this text form, as a caller would take
    // it from a file list.
    const std::string text = path_to_text(name);
    auto history = core_->repository_file_history(repository.id, text, 10);
    ASSERT_TRUE(history) << history.error().debug_string();
    // The limit of 10 leaves room for more, so a commit of the other file would show up as a
    // second entry.
    ASSERT_EQ(history->size(), 1u) << text;
    EXPECT_EQ(history->front().oid, commit) << text;

    auto blame = core_->history_blame(repository.id, text, std::nullopt, std::nullopt);
    ASSERT_TRUE(blame) << blame.error().debug_string();
    ASSERT_EQ(blame->size(), 1u) << text;
    EXPECT_EQ(blame->front().content, line) << text;
    EXPECT_EQ(blame->front().oid, commit) << text;

    auto location = core_->repository_file_location(repository.id, text);
    ASSERT_TRUE(location) << location.error().debug_string();
    EXPECT_TRUE(location->exists) << text;
    EXPECT_EQ(location->relative_path, text);
    EXPECT_TRUE(git_domain::text::is_valid_utf8(location->name));
    auto file = core_->existing_repository_file(repository.id, text);
    // The path on disk has the raw byte back, since the text form would name no existing file. The
    // folder is made canonical because a temporary directory can be reached through a symbolic
    // link.
    ASSERT_TRUE(file) << file.error().debug_string();
    EXPECT_EQ(*file, (std::filesystem::canonical(repo_.path()) / name).string());
  }
  EXPECT_NE(core_->repository_file_location(repository.id, path_to_text(kFf))->absolute_path,
            core_->repository_file_location(repository.id, path_to_text(kFe))->absolute_path);
}

TEST_F(ExactPathCommands, ConflictsAreReadAndResolvedForTheFileNamed) {
  // Both files go into a common base and are then changed differently on each branch, so the merge
  // leaves two conflicts at once.
  repo_.write(kFf, "base\n");
  repo_.write(kFe, "base\n");
  repo_.git({"add", "-A"});
  repo_.commit("base");
  repo_.branch("other");
  repo_.checkout("other");
  repo_.write(kFf, "theirs ff\n");
  repo_.write(kFe, "theirs fe\n");
  repo_.git({"commit", "-q", "-am", "theirs"});
  repo_.checkout("main");
  repo_.write(kFf, "ours ff\n");
  repo_.write(kFe, "ours fe\n");
  repo_.git({"commit", "-q", "-am", "ours"});
  // A merge that stops on conflicts exits with a nonzero code, so this goes through git_result,
  // which hands the code back.
  ASSERT_NE(repo_.git_result({"merge", "-q", "other"}).exit_code, 0);
  start();
  const auto repository = add(repo_);

  const std::string ff = path_to_text(kFf);
  const std::string fe = path_to_text(kFe);
  auto ff_file = core_->repository_conflict_file(repository.id, ff);
  ASSERT_TRUE(ff_file) << ff_file.error().debug_string();
  EXPECT_EQ(ff_file->path, ff);
  EXPECT_EQ(ff_file->ours.content, "ours ff\n");
  EXPECT_EQ(ff_file->theirs.content, "theirs ff\n");
  auto fe_file = core_->repository_conflict_file(repository.id, fe);
  ASSERT_TRUE(fe_file) << fe_file.error().debug_string();
  EXPECT_EQ(fe_file->theirs.content, "theirs fe\n");

  git_domain::ConflictResolutionRequest request;
  request.path = ff;
  // The token comes from the conflict read above and ties the request to the state seen then.
  request.expected_state_token = ff_file->state_token;
  request.resolution = git_domain::UseTheirsResolution{};
  auto resolved = core_->repository_resolve_conflict(repository.id, request);
  ASSERT_TRUE(resolved) << resolved.error().debug_string();
  EXPECT_EQ(resolved->path, ff);
  EXPECT_EQ(resolved->remaining_conflicts, std::vector<std::string>{fe});
  // Only the file named was resolved, with its own "theirs".
  EXPECT_EQ(repo_.read(kFf), "theirs ff\n");
  // The other file still has its conflict markers, so resolving one did not rewrite its near
  // namesake.
  EXPECT_NE(repo_.read(kFe).find("<<<<<<<"), std::string::npos);
  // With -z git prints names raw and ends each with a NUL; by default it would quote this one as
  // "name\376.txt". The NUL is built as a one-character string because a "\0" literal would append
  // nothing.
  EXPECT_EQ(repo_.git({"diff", "--name-only", "--diff-filter=U", "-z"}), kFe + std::string(1, '\0'));
}

}  // namespace
}  // namespace app_core
