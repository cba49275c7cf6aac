// The undo of a stage or unstage at the index's edges: an entry git keeps
// with a flag of its own (an intended addition), an executable bit, a
// deletion, a submodule's commit, a file whose line endings git converts
// on its way in. The undo gives back what git shows of each
// entry, its flags included, and what the user sees of the file's state;
// and a redo, the undo of that undo, gives back what the change made.
// Each runs through the orchestrator on the undo suite's repository.

#include <gtest/gtest.h>

#include "operation_orchestrator/undo_route.hpp"
#include "undo_fixture.hpp"

namespace undo_test::index_edges {
namespace {

using T = OperationType;
using git_domain::operations::UndoKind;
using operation_orchestrator::undo_route_of;

Params paths(std::vector<std::string> list) {
  Params p;
  p.paths = std::move(list);
  return p;
}

// What git tells of the index beside its entries: each path's state as
// status shows it (an intended addition is ".A", a staged new file "A.").
std::string status_of(const World& w) { return w.git({"status", "--porcelain=v2", "-z", "--untracked-files=all"}); }

git_domain::Result<OperationTransaction> undo_of(Harness& h, const OperationTransaction& done) {
  const auto route = undo_route_of(stored(h, done.id));
  EXPECT_EQ(route.kind, UndoKind::Operation) << git_domain::json::write_text(route);
  if (!route.inverse) return git_domain::fail(git_domain::KvrError::invalid_input("no inverse"));
  auto preview = h.plan(route.inverse->type, route.inverse->parameters);
  if (!preview) return git_domain::fail(preview.error());
  for (const auto& p : preview->preconditions) EXPECT_TRUE(p.satisfied) << p.description;
  return h.execute(*preview->operation_id, h.git());
}

// A nested repository at "sub" whose commit the index records, and a newer
// commit checked out in it: "sub" differs from its entry.
void submodule_moved_on(const World& w) {
  const fs::path sub = w.repo() / "sub";
  fs::create_directories(sub);
  w.git({"init", "-q", "-b", "main", "."}, sub);
  kovra_testing::write_file(sub / "s.txt", "one\n");
  w.git({"add", "s.txt"}, sub);
  w.git({"commit", "-q", "-m", "s1"}, sub);
  w.git({"update-index", "--add", "--cacheinfo", "160000," + chomp(w.git({"rev-parse", "HEAD"}, sub)) + ",sub"});
  kovra_testing::write_file(sub / "s.txt", "two\n");
  w.git({"commit", "-q", "-am", "s2"}, sub);
}

struct EdgeCase {
  std::string name;
  T type;
  Params params;
  std::function<void(const World&)> prepare;
};

void PrintTo(const EdgeCase& c, std::ostream* os) { *os << c.name; }

std::vector<EdgeCase> edge_cases() {
  return {
      {"stage_an_intended_addition", T::Stage, paths({"ita.txt"}),
       [](const World& w) {
         w.write("ita.txt", "meant to be added\n");
         w.git({"add", "-N", "ita.txt"});
       }},
      {"unstage_an_intended_addition", T::Unstage, paths({"ita.txt"}),
       [](const World& w) {
         w.write("ita.txt", "meant to be added\n");
         w.git({"add", "-N", "ita.txt"});
       }},
      {"stage_a_folder_with_an_intended_addition_in_it", T::Stage, paths({"dir"}),
       [](const World& w) {
         w.write("dir/ita.txt", "meant to be added\n");
         w.git({"add", "-N", "dir/ita.txt"});
       }},
      {"stage_an_executable_bit", T::Stage, paths({".gitignore"}),
       [](const World& w) { ::chmod((w.repo() / ".gitignore").c_str(), 0755); }},
      {"stage_a_deletion", T::Stage, paths({"dir/sub/c.txt"}),
       [](const World& w) { fs::remove(w.repo() / "dir/sub/c.txt"); }},
      {"unstage_a_deletion", T::Unstage, paths({"dir/sub/c.txt"}),
       [](const World& w) { w.git({"rm", "-q", "--cached", "dir/sub/c.txt"}); }},
      {"stage_a_submodule_commit", T::Stage, paths({"sub"}), submodule_moved_on},
      {"stage_crlf_under_autocrlf", T::Stage, paths({"a.txt"}),
       [](const World& w) {
         w.git({"config", "core.autocrlf", "true"});
         w.write("a.txt", "alpha\r\nsecond line\r\nmine\r\n");
       }},
  };
}

class UndoAtTheIndexEdges : public testing::TestWithParam<EdgeCase> {};

TEST_P(UndoAtTheIndexEdges, GivesBackEachEntryWithItsFlagsAndTheRedoTheChange) {
  const EdgeCase& c = GetParam();
  World w = World::prepared(c.prepare);
  Harness h(w);
  const Snapshot before = snapshot(w);
  const std::string status_before = status_of(w);

  const OperationTransaction done = run_with_preconditions_met(h, c.type, c.params);
  const Snapshot changed = snapshot(w);
  const std::string status_changed = status_of(w);
  ASSERT_NE(status_changed, status_before) << "the change changed nothing git shows";

  const std::vector<Leftover> index_data = {
      {"index bytes", "the undo writes the entries again (git refreshes their cached file data); the entries and "
                      "each path's state are compared"}};
  auto back = undo_of(h, done);
  ASSERT_TRUE(back) << back.error().debug_string();
  EXPECT_EQ(back->status, OperationStatus::Succeeded) << joined_results(*back);
  EXPECT_EQ(describe(before, snapshot(w), index_data), "") << "differences after the undo";
  EXPECT_EQ(status_of(w), status_before) << "what git shows of the paths after the undo";

  auto again = undo_of(h, *back);
  ASSERT_TRUE(again) << again.error().debug_string();
  EXPECT_EQ(again->status, OperationStatus::Succeeded) << joined_results(*again);
  EXPECT_EQ(describe(changed, snapshot(w), index_data), "") << "differences after the redo";
  EXPECT_EQ(status_of(w), status_changed) << "what git shows of the paths after the redo";
}

INSTANTIATE_TEST_SUITE_P(Cases, UndoAtTheIndexEdges, testing::ValuesIn(edge_cases()),
                         [](const testing::TestParamInfo<EdgeCase>& info) { return info.param.name; });

// Moved on since in ways that leave the entries alone: the file deleted, or
// only its executable bit changed. Refused by name, changing nothing.
struct SinceCase {
  std::string name;
  std::function<void(const World&)> since;
};

void PrintTo(const SinceCase& c, std::ostream* os) { *os << c.name; }

class StageUndoRefused : public testing::TestWithParam<SinceCase> {};

TEST_P(StageUndoRefused, NamesTheFileAndChangesNothing) {
  World w = World::copy();
  Harness h(w);
  const OperationTransaction done = run_with_preconditions_met(h, T::Stage, paths({"a.txt"}));
  GetParam().since(w);
  const Snapshot moved_on = snapshot(w);
  const auto route = undo_route_of(stored(h, done.id));
  ASSERT_EQ(route.kind, UndoKind::Operation);
  auto preview = h.plan(route.inverse->type, route.inverse->parameters);
  ASSERT_TRUE(preview) << preview.error().debug_string();
  auto refused = h.execute(*preview->operation_id, h.git());
  ASSERT_FALSE(refused) << joined_results(*refused);
  EXPECT_NE(refused.error().what_happened().find("The file a.txt is as the stage left it"), std::string::npos)
      << refused.error().what_happened();
  EXPECT_EQ(describe(moved_on, snapshot(w), {}), "") << "the refused undo changed something";
}

INSTANTIATE_TEST_SUITE_P(Cases, StageUndoRefused,
                         testing::Values(SinceCase{"file_deleted",
                                                   [](const World& w) { fs::remove(w.repo() / "a.txt"); }},
                                         SinceCase{"file_made_executable",
                                                   [](const World& w) {
                                                     ::chmod((w.repo() / "a.txt").c_str(), 0755);
                                                   }}),
                         [](const testing::TestParamInfo<SinceCase>& info) { return info.param.name; });

}  // namespace
}  // namespace undo_test::index_edges
