// A switch planned, then changed under from outside before it runs: the run
// judges what it meets, not what the plan read. The plan's answers about
// refs (the target's commit, HEAD against the target) stand only while
// every ref does, and what the index and the files decide (a local change
// where the checkout writes, a file in the target's way) is read again at
// the run.

#include <gtest/gtest.h>

#include "undo_fixture.hpp"

namespace undo_test {
namespace {

using T = OperationType;

struct OutsideCase {
  std::string name;
  std::function<void(const World&)> change;  // between plan and execute
  bool runs;                                 // the checkout runs
  // What the run must have left of the outside change, checked after it.
  std::function<void(const World&)> check = nullptr;
};

void PrintTo(const OutsideCase& c, std::ostream* os) { *os << c.name; }

std::vector<OutsideCase> outside_cases() {
  return {
      {"nothing", [](const World&) {}, true},
      {"the_target_branch_moved", [](const World& w) { w.git({"branch", "-f", "topic", "topic~1"}); }, false},
      {"a_staged_edit_where_the_checkout_writes",
       [](const World& w) {
         w.write("script.sh", "#!/bin/sh\necho staged from a terminal\n");
         w.git({"add", "script.sh"});
       },
       false,
       [](const World& w) {
         EXPECT_EQ(w.git({"show", ":script.sh"}), "#!/bin/sh\necho staged from a terminal\n");
       }},
      {"an_untracked_file_where_the_target_adds_one", [](const World& w) { w.write("topic.txt", "mine\n"); }, false,
       [](const World& w) { EXPECT_EQ(kovra_testing::read_file(w.repo() / "topic.txt"), "mine\n"); }},
      // An unstaged deletion where the checkout writes is a local change
      // in its way, which the plan did not show.
      {"the_file_of_a_written_path_removed", [](const World& w) { fs::remove(w.repo() / "script.sh"); }, false,
       [](const World& w) { EXPECT_FALSE(fs::exists(w.repo() / "script.sh")); }},
  };
}

class SwitchAfterOutsideChange : public testing::TestWithParam<OutsideCase> {};

TEST_P(SwitchAfterOutsideChange, RunsOnlyAgainstWhatItMeets) {
  const OutsideCase& c = GetParam();
  World w = World::copy();
  Harness h(w);
  const std::string main_head = w.rev("HEAD");
  const std::string planned_target = w.rev("topic");

  auto preview = h.plan(T::SwitchBranch, {{"ref", "topic"}});
  ASSERT_TRUE(preview) << preview.error().debug_string();
  ASSERT_EQ(preview->risk_level, RiskLevel::Caution) << "nothing in the way at planning";
  c.change(w);
  auto done = h.execute(*preview->operation_id, h.git());

  if (c.runs) {
    ASSERT_TRUE(done) << done.error().debug_string();
    EXPECT_EQ(done->status, OperationStatus::Succeeded) << joined_results(*done);
    EXPECT_EQ(w.rev("HEAD"), w.rev("topic"));
  } else {
    EXPECT_TRUE(!done || done->status != OperationStatus::Succeeded);
    EXPECT_EQ(w.rev("HEAD"), main_head) << "the checkout ran against a changed repository";
    EXPECT_EQ(chomp(w.git({"symbolic-ref", "HEAD"})), "refs/heads/main");
  }
  EXPECT_TRUE(w.rev("HEAD") != planned_target || w.rev("topic") == planned_target)
      << "HEAD went where the plan read the target, not where it is";
  if (c.check) c.check(w);
}

// Where HEAD went is judged from the reading taken after the run's
// commands: a hook that moves it on during the checkout shows there.
TEST(SwitchChecks, SeeWhereHeadIsAfterTheCommandsNotWhereItWasSent) {
  World w = World::copy();
  const fs::path hook = w.repo() / ".git" / "hooks" / "post-checkout";
  w.write(".git/hooks/post-checkout",
          "#!/bin/sh\n[ -n \"$MOVED_ON\" ] && exit 0\nMOVED_ON=1 git checkout -q --detach HEAD~1\n");
  fs::permissions(hook, fs::perms::owner_all);
  Harness h(w);
  const std::string target = w.rev("topic");

  auto preview = h.plan(T::SwitchBranch, {{"ref", "topic"}});
  ASSERT_TRUE(preview) << preview.error().debug_string();
  auto done = h.execute(*preview->operation_id, h.git());
  ASSERT_TRUE(done) << done.error().debug_string();
  EXPECT_NE(done->status, OperationStatus::Succeeded) << joined_results(*done);
  bool head_check_failed = false;
  for (const auto& result : done->validation_results) {
    if (result.description.ends_with(" moved to " + target.substr(0, 7))) head_check_failed = !result.passed;
  }
  EXPECT_TRUE(head_check_failed) << joined_results(*done);
}

INSTANTIATE_TEST_SUITE_P(Switch, SwitchAfterOutsideChange, testing::ValuesIn(outside_cases()),
                         [](const testing::TestParamInfo<OutsideCase>& info) { return info.param.name; });

}  // namespace
}  // namespace undo_test
