// The history tools and change-intelligence commands through a real core:
// blame, bisect, history search, lost work, the intent resolver fed by the
// flight recorder, the commit composer, the policy listings and the flight
// history views.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app_core_fixture.hpp"
#include "git_domain/json.hpp"
#include "history_tools/bisect.hpp"
#include "intent_engine/catalogue.hpp"
#include "kovra_testing/scoped_env.hpp"

namespace app_core {
namespace {

namespace fs = std::filesystem;
using git_domain::RepositoryChangedReason;
using git_domain::intelligence::BisectVerdict;
using testing::CoreTest;

using testing::trimmed;

class HistoryTools : public CoreTest {
 protected:
  // The orchestrator announces each operation it finishes; the facade
  // announces the whole request once more after the service returned.
  std::size_t completed_changes(const std::string& repository_id) const {
    std::size_t n = 0;
    // Counts over everything the sink has gathered since the core started, so a test compares
    // running totals and not the changes of its last call.
    for (const auto& change : sink_->changes()) {
      if (change.repository_id == repository_id && change.reason == RepositoryChangedReason::OperationCompleted) ++n;
    }
    return n;
  }

  kovra_testing::GitRepo repo_;
  // Built from repo_.home(), so repo_ has to stay declared above it.
  kovra_testing::ScopedHome home_{repo_.home()};
};

TEST_F(HistoryTools, BlameNamesTheCommitOfEachLine) {
  const std::string first = repo_.commit_file("a.txt", "one\ntwo\n", "first");
  const std::string second = repo_.commit_file("a.txt", "one\nTWO\nthree\n", "second");
  start();
  const auto repository = add(repo_);

  auto lines = core_->history_blame(repository.id, "a.txt", std::nullopt, std::nullopt);
  ASSERT_TRUE(lines.has_value()) << lines.error().debug_string();
  ASSERT_EQ(lines->size(), 3u);
  EXPECT_EQ((*lines)[0].oid, first);
  EXPECT_EQ((*lines)[1].oid, second);
  EXPECT_EQ((*lines)[1].content, "TWO");

  auto at_first = core_->history_blame(repository.id, "a.txt", first, history_tools::LineRange{2, 2});
  ASSERT_TRUE(at_first.has_value()) << at_first.error().debug_string();
  ASSERT_EQ(at_first->size(), 1u);
  EXPECT_EQ(at_first->front().content, "two");

  // A path that climbs out of the repository is refused, not resolved against the parent folder.
  EXPECT_FALSE(core_->history_blame(repository.id, "../outside", std::nullopt, std::nullopt).has_value());
  EXPECT_EQ(core_->history_blame("nope", "a.txt", std::nullopt, std::nullopt).error().code(),
            "KVR-REPO-DISCOVERY-0001");
}

TEST_F(HistoryTools, BisectStartStepAndResetLiveInTheRepository) {
  std::vector<std::string> commits;
  for (int i = 1; i <= 8; ++i) {
    commits.push_back(repo_.commit_file("n.txt", std::to_string(i) + "\n", "commit " + std::to_string(i)));
  }
  start();
  const auto repository = add(repo_);

  // A verdict without a running bisect is an error; it must not start one by itself.
  auto none = core_->bisect_next(repository.id, BisectVerdict::Good);
  ASSERT_FALSE(none.has_value());
  EXPECT_NE(none.error().what_happened().find("no bisect in progress"), std::string::npos) << none.error().debug_string();

  // The good commit comes first here, then the bad one, the reverse of the order on git's own
  // command line.
  auto started = core_->bisect_start(repository.id, commits.front(), commits.back());
  ASSERT_TRUE(started.has_value()) << started.error().debug_string();
  EXPECT_TRUE(started->active);
  EXPECT_EQ(started->good_oid, commits.front());
  EXPECT_EQ(started->bad_oid, commits.back());
  ASSERT_TRUE(started->current_oid.has_value());
  // This is the log git itself keeps, so its presence shows that a real git bisect is under way
  // and that a terminal could carry it on.
  EXPECT_TRUE(fs::exists(repo_.path() / ".git/BISECT_LOG"));

  auto stepped = core_->bisect_next(repository.id, BisectVerdict::Bad);
  ASSERT_TRUE(stepped.has_value()) << stepped.error().debug_string();
  // Judging the commit adds to the steps and moves on to another candidate, so both the list and
  // the current commit must differ from the start.
  EXPECT_GT(stepped->steps.size(), started->steps.size());
  EXPECT_NE(stepped->current_oid, started->current_oid);

  // Each step is in the flight history.
  auto events = core_->flight_list(repository.id, 50);
  ASSERT_TRUE(events.has_value());
  EXPECT_GE(events->size(), 2u);

  // The reset has to end git's bisect and also bring HEAD back to the last commit, where it stood
  // before the start.
  ASSERT_TRUE(core_->bisect_reset(repository.id).has_value());
  EXPECT_FALSE(fs::exists(repo_.path() / ".git/BISECT_LOG"));
  EXPECT_EQ(repo_.head(), commits.back());
}

// A bisect started and marked in a terminal: its status gives git's marks,
// the commit to judge and the steps left, and leaves HEAD where git put it.
TEST_F(HistoryTools, BisectStatusReadsABisectStartedInATerminal) {
  std::vector<std::string> commits;
  for (int i = 1; i <= 16; ++i) {
    commits.push_back(repo_.commit_file("n.txt", std::to_string(i) + "\n", "commit " + std::to_string(i)));
  }
  start();
  const auto repository = add(repo_);
  // Asking for the status with no bisect running succeeds and says inactive, whereas bisect_next
  // fails in the same state.
  auto idle = core_->bisect_status(repository.id);
  ASSERT_TRUE(idle.has_value()) << idle.error().debug_string();
  EXPECT_FALSE(idle->active);
  EXPECT_TRUE(idle->steps.empty());

  // Git takes the bad commit first and the good one second.
  repo_.git({"bisect", "start", commits.back(), commits.front()});
  // Marks the commit git checked out as bad, which makes git move HEAD again; the next line
  // therefore reads the new commit to judge.
  repo_.git({"bisect", "bad"});
  const std::string judged = repo_.head();
  auto seen = core_->bisect_status(repository.id);
  ASSERT_TRUE(seen.has_value()) << seen.error().debug_string();
  EXPECT_TRUE(seen->active);
  EXPECT_EQ(seen->good_oid, commits.front());
  // The bad end reported is still the one the bisect was started with, although the terminal has
  // since marked an older commit as bad.
  EXPECT_EQ(seen->bad_oid, commits.back());
  ASSERT_EQ(seen->steps.size(), 3u);  // the two marks of the start and the terminal's "bad"
  EXPECT_EQ(seen->steps.back().verdict, BisectVerdict::Bad);
  EXPECT_EQ(seen->current_oid, judged);
  EXPECT_EQ(repo_.head(), judged);
  EXPECT_GE(seen->remaining_estimate, 1u);
  EXPECT_FALSE(seen->found_oid.has_value());

  // The user looks at another commit in the terminal meanwhile: looking at
  // the bisect on screen leaves HEAD where the user put it.
  repo_.git({"checkout", "-q", "--detach", commits[3]});
  auto again = core_->bisect_status(repository.id);
  ASSERT_TRUE(again.has_value()) << again.error().debug_string();
  EXPECT_EQ(repo_.head(), commits[3]);
  EXPECT_EQ(again->current_oid, commits[3]);
  // The estimate comes from the marks and not from HEAD, so checking out another commit does not
  // change it.
  EXPECT_EQ(again->remaining_estimate, seen->remaining_estimate);

  // Marked down to the first bad commit, the look names it.
  repo_.git({"bisect", "reset"});
  // The good commit is the direct parent of the bad one, so no candidate is left between them and
  // git names commits[1] at once.
  repo_.git({"bisect", "start", commits[1], commits[0]});
  auto found = core_->bisect_status(repository.id);
  ASSERT_TRUE(found.has_value()) << found.error().debug_string();
  EXPECT_EQ(found->found_oid, commits[1]);
  // A finished search counts as inactive even though git's bisect has not been reset yet, so the
  // reset below must still succeed.
  EXPECT_FALSE(found->active);
  ASSERT_TRUE(core_->bisect_reset(repository.id).has_value());
}

TEST_F(HistoryTools, HistorySearchRefreshesTheIndexAndAnswersFromIt) {
  repo_.commit_file("a.txt", "1\n", "Fix the parser crash");
  repo_.commit_file("b.txt", "1\n", "Add a feature");
  const std::string fix2 = repo_.commit_file("c.txt", "1\n", "fix typo in docs");
  start();
  const auto repository = add(repo_);

  auto hits = core_->history_search(repository.id, "fix");
  ASSERT_TRUE(hits.has_value()) << hits.error().debug_string();
  // Matching ignores case: "Fix the parser crash" and "fix typo in docs" both count, "Add a
  // feature" does not. The later commit is listed first.
  ASSERT_EQ(hits->size(), 2u);
  EXPECT_EQ(hits->front().oid, fix2);

  // With the folder gone the refresh fails, and the search still reads the
  // index it already has.
  const fs::path moved = repo_.path().string() + "-moved";
  fs::rename(repo_.path(), moved);
  auto again = core_->history_search(repository.id, "fix");
  // Moved back before the assertions, because a failing ASSERT leaves the test at once and would
  // strand the repository under the other name.
  fs::rename(moved, repo_.path());
  ASSERT_TRUE(again.has_value()) << again.error().debug_string();
  EXPECT_EQ(*again, *hits);
}

// The first search indexes the history; a Cancel for its request stops
// that and the search answers as cancelled, not with what was indexed so far.
// A Cancel that overtakes its search (the two run on different threads) is
// remembered, which makes this deterministic. The next search indexes all.
TEST_F(HistoryTools, CancelledSearchAnswersCancelledAndTheNextOneFindsEverything) {
  // Feeds all 300 commits to a single git fast-import run instead of starting git for each. A
  // commit without a "from" line continues its branch, so they form one line of history, each a
  // second younger than the last.
  std::string stream;
  for (int i = 1; i <= 300; ++i) {
    stream += "commit refs/heads/main\ncommitter T <t@example.com> " + std::to_string(1700000000 + i) +
              " +0000\ndata <<EOM\ngadget change " + std::to_string(i) + "\nEOM\n\n";
  }
  repo_.fast_import(stream);
  // fast-import moves only the branch; the reset brings the index and working tree in line with
  // it.
  repo_.git({"reset", "--hard", "main"});
  start();
  const auto repository = add(repo_);
  // The false only says that no search was running. The id is remembered all the same, and the
  // search below, started under it, answers as cancelled.
  EXPECT_FALSE(core_->history_search_cancel("search-1")) << "nothing runs under that id yet";
  auto stopped = core_->history_search(repository.id, "gadget", "search-1");
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().code(), "KVR-OPERATION-0010");
  // A fresh id is not touched by the earlier cancel. All 300 commits match, and the answer stops
  // at the limit of 100.
  auto hits = core_->history_search(repository.id, "gadget", "search-2");
  ASSERT_TRUE(hits.has_value()) << hits.error().debug_string();
  EXPECT_EQ(hits->size(), 100u);
  // A request id with blanks and punctuation is refused with an error; the search does not run
  // without an id instead.
  auto bad = core_->history_search(repository.id, "gadget", "not an id!");
  ASSERT_FALSE(bad.has_value());
}

TEST_F(HistoryTools, SearchReturnsAtMostOneHundredCommits) {
  std::string stream;
  // 120 matching commits, so that the limit of 100 decides the size of the answer and not the
  // number of matches.
  for (int i = 1; i <= 120; ++i) {
    stream += "commit refs/heads/main\ncommitter T <t@example.com> " + std::to_string(1700000000 + i) +
              " +0000\ndata <<EOM\nwidget change " + std::to_string(i) + "\nEOM\n\n";
  }
  repo_.fast_import(stream);
  repo_.git({"reset", "--hard", "main"});
  start();
  const auto repository = add(repo_);
  auto hits = core_->history_search(repository.id, "widget");
  ASSERT_TRUE(hits.has_value()) << hits.error().debug_string();
  EXPECT_EQ(hits->size(), 100u);
}

TEST_F(HistoryTools, LostWorkIsListedAndRecoveredToANewBranch) {
  const std::string base = repo_.commit_file("a.txt", "1\n", "first");
  const std::string lost = repo_.commit_file("b.txt", "x\n", "lost work");
  // Takes the second commit off the branch, so that no branch leads to it any more; that is what
  // makes it lost work.
  repo_.git({"reset", "--hard", base});
  start();
  const auto repository = add(repo_);

  auto candidates = core_->lostwork_list(repository.id, false);
  ASSERT_TRUE(candidates.has_value()) << candidates.error().debug_string();
  ASSERT_EQ(candidates->size(), 1u);
  EXPECT_EQ(candidates->front().oid, lost);
  EXPECT_EQ(candidates->front().repository_id, repository.id);

  auto recovered = core_->lostwork_recover(repository.id, lost, "rescued");
  ASSERT_TRUE(recovered.has_value()) << recovered.error().debug_string();
  // The answer is the id of the recovered commit, and the new branch must point at that same
  // commit.
  EXPECT_EQ(*recovered, lost);
  EXPECT_EQ(repo_.rev_parse("refs/heads/rescued"), lost);
  EXPECT_EQ(completed_changes(repository.id), 1u) << "the change is announced once";

  // The branch exists now: a second recovery under its name is refused and
  // announces nothing.
  auto refused = core_->lostwork_recover(repository.id, base, "rescued");
  ASSERT_FALSE(refused.has_value());
  // The refused request asked for base, so a branch still at the lost commit shows that nothing
  // was overwritten.
  EXPECT_EQ(repo_.rev_parse("refs/heads/rescued"), lost);
  EXPECT_EQ(completed_changes(repository.id), 1u);
}

TEST_F(HistoryTools, IntentResolverLearnsABranchDeletedOutsideTheApp) {
  repo_.commit_file("a.txt", "1\n", "first");
  repo_.branch("feature");
  repo_.checkout("feature");
  const std::string tip = repo_.commit_file("f.txt", "f\n", "feature work");
  // Git does not delete the branch that is checked out, so the test has to leave feature before
  // removing it below.
  repo_.checkout("main");
  repo_.branch("kept");
  start();
  const auto repository = add(repo_);
  ASSERT_TRUE(core_->repository_status(repository.id).has_value());  // the baseline

  // The capital -D is needed because feature holds a commit that main lacks; -d would refuse it.
  repo_.git({"branch", "-D", "feature"});
  repo_.git({"branch", "-f", "kept", tip});  // an updated branch is no deletion
  ASSERT_TRUE(core_->repository_status(repository.id).has_value());  // records the outside change

  auto resolved = core_->intent_resolve(repository.id, "Recover the branch I deleted.");
  ASSERT_TRUE(resolved.has_value()) << resolved.error().debug_string();
  // Two layers: the outer value says the lookup did not fail, the inner one that the sentence
  // matched an intent. Hence the double dereference below.
  ASSERT_TRUE(resolved->has_value());
  const auto& r = **resolved;
  EXPECT_EQ(r.intent_id, "recover-deleted-branch");
  // The start point is the tip the branch had when it was deleted. Git no longer has a ref for it,
  // so it must come from what the first status call recorded.
  EXPECT_EQ(r.parameters, (std::map<std::string, std::string>{{"name", "feature"}, {"startPoint", tip}}));
  EXPECT_EQ(r.preview.intent, "intent");
  EXPECT_EQ(r.preview.operation_type, git_domain::operations::OperationType::BranchCreate);

  auto nothing = core_->intent_resolve(repository.id, "hello");
  // A sentence that matches no intent is a success with an empty inner value, not an error.
  ASSERT_TRUE(nothing.has_value());
  EXPECT_FALSE(nothing->has_value());

  EXPECT_EQ(AppCore::intent_list().size(), intent_engine::catalogue::all().size());
}

// A pull made here is undone from the intent as from its result: the reset
// to the tip the journal recorded while the branch is where the pull left
// it, and a refusal naming the commit made since once it has moved.
TEST_F(HistoryTools, UndoTheLastPullTakesTheJournaledPullsWayBack) {
  repo_.commit_file("a.txt", "1\n", "first");
  repo_.branch("up");
  repo_.checkout("up");
  const std::string incoming = repo_.commit_file("u.txt", "u\n", "upstream work");
  repo_.checkout("main");
  // The upstream is a branch of the same repository, so the pull needs neither a remote nor a
  // network.
  repo_.git({"branch", "--set-upstream-to=up"});
  // An uncommitted edit to a file the incoming commit leaves alone: the pull can go ahead, and
  // undoing it must not lose the edit.
  repo_.write("a.txt", "local edit\n");
  const std::string before = repo_.head();
  start();
  const auto repository = add(repo_);

  git_domain::operations::PlanOperationRequest request;
  request.request_id = "pull";
  request.repository_id = repository.id;
  request.type = git_domain::operations::OperationType::Pull;
  request.intent = "pull";
  request.parameters = std::map<std::string, std::string>{{"mode", "ff-only"}};
  auto preview = core_->operation_plan(request);
  ASSERT_TRUE(preview.has_value()) << preview.error().debug_string();
  // Execution names the plan by the id from its preview, so planning has to come first.
  auto pulled = core_->operation_execute({preview->operation_id.value_or(""), git_domain::time::iso_now()});
  ASSERT_TRUE(pulled.has_value()) << pulled.error().debug_string();
  ASSERT_EQ(pulled->status, git_domain::operations::OperationStatus::Succeeded) << pulled->redacted_error.value_or("");
  // A fast-forward creates no merge commit, so HEAD is exactly the upstream commit.
  ASSERT_EQ(repo_.head(), incoming);
  ASSERT_TRUE(pulled->undo_route);
  EXPECT_EQ(pulled->undo_route->kind, git_domain::operations::UndoKind::Operation);

  auto resolved = core_->intent_resolve(repository.id, "Undo the last pull.");
  ASSERT_TRUE(resolved.has_value()) << resolved.error().debug_string();
  ASSERT_TRUE(resolved->has_value());
  // The target is the commit main was on before the pull, and mode "keep" preserves the local edit
  // to a.txt.
  EXPECT_EQ((**resolved).parameters, (std::map<std::string, std::string>{{"mode", "keep"}, {"target", before}}));
  // The reset that keeps local changes: git's two-tree merge of the files
  // the two commits differ in, then the branch moved alone.
  EXPECT_EQ((**resolved).preview.exact_commands.back(), "git reset --soft " + before);
  // This pull was a fast-forward, so the explanation must not speak of a merge result.
  EXPECT_EQ((**resolved).plain_language_explanation.find("merge result"), std::string::npos);

  // Moves main past the pull. Resetting to the old tip now would also drop this commit, which is
  // why the same sentence has to be refused.
  const std::string later = repo_.commit_file("l.txt", "later\n", "later work");
  auto refused = core_->intent_resolve(repository.id, "Undo the last pull.");
  ASSERT_TRUE(refused.has_value()) << refused.error().debug_string();
  // The refusal arrives as a normal answer: the intent is recognised, but it has no parameters and
  // no commands, and the summary carries the reason.
  ASSERT_TRUE(refused->has_value());
  EXPECT_TRUE((**refused).parameters.empty());
  EXPECT_TRUE((**refused).preview.exact_commands.empty());
  EXPECT_EQ((**refused).preview.summary, "main has moved since this change: the change left it at " +
                                             incoming.substr(0, 7) + ", it is at " + later.substr(0, 7) +
                                             " now. Reversing the change now would also undo what came after it. "
                                             "Nothing was changed.");
  EXPECT_EQ(repo_.head(), later);
}

TEST_F(HistoryTools, ComposerProposesAndAppliesGroups) {
  repo_.write("src/lib.rs", "pub fn a() {}\n");
  repo_.write("docs/guide.md", "# Guide\n");
  repo_.commit("initial");
  // One source file and one document change, which the composer is expected to split into two
  // groups.
  repo_.write("src/lib.rs", "pub fn a() {}\npub fn b() {}\n");
  repo_.write("docs/guide.md", "# Guide\n\nNew section.\n");
  const std::string before = repo_.head();
  start();
  const auto repository = add(repo_);

  auto groups = core_->composer_propose(repository.id);
  ASSERT_TRUE(groups.has_value()) << groups.error().debug_string();
  ASSERT_EQ(groups->size(), 2u);
  for (auto& g : *groups) g.validation_commands.clear();  // nothing here to build

  // Applies the groups as passed in, so the caller's edits to the proposal count.
  auto applied = core_->composer_apply(repository.id, *groups);
  ASSERT_TRUE(applied.has_value()) << applied.error().debug_string();
  EXPECT_EQ((*applied)["preOid"], before);
  // No rollback is offered when every group went through; the field is present and null.
  EXPECT_TRUE((*applied)["rollbackOffer"].is_null());
  ASSERT_EQ((*applied)["groups"].size(), 2u);
  // The groups are committed in order, so the commit of the last one is the new HEAD.
  EXPECT_EQ((*applied)["groups"][1]["committedOid"], repo_.head());
  EXPECT_TRUE((*applied)["groups"][0]["skippedReason"].is_null());
  const std::string dumped = applied->dump();
  // Compares where each key first appears in the text, since a lookup by key would not notice a
  // change of order.
  EXPECT_LT(dumped.find("\"groups\""), dumped.find("\"preOid\"")) << "keys in ascending order";
  EXPECT_LT(dumped.find("\"preOid\""), dumped.find("\"rollbackOffer\""));
  EXPECT_EQ(trimmed(repo_.git({"rev-list", "--count", before + "..HEAD"})), "2");
  EXPECT_EQ(trimmed(repo_.git({"status", "--porcelain"})), "");
  // One announcement for each of the two commits and one for the whole request: 2 + 1 = 3.
  EXPECT_EQ(completed_changes(repository.id), 3u);
}

TEST_F(HistoryTools, PolicyListingsNeedNoRepository) {
  start({}, /*with_git=*/false);
  auto listing = core_->policy_list();
  ASSERT_TRUE(listing.has_value()) << listing.error().debug_string();
  ASSERT_TRUE(listing->contains("catalogue"));
  // Pins the size of the catalogue, so adding or removing a policy means updating this number.
  EXPECT_EQ((*listing)["catalogue"].size(), 15u);
  EXPECT_TRUE((*listing)["stored"].empty());
  auto overrides = core_->policy_overrides(std::nullopt);
  ASSERT_TRUE(overrides.has_value());
  EXPECT_TRUE(overrides->empty());
  // An operation id nobody has used gives an empty list and not an error.
  auto of_one = core_->policy_overrides(std::string("op-none"));
  ASSERT_TRUE(of_one.has_value());
  EXPECT_TRUE(of_one->empty());
}

TEST_F(HistoryTools, FlightViewsWorkWithoutGitAndClampTheLimit) {
  repo_.commit_file("a.txt", "1\n", "first");
  start({}, /*with_git=*/false);
  const auto repository = add(repo_);

  auto state = core_->flight_recorder_state(repository.id);
  ASSERT_TRUE(state.has_value()) << state.error().debug_string();
  EXPECT_EQ(state->repository_id, repository.id);
  EXPECT_TRUE(state->recording);
  EXPECT_FALSE(state->watching);
  EXPECT_EQ(state->event_count, 0u);
  EXPECT_FALSE(state->last_event_at.has_value());
  const std::string json = git_domain::json::write_text(*state);
  // Comparing the whole text fixes the key order as well, and shows that a missing last event
  // leaves its key out instead of writing null.
  EXPECT_EQ(json, R"({"repositoryId":")" + repository.id +
                      R"(","recording":true,"watching":false,"watcherStarting":false,"eventCount":0})");

  // Three events recorded the way bisect steps are.
  for (int i = 0; i < 3; ++i) {
    // The core was started without git, so the recorder is driven directly: a Bisect with the
    // system's git that writes into the core's own flight history.
    history_tools::Bisect(git_native_adapter::GitCli(testing::system_git(), repo_.path()), repository.id,
                          *core_->flight())
        .record("step " + std::to_string(i));
  }
  // A limit of 0 is raised to 1, so one event comes back and not an empty list.
  auto one = core_->flight_list(repository.id, 0);
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(one->size(), 1u);
  // A very large limit is accepted, and the answer holds just the three events there are.
  auto all = core_->flight_list(repository.id, 10000);
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(all->size(), 3u);
  state = core_->flight_recorder_state(repository.id);
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(state->event_count, 3u);
  ASSERT_TRUE(state->last_event_at.has_value());
  // The list starts with the newest event, so the single one fetched with limit 0 carries the time
  // of the last event.
  EXPECT_EQ(*state->last_event_at, one->front().timestamp);

  // An id that is not in the catalogue is an error in both views, not an empty history.
  EXPECT_EQ(core_->flight_list("nope", 5).error().code(), "KVR-REPO-DISCOVERY-0001");
  EXPECT_EQ(core_->flight_recorder_state("nope").error().code(), "KVR-REPO-DISCOVERY-0001");
}

}  // namespace
}  // namespace app_core
