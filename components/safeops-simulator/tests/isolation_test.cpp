// Every rehearsal, whatever its outcome, leaves the user's repository
// exactly as it found it: refs, HEAD, index bytes, worktrees, stash, working
// tree, reflog and configuration; and leaves the sandbox root empty.

#include "sim_fixture.hpp"

namespace sim_test {
namespace {

struct IsolationCase {
  std::string name;
  OperationType type;
  Params params;  // "<id>" tokens are replaced by scenario ids
  std::optional<SimulationConfidence> confidence;  // none: the rehearsal fails
  std::string error_code;                          // when it fails
};

void PrintTo(const IsolationCase& c, std::ostream* os) { *os << c.name; }

class RehearsalIsolation : public ::testing::TestWithParam<IsolationCase> {};

TEST_P(RehearsalIsolation, LeavesTheUserRepositoryUnchanged) {
  const IsolationCase& c = GetParam();
  kovra_testing::TempDir other("kovra-sim-wt");
  Scenario s = busy_scenario(other);
  for (auto [key, value] : c.params) {
    for (const auto& [token, id] : s.ids) {
      if (value == "<" + token + ">") value = id;
    }
    s.params[key] = value;
  }
  const RepoSnapshot before = snapshot(*s.repo);
  auto result = s.simulate(c.type);
  const RepoSnapshot after = snapshot(*s.repo);

  expect_same(before, after);
  EXPECT_TRUE(empty_dir(s.sandbox_root())) << "the sandbox root still holds files";
  if (c.confidence) {
    ASSERT_TRUE(result.has_value()) << result.error().code() << " " << result.error().what_happened();
    EXPECT_EQ(result->simulation_confidence, *c.confidence);
  } else {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code(), c.error_code);
  }
}

using T = OperationType;
using C = SimulationConfidence;

INSTANTIATE_TEST_SUITE_P(
    AllRoads, RehearsalIsolation,
    ::testing::Values(
        IsolationCase{"MergeClean", T::Merge, {{"ref", "clean-side"}}, C::Deterministic, ""},
        IsolationCase{"MergeConflict", T::Merge, {{"ref", "conflict-side"}}, C::Deterministic, ""},
        IsolationCase{"MergeUnknownRef", T::Merge, {{"ref", "no-such-branch"}}, std::nullopt, "KVR-OPERATION-0002"},
        IsolationCase{"CherryPickClean", T::CherryPick, {{"oids", "<s1>"}}, C::Deterministic, ""},
        IsolationCase{"CherryPickConflict", T::CherryPick, {{"oids", "<k1>"}}, C::Deterministic, ""},
        IsolationCase{"Revert", T::Revert, {{"oids", "<m1>"}}, C::Deterministic, ""},
        IsolationCase{"ResetHard", T::Reset, {{"mode", "hard"}, {"target", "<c1>"}}, C::Deterministic, ""},
        IsolationCase{"ResetSoft", T::Reset, {{"mode", "soft"}, {"target", "<c2>"}}, C::Deterministic, ""},
        IsolationCase{"ResetUnknownTarget", T::Reset, {{"target", "no-such-commit"}}, std::nullopt,
                      "KVR-GIT-RUNTIME-0003"},
        IsolationCase{"RebaseClean", T::Rebase, {{"onto", "clean-side"}}, C::Deterministic, ""},
        IsolationCase{"RebaseConflict", T::Rebase, {{"onto", "conflict-side"}}, C::Deterministic, ""},
        IsolationCase{"RebaseUnknownOnto", T::Rebase, {{"onto", "no-such-base"}}, std::nullopt,
                      "KVR-OPERATION-0002"},
        IsolationCase{"Pull", T::Pull, {}, C::High, ""},
        IsolationCase{"Push", T::Push, {}, C::High, ""},
        IsolationCase{"ForcePush", T::ForcePush, {{"ref", "clean-side"}}, C::High, ""},
        IsolationCase{"Discard", T::Discard, {{"paths", "b.txt"}}, C::Deterministic, ""},
        IsolationCase{"Commit", T::Commit, {{"message", "m"}}, C::Deterministic, ""}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace sim_test
