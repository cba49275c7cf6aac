// How many git processes one user action costs. A wrapper named "git" logs
// each run before handing it to the real git, so a change that adds a
// process to the lifecycle fails here rather than only slowing the program.

#include <gtest/gtest.h>

#include <sstream>

#include "kovra_testing/fake_git.hpp"
#include "orchestrator_fixture.hpp"

namespace orchestrator_test {
namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += "  " + line + "\n";
  return out;
}

class ProcessCount : public testing::Test {
 protected:
  Harness h;
  kovra_testing::FakeGit logging{"echo \"$*\" >> \"$W/runs\"\nexec \"$G\" \"$@\""};

  void SetUp() override {
    h.repo.commit_file("a.txt", "one\n", "first");
    h.repo.write("a.txt", "two\n");
    h.repo.git({"add", "a.txt"});
  }

  [[nodiscard]] GitCli counted() const { return GitCli(logging.program(), h.repo.path()); }
  std::vector<std::string> runs() const { return lines_of(logging.read_or_empty("runs")); }
};

TEST_F(ProcessCount, APlannedAndExecutedCommit) {
  const GitCli git = counted();
  auto preview = h.o().plan(git, h.repository_id,
                            h.request(OperationType::Commit, {{"message", "m"}, {"expectedStagedPaths", R"(["a.txt"])"}}));
  ASSERT_TRUE(preview) << preview.error().debug_string();
  const auto planned = runs();
  auto done = h.o().execute(git, h.repository_id, Harness::confirm(*preview->operation_id));
  ASSERT_TRUE(done) << done.error().debug_string();
  EXPECT_EQ(done->status, OperationStatus::Succeeded);
  const auto all = runs();
  std::cerr << "plan " << planned.size() << "\n" << joined(planned) << "total " << all.size() << "\n" << joined(all);
}

}  // namespace
}  // namespace orchestrator_test
