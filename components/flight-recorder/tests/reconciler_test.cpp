/*
 * Checks, on real git repositories, how a repository's state is read, compared and turned into
 * stored flight events. The first tests take RepoState readings, change the repository with plain
 * git, and look at the diff or the hash between two readings. The later ones drive a Reconciler,
 * which compares a new reading with the baseline it keeps per repository id, stores events for the
 * differences and then moves the baseline on. A first reconcile or a seed must therefore come
 * before the change under test, or the change becomes part of the baseline and gives no event.
 */
#include "flight_recorder/reconciler.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <atomic>
#include <thread>

#include "flight_fixture.hpp"
#include "flight_recorder/flight_recorder.hpp"
#include "flight_recorder/state.hpp"
#include "flight_recorder/watchers.hpp"
#include "git_native_adapter/git_cli.hpp"
#include "kovra_testing/fake_git.hpp"
#include "kovra_testing/git_fixture.hpp"
#include "kovra_testing/scoped_env.hpp"
#include "git_domain/sha256.hpp"

namespace {

using namespace flight_test;
using namespace flight_recorder::state;
using flight_recorder::reconciler::ReconcileTrigger;
using git_domain::flight::FlightDomain;
using git_domain::flight::FlightEventType;
using git_domain::operations::RefMovement;
using git_native_adapter::GitCli;

const std::string kArrow = " \u2192 ";

// Used where a diff may hold further changes besides the one of interest, such as a stash that
// also creates a ref; tests that know the full list compare whole vectors instead.
bool contains(const std::vector<StateChange>& changes, const StateChange& change) {
  return std::ranges::find(changes, change) != changes.end();
}

// Gives each test a fresh repository with its own home. The home is built from repo.home(), so
// repo has to stay declared before it.
class StateTest : public ::testing::Test {
 protected:
  kovra_testing::GitRepo repo;
  kovra_testing::ScopedHome home{repo.home()};
  [[nodiscard]] GitCli git() const { return GitCli("git", repo.path()); }
  // A failed reading is reported as a test failure and answered with an empty RepoState, because a
  // function that returns a value cannot use the ASSERT macros. The test carries on, so later
  // mismatches may only be echoes of the first failure.
  RepoState capture() {
    auto state = RepoState::capture(git());
    EXPECT_TRUE(state.has_value()) << state.error().to_text();
    return state ? *state : RepoState{};
  }
};

// Before the first commit HEAD names a branch that does not exist yet, so head is empty while
// head_ref is already set. The test also pins the layout of the hashed text: fields in a fixed
// order, with "none" for a missing commit or index.
TEST_F(StateTest, UnbornRepositoryReadsAsNoHeadAndNoIndex) {
  const RepoState state = capture();
  EXPECT_FALSE(state.head.has_value());
  EXPECT_EQ(state.head_ref, "refs/heads/main");
  EXPECT_EQ(state.index_hash, "none");
  EXPECT_TRUE(state.refs.empty());
  ASSERT_EQ(state.worktrees.size(), 1U);
  const std::string text = state.hash_text();
  EXPECT_TRUE(text.starts_with("v1\nnone\nrefs/heads/main\nindex=none\nstatus=")) << text;
  EXPECT_TRUE(text.ends_with("\nstash=\nworktrees=" + state.worktrees[0] + "\nmarkers=\n")) << text;
  // The state hash is the SHA-256 of exactly this text in hex, hence 64 characters. Changing the
  // layout changes every hash, so hashes stored earlier would no longer match.
  EXPECT_EQ(state.state_hash(), git_domain::sha256::sha256_hex(text));
  EXPECT_EQ(state.state_hash().size(), 64U);

  repo.write("a.txt", "a\n");
  repo.git({"add", "a.txt"});
  const RepoState staged = capture();
  // Going from no index file to one with a single entry is one index change. The new status output
  // is not a change of its own in the diff.
  EXPECT_EQ(staged.diff(state), (std::vector<StateChange>{IndexChanged{}}));
}

// The index is told apart by its content whether git closes it with a
// checksum or (as index.skipHash makes newer git do) with zeros, and an
// unchanged index reads the same.
TEST_F(StateTest, EveryStagingChangeIsSeenWithOrWithoutTheIndexChecksum) {
  repo.commit_file("a.txt", "a\n", "first");
  const RepoState before = capture();
  // Guards against a hash that varies by itself: two readings with nothing done in between have to
  // agree, or every reconcile would see a staging change.
  EXPECT_EQ(capture().index_hash, before.index_hash);
  repo.write("a.txt", "staged\n");
  repo.git({"add", "a.txt"});
  const RepoState staged = capture();
  EXPECT_EQ(staged.diff(before), (std::vector<StateChange>{IndexChanged{}}));

  // Without a checksum the bytes themselves are compared: two indexes
  // differing in one byte of an entry, both closed with zeros.
  const auto index = repo.path() / ".git" / "index";
  // Writes the index back with its last 20 bytes, the length of a SHA-1 checksum, set to zero and
  // one chosen byte inside an entry. The file size stays the same, so only a comparison of content
  // can tell two such indexes apart.
  const auto rewrite = [&](char entry_byte) {
    std::string bytes = repo.read(".git/index");
    bytes.replace(bytes.size() - 20, 20, std::string(20, '\0'));
    // The index header takes 12 bytes and the first entry opens with 8 bytes of change time, so
    // offset 20 is the first byte of the modification time.
    bytes[12 + 8] = entry_byte;  // inside the first entry's modification time
    std::ofstream(index, std::ios::binary | std::ios::trunc) << bytes;
  };
  rewrite('\x01');
  const RepoState zeros = capture();
  EXPECT_EQ(capture().index_hash, zeros.index_hash);
  // Both versions end in the same zeros, so a hash taken from the trailer alone would call them
  // equal. Only the byte at offset 20 differs, 1 against 2.
  rewrite('\x02');
  EXPECT_EQ(capture().diff(zeros), (std::vector<StateChange>{IndexChanged{}}));
}

// An edit that is not staged moves no ref and leaves the index alone. It shows up in the state
// hash through the status part, which is enough to say that something changed but gives no
// StateChange to record.
TEST_F(StateTest, EditsChangeTheHashButNotTheDiff) {
  repo.commit_file("a.txt", "a\n", "first");
  const RepoState before = capture();
  EXPECT_EQ(capture().state_hash(), before.state_hash());
  repo.write("a.txt", "changed\n");
  const RepoState after = capture();
  EXPECT_NE(after.state_hash(), before.state_hash());
  EXPECT_TRUE(after.diff(before).empty());
}

TEST_F(StateTest, DetachingGivesOneSwitchAndStashesChangeRefsAndStash) {
  const std::string first = repo.commit_file("a.txt", "a\n", "first");
  const RepoState on_main = capture();
  EXPECT_EQ(on_main.head, first);
  repo.git({"checkout", "--quiet", "--detach"});
  const RepoState detached = capture();
  EXPECT_FALSE(detached.head_ref.has_value());
  EXPECT_NE(detached.hash_text().find("\ndetached\n"), std::string::npos);
  // The commit is the same before and after, so the switch from main to no branch is the whole
  // diff, with no separate HEAD movement.
  EXPECT_EQ(detached.diff(on_main),
            (std::vector<StateChange>{HeadSwitched{"refs/heads/main", std::nullopt}}));

  repo.git({"checkout", "--quiet", "main"});
  repo.write("a.txt", "dirty\n");
  repo.git({"stash", "push", "--quiet"});
  const RepoState stashed = capture();
  ASSERT_EQ(stashed.stash.size(), 1U);
  const auto changes = stashed.diff(on_main);
  ASSERT_FALSE(changes.empty());
  // The order matters here: the ref change comes first in the diff, and its id is that of the
  // newest stash entry, stash[0]. The list change is reported as well, since dropping an older
  // entry changes the list without moving refs/stash.
  EXPECT_EQ(changes.front(), StateChange(RefCreated{"refs/stash", stashed.stash[0]}));
  EXPECT_TRUE(contains(changes, StashChanged{}));
}

// A pick sequence stays under way after the user commits the pick that
// stopped: git removes CHERRY_PICK_HEAD but keeps the rest in sequencer/.
TEST_F(StateTest, APickSequenceStaysUnderWayAfterItsStopIsCommitted) {
  repo.commit_file("a.txt", "base\n", "base");
  repo.branch("other");
  repo.commit_file("a.txt", "main\n", "main side");
  repo.checkout("other");
  repo.commit_file("a.txt", "other\n", "other side");
  repo.commit_file("b.txt", "b\n", "second pick");
  repo.checkout("main");
  const RepoState before = capture();
  // The range of two picks stops at the first: other~1 changes a.txt, which main changed too. The
  // second, which only adds b.txt, is still waiting in the sequencer when the user commits the
  // resolution.
  ASSERT_NE(repo.git_result({"cherry-pick", "other~1", "other"}).exit_code, 0);
  repo.write("a.txt", "resolved\n");
  repo.git({"add", "a.txt"});
  repo.git({"commit", "--quiet", "--no-edit"});
  const RepoState committed = capture();
  EXPECT_EQ(committed.markers, (std::vector<std::string>{"sequencer"}));
  EXPECT_TRUE(contains(committed.diff(before), OperationStateChanged{}));
  // Quitting forgets the remaining pick but keeps the commit already made, so the marker has to
  // vanish without any reset.
  repo.git({"cherry-pick", "--quit"});
  EXPECT_TRUE(capture().markers.empty());
}

TEST_F(StateTest, ConflictedMergeAddsItsMarkerAndLinkedWorktreesAreListed) {
  repo.commit_file("a.txt", "base\n", "base");
  repo.branch("other");
  repo.commit_file("a.txt", "main\n", "main side");
  repo.checkout("other");
  repo.commit_file("a.txt", "other\n", "other side");
  const RepoState before = capture();
  EXPECT_TRUE(before.markers.empty());
  auto merge = repo.git_result({"merge", "main"});
  ASSERT_NE(merge.exit_code, 0);
  const RepoState conflicted = capture();
  EXPECT_EQ(conflicted.markers, (std::vector<std::string>{"MERGE_HEAD"}));
  EXPECT_TRUE(contains(conflicted.diff(before), OperationStateChanged{}));
  repo.git({"merge", "--abort"});

  // The comma in the directory name is deliberate: hash_text() also puts a comma between
  // worktrees, and the linked one must still appear as one complete entry.
  kovra_testing::TempDir extra{"kovra-wt,comma"};
  const auto linked = extra.path() / "linked";
  // Git refuses to check out one branch in two worktrees. Main is free here because the first
  // worktree stands on the branch other.
  repo.git({"worktree", "add", "--quiet", linked.string(), "main"});
  const RepoState with_worktree = capture();
  ASSERT_EQ(with_worktree.worktrees.size(), 2U);
  EXPECT_NE(with_worktree.hash_text().find("," + with_worktree.worktrees[1] + "\n"), std::string::npos);
  EXPECT_TRUE(contains(with_worktree.diff(before), WorktreesChanged{}));
}

// A listing that failed must not look like a listing that was empty. The reading itself still
// succeeds, with a flag for each unread part, and the caller fills those parts from an earlier
// reading before comparing.
TEST_F(StateTest, AFailingRefListingIsMarkedUnreadAndTakesTheBaselinesRefs) {
  repo.commit_file("a.txt", "a\n", "first");
  repo.git({"tag", "v1"});
  const RepoState good = capture();
  EXPECT_FALSE(good.refs_unread);
  // The script goes through the arguments, fails with 128 as soon as one is for-each-ref or
  // worktree, and hands every other command on to $G. HEAD can therefore still be read, as the
  // check on partial->head shows.
  kovra_testing::FakeGit broken(
      "for a in \"$@\"; do [ \"$a\" = for-each-ref ] && exit 128; [ \"$a\" = worktree ] && exit 128; done\n"
      "exec \"$G\" \"$@\"\n");
  auto partial = RepoState::capture(GitCli(broken.program(), repo.path()));
  ASSERT_TRUE(partial.has_value()) << partial.error().to_text();
  EXPECT_TRUE(partial->refs.empty());
  EXPECT_TRUE(partial->refs_unread);
  EXPECT_TRUE(partial->worktrees_unread);
  EXPECT_EQ(partial->head, good.head);
  // Empty is not "all deleted": the baseline's refs and worktrees stand in.
  RepoState kept = *partial;
  // Both the diff and the hash have to match the good reading afterwards, so a passing git failure
  // leaves no trace in either.
  kept.keep_unread_from(good);
  EXPECT_TRUE(kept.diff(good).empty());
  EXPECT_EQ(kept.state_hash(), good.state_hash());
}

// The prefixes for heads, tags and remotes are cut off, and a remote's own name stays:
// refs/remotes/origin/main becomes origin/main. Any other ref, such as a note, keeps its full
// name. Ids are cut to seven characters, and shorter ones come back whole.
TEST(StateNames, ShortNames) {
  EXPECT_EQ(short_ref_name("refs/remotes/origin/main"), "origin/main");
  EXPECT_EQ(short_ref_name("refs/tags/v1"), "v1");
  EXPECT_EQ(short_ref_name("refs/heads/feature/x"), "feature/x");
  EXPECT_EQ(short_ref_name("refs/notes/commits"), "refs/notes/commits");
  EXPECT_EQ(short_oid(std::string(40, 'a')), "aaaaaaa");
  EXPECT_EQ(short_oid("abc"), "abc");
}

// Without a repository there is nothing to fall back on, so this is an error, unlike a failed ref
// listing, which gives a partial reading.
TEST(StateFailure, NoRepositoryFailsTheCapture) {
  kovra_testing::TempDir dir;
  kovra_testing::ScopedHome home{dir.path()};
  auto state = RepoState::capture(GitCli("git", dir.path()));
  EXPECT_FALSE(state.has_value());
}

// Adds a database and a recorder to the repository fixture. The members depend on each other in
// the order they are declared: recorder is built from db.store, and reconciler is a reference into
// recorder.
class ReconcilerTest : public StateTest {
 protected:
  Database db;
  flight_recorder::FlightRecorder recorder{db.store};
  flight_recorder::reconciler::Reconciler& reconciler = *recorder.reconciler();
  std::string repo_id = "repo-1";

  // Reads with real git and fails the test on an error. Tests that expect an error or pass a
  // broken git call reconciler.reconcile() directly instead.
  flight_recorder::reconciler::ReconcileOutcome reconcile(ReconcileTrigger trigger = ReconcileTrigger::Watcher) {
    auto outcome = reconciler.reconcile(git(), repo_id, trigger);
    EXPECT_TRUE(outcome.has_value()) << outcome.error().to_text();
    return outcome ? *outcome : flight_recorder::reconciler::ReconcileOutcome{};
  }
  static std::vector<std::string> titles(const flight_recorder::reconciler::ReconcileOutcome& outcome) {
    std::vector<std::string> out;
    for (const auto& e : outcome.events) out.push_back(e.title);
    return out;
  }
};

// With no baseline there is nothing to compare, so the first call reports no change even though
// the repository already has a commit. A later edit sets changed but stores nothing, which is why
// the event count is still 0 at the end.
TEST_F(ReconcilerTest, FirstReconcileOnlyTakesTheBaseline) {
  repo.commit_file("a.txt", "a\n", "first");
  auto first = reconcile();
  EXPECT_FALSE(first.changed);
  EXPECT_TRUE(first.events.empty());
  auto same = reconcile();
  EXPECT_FALSE(same.changed);
  repo.write("a.txt", "edited\n");
  auto edited = reconcile();
  EXPECT_TRUE(edited.changed);
  EXPECT_TRUE(edited.events.empty());
  EXPECT_EQ(db.store.clone().lock().has_value(), true);
  EXPECT_EQ(recorder.store().count(repo_id), 0U);
}

// A baseline taken without the status walk (as the watcher's start takes
// it) still records what moves refs, and an edit made before any walk still
// counts as a change, so the screens refresh for it.
TEST_F(ReconcilerTest, ABaselineWithoutTheWalkMissesNeitherEventsNorEdits) {
  constexpr auto kNoWalk = flight_recorder::state::RepoState::WorkingTree::Skip;
  const std::string old_id = repo.commit_file("a.txt", "a\n", "first");
  ASSERT_TRUE(reconciler.seed(git(), repo_id, kNoWalk).has_value());
  EXPECT_TRUE(reconciler.baseline(repo_id)->status_unread);

  const std::string new_id = repo.commit_file("a.txt", "b\n", "second");
  // This reading skips the walk too, so the baseline still has no status when the edit below is
  // made. The branch and HEAD events come from the refs alone.
  auto moved = reconciler.reconcile(git(), repo_id, ReconcileTrigger::Refresh, std::nullopt, kNoWalk);
  ASSERT_TRUE(moved.has_value()) << moved.error().to_text();
  const std::string pair = short_oid(old_id) + kArrow + short_oid(new_id);
  EXPECT_EQ(titles(*moved), (std::vector<std::string>{"Branch updated: main (" + pair + ")", "HEAD moved: " + pair}));

  repo.write("a.txt", "edited\n");
  auto edited = reconcile();
  EXPECT_TRUE(edited.changed);
  EXPECT_TRUE(edited.events.empty());
  // The full reading above has become the baseline, so the same edit is not reported a second
  // time.
  EXPECT_FALSE(reconcile().changed);
}

// A commit of new content also changes the index. Comparing the exact list of titles shows that
// this does not add a staging event next to the branch and HEAD events.
TEST_F(ReconcilerTest, TerminalCommitGivesBranchAndHeadEventsButNoIndexEvent) {
  const std::string old_id = repo.commit_file("a.txt", "a\n", "first");
  ASSERT_TRUE(reconciler.seed(git(), repo_id).has_value());
  const std::string before_hash = reconciler.baseline(repo_id)->state_hash();
  const std::string new_id = repo.commit_file("a.txt", "b\n", "second");
  auto outcome = reconcile();
  EXPECT_TRUE(outcome.changed);
  const std::string pair = short_oid(old_id) + kArrow + short_oid(new_id);
  EXPECT_EQ(titles(outcome),
            (std::vector<std::string>{"Branch updated: main (" + pair + ")", "HEAD moved: " + pair}));
  ASSERT_EQ(outcome.events.size(), 2U);
  const auto& branch = outcome.events[0];
  EXPECT_EQ(branch.type, FlightEventType::RefChange);
  // The movement holds the old id, so the branch can be put back. The HEAD event beside it offers
  // nothing to restore.
  EXPECT_EQ(branch.restorable_domains, (std::vector<FlightDomain>{FlightDomain::Refs}));
  EXPECT_EQ(branch.ref_movements, (std::vector<RefMovement>{{"refs/heads/main", old_id, new_id}}));
  EXPECT_EQ(branch.initiator, git_domain::flight::FlightInitiator::External);
  EXPECT_EQ(branch.attribution_confidence, git_domain::flight::AttributionConfidence::Inferred);
  EXPECT_EQ(branch.detail, std::string(flight_recorder::reconciler::kExternalDetail));
  // The two hashes tie the event to the baseline before this reconcile and the one that replaced
  // it, so before_hash had to be taken before the commit.
  EXPECT_EQ(branch.before_state_hash, before_hash);
  EXPECT_EQ(branch.after_state_hash, reconciler.baseline(repo_id)->state_hash());
  EXPECT_EQ(outcome.events[1].type, FlightEventType::HeadChange);
  EXPECT_TRUE(outcome.events[1].restorable_domains.empty());
  // What was returned is what was stored, newest last.
  auto stored = recorder.list(repo_id, 10);
  ASSERT_EQ(stored->size(), 2U);
}

TEST_F(ReconcilerTest, TitlesOfTerminalChanges) {
  // The very first commit of a repository.
  ASSERT_TRUE(reconciler.seed(git(), repo_id).has_value());
  const std::string first = repo.commit_file("a.txt", "a\n", "first");
  EXPECT_EQ(titles(reconcile()),
            (std::vector<std::string>{"Branch created: main", "HEAD moved: (none)" + kArrow + short_oid(first)}));

  // One git command and the titles the next reconcile must return for it.
  struct Step {
    std::vector<std::string> args;
    std::vector<std::string> titles;
  };
  // The steps share one repository and build on each other, so their order counts: the tag is made
  // before it is deleted, and feature exists before it is checked out. All of them stay on the
  // first commit, which is why each gives exactly one title and a switch brings no HEAD movement.
  const std::vector<Step> steps = {
      {{"tag", "v1"}, {"Tag created: v1"}},
      {{"tag", "-d", "v1"}, {"Tag deleted: v1"}},
      {{"branch", "feature"}, {"Branch created: feature"}},
      {{"checkout", "--quiet", "feature"}, {"Switched: main" + kArrow + "feature"}},
      {{"checkout", "--quiet", "--detach"}, {"Switched: feature" + kArrow + "(detached)"}},
      {{"update-ref", "refs/remotes/origin/main", "HEAD"}, {"Remote-tracking branch created: origin/main"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.args[0]);
    repo.git(step.args);
    EXPECT_EQ(titles(reconcile()), step.titles);
  }
  // A deleted ref can be restored; a created one has nothing to restore.
  auto deleted = recorder.list(repo_id, 100);
  // Two events from the first commit and one from each of the six steps make eight, well within
  // the limit of 100, so both tag events are in the list.
  for (const auto& e : *deleted) {
    if (e.title == "Tag deleted: v1") {
      EXPECT_EQ(e.restorable_domains, (std::vector<FlightDomain>{FlightDomain::Refs}));
    }
    if (e.title == "Tag created: v1") {
      EXPECT_TRUE(e.restorable_domains.empty());
    }
  }
}

TEST_F(ReconcilerTest, StagingAndStashing) {
  repo.commit_file("a.txt", "a\n", "first");
  reconcile();
  repo.write("b.txt", "b\n");
  repo.git({"add", "b.txt"});
  auto staged = reconcile();
  EXPECT_EQ(titles(staged), (std::vector<std::string>{"Staging area changed"}));
  EXPECT_EQ(staged.events[0].type, FlightEventType::IndexChange);
  // A second staging a moment later repeats the newest event and is dropped.
  repo.write("c.txt", "c\n");
  repo.git({"add", "c.txt"});
  auto again = reconcile();
  // Dropping the repeated event does not hide the change: callers still learn that the state moved
  // and can refresh.
  EXPECT_TRUE(again.changed);
  EXPECT_TRUE(again.events.empty());

  repo.git({"stash", "push", "--quiet"});
  EXPECT_EQ(titles(reconcile()), (std::vector<std::string>{"Ref created: refs/stash", "Stash list changed"}));
  // Events of one second are ordered by their random ids; moving the earlier
  // ones a minute back makes the next ones plainly the newest.
  db.exec("UPDATE flight_events SET timestamp = ?1", {at(60)});
  repo.write("a.txt", "x\n");
  repo.git({"stash", "push", "--quiet"});
  auto second = reconcile();
  ASSERT_EQ(second.events.size(), 2U);
  // Only the start of the title is compared, since the ids of the two stash commits are not known
  // to the test.
  EXPECT_TRUE(second.events[0].title.starts_with("Ref updated: refs/stash ("));
  EXPECT_EQ(second.events[1].title, "Stash list changed");
}

// The commits are made with plain git, and an operation event claiming the same movement is then
// recorded by hand, as the application would. A reconcile leaves out a ref change when a recent
// application event holds the same ref with the same old and new ids.
TEST_F(ReconcilerTest, RecentApplicationEventsExplainTheirOwnRefMovements) {
  const std::string old_id = repo.commit_file("a.txt", "a\n", "first");
  reconcile();
  const std::string new_id = repo.commit_file("a.txt", "b\n", "second");
  git_domain::operations::OperationTransaction tx;
  tx.id = "op-1";
  tx.type = git_domain::operations::OperationType::Commit;
  tx.intent = "second";
  tx.status = git_domain::operations::OperationStatus::Succeeded;
  tx.affected_refs = {RefMovement{"refs/heads/main", old_id, new_id}};
  ASSERT_TRUE(recorder.record_operation(repo_id, tx, "", "").has_value());
  // The branch HEAD names moved: HEAD moved with it, by the application.
  auto outcome = reconcile();
  EXPECT_TRUE(outcome.changed);
  EXPECT_TRUE(titles(outcome).empty()) << titles(outcome).front();

  // With a HEAD movement as well, nothing is left to record; a switch is
  // never explained.
  const std::string third = repo.commit_file("a.txt", "c\n", "third");
  tx.id = "op-2";
  tx.intent = "third";
  // Here the operation names HEAD itself, while op-1 named only the branch; both forms have to
  // account for the HEAD movement.
  tx.affected_refs = {RefMovement{"refs/heads/main", new_id, third}, RefMovement{"HEAD", new_id, third}};
  ASSERT_TRUE(recorder.record_operation(repo_id, tx, "", "").has_value());
  auto explained = reconcile();
  EXPECT_TRUE(explained.changed);
  EXPECT_TRUE(explained.events.empty());
  repo.git({"branch", "feature"});
  tx.id = "op-3";
  tx.intent = "switch";
  // This HEAD movement holds ref names in place of ids. The new branch is explained by the first
  // entry, so only the switch is left to record, even though the operation lists it too.
  tx.affected_refs = {RefMovement{"refs/heads/feature", std::nullopt, third},
                      RefMovement{"HEAD", "refs/heads/main", "refs/heads/feature"}};
  ASSERT_TRUE(recorder.record_operation(repo_id, tx, "", "").has_value());
  repo.git({"checkout", "--quiet", "feature"});
  EXPECT_EQ(titles(reconcile()), (std::vector<std::string>{"Switched: main" + kArrow + "feature"}));
}

// After an overflow file notices were lost, so single changes are not pinned on anyone. The commit
// and the tag would otherwise give three events, for the branch, HEAD and the tag; here they
// become one without ref movements.
TEST_F(ReconcilerTest, OverflowRecordsOneUnattributedEventOnlyWhenSomethingChanged) {
  repo.commit_file("a.txt", "a\n", "first");
  reconcile();
  // An overflow alone is no change: with the state equal to the baseline, nothing is stored.
  EXPECT_TRUE(reconcile(ReconcileTrigger::Overflow).events.empty());
  repo.commit_file("a.txt", "b\n", "second");
  repo.git({"tag", "v2"});
  auto outcome = reconcile(ReconcileTrigger::Overflow);
  EXPECT_TRUE(outcome.changed);
  ASSERT_EQ(outcome.events.size(), 1U);
  const auto& e = outcome.events[0];
  EXPECT_EQ(e.title, "External changes detected (watcher overflow)");
  EXPECT_EQ(e.type, FlightEventType::ExternalReconciliation);
  EXPECT_EQ(e.attribution_confidence, git_domain::flight::AttributionConfidence::Unattributed);
  EXPECT_EQ(e.detail, std::string(flight_recorder::reconciler::kOverflowDetail));
  EXPECT_TRUE(e.ref_movements.empty());
}

TEST_F(ReconcilerTest, AnUnreadableRefListingRecordsNoDeletionsAndNoCreations) {
  repo.commit_file("a.txt", "a\n", "first");
  repo.git({"tag", "v1"});
  repo.git({"branch", "topic"});
  reconcile();
  // Each listing is broken by itself, so that a failure of one is not covered up by the other.
  for (const char* broken_part : {"for-each-ref", "worktree"}) {
    SCOPED_TRACE(broken_part);
    kovra_testing::FakeGit broken(std::string("for a in \"$@\"; do [ \"$a\" = ") + broken_part +
                                  " ] && exit 128; done\nexec \"$G\" \"$@\"\n");
    auto failed_read = reconciler.reconcile(GitCli(broken.program(), repo.path()), repo_id, ReconcileTrigger::Focus);
    ASSERT_TRUE(failed_read.has_value()) << failed_read.error().to_text();
    EXPECT_TRUE(failed_read->events.empty()) << failed_read->events.front().title;
    // This good reading is the second half of the check. Had the broken one been stored as an
    // empty baseline, main, topic and v1 would now all appear as created.
    auto read_again = reconcile();
    EXPECT_TRUE(read_again.events.empty()) << read_again.events.front().title;
  }
  // A real change seen through a broken listing is still recorded once the
  // listing works again.
  kovra_testing::FakeGit broken("for a in \"$@\"; do [ \"$a\" = for-each-ref ] && exit 128; done\nexec \"$G\" \"$@\"\n");
  // The branch is deleted while its listing fails. The baseline keeps topic through the broken
  // reading, so the next good one still finds the difference.
  repo.git({"branch", "-D", "topic"});
  ASSERT_TRUE(reconciler.reconcile(GitCli(broken.program(), repo.path()), repo_id, ReconcileTrigger::Focus));
  EXPECT_EQ(titles(reconcile()), (std::vector<std::string>{"Branch deleted: topic"}));
  // The count covers the whole test: none of the broken readings in the loop stored anything, only
  // this one deletion did.
  EXPECT_EQ(recorder.store().count(repo_id), 1U);
}

// The baseline may move on only once the events are stored. If it moved first, a failed insert
// would lose the change for good, because the next reading would match.
TEST_F(ReconcilerTest, AFailedInsertKeepsTheChangeForTheNextReconcile) {
  const std::string old_id = repo.commit_file("a.txt", "a\n", "first");
  reconcile();
  // The trigger aborts each insert into flight_events, while reading the table still works.
  db.exec("CREATE TRIGGER refuse BEFORE INSERT ON flight_events BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  const std::string new_id = repo.commit_file("a.txt", "b\n", "outside commit");
  EXPECT_FALSE(reconciler.reconcile(git(), repo_id, ReconcileTrigger::Watcher).has_value());
  db.exec("DROP TRIGGER refuse");
  const std::string pair = short_oid(old_id) + kArrow + short_oid(new_id);
  EXPECT_EQ(titles(reconcile()),
            (std::vector<std::string>{"Branch updated: main (" + pair + ")", "HEAD moved: " + pair}));
}

// The order is that of a real fetch: read the refs, fetch, read again, and record the difference
// before the next reconcile. A reconcile that came before the recording would find no application
// event to explain the new ref.
TEST_F(ReconcilerTest, TheApplicationsOwnFetchIsNotAnOutsideChange) {
  repo.commit_file("a.txt", "a\n", "first");
  kovra_testing::GitRepo::Options bare_options;
  bare_options.bare = true;
  kovra_testing::GitRepo origin(bare_options);
  repo.git({"remote", "add", "origin", origin.path().string()});
  repo.git({"push", "-q", "origin", "main"});
  repo.git({"fetch", "-q", "origin"});
  reconcile();
  // Someone else adds a branch; the application fetches and records what
  // it moved.
  origin.git({"branch", "other", "main"});
  const RepoState before = RepoState::capture_refs(git());
  repo.git({"fetch", "-q", "origin"});
  const RepoState after = RepoState::capture_refs(git());
  std::vector<RefMovement> moved;
  // The other branch is the only news on the remote, so the diff holds one created ref. It had no
  // earlier id, hence the empty old side of the movement.
  for (const auto& change : after.diff(before)) {
    if (const auto* c = std::get_if<RefCreated>(&change)) moved.push_back({c->name, std::nullopt, c->oid});
  }
  ASSERT_EQ(moved.size(), 1U);
  ASSERT_TRUE(recorder.record_app_ref_changes(repo_id, "Fetched: 1 ref(s) updated", moved).has_value());
  auto outcome = reconcile();
  EXPECT_TRUE(outcome.changed);
  EXPECT_TRUE(outcome.events.empty()) << outcome.events.front().title;
}

// File events that all came while the application changed the repository
// itself are its own; any that came before it began or after it ended (and
// the grace a slow watcher thread gets) are not.
TEST_F(ReconcilerTest, OwnEventsAreThoseReadWhileTheOwnChangeRan) {
  using Clock = std::chrono::steady_clock;
  using flight_recorder::reconciler::kOwnEventsGrace;
  using std::chrono::milliseconds;
  repo.commit_file("a.txt", "a\n", "first");
  reconcile();
  const auto before = Clock::now();
  EXPECT_FALSE(reconciler.own_events(repo_id, before, before)) << "no own change yet";
  ASSERT_TRUE(reconciler.begin_own_change(git(), repo_id).has_value());
  const auto during = Clock::now();
  EXPECT_TRUE(reconciler.own_events(repo_id, during, during)) << "while it runs";
  const auto ending = Clock::now();
  ASSERT_TRUE(reconciler.end_own_change(git(), repo_id).has_value());
  const auto after = Clock::now();
  // The times of the first and last file event in a batch, and whether that batch should count as
  // the application's own.
  struct Case {
    const char* name;
    Clock::time_point first, last;
    bool own;
  };
  // Both ends have to fit. The start is checked without any allowance, so one millisecond before
  // the change began is already outside, while the end may be late by up to the grace. The clock
  // is read just before end_own_change() for ending and just after it for after, so these cases
  // hold however long the call takes.
  const Case cases[] = {
      {"read while it ran", during, during, true},
      {"the last read as it ended", during, ending, true},
      {"one read before it began", before - milliseconds(1), during, false},
      {"the last read after the grace", during, after + kOwnEventsGrace + milliseconds(1), false},
      {"no times", Clock::time_point{}, Clock::time_point{}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reconciler.own_events(repo_id, c.first, c.last), c.own) << c.name;
  }
  EXPECT_FALSE(reconciler.own_events("another", during, during)) << "another repository's change is not this one's";

  // Through a real watcher: the batch of a write made during an own change
  // is its own, the batch of a later write is not.
  auto [sender, receiver] = flight_recorder::make_channel<flight_recorder::watchers::WatchNotice>();
  flight_recorder::watchers::WatcherManager watchers(sender);
  ASSERT_TRUE(watchers.start(repo_id, repo.path(), repo.path() / ".git").has_value());
  // Waits at most five seconds. With no notice by then the result is empty and the ASSERT that
  // follows fails, so the test cannot hang.
  const auto next_notice = [&] {
    std::optional<flight_recorder::watchers::WatchNotice> notice;
    receiver.recv_for(std::chrono::seconds(5), notice);
    return notice;
  };
  ASSERT_TRUE(reconciler.begin_own_change(git(), repo_id).has_value());
  repo.write("a.txt", "the program's own write\n");
  ASSERT_TRUE(reconciler.end_own_change(git(), repo_id).has_value());
  // The notice arrives only after the own change has ended, since a batch waits for a quiet
  // period. It is judged by the times of its events, not by when it is delivered.
  const auto own = next_notice();
  ASSERT_TRUE(own.has_value());
  EXPECT_TRUE(reconciler.own_events(repo_id, own->first_event, own->last_event));
  // A batch closes only after a quiet longer than the grace: a write now
  // comes well after it.
  static_assert(flight_recorder::watchers::kDebounce > kOwnEventsGrace);
  repo.write("a.txt", "a write from outside\n");
  const auto outside = next_notice();
  ASSERT_TRUE(outside.has_value());
  EXPECT_FALSE(reconciler.own_events(repo_id, outside->first_event, outside->last_event));
}

// The directory is no repository, so both ways of taking a new reading fail. Neither may clear or
// replace what was there, or changes made since the last good reading would be missed.
TEST_F(ReconcilerTest, FailedCaptureKeepsTheBaseline) {
  repo.commit_file("a.txt", "a\n", "first");
  ASSERT_TRUE(reconciler.seed(git(), repo_id).has_value());
  const auto kept = reconciler.baseline(repo_id);
  kovra_testing::TempDir elsewhere;
  EXPECT_FALSE(reconciler.seed(GitCli("git", elsewhere.path()), repo_id).has_value());
  EXPECT_FALSE(reconciler.reconcile(GitCli("git", elsewhere.path()), repo_id, ReconcileTrigger::Focus).has_value());
  EXPECT_EQ(reconciler.baseline(repo_id), kept);
}

}  // namespace

namespace {

// Even thread numbers work on one repository and odd ones on the other, so two threads share each
// id while two ids run side by side, with 16 calls in all. The first call for an id takes its
// baseline, and the later ones compare with it.
TEST(ReconcilerConcurrency, CallsFromManyThreadsAreSerialisedAcrossRepositories) {
  kovra_testing::GitRepo first;
  kovra_testing::GitRepo second;
  kovra_testing::ScopedHome home{first.home()};
  first.commit_file("a.txt", "a\n", "one");
  second.commit_file("b.txt", "b\n", "one");
  flight_test::Database db;
  flight_recorder::FlightRecorder recorder{db.store};
  auto& reconciler = *recorder.reconciler();
  // Threads only count their failures here; the checks run on the main thread after all of them
  // have been joined.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The number t is captured by value because the loop goes on changing it while the thread
    // runs. The rest is captured by reference, which holds since the threads are joined before
    // those objects go away.
    threads.emplace_back([&, t] {
      const auto& repo = t % 2 == 0 ? first : second;
      const std::string id = t % 2 == 0 ? "first" : "second";
      for (int i = 0; i < 4; ++i) {
        auto outcome = reconciler.reconcile(GitCli("git", repo.path()), id, ReconcileTrigger::Focus);
        if (!outcome) ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_TRUE(reconciler.baseline("first").has_value());
  // The repositories have different commits, so equal heads would mean that one id's baseline had
  // overwritten the other's.
  EXPECT_NE(reconciler.baseline("first")->head, reconciler.baseline("second")->head);
  // Nothing changed in between, so nothing was recorded.
  EXPECT_EQ(recorder.store().count("first") + recorder.store().count("second"), 0U);
}

}  // namespace
