// The undo of a cherry-pick or revert moves the branch back and updates only
// the files the pick changed, and nothing the user did since is lost or
// altered by it: an untracked or ignored file that stands where the branch's
// old commit has a file refuses the undo by name, with nothing changed, and
// whatever the user staged since (an edit, a new file, a deletion, a mode
// change, an intended addition) is staged exactly as it was, with the
// further edits of those files on disk as they were. Each case runs the
// pick and the undo it offers through the orchestrator on the undo suite's
// repository, plainly and after git's cleanup.

#include <gtest/gtest.h>

#include "operation_orchestrator/undo_route.hpp"
#include "undo_fixture.hpp"

namespace undo_test::pick_keep {
namespace {

using git_domain::operations::UndoKind;
using operation_orchestrator::undo_route_of;
using T = OperationType;

// The fixture's changes left unstaged (a pick refuses to run over staged
// ones), and main with one more commit, "gen", that adds `file` (forced past
// the ignore rules when they cover it). "drop" is a branch beside main whose
// one commit removes it again: a pick of "drop", or a revert of "gen",
// takes the file away.
void with_a_commit_adding(const World& w, const std::string& file) {
  w.git({"reset", "-q"});
  w.write(file, "committed bytes\n");
  w.git({"add", "-f", "--", file});
  w.git({"commit", "-q", "-m", "gen", "--", file});
  w.git({"checkout", "-q", "-b", "drop"});
  w.git({"rm", "-q", "--", file});
  w.git({"commit", "-q", "-m", "drop", "--", file});
  w.git({"checkout", "-q", "main"});
  settle(w.repo());
  w.git({"update-index", "-q", "--refresh"});
}

struct Pick {
  std::string name;
  T type;
  std::string oid_of;  // the revision picked or reverted
};

void PrintTo(const Pick& p, std::ostream* os) { *os << p.name; }

const std::vector<Pick> kPicks = {{"cherry_pick", T::CherryPick, "drop"}, {"revert", T::Revert, "main"}};

OperationTransaction run_pick(Harness& h, const World& w, const Pick& pick) {
  auto preview = h.plan(pick.type, {{"oids", w.rev(pick.oid_of)}});
  EXPECT_TRUE(preview) << (preview ? "" : preview.error().debug_string());
  if (!preview) return {};
  auto done = h.execute(*preview->operation_id, h.git());
  EXPECT_TRUE(done) << (done ? "" : done.error().debug_string());
  if (!done) return {};
  EXPECT_EQ(done->status, OperationStatus::Succeeded) << joined_results(*done);
  return *done;
}

// The undo the pick's result offers: a reset of the branch that keeps local
// changes.
git_domain::operations::InverseRequest offered_undo(Harness& h, const OperationTransaction& done) {
  auto stored = h.o().journal().get(done.id);
  EXPECT_TRUE(stored && *stored);
  const auto route = undo_route_of(**stored);
  EXPECT_EQ(route.kind, UndoKind::Operation) << git_domain::json::write_text(route);
  EXPECT_TRUE(route.inverse);
  if (!route.inverse) return {};
  EXPECT_EQ(route.inverse->parameters.at("mode"), "keep");
  return *route.inverse;
}

void between(const World& w, Between b) {
  if (b == Between::GitsCleanup) cleanup_but_the_stash(w);
}

// ---- something untracked where the old commit has a file ------------------------------------

struct InTheWay {
  std::string name;
  std::string committed;  // the file the pick takes away
  std::string made;       // what the user makes since, at or below it
  // The precondition that refuses the undo.
  std::string refusal;
};

void PrintTo(const InTheWay& c, std::ostream* os) { *os << c.name; }

std::string beyond_the_checkpoint(const std::string& names) {
  return "1 untracked or ignored file(s) would be overwritten or removed to make way for files of the target and "
         "cannot be kept by the checkpoint: " + names + ". Set acceptUnrecoverableLoss to overwrite them anyway.";
}

const std::vector<InTheWay> kInTheWay = {
    // A build writes the object file again: git's reset would write the
    // committed bytes over it, and no checkpoint keeps an ignored file.
    {"an_ignored_file", "gen.o", "gen.o", beyond_the_checkpoint("gen.o")},
    // An ignored folder where the file was: git would remove it whole.
    {"a_folder_of_ignored_files", "gen.o", "gen.o/part.txt", beyond_the_checkpoint("gen.o/part.txt")},
    // git refuses to overwrite an untracked file; the preview says so first.
    {"an_untracked_file", "made.txt", "made.txt",
     "Untracked files stand where the reset puts files of the target: made.txt. Move them away first"},
};

class UndoOfAPickOverAFileMadeSince
    : public testing::TestWithParam<std::tuple<Pick, InTheWay, Between>> {};

TEST_P(UndoOfAPickOverAFileMadeSince, IsRefusedNamingItAndChangesNothing) {
  const auto& [pick, c, b] = GetParam();
  World w = World::copy();
  with_a_commit_adding(w, c.committed);
  Harness h(w);
  const OperationTransaction done = run_pick(h, w, pick);
  ASSERT_FALSE(fs::exists(fs::symlink_status(w.repo() / c.committed))) << "the pick left the file";
  w.write(c.made, "the user's own bytes\n");
  between(w, b);
  const Snapshot made = snapshot(w);
  const auto undo = offered_undo(h, done);

  auto preview = h.plan(undo.type, undo.parameters);
  ASSERT_TRUE(preview) << preview.error().debug_string();
  EXPECT_TRUE(std::ranges::any_of(preview->preconditions,
                                  [&](const auto& p) { return p.description == c.refusal && !p.satisfied; }))
      << "the preview names what is in the way";
  auto refused = h.execute(*preview->operation_id, h.git());
  ASSERT_FALSE(refused) << "the undo ran: " << joined_results(*refused);
  EXPECT_NE(refused.error().what_happened().find(c.made), std::string::npos) << refused.error().what_happened();
  EXPECT_EQ(describe(made, snapshot(w), {}), "") << "the refused undo changed something";
  EXPECT_EQ(slurp(w.repo() / c.made), "the user's own bytes\n");
}

INSTANTIATE_TEST_SUITE_P(Cases, UndoOfAPickOverAFileMadeSince,
                         testing::Combine(testing::ValuesIn(kPicks), testing::ValuesIn(kInTheWay),
                                          testing::Values(Between::Nothing, Between::GitsCleanup)),
                         [](const auto& info) {
                           return std::get<0>(info.param).name + "_over_" + std::get<1>(info.param).name +
                                  suffix_of(std::get<2>(info.param));
                         });

// ---- changes staged since, elsewhere --------------------------------------------------------

struct Staged {
  std::string name;
  // What the user stages after the pick, and edits further on disk.
  std::function<void(const World&)> stage;
};

void PrintTo(const Staged& c, std::ostream* os) { *os << c.name; }

const std::vector<Staged> kStaged = {
    {"an_edit_edited_again",
     [](const World& w) {
       w.write("a.txt", "alpha\nsecond line\nstaged edit\n");
       w.git({"add", "a.txt"});
       w.write("a.txt", "alpha\nsecond line\nstaged edit\nand a later one\n");
     }},
    {"a_new_file_edited_again",
     [](const World& w) {
       w.write("later/new.txt", "staged new\n");
       w.git({"add", "later/new.txt"});
       w.write("later/new.txt", "staged new\nedited since\n");
     }},
    {"a_deletion", [](const World& w) { w.git({"rm", "-q", "--cached", "dir/sub/c.txt"}); }},
    {"a_mode_change", [](const World& w) { w.git({"update-index", "--chmod=+x", "rep.txt"}); }},
    {"an_intended_addition",
     [](const World& w) {
       w.write("intended.txt", "to be added\n");
       w.git({"add", "-N", "intended.txt"});
     }},
    {"all_of_them_at_once",
     [](const World& w) {
       w.write("a.txt", "alpha\nsecond line\nstaged edit\n");
       w.git({"add", "a.txt"});
       w.write("a.txt", "alpha\nsecond line\nstaged edit\nand a later one\n");
       w.write("later/new.txt", "staged new\n");
       w.git({"add", "later/new.txt"});
       w.git({"rm", "-q", "--cached", "dir/sub/c.txt"});
       w.git({"update-index", "--chmod=+x", "rep.txt"});
       w.write("intended.txt", "to be added\n");
       w.git({"add", "-N", "intended.txt"});
     }},
};

// The lines of "ls-files -s" but those of `path`.
std::string entries_but(const World& w, const std::string& path) {
  std::istringstream in(w.git({"ls-files", "-s"}));
  std::string out;
  for (std::string line; std::getline(in, line);) {
    if (!line.ends_with("\t" + path)) out += line + "\n";
  }
  return out;
}

class UndoOfAPickAfterStaging : public testing::TestWithParam<std::tuple<Pick, Staged, Between>> {};

TEST_P(UndoOfAPickAfterStaging, KeepsEveryStagedEntryAndEveryFileAsTheyWere) {
  const auto& [pick, c, b] = GetParam();
  World w = World::copy();
  with_a_commit_adding(w, "gen.o");
  Harness h(w);
  const std::string tip_before = w.rev("main");
  const OperationTransaction done = run_pick(h, w, pick);
  c.stage(w);
  between(w, b);
  const Snapshot staged = snapshot(w);
  // Where HEAD and the branch's old commit agree, the index against HEAD
  // and the files against the index read the same before and after.
  const std::string entries = entries_but(w, "gen.o");
  const std::string cached = w.git({"diff", "--cached", "--binary"});
  const std::string unstaged = w.git({"diff", "--binary"});
  const std::string status = w.git({"status", "--porcelain=v2", "-z", "--untracked-files=all"});
  const auto undo = offered_undo(h, done);

  auto preview = h.plan(undo.type, undo.parameters);
  ASSERT_TRUE(preview) << preview.error().debug_string();
  for (const auto& p : preview->preconditions) EXPECT_TRUE(p.satisfied) << p.description;
  EXPECT_TRUE(preview->summary.ends_with("Files that differ between the two commits are updated; your other local "
                                         "changes stay."))
      << preview->summary;
  auto undone = h.execute(*preview->operation_id, h.git());
  ASSERT_TRUE(undone) << undone.error().debug_string();
  ASSERT_EQ(undone->status, OperationStatus::Succeeded) << joined_results(*undone);

  EXPECT_EQ(w.rev("main"), tip_before);
  EXPECT_EQ(slurp(w.repo() / "gen.o"), "committed bytes\n") << "the file the pick took away is back";
  EXPECT_EQ(entries_but(w, "gen.o"), entries) << "index entries";
  EXPECT_EQ(w.git({"diff", "--cached", "--binary"}), cached) << "staged changes";
  EXPECT_EQ(w.git({"diff", "--binary"}), unstaged) << "unstaged changes";
  EXPECT_EQ(w.git({"status", "--porcelain=v2", "-z", "--untracked-files=all"}), status);
  EXPECT_EQ(describe(staged, snapshot(w),
                     {{"ref refs/heads/main", "the undo moves the branch back"},
                      {"file gen.o", "the undo puts back the file the pick took away"},
                      {"index ", "the entry of gen.o comes back; the others are compared above"},
                      {"worktrees", "the listing names the branch's commit"},
                      {"marker AUTO_MERGE", "the pick's merge result, which a reset removes"},
                      {"marker ORIG_HEAD", "the undo is a reset, which records where it moved from"}}),
            "")
      << "differences after the undo";
}

INSTANTIATE_TEST_SUITE_P(Cases, UndoOfAPickAfterStaging,
                         testing::Combine(testing::ValuesIn(kPicks), testing::ValuesIn(kStaged),
                                          testing::Values(Between::Nothing, Between::GitsCleanup)),
                         [](const auto& info) {
                           return std::get<0>(info.param).name + "_after_staging_" + std::get<1>(info.param).name +
                                  suffix_of(std::get<2>(info.param));
                         });

}  // namespace
}  // namespace undo_test::pick_keep
