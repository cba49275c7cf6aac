// Postcondition validation on real repositories: the checks every type gets,
// the per-type promises, the commit checks and the conflict stop.

#include <gtest/gtest.h>

#include "orchestrator/postconditions.hpp"
#include "orchestrator_fixture.hpp"

namespace orchestrator_test {
namespace {

using operation_orchestrator::exec::validate_postconditions;
using git_domain::operations::RefMovement;
using git_domain::operations::ValidationResult;

// Every test starts on a branch with two commits, runs git directly to put the repository in the
// state some operation would leave, and then asks the validator for its verdict. No operation is
// planned or executed here, so a failing row usually means the test left out the step the
// operation type promises.
class Postconditions : public testing::Test {
 protected:
  Harness h;
  std::string c1;
  // Stands for the commit an operation has just made, with c1 as the HEAD before it. SetUp gives
  // the two different file contents, so their trees differ and a tree check can tell them apart.
  std::string c2;

  void SetUp() override {
    c1 = h.repo.commit_file("a.txt", "one\n", "first");
    c2 = h.repo.commit_file("a.txt", "two\n", "second");
  }

  // Builds a fresh transaction in `last` and returns the validator's overall status with its rows.
  // The transaction is a member rather than a local because the validator also writes into it, and
  // some tests read the resulting ref ids afterwards.
  std::pair<OperationStatus, std::vector<ValidationResult>> check(OperationType type, Params params,
                                                                  std::vector<RefMovement> planned = {}) {
    last = OperationTransaction{};
    last.type = type;
    // The parameters are moved here, so the observations below have to be read from the
    // transaction and no longer from `params`.
    last.input_parameters = std::move(params);
    // The cases name what the engine would have read (the HEAD a commit
    // was made on, its tree, the stash entry) among the parameters, as
    // journal rows of the older shape kept it; it is read as from such a row.
    last.observations = git_domain::operations::Observations::from_parameters(last.input_parameters);
    // Copied rather than moved, because the same movements are passed to the validator on the next
    // line.
    last.affected_refs = planned;
    return validate_postconditions(h.git(), last, planned);
  }

  // Holds the transaction of the latest check only; a second call within one test replaces it,
  // including any ref ids filled in by the first.
  OperationTransaction last;
};

// Matches the description and the verdict together. Asking for `false` therefore demands that the
// check was reported and failed; a check that was never reported does not satisfy it.
bool has(const std::vector<ValidationResult>& results, const std::string& description, bool passed) {
  return std::ranges::find(results, ValidationResult{description, passed}) != results.end();
}

TEST_F(Postconditions, AVerifiedCommitPassesEveryCheckAndRecordsItsNewHead) {
  auto [status, results] = check(OperationType::Commit, {{"beforeHead", c1}, {"expectedTree", h.rev("HEAD^{tree}")}},
                                 {{"refs/heads/main", c1, std::nullopt}});
  EXPECT_EQ(status, OperationStatus::Succeeded);
  // Comparing the whole list pins the order and the number of rows as well as their verdicts, so
  // adding, dropping or moving a commit check fails here.
  EXPECT_EQ(results, (std::vector<ValidationResult>{
                         {"HEAD resolves to a commit", true},
                         {"Index and worktree state parse cleanly", true},
                         {"HEAD moved to a new commit object", true},
                         {"The new commit has exactly the previous HEAD as its parent", true},
                         {"HEAD and main point to the resulting commit", true},
                         {"The committed tree matches the submitted index", true},
                     }));
  // The planned movement carried no resulting id. The validator filled it in with the commit that
  // HEAD and main now share.
  EXPECT_EQ(last.affected_refs.at(0).after, c2);
}

TEST_F(Postconditions, ACommitWithTheWrongTreeRequiresIntervention) {
  // `HEAD^^{tree}` is the tree of HEAD's parent, which holds "one", while the commit being checked
  // holds "two". The parent given is still right, so the tree is what differs from the passing
  // case above.
  auto [status, results] = check(OperationType::Commit, {{"beforeHead", c1}, {"expectedTree", h.rev("HEAD^^{tree}")}},
                                 {{"refs/heads/main", c1, std::nullopt}});
  EXPECT_EQ(status, OperationStatus::RequiresIntervention);
  EXPECT_TRUE(has(results, "The committed tree matches the submitted index", false));
}

TEST_F(Postconditions, ACommitCheckedAgainstADetachedHeadFailsTheBranchCheckAndKeepsTheRef) {
  // Detaching moves nothing: HEAD and main both still name c2. The branch check must therefore
  // fail because HEAD is no longer attached to main, not because the ids differ, and the
  // movement's resulting id stays empty.
  h.repo.git({"checkout", "-q", "--detach"});
  auto [status, results] =
      check(OperationType::Commit, {{"beforeHead", c1}}, {{"refs/heads/main", c1, std::nullopt}});
  EXPECT_EQ(status, OperationStatus::RequiresIntervention);
  EXPECT_TRUE(has(results, "HEAD and main point to the resulting commit", false));
  EXPECT_FALSE(last.affected_refs.at(0).after);
}

// With no original parents to compare against, the parent check is reported as failed rather than
// skipped, so missing data cannot pass for a verified amend.
TEST_F(Postconditions, AnAmendWithoutItsParentListCannotBeVerified) {
  auto [status, results] = check(OperationType::Amend, {}, {{"refs/heads/main", c2, std::nullopt}});
  EXPECT_EQ(status, OperationStatus::RequiresIntervention);
  EXPECT_TRUE(has(results, "The amended commit preserves the complete original parent set", false));
}

TEST_F(Postconditions, RefMovementsComparePeeledTagsByTheirFullId) {
  // An annotated tag is an object with its own id, so refs/tags/v1 does not hold c1 directly. The
  // row passes only if the tag is followed to its commit; the seven characters serve just for the
  // description.
  h.repo.git({"tag", "-a", "-m", "release", "v1", c1});
  auto [status, results] =
      check(OperationType::TagCreate, {}, {{"refs/tags/v1", std::nullopt, c1}, {"refs/tags/gone", std::nullopt, c2}});
  EXPECT_TRUE(has(results, "tag v1 resolves to " + c1.substr(0, 7), true));
  EXPECT_TRUE(has(results, "tag gone resolves to " + c2.substr(0, 7), false));
  EXPECT_EQ(status, OperationStatus::RequiresIntervention);
}

TEST_F(Postconditions, StageAcceptsADirectoryAndAFileBackAtItsCommittedContent) {
  h.repo.write("dir/x.txt", "x\n");
  h.repo.write("dir/sub/y.txt", "y\n");
  h.repo.git({"add", "dir"});
  // a.txt is unchanged since the second commit, so it has no staged entry at all, yet it is
  // accepted beside the directory. The paths are given here as a comma-separated list, while the
  // ManyPaths cases pass a JSON array.
  auto [staged_status, staged] = check(OperationType::Stage, {{"paths", "dir,a.txt"}});
  EXPECT_EQ(staged_status, OperationStatus::Succeeded);
  EXPECT_TRUE(has(staged, "Every requested path is present in the staged index", true));
  EXPECT_FALSE(has(staged, "HEAD resolves to a commit", true)) << "stage has no HEAD check";

  h.repo.write("dir/x.txt", "changed after staging\n");
  auto [stale_status, stale] = check(OperationType::Stage, {{"paths", "dir"}});
  EXPECT_EQ(stale_status, OperationStatus::Succeeded) << "dir/sub/y.txt is staged, so the directory has staged entries";
  h.repo.write("untracked.txt", "u\n");
  auto [missing_status, missing] = check(OperationType::Stage, {{"paths", "untracked.txt"}});
  EXPECT_EQ(missing_status, OperationStatus::RequiresIntervention);
  EXPECT_TRUE(has(missing, "Every requested path is present in the staged index", false));
}

TEST_F(Postconditions, UnstageAndDiscardCompareExactPaths) {
  // The edit is left in place, as if the discard had done nothing. Adding it below moves the same
  // change into the index, which is what the unstage check must then object to.
  h.repo.write("a.txt", "dirty\n");
  auto [discard_status, discard] = check(OperationType::Discard, {{"paths", "a.txt"}});
  EXPECT_TRUE(has(discard, "Every requested path no longer has unstaged or untracked changes", false));
  EXPECT_EQ(discard_status, OperationStatus::RequiresIntervention);
  h.repo.git({"add", "a.txt"});
  auto [unstage_status, unstage] = check(OperationType::Unstage, {{"paths", "a.txt"}});
  EXPECT_TRUE(has(unstage, "Every requested path no longer has staged changes", false));
}

// The path checks give the same verdicts whether the request names a few
// paths (a status limited to them) or more than git matches quickly (the
// whole tree's status, looked up by path).
struct ManyPathsCase {
  // Used in the trace and, with other characters turned into underscores, in the generated test
  // name, so two cases must still differ after that replacement.
  const char* name;
  OperationType type;
  std::vector<std::string> requested;  // besides the padding files
  bool passes;
};

class ManyPaths : public Postconditions, public testing::WithParamInterface<std::tuple<ManyPathsCase, int>> {};

TEST_P(ManyPaths, PathChecksAgreeForFewAndManyPaths) {
  const auto& [c, padding] = GetParam();
  SCOPED_TRACE(c.name);
  // Committed files the request may pad itself with, all staged changed.
  std::vector<std::string> paths = c.requested;
  for (int i = 0; i < padding; ++i) {
    const std::string path = "pad/f" + std::to_string(i) + ".txt";
    h.repo.write(path, "p\n");
    paths.push_back(path);
  }
  // Without padding the folder does not exist, and `git add` fails on a path that matches nothing.
  if (padding > 0) h.repo.git({"add", "pad"});
  // "dir-x" and "dir.x" sort between "dir" and "dir/...": a staged sibling
  // must not count for "dir".
  h.repo.write("dir-x", "sibling\n");
  h.repo.write("dir.x", "sibling\n");
  h.repo.git({"add", "dir-x", "dir.x"});
  h.repo.write("dir/in.txt", "in\n");  // untracked
  h.repo.write("b.txt", "b\n");
  h.repo.git({"add", "b.txt"});
  // Commits everything added so far, padding and siblings included. The padding is then clean and
  // satisfies each of the three path checks, so the verdict depends on the case's own paths alone.
  h.repo.git({"commit", "-qm", "b"});
  // Leaves b.txt as a staged deletion and renamed.txt as a staged addition. A stage request naming
  // both must pass although b.txt is in neither the index nor the folder any more.
  h.repo.git({"mv", "b.txt", "renamed.txt"});  // a staged rename
  h.repo.write("a.txt", "dirty\n");             // unstaged
  std::string json = "[";
  // Gives, for example, ["dir-x","dir.x"]. Nothing is escaped, which holds as long as no case uses
  // a path with a quote or a backslash.
  for (std::size_t i = 0; i < paths.size(); ++i) json += (i ? ",\"" : "\"") + paths[i] + "\"";
  json += "]";
  auto [status, results] = check(c.type, {{"paths", json}});
  EXPECT_EQ(status, c.passes ? OperationStatus::Succeeded : OperationStatus::RequiresIntervention);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ManyPaths,
    testing::Combine(
        testing::Values(ManyPathsCase{"staged siblings, untracked folder", OperationType::Stage, {"dir"}, false},
                        ManyPathsCase{"staged siblings themselves", OperationType::Stage, {"dir-x", "dir.x"}, true},
                        ManyPathsCase{"both sides of a staged rename", OperationType::Stage, {"b.txt", "renamed.txt"},
                                      true},
                        ManyPathsCase{"an unstaged file", OperationType::Stage, {"a.txt"}, false},
                        ManyPathsCase{"unstage what is still staged", OperationType::Unstage, {"renamed.txt"}, false},
                        ManyPathsCase{"unstage a file only changed", OperationType::Unstage, {"a.txt"}, true},
                        ManyPathsCase{"discard a dirty file", OperationType::Discard, {"a.txt"}, false},
                        ManyPathsCase{"discard a file only staged", OperationType::Discard, {"renamed.txt"}, true}),
        testing::Values(0, 100)),
    [](const auto& info) {
      std::string name = std::get<0>(info.param).name;
      for (char& ch : name) {
        // GoogleTest accepts only letters, digits and underscores here. The cast matters because
        // `isalnum` is undefined for negative values, which a plain char can hold.
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      // The padding count keeps the two runs of a case apart, as in an_unstaged_file_0 and
      // an_unstaged_file_100.
      return name + "_" + std::to_string(std::get<1>(info.param));
    });

TEST_F(Postconditions, RemoteRowsReadTheConfiguration) {
  kovra_testing::GitRepo::Options bare;
  // Git by default refuses a push to the checked-out branch of a repository with a working tree,
  // so the remote is bare.
  bare.bare = true;
  kovra_testing::GitRepo origin(bare);
  h.repo.git({"remote", "add", "origin", origin.path().string()});
  h.repo.git({"push", "-q", "origin", "main"});
  EXPECT_TRUE(has(check(OperationType::RemoteAdd, {{"name", "origin"}}).second, "Remote \"origin\" is configured", true));
  EXPECT_TRUE(has(check(OperationType::RemoteRemove, {{"name", "origin"}}).second,
                  "Remote \"origin\" is no longer configured", false));
  // The spaces around the URL must not count as a difference from the configured value.
  EXPECT_TRUE(has(check(OperationType::RemoteSetUrl, {{"name", "origin"}, {"url", " " + origin.path().string() + " "}})
                      .second,
                  "Remote \"origin\" fetch URL matches the reviewed value", true));
  EXPECT_TRUE(has(check(OperationType::RemoteBranchDelete, {{"branch", "gone"}}).second,
                  "Remote branch \"gone\" is absent from \"origin\"", true));
  EXPECT_TRUE(has(check(OperationType::RemoteBranchDelete, {{"branch", "main"}}).second,
                  "Remote branch \"main\" is absent from \"origin\"", false));
  // A remote that is not configured gives no proof that the branch is gone, so the row fails
  // instead of passing as absent.
  EXPECT_TRUE(has(check(OperationType::RemoteBranchDelete, {{"branch", "main"}, {"remote", "nowhere"}}).second,
                  "Remote branch \"main\" is absent from \"nowhere\"", false));
  EXPECT_TRUE(has(check(OperationType::Push, {{"ref", "main"}}).second,
                  "Remote \"origin\" branch \"main\" points to the local tip", true));
  // Moves local main one commit past what was pushed, which turns the push row that just passed
  // into a failure.
  h.repo.commit_file("a.txt", "three\n", "unpushed");
  EXPECT_TRUE(has(check(OperationType::Push, {{"ref", "main"}}).second,
                  "Remote \"origin\" branch \"main\" points to the local tip", false));
}

TEST_F(Postconditions, APushOnADetachedHeadHasNoBranchToVerify) {
  h.repo.git({"checkout", "-q", "--detach"});
  auto [status, results] = check(OperationType::Push, {{"setUpstream", "true"}});
  EXPECT_TRUE(has(results, "A branch was available to verify after the push", false));
  EXPECT_TRUE(has(results, "Current branch has a verified upstream", false));
  EXPECT_EQ(status, OperationStatus::RequiresIntervention);
}

TEST_F(Postconditions, StashRows) {
  EXPECT_TRUE(has(check(OperationType::StashApply, {}).second, "The applied stash entry remains available for reuse", true));
  EXPECT_TRUE(has(check(OperationType::StashApply, {{"pop", "true"}}).second,
                  "The applied stash entry was dropped after Git accepted the changes", true));
  // `git stash` saves nothing in a clean tree, so a tracked file has to change first.
  h.repo.write("a.txt", "stashed\n");
  h.repo.git({"stash", "-q"});
  const std::string stash = h.rev("refs/stash");
  EXPECT_TRUE(has(check(OperationType::StashCreate, {}, {{"refs/stash", std::nullopt, std::nullopt}}).second,
                  "A new stash entry exists after saving the working changes", true));
  // The ref before and the ref now are the same entry, so nothing new was saved. In the row above
  // there was no earlier entry, so the existing one counts as new.
  EXPECT_TRUE(has(check(OperationType::StashCreate, {}, {{"refs/stash", stash, std::nullopt}}).second,
                  "A new stash entry exists after saving the working changes", false));
  EXPECT_TRUE(has(check(OperationType::StashDrop, {{"stashOid", stash}}).second,
                  "The selected stash entry is no longer in the live stash list", false));
  EXPECT_TRUE(has(check(OperationType::StashClear, {}).second, "No stash ref remains after clearing the stash list", false));
}

TEST_F(Postconditions, WorktreeRows) {
  kovra_testing::TempDir wt("kovra-post-wt");
  const std::string path = (wt.path() / "linked").string();
  h.repo.git({"worktree", "add", "-q", "-b", "side", path});
  h.repo.git({"worktree", "lock", path});
  // The worktree is found despite the trailing slash, while the description repeats the path as
  // requested. The next lookup shares the whole path as a prefix and must still not match.
  EXPECT_TRUE(has(check(OperationType::WorktreeLock, {{"path", path + "/"}}).second,
                  "Linked worktree \"" + path + "/\" is locked", true));
  EXPECT_TRUE(has(check(OperationType::WorktreeLock, {{"path", path + "-unknown"}}).second,
                  "Linked worktree \"" + path + "-unknown\" is locked", false));
  EXPECT_TRUE(has(check(OperationType::WorktreeCreate, {{"path", path}, {"branch", "side"}, {"createBranch", "true"}}).second,
                  "Linked worktree \"" + path + "\" and branch \"side\" were created", true));
}

TEST_F(Postconditions, ASubmoduleDeinitWithoutSubmodulesFails) {
  // An empty set of submodules does not count as all of them de-initialized. The action is also
  // recognised with spaces around it; a plain update in the same repository succeeds.
  EXPECT_TRUE(has(check(OperationType::SubmoduleUpdate, {{"action", " deinit "}}).second,
                  "Every configured submodule is de-initialized and no longer has an active worktree", false));
  EXPECT_EQ(check(OperationType::SubmoduleUpdate, {{"action", "update"}}).first, OperationStatus::Succeeded);
}

TEST_F(Postconditions, AMergeLeftInProgressIsAPartialSuccessOnlyForConflictCapableTypes) {
  h.repo.branch("other", c1);
  h.repo.checkout("other");
  // Both branches now change the same line of a.txt from "one", so the merge below must conflict
  // and stay in progress.
  h.repo.commit_file("a.txt", "conflicting\n", "other side");
  h.repo.checkout("main");
  EXPECT_NE(h.repo.git_result({"merge", "other"}).exit_code, 0);

  auto [merge_status, merge] = check(OperationType::Merge, {});
  EXPECT_EQ(merge_status, OperationStatus::PartiallySucceeded);
  const std::string stop =
      "Stopped for conflict resolution: the repository shows an operation in progress. Resolve and continue, or "
      "abort from the journal's rollback plan.";
  EXPECT_TRUE(has(merge, stop, true));
  // The repository is the same as for the merge above; only the type differs. A reset has no
  // conflict stop, so the same row turns to failed and the status to intervention.
  auto [reset_status, reset] = check(OperationType::Reset, {});
  EXPECT_EQ(reset_status, OperationStatus::RequiresIntervention);
  EXPECT_TRUE(has(reset, stop, false));
}

TEST(PostconditionsBare, ABareRepositoryOnlyNeedsToStayReadable) {
  Harness h;
  kovra_testing::GitRepo::Options bare;
  bare.bare = true;
  kovra_testing::GitRepo repo(bare);
  OperationTransaction tx;
  tx.type = OperationType::Fetch;
  auto [status, results] = validate_postconditions(GitCli("git", repo.path()), tx, {});
  EXPECT_EQ(status, OperationStatus::Succeeded);
  // The single row shows that the HEAD and index checks are left out here; the repository has no
  // commit, so a HEAD check could not pass.
  EXPECT_EQ(results, (std::vector<ValidationResult>{{"Bare repository remains readable", true}}));
}

}  // namespace
}  // namespace orchestrator_test
