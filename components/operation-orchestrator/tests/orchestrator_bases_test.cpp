// Execution bases captured at planning and the execution-time checks that
// keep a run faithful to its preview.

#include <gtest/gtest.h>

#include "operation_orchestrator/execution_bases.hpp"
#include "orchestrator_fixture.hpp"

namespace orchestrator_test {
namespace {

using namespace operation_orchestrator::exec;

// Each test gets its own Harness with a real Git repository that has no commits yet, so every test
// builds the history it needs. The tests call the capture and check functions directly with
// hand-written parameters, with no plan or run in between, and compare the Observations or the
// exact error text. The push lease test also hands captured observations back to the revalidation,
// with the remote changed in between.
class Bases : public testing::Test {
 protected:
  Harness h;

  // Starts from empty Observations, so a field set in the result was either read from the
  // repository or taken from the parameters. On failure only the error comes back and whatever was
  // filled in before it is dropped.
  git_domain::Result<Observations> capture(OperationType type, const Params& params) {
    Observations seen;
    auto captured = capture_commit_execution_basis(h.git(), type, params, seen);
    if (!captured) return git_domain::fail(captured.error());
    return seen;
  }
};

TEST_F(Bases, AnUnbornBranchHasARefButNoHead) {
  auto basis = commit_head_basis(h.git());
  ASSERT_TRUE(basis) << basis.error().debug_string();
  EXPECT_EQ(*basis, (HeadBasis{"refs/heads/main", std::nullopt}));

  h.repo.write("a.txt", "a\n");
  h.repo.git({"add", "a.txt"});
  auto plain = capture(OperationType::Commit, {});
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->head);
  EXPECT_EQ(plain->head_ref, "refs/heads/main");
  // An empty expectedHeadOid states that the branch is unborn, which is different from leaving the
  // parameter out. The forty-character beforeHead beside it would otherwise be a plausible head.
  auto emptied = capture(OperationType::Commit, {{"expectedHeadOid", ""}, {"beforeHead", std::string(40, 'a')}});
  ASSERT_TRUE(emptied);
  EXPECT_FALSE(emptied->head) << "an empty expectation overrides a carried beforeHead";
  // An amend replaces a commit, so an unborn branch is an error here, where a plain commit just
  // reports no head.
  auto amend = capture(OperationType::Amend, {});
  ASSERT_FALSE(amend);
  EXPECT_EQ(amend.error().what_happened(), "amend requires an existing HEAD commit");
}

TEST_F(Bases, ADetachedHeadIsCommittedThroughHead) {
  h.repo.commit_file("a.txt", "a\n", "first");
  h.repo.git({"checkout", "-q", "--detach"});
  // With no branch checked out, HEAD itself is the ref to move, so the expectation "HEAD" matches
  // and the commit id is still reported.
  auto plain = capture(OperationType::Commit, {{"expectedHeadRef", "HEAD"}});
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->head_ref, "HEAD");
  EXPECT_EQ(plain->head, h.repo.head());
  // The branch main still points to the same commit, so this refusal comes from the attachment
  // alone and not from a moved head.
  auto attached = capture(OperationType::Commit, {{"expectedHeadRef", "refs/heads/main"}});
  ASSERT_FALSE(attached);
  EXPECT_EQ(attached.error().what_happened(),
            "HEAD attachment changed after the commit draft was prepared; refresh and review the draft before "
            "retrying");
  // A short branch name is refused for its form, with a different message than a mismatch gets.
  auto malformed = capture(OperationType::Commit, {{"expectedHeadRef", "main"}});
  ASSERT_FALSE(malformed);
  EXPECT_EQ(malformed.error().what_happened(), "expectedHeadRef must be a full refs/heads/* name or HEAD when detached");
}

TEST_F(Bases, ExpectationsOfTheDraftAreComparedWithTheRepository) {
  const std::string head = h.repo.commit_file("a.txt", "a\n", "first");
  h.repo.write("b.txt", "b\n");
  h.repo.write("c.txt", "c\n");
  h.repo.git({"add", "b.txt", "c.txt"});

  // The request lists c.txt before b.txt and still matches: order does not count, and the captured
  // list comes back as b.txt, c.txt.
  auto reordered = capture(OperationType::Commit, {{"expectedStagedPaths", R"(["c.txt","b.txt"])"}});
  ASSERT_TRUE(reordered) << reordered.error().debug_string();
  EXPECT_EQ(reordered->staged_paths, (std::vector<std::string>{"b.txt", "c.txt"}));
  // The index holds both files, so naming only one of them is a mismatch too; the expectation has
  // to cover everything staged.
  auto fewer = capture(OperationType::Commit, {{"expectedStagedPaths", R"(["b.txt"])"}});
  ASSERT_FALSE(fewer);
  EXPECT_TRUE(fewer.error().what_happened().starts_with("the staged paths changed after the commit was reviewed"));
  // This parses as JSON, but its element is a number and not a string.
  auto bad = capture(OperationType::Commit, {{"expectedStagedPaths", "[1]"}});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().what_happened().starts_with("expectedStagedPaths must be a JSON string array: "));

  // One character short of a full id: refused for its form before it can be mistaken for a head
  // that moved.
  auto short_id = capture(OperationType::Commit, {{"expectedHeadOid", head.substr(0, 39)}});
  ASSERT_FALSE(short_id);
  EXPECT_EQ(short_id.error().what_happened(),
            "expectedHeadOid must be a full Git commit object id or empty for an unborn branch");
  // Well formed but not the current HEAD, so this time the answer is that HEAD changed.
  auto moved = capture(OperationType::Commit, {{"expectedHeadOid", std::string(40, 'e')}});
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().what_happened(),
            "HEAD changed after the commit draft was prepared; refresh and review the draft before retrying");

  // A tree the request already carries is kept; the index is not read.
  auto carried = capture(OperationType::Commit, {{"expectedTree", std::string(40, '1')}});
  ASSERT_TRUE(carried);
  EXPECT_EQ(carried->tree, std::string(40, '1'));
}

TEST_F(Bases, AnAmendOfARootCommitHasNoParents) {
  h.repo.commit_file("a.txt", "a\n", "root");
  auto amend = capture(OperationType::Amend, {});
  ASSERT_TRUE(amend);
  EXPECT_EQ(amend->parents, std::vector<std::string>{});
  const std::string root = h.repo.head();
  // The amend of the second commit must record that commit's parent, the root, and not the commit
  // being replaced, which is reported as head.
  const std::string second = h.repo.commit_file("a.txt", "b\n", "second");
  auto again = capture(OperationType::Amend, {});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->parents, std::vector<std::string>{root});
  EXPECT_EQ(again->head, second);
}

TEST_F(Bases, AMessageOnlyAmendKeepsHeadsTreeAndWatchesTheIndex) {
  const std::string head = h.repo.commit_file("a.txt", "a\n", "root");
  // Makes the index tree differ from HEAD's tree, so the two tree checks below cannot both be met
  // by one id.
  h.repo.write("a.txt", "staged but not part of the amend\n");
  h.repo.git({"add", "a.txt"});
  // Unlike the ordinary amends in the test above, a message-only amend cannot be captured without
  // the head it was written against.
  auto missing = capture(OperationType::Amend, {{"messageOnly", "true"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().what_happened(), "parameter \"expectedHeadOid\" is required");
  auto captured = capture(OperationType::Amend, {{"messageOnly", "true"}, {"expectedHeadOid", head}});
  ASSERT_TRUE(captured) << captured.error().debug_string();
  // The commit's tree comes from HEAD, which keeps the staged edit out of it. The index tree is
  // recorded separately, only to notice later changes to what is staged.
  EXPECT_EQ(captured->tree, h.rev("HEAD^{tree}"));
  EXPECT_EQ(captured->message_only_index_tree, trim_line(h.repo.git({"write-tree"})));
  // A request that already carries an index tree has it compared with the current index; this id
  // cannot match, so the capture fails.
  auto changed = capture(OperationType::Amend, {{"messageOnly", "true"},
                                                {"expectedHeadOid", head},
                                                {"messageOnlyIndexTree", std::string(40, '2')}});
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().what_happened(),
            "the staged index changed after the message edit was reviewed; refresh and retry");
}

TEST_F(Bases, StashTargetsAreReadFromTheIndexText) {
  h.repo.commit_file("a.txt", "a\n", "root");
  // Each new stash becomes stash@{0} and pushes the older ones up by one, so after three rounds
  // stash@{2} holds "change 0".
  for (int i = 0; i < 3; ++i) {
    h.repo.write("a.txt", "change " + std::to_string(i) + "\n");
    h.repo.git({"stash", "-q"});
  }
  const std::string third_newest = h.rev("stash@{2}");
  struct Case {
    std::string index;
    std::optional<std::string> expected;
  };
  // "+2" and "002" both read as 2. "-1" and "two" are not accepted as an index, and "9" lies past
  // the three entries; these leave stash_oid unset and raise no error.
  for (const Case& c : {Case{"+2", third_newest}, Case{"002", third_newest}, Case{"-1", std::nullopt},
                        Case{"two", std::nullopt}, Case{"9", std::nullopt}}) {
    Observations seen;
    capture_stash_target(h.git(), OperationType::StashApply, {{"index", c.index}}, seen);
    EXPECT_EQ(seen.stash_oid, c.expected) << c.index;
  }
  Observations carried;
  // Index 0 names a real entry, yet the carried value wins and is not checked for being an object
  // id.
  capture_stash_target(h.git(), OperationType::StashDrop, {{"index", "0"}, {"stashOid", "kept"}}, carried);
  EXPECT_EQ(carried.stash_oid, "kept");
}

TEST_F(Bases, APushLeaseIsTheRemoteTrackingTipAndIsCheckedAgainstTheLiveRemote) {
  h.repo.commit_file("a.txt", "a\n", "root");
  kovra_testing::GitRepo::Options bare;
  bare.bare = true;
  kovra_testing::GitRepo origin(bare);
  h.repo.git({"remote", "add", "origin", origin.path().string()});

  const Params params = {{"ref", "main"}};
  Observations unpublished;
  capture_push_lease_basis(h.git(), OperationType::Push, params, unpublished);
  EXPECT_FALSE(unpublished.lease_basis) << "no remote-tracking ref yet";
  // Without a lease basis there is nothing to compare, so the revalidation passes.
  EXPECT_TRUE(revalidate_push_lease(h.git(), params, unpublished));

  // The push also creates the local remote-tracking ref, which is where the lease is read from.
  h.repo.git({"push", "-q", "origin", "main"});
  const std::string tip = h.repo.head();
  Observations seen;
  capture_push_lease_basis(h.git(), OperationType::ForcePush, params, seen);
  EXPECT_EQ(seen.lease_basis, tip);
  EXPECT_TRUE(revalidate_push_lease(h.git(), params, seen));

  // Someone else pushed: the live tip moved away from the lease.
  kovra_testing::TempDir other_dir("kovra-other");
  kovra_testing::run_command({"git", "clone", "-q", origin.path().string(), (other_dir.path() / "c").string()}, {},
                             kovra_testing::fixture_git_env(h.repo.home()));
  kovra_testing::GitRepo other(other_dir.path() / "c", h.repo.shared_home());
  // The commit goes out from a second clone and h.repo never fetches, so its remote-tracking ref
  // still equals the lease. Only asking the remote itself can show the move.
  other.commit_file("b.txt", "b\n", "theirs");
  other.git({"push", "-q", "origin", "main"});
  auto stale = revalidate_push_lease(h.git(), params, seen);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().code(), "KVR-REMOTE-0412");

  // An unreachable remote falls back to the remote-tracking ref.
  h.repo.git({"remote", "set-url", "origin", (other_dir.path() / "missing").string()});
  // The remote-tracking ref still holds the leased tip because nothing was fetched, so the
  // comparison matches.
  EXPECT_TRUE(revalidate_push_lease(h.git(), params, seen));
  Observations with_tags;
  // The same ref gave a lease above; with pushTags set none is captured.
  capture_push_lease_basis(h.git(), OperationType::Push, {{"ref", "main"}, {"pushTags", "true"}}, with_tags);
  EXPECT_FALSE(with_tags.lease_basis);
}

TEST(PlanMatch, PreviewsDifferingOnlyInTheirIdMatch) {
  OperationPreview a;
  a.summary = "same";
  OperationPreview b = a;
  a.operation_id = "op-1";
  b.operation_id = "op-2";
  EXPECT_TRUE(material_plan_matches(a, b));
  // One added command is enough to break the match, while the differing ids above did not count.
  b.exact_commands.push_back("git status");
  EXPECT_FALSE(material_plan_matches(a, b));
}

TEST_F(Bases, ABranchDeleteAsksAboutTheNamedBranchWithTheAgentSession) {
  h.repo.commit_file("a.txt", "a\n", "root");
  FakeBranchLeases leases;
  // HEAD is on main, so only the name parameter can lead the check to this lease.
  leases.leased_branch = "agent/work";
  leases.holder = "as-1";
  OperationTransaction tx;
  tx.type = OperationType::BranchDelete;
  tx.input_parameters = {{"name", "agent/work"}, {"agentSessionId", "as-1"}};
  EXPECT_TRUE(branch_lease_violation(&leases, h.git(), "repo-1", tx));
  // Without a session the request no longer speaks for the holder as-1, and the same delete is
  // refused.
  tx.input_parameters.erase("agentSessionId");
  auto refused = branch_lease_violation(&leases, h.git(), "repo-1", tx);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), "KVR-OPERATION-0004");
  // The parameters still name the leased branch and carry no session, so the operation type alone
  // lets this pass. The null pointer below stands for having no lease source at all, which also
  // passes.
  tx.type = OperationType::Fetch;
  EXPECT_TRUE(branch_lease_violation(&leases, h.git(), "repo-1", tx));
  EXPECT_TRUE(branch_lease_violation(nullptr, h.git(), "repo-1", tx));
}

}  // namespace
}  // namespace orchestrator_test
