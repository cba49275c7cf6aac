// The preview of every plannable operation type on the standard scenario:
// risk, checkpoint scope, summary, the main consequence texts, the exact
// commands and the preconditions; and byte-identical JSON when planned twice.

#include <gtest/gtest.h>

#include "plan_fixture.hpp"

namespace plan_test {
namespace {

using git_domain::operations::RiskLevel;
using git_domain::operations::Observations;
using operation_orchestrator::plan::build_plan;
using T = OperationType;

// The scope texts are matched in full, so a wording change in the planner has to be repeated here.
// They are string_views, which do not convert implicitly to the std::string in PlanCase, hence the
// explicit std::string(...) around each use in the table. This one is expected by cases rated Safe
// and also by two rated Informational, fetch_plain and pull_nothing_incoming.
constexpr std::string_view kNone = "No checkpoint (safe operation)";
// The cases that expect this text are all rated Caution, but the reverse does not hold:
// maintenance_sparse, remote_remove and submodule_update_all are Caution with scope texts of their
// own. That is why a case states its risk and its scope separately.
constexpr std::string_view kLight = "Light checkpoint: refs, HEAD, index metadata, staged + working patches";
// Expected by Destructive cases such as reset_hard and clean. Destructive does not imply it:
// force_push, remote_branch_delete and discard each expect a different scope. stash_clear_empty
// uses it as a prefix and appends a sentence about the stash entries, so an edit to the ending
// here changes that case too.
constexpr std::string_view kStandard =
    "Standard checkpoint: refs, HEAD, index, staged + working patches, untracked archive, bundle";
// Used where the operation edits upstream or remote settings, for example branch_set_upstream and
// remote_add_taken. Removing a remote is not in this group: remote_remove is Caution and expects a
// light checkpoint text for the local refs.
constexpr std::string_view kConfig = "No checkpoint (local Git configuration only)";
// This text goes with pushes whatever their risk: push is Safe and force_push is Destructive, and
// both expect it.
constexpr std::string_view kRemoteSide = "No checkpoint (remote-side operation)";

// One row of the table: the request to plan and the preview it must give. The rows in plan_cases()
// fill it by position, so a field added or moved in the middle shifts the meaning of each row. Two
// neighbouring std::string fields such as scope and summary could be swapped without a compile
// error.
struct PlanCase {
  // Serves twice: as the last part of the gtest name, so it must be unique and made of letters,
  // digits and underscores, and as part of the intent text passed to the planner.
  std::string name;
  T type;
  // Raw request values, as text, with tokens allowed in the values but not in the keys. Some are
  // deliberately untidy to pin down how they are read: index "02" must end up as stash@{2},
  // described as number 3 in the list, and " docs , src " must give the two command arguments docs
  // and src.
  Params params;
  RiskLevel risk;
  // Compared as it stands, without token substitution, so a token such as "<head>" written here
  // would be matched literally.
  std::string scope;
  // May hold tokens. The short ones end in s: "<f2s>" is the first seven characters of the id that
  // "<f2>" stands for.
  std::string summary;
  // Like the scope, this is compared without token substitution.
  std::string working_tree;                                   // empty: not checked
  // Description and expected satisfied flag, in the order the planner lists them. When given, the
  // list must be complete, since the whole vector is compared. An empty list switches the check
  // off, so it cannot be used to demand that a preview has no preconditions.
  std::vector<std::pair<std::string, bool>> preconditions;    // empty: not checked
  // Whole command lines in order, with tokens allowed. As with the preconditions, an empty list
  // skips the check and does not mean that no command is expected.
  std::vector<std::string> exact_commands;                    // empty: not checked
  // Three states: unset skips the check, while true and false are both real expectations. The rows
  // below all set it.
  std::optional<bool> rollback_available;
};

// gtest finds this by argument-dependent lookup when it prints a parameter, so it has to stay in
// the namespace of PlanCase. Without it a failure would show the struct as raw bytes instead of
// the case name.
void PrintTo(const PlanCase& c, std::ostream* os) { *os << c.name; }

// gtest calls this while it registers the tests, before a test body has asked for the shared
// scenario. The ids and paths are therefore unknown here, and the rows use tokens that the test
// replaces later. Reading shared_scenario() from here would build the repositories even when the
// tests are merely listed.
std::vector<PlanCase> plan_cases() {
  // Expected in the rows that pass beforeHead. commit gives "<head>", which is c4, so the row is
  // satisfied; commit_stale_basis gives "<c3>", one commit behind, so it is not. commit_new_branch
  // passes no beforeHead and its list has no such row.
  const std::string commit_base = "HEAD still matches the commit basis captured by the caller";
  // Expected in the rows that pass expectedTree. "<tree>" is what git write-tree printed for the
  // scenario's index, with b.txt staged, and satisfies it. commit_stale_basis passes the commit id
  // "<c1>" instead, which does not match the index tree, so the flag is false.
  const std::string tree_base = "The staged index still matches the tree captured by the caller";
  // The numbers follow from the scenario's graph, where origin/main stands at c3 and main at c4.
  // Pushing main publishes one commit, c4. Deleting feature strands f1 and f2. Resetting main to
  // c2 strands just c4, because origin/main still holds c3. Rebasing main onto feature replays c3
  // and c4. The local changes are a.txt, b.txt and n.txt, so stash_create counts 3, while
  // reset_hard counts the 2 tracked ones. A commit or file added to standard_scenario() changes
  // many of these rows.
  return {
      {"commit", T::Commit,
       params({{"message", "m"}, {"expectedTree", "<tree>"}, {"beforeHead", "<head>"}, {"beforeHeadRef", "refs/heads/main"}}),
       RiskLevel::Safe, std::string(kNone), "1 staged file(s) become a new commit on main.",
       "Your working tree is not touched.",
       {{"Staged changes exist (or amending the tip commit)", true}, {commit_base, true}, {tree_base, true}},
       {"git commit-tree --no-gpg-sign <tree> -p <head> -m m",
        "git update-ref -m kovra commit refs/heads/main <new-commit-oid> <head>"},
       false},
      {"commit_stale_basis", T::Commit,
       params({{"message", "m"}, {"expectedTree", "<c1>"}, {"beforeHead", "<c3>"}, {"beforeHeadRef", "refs/heads/main"}}),
       RiskLevel::Safe, std::string(kNone), "1 staged file(s) become a new commit on main.", "",
       {{"Staged changes exist (or amending the tip commit)", true}, {commit_base, false}, {tree_base, false}}, {}, false},
      {"commit_new_branch", T::Commit,
       params({{"message", "m"}, {"expectedTree", "<tree>"}, {"beforeHeadRef", "refs/heads/main"}, {"newBranchName", "feature"}}),
       RiskLevel::Caution, std::string(kLight), "1 staged file(s) become a new commit on a new branch named feature.", "",
       {{"Staged changes exist (or amending the tip commit)", true}, {tree_base, true},
        {"Branch \"feature\" does not already exist", false}},
       {}, true},
      {"amend_unpublished", T::Amend,
       params({{"message", "m"}, {"expectedTree", "<tree>"}, {"beforeHead", "<head>"}, {"beforeHeadRef", "refs/heads/main"}}),
       RiskLevel::Safe, std::string(kNone), "The tip commit will be replaced by a new commit with the staged changes.", "",
       {{"Staged changes exist (or amending the tip commit)", true}, {"HEAD resolves to a commit that can be amended", true},
        {commit_base, true}, {tree_base, true}},
       {}, false},
      {"stage_one", T::Stage, params({{"paths", "a.txt"}}), RiskLevel::Safe, std::string(kNone), "stage 1 selected file.",
       "Only the Git index changes; your working-tree files stay as they are.",
       {{"No merge/rebase/cherry-pick is already in progress", true}}, {"git --literal-pathspecs add -- a.txt"},
       false},
      {"unstage_three", T::Unstage, params({{"paths", "[\"a.txt\",\"b.txt\",\"c.txt\"]"}}), RiskLevel::Safe,
       std::string(kNone), "unstage 3 selected files.", "", {}, {}, false},
      {"switch_branch", T::SwitchBranch, params({{"ref", "feature"}}), RiskLevel::Caution, std::string(kLight),
       "HEAD leaves branch main and enters branch feature (<f2s>).",
       "Working tree changes travel with you unless they conflict with the target.",
       {{"\"feature\" resolves to a commit", true}, {"Local changes do not block the checkout", true}},
       {"git checkout feature"}, true},
      {"switch_branch_stash", T::SwitchBranch, params({{"ref", "feature"}, {"stash", "true"}, {"fromBranch", "main"}}),
       RiskLevel::Caution, std::string(kLight), "Stash uncommitted changes, check out feature (<f2s>), then re-apply the stash.",
       "", {},
       {"git stash push --include-untracked -m \"WIP on main before switching to feature\"", "git checkout feature",
        "git stash pop"},
       true},
      {"checkout_remote_new", T::BranchCheckoutRemote, params({{"remoteRef", "origin/main"}, {"localBranch", "tracking"}}),
       RiskLevel::Caution, std::string(kLight), "Create local \"tracking\" tracking origin/main (<c3s>), and switch to it.",
       "", {{"\"origin/main\" resolves to a commit", true}}, {"git checkout -b tracking --track origin/main"}, true},
      {"checkout_remote_untracked_local", T::BranchCheckoutRemote,
       params({{"remoteRef", "origin/main"}, {"localBranch", "feature"}}), RiskLevel::Caution, std::string(kLight),
       "Switch to local \"feature\", which tracks origin/main (<c3s>).", "",
       {{"\"origin/main\" resolves to a commit", true},
        {"Local \"feature\" exists with no upstream; choose a different local name, or set its upstream deliberately",
         false}},
       {"git checkout feature"}, true},
      {"branch_create", T::BranchCreate, params({{"name", "topic"}}), RiskLevel::Safe, std::string(kNone),
       "New branch topic at HEAD.", "Your working tree is not touched.",
       {{"\"topic\" is a valid, unused branch name", true}}, {"git branch topic"}, true},
      // The checkout that follows moves HEAD: planned as a switch, with a checkpoint.
      {"branch_create_and_switch", T::BranchCreate, params({{"name", "topic"}, {"switch", "true"}}),
       RiskLevel::Caution, std::string(kLight), "New branch topic at HEAD; HEAD leaves branch main and enters branch topic.",
       "The new branch starts at the current commit, so your files stay as they are; only the checked-out branch "
       "changes.",
       {{"\"topic\" is a valid, unused branch name", true}}, {"git branch topic", "git checkout topic"}, true},
      {"branch_create_and_switch_elsewhere", T::BranchCreate,
       params({{"name", "topic"}, {"startPoint", "v1"}, {"switch", "true"}}), RiskLevel::Caution, std::string(kLight),
       "New branch topic at v1; HEAD leaves branch main and enters branch topic.",
       "Your files change to match v1; local changes travel with you unless they conflict with it.", {},
       {"git branch topic v1", "git checkout topic"}, true},
      {"branch_delete_stranding", T::BranchDelete, params({{"name", "feature"}}), RiskLevel::Destructive,
       std::string(kStandard),
       "Branch feature is deleted. 2 commit(s) become unreachable from any branch or tag (recoverable via reflog until "
       "it expires).",
       "",
       {{"Branch feature exists", true}, {"Not the currently checked-out branch", true},
        {"2 commit(s) exist only on feature: force deletion confirmed", false}},
       {"git branch -d feature"}, true},
      {"branch_delete_current", T::BranchDelete, params({{"name", "main"}, {"force", "true"}}), RiskLevel::Destructive,
       std::string(kStandard),
       "Branch main is deleted. 1 commit(s) become unreachable from any branch or tag (recoverable via reflog until it "
       "expires).",
       "",
       {{"Branch main exists", true}, {"Not the currently checked-out branch", false},
        {"1 commit(s) exist only on main: force deletion confirmed", true}},
       {"git branch -D main"}, true},
      {"branch_rename", T::BranchRename, params({{"oldName", "feature"}, {"newName", "main"}}), RiskLevel::Safe,
       std::string(kNone), "Rename branch \"feature\" to \"main\".", "Only the ref name changes; no commits are rewritten.",
       {{"Branch \"feature\" exists", true}, {"New name \"main\" is not already in use", false}},
       {"git branch -m feature main"}, true},
      {"branch_set_upstream", T::BranchSetUpstream,
       params({{"branch", "feature"}, {"remote", "origin"}, {"upstreamBranch", "main"}}), RiskLevel::Safe,
       std::string(kConfig), "Set \"origin/main\" as the tracking branch for \"feature\".", "",
       {{"Local branch \"feature\" exists", true}, {"Remote \"origin\" is configured", true},
        {"Remote-tracking branch \"origin/main\" exists (fetch it first if needed)", true}},
       {}, true},
      {"branch_set_same_upstream", T::BranchSetUpstream,
       params({{"branch", "main"}, {"remote", "origin"}, {"upstreamBranch", "main"}}), RiskLevel::Safe,
       std::string(kConfig), "Branch \"main\" already tracks \"origin/main\".", "", {}, {}, true},
      {"branch_unset_upstream_none", T::BranchUnsetUpstream, params({{"branch", "feature"}}), RiskLevel::Safe,
       std::string(kConfig), "Remove the tracking branch from \"feature\".", "",
       {{"Local branch \"feature\" exists", true}, {"Branch \"feature\" has a tracking branch", false}}, {}, false},
      {"tag_lightweight", T::TagCreate, params({{"name", "v1"}}), RiskLevel::Safe, std::string(kNone),
       "Create a lightweight tag v1 at HEAD.", "", {{"No existing tag named \"v1\"", false}}, {"git tag v1"}, true},
      {"tag_signed", T::TagCreate, params({{"name", "v2"}, {"sign", "true"}, {"message", "r"}}), RiskLevel::Safe,
       std::string(kNone), "Create a signed annotated tag v2 at HEAD.", "", {}, {"git tag -s -m r v2"}, true},
      {"lost_work_recover", T::LostWorkRecover, params({{"candidateOid", "<f2s>"}, {"branchName", "feature"}}),
       RiskLevel::Safe, "No checkpoint (a new branch is created without overwriting any ref)",
       "Create a new recovery branch \"feature\" at the selected commit.",
       "Your current branch, working files, and remotes are not changed.",
       {{"The selected lost-work candidate still resolves to a commit", true},
        {"Recovery branch \"feature\" does not already exist", false}},
       {"git branch feature <f2s>"}, true},
      {"worktree_create", T::WorktreeCreate,
       params({{"path", "/tmp/kovra-planner-wt"}, {"branch", "wt"}, {"createBranch", "true"}}), RiskLevel::Safe,
       "No checkpoint (a new linked worktree and optional new branch are created without overwriting existing work).",
       "Create linked worktree \"/tmp/kovra-planner-wt\" on new branch \"wt\" from HEAD.", "",
       {{"\"/tmp/kovra-planner-wt\" is not already a registered worktree", true},
        {"No local branch named \"wt\" exists", true}, {"\"HEAD\" resolves to a commit", true}},
       {}, true},
      {"worktree_remove_unregistered", T::WorktreeRemove, params({{"path", "/tmp/kovra-planner-none"}}), RiskLevel::Safe,
       "No checkpoint (linked-worktree contents are outside the main-worktree checkpoint scope).",
       "Worktree /tmp/kovra-planner-none is removed from disk.", "The main worktree is not touched.",
       {{"\"/tmp/kovra-planner-none\" is a registered worktree", false}}, {}, false},
      {"worktree_lock_unregistered", T::WorktreeLock, params({{"path", " /tmp/kovra-planner-none "}}), RiskLevel::Safe,
       "No checkpoint (worktree registration metadata only).",
       "Lock linked worktree \"/tmp/kovra-planner-none\" so Git worktree prune will leave it registered.", "",
       {{"\"/tmp/kovra-planner-none\" is a registered worktree", false}, {"The worktree is not already locked", false}},
       {}, true},
      {"worktree_prune", T::WorktreePrune, {}, RiskLevel::Caution, std::string(kLight),
       "Prune stale worktree registration records. Git currently reports none, so this should be a no-op.", "", {}, {},
       false},
      {"maintenance_task", T::Maintenance, params({{"task", "worktree-prune"}}), RiskLevel::Safe, std::string(kNone),
       "Native maintenance task: git maintenance run --task=worktree-prune.", "", {}, {"git worktree prune"}, false},
      {"maintenance_sparse", T::Maintenance, params({{"sparsePaths", " docs , src "}}), RiskLevel::Caution,
       "Light checkpoint protects refs, HEAD, index metadata, staged + working patches; it does not capture the "
       "previous sparse definition.",
       "Sparse-checkout paths set to: docs , src.", "", {}, {"git sparse-checkout set -- docs src"}, false},
      {"fetch_plain", T::Fetch, {}, RiskLevel::Informational, std::string(kNone),
       "Remote-tracking refs are updated; your branches and worktree are untouched.", "Your working tree is not touched.",
       {}, {"git fetch --progress"}, true},
      {"fetch_prune", T::Fetch, params({{"remote", "origin"}, {"prune", "true"}}), RiskLevel::Caution,
       std::string(kLight), "Fetch \"origin\" and prune stale remote-tracking branches.", "",
       {{"Remote \"origin\" is configured", true}}, {}, true},
      {"fetch_deepen_with_prune", T::Fetch, params({{"deepen", "3"}, {"prune", "true"}}), RiskLevel::Safe,
       std::string(kNone), "History is deepened by 3 commit(s).", "", {{"Repository is a shallow clone", false}},
       {"git fetch --progress --prune --deepen=3"}, false},
      {"pull_nothing_incoming", T::Pull, params({{"mode", "rebase"}}), RiskLevel::Informational, std::string(kNone),
       "Fetch + integrate upstream changes (rebase).", "Uncommitted changes can block the integration step.",
       {{"Current branch has an upstream", true}}, {"git pull --rebase"}, true},
      {"push", T::Push, {}, RiskLevel::Safe, std::string(kRemoteSide), "1 commit(s) are published to origin/main.", "",
       {{"Remote \"origin\" is configured", true}}, {"git push origin refs/heads/main:refs/heads/main"}, true},
      {"push_new_branch", T::Push, params({{"ref", "feature"}, {"setUpstream", "true"}}), RiskLevel::Safe,
       std::string(kRemoteSide), "Publish branch \"feature\" to origin and start tracking it.", "", {}, {}, true},
      {"push_tags", T::Push, params({{"pushTags", "true"}}), RiskLevel::Safe, std::string(kRemoteSide),
       "Publish local tags to remote \"origin\".", "", {}, {"git push origin --tags"}, false},
      {"push_one_tag", T::Push, params({{"pushTags", "true"}, {"tag", "v1"}}), RiskLevel::Safe,
       std::string(kRemoteSide), "Publish tag \"v1\" to remote \"origin\".", "Your working tree is not touched.",
       {{"Remote \"origin\" is configured", true}}, {"git push origin refs/tags/v1:refs/tags/v1"}, false},
      {"force_push", T::ForcePush, {}, RiskLevel::Destructive, std::string(kRemoteSide),
       "The remote branch is overwritten with your local tip (1 commit(s)); the lease aborts the push if the remote "
       "moved since your last fetch.",
       "", {{"Remote \"origin\" is configured", true}}, {}, true},
      {"remote_add_taken", T::RemoteAdd, params({{"name", "origin"}, {"url", "https://example.com/r.git"}}),
       RiskLevel::Safe, std::string(kConfig), "Add remote \"origin\" to this local repository.",
       "Your branches, commits, and files are not touched.", {{"No remote named \"origin\" is already configured", false}},
       {}, true},
      {"remote_rename_same", T::RemoteRename, params({{"oldName", "origin"}, {"newName", "origin"}}), RiskLevel::Safe,
       std::string(kConfig), "Rename remote \"origin\" to \"origin\".", "",
       {{"Remote \"origin\" is configured", true}, {"No remote named \"origin\" is already configured", false}}, {}, true},
      {"remote_set_push_url", T::RemoteSetUrl, params({{"name", "origin"}, {"url", "/srv/x.git"}, {"push", "true"}}),
       RiskLevel::Safe, std::string(kConfig), "Set the push URL for remote \"origin\".", "", {}, {}, false},
      {"remote_remove", T::RemoteRemove, params({{"name", "origin"}}), RiskLevel::Caution,
       "Light checkpoint for local refs; remote configuration itself is not recoverable from a checkpoint.",
       "Remove remote \"origin\" from this local repository.", "", {}, {}, false},
      {"remote_prune_missing", T::RemotePrune, params({{"name", "gone"}}), RiskLevel::Caution, std::string(kLight),
       "Prune stale remote-tracking branches for \"gone\".", "", {{"Remote \"gone\" is configured", false}}, {}, true},
      {"remote_branch_delete", T::RemoteBranchDelete, params({{"branch", "feature"}}), RiskLevel::Destructive,
       "Local checkpoint only; it cannot recover the deleted remote branch.",
       "Delete branch \"feature\" from remote \"origin\".", "", {}, {"git push origin --delete feature"}, false},
      {"submodule_update_all", T::SubmoduleUpdate, {}, RiskLevel::Caution,
       "No automatic checkpoint: a superproject checkpoint cannot restore nested submodule worktrees.",
       "Submodule(s) all are initialized and updated to the recorded commits.", "",
       {{"Selected submodules have no local changes before updating", true}}, {"git submodule update --init"}, false},
      {"stash_create", T::StashCreate, {}, RiskLevel::Safe, std::string(kNone),
       "3 changed file(s) are set aside as a new stash entry; your worktree becomes clean.", "",
       {{"There are local changes to stash", true}}, {"git stash push"}, true},
      {"stash_clear_empty", T::StashClear, {}, RiskLevel::Destructive,
       std::string(kStandard) + ". It keeps every stash entry: the stash ref, its reflog and the entries' commits.",
       "Permanently remove all 0 stash entries.", "", {{"At least one stash entry exists", false}}, {}, true},
      {"stash_drop_missing", T::StashDrop, params({{"index", "02"}, {"stashOid", "<c1>"}}), RiskLevel::Destructive,
       std::string(kStandard),
       "The stash number 3 in the stash list is dropped. Its changes remain findable via the stash reflog until it "
       "expires.",
       "",
       {{"The stash number 3 in the stash list exists", false},
        {"The selected stash entry still resolves to the object reviewed before confirmation", false}},
       {"git stash drop stash@{2}"}, true},
      {"merge_diverged", T::Merge, params({{"ref", "feature"}}), RiskLevel::Caution, std::string(kLight),
       "Merge commit: 2 incoming commit(s) are merged into main. Conflicts are possible.",
       "You have uncommitted changes; the merge refuses to touch conflicting files.",
       // b.txt is staged, and a merge commit needs an index that matches HEAD.
       {{"No merge/rebase/cherry-pick is already in progress", true},
        {"\"feature\" resolves to a commit", true},
        {"Local changes to b.txt would be overwritten by the merge: stash or commit your changes first", false}},
       {"git merge --ff feature"}, true},
      {"rebase", T::Rebase, params({{"onto", "feature"}}), RiskLevel::Caution, std::string(kLight),
       "2 commit(s) are replayed onto <f2s> and get new ids. Conflicts are possible mid-run.",
       "Working tree must be clean; it is updated to the rebased result.", {}, {"git rebase feature"}, true},
      {"cherry_pick", T::CherryPick, params({{"oids", "<f1>,<f2>"}}), RiskLevel::Safe, std::string(kNone),
       "2 commit(s) applied to main as new commit(s).", "Conflicts pause the operation for manual resolution.",
       {{"No merge/rebase/cherry-pick is already in progress", true},
        {"Local changes to b.txt would be overwritten by the cherry-pick: stash or commit your changes first", false}},
       {}, true},
      {"revert", T::Revert, params({{"oids", "<c3>"}}), RiskLevel::Safe, std::string(kNone),
       "1 commit(s) reverted on main as new commit(s).", "", {}, {"git revert --no-edit <c3>"}, true},
      {"discard", T::Discard, params({{"paths", "a.txt,n.txt"}}), RiskLevel::Destructive,
       "Standard checkpoint of the selected paths: their staged and working changes, their untracked files and their "
       "index entries, with all refs and HEAD",
       "Uncommitted changes on the selected paths are discarded, and new files are deleted.",
       "The selected file content reverts to the Git index version. Changes are preserved in the checkpoint's patches.",
       {},
       {"git --literal-pathspecs restore --worktree -- a.txt", "git --literal-pathspecs clean -f -d -- n.txt"}, true},
      {"checkout_dirty", T::Checkout, params({{"ref", "v1"}}), RiskLevel::Caution, std::string(kLight),
       "HEAD leaves branch main and is detached at v1 (<c1s>).",
       "2 file(s) carry uncommitted changes; they travel with you unless they conflict with the target.",
       // v1 has no b.txt, whose staged change git would have to throw away.
       {{"\"v1\" resolves to a commit", true},
        {"Local changes to b.txt would be overwritten by the checkout: stash or commit your changes first", false}},
       {"git checkout v1"}, true},
      {"reset_soft", T::Reset, params({{"mode", "soft"}, {"target", "<c3>"}}), RiskLevel::Caution, std::string(kLight),
       "main moves to <c3s> (soft). Your files stay as they are; the index is kept.",
       "No working-tree files are overwritten.", {{"\"third\" (<c3s>) resolves to a commit", true}}, {}, true},
      {"reset_hard", T::Reset, params({{"mode", "hard"}, {"target", "<c2>"}}), RiskLevel::Destructive,
       std::string(kStandard),
       "main moves to <c2s>. 1 commit(s) become unreachable; 2 file(s) with uncommitted changes are overwritten.",
       "1 staged and 1 modified file(s) lose their uncommitted changes (preserved in the checkpoint). Untracked files "
       "stay on disk.",
       {}, {"git reset --hard <c2>"}, true},
      {"restore_worktree", T::Restore, params({{"paths", "a.txt"}}), RiskLevel::Caution, std::string(kLight),
       "1 path(s) lose their uncommitted worktree changes.",
       "Worktree changes on these paths are discarded (captured in the checkpoint).", {}, {}, true},
      {"restore_staged", T::Restore, params({{"paths", "a.txt,b.txt"}, {"staged", "true"}}), RiskLevel::Caution,
       std::string(kLight), "2 path(s) are restored in the index (and worktree).",
       "Index and worktree are reset from HEAD for these paths.", {}, {}, true},
      {"clean", T::Clean, {}, RiskLevel::Destructive, std::string(kStandard),
       "1 untracked file(s) are permanently deleted from disk. 1 ignored file(s) are kept (not included).",
       "Tracked and staged changes are not touched. Deleted files are preserved in the checkpoint's untracked archive.",
       {}, {"git clean -f -d"}, true},
  };
}

// Holds no state and no set-up of its own. What the cases share is the scenario, which lives for
// the whole process, so a case must leave that repository as it found it.
class PlanTable : public ::testing::TestWithParam<PlanCase> {};

// Plans one row twice against the shared scenario and compares the first result with the row, then
// the two results with each other. The planned commands are not run here. The table relies on
// that: if planning reset_hard or branch_delete_stranding really moved or removed a ref, the cases
// after it in the same process would see another graph and report other counts.
TEST_P(PlanTable, PreviewIsExactAndStable) {
  const PlanCase& c = GetParam();
  // Built on the first call in the process and reused afterwards. Each call also points HOME at
  // this scenario's home again, which matters when another test in the process has changed it. The
  // reference is needed, as a Scenario owns its repositories through unique_ptr and cannot be
  // copied.
  Scenario& s = shared_scenario();
  // A separate copy, because the row belongs to gtest and is const, and because its tokens must be
  // gone before the observations are read and the plan is built.
  Params concrete;
  // Replaces each token inside a value, not just a value that is one token: the cherry_pick value
  // "<f1>,<f2>" becomes two full ids with the comma between them. The closing bracket is part of
  // the token, so "<c1>" does not match the start of "<c1s>".
  for (const auto& [key, value] : c.params) concrete[key] = s.subst(value);
  // The cases write what the engine would have read (a commit's basis, a
  // lease basis, a stash entry) among the parameters, as journal rows of the
  // older shape kept it; it reaches the builder as such a row is read back.
  const Observations seen = Observations::from_parameters(concrete);
  // The builder gets the parameters and the observations as separate arguments. Both come from the
  // substituted values, so a basis such as beforeHead is a real id in either one.
  auto preview = build_plan(s.git(), c.type, "intent " + c.name, concrete, seen);
  // An unmet precondition is not an error: branch_delete_current still has to give a preview, with
  // a false flag in its list. The assertion must stop the test on failure, since the lines below
  // dereference the preview. The error text on the right is evaluated just when the check fails.
  ASSERT_TRUE(preview.has_value()) << preview.error().what_happened();
  // A plan taken straight from build_plan carries no id. The tests that go on to execute, as in
  // path_identity_test.cpp, use the id of a preview they got through their harness instead.
  EXPECT_FALSE(preview->operation_id.has_value());
  EXPECT_EQ(preview->intent, "intent " + c.name);
  EXPECT_EQ(preview->operation_type, c.type);
  // Options can change the level for one operation type: branch_create is Safe, and the same
  // request with switch set to true is Caution.
  EXPECT_EQ(preview->risk_level, c.risk);
  EXPECT_EQ(preview->checkpoint_scope, c.scope);
  // For switch_branch the expected text ends in "(<f2s>)", which becomes the seven-character id of
  // the tip of feature before the comparison.
  EXPECT_EQ(preview->summary, s.subst(c.summary));
  // Rows that leave this text empty do not check it here, though the byte comparison at the end
  // still covers the field if the JSON holds it.
  if (!c.working_tree.empty()) {
    EXPECT_EQ(preview->working_tree_implication, c.working_tree);
  }
  // Compares the list as a whole, so a missing, extra or reordered precondition fails the case
  // just as a wrong flag does.
  if (!c.preconditions.empty()) {
    std::vector<std::pair<std::string, bool>> got;
    // Reduces each precondition to the two parts a row states, the text and the flag, in the
    // planner's own order.
    for (const auto& p : preview->preconditions) got.emplace_back(p.description, p.satisfied);
    std::vector<std::pair<std::string, bool>> want;
    // The flag is taken as written and the text may hold tokens: reset_soft expects "third"
    // followed by the short id of c3.
    for (const auto& [text, ok] : c.preconditions) want.emplace_back(s.subst(text), ok);
    EXPECT_EQ(got, want);
  }
  // The order is part of the expectation. switch_branch_stash must stash, then check out, then
  // pop; the same three lines in another order would fail.
  if (!c.exact_commands.empty()) {
    std::vector<std::string> want;
    // A bracketed word that is not in the scenario's token map stays as it is. The commit case
    // relies on this: "<tree>" and "<head>" are replaced, while "<new-commit-oid>" must appear
    // literally in the preview, because that commit does not exist yet when the plan is made.
    // Adding a token of that name to the scenario would break the case.
    for (const auto& line : c.exact_commands) want.push_back(s.subst(line));
    EXPECT_EQ(preview->exact_commands, want);
  }
  // Tests whether the row states an expectation, not whether it is true. The value is read on the
  // next line, so a row with false is checked as well.
  if (c.rollback_available) {
    EXPECT_EQ(preview->rollback_plan.available, *c.rollback_available);
  }
  // The rows do not list a confidence. This checks that the two fields of one preview agree,
  // whatever the simulation reported, so a new row needs no value for it.
  EXPECT_EQ(preview->confidence,
            git_domain::operations::confidence_from_simulation(preview->simulation_confidence));

  // Planning is deterministic: the orchestrator compares the JSON byte for byte.
  auto again = build_plan(s.git(), c.type, "intent " + c.name, concrete, seen);
  // The second plan starts from the same inputs but with a new GitCli, as s.git() makes one on
  // each call, so nothing kept in the first object can make the results agree.
  ASSERT_TRUE(again.has_value());
  // Covers the whole written preview, including parts that a row leaves unchecked or has no field
  // for. A timestamp, a random id or an unstable order in the JSON would show up here, even where
  // the checks above pass.
  EXPECT_EQ(preview_json(*preview), preview_json(*again));
}

// The last argument names each instance after its row instead of its index, giving for example
// AllTypes/PlanTable.PreviewIsExactAndStable/reset_hard. A case can then be picked with a filter,
// and its name stays the same when rows are inserted before it. gtest refuses duplicate names and
// names with other characters, such as a hyphen or a space.
INSTANTIATE_TEST_SUITE_P(AllTypes, PlanTable, ::testing::ValuesIn(plan_cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace plan_test
