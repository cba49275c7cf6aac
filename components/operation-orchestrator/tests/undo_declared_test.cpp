// The undo suite's edges: deletions the checkpoint could not undo are
// refused unless the preview named them and the request accepted the loss,
// and the operation types that cannot be undone say so in their preview.

#include <gtest/gtest.h>

#include "restore/loss_check.hpp"
#include "undo_fixture.hpp"

namespace undo_test {
namespace {

using git_domain::operations::CapsuleType;
using T = OperationType;

// Finds the precondition by a phrase that stands in both the refusing and the accepting sentence,
// so one helper serves both previews. It returns a copy of the first match, or nothing if no
// deletion is in question.
std::optional<git_domain::operations::Precondition> loss_line(const OperationPreview& preview) {
  for (const auto& p : preview.preconditions) {
    if (p.description.find("cannot be kept by the checkpoint") != std::string::npos) return p;
  }
  return std::nullopt;
}

struct GuardCase {
  std::string name;
  T type;
  Params params;
  // Written exactly as the preview prints it, names separated by a comma and a space, because it
  // is compared as text and also counted.
  std::string listed;  // the files the preview names
};

void PrintTo(const GuardCase& c, std::ostream* os) { *os << c.name; }

class LossGuard : public testing::TestWithParam<GuardCase> {};

// The same request is tried three ways: without acceptance, where execution is refused; with it,
// where the preview counts the loss as accepted; and with it after another file has outgrown the
// archive, where the accepted plan no longer holds.
TEST_P(LossGuard, RefusesWhatTheCheckpointCannotKeepUntilTheLossIsAccepted) {
  const GuardCase& c = GetParam();
  World w = World::copy();
  Harness h(w);
  const Snapshot before = snapshot(w);

  // The plan itself succeeds. The loss is shown as an unmet precondition, and only the execution
  // is turned away.
  auto refused = h.plan(c.type, c.params);
  ASSERT_TRUE(refused) << refused.error().debug_string();
  const auto line = loss_line(*refused);
  ASSERT_TRUE(line);
  EXPECT_FALSE(line->satisfied);
  EXPECT_EQ(refused->loss_acceptance, git_domain::operations::LossAcceptance::Required);
  // One more than the number of commas: "big.bin, build/out.o, notes.o" has two commas and so
  // three files. A listed name must not contain a comma, and the list must not be empty.
  const std::size_t count = static_cast<std::size_t>(std::ranges::count(c.listed, ',')) + 1;
  EXPECT_EQ(line->description,
            std::to_string(count) + " file(s) to delete cannot be kept by the checkpoint (ignored, over the archive's "
                                    "size limits or unnameable): " +
                c.listed + ". Set acceptUnrecoverableLoss to delete them anyway.");
  auto blocked = h.execute(*refused->operation_id, h.git());
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().what_happened(), "Precondition failed: " + line->description + ".");
  EXPECT_EQ(describe(before, snapshot(w), {}), "") << "nothing was deleted";

  // Only the acceptance is added to the original parameters, so any difference between the two
  // previews comes from it.
  Params accepting = c.params;
  accepting["acceptUnrecoverableLoss"] = "true";
  auto accepted = h.plan(c.type, accepting);
  ASSERT_TRUE(accepted) << accepted.error().debug_string();
  ASSERT_TRUE(loss_line(*accepted));
  EXPECT_TRUE(loss_line(*accepted)->satisfied);
  EXPECT_EQ(accepted->loss_acceptance, git_domain::operations::LossAcceptance::Accepted);
  EXPECT_TRUE(loss_line(*accepted)->description.ends_with("and their loss was accepted: " + c.listed));

  // A file beyond the archive that appears after the preview was not
  // accepted: the plan no longer matches what the user saw.
  fs::resize_file(w.repo() / "tool.sh", checkpoint_store::kUntrackedFileCap + 1);
  // The accepted plan named only the files listed for the case. With tool.sh now one byte over the
  // cap, the loss is larger than the one accepted, so the old operation id must not run.
  auto stale = h.execute(*accepted->operation_id, h.git());
  ASSERT_FALSE(stale);
  EXPECT_TRUE(stale.error().what_happened().ends_with(" Review and confirm a new plan before executing."))
      << stale.error().what_happened();
  // The refusal says in a field, not only in its sentence, that the plan changed.
  ASSERT_TRUE(stale.error().details());
  // A missing key yields an empty string here, which fails the comparison instead of throwing.
  EXPECT_EQ(stale.error().details()->value("reason", ""), operation_orchestrator::kPreviewChanged);
  // The loss of big.bin had been accepted, yet it must still be there: a stale plan is refused as
  // a whole, not carried out for the part that was agreed.
  EXPECT_TRUE(fs::exists(w.repo() / "big.bin"));
}

// The discard case names two paths but lists one, which shows that a file the checkpoint can keep
// is not reported as a loss.
INSTANTIATE_TEST_SUITE_P(
    Deletions, LossGuard,
    testing::Values(GuardCase{"clean", T::Clean, {}, "big.bin"},
                    GuardCase{"clean_with_ignored_files", T::Clean, {{"includeIgnored", "true"}},
                              "big.bin, build/out.o, notes.o"},
                    GuardCase{"discard_of_a_new_file_over_the_cap", T::Discard, {{"paths", "big.bin,tool.sh"}},
                              "big.bin"}),
    [](const testing::TestParamInfo<GuardCase>& info) { return info.param.name; });

// Calls the check made against an existing checkpoint directly, without a plan, to cover files
// that change after the checkpoint was taken. The commands are built but never run.
TEST(LossGuardAtExecution, AFileTheCheckpointDoesNotHoldIsNeverDeleted) {
  World w = World::copy();
  Harness h(w);
  // This file is over the archive's limit and would be listed as well. Removing it leaves just the
  // two files written after the checkpoint.
  fs::remove(w.repo() / "big.bin");
  const std::string capsule = h.capsule(CapsuleType::Standard);
  // Written after the capsule: the archive does not hold it.
  w.write("late.txt", "after the checkpoint\n");
  // Unlike late.txt, this file was there when the checkpoint was taken, so its name alone proves
  // nothing: the check has to notice that the content is no longer what was archived.
  w.write("nested/deeper/n.txt", "changed after the checkpoint\n");
  auto commands = operation_orchestrator::commands::build_commands(h.git(), T::Clean, {});
  ASSERT_TRUE(commands);
  auto checked = operation_orchestrator::restore::check_deletions_against_checkpoint(
      h.o().checkpoints(), h.git(), h.repository_id(), capsule, {}, *commands);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().what_happened(),
            "2 file(s) would be deleted that the safety checkpoint could not keep: late.txt, nested/deeper/n.txt. "
            "Nothing was deleted. Review them, or plan again and accept their loss.");
  // Accepting the loss covers only what a preview could have shown: these
  // two would have been archived, so the acceptance does not reach them.
  auto accepted = operation_orchestrator::restore::check_deletions_against_checkpoint(
      h.o().checkpoints(), h.git(), h.repository_id(), capsule, {{"acceptUnrecoverableLoss", "true"}}, *commands);
  // The acceptance changes the wording of the refusal but not its outcome.
  ASSERT_FALSE(accepted);
  EXPECT_TRUE(accepted.error().what_happened().ends_with(
      "They were not listed in the preview that accepted the loss; plan the operation again."));
}

// ---- types that cannot be undone --------------------------------------------------------

struct DeclaredCase {
  std::string name;
  T type;
  std::function<Params(const World&)> params;
};

void PrintTo(const DeclaredCase& c, std::ostream* os) { *os << c.name; }

class NotUndoable : public testing::TestWithParam<DeclaredCase> {};

// Only the preview is made and nothing is executed, so the user learns that there is no undo
// before deciding to go ahead.
TEST_P(NotUndoable, SaysSoInItsPreview) {
  const DeclaredCase& c = GetParam();
  World w = World::copy();
  Harness h(w);
  auto preview = h.plan(c.type, c.params(w));
  ASSERT_TRUE(preview) << preview.error().debug_string();
  EXPECT_FALSE(preview->rollback_plan.available);
  // Stops the test when there are no limitations, because the next line dereferences them. That
  // line then rejects an explanation that is present but blank.
  ASSERT_TRUE(preview->rollback_plan.limitations);
  EXPECT_FALSE(preview->rollback_plan.limitations->empty());
}

INSTANTIATE_TEST_SUITE_P(
    Types, NotUndoable,
    testing::Values(
        DeclaredCase{"remote_set_url", T::RemoteSetUrl,
                     [](const World& w) { return Params{{"name", "origin"}, {"url", w.origin().string()}}; }},
        DeclaredCase{"remote_remove", T::RemoteRemove, [](const World&) { return Params{{"name", "origin"}}; }},
        DeclaredCase{"remote_branch_delete", T::RemoteBranchDelete,
                     [](const World&) { return Params{{"branch", "topic"}}; }},
        DeclaredCase{"worktree_remove", T::WorktreeRemove,
                     [](const World& w) { return Params{{"path", w.wt().string()}, {"force", "true"}}; }},
        DeclaredCase{"worktree_prune", T::WorktreePrune, [](const World&) { return Params{}; }}),
    [](const testing::TestParamInfo<DeclaredCase>& info) { return info.param.name; });

}  // namespace
}  // namespace undo_test
