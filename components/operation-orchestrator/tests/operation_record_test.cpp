// Every operation type has one complete record: each trait and part set to
// a value or explicitly to none, the record found by its own type, each type
// in exactly one family's file, and the parts that only make sense together
// given together.

#include <gtest/gtest.h>

#include <map>

#include "operation_orchestrator/command_builder.hpp"
#include "operations/operation_record.hpp"

namespace {

using git_domain::operations::OperationType;
using git_domain::operations::operation_type_table;
namespace ops = operation_orchestrator::operations;

std::string name_of(OperationType type) { return std::string(git_domain::operations::display_name(type)); }

// The fields of a record left unset, by name.
std::vector<std::string> unset_fields(const ops::OperationSpec& s) {
  std::vector<std::string> out;
  const auto check = [&](bool unset, const char* name) {
    if (unset) out.emplace_back(name);
  };
  check(s.family == ops::Family::Unset, "family");
  check(!s.parse.set(), "parse");
  check(!s.plan.set(), "plan");
  check(!s.commands.set(), "commands");
  check(s.reading == ops::PlanReading::Unset, "reading");
  check(s.checkpoint == ops::CheckpointScope::Unset, "checkpoint");
  check(s.history == ops::CheckpointHistory::Unset, "history");
  check(s.fingerprint == ops::Fingerprint::Unset, "fingerprint");
  check(s.conflicts == ops::Conflicts::Unset, "conflicts");
  check(s.lease == ops::BranchLease::Unset, "lease");
  check(s.loss == ops::WorkLoss::Unset, "loss");
  check(s.commit == ops::MakesCommit::Unset, "commit");
  check(s.checks == ops::Checks::Unset, "checks");
  check(!s.verify.set(), "verify");
  check(s.head_check == ops::HeadCheck::Unset, "head_check");
  check(s.after_failed_checks == ops::AfterFailedChecks::Unset, "after_failed_checks");
  check(s.undo == ops::Undo::Unset, "undo");
  check(!s.inverse.set(), "inverse");
  check(s.stash == ops::StashUse::Unset, "stash");
  check(s.cancel == ops::Cancel::Unset, "cancel");
  return out;
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

TEST(OperationSpec, EveryTypeHasACompleteRecordOfItsOwn) {
  for (const auto& entry : operation_type_table) {
    const ops::OperationSpec& spec = ops::record_for(entry.value);
    SCOPED_TRACE(name_of(entry.value));
    EXPECT_EQ(spec.type, entry.value) << "the registry answers with another type's record";
    EXPECT_EQ(joined(unset_fields(spec)), "") << "fields left unset";
  }
}

TEST(OperationSpec, EveryTypeIsInExactlyOneFamilyFile) {
  std::map<OperationType, int> seen;
  for (const auto family : {ops::working_tree_records, ops::staging_records, ops::branch_records, ops::tag_records,
                            ops::stash_records, ops::remote_records, ops::network_records, ops::history_records,
                            ops::sequencer_records, ops::worktree_records, ops::lfs_and_submodule_records,
                            ops::not_run_here_records}) {
    for (const auto& spec : family()) ++seen[spec.type];
  }
  for (const auto& entry : operation_type_table) {
    EXPECT_EQ(seen[entry.value], 1) << name_of(entry.value);
  }
}

TEST(OperationSpec, PartsThatBelongTogetherAreGivenTogether) {
  for (const auto& entry : operation_type_table) {
    const ops::OperationSpec& spec = ops::record_for(entry.value);
    SCOPED_TRACE(name_of(entry.value));
    // A type is run by the engine with both a plan and commands, or neither.
    EXPECT_EQ(spec.plan.given(), spec.commands.given());
    if (spec.family == ops::Family::NotRunHere) {
      EXPECT_FALSE(spec.plan.given());
    }
    // An inverse is named exactly where the undo may take it.
    EXPECT_EQ(spec.undo != ops::Undo::CheckpointOnly, spec.inverse.given());
    // A checkpoint sized to the paths needs the paths read.
    if (spec.checkpoint == ops::CheckpointScope::Paths) {
      EXPECT_TRUE(spec.parse.given());
    }
    if (spec.fingerprint == ops::Fingerprint::SnapshotAndPaths) {
      EXPECT_TRUE(spec.parse.given());
    }
    if (spec.commit != ops::MakesCommit::No) {
      EXPECT_EQ(spec.checks, ops::Checks::Commit);
    }
    // The postconditions check a commit and a ref moved from where the
    // preview showed it themselves; every other kind of check is the
    // record's own.
    const bool own_checks = spec.checks != ops::Checks::None && spec.checks != ops::Checks::Commit &&
                            spec.checks != ops::Checks::MovedFromPlanned;
    EXPECT_EQ(own_checks, spec.verify.given());
    // A checkpoint settled from the changes a hard reset overwrites takes
    // them from the re-plan's tracked-only status.
    if (spec.checkpoint == ops::CheckpointScope::ChangesAndPathsItWrites) {
      EXPECT_EQ(spec.reading, ops::PlanReading::TrackedOnly);
    }
    // Such a checkpoint is sized by the record's own part, and no other is.
    EXPECT_EQ(spec.checkpoint == ops::CheckpointScope::ChangesAndPathsItWrites, spec.paths_beside_changes != nullptr);
    EXPECT_EQ(spec.checkpoint == ops::CheckpointScope::PathsItWrites, spec.paths_it_writes != nullptr);
    // A remote tip is kept exactly where the record says when it is replaced.
    EXPECT_EQ(spec.remote_tip == ops::RemoteTip::CheckedAndKept, spec.replaces_remote_tip != nullptr);
    // The planner reads what a record's plan needs from the reading it names.
    if (spec.plan.given()) {
      EXPECT_NE(spec.reading, ops::PlanReading::None);
    }
  }
}

TEST(OperationSpec, ATypeTheEngineDoesNotRunIsRefusedByName) {
  const repo_reads::GitCli git("git", std::filesystem::temp_directory_path());
  for (const auto type : {OperationType::TagDelete, OperationType::Clone, OperationType::CapsuleRestore}) {
    auto built = operation_orchestrator::commands::build_commands(git, type, {});
    ASSERT_FALSE(built) << name_of(type);
    EXPECT_NE(built.error().debug_string().find("is not supported by the engine yet"), std::string::npos)
        << built.error().debug_string();
  }
}

struct ScopeCase {
  std::string name;
  OperationType type;
  repo_reads::Params params;
  std::optional<std::vector<std::string>> scope;
};

void PrintTo(const ScopeCase& c, std::ostream* os) { *os << c.name; }

class CheckpointScopeOfParameters : public testing::TestWithParam<ScopeCase> {};

TEST_P(CheckpointScopeOfParameters, IsReadFromTheRecordsParse) {
  const ScopeCase& c = GetParam();
  auto scope = operation_orchestrator::commands::checkpoint_scope_paths(c.type, c.params);
  ASSERT_TRUE(scope) << scope.error().debug_string();
  EXPECT_EQ(*scope, c.scope);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CheckpointScopeOfParameters,
    testing::Values(
        ScopeCase{"discard_of_named_paths", OperationType::Discard, {{"paths", R"(["a.txt","dir/b.txt"])"}},
                  std::vector<std::string>{"a.txt", "dir/b.txt"}},
        ScopeCase{"discard_of_paths_in_the_older_comma_form", OperationType::Discard, {{"paths", "a.txt, dir"}},
                  std::vector<std::string>{"a.txt", "dir"}},
        ScopeCase{"stage_keeps_the_whole_tree", OperationType::Stage, {{"paths", R"(["a.txt"])"}}, std::nullopt},
        ScopeCase{"reset_keeps_the_whole_tree", OperationType::Reset, {{"mode", "hard"}}, std::nullopt}),
    [](const auto& info) { return info.param.name; });

}  // namespace
