// The undo the result of a pull or a push offers, carried out on a clone of
// a local bare origin: a pull is taken back by a reset to the tip the
// journal recorded that keeps local changes, a push by a lease-protected
// push of the tip the server held, and every forced push keeps the tip it
// overwrote for its own undo, whatever pushes come after it and whatever
// git's cleanup prunes.

#include <gtest/gtest.h>

#include "operation_orchestrator/undo_route.hpp"
#include "undo_fixture.hpp"

namespace undo_test::pull_and_push {
namespace {

using T = OperationType;
using git_domain::operations::UndoKind;
using git_domain::operations::UndoRoute;
using operation_orchestrator::moved_since;
using operation_orchestrator::undo_route_of;

std::string on(const World& w, const fs::path& bare, const std::string& branch) {
  return chomp(w.git({"rev-parse", "refs/heads/" + branch}, bare));
}

// The route the result screen offers, read from the journal row and
// checked against the repository.
UndoRoute offered(Harness& h, const std::string& id) { return undo_route_of(stored(h, id), std::nullopt, h.git()); }

// A commit on `parent` that only the caller will hold.
std::string commit_on(const World& w, const std::string& parent, const std::string& message) {
  return chomp(w.git({"commit-tree", "-p", parent, "-m", message, w.rev(parent + "^{tree}")}));
}

void expire_and_prune(const World& w) {
  w.git({"reflog", "expire", "--expire=now", "--expire-unreachable=now", "--all"});
  w.git({"gc", "-q", "--prune=now"});
}

// Someone else's clone of the origin, with one more commit on main that
// adds a file of its own, pushed.
void someone_else_pushes(const World& w, const std::string& file) {
  const fs::path other = w.root() / ("other-" + file);
  w.git({"clone", "-q", w.origin().string(), other.string()}, w.root());
  kovra_testing::write_file(other / file, "from someone else\n");
  w.git({"add", file}, other);
  w.git({"commit", "-q", "-m", "their " + file}, other);
  w.git({"push", "-q", "origin", "main"}, other);
}

// ---- pull ----------------------------------------------------------------------

enum class PullKind { FastForward, Merge };

struct PullCase {
  std::string name;
  PullKind kind;
  std::string mode;
  Between between;
};

void PrintTo(const PullCase& c, std::ostream* os) { *os << c.name; }

// The origin gains a commit main lacks: on top of main (a fast-forward) or
// beside main's own unpublished commit (a merge).
void incoming_for(const World& w, PullKind kind) {
  if (kind == PullKind::FastForward) w.git({"push", "-q", "origin", "main"});
  someone_else_pushes(w, "incoming.txt");
}

// The local edits a pull runs over, unstaged (a merge refuses to run over
// staged changes; the keep of a staged entry across the undo's reset is the
// reset's own concern), untracked and ignored files as the fixture has them.
void unstage_for_the_pull(const World& w) {
  w.git({"reset", "-q"});
  settle(w.repo());
  w.git({"update-index", "-q", "--refresh"});
}

const std::vector<Leftover> kPullLeftovers = {
    {"ref refs/remotes/origin/main", "the fetch the pull made stays: it only adds what the server has"},
    {"marker FETCH_HEAD", "git's note of the pull's fetch"},
    {"marker ORIG_HEAD", "git's note of where the pull and the reset moved from"},
    {"index bytes", "the reset writes the index again; its entries are compared"},
};

class PullUndo : public testing::TestWithParam<PullCase> {};

TEST_P(PullUndo, ResetsToTheRecordedTipKeepingBranchIndexAndFilesAsBefore) {
  const PullCase& c = GetParam();
  World w = World::copy();
  incoming_for(w, c.kind);
  Harness h(w);
  unstage_for_the_pull(w);
  const std::string tip_before = w.rev("main");
  const Snapshot before = snapshot(w);

  const OperationTransaction pulled = run(h, T::Pull, {{"mode", c.mode}});
  const std::string tip_after = w.rev("main");
  ASSERT_NE(tip_after, tip_before);
  const bool merged = w.git({"rev-list", "--parents", "-n", "1", "main"}).find(' ', 41) != std::string::npos;
  EXPECT_EQ(merged, c.kind == PullKind::Merge);
  ASSERT_TRUE(fs::exists(w.repo() / "incoming.txt"));
  if (c.between == Between::GitsCleanup) cleanup_but_the_stash(w);

  const UndoRoute route = offered(h, pulled.id);
  ASSERT_EQ(route.kind, UndoKind::Operation) << git_domain::json::write_text(route);
  EXPECT_EQ(route.inverse->type, T::Reset);
  EXPECT_EQ(route.inverse->parameters, (Params{{"mode", "keep"}, {"target", tip_before}}));
  ASSERT_TRUE(route.inverse->expect);
  EXPECT_EQ(moved_since(*route.inverse->expect, h.git()), std::nullopt);

  run(h, route.inverse->type, route.inverse->parameters);
  EXPECT_EQ(w.rev("main"), tip_before);
  EXPECT_FALSE(fs::exists(w.repo() / "incoming.txt"));
  EXPECT_EQ(describe(before, snapshot(w), kPullLeftovers), "") << "differences after the undo";
}

TEST_P(PullUndo, IsRefusedAfterACommitMadeSinceAndNothingChanges) {
  const PullCase& c = GetParam();
  World w = World::copy();
  incoming_for(w, c.kind);
  unstage_for_the_pull(w);
  Harness h(w);
  const OperationTransaction pulled = run(h, T::Pull, {{"mode", c.mode}});
  const std::string later = commit_on(w, "main", "later work");
  w.git({"update-ref", "refs/heads/main", later});
  if (c.between == Between::GitsCleanup) cleanup_but_the_stash(w);
  const Snapshot now = snapshot(w);

  const UndoRoute route = offered(h, pulled.id);
  ASSERT_EQ(route.kind, UndoKind::Operation);
  ASSERT_TRUE(route.inverse->expect);
  const auto why = moved_since(*route.inverse->expect, h.git());
  ASSERT_TRUE(why);
  EXPECT_EQ(*why, "main has moved since this change: the change left it at " + w.rev("main~1").substr(0, 7) +
                      ", it is at " + later.substr(0, 7) +
                      " now. Reversing the change now would also undo what came after it.");
  EXPECT_EQ(describe(now, snapshot(w), {}), "");
}

INSTANTIATE_TEST_SUITE_P(
    Modes, PullUndo,
    testing::Values(PullCase{"fast_forward", PullKind::FastForward, "ff-only", Between::Nothing},
                    PullCase{"fast_forward_after_gits_cleanup", PullKind::FastForward, "ff-only",
                             Between::GitsCleanup},
                    PullCase{"fast_forward_by_a_merge_pull", PullKind::FastForward, "merge", Between::Nothing},
                    PullCase{"merge", PullKind::Merge, "merge", Between::Nothing},
                    PullCase{"merge_after_gits_cleanup", PullKind::Merge, "merge", Between::GitsCleanup}),
    [](const testing::TestParamInfo<PullCase>& info) { return info.param.name; });

TEST(PullUndo, OfARebasingPullIsItsCheckpointNotAReset) {
  World w = World::copy();
  incoming_for(w, PullKind::Merge);
  Harness h(w);
  w.git({"stash", "push", "-q", "-u", "-m", "out of the rebase's way"});
  w.git({"fetch", "-q", "origin"});  // the plan counts what is incoming from the tracking ref
  OperationPreview preview;
  const OperationTransaction pulled = run(h, T::Pull, {{"mode", "rebase"}}, &preview);
  ASSERT_TRUE(pulled.checkpoint_id) << git_domain::json::write_text(preview);
  EXPECT_EQ(offered(h, pulled.id).kind, UndoKind::Restore);
}

// ---- push ----------------------------------------------------------------------

struct PushCase {
  std::string name;
  Between between;
};

void PrintTo(const PushCase& c, std::ostream* os) { *os << c.name; }

class PushUndo : public testing::TestWithParam<PushCase> {};

TEST_P(PushUndo, SendsTheServersTipBackPreviewedAsTheForcedPushItIs) {
  World w = World::copy();
  Harness h(w);
  const std::string server_before = on(w, w.origin(), "main");
  const std::string pushed_tip = w.rev("main");
  ASSERT_NE(server_before, pushed_tip);
  const OperationTransaction pushed = run(h, T::Push, {{"remote", "origin"}, {"ref", "main"}});
  ASSERT_EQ(on(w, w.origin(), "main"), pushed_tip);
  if (GetParam().between == Between::GitsCleanup) expire_and_prune(w);

  const UndoRoute route = offered(h, pushed.id);
  ASSERT_EQ(route.kind, UndoKind::Operation) << git_domain::json::write_text(route);
  OperationPreview preview;
  const OperationTransaction back = run(h, route.inverse->type, route.inverse->parameters, &preview);
  EXPECT_EQ(preview.risk_level, RiskLevel::Destructive);
  const auto push_line = std::ranges::find_if(preview.exact_commands,
                                               [](const std::string& line) { return line.starts_with("git push "); });
  ASSERT_NE(push_line, preview.exact_commands.end());
  EXPECT_EQ(*push_line, "git push --force-with-lease=refs/heads/main:" + pushed_tip + " origin " + server_before +
                            ":refs/heads/main");
  EXPECT_EQ(on(w, w.origin(), "main"), server_before) << "the server holds its earlier tip again";
  EXPECT_EQ(w.rev("refs/remotes/origin/main"), server_before);
  EXPECT_EQ(w.rev("main"), pushed_tip) << "the local branch keeps the commits";
  EXPECT_EQ(back.status, OperationStatus::Succeeded);
}

TEST_P(PushUndo, IsRefusedByTheLeaseWhenSomeoneElsePushedSinceAndNothingChanges) {
  World w = World::copy();
  Harness h(w);
  const OperationTransaction pushed = run(h, T::Push, {{"remote", "origin"}, {"ref", "main"}});
  someone_else_pushes(w, "theirs.txt");
  const std::string theirs = on(w, w.origin(), "main");
  if (GetParam().between == Between::GitsCleanup) expire_and_prune(w);
  const Snapshot now = snapshot(w);

  const UndoRoute route = offered(h, pushed.id);
  ASSERT_EQ(route.kind, UndoKind::Operation);
  auto preview = h.plan(route.inverse->type, route.inverse->parameters);
  ASSERT_TRUE(preview) << preview.error().debug_string();
  auto done = h.execute(*preview->operation_id, h.git());
  EXPECT_TRUE(!done || done->status != OperationStatus::Succeeded);
  EXPECT_EQ(on(w, w.origin(), "main"), theirs) << "their push is never overwritten";
  EXPECT_EQ(describe(now, snapshot(w), {}), "") << "the refused undo changed the repository";
}

// The words of the undo's preview name the tip it overwrites (the one the
// push sent) as the user knows it, by a short id, never by a full id or the
// program's own ref that keeps it.
TEST(PushUndo, ItsPreviewNamesTheKeptTipByItsShortId) {
  World w = World::copy();
  Harness h(w);
  const std::string server_before = on(w, w.origin(), "main");
  const std::string pushed_tip = w.rev("main");
  const OperationTransaction pushed = run(h, T::Push, {{"remote", "origin"}, {"ref", "main"}});
  const UndoRoute route = offered(h, pushed.id);
  ASSERT_EQ(route.kind, UndoKind::Operation) << git_domain::json::write_text(route);
  auto preview = h.plan(route.inverse->type, route.inverse->parameters);
  ASSERT_TRUE(preview) << preview.error().debug_string();
  ASSERT_TRUE(preview->rollback_plan.limitations.has_value());
  const std::string& kept = *preview->rollback_plan.limitations;
  EXPECT_NE(kept.find("(" + pushed_tip.substr(0, 7) + ") is kept in this repository"), std::string::npos) << kept;
  std::vector<std::string> words = {preview->summary, kept, preview->remote_implication.value_or("")};
  for (const auto& step : preview->rollback_plan.steps) words.push_back(step);
  for (const std::string& text : words) {
    EXPECT_EQ(text.find("refs/kovra/"), std::string::npos) << text;
    EXPECT_EQ(text.find(server_before), std::string::npos) << text;
    EXPECT_EQ(text.find(pushed_tip), std::string::npos) << text;
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, PushUndo,
                         testing::Values(PushCase{"plainly", Between::Nothing},
                                         PushCase{"after_gits_cleanup", Between::GitsCleanup}),
                         [](const testing::TestParamInfo<PushCase>& info) { return info.param.name; });

// A push that created the remote branch is undone by deleting it there,
// previewed as the forced push it is and leased on the tip it sent; once
// someone else pushed to it, the lease refuses and the server keeps theirs.
TEST(PushUndo, OfAPushThatCreatedTheRemoteBranchDeletesItWithTheLease) {
  for (const bool someone_pushed_since : {false, true}) {
    SCOPED_TRACE(someone_pushed_since ? "someone pushed since" : "nothing since");
    World w = World::copy();
    Harness h(w);
    w.git({"branch", "fresh", "main"});
    const std::string sent = w.rev("fresh");
    const OperationTransaction pushed = run(h, T::Push, {{"remote", "origin"}, {"ref", "fresh"}});
    ASSERT_EQ(on(w, w.origin(), "fresh"), sent);
    const UndoRoute route = offered(h, pushed.id);
    ASSERT_EQ(route.kind, UndoKind::Operation) << git_domain::json::write_text(route);
    EXPECT_EQ(route.inverse->parameters,
              (Params{{"deleteRemoteBranch", "true"}, {"leaseBasis", sent}, {"ref", "fresh"}, {"remote", "origin"}}));
    std::string theirs;
    if (someone_pushed_since) {
      theirs = commit_on(w, "fresh", "their work on fresh");
      w.git({"push", "-q", w.origin().string(), theirs + ":refs/heads/fresh"});
    }

    auto preview = h.plan(route.inverse->type, route.inverse->parameters);
    ASSERT_TRUE(preview) << preview.error().debug_string();
    EXPECT_EQ(preview->risk_level, RiskLevel::Destructive);
    const auto push_line = std::ranges::find_if(preview->exact_commands,
                                                 [](const std::string& line) { return line.starts_with("git push "); });
    ASSERT_NE(push_line, preview->exact_commands.end());
    EXPECT_EQ(*push_line, "git push --force-with-lease=refs/heads/fresh:" + sent + " origin :refs/heads/fresh");
    auto done = h.execute(*preview->operation_id, h.git());
    if (someone_pushed_since) {
      EXPECT_TRUE(!done || done->status != OperationStatus::Succeeded);
      EXPECT_EQ(on(w, w.origin(), "fresh"), theirs) << "their push is never deleted";
      continue;
    }
    ASSERT_TRUE(done) << done.error().debug_string();
    EXPECT_EQ(done->status, OperationStatus::Succeeded) << joined_results(*done);
    EXPECT_NE(w.git_result({"rev-parse", "--verify", "-q", "refs/heads/fresh"}, w.origin()).exit_code, 0)
        << "the server no longer has the branch";
    EXPECT_NE(w.git_result({"rev-parse", "--verify", "-q", "refs/remotes/origin/fresh"}).exit_code, 0);
    EXPECT_EQ(w.rev("fresh"), sent) << "the local branch keeps its commits";
  }
}

// ---- two forced pushes of one branch ---------------------------------------------

struct TwoPushesCase {
  std::string name;
  bool second_to_other_remote;
};

void PrintTo(const TwoPushesCase& c, std::ostream* os) { *os << c.name; }

class TwoForcedPushes : public testing::TestWithParam<TwoPushesCase> {};

// Each server's main holds work only it has; each push overwrites one. After
// git's cleanup, each undo still sends back exactly the commit it overwrote.
TEST_P(TwoForcedPushes, EachUndoStillSendsBackTheTipItOverwroteAfterGitsCleanup) {
  const TwoPushesCase& c = GetParam();
  World w = World::copy();
  const fs::path backup = w.root() / "backup.git";
  w.git({"init", "-q", "--bare", "-b", "main", backup.string()}, w.root());
  w.git({"remote", "add", "backup", backup.string()});
  const std::string base = w.rev("main");
  const std::string first_server = commit_on(w, "main", "work only origin has");
  w.git({"push", "-q", "origin", first_server + ":refs/heads/main"});
  const std::string second_remote = c.second_to_other_remote ? "backup" : "origin";
  const fs::path second_bare = c.second_to_other_remote ? backup : w.origin();
  w.git({"fetch", "-q", "origin"});
  if (c.second_to_other_remote) {
    w.git({"push", "-q", "backup", commit_on(w, "main", "work only backup has") + ":refs/heads/main"});
    w.git({"fetch", "-q", "backup"});
  }
  Harness h(w);

  const std::string first_tip = commit_on(w, base, "rewrite one");
  w.git({"update-ref", "refs/heads/main", first_tip});
  const OperationTransaction first = run(h, T::ForcePush, {{"remote", "origin"}, {"ref", "main"}});
  const std::string second_server = on(w, second_bare, "main");
  const std::string second_tip = commit_on(w, base, "rewrite two");
  w.git({"update-ref", "refs/heads/main", second_tip});
  const OperationTransaction second = run(h, T::ForcePush, {{"remote", second_remote}, {"ref", "main"}});
  ASSERT_EQ(on(w, w.origin(), "main"), c.second_to_other_remote ? first_tip : second_tip);
  ASSERT_EQ(on(w, second_bare, "main"), second_tip);

  expire_and_prune(w);
  for (const std::string& kept : {first_server, second_server}) {
    EXPECT_EQ(w.git_result({"cat-file", "-e", kept + "^{commit}"}).exit_code, 0) << kept << " was pruned";
  }

  // The later push first, then the earlier one: each is offered and each
  // puts its server back.
  const UndoRoute second_route = offered(h, second.id);
  ASSERT_EQ(second_route.kind, UndoKind::Operation) << git_domain::json::write_text(second_route);
  EXPECT_EQ(second_route.inverse->parameters.at("sourceCommit"), second_server);
  run(h, second_route.inverse->type, second_route.inverse->parameters);
  EXPECT_EQ(on(w, second_bare, "main"), second_server);

  const UndoRoute first_route = offered(h, first.id);
  ASSERT_EQ(first_route.kind, UndoKind::Operation) << git_domain::json::write_text(first_route);
  EXPECT_EQ(first_route.inverse->parameters.at("sourceCommit"), first_server);
  run(h, first_route.inverse->type, first_route.inverse->parameters);
  EXPECT_EQ(on(w, w.origin(), "main"), first_server);
  if (c.second_to_other_remote) {
    EXPECT_EQ(on(w, backup, "main"), second_server);
  }
}

INSTANTIATE_TEST_SUITE_P(Remotes, TwoForcedPushes,
                         testing::Values(TwoPushesCase{"same_remote", false}, TwoPushesCase{"other_remote", true}),
                         [](const testing::TestParamInfo<TwoPushesCase>& info) { return info.param.name; });

// A hold is what keeps an overwritten commit: once the commit is gone, no
// undo offers to send it.
TEST(TwoForcedPushes, AnUndoWhoseCommitIsGoneIsNotOffered) {
  World w = World::copy();
  Harness h(w);
  const std::string base = w.rev("main");
  const std::string published = commit_on(w, "main", "work only origin has");
  w.git({"push", "-q", "origin", published + ":refs/heads/main"});
  w.git({"fetch", "-q", "origin"});
  w.git({"update-ref", "refs/heads/main", commit_on(w, base, "rewrite")});
  const OperationTransaction pushed = run(h, T::ForcePush, {{"remote", "origin"}, {"ref", "main"}});
  ASSERT_EQ(offered(h, pushed.id).kind, UndoKind::Operation);

  w.git({"update-ref", "-d", "refs/kovra/recover/force-push/origin/main/" + published});
  expire_and_prune(w);
  ASSERT_NE(w.git_result({"cat-file", "-e", published}).exit_code, 0);
  const UndoRoute route = offered(h, pushed.id);
  EXPECT_EQ(route.kind, UndoKind::None);
  ASSERT_TRUE(route.reason);
  EXPECT_EQ(*route.reason, "The commit " + published.substr(0, 7) +
                               " this undo would send back is no longer in this repository, so the change cannot "
                               "be undone from here.");
}

// A row an earlier version wrote names its one ref per branch: its undo
// still sends the commit that ref holds, and nothing here deletes it.
TEST(TwoForcedPushes, ARowThatNamesTheEarlierKeptRefIsStillUndone) {
  World w = World::copy();
  Harness h(w);
  const std::string base = w.rev("main");
  const std::string published = commit_on(w, "main", "work only origin has");
  w.git({"push", "-q", "origin", published + ":refs/heads/main"});
  w.git({"fetch", "-q", "origin"});
  w.git({"update-ref", "refs/heads/main", commit_on(w, base, "rewrite")});
  const OperationTransaction pushed = run(h, T::ForcePush, {{"remote", "origin"}, {"ref", "main"}});
  // As that version left it: the commit under the old ref, no hold.
  const std::string old_ref = "refs/kovra/recover/main-pre-force-push";
  w.git({"update-ref", old_ref, published});
  w.git({"update-ref", "-d", "refs/kovra/recover/force-push/origin/main/" + published});
  expire_and_prune(w);

  const UndoRoute route = offered(h, pushed.id);
  ASSERT_EQ(route.kind, UndoKind::Operation) << git_domain::json::write_text(route);
  run(h, route.inverse->type, route.inverse->parameters);
  EXPECT_EQ(on(w, w.origin(), "main"), published);
  EXPECT_EQ(w.rev(old_ref), published);
}

}  // namespace
}  // namespace undo_test::pull_and_push
