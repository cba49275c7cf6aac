// The exact git commands of every plannable operation type, on a real
// repository: arguments, step labels, standard input and cancellation.

#include <gtest/gtest.h>

#include "plan_fixture.hpp"

namespace plan_test {
namespace {

using git_domain::operations::Observations;
using operation_orchestrator::commands::build_commands;
using operation_orchestrator::commands::PlannedCommand;
using CB = git_domain::operations::CancellationBehavior;
using T = OperationType;

struct ExpectedCommand {
  std::vector<std::string> args;  // with scenario tokens
  std::string step;
  CB cancellation = CB::SafeBeforeStart;
};

struct CommandCase {
  std::string name;
  T type;
  Params params;  // values with scenario tokens
  std::vector<ExpectedCommand> commands;
};

constexpr CB B = CB::SafeBeforeStart;
constexpr CB N = CB::NonCancellable;

std::vector<CommandCase> command_cases() {
  return {
      {"commit",
       T::Commit,
       params({{"message", "  Fix it\nbody"}, {"expectedTree", "<tree>"}, {"beforeHead", "<head>"},
               {"beforeHeadRef", "refs/heads/main"}, {"description", "   "}}),
       {{{"commit-tree", "--no-gpg-sign", "<tree>", "-p", "<head>", "-m", "  Fix it\nbody"}, "commit-object", N},
        {{"update-ref", "-m", "kovra commit", "refs/heads/main", "<new-commit-oid>", "<head>"}, "commit-ref-update", N}}},
      {"commit_new_branch_signed",
       T::Commit,
       params({{"message", "m"}, {"expectedTree", "<tree>"}, {"beforeHead", "<head>"}, {"sign", "true"},
               {"beforeHeadRef", "refs/heads/main"}, {"newBranchName", "topic"}, {"description", "more"}}),
       {{{"commit-tree", "-S", "<tree>", "-p", "<head>", "-m", "m", "-m", "more"}, "commit-object", N},
        {{"update-ref", "-m", "kovra commit", "refs/heads/topic", "<new-commit-oid>",
          "0000000000000000000000000000000000000000"},
         "commit-ref-update",
         N},
        {{"symbolic-ref", "-m", "kovra commit branch switch", "HEAD", "refs/heads/topic"}, "commit-head-attach", N}}},
      {"amend_two_parents",
       T::Amend,
       params({{"message", "m"}, {"expectedTree", "<tree>"}, {"beforeHead", "<head>"},
               {"beforeHeadRef", "HEAD"}, {"beforeParents", "<c1> , <c2>,"}}),
       {{{"commit-tree", "--no-gpg-sign", "<tree>", "-p", "<c1>", "-p", "<c2>", "-m", "m"}, "commit-object", N},
        {{"update-ref", "-m", "kovra commit (amend)", "HEAD", "<new-commit-oid>", "<head>"}, "commit-ref-update", N}}},
      {"stage_paths",
       T::Stage,
       params({{"paths", "[\"a.txt\", \"./dir//x.txt\", \"*.txt\"]"}}),
       {{{"--literal-pathspecs", "add", "--", "a.txt", "dir/x.txt", "*.txt"}, "stage", B}}},
      {"unstage_paths",
       T::Unstage,
       params({{"paths", "b.txt,"}}),
       {{{"--literal-pathspecs", "reset", "-q", "HEAD", "--", "b.txt"}, "unstage", B}}},
      {"switch_branch_stash",
       T::SwitchBranch,
       params({{"ref", "feature"}, {"stash", "true"}, {"fromBranch", " "}}),
       {{{"stash", "push", "--include-untracked", "-m", "WIP on current branch before switching to feature"},
         "stash-create",
         B},
        {{"checkout", "feature"}, "checkout", B},
        {{"stash", "pop"}, "stash-apply", B}}},
      {"checkout_remote_new_local",
       T::BranchCheckoutRemote,
       params({{"remoteRef", "origin/main"}, {"localBranch", "tracking"}}),
       {{{"checkout", "-b", "tracking", "--track", "origin/main"}, "branch-checkout-remote", B}}},
      {"checkout_remote_existing_local",
       T::BranchCheckoutRemote,
       params({{"remoteRef", "origin/main"}, {"localBranch", "feature"}}),
       {{{"checkout", "feature"}, "checkout", B}}},
      {"branch_create_switch",
       T::BranchCreate,
       params({{"name", "topic"}, {"startPoint", "v1"}, {"switch", "yes"}}),
       {{{"branch", "topic", "v1"}, "branch-create", B}, {{"checkout", "topic"}, "checkout", B}}},
      {"branch_delete_force",
       T::BranchDelete,
       params({{"name", "feature"}, {"force", "1"}}),
       {{{"branch", "-D", "feature"}, "branch-delete", B}}},
      {"branch_rename",
       T::BranchRename,
       params({{"oldName", "feature"}, {"newName", "feature-2"}}),
       {{{"branch", "-m", "feature", "feature-2"}, "branch-rename", B}}},
      {"branch_set_upstream",
       T::BranchSetUpstream,
       params({{"branch", " feature "}, {"remote", "origin"}, {"upstreamBranch", "main"}}),
       {{{"branch", "--set-upstream-to=origin/main", "feature"}, "branch-set-upstream", B}}},
      {"branch_unset_upstream",
       T::BranchUnsetUpstream,
       params({{"branch", "main"}}),
       {{{"branch", "--unset-upstream", "main"}, "branch-unset-upstream", B}}},
      {"tag_annotated_target",
       T::TagCreate,
       params({{"name", "v2"}, {"message", "release"}, {"target", "<c2>"}}),
       {{{"tag", "-a", "-m", "release", "v2", "<c2>"}, "tag-create", B}}},
      {"tag_lightweight", T::TagCreate, params({{"name", "v2"}}), {{{"tag", "v2"}, "tag-create", B}}},
      {"lost_work_recover",
       T::LostWorkRecover,
       params({{"candidateOid", "<f2>"}, {"branchName", "rescued"}}),
       {{{"branch", "rescued", "<f2>"}, "lost-work-recover", B}}},
      {"worktree_create_new_branch",
       T::WorktreeCreate,
       params({{"path", " /tmp/kovra-wt "}, {"branch", "wt"}, {"createBranch", "true"}}),
       {{{"worktree", "add", "-b", "wt", "/tmp/kovra-wt", "HEAD"}, "worktree-create", N}}},
      {"worktree_create_existing_branch",
       T::WorktreeCreate,
       params({{"path", "/tmp/kovra-wt"}, {"branch", "feature"}, {"startPoint", "-nope"}}),
       {{{"worktree", "add", "/tmp/kovra-wt", "feature"}, "worktree-create", N}}},
      {"worktree_remove_force",
       T::WorktreeRemove,
       params({{"path", "/tmp/kovra-wt"}, {"force", "true"}}),
       {{{"worktree", "remove", "--force", "/tmp/kovra-wt"}, "worktree-remove", N}}},
      {"worktree_lock_reason",
       T::WorktreeLock,
       params({{"path", "/tmp/kovra-wt"}, {"reason", " usb disk "}}),
       {{{"worktree", "lock", "--reason", "usb disk", "/tmp/kovra-wt"}, "worktree-lock", B}}},
      {"worktree_unlock",
       T::WorktreeUnlock,
       params({{"path", "/tmp/kovra-wt"}}),
       {{{"worktree", "unlock", "/tmp/kovra-wt"}, "worktree-unlock", B}}},
      {"worktree_prune", T::WorktreePrune, {}, {{{"worktree", "prune"}, "worktree-prune", N}}},
      {"maintenance_task",
       T::Maintenance,
       params({{"task", "commit-graph"}}),
       {{{"maintenance", "run", "--task=commit-graph"}, "maintenance", B}}},
      {"maintenance_worktree_prune",
       T::Maintenance,
       params({{"task", "worktree-prune"}}),
       {{{"worktree", "prune"}, "maintenance", B}}},
      {"maintenance_sparse",
       T::Maintenance,
       params({{"sparsePaths", " docs/ ,, ./src , *.md"}}),
       {{{"sparse-checkout", "set", "--", "docs", "src", "*.md"}, "sparse-edit", B}}},
      {"fetch_plain", T::Fetch, {}, {{{"fetch", "--progress"}, "fetch", B}}},
      {"fetch_prune_deepen",
       T::Fetch,
       params({{"remote", "origin"}, {"prune", "true"}, {"deepen", "+007"}}),
       {{{"fetch", "--progress", "--prune", "--deepen=7", "origin"}, "fetch", B}}},
      {"fetch_unshallow_ignores_deepen",
       T::Fetch,
       params({{"unshallow", "true"}, {"deepen", "abc"}}),
       {{{"fetch", "--progress", "--unshallow"}, "fetch", B}}},
      {"pull_ff_only", T::Pull, params({{"mode", "ff-only"}}), {{{"pull", "--ff-only"}, "pull", N}}},
      {"pull_default", T::Pull, {}, {{{"pull", "--no-rebase"}, "pull", N}}},
      {"push_current", T::Push, {}, {{{"push", "origin", "refs/heads/main:refs/heads/main"}, "push", N}}},
      {"push_set_upstream",
       T::Push,
       params({{"ref", "feature"}, {"setUpstream", "true"}}),
       {{{"push", "--set-upstream", "origin", "refs/heads/feature:refs/heads/feature"}, "push", N}}},
      {"push_tags", T::Push, params({{"pushTags", "true"}, {"ref", "ignored"}}), {{{"push", "origin", "--tags"}, "push-tags", N}}},
      {"push_one_tag",
       T::Push,
       params({{"pushTags", "true"}, {"tag", " v1 "}}),
       {{{"push", "origin", "refs/tags/v1:refs/tags/v1"}, "push-tags", N}}},
      {"force_push_bare_lease",
       T::ForcePush,
       {},
       {{{"push", "--force-with-lease", "origin", "refs/heads/main:refs/heads/main"}, "push", N}}},
      {"push_with_lease_basis",
       T::Push,
       params({{"forceWithLease", "true"}, {"leaseBasis", "<c3>"}}),
       {{{"push", "--force-with-lease=refs/heads/main:<c3>", "origin", "refs/heads/main:refs/heads/main"}, "push", N}}},
      {"remote_add",
       T::RemoteAdd,
       params({{"name", " upstream "}, {"url", " https://example.com/x.git "}}),
       {{{"remote", "add", "upstream", "https://example.com/x.git"}, "remote-add", B}}},
      {"remote_rename",
       T::RemoteRename,
       params({{"oldName", "origin"}, {"newName", "old"}}),
       {{{"remote", "rename", "origin", "old"}, "remote-rename", B}}},
      {"remote_set_push_url",
       T::RemoteSetUrl,
       params({{"name", "origin"}, {"url", "git@example.com:x/y.git"}, {"push", "true"}}),
       {{{"remote", "set-url", "--push", "origin", "git@example.com:x/y.git"}, "remote-set-url", B}}},
      {"remote_remove", T::RemoteRemove, params({{"name", "origin"}}), {{{"remote", "remove", "origin"}, "remote-remove", B}}},
      {"remote_prune", T::RemotePrune, params({{"name", "origin"}}), {{{"remote", "prune", "origin"}, "remote-prune", N}}},
      {"remote_branch_delete",
       T::RemoteBranchDelete,
       params({{"branch", "feature"}}),
       {{{"push", "origin", "--delete", "feature"}, "remote-branch-delete", N}}},
      {"lfs_fetch",
       T::LfsFetch,
       {},
       {{{"lfs", "install", "--local"}, "lfs-install-local", N},
        {{"lfs", "pull"}, "lfs-fetch", N},
        {{"lfs", "fsck", "--objects"}, "lfs-verify-objects", N},
        {{"lfs", "checkout", "--", "."}, "lfs-checkout", N}}},
      {"submodule_update_path",
       T::SubmoduleUpdate,
       params({{"path", " libs/x "}, {"recursive", "true"}}),
       {{{"--literal-pathspecs", "submodule", "update", "--init", "--recursive", "--", "libs/x"}, "submodule-update", B}}},
      {"submodule_sync", T::SubmoduleUpdate, params({{"action", "sync"}}), {{{"submodule", "sync"}, "submodule-update", B}}},
      {"submodule_deinit_all",
       T::SubmoduleUpdate,
       params({{"action", "deinit"}, {"recursive", "true"}}),
       {{{"submodule", "deinit", "-f", "--all"}, "submodule-update", B}}},
      {"stash_create",
       T::StashCreate,
       params({{"keepIndex", "true"}, {"includeUntracked", "true"}, {"message", " wip "}}),
       {{{"stash", "push", "--keep-index", "-u", "-m", "wip"}, "stash-create", B}}},
      {"stash_pop_index",
       T::StashApply,
       params({{"pop", "true"}, {"index", "+02"}}),
       {{{"stash", "pop", "stash@{2}"}, "stash-apply", B}}},
      {"stash_apply_with_its_index",
       T::StashApply,
       params({{"restoreIndex", "true"}, {"index", "1"}}),
       {{{"stash", "apply", "--index", "stash@{1}"}, "stash-apply", B}}},
      {"stash_branch",
       T::StashBranch,
       params({{"branch", " saved "}}),
       {{{"stash", "branch", "saved", "stash@{0}"}, "stash-branch", N}}},
      {"stash_drop", T::StashDrop, params({{"index", " 1 "}}), {{{"stash", "drop", "stash@{1}"}, "stash-drop", N}}},
      {"stash_clear", T::StashClear, {}, {{{"stash", "clear"}, "stash-clear", N}}},
      {"merge_no_ff", T::Merge, params({{"ref", "feature"}, {"noFf", "true"}}), {{{"merge", "--no-ff", "feature"}, "merge", B}}},
      {"merge_ff", T::Merge, params({{"ref", "feature"}}), {{{"merge", "--ff", "feature"}, "merge", B}}},
      {"rebase", T::Rebase, params({{"onto", "feature"}}), {{{"rebase", "feature"}, "rebase", N}}},
      {"cherry_pick_two",
       T::CherryPick,
       params({{"oids", "<f1>, ,<f2>"}}),
       {{{"cherry-pick", "<f1>", "<f2>"}, "cherry-pick", B}}},
      {"revert", T::Revert, params({{"oids", "<c3>"}}), {{{"revert", "--no-edit", "<c3>"}, "revert", B}}},
      {"checkout", T::Checkout, params({{"ref", "v1"}}), {{{"checkout", "v1"}, "checkout", B}}},
      {"reset_default", T::Reset, params({{"mode", "   "}}), {{{"reset", "--mixed", "HEAD"}, "reset", N}}},
      {"reset_hard", T::Reset, params({{"mode", "hard"}, {"target", " <c2> "}}), {{{"reset", "--hard", "<c2>"}, "reset", N}}},
      {"restore_staged",
       T::Restore,
       params({{"paths", "a.txt,b.txt"}, {"staged", "true"}}),
       {{{"--literal-pathspecs", "restore", "--staged", "--worktree", "--", "a.txt", "b.txt"}, "restore", N}}},
      {"clean_ignored", T::Clean, params({{"includeIgnored", "true"}}), {{{"clean", "-f", "-d", "-x"}, "clean", N}}},
      {"discard_tracked_and_new",
       T::Discard,
       params({{"paths", "a.txt,n.txt"}, {"includeStaged", "true"}}),
       {{{"--literal-pathspecs", "restore", "--source=HEAD", "--staged", "--worktree", "--", "a.txt"}, "discard", N},
        {{"--literal-pathspecs", "clean", "-f", "-d", "--", "n.txt"}, "discard-untracked", N}}},
  };
}

void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

class CommandTable : public ::testing::TestWithParam<CommandCase> {};

TEST_P(CommandTable, BuildsExactCommands) {
  const CommandCase& c = GetParam();
  Scenario& s = shared_scenario();
  Params concrete;
  for (const auto& [key, value] : c.params) concrete[key] = s.subst(value);
  // The cases write what the engine would have read (a commit's basis, a
  // lease basis, a stash entry) among the parameters, as journal rows of the
  // older shape kept it; it reaches the builder as such a row is read back.
  auto built = build_commands(s.git(), c.type, concrete, Observations::from_parameters(concrete));
  ASSERT_TRUE(built.has_value()) << built.error().what_happened();
  ASSERT_EQ(built->size(), c.commands.size());
  for (std::size_t i = 0; i < c.commands.size(); ++i) {
    const PlannedCommand& got = (*built)[i];
    std::vector<std::string> want;
    for (const auto& arg : c.commands[i].args) want.push_back(s.subst(arg));
    EXPECT_EQ(got.args, want) << "command " << i;
    EXPECT_EQ(got.step, c.commands[i].step) << "command " << i;
    EXPECT_EQ(got.cancellation, c.commands[i].cancellation) << "command " << i;
    EXPECT_FALSE(got.stdin_bytes.has_value()) << "command " << i;
    EXPECT_FALSE(got.rebase_todo.has_value()) << "command " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(AllTypes, CommandTable, ::testing::ValuesIn(command_cases()),
                         [](const auto& info) { return info.param.name; });

TEST(PlannedCommandTest, CmdDefaultsAndRedactedDisplay) {
  const auto command = PlannedCommand::cmd({"fetch", "origin"}, "fetch");
  EXPECT_EQ(command.cancellation, CB::SafeBeforeStart);
  EXPECT_FALSE(command.stdin_bytes);
  EXPECT_FALSE(command.rebase_todo);
  EXPECT_EQ(command.redacted(), "git fetch origin");
  EXPECT_EQ(PlannedCommand::cmd({}, "x").redacted(), "git ");
  const auto secret = PlannedCommand::cmd({"remote", "add", "o", "https://me:hunter2@example.com/r.git"}, "remote-add");
  EXPECT_EQ(secret.redacted().find("hunter2"), std::string::npos);
  EXPECT_EQ(secret.args[3], "https://me:hunter2@example.com/r.git");
}

// What a command does is fixed as it is built; the step runner, the loss
// check, the checkpoint and the rollback read nothing else.
struct TraitsCase {
  std::string name;
  std::vector<std::string> args;
  operation_orchestrator::commands::CommandClass cls;
  operation_orchestrator::commands::TreeWrite writes;
  std::string target;
  bool sole = false;
  std::vector<std::string> created = {};
};

void PrintTo(const TraitsCase& c, std::ostream* os) { *os << c.name; }

class CommandTraitsTable : public ::testing::TestWithParam<TraitsCase> {};

TEST_P(CommandTraitsTable, AreTheCommandsOwn) {
  const TraitsCase& c = GetParam();
  const auto command = PlannedCommand::cmd(c.args, "x");
  EXPECT_EQ(command.traits.cls, c.cls);
  EXPECT_EQ(command.traits.writes.kind, c.writes);
  EXPECT_EQ(command.traits.writes.target, c.target);
  EXPECT_EQ(command.traits.writes.sole, c.sole);
  EXPECT_EQ(command.traits.refs.created, c.created);
}

using CC = operation_orchestrator::commands::CommandClass;
using TW = operation_orchestrator::commands::TreeWrite;

INSTANTIATE_TEST_SUITE_P(
    Commands, CommandTraitsTable,
    ::testing::Values(
        TraitsCase{"Checkout", {"checkout", "topic"}, CC::WorkingTree, TW::CheckoutTo, "topic", true},
        TraitsCase{"CheckoutOfATrackingBranch",
                   {"checkout", "-b", "topic", "--track", "refs/remotes/origin/topic"},
                   CC::WorkingTree,
                   TW::CheckoutTo,
                   "refs/remotes/origin/topic",
                   false,
                   {"refs/heads/topic"}},
        // A path checkout writes tracked paths only.
        TraitsCase{"PathCheckout", {"--literal-pathspecs", "checkout", "--", "a.txt"}, CC::WorkingTree, TW::Unlisted,
                   ""},
        TraitsCase{"HardReset", {"reset", "--hard", "abc123"}, CC::WorkingTree, TW::ResetHardTo, "abc123", true},
        TraitsCase{"SoftReset", {"reset", "--soft", "abc123"}, CC::WorkingTree, TW::Unlisted, ""},
        TraitsCase{"KeepResetsTwoTreeMerge", {"read-tree", "-m", "-u", "HEAD", "abc123"}, CC::WorkingTree,
                   TW::TwoTreeMergeTo, "abc123"},
        TraitsCase{"Merge", {"merge", "--ff", "topic"}, CC::WorkingTree, TW::MergeOf, "topic"},
        TraitsCase{"Clean", {"--literal-pathspecs", "clean", "-f", "-d", "--", "x"}, CC::WorkingTree, TW::Clean, ""},
        // A branch that happens to be called "clean" is checked out, not a
        // clean of the untracked files.
        TraitsCase{"CheckoutOfABranchCalledClean", {"checkout", "clean"}, CC::WorkingTree, TW::CheckoutTo, "clean",
                   true},
        TraitsCase{"Fetch", {"fetch", "--prune", "origin"}, CC::Network, TW::Unlisted, ""},
        TraitsCase{"BranchCreate", {"branch", "topic", "abc123"}, CC::Quick, TW::Unlisted, "", false,
                   {"refs/heads/topic"}},
        TraitsCase{"StashPush", {"stash", "push", "--include-untracked"}, CC::WorkingTree, TW::Unlisted, "", false,
                   {"refs/stash"}}),
    [](const auto& info) { return info.param.name; });

TEST(CommandTraitsTable, CleanKeepsItsPathsAndWhetherIgnoredFilesGoToo) {
  const auto plain = PlannedCommand::cmd({"--literal-pathspecs", "clean", "-f", "-d", "--", "a", "b"}, "clean");
  EXPECT_FALSE(plain.traits.writes.ignored_too);
  EXPECT_EQ(plain.traits.writes.pathspec, (std::vector<std::string>{"--", "a", "b"}));
  const auto all = PlannedCommand::cmd({"clean", "-f", "-d", "-x"}, "clean");
  EXPECT_TRUE(all.traits.writes.ignored_too);
  EXPECT_TRUE(all.traits.writes.pathspec.empty());
}

}  // namespace
}  // namespace plan_test
