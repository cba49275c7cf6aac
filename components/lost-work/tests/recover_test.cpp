// Recovering a lost commit as a new branch through the orchestrator.

#include <gtest/gtest.h>

#include "lost_work_fixture.hpp"

namespace lost_work_test {
namespace {

// Each test starts with a branch at `base` and a commit `lost` that no branch reaches.
class Recover : public testing::Test {
 protected:
  Harness h;
  std::string base;
  std::string lost;

  void SetUp() override {
    base = h.repo.commit_file("a.txt", "1\n", "first");
    lost = h.repo.commit_file("a.txt", "2\n", "second");
    // The hard reset moves the branch back to the first commit. The second stays in the object
    // store and is named only by git's reflogs, which makes it discoverable as lost.
    h.repo.git({"reset", "-q", "--hard", base});
  }

  git_domain::Result<std::string> recover(const std::string& oid, const std::string& name) {
    return lost_work::recover_to_branch(*h.orchestrator, h.git(), h.repository_id, oid, name);
  }

  // Reads one page of at most 100 operations; a failed read counts as 0.
  std::size_t journaled() {
    auto page = h.orchestrator->journal().list_page(std::string(h.repository_id), 100, 0);
    return page ? page->size() : 0;
  }
};

TEST_F(Recover, ADiscoveredCandidateBecomesAJournaledBranchAndIsNoLongerLost) {
  const auto found = h.discover();
  ASSERT_EQ(found.size(), 1u);
  auto done = recover(found[0].oid, "rescued");
  ASSERT_TRUE(done) << done.error().debug_string();
  EXPECT_EQ(*done, lost);
  EXPECT_EQ(h.rev("refs/heads/rescued"), lost);
  EXPECT_EQ(journaled(), 1u) << "the branch was created as an operation of the orchestrator";
  // The new branch reaches the commit again, so the same scan that found it before must now come
  // back empty.
  EXPECT_TRUE(h.discover().empty());
}

// `name` becomes the suffix of the generated test name, so it may hold only letters, digits and
// underscores. `what_happened` may contain "{oid}", which the test replaces with the id it used.
struct Refusal {
  std::string name;
  std::string oid;  // "lost", "base" or a literal
  std::string branch;
  std::string code;
  std::string what_happened;
};

class RecoverRefusal : public Recover, public testing::WithParamInterface<Refusal> {};

TEST_P(RecoverRefusal, NothingIsCreated) {
  const Refusal& r = GetParam();
  h.repo.branch("existing", base);
  // The case table is built before any repository exists, so it cannot hold real ids; "lost" and
  // "base" are swapped for the commits that SetUp made.
  const std::string oid = r.oid == "lost" ? lost : r.oid == "base" ? base : r.oid;
  // Taken after "existing" was created, so the comparison at the end catches any ref that the
  // refused recovery added, moved or removed.
  const std::string before = h.repo.git({"for-each-ref"});
  auto done = recover(oid, r.branch);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().code(), r.code);
  std::string expected = r.what_happened;
  if (const auto at = expected.find("{oid}"); at != std::string::npos) expected.replace(at, 5, oid);
  EXPECT_EQ(done.error().what_happened(), expected);
  EXPECT_EQ(h.repo.git({"for-each-ref"}), before);
  EXPECT_EQ(journaled(), 0u);
}

// The missing-object case also uses the taken name "existing" and still expects the object error,
// which pins the order of the checks: commit first, then branch. "--all" must be treated as an id
// that does not exist, not as an option to git.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecoverRefusal,
    testing::Values(
        Refusal{"ExistingBranch", "lost", "existing", "KVR-OPERATION-0002",
                "branch \"existing\" already exists: recovery never overwrites refs"},
        Refusal{"MissingObjectBeforeTheName", std::string(40, 'd'), "existing", "KVR-OPERATION-0002",
                "\"{oid}\" does not exist in the object store: nothing to recover"},
        Refusal{"OptionLikeCommit", "--all", "x", "KVR-OPERATION-0002",
                "\"{oid}\" does not exist in the object store: nothing to recover"},
        Refusal{"DashName", "lost", "-x", "KVR-OPERATION-0002", "branch name must not start with '-'"},
        Refusal{"InvalidName", "lost", "a..b", "KVR-OPERATION-0002", "\"a..b\" is not a valid branch name"}),
    [](const auto& info) { return info.param.name; });

// An abbreviated or upper-case id names the same commit: the branch is
// made at its full id and the recovery reports success.
TEST_F(Recover, AnAbbreviatedOrUpperCaseIdRecoversTheCommit) {
  struct Case {
    std::string branch;
    std::string oid;
  };
  std::string upper = lost;
  // The cast to unsigned char is needed because toupper is undefined for negative char values.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::vector<Case> cases{{"short", lost.substr(0, 10)}, {"upper", upper}, {"upper-short", upper.substr(0, 12)}};
  std::size_t operations = 0;
  for (const auto& c : cases) {
    auto done = recover(c.oid, c.branch);
    ASSERT_TRUE(done) << c.branch << ": " << done.error().debug_string();
    EXPECT_EQ(*done, lost) << c.branch;
    EXPECT_EQ(h.rev("refs/heads/" + c.branch), lost) << c.branch;
    // The journal must grow by exactly one operation per round: 1, 2, then 3.
    EXPECT_EQ(journaled(), ++operations) << c.branch;
  }
  // A branch name is not an id.
  auto by_name = recover("main", "named");
  ASSERT_FALSE(by_name);
  EXPECT_EQ(by_name.error().code(), "KVR-OPERATION-0002");
}

}  // namespace
}  // namespace lost_work_test
