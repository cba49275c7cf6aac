// What an undo must not touch, and what it must give back exactly, where
// git's settings make its own writes differ from the bytes on disk: a hard
// reset and its undo under line-ending settings of every kind (the
// repository's, a .gitattributes file in the tree, a file committed with
// CRLF endings) leave every file neither of them changes with the same
// inode and modification time, and give the others back byte for byte; a
// pull's undo gives back a file the pull rewrote with the endings it had.
// And a branch's settings of every shape (a key given twice, a key of the
// user's own, a key without a value) come back exactly from the undo of a
// rename and of a change of its tracking, and go again with its redo.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "operation_orchestrator/undo_route.hpp"
#include "undo_fixture.hpp"

namespace undo_test::untouched_bytes {
namespace {

using T = OperationType;
using git_domain::operations::UndoKind;
using operation_orchestrator::undo_route_of;

// Inode and modification time of a file: what changes when anything writes
// it anew.
std::string stamp(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return "missing";
  return std::to_string(st.st_ino) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
         std::to_string(st.st_mtim.tv_nsec);
}

git_domain::Result<OperationTransaction> undo_of(Harness& h, const OperationTransaction& done) {
  const auto route = undo_route_of(stored(h, done.id), std::nullopt, h.git());
  EXPECT_EQ(route.kind, UndoKind::Operation) << git_domain::json::write_text(route);
  if (!route.inverse) return git_domain::fail(git_domain::KvrError::invalid_input("no inverse"));
  auto preview = h.plan(route.inverse->type, route.inverse->parameters);
  if (!preview) return git_domain::fail(preview.error());
  return h.execute(*preview->operation_id, h.git());
}

// ---- a hard reset and its undo ------------------------------------------------

struct EndingsCase {
  std::string name;
  std::function<void(const World&)> prepare;
};

void PrintTo(const EndingsCase& c, std::ostream* os) { *os << c.name; }

// A commit on main of a file with CRLF endings, made where nothing converts.
void commit_a_crlf_file(const World& w) {
  w.git({"stash", "push", "-q", "-m", "before the case"});
  w.write("crlf.txt", "one\r\ntwo\r\n");
  w.git({"add", "crlf.txt"});
  w.git({"commit", "-q", "-m", "crlf"});
  w.git({"stash", "pop", "-q", "--index"});
}

std::vector<EndingsCase> endings_cases() {
  return {
      {"autocrlf_input", [](const World& w) { w.git({"config", "core.autocrlf", "input"}); }},
      {"text_auto_in_an_untracked_gitattributes",
       [](const World& w) { w.write(".gitattributes", "* text=auto eol=crlf\n"); }},
      {"text_auto_in_a_folders_gitattributes",
       [](const World& w) { w.write("dir/.gitattributes", "* text=auto eol=crlf\n"); }},
      {"crlf_committed_under_autocrlf_true",
       [](const World& w) {
         commit_a_crlf_file(w);
         w.git({"config", "core.autocrlf", "true"});
       }},
      {"crlf_committed_under_autocrlf_input",
       [](const World& w) {
         commit_a_crlf_file(w);
         w.git({"config", "core.autocrlf", "input"});
       }},
  };
}

class HardResetUndoUnderEndings : public testing::TestWithParam<EndingsCase> {};

TEST_P(HardResetUndoUnderEndings, GivesBackEveryByteAndLeavesUntouchedFilesUnwritten) {
  const EndingsCase& c = GetParam();
  World w = World::prepared(c.prepare);
  // Files neither the reset (to c1) nor its undo has a reason to write.
  const std::vector<std::string> untouched = {".gitignore", "dir/sub/c.txt", "nested/deeper/n.txt", "tool.sh",
                                              "notes.o", "build/out.o"};
  std::map<std::string, std::string> stamps;
  for (const auto& path : untouched) stamps[path] = stamp(w.repo() / path);
  Harness h(w);
  const Snapshot before = snapshot(w);

  OperationTransaction done;
  ASSERT_NO_FATAL_FAILURE(run_keeping_checkpoint(h, T::Reset, {{"mode", "hard"}, {"target", w.rev("main~2")}}, done));
  auto undone = h.restore(*done.checkpoint_id, {CapsuleDomain::Complete});
  ASSERT_TRUE(undone) << undone.error().debug_string();
  EXPECT_EQ(undone->status, OperationStatus::Succeeded) << joined_results(*undone);
  EXPECT_EQ(describe(before, snapshot(w), scoped_index_data(h, done.checkpoint_id)), "")
      << "differences after the undo";
  for (const auto& path : untouched) EXPECT_EQ(stamp(w.repo() / path), stamps[path]) << path << " was written";
}

INSTANTIATE_TEST_SUITE_P(Cases, HardResetUndoUnderEndings, testing::ValuesIn(endings_cases()),
                         [](const testing::TestParamInfo<EndingsCase>& info) { return info.param.name; });

// ---- a pull's undo ------------------------------------------------------------------

// Turns on CRLF endings on checkout with the files on disk left as they
// are (LF) and clean to git, and gives .gitignore's bytes as they stand.
std::string checkout_converting_to_crlf(const World& w) {
  w.git({"config", "core.autocrlf", "true"});
  settle(w.repo());
  w.git({"update-index", "-q", "--refresh"});
  return slurp(w.repo() / ".gitignore");
}

// The origin's main gains a commit that changes .gitignore; main itself is
// published first, so the pull is a fast-forward.
void incoming_change_of_gitignore(const World& w) {
  w.git({"push", "-q", "origin", "main"});
  const fs::path other = w.root() / "other";
  w.git({"clone", "-q", w.origin().string(), other.string()}, w.root());
  kovra_testing::write_file(other / ".gitignore", "build/\n*.o\n*.tmp\n");
  w.git({"commit", "-q", "-am", "ignore tmp"}, other);
  w.git({"push", "-q", "origin", "main"}, other);
}

// The undo's reset writes the file as git's checkout would now (with CRLF
// endings); the bytes the pull found on disk come back after it.
TEST(PullUndoUnderAutocrlf, GivesBackTheEndingsOfAFileThePullRewrote) {
  World w = World::copy();
  incoming_change_of_gitignore(w);
  w.git({"reset", "-q"});  // a merge-free pull over unstaged edits only
  const std::string ignore_before = checkout_converting_to_crlf(w);
  ASSERT_EQ(ignore_before, "build/\n*.o\n");
  Harness h(w);

  const OperationTransaction pulled = run(h, T::Pull, {{"mode", "merge"}});
  ASSERT_NE(slurp(w.repo() / ".gitignore"), ignore_before);
  auto back = undo_of(h, pulled);
  ASSERT_TRUE(back) << back.error().debug_string();
  EXPECT_EQ(back->status, OperationStatus::Succeeded) << joined_results(*back);
  EXPECT_EQ(slurp(w.repo() / ".gitignore"), ignore_before) << "the undo gave the file other line endings";
}

// The same for the undo of a cherry-pick, whose reset writes the files the
// pick changed.
TEST(PickUndoUnderAutocrlf, GivesBackTheEndingsOfAFileThePickRewrote) {
  World w = World::copy();
  w.git({"reset", "-q"});  // a pick refuses to run over staged changes
  w.git({"checkout", "-q", "-b", "side"});
  w.write(".gitignore", "build/\n*.o\n*.tmp\n");
  w.git({"commit", "-q", "-am", "ignore tmp"});
  w.git({"checkout", "-q", "main"});
  const std::string ignore_before = checkout_converting_to_crlf(w);
  ASSERT_EQ(ignore_before, "build/\n*.o\n");
  Harness h(w);

  const OperationTransaction picked = run(h, T::CherryPick, {{"oids", w.rev("side")}});
  ASSERT_NE(slurp(w.repo() / ".gitignore"), ignore_before);
  auto back = undo_of(h, picked);
  ASSERT_TRUE(back) << back.error().debug_string();
  EXPECT_EQ(back->status, OperationStatus::Succeeded) << joined_results(*back);
  EXPECT_EQ(slurp(w.repo() / ".gitignore"), ignore_before) << "the undo gave the file other line endings";
}

// The undo of a pick, a revert and a pull under each kind of line-ending
// setting, and with none: the files each rewrote come back with the bytes
// they had, and where nothing converts the row keeps nothing for them and
// the undo is the plain keep reset.
struct RewriteCase {
  std::string name;
  T type;
  std::function<void(const World&)> converting;  // none: nothing converts
};

void PrintTo(const RewriteCase& c, std::ostream* os) { *os << c.name; }

class KeepResetUndoUnderEndings : public testing::TestWithParam<RewriteCase> {};

TEST_P(KeepResetUndoUnderEndings, GivesBackTheBytesTheChangeFound) {
  const RewriteCase& c = GetParam();
  World w = World::copy();
  Params params;
  if (c.type == T::Pull) {
    incoming_change_of_gitignore(w);
    w.git({"reset", "-q"});
    params = {{"mode", "merge"}};
  } else {
    w.git({"reset", "-q"});
    w.git({"checkout", "-q", "-b", "side"});
    w.write(".gitignore", "build/\n*.o\n*.tmp\n");
    w.write("script.sh", "#!/bin/sh\necho picked\n");
    w.git({"commit", "-q", "-am", "ignore tmp"});
    w.git({"checkout", "-q", "main"});
    if (c.type == T::Revert) {
      w.git({"merge", "-q", "--ff-only", "side"});
      params = {{"oids", w.rev("HEAD")}};
    } else {
      params = {{"oids", w.rev("side")}};
    }
  }
  if (c.converting) c.converting(w);
  settle(w.repo());
  w.git({"update-index", "-q", "--refresh"});
  const std::string ignore_before = slurp(w.repo() / ".gitignore");
  const std::string script_before = slurp(w.repo() / "script.sh");
  Harness h(w);

  const OperationTransaction done = run(h, c.type, params);
  ASSERT_NE(slurp(w.repo() / ".gitignore"), ignore_before);
  const OperationTransaction row = stored(h, done.id);
  const bool kept = row.observations.kept && row.observations.kept->contains("bytesOnDisk");
  EXPECT_EQ(kept, c.converting != nullptr) << "what the row keeps for the undo";
  const auto route = undo_route_of(row, std::nullopt, h.git());
  ASSERT_TRUE(route.inverse);
  if (!c.converting) {
    EXPECT_EQ(route.inverse->parameters.size(), 2U) << "the plain keep reset";
  }
  auto back = undo_of(h, done);
  ASSERT_TRUE(back) << back.error().debug_string();
  EXPECT_EQ(back->status, OperationStatus::Succeeded) << joined_results(*back);
  EXPECT_EQ(slurp(w.repo() / ".gitignore"), ignore_before) << "the undo gave the file other bytes";
  EXPECT_EQ(slurp(w.repo() / "script.sh"), script_before);
  EXPECT_NE(fs::status(w.repo() / "script.sh").permissions() & fs::perms::owner_exec, fs::perms::none)
      << "script.sh is no longer executable";
  EXPECT_EQ(w.git({"status", "--porcelain", "--", ".gitignore", "script.sh"}), "") << "the files given back are clean to git";
}

std::vector<RewriteCase> rewrite_cases() {
  const auto autocrlf = [](const World& w) { w.git({"config", "core.autocrlf", "true"}); };
  const auto eol_attribute = [](const World& w) { w.write(".gitattributes", "* text eol=crlf\n"); };
  return {
      {"pick_autocrlf", T::CherryPick, autocrlf},
      {"pick_eol_attribute", T::CherryPick, eol_attribute},
      {"pick_nothing_converts", T::CherryPick, nullptr},
      {"revert_autocrlf", T::Revert, autocrlf},
      {"revert_eol_attribute", T::Revert, eol_attribute},
      {"pull_eol_attribute", T::Pull, eol_attribute},
      {"pull_nothing_converts", T::Pull, nullptr},
  };
}

INSTANTIATE_TEST_SUITE_P(Cases, KeepResetUndoUnderEndings, testing::ValuesIn(rewrite_cases()),
                         [](const testing::TestParamInfo<RewriteCase>& info) { return info.param.name; });

// A file whose bytes the pull's row kept, edited after the pull: the undo
// leaves the newer edit and names the file.
TEST(PullUndoUnderEndings, LeavesAndNamesAFileEditedSince) {
  World w = World::copy();
  incoming_change_of_gitignore(w);
  w.git({"reset", "-q"});
  w.write(".gitattributes", "* text eol=crlf\n");
  settle(w.repo());
  w.git({"update-index", "-q", "--refresh"});
  const std::string ignore_before = slurp(w.repo() / ".gitignore");
  Harness h(w);

  const OperationTransaction pulled = run(h, T::Pull, {{"mode", "merge"}});
  const std::string newer = "#!/bin/sh\necho edited after the pull\n";
  w.write("script.sh", newer);
  auto back = undo_of(h, pulled);
  ASSERT_TRUE(back) << back.error().debug_string();
  EXPECT_EQ(back->status, OperationStatus::Succeeded) << joined_results(*back);
  EXPECT_EQ(slurp(w.repo() / "script.sh"), newer) << "the undo wrote over a newer edit";
  EXPECT_EQ(slurp(w.repo() / ".gitignore"), ignore_before);
  EXPECT_NE(joined_results(*back).find("script.sh"), std::string::npos) << joined_results(*back);
}

// A checkout's undo is the restore of its checkpoint: the bytes it gives
// back to a file the checkout rewrote under autocrlf.
void checkout_then_restore(T type, std::string& script_before, std::string& script_after) {
  World w = World::copy();
  w.git({"reset", "-q"});
  w.git({"config", "core.autocrlf", "true"});
  settle(w.repo());
  w.git({"update-index", "-q", "--refresh"});
  script_before = slurp(w.repo() / "script.sh");
  Harness h(w);

  OperationTransaction done;
  ASSERT_NO_FATAL_FAILURE(run_keeping_checkpoint(h, type, {{"ref", "topic"}}, done));
  ASSERT_NE(slurp(w.repo() / "script.sh"), script_before);
  auto undone = h.restore(*done.checkpoint_id, {CapsuleDomain::Complete});
  ASSERT_TRUE(undone) << undone.error().debug_string();
  EXPECT_EQ(undone->status, OperationStatus::Succeeded) << joined_results(*undone);
  script_after = slurp(w.repo() / "script.sh");
  EXPECT_EQ(w.git({"status", "--porcelain", "--", "script.sh"}), "") << "the file given back is clean to git";
}

// A switch's checkpoint keeps the paths it writes, with the bytes on disk
// of those git's checkout converts.
TEST(SwitchUndoUnderAutocrlf, GivesBackTheEndingsOfAFileTheSwitchRewrote) {
  std::string before, after;
  ASSERT_NO_FATAL_FAILURE(checkout_then_restore(T::SwitchBranch, before, after));
  EXPECT_EQ(after, before) << "the undo gave the file other line endings";
}

// A plain checkout's checkpoint is of the whole tree: it keeps the bytes on
// disk of the files the checkout rewrites too.
TEST(CheckoutUndoUnderAutocrlf, GivesBackTheEndingsOfAFileTheCheckoutRewrote) {
  std::string before, after;
  ASSERT_NO_FATAL_FAILURE(checkout_then_restore(T::Checkout, before, after));
  EXPECT_EQ(after, before) << "the undo gave the file other line endings";
}

// ---- a branch's settings ------------------------------------------------------------

// lp's section as a user may have written it: a key given twice, keys of
// the user's own between git's, and one without a value.
constexpr std::string_view kLpSection =
    "[branch \"lp\"]\n"
    "\tremote = origin\n"
    "\tnote = first\n"
    "\tmerge = refs/heads/main\n"
    "\tmerge = refs/heads/topic\n"
    "\tnote = second\n"
    "\tflagged\n";

struct SettingsCase {
  std::string name;
  T type;
  Params params;
  std::string_view section;
  // Whether the keys come back in their order too: git's command line
  // cannot write a key without a value, so tracking keys written back
  // before one go after it (nothing is taken out that cannot be written).
  bool in_order = true;
};

// Every setting of the repository's own file, in sorted order.
std::vector<std::string> sorted_settings(const World& w) {
  std::vector<std::string> lines;
  std::istringstream in(w.git({"config", "--local", "--list"}));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::ranges::sort(lines);
  return lines;
}

void PrintTo(const SettingsCase& c, std::ostream* os) { *os << c.name; }

class BranchSettingsBack : public testing::TestWithParam<std::tuple<SettingsCase, Between>> {};

// The same without the key that has no value.
constexpr std::string_view kLpSectionWithValues =
    "[branch \"lp\"]\n"
    "\tremote = origin\n"
    "\tnote = first\n"
    "\tmerge = refs/heads/main\n"
    "\tmerge = refs/heads/topic\n"
    "\tnote = second\n";

// lp tracking a branch of this repository ("git branch -u main lp").
constexpr std::string_view kLpTracksLocalMain =
    "[branch \"lp\"]\n"
    "\tremote = .\n"
    "\tmerge = refs/heads/main\n";

TEST_P(BranchSettingsBack, ComeBackExactlyFromTheUndo) {
  const auto& [c, between] = GetParam();
  World w = World::copy();
  {
    std::ofstream config(w.repo() / ".git" / "config", std::ios::app | std::ios::binary);
    config << c.section;
  }
  Harness h(w);
  const std::string config_before = slurp(w.repo() / ".git" / "config");
  const auto settings_before = sorted_settings(w);
  const Snapshot before = snapshot(w);

  const OperationTransaction done = run(h, c.type, c.params);
  const std::string config_changed = slurp(w.repo() / ".git" / "config");
  ASSERT_NE(config_changed, config_before);
  if (between == Between::GitsCleanup) cleanup_but_the_stash(w);
  auto back = undo_of(h, done);
  ASSERT_TRUE(back) << back.error().debug_string();
  EXPECT_EQ(back->status, OperationStatus::Succeeded) << joined_results(*back);
  EXPECT_EQ(sorted_settings(w), settings_before);

  // The undo of the undo makes the change again, as it was made.
  auto redo = undo_of(h, *back);
  ASSERT_TRUE(redo) << redo.error().debug_string();
  EXPECT_EQ(redo->status, OperationStatus::Succeeded) << joined_results(*redo);
  EXPECT_EQ(slurp(w.repo() / ".git" / "config"), config_changed) << "after the redo";
  auto again = undo_of(h, *redo);
  ASSERT_TRUE(again) << again.error().debug_string();
  EXPECT_EQ(again->status, OperationStatus::Succeeded) << joined_results(*again);
  EXPECT_EQ(sorted_settings(w), settings_before);
  if (!c.in_order) return;
  EXPECT_EQ(slurp(w.repo() / ".git" / "config"), config_before);
  if (between == Between::Nothing) {
    EXPECT_EQ(describe(before, snapshot(w), {}), "") << "differences after the undo";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BranchSettingsBack,
    testing::Combine(
        testing::Values(
            SettingsCase{"rename", T::BranchRename, {{"oldName", "lp"}, {"newName", "lp2"}}, kLpSection},
            SettingsCase{"unset_an_upstream_given_twice", T::BranchUnsetUpstream, {{"branch", "lp"}}, kLpSection, false},
            SettingsCase{"unset_an_upstream_given_twice_beside_keys_with_values",
                         T::BranchUnsetUpstream,
                         {{"branch", "lp"}},
                         kLpSectionWithValues},
            SettingsCase{"unset_an_upstream_here", T::BranchUnsetUpstream, {{"branch", "lp"}}, kLpTracksLocalMain},
            SettingsCase{"set_upstream_over_one_here",
                         T::BranchSetUpstream,
                         {{"branch", "lp"}, {"remote", "origin"}, {"upstreamBranch", "topic"}},
                         kLpTracksLocalMain}),
        testing::Values(Between::Nothing, Between::GitsCleanup)),
    [](const testing::TestParamInfo<std::tuple<SettingsCase, Between>>& info) {
      return std::get<0>(info.param).name + suffix_of(std::get<1>(info.param));
    });

}  // namespace
}  // namespace undo_test::untouched_bytes
