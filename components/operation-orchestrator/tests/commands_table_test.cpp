// The exact git commands of every plannable operation type, on a real
// repository: arguments, step labels, standard input and cancellation.

#include <gtest/gtest.h>

#include <set>

#include "orchestrator/commit_materialization.hpp"
#include "orchestrator/run_refs.hpp"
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
    // The run fills in the new commit only where the command's traits say
    // it goes: a placeholder the traits do not name would reach git as is.
    std::optional<std::size_t> placeholder;
    for (std::size_t a = 0; a < got.args.size(); ++a) {
      if (got.args[a] != operation_orchestrator::commands::kNewCommitOidPlaceholder) continue;
      EXPECT_FALSE(placeholder.has_value()) << "command " << i << " waits for the new commit twice";
      placeholder = a;
    }
    EXPECT_EQ(got.traits.new_commit_arg, placeholder) << "command " << i;
  }
}

// What a builder declares of its commands is what git does with them: each
// command of a case runs in a fresh copy of the scenario, one after the
// other as the engine runs them, and what git changed is held against what
// the command said it does, read the way the rollback and the loss check
// read it.
struct RepositoryState {
  std::map<std::string, std::string> refs;  // full name -> object id
  std::optional<std::string> head_ref;      // the branch HEAD is on; none when detached
  std::string head;                         // HEAD's commit, empty when unborn
  std::set<std::string> untracked;          // untracked and ignored files
};

RepositoryState state_of(kovra_testing::GitRepo& repo) {
  RepositoryState state;
  std::istringstream refs(repo.git({"for-each-ref", "--format=%(refname) %(objectname)"}));
  for (std::string name, oid; refs >> name >> oid;) state.refs[name] = oid;
  if (auto on = repo.git_result({"symbolic-ref", "-q", "HEAD"}); on.exit_code == 0) {
    state.head_ref = std::string(git_domain::text::trim(on.out));
  }
  state.head = std::string(git_domain::text::trim(repo.git_result({"rev-parse", "-q", "--verify", "HEAD"}).out));
  std::istringstream others(repo.git({"ls-files", "--others", "-z"}));
  for (std::string path; std::getline(others, path, '\0');) state.untracked.insert(path);
  return state;
}

// The refs that differ between two states (made, moved or deleted).
std::vector<std::string> refs_changed(const RepositoryState& before, const RepositoryState& after) {
  std::vector<std::string> out;
  for (const auto& [name, oid] : after.refs) {
    const auto was = before.refs.find(name);
    if (was == before.refs.end() || was->second != oid) out.push_back(name);
  }
  for (const auto& [name, oid] : before.refs) {
    if (!after.refs.contains(name)) out.push_back(name);
  }
  return out;
}

bool created_as_declared(const std::string& name, const std::vector<std::string>& created) {
  return std::ranges::any_of(created, [&](const std::string& declared) {
    return declared == name || (declared.ends_with('/') && name.starts_with(declared));
  });
}

// Runs one command in `repo` and holds what git changed against what the
// command declares, read the way the rollback and the loss check read it;
// git's outcome.
kovra_testing::CommandResult run_holding_it_to_its_traits(kovra_testing::GitRepo& repo, const PlannedCommand& command) {
  using operation_orchestrator::commands::CommandClass;
  using operation_orchestrator::commands::TreeWrite;
  const auto& traits = command.traits;
  const auto git_out = [&](const std::vector<std::string>& args) {
    return std::string(git_domain::text::trim(repo.git(args)));
  };
  const RepositoryState before = state_of(repo);
  const std::string target_commit =
      traits.writes.sole ? git_out({"rev-parse", "--verify", traits.writes.target + "^{commit}"}) : "";
  const auto ran = repo.git_result(command.args, command.stdin_bytes.value_or(""));
  const RepositoryState after = state_of(repo);

  // Every ref git made, moved or deleted is one the command said it may
  // move; every ref it made is one it said it creates (the rollback
  // deletes those and no other), unless a transfer's report announces it.
  operation_orchestrator::exec::RefScope scope(before.head_ref);
  scope.add_command(traits.refs);
  for (const std::string& name : refs_changed(before, after)) {
    EXPECT_TRUE(scope.contains(name)) << name << " changed, which the command does not say it moves";
    if (!before.refs.contains(name) && traits.cls != CommandClass::Network) {
      EXPECT_TRUE(created_as_declared(name, traits.refs.created))
          << name << " was made, which the command does not say it creates";
    }
  }
  if (before.head_ref && after.head_ref && before.head != after.head && before.head_ref == after.head_ref) {
    EXPECT_TRUE(scope.contains(*after.head_ref)) << "HEAD's branch moved";
  }
  if (!before.head_ref && before.head != after.head) {
    EXPECT_TRUE(traits.refs.moves_head) << "the detached HEAD moved";
  }

  // A command that names its target alone leaves HEAD at the target.
  if (traits.writes.sole && ran.exit_code == 0) {
    EXPECT_EQ(after.head, target_commit);
  }
  // Untracked and ignored files go only where the loss check looks: by a
  // clean within its paths (ignored ones only when it says so), by a
  // command that writes a target's tree, or into a stash entry that keeps
  // them.
  std::vector<std::string> gone;
  for (const std::string& path : before.untracked) {
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(repo.path() / path, ec))) gone.push_back(path);
  }
  const bool stashes = created_as_declared("refs/stash", traits.refs.created);
  for (const std::string& path : gone) {
    if (traits.writes.kind == TreeWrite::Clean) {
      const bool ignored = repo.git_result({"check-ignore", "-q", "--no-index", path}).exit_code == 0;
      EXPECT_TRUE(!ignored || traits.writes.ignored_too) << path << " is ignored and was deleted";
      const bool below = traits.writes.pathspec.empty() ||
                         std::ranges::any_of(traits.writes.pathspec, [&](const std::string& p) {
                           return p != "--" && (path == p || path.starts_with(p + "/"));
                         });
      EXPECT_TRUE(below) << path << " was deleted outside the clean's paths";
    } else {
      EXPECT_TRUE(traits.writes.kind != TreeWrite::Unlisted || stashes)
          << path << " went, and the command does not say it writes there";
    }
  }
  return ran;
}

// What a case needs before git can run its commands in the scenario, as
// shell lines run in the repository; "<wt>" names a worktree folder inside
// the scenario's own (the cases name one below /tmp, which a run must not
// touch).
constexpr const char* kThreeStashEntries =
    "git stash push -q -u && echo first > a.txt && git stash push -q && echo second > a.txt && git stash push -q && "
    "test \"$(git stash list | wc -l)\" -ge 3";

const std::map<std::string, std::string>& set_ups() {
  static const std::map<std::string, std::string> kSetUps = {
      {"stage_paths", "mkdir -p dir && echo x > dir/x.txt && echo s > '*.txt'"},
      {"worktree_remove_force", "git worktree add -q --detach <wt>"},
      {"worktree_lock_reason", "git worktree add -q --detach <wt>"},
      {"worktree_unlock", "git worktree add -q --detach <wt> && git worktree lock <wt>"},
      {"remote_branch_delete", "git push -q origin feature"},
      {"stash_pop_index", kThreeStashEntries},
      {"stash_apply_with_its_index", kThreeStashEntries},
      {"stash_drop", kThreeStashEntries},
  };
  return kSetUps;
}

// Cases whose commands git refuses in any form of the scenario: no signing
// key, a repository that is not shallow, no submodule, a pattern ("*.md")
// where git's default sparse mode takes folders only.
const std::set<std::string> kRefusedHere = {"commit_new_branch_signed", "fetch_unshallow_ignores_deepen",
                                            "submodule_update_path", "maintenance_sparse"};

enum class LocalWork { AsInTheScenario, Stashed };

// Runs the commands of `c` one after the other in a fresh copy of the
// scenario, checking each against what it declares; how many succeeded.
std::size_t run_checking_traits(const CommandCase& c, LocalWork work) {
  using operation_orchestrator::commands::CommandClass;
  using operation_orchestrator::commands::StepRole;
  using operation_orchestrator::commands::TreeWrite;
  Scenario s = copy_of_standard_scenario();
  const std::string wt = (s.folder->path() / "wt").string();
  s.tokens["<wt>"] = wt;
  // The local changes (and untracked files) parked in a stash entry: the
  // commands that refuse to run over them run, and the stash cases find
  // an entry.
  if (work == LocalWork::Stashed) s.repo->git({"stash", "push", "-q", "-u"});
  if (const auto set_up = set_ups().find(c.name); set_up != set_ups().end()) {
    const auto done = kovra_testing::run_shell(s.subst(set_up->second), s.repo->path(), s.repo->env());
    EXPECT_EQ(done.exit_code, 0) << done.err;
  }
  Params concrete;
  for (const auto& [key, value] : c.params) {
    std::string text = s.subst(value);
    if (const auto at = text.find("/tmp/kovra-wt"); at != std::string::npos) text.replace(at, 13, wt);
    concrete[key] = text;
  }
  auto built = build_commands(s.git(), c.type, concrete, Observations::from_parameters(concrete));
  EXPECT_TRUE(built.has_value()) << built.error().what_happened();
  if (!built) return 0;
  std::optional<std::string> made_commit;
  std::size_t succeeded = 0;
  for (std::size_t i = 0; i < built->size(); ++i) {
    // A commit object git did not make leaves nothing for the ref update.
    auto command = operation_orchestrator::exec::materialize_commit_command((*built)[i], made_commit);
    if (!command) break;
    SCOPED_TRACE(command->redacted());
    const auto ran = run_holding_it_to_its_traits(*s.repo, *command);
    if (ran.exit_code == 0) ++succeeded;
    if (command->traits.role == StepRole::CommitObject && ran.exit_code == 0) {
      made_commit = std::string(git_domain::text::trim(ran.out));
    }
  }
  return succeeded;
}

TEST_P(CommandTable, DeclareWhatGitDoesWithThem) {
  const CommandCase& c = GetParam();
  std::size_t succeeded = 0;
  for (const LocalWork work : {LocalWork::AsInTheScenario, LocalWork::Stashed}) {
    SCOPED_TRACE(work == LocalWork::Stashed ? "local work stashed" : "local work as in the scenario");
    succeeded += run_checking_traits(c, work);
  }
  // The checks saw what the commands do, not only a refusal.
  if (!kRefusedHere.contains(c.name)) {
    EXPECT_GT(succeeded, 0u) << "no command of the case ran";
  }
}

INSTANTIATE_TEST_SUITE_P(AllTypes, CommandTable, ::testing::ValuesIn(command_cases()),
                         [](const auto& info) { return info.param.name; });

// The commands that carry on, skip or leave what git stopped in, built
// from what is in progress and run there.
struct InProgressCase {
  std::string name;
  std::string stop;  // shell lines that leave git stopped (on a conflict in a.txt, or mid-bisect)
  operation_orchestrator::commands::SequencerControl control;
};

void PrintTo(const InProgressCase& c, std::ostream* os) { *os << c.name; }

class InProgressCommands : public ::testing::TestWithParam<InProgressCase> {};

TEST_P(InProgressCommands, DeclareWhatGitDoesWithThem) {
  const InProgressCase& c = GetParam();
  kovra_testing::GitRepo repo;
  use_home(repo.home());
  repo.commit_file("a.txt", "base\n", "base");
  repo.branch("topic");
  repo.commit_file("a.txt", "main\n", "main");
  repo.checkout("topic");
  repo.commit_file("a.txt", "topic\n", "topic");
  repo.commit_file("t.txt", "more\n", "more on topic");
  repo.checkout("main");
  repo.commit_file("m.txt", "more\n", "more on main");
  kovra_testing::run_shell(c.stop, repo.path(), repo.env());
  if (c.control == operation_orchestrator::commands::SequencerControl::Continue) {
    repo.write("a.txt", "resolved\n");
    repo.git({"add", "a.txt"});
  }
  auto command =
      operation_orchestrator::commands::sequencer_control_command(GitCli("git", repo.path()), c.control);
  ASSERT_TRUE(command.has_value()) << command.error().what_happened();
  SCOPED_TRACE(command->redacted());
  const auto ran = run_holding_it_to_its_traits(repo, *command);
  EXPECT_EQ(ran.exit_code, 0) << ran.err;
}

using Control = operation_orchestrator::commands::SequencerControl;
constexpr const char* kRebaseStop = "git checkout -q topic && git rebase main";
// A bisect stops on a commit between the two it was given, detached.
constexpr const char* kBisectStop = "git bisect start HEAD main~2 --";
constexpr const char* kRevertStop = "echo again > a.txt && git commit -qam again && git revert --no-edit HEAD~2";

INSTANTIATE_TEST_SUITE_P(
    Stopped, InProgressCommands,
    ::testing::Values(InProgressCase{"merge_continue", "git merge topic", Control::Continue},
                      InProgressCase{"merge_abort", "git merge topic", Control::Abort},
                      InProgressCase{"rebase_continue", kRebaseStop, Control::Continue},
                      InProgressCase{"rebase_skip", kRebaseStop, Control::Skip},
                      InProgressCase{"rebase_abort", kRebaseStop, Control::Abort},
                      InProgressCase{"cherry_pick_continue", "git cherry-pick topic~1", Control::Continue},
                      InProgressCase{"cherry_pick_abort", "git cherry-pick topic~1", Control::Abort},
                      InProgressCase{"revert_continue", kRevertStop, Control::Continue},
                      InProgressCase{"revert_abort", kRevertStop, Control::Abort},
                      InProgressCase{"bisect_abort", kBisectStop, Control::Abort}),
    [](const auto& info) { return info.param.name; });

TEST(PlannedCommandTest, CmdDefaultsAndRedactedDisplay) {
  using operation_orchestrator::commands::CommandTraits;
  const auto command = PlannedCommand::cmd({"fetch", "origin"}, "fetch", CommandTraits::network());
  EXPECT_EQ(command.cancellation, CB::SafeBeforeStart);
  EXPECT_FALSE(command.stdin_bytes);
  EXPECT_FALSE(command.rebase_todo);
  EXPECT_EQ(command.traits, CommandTraits::network());
  EXPECT_EQ(command.redacted(), "git fetch origin");
  EXPECT_EQ(PlannedCommand::cmd({}, "x", CommandTraits::quick()).redacted(), "git ");
  const auto secret = PlannedCommand::cmd({"remote", "add", "o", "https://me:hunter2@example.com/r.git"}, "remote-add",
                                          CommandTraits::quick());
  EXPECT_EQ(secret.redacted().find("hunter2"), std::string::npos);
  EXPECT_EQ(secret.args[3], "https://me:hunter2@example.com/r.git");
}

// What a command does is fixed as it is built; the step runner, the loss
// check, the checkpoint and the rollback read nothing else. Each case is
// the `command`-th command its type's builder makes in the standard
// scenario, with a branch called "clean" beside the others.
struct TraitsCase {
  std::string name;
  T type;
  Params params;  // values with scenario tokens
  std::size_t command = 0;
  operation_orchestrator::commands::CommandClass cls;
  operation_orchestrator::commands::TreeWrite writes;
  std::string target;  // with scenario tokens
  bool sole = false;
  std::vector<std::string> created = {};
};

void PrintTo(const TraitsCase& c, std::ostream* os) { *os << c.name; }

class CommandTraitsTable : public ::testing::TestWithParam<TraitsCase> {};

Scenario scenario_with_a_branch_called_clean() {
  Scenario s = copy_of_standard_scenario();
  s.repo->git({"branch", "clean", "main"});
  return s;
}

TEST_P(CommandTraitsTable, AreTheCommandsOwn) {
  const TraitsCase& c = GetParam();
  static Scenario s = scenario_with_a_branch_called_clean();
  use_home(s.repo->home());
  Params concrete;
  for (const auto& [key, value] : c.params) concrete[key] = s.subst(value);
  auto built = build_commands(s.git(), c.type, concrete, Observations::from_parameters(concrete));
  ASSERT_TRUE(built.has_value()) << built.error().what_happened();
  ASSERT_LT(c.command, built->size());
  const PlannedCommand& command = (*built)[c.command];
  EXPECT_EQ(command.traits.cls, c.cls);
  EXPECT_EQ(command.traits.writes.kind, c.writes);
  EXPECT_EQ(command.traits.writes.target, s.subst(c.target));
  EXPECT_EQ(command.traits.writes.sole, c.sole);
  EXPECT_EQ(command.traits.refs.created, c.created);
}

using CC = operation_orchestrator::commands::CommandClass;
using TW = operation_orchestrator::commands::TreeWrite;

INSTANTIATE_TEST_SUITE_P(
    Commands, CommandTraitsTable,
    ::testing::Values(
        TraitsCase{"Checkout", T::Checkout, params({{"ref", "feature"}}), 0, CC::WorkingTree, TW::CheckoutTo,
                   "feature", true},
        TraitsCase{"CheckoutOfATrackingBranch",
                   T::BranchCheckoutRemote,
                   params({{"remoteRef", "refs/remotes/origin/main"}, {"localBranch", "topic"}}),
                   0,
                   CC::WorkingTree,
                   TW::CheckoutTo,
                   "refs/remotes/origin/main",
                   false,
                   {"refs/heads/topic"}},
        // A restore of paths writes tracked paths only.
        TraitsCase{"PathRestore", T::Restore, params({{"paths", "a.txt"}}), 0, CC::WorkingTree, TW::Unlisted, ""},
        TraitsCase{"HardReset", T::Reset, params({{"mode", "hard"}, {"target", "<c2>"}}), 0, CC::WorkingTree,
                   TW::ResetHardTo, "<c2>", true},
        TraitsCase{"SoftReset", T::Reset, params({{"mode", "soft"}, {"target", "<c2>"}}), 0, CC::WorkingTree,
                   TW::Unlisted, ""},
        TraitsCase{"KeepResetsTwoTreeMerge", T::Reset, params({{"mode", "keep"}, {"target", "<c2>"}}), 0,
                   CC::WorkingTree, TW::TwoTreeMergeTo, "<c2>"},
        TraitsCase{"Merge", T::Merge, params({{"ref", "feature"}}), 0, CC::WorkingTree, TW::MergeOf, "feature"},
        TraitsCase{"Clean", T::Clean, params({}), 0, CC::WorkingTree, TW::Clean, ""},
        // A branch that happens to be called "clean" is checked out, not a
        // clean of the untracked files.
        TraitsCase{"CheckoutOfABranchCalledClean", T::Checkout, params({{"ref", "clean"}}), 0, CC::WorkingTree,
                   TW::CheckoutTo, "clean", true},
        TraitsCase{"Fetch", T::Fetch, params({{"prune", "true"}, {"remote", "origin"}}), 0, CC::Network, TW::Unlisted,
                   ""},
        TraitsCase{"BranchCreate", T::BranchCreate, params({{"name", "topic"}, {"startPoint", "<c3>"}}), 0, CC::Quick,
                   TW::Unlisted, "", false, {"refs/heads/topic"}},
        TraitsCase{"StashPush", T::StashCreate, params({{"includeUntracked", "true"}}), 0, CC::WorkingTree,
                   TW::Unlisted, "", false, {"refs/stash"}}),
    [](const auto& info) { return info.param.name; });

TEST(CommandTraitsTable, CleanKeepsItsPathsAndWhetherIgnoredFilesGoToo) {
  Scenario& s = shared_scenario();
  auto plain = build_commands(s.git(), T::Discard, params({{"paths", "n.txt"}}));
  ASSERT_TRUE(plain.has_value()) << plain.error().what_happened();
  ASSERT_EQ(plain->size(), 1u);
  EXPECT_FALSE(plain->front().traits.writes.ignored_too);
  EXPECT_EQ(plain->front().traits.writes.pathspec, (std::vector<std::string>{"--", "n.txt"}));
  auto all = build_commands(s.git(), T::Clean, params({{"includeIgnored", "true"}}));
  ASSERT_TRUE(all.has_value()) << all.error().what_happened();
  EXPECT_TRUE(all->front().traits.writes.ignored_too);
  EXPECT_TRUE(all->front().traits.writes.pathspec.empty());
}

}  // namespace
}  // namespace plan_test
