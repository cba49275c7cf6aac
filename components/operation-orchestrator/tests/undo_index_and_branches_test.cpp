// The undo a stage, an unstage, a branch rename and a change of a branch's
// tracking offer from their result: a planned inverse that gives back the
// index entries, the branch's name, reflog and settings exactly as the
// change found them, plainly and after git's cleanup, and that is refused,
// changing nothing, once the repository moved on since. And a deleted
// branch's reflog comes back as the bytes it was, or the undo says why not.

#include <gtest/gtest.h>

#include "git_domain/partial_diff.hpp"
#include "operation_orchestrator/undo_route.hpp"
#include "undo_fixture.hpp"

namespace undo_test::index_and_branches {
namespace {

using T = OperationType;
using git_domain::operations::UndoKind;
using operation_orchestrator::undo_route_of;

// Matches a fragment anywhere in a description, and one matching result is enough, so callers pin
// the stable part of a message and not its full wording.
bool has_result(const OperationTransaction& tx, const std::string& text) {
  return std::ranges::any_of(tx.validation_results,
                             [&](const auto& r) { return r.description.find(text) != std::string::npos; });
}

// Every reflog file of the repository, byte for byte.
std::map<std::string, std::string> reflog_files(const World& w) {
  // Keyed by path relative to the logs directory with forward slashes, for example
  // "refs/heads/lp". The map's sorted order lets two readings be compared entry by entry.
  std::map<std::string, std::string> out;
  const fs::path logs = w.repo() / ".git" / "logs";
  std::error_code ec;
  // The error_code overloads keep the walk from throwing: a missing logs directory gives an empty
  // map, and an error on the way ends the walk with what was read so far.
  for (auto it = fs::recursive_directory_iterator(logs, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_regular_file()) out[it->path().lexically_relative(logs).generic_string()] = slurp(it->path());
  }
  return out;
}

// Returns an empty string exactly when both maps are equal, so tests compare it with "" and a
// failure prints the difference. With refs/heads/lp in a and refs/heads/lp2 in b instead, it
// reports the first as gone and the second as new.
std::string diff_of(const std::map<std::string, std::string>& a, const std::map<std::string, std::string>& b) {
  std::string out;
  for (const auto& [k, v] : a) {
    const auto it = b.find(k);
    if (it == b.end()) out += "  " + k + ": gone\n";
    else if (it->second != v) out += "  " + k + ":\n    before:\n" + v + "    after:\n" + it->second;
  }
  // The loop above goes through the keys of a, so keys that exist in b alone need this second
  // pass.
  for (const auto& [k, v] : b) {
    if (!a.contains(k)) out += "  " + k + ": new\n" + v;
  }
  return out;
}

// A branch's own settings as git lists them.
std::string settings_of(const World& w, const std::string& branch) {
  // The closing escaped dot keeps "lp" from also matching "lp-renamed". No match is a normal
  // outcome here: git config then exits with a failure code and prints nothing, and the output
  // alone is read. The name goes into the pattern unescaped, which suits the plain names used in
  // these tests.
  return w.git_result({"config", "--local", "--get-regexp", "^branch\\." + branch + "\\."}).out;
}

// The partialDiff JSON of the first `hunks` hunks of a displayed diff.
std::string partial_request(const GitCli& git, const std::string& path, bool staged, std::size_t hunks) {
  auto diff = git.file_diff_with_display(path, staged, std::nullopt);
  // EXPECT and an early return, because ASSERT macros do not compile in a function that returns a
  // value. The caller then gets an empty request along with the recorded failure.
  EXPECT_TRUE(diff) << (diff ? "" : diff.error().debug_string());
  if (!diff) return {};
  git_domain::PartialDiffMutationRequest request;
  request.path = path;
  request.staged = staged;
  // Token and hunk ids come from the same diff, so the request describes the state at this moment.
  // It has to be built after the case has prepared its files.
  request.expected_state_token = diff->state_token;
  // Bounded by both counts: asking for 1 of 2 hunks selects the first, asking for more than there
  // are selects them all.
  for (std::size_t i = 0; i < hunks && i < diff->hunks.size(); ++i) request.selections.push_back({diff->hunks[i].id, {}});
  return git_domain::json::write_text(request);
}

Params paths(std::vector<std::string> list) {
  Params p;
  p.paths = std::move(list);
  return p;
}

// rep.txt changed in two places, so that one hunk is a part of the change.
void two_hunks_in_rep(const World& w) {
  std::string text = repetitive(2);
  // Replaces the last "value = 1", whose 9 characters become another 9, so that this change lies
  // apart from the one repetitive(2) makes. Were the text missing, rfind would give npos and
  // replace would throw.
  text.replace(text.rfind("value = 1"), 9, "value = 4");
  w.write("rep.txt", text);
  settle(w.repo());
  // Refreshes the index's cached file data before the test takes its snapshot. rep.txt is modified
  // at this point, and -q keeps git from treating that as an error.
  w.git({"update-index", "-q", "--refresh"});
}

// lp with settings of its own: an upstream and a description.
void lp_with_settings(const World& w) {
  w.git({"config", "branch.lp.remote", "origin"});
  w.git({"config", "branch.lp.merge", "refs/heads/main"});
  // Not a tracking setting, so it shows whether a change or its undo disturbs what stands beside
  // the upstream.
  w.git({"config", "branch.lp.description", "lp notes"});
}

// One change to make and undo. The parameters are a function because a partial request needs hunk
// ids from the prepared copy, which do not exist when the cases are listed.
struct KindCase {
  std::string name;
  T type;
  std::function<Params(const World&, Harness&)> params;
  // Runs before the harness is built and the snapshot is taken, so its effects belong to the state
  // the undo must give back. Null means the fixture is used as it is.
  std::function<void(const World&)> prepare = nullptr;
  // Allows the index file's bytes to differ after the undo. Branch cases leave it false, so for
  // them the index file must come back byte for byte.
  bool writes_index = false;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of a dump
// of the struct's raw bytes.
void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

std::vector<KindCase> kinds() {
  return {
      {"stage_a_whole_file", T::Stage, [](const World&, Harness&) { return paths({"a.txt"}); }, nullptr, true},
      {"stage_a_partly_staged_file", T::Stage, [](const World&, Harness&) { return paths({"dir/b.txt"}); }, nullptr,
       true},
      {"stage_an_executable_new_file", T::Stage, [](const World&, Harness&) { return paths({"tool.sh"}); }, nullptr,
       true},
      {"stage_a_folder", T::Stage, [](const World&, Harness&) { return paths({"dir"}); }, nullptr, true},
      {"unstage_a_partly_staged_file", T::Unstage, [](const World&, Harness&) { return paths({"dir/b.txt"}); },
       nullptr, true},
      {"unstage_a_new_file", T::Unstage, [](const World&, Harness&) { return paths({"staged-new.txt"}); }, nullptr,
       true},
      {"stage_one_hunk", T::Stage,
       [](const World&, Harness& h) { return Params{{"partialDiff", partial_request(h.git(), "rep.txt", false, 1)}}; },
       two_hunks_in_rep, true},
      {"unstage_one_hunk", T::Unstage,
       [](const World&, Harness& h) { return Params{{"partialDiff", partial_request(h.git(), "rep.txt", true, 1)}}; },
       [](const World& w) {
         // Both hunks are changed and then staged, so that unstaging the first leaves the second
         // in the index and the undo has a partly staged file to restore.
         two_hunks_in_rep(w);
         w.git({"add", "rep.txt"});
       },
       true},
      {"rename_another_branch", T::BranchRename,
       [](const World&, Harness&) { return Params{{"oldName", "lp"}, {"newName", "lp-renamed"}}; }, lp_with_settings},
      {"rename_the_current_branch", T::BranchRename,
       [](const World&, Harness&) { return Params{{"oldName", "main"}, {"newName", "trunk"}}; }},
      {"set_an_upstream_where_there_was_none", T::BranchSetUpstream,
       [](const World&, Harness&) { return Params{{"branch", "topic"}, {"remote", "origin"}, {"upstreamBranch", "topic"}}; }},
      {"change_an_upstream", T::BranchSetUpstream,
       [](const World&, Harness&) { return Params{{"branch", "main"}, {"remote", "origin"}, {"upstreamBranch", "topic"}}; }},
      {"unset_an_upstream", T::BranchUnsetUpstream, [](const World&, Harness&) { return Params{{"branch", "main"}}; }},
      {"unset_an_upstream_beside_other_settings", T::BranchUnsetUpstream,
       [](const World&, Harness&) { return Params{{"branch", "lp"}}; }, lp_with_settings},
  };
}

// Combined with both Between values, so each kind is undone once directly after the change and
// once after git's cleanup.
class UndoFromTheResult : public testing::TestWithParam<std::tuple<KindCase, Between>> {};

TEST_P(UndoFromTheResult, GivesBackExactlyWhatTheChangeFound) {
  const auto& [c, between] = GetParam();
  World w = World::copy();
  if (c.prepare) c.prepare(w);
  Harness h(w);
  // Baseline for the whole test, taken after prepare and after the harness is built, so that
  // neither counts as a difference.
  const Snapshot before = snapshot(w);
  const auto logs_before = reflog_files(w);
  std::map<std::string, std::string> settings_before;
  // Includes trunk and lp-renamed, the names the rename cases introduce, so settings left behind
  // under a new name are noticed too.
  for (const char* branch : {"main", "lp", "topic", "trunk", "lp-renamed"}) settings_before[branch] = settings_of(w, branch);

  const OperationTransaction done = run_with_preconditions_met(h, c.type, c.params(w, h));
  // Without this check a change that did nothing would pass, since its undo would have nothing to
  // give back.
  ASSERT_NE(describe(before, snapshot(w), {}), "") << "the change changed nothing";
  // No checkpoint was made, so the undo has to rest on the planned inverse alone.
  EXPECT_FALSE(done.checkpoint_id);
  std::map<std::string, std::string> logs_expected = logs_before;
  if (between == Between::GitsCleanup) {
    cleanup_but_the_stash(w);
    // The baseline is read again after the cleanup, because the undo answers for what the cleanup
    // left and not for what it removed.
    logs_expected = reflogs(w);
  }

  // The route is worked out from the transaction looked up by its id, not from the one execute
  // returned, so what was recorded must be enough to undo it.
  const auto route = undo_route_of(stored(h, done.id));
  ASSERT_EQ(route.kind, UndoKind::Operation) << git_domain::json::write_text(route);
  ASSERT_TRUE(route.inverse);
  // The inverse is planned and executed like any other operation, so its own preconditions are
  // checked against the repository as it is now.
  auto preview = h.plan(route.inverse->type, route.inverse->parameters);
  ASSERT_TRUE(preview) << preview.error().debug_string();
  EXPECT_EQ(preview->risk_level, RiskLevel::Safe);
  auto back = h.execute(*preview->operation_id, h.git());
  ASSERT_TRUE(back) << back.error().debug_string();
  EXPECT_EQ(back->status, OperationStatus::Succeeded) << joined_results(*back);

  std::vector<Leftover> allowed;
  if (c.writes_index) {
    allowed.push_back({"index bytes", "the undo writes the entries again (git refreshes their cached file data); the "
                                      "entries are compared"});
  }
  EXPECT_EQ(describe(before, snapshot(w), allowed), "") << "differences after the undo";
  // With nothing in between, the log files must match the state before the change byte for byte,
  // so even the entry a rename writes has to be gone again.
  if (between == Between::Nothing) {
    EXPECT_EQ(diff_of(logs_before, reflog_files(w)), "") << "reflogs after the undo";
  } else {
    // The first check names entries that were lost; the equality after it also catches entries
    // that were added.
    EXPECT_EQ(lost_reflog_entries(logs_expected, reflogs(w)), "");
    EXPECT_EQ(reflogs(w), logs_expected) << "the undo wrote reflog entries of its own";
  }
  for (const auto& [branch, settings] : settings_before) EXPECT_EQ(settings_of(w, branch), settings) << branch;
}

INSTANTIATE_TEST_SUITE_P(Kinds, UndoFromTheResult,
                         testing::Combine(testing::ValuesIn(kinds()),
                                          testing::Values(Between::Nothing, Between::GitsCleanup)),
                         [](const testing::TestParamInfo<std::tuple<KindCase, Between>>& info) {
                           // GoogleTest needs unique names of letters, digits and underscores. The
                           // suffix tells apart the two runs of one kind.
                           return std::get<0>(info.param).name + suffix_of(std::get<1>(info.param));
                         });

// ---- refused once the repository moved on ----------------------------------------

struct MovedOnCase {
  std::string name;
  T type;
  Params params;
  std::function<void(const World&)> since;  // what happens after the change
  // Compared as the start of a precondition's description and as a part of the error's text. It
  // can therefore stop before a value that varies, as "is still at " does.
  std::string refusal;                       // the unmet precondition, by name
};

void PrintTo(const MovedOnCase& c, std::ostream* os) { *os << c.name; }

class RefusedOnceMovedOn : public testing::TestWithParam<MovedOnCase> {};

// Planning the inverse still succeeds after the repository moved on: the preview lists the unmet
// precondition, and the refusal comes from execute. Both must name the same one.
TEST_P(RefusedOnceMovedOn, NamesWhatMovedAndChangesNothing) {
  const MovedOnCase& c = GetParam();
  World w = World::copy();
  Harness h(w);
  const OperationTransaction done = run_with_preconditions_met(h, c.type, c.params);
  c.since(w);
  // Taken after the later change, not before it: a refused undo must leave that later work in
  // place.
  const Snapshot moved_on = snapshot(w);
  const auto logs = reflog_files(w);

  const auto route = undo_route_of(stored(h, done.id));
  ASSERT_EQ(route.kind, UndoKind::Operation) << git_domain::json::write_text(route);
  auto preview = h.plan(route.inverse->type, route.inverse->parameters);
  ASSERT_TRUE(preview) << preview.error().debug_string();
  EXPECT_TRUE(std::ranges::any_of(preview->preconditions,
                                  [&](const auto& p) { return p.description.starts_with(c.refusal) && !p.satisfied; }))
      << "the preview names what moved on";
  auto refused = h.execute(*preview->operation_id, h.git());
  ASSERT_FALSE(refused) << joined_results(*refused);
  EXPECT_NE(refused.error().what_happened().find(c.refusal), std::string::npos) << refused.error().what_happened();
  EXPECT_EQ(describe(moved_on, snapshot(w), {}), "") << "the refused undo changed something";
  EXPECT_EQ(diff_of(logs, reflog_files(w)), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedOnceMovedOn,
    testing::Values(
        MovedOnCase{"stage_then_the_file_edited", T::Stage, paths({"a.txt"}),
                    [](const World& w) { w.write("a.txt", "edited after the stage\n"); },
                    "The file a.txt is as the stage left it"},
        MovedOnCase{"stage_then_the_entry_staged_again", T::Stage, paths({"a.txt"}),
                    [](const World& w) {
                      w.write("a.txt", "staged again\n");
                      // Here file and index entry both moved on, and the expected refusal names
                      // the entry. The case before edits the file alone.
                      w.git({"add", "a.txt"});
                    },
                    "The index entry of a.txt is as the stage left it"},
        MovedOnCase{"unstage_then_staged_by_hand", T::Unstage, paths({"dir/b.txt"}),
                    [](const World& w) { w.git({"add", "dir/b.txt"}); },
                    "The index entry of dir/b.txt is as the unstage left it"},
        MovedOnCase{"rename_then_a_commit_on_it", T::BranchRename, {{"oldName", "lp"}, {"newName", "lp2"}},
                    [](const World& w) {
                      // commit-tree writes a commit with the tree lp2 already has and moves no
                      // ref, so files and index stay as they were. chomp leaves the bare id for
                      // update-ref.
                      const std::string made =
                          chomp(w.git({"commit-tree", "-p", "lp2", "-m", "on lp2", w.rev("lp2^{tree}")}));
                      // Moves the branch tip and nothing else, so the tip is what the undo finds
                      // changed.
                      w.git({"update-ref", "refs/heads/lp2", made});
                    },
                    "Branch \"lp2\" is still at "},
        MovedOnCase{"rename_then_the_old_name_taken", T::BranchRename, {{"oldName", "lp"}, {"newName", "lp2"}},
                    [](const World& w) { w.git({"branch", "lp", "main~1"}); },
                    "New name \"lp\" is not already in use"},
        MovedOnCase{"set_upstream_then_changed_by_hand", T::BranchSetUpstream,
                    {{"branch", "topic"}, {"remote", "origin"}, {"upstreamBranch", "topic"}},
                    [](const World& w) { w.git({"branch", "-q", "--set-upstream-to=origin/main", "topic"}); },
                    "Branch \"topic\" still tracks \"origin/topic\", as the change left it"},
        MovedOnCase{"unset_upstream_then_set_by_hand", T::BranchUnsetUpstream, {{"branch", "main"}},
                    [](const World& w) { w.git({"branch", "-q", "--set-upstream-to=origin/topic", "main"}); },
                    "Branch \"main\" still has no tracking branch, as the change left it"}),
    [](const testing::TestParamInfo<MovedOnCase>& info) { return info.param.name; });

// ---- a deleted branch's reflog and settings ------------------------------------------------

struct Deleted {
  // The transaction and the preview are kept together because the limits of the undo are stated in
  // both. After a failed plan or execute, the part not reached stays default-constructed.
  OperationTransaction done;
  OperationPreview preview;
};

Deleted delete_lp(Harness& h) {
  Deleted d;
  auto preview = h.plan(T::BranchDelete, {{"name", "lp"}});
  EXPECT_TRUE(preview) << (preview ? "" : preview.error().debug_string());
  if (!preview) return d;
  d.preview = *preview;
  auto done = h.execute(*preview->operation_id, h.git());
  EXPECT_TRUE(done) << (done ? "" : done.error().debug_string());
  if (done) d.done = *done;
  EXPECT_EQ(d.done.status, OperationStatus::Succeeded) << joined_results(d.done);
  EXPECT_FALSE(d.done.checkpoint_id) << "every commit of lp is on main: no checkpoint, the inverse undoes it";
  return d;
}

// Failures to plan or execute come back as a Result, so each test decides what it expects. A route
// without an inverse becomes an error as well, and is not dereferenced.
git_domain::Result<OperationTransaction> undo(Harness& h, const OperationTransaction& done) {
  const auto route = undo_route_of(stored(h, done.id));
  EXPECT_EQ(route.kind, UndoKind::Operation) << git_domain::json::write_text(route);
  if (!route.inverse) return git_domain::fail(git_domain::KvrError::invalid_input("no inverse"));
  auto preview = h.plan(route.inverse->type, route.inverse->parameters);
  if (!preview) return git_domain::fail(preview.error());
  return h.execute(*preview->operation_id, h.git());
}

const fs::path lp_log(const World& w) { return w.repo() / ".git" / "logs" / "refs" / "heads" / "lp"; }

TEST(DeletedBranch, GetsBackAReflogWithBytesThatAreNotUtf8AsTheyWere) {
  World w = World::copy();
  // A lone \xe9 before a space, and \xff and \xfe anywhere, are not valid UTF-8, so a reflog
  // passed through text handling would not come back the same.
  w.git({"update-ref", "-m", "lp: caf\xe9 \xff\xfe moved", "refs/heads/lp", w.rev("main~1")});
  // Moves lp back to main's commit, so that all its commits are on main and delete_lp's
  // expectation of no checkpoint holds.
  w.git({"update-ref", "-m", "lp: back", "refs/heads/lp", w.rev("main")});
  const std::string before = slurp(lp_log(w));
  // Makes sure git stored the raw bytes, since otherwise the comparison below would not test them.
  ASSERT_NE(before.find("caf\xe9 \xff\xfe"), std::string::npos);
  Harness h(w);
  const Deleted d = delete_lp(h);
  auto back = undo(h, d.done);
  ASSERT_TRUE(back) << back.error().debug_string();
  EXPECT_EQ(back->status, OperationStatus::Succeeded) << joined_results(*back);
  const std::string after = slurp(lp_log(w));
  EXPECT_TRUE(after.starts_with(before)) << after;
  // Recreating the branch adds one entry after the kept ones: a log of 3 lines must come back with
  // 4, the first 3 unchanged.
  EXPECT_EQ(std::count(after.begin(), after.end(), '\n'), std::count(before.begin(), before.end(), '\n') + 1)
      << "the kept entries and the recreation's own";
}

TEST(DeletedBranch, WithUpstreamSettingsGetsThemBack) {
  World w = World::copy();
  // Merged into its upstream as well as into main: git deletes it plainly.
  w.git({"branch", "-f", "lp", "main~1"});
  lp_with_settings(w);
  const std::string before = settings_of(w, "lp");
  Harness h(w);
  const Deleted d = delete_lp(h);
  // Confirms the settings are really gone, so that finding them later is the work of the undo.
  ASSERT_EQ(settings_of(w, "lp"), "") << "git drops a deleted branch's settings";
  auto back = undo(h, d.done);
  ASSERT_TRUE(back) << back.error().debug_string();
  EXPECT_EQ(back->status, OperationStatus::Succeeded) << joined_results(*back);
  // Compares git's whole listing, so the keys, their values and their order must all match.
  EXPECT_EQ(settings_of(w, "lp"), before);
  EXPECT_TRUE(has_result(*back, "settings of branch lp were put back")) << joined_results(*back);
}

struct NotKeptCase {
  std::string name;
  std::function<void(const World&)> make;
  // The start of the reason. The same words must appear in the preview's limitations, in the
  // deletion's result and in the undo's result.
  std::string why;
};

void PrintTo(const NotKeptCase& c, std::ostream* os) { *os << c.name; }

class ReflogNotKept : public testing::TestWithParam<NotKeptCase> {};

// Losing the reflog blocks neither the deletion nor the undo. The branch comes back at its commit,
// but the undo ends as RequiresIntervention, so the loss is not reported as a success.
TEST_P(ReflogNotKept, IsSaidInThePreviewAndResultAndTheUndoIsNotAPlainSuccess) {
  const NotKeptCase& c = GetParam();
  World w = World::copy();
  c.make(w);
  Harness h(w);
  const Deleted d = delete_lp(h);
  ASSERT_TRUE(d.preview.rollback_plan.limitations);
  EXPECT_NE(d.preview.rollback_plan.limitations->find("The reflog of lp is not kept for the undo: " + c.why),
            std::string::npos)
      << *d.preview.rollback_plan.limitations;
  EXPECT_TRUE(has_result(d.done, "The reflog of branch lp is not kept for the undo: " + c.why))
      << joined_results(d.done);
  auto back = undo(h, d.done);
  ASSERT_TRUE(back) << back.error().debug_string();
  EXPECT_EQ(back->status, OperationStatus::RequiresIntervention) << joined_results(*back);
  EXPECT_TRUE(has_result(*back, "The earlier reflog of branch lp was not put back: the deletion did not keep it: " +
                                    c.why))
      << joined_results(*back);
  EXPECT_EQ(w.rev("lp"), w.rev("main")) << "the branch itself is back";
}

// A reflog past what a journal row keeps, written as git writes one.
void huge_reflog(const World& w) {
  const std::string id = w.rev("main");
  // Built in git's layout: old id, new id, identity, time and zone, then a tab and the message.
  // Whole lines are appended until the text passes 4 << 20, or 4,194,304 bytes, so the size is
  // exceeded without a cut entry.
  const std::string line = id + " " + id + " Kovra Tester <tester@example.com> 1704067200 +0000\tlp: a move\n";
  std::string text;
  while (text.size() <= (4u << 20)) text += line;
  kovra_testing::write_file(lp_log(w), text);
}

void linked_reflog(const World& w) {
  const fs::path elsewhere = w.root() / "lp-reflog";
  // The copy has to come before the removal. The entries stay readable through the link, so the
  // one thing that differs from an ordinary reflog is the kind of file.
  fs::copy_file(lp_log(w), elsewhere);
  fs::remove(lp_log(w));
  fs::create_symlink(elsewhere, lp_log(w));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReflogNotKept,
    testing::Values(NotKeptCase{"over_the_cap", huge_reflog, "its reflog ("},
                    NotKeptCase{"through_a_link", linked_reflog, "its reflog file is a symbolic link"}),
    [](const testing::TestParamInfo<NotKeptCase>& info) { return info.param.name; });

// A deletion journaled when the reflog was kept as text is still undone
// with it.
TEST(DeletedBranch, OfAnOlderRowGetsBackTheReflogKeptAsText) {
  World w = World::copy();
  const std::string before = slurp(lp_log(w));
  Harness h(w);
  const Deleted d = delete_lp(h);
  OperationTransaction older = stored(h, d.done.id);
  // Checks that the deletion kept a reflog before the next line reads it; the && keeps contains
  // from being called on an empty optional.
  ASSERT_TRUE(older.observations.kept && older.observations.kept->contains("reflog"));
  // Copied before the reset below, which destroys the kept values. Afterwards the row holds the
  // reflog in ref_log alone, and the undo has to take it from there.
  older.observations.ref_log = older.observations.kept->at("reflog").value;
  older.observations.kept.reset();
  // Saved under the same id. undo() looks the row up by that id, so it works from the rewritten
  // row although it is handed d.done.
  ASSERT_TRUE(h.o().journal().update_operation(older));
  auto back = undo(h, d.done);
  ASSERT_TRUE(back) << back.error().debug_string();
  EXPECT_EQ(back->status, OperationStatus::Succeeded) << joined_results(*back);
  // Compares the beginning alone, since the recreated branch may add an entry of its own after the
  // old ones.
  EXPECT_TRUE(slurp(lp_log(w)).starts_with(before));
}

}  // namespace
}  // namespace undo_test::index_and_branches
