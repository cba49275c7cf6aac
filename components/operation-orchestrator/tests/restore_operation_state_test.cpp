// An operation in progress when the checkpoint was taken comes back whole
// with a restore: every file and folder git keeps for it, so the user can go
// on with it as if nothing had happened in between. A checkpoint written
// before the whole set was kept restores as it always did.

#include <gtest/gtest.h>

#include <algorithm>

#include "checkpoint_store/manifest.hpp"
#include "undo_fixture.hpp"

namespace undo_test {
namespace operation_state {

using D = CapsuleDomain;

// Every file git keeps at the top of the git directory (but the index, the
// configuration and the other files of a repository at rest) and every file
// of its operation folders, with its bytes.
std::map<std::string, std::string> git_state(const World& w) {
  const fs::path git_dir = w.repo() / ".git";
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::directory_iterator(git_dir)) {
    const std::string name = entry.path().filename().string();
    if (!entry.is_regular_file() || name == "index" || name == "config" || name == "description" ||
        name == "packed-refs" || name == "COMMIT_EDITMSG") {
      continue;
    }
    out[name] = slurp(entry.path());
  }
  for (const char* folder : {"rebase-merge", "rebase-apply", "sequencer"}) {
    if (!fs::exists(git_dir / folder)) continue;
    out[std::string(folder) + "/"] = "folder";
    for (const auto& entry : fs::recursive_directory_iterator(git_dir / folder)) {
      if (entry.is_regular_file()) out[entry.path().lexically_relative(git_dir).string()] = slurp(entry.path());
    }
  }
  return out;
}

struct InProgressCase {
  std::string name;
  std::function<void(const World&)> start;   // leaves the operation in progress
  std::vector<std::string> abort;            // what the user runs afterwards
  std::vector<std::string> go_on;            // finishes the operation put back
  std::string expected_entry;                // a state entry the case must show
};

void PrintTo(const InProgressCase& c, std::ostream* os) { *os << c.name; }

class UndoToAnOperationInProgress : public testing::TestWithParam<InProgressCase> {};

TEST_P(UndoToAnOperationInProgress, BringsItBackWhole) {
  const InProgressCase& c = GetParam();
  World w = World::copy();
  stash_local_changes(w);
  c.start(w);
  settle(w.repo());
  w.git({"update-index", "-q", "--refresh"});
  const auto state_before = git_state(w);
  ASSERT_TRUE(state_before.contains(c.expected_entry)) << "git did not stop as the case expects";
  Harness h(w);
  const Snapshot before = snapshot(w);
  const std::string capsule = h.capsule(git_domain::operations::CapsuleType::Standard);

  w.git(c.abort);
  ASSERT_FALSE(git_state(w).contains(c.expected_entry));
  auto restored = h.restore(capsule);
  ASSERT_TRUE(restored) << restored.error().debug_string();
  EXPECT_EQ(restored->status, OperationStatus::Succeeded) << restored->redacted_error.value_or("");
  EXPECT_EQ(git_state(w), state_before);
  EXPECT_EQ(describe(before, snapshot(w), {{"index bytes", "entries put back carry no cached file data"}}), "");
  const auto go_on = w.git_result(c.go_on);
  EXPECT_EQ(go_on.exit_code, 0) << go_on.err;
}

INSTANTIATE_TEST_SUITE_P(
    Undo, UndoToAnOperationInProgress,
    testing::Values(
        InProgressCase{"merge_of_a_branch_ahead_without_fast_forward",
                       [](const World& w) {
                         w.git({"checkout", "-q", "-b", "ahead"});
                         w.write("ahead.txt", "ahead\n");
                         w.git({"add", "ahead.txt"});
                         w.git({"commit", "-q", "-m", "ahead"});
                         w.git({"checkout", "-q", "main"});
                         w.git({"merge", "-q", "--no-ff", "--no-commit", "ahead"});
                       },
                       {"merge", "--abort"}, {"commit", "-q", "--no-edit"}, "MERGE_MODE"},
        InProgressCase{"rebase_stopped_to_edit_a_commit",
                       [](const World& w) {
                         w.git({"-c", "sequence.editor=sed -i 1s/^pick/edit/", "rebase", "-q", "-i", "HEAD~2"});
                       },
                       {"rebase", "--abort"}, {"rebase", "--continue"}, "rebase-merge/git-rebase-todo"}),
    [](const testing::TestParamInfo<InProgressCase>& info) { return info.param.name; });

// A capsule written before the whole set was kept (no list of the names it
// looked for) says nothing about the files it does not hold: its markers
// are written back and a merge started after it is cleared as it always
// was, with the note such a restore always gave.
TEST(UndoToAnOperationInProgress, ACapsuleOfTheFewMarkersRestoresAsBefore) {
  World w = World::copy();
  stash_local_changes(w);
  settle(w.repo());
  w.git({"update-index", "-q", "--refresh"});
  Harness h(w);
  const auto state_before = git_state(w);
  const std::string capsule = h.capsule(git_domain::operations::CapsuleType::Standard);
  const fs::path dir = h.capsule_dir(capsule);
  auto sums = checkpoint_store::parse_checksums(slurp(dir / "checksums.json"));
  ASSERT_TRUE(sums);
  ASSERT_TRUE(sums->erase("operation-state/.captured"));
  fs::remove(dir / "operation-state" / ".captured");
  const std::string list = checkpoint_store::checksums_json({sums->begin(), sums->end()});
  kovra_testing::write_file(dir / "checksums.json", list);
  set_row_checksum(h, capsule, list);

  w.git({"checkout", "-q", "-b", "ahead"});
  w.write("ahead.txt", "ahead\n");
  w.git({"add", "ahead.txt"});
  w.git({"commit", "-q", "-m", "ahead"});
  w.git({"checkout", "-q", "main"});
  w.git({"merge", "-q", "--no-ff", "--no-commit", "ahead"});
  ASSERT_TRUE(fs::exists(w.repo() / ".git" / "MERGE_MODE"));

  auto restored = h.restore(capsule, {D::Refs, D::Index, D::WorkingChanges, D::OperationState});
  ASSERT_TRUE(restored) << restored.error().debug_string();
  EXPECT_EQ(restored->status, OperationStatus::Succeeded) << restored->redacted_error.value_or("");
  std::vector<std::string> notes;
  for (const auto& result : restored->validation_results) notes.push_back(result.description);
  // The merge started after the checkpoint is cleared; the markers the
  // capsule holds were already as saved, so none is said to be restored.
  EXPECT_NE(std::find_if(notes.begin(), notes.end(),
                         [](const std::string& n) { return n.starts_with("the operation in progress was removed ("); }),
            notes.end());
  EXPECT_EQ(std::find_if(notes.begin(), notes.end(),
                         [](const std::string& n) { return n.find("operation marker(s) restored") != std::string::npos; }),
            notes.end())
      << testing::PrintToString(notes);
  EXPECT_EQ(git_state(w), state_before);
}

}  // namespace operation_state
}  // namespace undo_test
