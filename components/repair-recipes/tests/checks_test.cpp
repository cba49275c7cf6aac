// Preconditions judged on evidence, and the binding of a recovery's branch
// name and tip into git arguments.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "repair_recipes/runner.hpp"

namespace {

using repair_engine::evidence::EvidencePack;
using repair_engine::runner::Check;
using repair_engine::runner::FlightCapture;

// Judges recipe preconditions on evidence built by hand, then checks how a branch name and tip get
// into git arguments. Each row of the first table starts from the healthy pack made here, changes
// it, and compares the full list of condition texts and results. The second table covers the
// replacing of <name> and <tip>. The last test covers where those two values come from: the flight
// fields of the run context if set, otherwise a branch that the reflog knows but that has no ref.
EvidencePack healthy_pack() {
  EvidencePack pack;
  pack.head_content = "ref: refs/heads/main";
  pack.head_oid = std::string(40, 'a');
  pack.index.present = true;
  pack.index.signature_ok = true;
  pack.index.checksum_ok = true;
  pack.index.version = 2;
  return pack;
}

// The content is the object id itself, as in a loose ref file that points straight at a commit.
// Fields not set here keep their defaults.
repair_engine::evidence::RefEvidence ref(std::string name, std::string oid) {
  repair_engine::evidence::RefEvidence r;
  r.name = std::move(name);
  r.content = std::move(oid);
  r.source = "loose";
  return r;
}

struct PreconditionCase {
  std::string name;
  std::string recipe;
  // Edits the healthy pack in place; a row with an empty body tests the healthy state itself.
  std::function<void(EvidencePack&)> damage;
  std::vector<Check> expected;
  // Defaulted and placed last so that a row without a flight capture can leave it out. It is
  // handed over next to the evidence, not inside it.
  std::optional<FlightCapture> flight = std::nullopt;
};

class Preconditions : public ::testing::TestWithParam<PreconditionCase> {};

TEST_P(Preconditions, Evaluated) {
  const auto& c = GetParam();
  EvidencePack pack = healthy_pack();
  c.damage(pack);
  auto def = repair_recipes::find(c.recipe);
  ASSERT_TRUE(def.has_value());
  // Order and wording count as well as the results, since whole vectors are compared.
  EXPECT_EQ(repair_engine::runner::evaluate_preconditions(*def, pack, c.flight), c.expected);
}

// These texts must match the catalogue's condition texts letter for letter.
const std::string kIndexText = "The index is unreadable or fails its checksum";
const std::string kHeadText = "HEAD resolves to a commit (or the repo is empty)";
const std::string kNoOpText = "No merge/rebase is in progress";
const std::string kTipText = "The tip oid is known (reflog or flight event) and verifies";
const std::string kNoBranchText = "No branch with the same name currently exists";

// The lambda at the end turns each row's name into part of the test name, so names must be unique
// and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, Preconditions,
    ::testing::Values(
        PreconditionCase{"healthyIndexIsNotRepaired", "repair-index-rebuild", [](EvidencePack&) {},
                         {{kIndexText, false}, {kHeadText, true}, {kNoOpText, true}}},
        PreconditionCase{"badChecksumDuringMerge", "repair-index-rebuild",
                         [](EvidencePack& p) {
                           // The marker makes the third condition false while the bad checksum
                           // makes the first true. Each condition gets its own answer, and one
                           // that fails does not cut the list short.
                           p.index.checksum_ok = false;
                           p.op_markers = {"MERGE_HEAD"};
                         },
                         {{kIndexText, true}, {kHeadText, true}, {kNoOpText, false}}},
        PreconditionCase{"truncatedIndexInEmptyRepo", "repair-index-rebuild",
                         [](EvidencePack& p) {
                           // The checksum flag is still true from the healthy pack, so truncation
                           // alone is enough to call the index unreadable. HEAD still names
                           // refs/heads/main but has no commit, which is how an empty repository
                           // looks, so the second condition holds.
                           p.index.truncated = true;
                           p.head_oid.reset();
                         },
                         {{kIndexText, true}, {kHeadText, true}, {kNoOpText, true}}},
        PreconditionCase{"missingIndexNoHead", "repair-index-rebuild",
                         [](EvidencePack& p) {
                           // A missing index counts as one to rebuild. With both the commit and
                           // the content of HEAD gone, the repository no longer passes as an empty
                           // one, and the second condition fails.
                           p.index = {};
                           p.head_oid.reset();
                           p.head_content.reset();
                         },
                         {{kIndexText, true}, {kHeadText, false}, {kNoOpText, true}}},
        PreconditionCase{"lockWithLiveGit", "stale-lock-quarantine",
                         [](EvidencePack& p) {
                           // The lock meets the first condition and the live process breaks the
                           // second, so the lock's presence alone does not clear the recipe to
                           // run.
                           p.locks.push_back({"index.lock", 10});
                           p.live_git_process = true;
                         },
                         {{"The lock file exists", true}, {"No git process works in this repository", false}}},
        PreconditionCase{"mergeMarkerMustBeExact", "interrupted-merge-recovery",
                         [](EvidencePack& p) { p.op_markers = {"MERGE_HEAD.bak", "CHERRY_PICK_HEAD"}; },
                         {{"MERGE_HEAD exists (merge in progress)", false}}},
        PreconditionCase{"rebaseState", "interrupted-rebase-recovery",
                         [](EvidencePack& p) { p.rebase_dir = "rebase-apply"; },
                         {{"rebase-merge/ or rebase-apply/ state exists", true}}},
        PreconditionCase{"deletedBranchFromReflog", "deleted-branch-recovery",
                         [](EvidencePack& p) {
                           // main has a reflog tip and a ref, so it is not deleted. gone has a tip
                           // but no ref, which gives a known tip and a free name, and both
                           // conditions hold.
                           p.refs.push_back(ref("refs/heads/main", std::string(40, 'a')));
                           p.reflog_tips = {{"refs/heads/main", std::string(40, 'a')},
                                            {"refs/heads/gone", std::string(40, 'b')}};
                         },
                         {{kTipText, true}, {kNoBranchText, true}}},
        PreconditionCase{"flightRefStillExists", "deleted-branch-recovery",
                         [](EvidencePack& p) { p.refs.push_back(ref("refs/heads/back", std::string(40, 'c'))); },
                         {{kTipText, true}, {kNoBranchText, false}},
                         FlightCapture{"refs/heads/back", std::string(40, 'c')}},
        PreconditionCase{"nothingToRecover", "deleted-branch-recovery", [](EvidencePack&) {},
                         {{kTipText, false}, {kNoBranchText, true}}},
        PreconditionCase{"detachedButAnchored", "detached-head-preservation",
                         [](EvidencePack& p) { p.head_detached = true; },
                         {{"HEAD is detached", true},
                          {"The detached tip has commits not reachable from any branch", false}}},
        PreconditionCase{"movedWorktreeOnlyFirstCondition", "moved-worktree-repair",
                         [](EvidencePack& p) {
                           // Only the path is filled in; the defaults of the other fields already
                           // describe a worktree that is no longer there.
                           repair_engine::evidence::WorktreeEvidence w;
                           w.path = "/gone";
                           p.worktrees.push_back(w);
                         },
                         {{"A registered worktree's recorded path no longer exists", true}}},
        PreconditionCase{"upstreamResolves", "invalid-upstream-repair",
                         [](EvidencePack& p) { p.upstreams.push_back({"refs/heads/main", "refs/remotes/o/main", true}); },
                         {{"The configured upstream does not resolve", false}}}),
    [](const auto& info) { return info.param.name; });

struct BindCase {
  std::string name;
  // An empty optional leaves its placeholder standing in the arguments.
  std::optional<std::string> bound_name;
  std::optional<std::string> bound_tip;
  std::vector<std::string> expected;
};

class BindArgv : public ::testing::TestWithParam<BindCase> {};

TEST_P(BindArgv, Binds) {
  const auto& c = GetParam();
  // The same arguments serve each row: "branch" and "--" must pass through, and <other> must
  // survive because it is not a known placeholder.
  EXPECT_EQ(repair_engine::runner::bind_argv({"branch", "<name>", "<tip>", "--", "<other>"}, c.bound_name,
                                             c.bound_tip),
            c.expected);
}

// Only a leading refs/heads/ is cut: refs/heads/feature/x becomes feature/x with its inner slash
// kept. The bare prefix would leave an empty name, so it stays whole, and so does a ref outside
// refs/heads/.
INSTANTIATE_TEST_SUITE_P(
    Table, BindArgv,
    ::testing::Values(
        BindCase{"stripsHeadsPrefix", "refs/heads/feature/x", "abc", {"branch", "feature/x", "abc", "--", "<other>"}},
        BindCase{"bareHeadsPrefixKept", "refs/heads/", "abc", {"branch", "refs/heads/", "abc", "--", "<other>"}},
        BindCase{"otherRefKept", "refs/tags/v1", std::nullopt, {"branch", "refs/tags/v1", "<tip>", "--", "<other>"}},
        BindCase{"nothingBound", std::nullopt, std::nullopt, {"branch", "<name>", "<tip>", "--", "<other>"}}),
    [](const auto& info) { return info.param.name; });

TEST(BoundBranch, FlightCaptureWinsOverReflogCandidates) {
  EvidencePack pack = healthy_pack();
  pack.refs.push_back(ref("refs/heads/main", std::string(40, 'a')));
  // Both branches have a reflog tip, but main also has a ref, so old is the single candidate.
  pack.reflog_tips = {{"refs/heads/main", std::string(40, 'a')}, {"refs/heads/old", std::string(40, 'b')}};
  EXPECT_EQ(repair_engine::runner::deleted_branch_candidates(pack),
            (std::vector<repair_engine::evidence::TextPair>{{"refs/heads/old", std::string(40, 'b')}}));

  // With no flight fields set, name and tip both come from the reflog candidate.
  repair_engine::runner::RunContext context;
  auto [name, tip] = repair_engine::runner::bound_branch(context, pack);
  EXPECT_EQ(name, "refs/heads/old");
  EXPECT_EQ(tip, std::string(40, 'b'));

  // Name and tip are chosen separately, so setting the ref alone replaces the name alone.
  context.flight_ref = "refs/heads/flown";
  auto [flight_name, flight_tip] = repair_engine::runner::bound_branch(context, pack);
  EXPECT_EQ(flight_name, "refs/heads/flown");
  EXPECT_EQ(flight_tip, std::string(40, 'b'));  // the tip still comes from the reflog when the flight has none
}

}  // namespace
