// A hard reset planned on the status the repository's screen read, with the
// changes made since from outside the program (a terminal, an editor): its
// checkpoint keeps every one of them, so that its undo puts the working tree
// and the index back exactly as they were just before the reset.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "app_core_fixture.hpp"
#include "git_domain/time.hpp"
#include "kovra_testing/command.hpp"

namespace app_core {
namespace {

using git_domain::operations::OperationStatus;
using git_domain::operations::OperationType;
using testing::CoreTest;

struct OutsideChange {
  std::string name;
  std::string script;  // run at the top after the screen's status, before the reset
};

void PrintTo(const OutsideChange& c, std::ostream* os) { *os << c.name; }

class ResetAfterOutsideChanges : public CoreTest, public ::testing::WithParamInterface<OutsideChange> {
 protected:
  void SetUp() override {
    start();
    for (int i = 0; i < 4; ++i) {
      repo_.commit_file("d" + std::to_string(i % 2) + "/f" + std::to_string(i) + ".txt",
                        "file " + std::to_string(i) + "\n", "c" + std::to_string(i));
    }
    // A change the screen's status shows already.
    repo_.write("d0/f0.txt", "changed before the repository was opened\n");
    repository_ = add(repo_);
    ASSERT_TRUE(core_->repository_status(repository_.id).has_value());
  }

  // Every tracked path's content on disk, and the status of the tracked
  // paths (which holds the index's entries against HEAD and the files).
  std::pair<std::map<std::string, std::string>, std::string> state() {
    std::map<std::string, std::string> files;
    for (const char* path : {"d0/f0.txt", "d1/f1.txt", "d0/f2.txt", "d1/f3.txt", "d0/new.txt"}) {
      const auto at = repo_.path() / path;
      files[path] = std::filesystem::exists(at) ? repo_.read(path) : std::string("(absent)");
    }
    return {files, repo_.git({"--no-optional-locks", "status", "--porcelain=v2", "--untracked-files=no", "-z"})};
  }

  kovra_testing::GitRepo repo_;
  kovra_testing::ScopedHome home_{repo_.home()};
  git_domain::Repository repository_;
};

TEST_P(ResetAfterOutsideChanges, AreAllKeptByItsCheckpoint) {
  const auto ran = kovra_testing::run_shell(GetParam().script, repo_.path());
  ASSERT_EQ(ran.exit_code, 0) << ran.err;
  const auto before = state();

  git_domain::operations::PlanOperationRequest request;
  request.request_id = "reset";
  request.repository_id = repository_.id;
  request.type = OperationType::Reset;
  request.intent = "start over";
  request.parameters = std::map<std::string, std::string>{{"mode", "hard"}, {"target", "HEAD"}};
  auto preview = core_->operation_plan(request);
  ASSERT_TRUE(preview.has_value()) << preview.error().debug_string();
  auto done = core_->operation_execute({preview->operation_id.value_or(""), git_domain::time::iso_now()});
  ASSERT_TRUE(done.has_value()) << done.error().debug_string();
  ASSERT_EQ(done->status, OperationStatus::Succeeded) << done->redacted_error.value_or("");
  ASSERT_TRUE(done->checkpoint_id);
  ASSERT_NE(state(), before) << "the reset put every change away";

  git_domain::operations::RestoreRequest undo;
  undo.repository_id = repository_.id;
  undo.checkpoint_id = done->checkpoint_id;
  undo.domains = {git_domain::operations::CapsuleDomain::Complete};
  auto restored = core_->operation_restore(undo);
  ASSERT_TRUE(restored.has_value()) << restored.error().debug_string();
  EXPECT_EQ(restored->status, OperationStatus::Succeeded) << restored->redacted_error.value_or("");
  EXPECT_EQ(state(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ResetAfterOutsideChanges,
    ::testing::Values(
        OutsideChange{"AnEdit", "printf 'edited from outside\\n' > d1/f1.txt"},
        OutsideChange{"TheChangedFileChangedAgain", "printf 'and again\\n' > d0/f0.txt"},
        OutsideChange{"AnEditStaged", "printf 'staged\\n' > d1/f3.txt && git add d1/f3.txt"},
        OutsideChange{"ASoftResetBack", "git reset -q --soft HEAD~2"},
        OutsideChange{"ACommitThenAnEdit", "git commit -qam outside && printf 'after\\n' > d0/f2.txt"},
        OutsideChange{"AModeChange", "chmod +x d1/f1.txt"},
        OutsideChange{"AFileDeleted", "rm d0/f2.txt"},
        OutsideChange{"ANewFileAdded", "printf 'new\\n' > d0/new.txt && git add d0/new.txt"},
        OutsideChange{"AnEditOfTheSameSizeWithItsTimePutBack",
                      "t=$(stat -c %y d1/f3.txt) && printf 'FILE 3\\n' > d1/f3.txt && touch -d \"$t\" d1/f3.txt"}),
    [](const ::testing::TestParamInfo<OutsideChange>& info) { return info.param.name; });

}  // namespace
}  // namespace app_core
