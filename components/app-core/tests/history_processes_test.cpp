// How many git processes the history view's pages cost through the
// application core, counted with a `git` that logs every run: a regression
// that adds a process to a page fails here.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <thread>

#include "app_core_fixture.hpp"
#include "git_native_adapter/history_state.hpp"
#include "git_native_adapter/program_config.hpp"
#include "kovra_testing/fake_git.hpp"
#include "kovra_testing/scoped_env.hpp"

namespace app_core {
namespace {

using testing::CoreTest;

class HistoryProcesses : public CoreTest {
 protected:
  HistoryProcesses() {
    for (int i = 0; i < 12; ++i) repo_.commit_file("a.txt", std::to_string(i) + "\n", "c" + std::to_string(i));
    repo_.tag("v1", "HEAD~4");
  }

  void start_with_logging_git() {
    git_runtime::ResolvedGitRuntime runtime = testing::system_runtime();
    runtime.path = git_.program();
    auto core = AppCore::assemble(db_path(), runtime, std::nullopt, sink_, {});
    ASSERT_TRUE(core.has_value()) << core.error().debug_string();
    core_ = std::move(*core);
  }

  // Lets the last writes age so the repository state can be compared.
  static void settle() {
    std::this_thread::sleep_for(git_native_adapter::kHistoryStateSettle + std::chrono::milliseconds(15));
  }

  // The git processes `action` starts: those the logging git saw and the
  // runner's reads of the repository configuration (which the stand-in
  // hands to the real git unlogged), sorted: the ref list is read beside
  // the log, so the two may start in either order.
  template <class F>
  std::vector<std::string> processes(F&& action) {
    git_.clear();
    const auto config_reads = git_native_adapter::program_config::reads_so_far();
    action();
    // The configuration is read before the run that needs it.
    std::vector<std::string> runs(git_native_adapter::program_config::reads_so_far() - config_reads, "config");
    for (auto& run : git_.subcommands()) runs.push_back(std::move(run));
    std::sort(runs.begin(), runs.end());
    return runs;
  }

  std::vector<git_domain::CommitSummary> page(const std::string& id, std::uint32_t offset, std::uint32_t limit) {
    auto rows = core_->repository_log(id, offset, limit);
    EXPECT_TRUE(rows.has_value()) << rows.error().debug_string();
    return rows ? rows->to_vector() : std::vector<git_domain::CommitSummary>{};
  }

  kovra_testing::GitRepo repo_;
  kovra_testing::ScopedHome home_{repo_.home()};
  kovra_testing::LoggingGit git_;
};

TEST_F(HistoryProcesses, APageCostsOneListingPerRepositoryState) {
  start_with_logging_git();
  const auto repository = add(repo_);
  settle();

  using Runs = std::vector<std::string>;
  EXPECT_EQ(processes([&] { EXPECT_EQ(page(repository.id, 0, 5).size(), 5u); }),
            (Runs{"config", "for-each-ref", "log"}))
      << "the first page: the runner's configuration read, then one git log with the ref list read beside it";
  EXPECT_EQ(processes([&] { EXPECT_EQ(page(repository.id, 5, 5).size(), 5u); }), Runs{})
      << "the next page continues the same git log";
  EXPECT_EQ(processes([&] { EXPECT_EQ(page(repository.id, 0, 0).size(), 12u); }), Runs{})
      << "so does the whole history";
  EXPECT_EQ(processes([&] { EXPECT_EQ(page(repository.id, 2, 3).size(), 3u); }), Runs{})
      << "a page already read is cut from what was kept";

  repo_.commit_file("b.txt", "b\n", "one more");
  settle();
  EXPECT_EQ(processes([&] { EXPECT_EQ(page(repository.id, 0, 5).front().subject, "one more"); }),
            (Runs{"for-each-ref", "log"}))
      << "a new commit: one new git log and ref list, the configuration unchanged";
}

}  // namespace
}  // namespace app_core
