// Discovery of lost commits in real repositories.

#include <gtest/gtest.h>

#include "git_domain/intelligence/lost_work.hpp"
#include "git_domain/record.hpp"
#include "git_domain/time.hpp"
#include "app_store/sqlite.hpp"
#include "kovra_testing/legacy_capsule.hpp"
#include "lost_work_fixture.hpp"

namespace lost_work_test {
namespace {

using git_domain::intelligence::LostWorkSource;
using lost_work::LostWorkCandidate;
using S = LostWorkSource;

// Compared as a whole string with the candidate's note, so a change to the wording in the scan
// needs the same change here.
constexpr std::string_view kNote =
    "Only a dangling-object record exists for this candidate. Author/date come from the object itself; how it was "
    "lost is unknown (LOST-005).";

// GoogleTest builds a new fixture object for each TEST_F, so the tests based on it share no
// repository, reflog or recorded events. A test that needs several repositories, or takes
// parameters, makes its own Harness instead.
class Discover : public testing::Test {
 protected:
  Harness h;
};

// Both commits are in the HEAD reflog, yet main still contains them. An entry in the reflog is
// therefore not enough to make a candidate: the commit must also be out of reach of the live refs.
TEST_F(Discover, ARepositoryWithNothingLostYieldsNoCandidates) {
  h.repo.commit_file("a.txt", "1\n", "first");
  h.repo.commit_file("a.txt", "2\n", "second");
  EXPECT_TRUE(h.discover().empty());
  EXPECT_TRUE(h.discover(/*deep=*/true).empty());
}

TEST_F(Discover, CommitsDroppedByAHardResetComeFromTheReflogNewestFirst) {
  const std::string base = h.repo.commit_file("a.txt", "1\n", "first");
  const std::string lost1 = h.repo.commit_file("a.txt", "1\n2\n", "add two");
  const std::string lost2 = h.repo.commit_file("b.txt", "x\ny\nz\n", "add b");
  // Moves main back to the first commit. No branch contains the other two any more, but the HEAD
  // reflog still names them, which is what a quick scan reads.
  h.repo.git({"reset", "--hard", base});

  const auto found = h.discover();
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].oid, lost2) << "the later commit comes first";
  EXPECT_EQ(found[1].oid, lost1);

  const LostWorkCandidate& c = found[0];
  // The id is "lw-" and the first 12 digits of the commit id, so 3 + 12 = 15 characters.
  EXPECT_EQ(c.id, "lw-" + lost2.substr(0, 12));
  EXPECT_EQ(c.id.size(), 15u);
  EXPECT_EQ(c.repository_id, "repo-1");
  EXPECT_EQ(c.subject, "add b");
  EXPECT_EQ(c.author, "Kovra Tester");
  // A strict ISO-8601 time with a numeric offset takes 19 + 6 = 25 characters, so the cut drops
  // the line feed that git prints after it.
  EXPECT_EQ(c.committed_at, h.repo.git_result({"show", "-s", "--format=%aI", lost2}).out.substr(0, 25));
  EXPECT_EQ(c.sources, std::vector<S>{S::Reflog});
  // The reason for the source comes before the one added from the commit itself. Because the whole
  // list is compared, this also shows that no age reason such as "recent (3 day(s) old)" was
  // added.
  EXPECT_EQ(c.rank_reasons, (std::vector<std::string>{"found in HEAD reflog", "has a commit message"}));
  // The commit adds b.txt with three lines and touches nothing else, hence one file, three
  // additions and no deletion.
  EXPECT_EQ(c.changed_files, 1u);
  EXPECT_EQ(c.additions, 3u);
  EXPECT_EQ(c.deletions, 0u);
  EXPECT_FALSE(c.completeness_note);
  EXPECT_FALSE(c.lost_at.empty());
}

TEST_F(Discover, ADroppedStashIsFoundOnlyByTheDeepScanWithTheCompletenessNote) {
  h.repo.commit_file("a.txt", "1\n", "first");
  h.repo.write("a.txt", "changed\n");
  h.repo.git({"stash", "push", "-q"});
  // The id has to be read before the drop, because afterwards stash@{0} no longer resolves and
  // nothing else in the test names the commit.
  const std::string stash = h.rev("stash@{0}");

  // While it is in the stash list it is live work, not lost work.
  EXPECT_EQ(Harness::find(h.discover(), stash), nullptr);
  EXPECT_EQ(Harness::find(h.discover(/*deep=*/true), stash), nullptr);

  h.repo.git({"stash", "drop"});
  // Creating a stash does not move HEAD to the stash commit, so the HEAD reflog has no entry for
  // it. Dropping it leaves just the object, which takes fsck to find.
  EXPECT_EQ(Harness::find(h.discover(), stash), nullptr) << "a quick scan does not run fsck";

  const auto deep = h.discover(/*deep=*/true);
  const LostWorkCandidate* c = Harness::find(deep, stash);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->sources, std::vector<S>{S::DanglingObject});
  EXPECT_TRUE(c->subject.starts_with("WIP on main")) << c->subject;
  // A stash commit has the old HEAD and the index commit as parents, so it has the shape of a
  // merge. Together with the WIP subject this gives the third reason.
  EXPECT_EQ(c->rank_reasons, (std::vector<std::string>{"unreachable object (fsck)", "has a commit message",
                                                       "stash-shaped merge commit (WIP)"}));
  EXPECT_EQ(c->completeness_note, std::string(kNote));
  // A dangling object carries no record of when it was lost, so the time of loss falls back to the
  // time of the commit.
  EXPECT_EQ(c->lost_at, c->committed_at);
}

// The commits git makes inside a stash entry go with it: a dropped stash is
// one find, not its "index on main" and untracked-files commits beside it.
TEST_F(Discover, ADroppedStashIsOneFindWithoutItsInnerCommits) {
  h.repo.commit_file("a.txt", "1\n", "first");
  h.repo.write("a.txt", "staged\n");
  h.repo.git({"add", "a.txt"});
  h.repo.write("a.txt", "changed again\n");
  h.repo.write("new.txt", "untracked\n");
  h.repo.git({"stash", "push", "-q", "--include-untracked"});
  const std::string stash = h.rev("stash@{0}");
  // With --include-untracked a stash commit has three parents: ^1 is the HEAD it was made on, ^2
  // the index and ^3 the untracked files. The last two become unreachable together with the entry,
  // so the scan has to leave them out itself.
  const std::string index = h.rev("stash@{0}^2");
  const std::string untracked = h.rev("stash@{0}^3");
  h.repo.git({"stash", "drop", "-q"});

  const auto deep = h.discover(/*deep=*/true);
  EXPECT_NE(Harness::find(deep, stash), nullptr);
  EXPECT_EQ(Harness::find(deep, index), nullptr) << "index on main";
  EXPECT_EQ(Harness::find(deep, untracked), nullptr) << "untracked files on main";
  // The first parent is still on main, so the stash commit is the one find that remains.
  EXPECT_EQ(deep.size(), 1u);
}

TEST_F(Discover, LiveStashEntriesAndTheCommitsTheyHoldAreNeverLost) {
  const std::string base = h.repo.commit_file("a.txt", "1\n", "first");
  h.repo.write("a.txt", "two\n");
  // The second push below renumbers this entry to stash@{1}. In the list of held commits, held[0]
  // is therefore the second stash and held[3] this first one.
  h.repo.git({"stash", "push", "-q", "-m", "first stash"});
  h.repo.write("a.txt", "three\n");
  h.repo.write("new.txt", "untracked\n");
  h.repo.git({"stash", "push", "-q", "--include-untracked", "-m", "second stash"});
  // Every commit a live entry holds: the entries, their index commits and
  // the untracked-file commit of the second.
  const std::vector<std::string> held{h.rev("stash@{0}"),   h.rev("stash@{0}^2"), h.rev("stash@{0}^3"),
                                      h.rev("stash@{1}"),   h.rev("stash@{1}^2")};
  // A checkout of a stash entry puts it into the HEAD reflog as well.
  h.repo.git({"checkout", "-q", "--detach", "stash@{1}"});
  // HEAD must be on main again before the next commit. Otherwise that commit and the reset after
  // it would move a detached HEAD and leave main alone.
  h.repo.git({"checkout", "-q", "main"});
  // And a commit really lost beside them.
  const std::string lost = h.repo.commit_file("b.txt", "b\n", "lost one");
  h.repo.git({"reset", "-q", "--hard", base});
  git_domain::flight::FlightEvent event;
  event.id = "fe-stash";
  event.repository_id = h.repository_id;
  event.timestamp = "2030-01-01T00:00:00Z";
  event.title = "Stash list changed";
  // This movement has a live stash entry as its old commit, the same form in which a deleted
  // branch is recorded. With the checkout above, the first stash now has two traces that would
  // make it a candidate if live entries were not excluded.
  event.ref_movements = {{"refs/stash", held[3], held[0]}};
  ASSERT_TRUE(h.flight->record(event));

  // Both scans must give the same answer, since the quick one meets the stash in the reflog and
  // the recorded event, and the deep one adds fsck's view of the objects.
  for (const bool deep : {false, true}) {
    const auto found = h.discover(deep);
    for (const std::string& oid : held) EXPECT_EQ(Harness::find(found, oid), nullptr) << oid << " deep=" << deep;
    ASSERT_EQ(found.size(), 1u) << "deep=" << deep;
    EXPECT_EQ(found[0].oid, lost);
  }

  // Dropping an entry makes it lost; the other stays live.
  h.repo.git({"stash", "drop", "-q", "stash@{1}"});
  // The second stash was stash@{0} before the drop and stays so, which is why held[0] must still
  // be absent while held[3] now appears.
  const auto deep = h.discover(/*deep=*/true);
  EXPECT_NE(Harness::find(deep, held[3]), nullptr);
  EXPECT_EQ(Harness::find(deep, held[0]), nullptr);
}

// Names and messages are written by whoever made the repository; a separator
// byte inside one must not set a time, the order or another field.
TEST_F(Discover, SeparatorBytesInAnAuthorNameOrAReflogMessageSetNoOtherField) {
  const std::string base = h.repo.commit_file("a.txt", "1\n", "first");
  // The literal is cut after each \x1f on purpose. A hexadecimal escape takes in every hexadecimal
  // digit that follows it, so "\x1f2099" would be read as one oversized escape and not as a
  // separator before a year.
  const std::string spoofed_name = "Mallory\x1f" "2099-12-31T23:59:59+00:00\x1f" "forged subject";
  h.repo.write("b.txt", "b\n");
  h.repo.git({"add", "b.txt"});
  h.repo.git({"commit", "-q", "-m", "real subject", "--author=" + spoofed_name + " <m@example.com>"});
  const std::string by_name = h.rev("HEAD");
  const std::string named = h.repo.commit_file("c.txt", "c\n", "moved by a forged message");
  h.repo.git({"reset", "-q", "--hard", base});
  // The entry that brought HEAD to `named` carries a message ending in a
  // separator and a far future time.
  h.repo.git({"update-ref", "-m", "moved\x1f" "2099-12-31T23:59:59+00:00", "HEAD", named});
  // The forged entry made main contain both commits again, so a second reset is needed to lose
  // them. The entry itself stays in the reflog for the scan to read.
  h.repo.git({"reset", "-q", "--hard", base});

  const auto found = h.discover();
  const LostWorkCandidate* a = Harness::find(found, by_name);
  const LostWorkCandidate* b = Harness::find(found, named);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // The name must come back whole, separators included. Cutting it at the first \x1f would give
  // "Mallory" and let the forged time and subject slip into the next fields.
  EXPECT_EQ(a->author, spoofed_name);
  EXPECT_EQ(a->subject, "real subject");
  EXPECT_EQ(a->committed_at, trimmed(h.repo.git({"show", "-s", "--format=%aI", by_name})));
  EXPECT_EQ(b->subject, "moved by a forged message");
  // The time of loss is compared with the committer time that git prints for the commit, so the
  // 2099 text in the reflog message has had no say in it.
  EXPECT_EQ(b->lost_at, trimmed(h.repo.git({"show", "-s", "--format=%cI", named})));
  for (const auto& c : found) {
    EXPECT_FALSE(c.lost_at.starts_with("2099")) << c.oid;
    EXPECT_FALSE(c.committed_at.starts_with("2099")) << c.oid;
  }
  // Both were made after "first" and the forged name sorts by its real date.
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].oid, named);
  EXPECT_EQ(found[1].oid, by_name);
}

// The completeness note is for candidates known from a dangling object alone. Here a recorded
// movement names the same commit, so the two finds merge into one candidate with both sources and
// without the note.
TEST_F(Discover, ACommitAlsoKnownToAnEarlierSourceCarriesNoNote) {
  const std::string base = h.repo.commit_file("a.txt", "1\n", "first");
  const std::string lost = h.repo.commit_file("a.txt", "2\n", "second");
  h.repo.git({"reset", "-q", "--hard", base});
  // fsck counts reflog entries as references: drop them so it reports the commit.
  h.repo.git({"reflog", "expire", "--expire=now", "--all"});
  git_domain::flight::FlightEvent event;
  event.id = "fe-3";
  event.repository_id = h.repository_id;
  event.timestamp = "2030-01-01T00:00:00Z";
  event.title = "Reset main";
  // The second value is the old commit and the third the new one. The old commit is the one that
  // may have been lost, so this entry points the scan at the dropped commit.
  event.ref_movements = {{"refs/heads/main", lost, base}};
  ASSERT_TRUE(h.flight->record(event));

  const auto deep = h.discover(/*deep=*/true);
  const LostWorkCandidate* c = Harness::find(deep, lost);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->sources, (std::vector<S>{S::FlightRecorder, S::DanglingObject}));
  EXPECT_FALSE(c->completeness_note);
}

TEST_F(Discover, ADeletedBranchSeenInTheReflogAndTheFlightRecorderListsTheRecorderFirst) {
  h.repo.commit_file("a.txt", "1\n", "first");
  h.repo.git({"checkout", "-q", "-b", "feature"});
  const std::string tip = h.repo.commit_file("f.txt", "feature\n", "feature work");
  h.repo.git({"checkout", "-q", "main"});
  // Git refuses -d for a branch with unmerged work, so -D is needed. The branch's own reflog goes
  // with it, but the commit was made while feature was checked out, so the HEAD reflog still names
  // it.
  h.repo.git({"branch", "-D", "feature"});

  git_domain::flight::FlightEvent event;
  event.id = "fe-1";
  event.repository_id = h.repository_id;
  event.timestamp = "2030-01-01T00:00:00Z";
  event.title = "Branch feature deleted";
  // The second movement has no old commit, as when a ref is created. Nothing can be lost by it,
  // and its new value "x" is not even a commit id.
  event.ref_movements = {{"refs/heads/feature", tip, std::nullopt}, {"refs/heads/gone", std::nullopt, "x"}};
  ASSERT_TRUE(h.flight->record(event));

  const auto found = h.discover();
  const LostWorkCandidate* c = Harness::find(found, tip);
  ASSERT_NE(c, nullptr);
  // Sources and reasons are ordered differently. The sources put the flight recorder before the
  // reflog, while the reasons below keep the reflog's first, so neither list can be used to index
  // the other.
  EXPECT_EQ(c->sources, (std::vector<S>{S::FlightRecorder, S::Reflog}));
  ASSERT_GE(c->rank_reasons.size(), 2u);
  EXPECT_EQ(c->rank_reasons[0], "found in HEAD reflog");
  EXPECT_EQ(c->rank_reasons[1], "deletion recorded by the flight recorder");
  EXPECT_EQ(c->lost_at, "2030-01-01T00:00:00Z") << "the later of the reflog date and the event time";
}

TEST_F(Discover, AFlightMovementWhoseOldCommitIsStillReachableOrMissingIsIgnored) {
  const std::string main_tip = h.repo.commit_file("a.txt", "1\n", "first");
  git_domain::flight::FlightEvent event;
  event.id = "fe-2";
  event.repository_id = h.repository_id;
  event.timestamp = "2030-01-01T00:00:00Z";
  event.title = "moved";
  // Three old values that must be passed over: a commit main still contains, a well-formed id with
  // no object behind it, and text that git would take for an option if it were handed over as an
  // argument.
  event.ref_movements = {{"refs/heads/x", main_tip, std::nullopt},
                         {"refs/heads/y", std::string(40, 'e'), std::nullopt},
                         {"refs/heads/z", std::string("--all"), std::nullopt}};
  ASSERT_TRUE(h.flight->record(event));
  EXPECT_TRUE(h.discover().empty());
}

TEST_F(Discover, CommitsReplacedByARebaseAreCandidates) {
  h.repo.commit_file("base.txt", "0\n", "base");
  h.repo.git({"checkout", "-q", "-b", "topic"});
  const std::string original = h.repo.commit_file("topic.txt", "t\n", "topic change");
  h.repo.git({"checkout", "-q", "main"});
  // Main has to gain a commit of its own. Without it topic would already sit on top of main, and
  // the rebase would have nothing to rewrite.
  h.repo.commit_file("main.txt", "m\n", "main moves on");
  h.repo.git({"checkout", "-q", "topic"});
  h.repo.git({"rebase", "-q", "main"});
  // Guards the setup: a new parent means a new commit id. If the ids were equal, the original
  // would still be on topic and its absence from the results would say nothing about rebases.
  ASSERT_NE(h.rev("topic"), original);

  const auto found = h.discover();
  const LostWorkCandidate* c = Harness::find(found, original);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->subject, "topic change");
  EXPECT_EQ(c->sources, std::vector<S>{S::Reflog});
}

// These refs are an exception to the reachability rule: the tip is on main and is offered all the
// same. Two refs on one commit still give one candidate, which lists both names but takes its
// reason from the first.
TEST_F(Discover, AKovraRefAlwaysYieldsACandidateEvenWhenABranchContainsIt) {
  const std::string tip = h.repo.commit_file("a.txt", "1\n", "first");
  h.repo.git({"update-ref", "refs/kovra/backup/one", tip});
  h.repo.git({"update-ref", "refs/kovra/backup/two", tip});
  const auto found = h.discover();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].oid, tip);
  EXPECT_EQ(found[0].sources, std::vector<S>{S::KovraTempRef});
  EXPECT_EQ(found[0].reachable_from,
            (std::vector<std::string>{"refs/kovra/backup/one", "refs/kovra/backup/two"}));
  EXPECT_EQ(found[0].rank_reasons,
            (std::vector<std::string>{"preserved under refs/kovra/backup/one", "has a commit message"}));
}

// A commit only a checkpoint keeps is found through the capsule, whether the
// capsule keeps it in the repository (then it survives git's cleanup, and
// the capsule's own hold is no candidate) or carries it in a bundle as
// capsules written before did.
TEST(DiscoverCapsules, ACommitKeptOnlyByACapsuleNamesTheCapsule) {
  struct Case {
    const char* what;
    bool older_form;
  };
  // The harness is made inside the loop, so the second case starts from an empty repository and
  // store. SCOPED_TRACE puts the name of the case into any failure message.
  for (const Case& c : {Case{"kept in the repository", false}, Case{"an older capsule's bundle", true}}) {
    SCOPED_TRACE(c.what);
    Harness h;
    h.repo.commit_file("a.txt", "1\n", "first");
    h.repo.git({"checkout", "-q", "-b", "spike"});
    const std::string spike = h.repo.commit_file("s.txt", "s\n", "spike");
    h.repo.git({"checkout", "-q", "main"});
    // The checkpoint must be made while spike still exists, since that branch is what brings the
    // commit into the capsule. Main is checked out by then because git will not delete the current
    // branch.
    auto capsule = h.checkpoints->create(h.git(), h.repository_id, git_domain::operations::CapsuleType::Standard,
                                         "before cleanup", git_domain::operations::CapsuleCreatedBy::User,
                                         std::nullopt, std::nullopt);
    ASSERT_TRUE(capsule) << capsule.error().debug_string();
    if (c.older_form) {
      const std::string sum = kovra_testing::legacy::make_legacy(
          *h.checkpoints->capsule_dir(h.repository_id, capsule->id),
          [&](const std::vector<std::string>& args, const std::string& input) { return h.repo.git(args, input); });
      // The capsule's files have just been rewritten in the older form, so the checksum in its
      // database row is replaced by the new one. The guard gives the connection and stays held
      // until the end of this block.
      auto guard = h.store.lock();
      ASSERT_TRUE(guard);
      ASSERT_TRUE(app_store::run(guard->connection(), "UPDATE capsules SET checksum = ?1 WHERE id = ?2", sum,
                                 capsule->id));
    }
    h.repo.git({"branch", "-D", "spike"});
    // Removes the HEAD reflog's trace of spike. Otherwise the reflog would be a second source and
    // the exact comparison with Capsule below would fail.
    h.repo.git({"reflog", "expire", "--expire=now", "--expire-unreachable=now", "--all"});
    // With the branch and the reflog entries gone, gc would delete the commit unless a ref still
    // held it. Finding it afterwards, with its subject readable, shows that the capsule's hold
    // works.
    if (!c.older_form) h.repo.git({"gc", "-q", "--prune=now"});

    const auto found = h.discover();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].oid, spike);
    EXPECT_EQ(found[0].sources, std::vector<S>{S::Capsule});
    EXPECT_EQ(found[0].rank_reasons.front(), "present in capsule \"before cleanup\"");
    EXPECT_EQ(found[0].lost_at, found[0].committed_at);
    EXPECT_EQ(found[0].subject, "spike");
  }
}

// Once a checkpoint expires its hold goes, and the hold's commit is a
// dangling commit until git's cleanup prunes it: the deep search never
// offers it (it is the program's bookkeeping), only the commits it held.
TEST(DiscoverCapsules, TheDeepSearchAfterASweepListsNoKeepCommit) {
  Harness h;
  h.repo.commit_file("a.txt", "1\n", "first");
  h.repo.git({"checkout", "-q", "-b", "spike"});
  const std::string spike = h.repo.commit_file("s.txt", "s\n", "spike");
  h.repo.git({"checkout", "-q", "main"});
  auto capsule = h.checkpoints->create(h.git(), h.repository_id, git_domain::operations::CapsuleType::Standard,
                                       "before the sweep", git_domain::operations::CapsuleCreatedBy::User,
                                       std::nullopt, 0);
  ASSERT_TRUE(capsule) << capsule.error().debug_string();
  // Read before the sweep, which takes the checkpoint's ref away. Later the test can reach the
  // commit by this id alone.
  const std::string hold = h.rev("refs/kovra/checkpoints/" + capsule->id);
  h.repo.git({"branch", "-D", "spike"});
  h.repo.git({"reflog", "expire", "--expire=now", "--expire-unreachable=now", "--all"});
  const auto git = h.git();
  auto swept = h.checkpoints->retention_sweep(
      h.repository_id, [](const std::string&) -> git_domain::Result<bool> { return false; }, std::nullopt, &git, {});
  ASSERT_TRUE(swept) << swept.error().debug_string();
  ASSERT_EQ(*swept, std::vector<std::string>{capsule->id});
  // If the object were already gone, the search could not find it and the check for its absence
  // would pass without testing the filter.
  ASSERT_EQ(h.repo.git_result({"cat-file", "-e", hold}).exit_code, 0) << "the hold waits for git's cleanup";

  const auto found = h.discover(/*deep=*/true);
  EXPECT_EQ(Harness::find(found, hold), nullptr) << "the hold is no candidate";
  // A second check by subject, which catches a checkpoint commit under an id other than the one
  // saved above.
  for (const auto& candidate : found) EXPECT_EQ(candidate.subject.find("Kovra checkpoint"), std::string::npos);
  ASSERT_NE(Harness::find(found, spike), nullptr) << "what it held is";
}

TEST_F(Discover, TheDetachedHeadOfASiblingWorktreeIsACandidate) {
  h.repo.commit_file("a.txt", "1\n", "first");
  kovra_testing::TempDir outside("kovra-sibling");
  const auto wt_path = outside.path() / "wt";
  // A linked worktree shares the objects and branches of the repository but has its own HEAD. With
  // --detach, the commit made in it below moves just that HEAD, so no branch contains the result.
  h.repo.git({"worktree", "add", "-q", "--detach", wt_path.string()});
  kovra_testing::GitRepo sibling(wt_path, h.repo.shared_home());
  sibling.write("w.txt", "w\n");
  sibling.git({"add", "w.txt"});
  sibling.git({"commit", "-q", "-m", "worktree work"});
  const std::string tip = trimmed(sibling.git({"rev-parse", "HEAD"}));

  const auto found = h.discover();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].oid, tip);
  EXPECT_EQ(found[0].sources, std::vector<S>{S::SiblingClone});
  // The reason names the resolved path. A temporary directory may be reached through a symbolic
  // link, and then the path as given would not match.
  const std::string canonical = std::filesystem::canonical(wt_path).string();
  EXPECT_EQ(found[0].rank_reasons.front(), "tip of sibling worktree " + canonical);
}

TEST_F(Discover, ReachabilityIgnoresRemoteTrackingRefsAndUnknownCommits) {
  const std::string tip = h.repo.commit_file("a.txt", "1\n", "first");
  const std::string detached = h.repo.commit_file("a.txt", "2\n", "second");
  h.repo.git({"reset", "-q", "--hard", tip});
  EXPECT_TRUE(lost_work::reachable_from_any(h.git(), tip));
  EXPECT_FALSE(lost_work::reachable_from_any(h.git(), detached));
  // A remote-tracking ref does not count as reach, and neither does the reflog entry that already
  // exists here. The tag added next does count, so the answer turns to true without any change to
  // the commit.
  h.repo.git({"update-ref", "refs/remotes/origin/x", detached});
  EXPECT_FALSE(lost_work::reachable_from_any(h.git(), detached));
  h.repo.tag("v1", detached);
  EXPECT_TRUE(lost_work::reachable_from_any(h.git(), detached));
  // An id without an object gives false, the same answer as for a lost commit. A caller that must
  // tell the two apart has to check that the object exists.
  EXPECT_FALSE(lost_work::reachable_from_any(h.git(), std::string(40, 'a')));
}

// ---- enrichment ----

struct AgeCase {
  // Also used as the suffix of the generated test name, so it must be unique and hold no spaces or
  // punctuation.
  std::string name;
  std::int64_t offset_seconds;  // now minus the commit time
  // Empty when the commit is too old to get an age reason at all.
  std::optional<std::string> reason;
};

class EnrichAge : public testing::TestWithParam<AgeCase> {};

TEST_P(EnrichAge, RecentCommitsGetTheirAgeInWholeDays) {
  Harness h;
  const std::string oid = h.repo.commit_file("a.txt", "1\n", "first");
  lost_work::Builder b;
  b.oid = oid;
  const auto committed = git_domain::time::parse_iso8601(
      trimmed(h.repo.git({"show", "-s", "--format=%aI", oid})));
  ASSERT_TRUE(committed);
  // The current time is passed in and derived from the commit's own time, so the result does not
  // depend on the clock. For the first case 3 * 86400 + 5 seconds divide into 3 whole days.
  lost_work::enrich(h.git(), b, *committed + GetParam().offset_seconds);
  std::vector<std::string> expected;
  if (GetParam().reason) expected.push_back(*GetParam().reason);
  expected.emplace_back("has a commit message");
  EXPECT_EQ(b.rank_reasons, expected);
}

// Part days are dropped, so 7 days and 5 hours still count as 7 and are recent, while 8 full days
// are not. A commit dated an hour ahead gives 0 days and no negative age.
INSTANTIATE_TEST_SUITE_P(Cases, EnrichAge,
                         testing::Values(AgeCase{"ThreeDays", 3 * 86400 + 5, "recent (3 day(s) old)"},
                                         AgeCase{"SevenDaysAndHours", 7 * 86400 + 5 * 3600, "recent (7 day(s) old)"},
                                         AgeCase{"EightDays", 8 * 86400, std::nullopt},
                                         AgeCase{"InTheFuture", -3600, "recent (0 day(s) old)"}),
                         [](const auto& info) { return info.param.name; });

TEST(Enrich, BinaryFilesCountWithoutLinesAndAMovedFileCountsOnce) {
  Harness h;
  h.repo.commit_file("old.txt", "one\ntwo\nthree\n", "first");
  h.repo.git({"mv", "old.txt", "new name.txt"});
  // The length is given because the data begins with a NUL, at which a plain literal would end and
  // leave an empty string. That byte is also what makes git treat the file as binary.
  h.repo.write("blob.bin", std::string("\0\1\2\3binary", 10));
  h.repo.write("c.txt", "a\nb\n");
  const std::string oid = h.repo.commit("move, binary and text");
  lost_work::Builder b;
  b.oid = oid;
  lost_work::enrich(h.git(), b);
  // The moved file, the binary and c.txt make three, and the two added lines are those of c.txt.
  // Were the move read as a deletion and a new file, the counts would be 4 files, 5 additions and
  // 3 deletions.
  EXPECT_EQ(b.changed_files, 3u);
  EXPECT_EQ(b.additions, 2u);
  EXPECT_EQ(b.deletions, 0u);
  EXPECT_EQ(b.subject, "move, binary and text");
}

TEST(Enrich, AnUnknownCommitKeepsTheReflogMessageAndCountsNothing) {
  Harness h;
  h.repo.commit_file("a.txt", "1\n", "first");
  lost_work::Builder b;
  b.oid = std::string(40, 'f');
  // Stands for the text a scan has already taken from the reflog. It survives when the commit
  // can't be read, and being non-empty it still earns the message reason. No age reason appears,
  // since there is no commit time.
  b.subject = "reset: moving to HEAD~1";
  lost_work::enrich(h.git(), b);
  EXPECT_EQ(b.subject, "reset: moving to HEAD~1");
  EXPECT_TRUE(b.author.empty());
  EXPECT_EQ(b.changed_files, 0u);
  EXPECT_EQ(b.rank_reasons, std::vector<std::string>{"has a commit message"});
}

// ---- builder and order ----

TEST(Builder, RepeatedEvidenceAddsOneReasonAndTheCandidateTakesItsFields) {
  lost_work::Builder b;
  b.oid = "abc";
  EXPECT_TRUE(b.record(S::Reflog, "found in HEAD reflog"));
  // The return value tells whether the evidence was new. The repeat adds neither a source nor a
  // reason, so the candidate ends with two of each.
  EXPECT_FALSE(b.record(S::Reflog, "found in HEAD reflog"));
  EXPECT_TRUE(b.record(S::FlightRecorder, "deletion recorded by the flight recorder"));
  b.commit_time = "2024-01-01T00:00:00Z";
  const LostWorkCandidate c = std::move(b).into_candidate("r");
  EXPECT_EQ(c.id, "lw-abc") << "a short id is taken whole";
  // The sources come out in a fixed order, not in the order of recording: the reflog was recorded
  // first but is listed second.
  EXPECT_EQ(c.sources, (std::vector<S>{S::FlightRecorder, S::Reflog}));
  EXPECT_EQ(c.rank_reasons.size(), 2u);
  EXPECT_EQ(c.lost_at, "2024-01-01T00:00:00Z");
}

// Times are compared as text, which matches their order in time when they share one format and
// offset. An empty text loses to any other, so an unset time needs no special case.
TEST(Newer, TheLargerTextWins) {
  EXPECT_EQ(lost_work::newer("2024-01-02", "2024-01-01"), "2024-01-02");
  EXPECT_EQ(lost_work::newer("", "2024-01-01"), "2024-01-01");
  EXPECT_EQ(lost_work::newer("b", "b"), "b");
}

TEST(SortCandidates, LaterCommitFirstThenMoreEvidenceThenDiscoveryOrder) {
  auto make = [](std::string oid, std::string at, std::size_t sources, std::size_t reasons) {
    LostWorkCandidate c;
    c.oid = std::move(oid);
    c.committed_at = std::move(at);
    const std::vector<S> all{S::FlightRecorder, S::Reflog, S::Capsule};
    // Takes the first entries of the list above, so the count must not exceed its three sources or
    // the range would run past the end.
    c.sources.assign(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(sources));
    c.rank_reasons.assign(reasons, "r");
    return c;
  };
  std::vector<LostWorkCandidate> list{make("a", "2024-01-01", 1, 3),  // weight 35
                                      make("b", "", 3, 3),            // no time: last
                                      make("c", "2024-01-01", 2, 3),  // weight 40
                                      make("d", "2024-02-01", 1, 1),  // latest
                                      make("e", "2024-01-01", 1, 3)};  // ties with a
  lost_work::sort_candidates(list);
  std::string order;
  for (const auto& c : list) order += c.oid;
  // The latest time puts d first. Among the three equal times c leads with 40 against 35, and a
  // stays before e because the sort keeps their input order. The lack of a time puts b last
  // although it has the most evidence.
  EXPECT_EQ(order, "dcaeb");
}

}  // namespace
}  // namespace lost_work_test
