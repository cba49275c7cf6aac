// Every refusal of planning: unsupported types and bad parameters are
// refused with their exact texts before anything runs, and the repository is
// left as it was.

#include <gtest/gtest.h>

#include "plan_fixture.hpp"

namespace plan_test {
namespace {

using operation_orchestrator::plan::build_plan;
using T = OperationType;

// One refused request and the exact text it must produce. The row is plain data: refusal_cases
// fills it, the instantiation at the end turns it into one test, and the test body swaps the
// scenario tokens for real values before planning. A row can therefore be written before a
// repository exists, because nothing in it is resolved when the table is built.
struct RefusalCase {
  // Becomes the last part of the test's name, so it must be unique in the table and hold only
  // letters, digits and underscores; googletest rejects duplicates and other characters when it
  // registers the suite.
  std::string name;
  T type;
  // Raw request parameters by name. A value may be a token such as <tree> or <c1>, or hold
  // several, as in "<c1>,<c2>"; an empty set stands for a request that gives no parameters, which
  // is how several of the "is required" rows work.
  Params params;
  // Compared whole, not as a substring, so quotes, the echoed input and even the position in a
  // JSON error count. For example, the input ["a.txt" without its closing bracket has 8
  // characters, and its message ends in "column 8". Rewording a refusal, or a change in how the
  // JSON parser phrases its errors, has to be matched here.
  std::string message;  // whatHappened, with scenario tokens
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// RefusalCase. Without it a failing case would be printed as a dump of the object's bytes instead
// of its short name.
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

// Builds the table afresh as a vector by value. The rows are independent of each other, since each
// must leave the repository as it found it, but some lean on what the scenario holds:
// interactive_dirty needs uncommitted changes to tracked files, push_tag_missing needs a
// repository without the tag v2, and mainline_not_merge needs <c2> to be an ordinary commit. A
// change to the scenario can thus alter which refusal such a row meets.
std::vector<RefusalCase> refusal_cases() {
  const std::string commit_ok_tree = "<tree>";
  // Neighbouring rows often pin the two sides of a check. For deepen, "0" is read as a number and
  // fails the minimum of 1, while "-1" and "4294967296", one more than the largest unsigned 32-bit
  // value, are not accepted as a count at all. The lock reason has 513 characters against a limit
  // of 512, and the revert id has 65 digits where a full id has at most 64. "deadbeef" passes as
  // the form of a commit id and is refused only because it resolves to nothing, whereas "xyz"
  // fails on its form.
  return {
      // Types without commands.
      {"tag_delete", T::TagDelete, {}, "operation type TagDelete is not supported by the engine yet"},
      {"capsule_create", T::CapsuleCreate, {}, "operation type CapsuleCreate is not supported by the engine yet"},
      {"capsule_restore", T::CapsuleRestore, {}, "operation type CapsuleRestore is not supported by the engine yet"},
      {"repair", T::Repair, {}, "operation type Repair is not supported by the engine yet"},
      {"agent_session", T::AgentSession, {}, "operation type AgentSession is not supported by the engine yet"},
      {"change_set_sync", T::ChangeSetSync, {}, "operation type ChangeSetSync is not supported by the engine yet"},
      {"clone", T::Clone, {}, "operation type Clone is not supported by the engine yet"},
      {"init", T::Init, {}, "operation type Init is not supported by the engine yet"},
      // Commit and amend.
      {"commit_with_amend", T::Commit, params({{"amend", "true"}}),
       "commit with amend=true must be planned as operation type amend"},
      {"commit_no_message", T::Commit, params({{"message", "  "}, {"expectedTree", "<tree>"}}),
       "parameter \"message\" is required"},
      {"commit_short_tree", T::Commit, params({{"message", "m"}, {"expectedTree", "<c1s>"}}),
       "expectedTree must be a full Git tree object id"},
      {"commit_bad_head_ref", T::Commit,
       params({{"message", "m"}, {"expectedTree", "<tree>"}, {"beforeHeadRef", "refs/tags/v1"}}),
       "beforeHeadRef must be a full refs/heads/* name or HEAD when detached"},
      {"commit_option_parent", T::Commit,
       params({{"message", "m"}, {"expectedTree", "<tree>"}, {"beforeHead", "--all"}, {"beforeHeadRef", "HEAD"}}),
       "\"--all\" is not a commit id"},
      {"amend_bad_parent", T::Amend,
       params({{"message", "m"}, {"expectedTree", "<tree>"}, {"beforeHeadRef", "HEAD"}, {"beforeParents", "<c1>,zz"}}),
       "\"zz\" is not a commit id"},
      {"commit_bad_new_branch", T::Commit,
       params({{"message", "m"}, {"expectedTree", "<tree>"}, {"beforeHeadRef", "HEAD"}, {"newBranchName", "a..b"}}),
       "\"a..b\" is not a valid branch name"},
      // Paths.
      {"stage_no_paths", T::Stage, {}, "parameter \"paths\" is required"},
      {"stage_only_commas", T::Stage, params({{"paths", " , ,"}}), "at least one path is required"},
      {"stage_parent_dir", T::Stage, params({{"paths", "a.txt,../secret"}}), "\"../secret\" escapes the repository."},
      {"stage_absolute", T::Stage, params({{"paths", "[\"/etc/passwd\"]"}}),
       "\"/etc/passwd\" is absolute; repository paths must be relative."},
      {"stage_cut_json", T::Stage, params({{"paths", "[\"a.txt\""}}),
       "paths must be a JSON string array or legacy comma-separated paths: EOF while parsing a list at line 1 column 8"},
      {"unstage_dot_only", T::Unstage, params({{"paths", "./."}}), "empty repository path"},
      {"discard_escape", T::Discard, params({{"paths", "dir/../../x"}}), "\"dir/../../x\" escapes the repository."},
      {"restore_absolute", T::Restore, params({{"paths", "/tmp/x"}}),
       "\"/tmp/x\" is absolute; repository paths must be relative."},
      {"partial_empty", T::Stage, params({{"partialDiff", ""}, {"paths", "a.txt"}}),
       "partialDiff must be a bounded partial-diff selection request"},
      {"partial_not_json", T::Discard, params({{"partialDiff", "{"}}),
       "partialDiff is invalid: EOF while parsing an object at line 1 column 1"},
      // Refs and names.
      {"switch_option_ref", T::SwitchBranch, params({{"ref", "--orphan"}}), "reference must not start with '-'"},
      {"switch_control_ref", T::SwitchBranch, params({{"ref", "main\tx"}}), "reference contains control characters"},
      {"switch_missing_ref", T::SwitchBranch, params({{"ref", "nope"}}), "\"nope\" does not resolve to a commit"},
      {"switch_glob_ref", T::SwitchBranch, params({{"ref", "refs/heads/*"}}),
       "\"refs/heads/*\" does not resolve to a commit"},
      {"checkout_remote_bad_local", T::BranchCheckoutRemote,
       params({{"remoteRef", "origin/main"}, {"localBranch", "-b"}}), "branch name must not start with '-'"},
      {"branch_create_glob", T::BranchCreate, params({{"name", "feat*"}}), "\"feat*\" is not a valid branch name"},
      {"branch_create_bad_start", T::BranchCreate, params({{"name", "ok"}, {"startPoint", "-x"}}),
       "reference must not start with '-'"},
      {"branch_delete_dashes", T::BranchDelete, params({{"name", "--force"}}), "branch name must not start with '-'"},
      {"branch_rename_missing_new", T::BranchRename, params({{"oldName", "feature"}}),
       "parameter \"newName\" is required"},
      {"set_upstream_bad_remote", T::BranchSetUpstream,
       params({{"branch", "main"}, {"remote", "or..igin"}, {"upstreamBranch", "main"}}), "that remote name is not usable"},
      {"tag_option_name", T::TagCreate, params({{"name", "-d"}}), "tag name must not start with '-'"},
      {"tag_bad_name", T::TagCreate, params({{"name", "v..1"}, {"annotated", "true"}}),
       "\"v..1\" is not a valid tag name"},
      {"tag_annotated_blank_message", T::TagCreate, params({{"name", "v9"}, {"annotated", "true"}, {"message", "  "}}),
       "annotated and signed tags need a non-empty message"},
      {"recover_bad_oid", T::LostWorkRecover, params({{"candidateOid", "xyz"}, {"branchName", "r"}}),
       "\"xyz\" is not a commit id"},
      {"recover_gone", T::LostWorkRecover, params({{"candidateOid", "deadbeef"}, {"branchName", "r"}}),
       "lost-work candidate no longer resolves to a commit"},
      // Worktrees and maintenance.
      {"worktree_relative", T::WorktreeCreate, params({{"path", "wt"}, {"branch", "main"}}),
       "worktree path must be a non-root absolute filesystem path"},
      {"worktree_root", T::WorktreeLock, params({{"path", "/"}}),
       "worktree path must be a non-root absolute filesystem path"},
      {"worktree_remove_leading_blank", T::WorktreeRemove, params({{"path", " /tmp/x"}}),
       "worktree path must be a non-root absolute filesystem path"},
      {"worktree_option_path", T::WorktreeUnlock, params({{"path", "--all"}}), "worktree path must not start with '-'"},
      {"worktree_lock_reason_control", T::WorktreeLock, params({{"path", "/tmp/x"}, {"reason", "a\nb"}}),
       "worktree lock reason must be at most 512 printable characters"},
      {"worktree_lock_reason_long", T::WorktreeLock, params({{"path", "/tmp/x"}, {"reason", std::string(513, 'r')}}),
       "worktree lock reason must be at most 512 printable characters"},
      {"maintenance_case", T::Maintenance, params({{"task", "Pack-Refs"}}),
       "maintenance task \"Pack-Refs\" is not on the allowlist (commit-graph, pack-refs, worktree-prune)"},
      {"maintenance_no_paths", T::Maintenance, {}, "parameter \"sparsePaths\" is required"},
      {"maintenance_sparse_escape", T::Maintenance, params({{"sparsePaths", "docs,../up"}}),
       "\"../up\" escapes the repository."},
      // Network.
      {"fetch_deepen_zero", T::Fetch, params({{"deepen", "0"}}), "deepen must be at least 1"},
      {"fetch_deepen_negative", T::Fetch, params({{"deepen", "-1"}}), "deepen must be a commit count"},
      {"fetch_deepen_too_big", T::Fetch, params({{"deepen", "4294967296"}}), "deepen must be a commit count"},
      {"fetch_option_remote", T::Fetch, params({{"remote", "--upload-pack=x"}}), "that remote name is not usable"},
      {"pull_bad_mode", T::Pull, params({{"mode", "squash"}}), "mode must be merge, rebase or ff-only"},
      {"push_tags_forced", T::ForcePush, params({{"pushTags", "true"}}),
       "force-with-lease applies to a branch; push tags separately without it"},
      {"push_tags_upstream", T::Push, params({{"pushTags", "true"}, {"setUpstream", "true"}}),
       "setUpstream applies to a branch; push tags separately"},
      {"push_tag_option", T::Push, params({{"pushTags", "true"}, {"tag", "--all"}}),
       "tag name must not start with '-'"},
      {"push_tag_missing", T::Push, params({{"pushTags", "true"}, {"tag", "v2"}}), "there is no local tag named \"v2\""},
      {"push_tag_malformed", T::Push, params({{"pushTags", "true"}, {"tag", "v1..x"}}),
       "\"v1..x\" is not a valid tag name"},
      {"push_tag_without_tags", T::Push, params({{"tag", "v1"}}), "tag applies only together with pushTags"},
      {"push_option_ref", T::Push, params({{"ref", "--mirror"}}), "branch name must not start with '-'"},
      {"force_push_bad_lease", T::ForcePush, params({{"leaseBasis", "<c1s>"}}),
       "leaseBasis must be a full object id (40 or 64 hexadecimal digits)"},
      {"force_push_lease_injection", T::ForcePush, params({{"leaseBasis", "main:refs/heads/x"}}),
       "leaseBasis must be a full object id (40 or 64 hexadecimal digits)"},
      // Remotes.
      {"remote_add_credentials", T::RemoteAdd, params({{"name", "up"}, {"url", "https://me:pw@example.com/r.git"}}),
       "a remote URL must not embed credentials"},
      {"remote_add_helper", T::RemoteAdd, params({{"name", "up"}, {"url", "ext::sh -c touch% /tmp/pwned"}}),
       "that remote URL uses an unsupported or unsafe transport"},
      {"remote_add_no_url", T::RemoteAdd, params({{"name", "up"}}), "parameter \"url\" is required"},
      {"remote_rename_bad_new", T::RemoteRename, params({{"oldName", "origin"}, {"newName", "a b"}}),
       "that remote name is not usable"},
      {"remote_branch_delete_option", T::RemoteBranchDelete, params({{"branch", "-f"}}),
       "branch name must not start with '-'"},
      // LFS and submodules.
      {"submodule_bad_action", T::SubmoduleUpdate, params({{"action", "Sync"}}), "unknown submodule action \"Sync\""},
      {"submodule_escape", T::SubmoduleUpdate, params({{"path", "../other"}}), "\"../other\" escapes the repository."},
      // Stashes.
      {"stash_negative_index", T::StashApply, params({{"index", "-1"}}),
       "parameter \"index\" must be a stash index number"},
      {"stash_fraction_index", T::StashDrop, params({{"index", "1.5"}}),
       "parameter \"index\" must be a stash index number"},
      {"stash_plus_index", T::StashDrop, params({{"index", "+"}}), "parameter \"index\" must be a stash index number"},
      {"stash_branch_no_name", T::StashBranch, {}, "parameter \"branch\" is required"},
      {"stash_apply_no_oid", T::StashApply, params({{"index", "5"}}), "parameter \"stashOid\" is required"},
      // History.
      {"merge_no_ref", T::Merge, {}, "parameter \"ref\" is required"},
      {"rebase_option_onto", T::Rebase, params({{"onto", "--exec=sh"}}), "reference must not start with '-'"},
      {"cherry_pick_short_id", T::CherryPick, params({{"oids", "abc"}}), "\"abc\" is not a commit id"},
      {"cherry_pick_blank_ids", T::CherryPick, params({{"oids", " , "}}), "parameter \"oids\" is required"},
      {"revert_long_id", T::Revert, params({{"oids", std::string(65, 'a')}}),
       "\"" + std::string(65, 'a') + "\" is not a commit id"},
      {"mainline_two_commits", T::CherryPick, params({{"oids", "<c1>,<c2>"}, {"mainline", "1"}}),
       "mainline can be selected only when reverting or cherry-picking one merge commit"},
      {"mainline_not_merge", T::Revert, params({{"oids", "<c2>"}, {"mainline", "1"}}),
       "mainline is valid only for a merge commit"},
      {"interactive_no_actions", T::InteractiveRebase, params({{"onto", "<c1>"}, {"actions", "[]"}}),
       "actions must not be empty"},
      {"interactive_object_actions", T::InteractiveRebase, params({{"onto", "<c1>"}, {"actions", "{}"}}),
       "actions is not a valid action list: invalid type: map, expected a sequence at line 1 column 2"},
      {"interactive_dirty", T::InteractiveRebase,
       params({{"onto", "<c3>"}, {"actions", "[{\"action\":\"pick\",\"oid\":\"<c4>\"}]"}}),
       "interactive rebase requires a clean tracked working tree and index"},
      // Working tree.
      {"checkout_no_ref", T::Checkout, params({{"ref", " "}}), "parameter \"ref\" is required"},
      {"reset_merge", T::Reset, params({{"mode", "merge"}}), "mode must be soft, mixed, hard or keep"},
      {"reset_capital", T::Reset, params({{"mode", "Hard"}}), "mode must be soft, mixed, hard or keep"},
      {"reset_option_target", T::Reset, params({{"target", "--hard"}}), "reference must not start with '-'"},
  };
}

// Refs, HEAD, index and working-tree state, to show nothing changed.
std::string repository_state(Scenario& s) {
  // Joins the output of five git commands into one string, so a single comparison covers them all.
  // for-each-ref does not list HEAD, so symbolic-ref adds which branch it names; that command
  // needs HEAD to be on a branch, as it fails when detached. Porcelain v2 status includes the HEAD
  // and index object ids of changed tracked files, and listing all untracked files shows a new
  // file inside a folder that was already untracked. The stash list is needed because refs/stash
  // names just the newest entry, and the local configuration shows changes to remotes and
  // upstreams.
  return s.git_out({"for-each-ref", "--format=%(refname) %(objectname)"}) + "\n" + s.git_out({"symbolic-ref", "HEAD"}) +
         "\n" + s.git_out({"status", "--porcelain=v2", "--untracked-files=all"}) + "\n" +
         s.git_out({"stash", "list"}) + "\n" + s.git_out({"config", "--local", "--list"});
}

// Adds no setup or teardown of its own: the scenario comes from shared_scenario inside the test
// body, and the parameter carries everything that differs between cases.
class Refusals : public ::testing::TestWithParam<RefusalCase> {};

// The order matters: the state is recorded, the tokens are replaced, the plan is requested, and
// the state is read again. Planning is the only step under test here; no plan is executed, so any
// difference between the two states would come from build_plan itself.
TEST_P(Refusals, RefusedWithExactTextAndNothingChanges) {
  const RefusalCase& c = GetParam();
  // Held by reference, so the snapshots, the token values and the git handle given to the planner
  // all concern the same repository. With a copy or a second scenario the ids put in for the
  // tokens might not exist where the plan is built.
  Scenario& s = shared_scenario();
  // Must be read before build_plan is called; taken later, it would already include whatever
  // planning had changed, and the last check would prove nothing.
  const std::string before = repository_state(s);
  Params concrete;
  // Only values are substituted, never keys. The result goes into a new map because the case from
  // GetParam is const and keeps its tokens.
  for (const auto& [key, value] : c.params) concrete[key] = s.subst(value);
  // The cases write what the engine would have read (a commit's basis, a
  // lease basis, a stash entry) among the parameters, as journal rows of the
  // older shape kept it; it reaches the builder as such a row is read back.
  auto preview = build_plan(s.git(), c.type, "intent", concrete,
                            git_domain::operations::Observations::from_parameters(concrete));
  // Fatal on purpose: if planning succeeded there would be no error to read, and the checks below
  // would ask for one that does not exist.
  ASSERT_FALSE(preview.has_value());
  // Code and summary are the same for every row, whatever the operation type, so what_happened is
  // the part that tells one refusal from another. A row refused for a different reason than
  // intended still passes these two checks and fails on the text.
  EXPECT_EQ(preview.error().code(), "KVR-OPERATION-0002");
  EXPECT_EQ(preview.error().summary(), "The request was invalid.");
  // The expected text goes through the same substitution as the parameters, so a message that
  // quotes a token would show the id the planner was really given.
  EXPECT_EQ(preview.error().what_happened(), s.subst(c.message));
  // Not fatal, like the text checks above it, so one run can report both a wrong message and a
  // changed repository.
  EXPECT_EQ(repository_state(s), before);
}

// ValuesIn copies the rows, so the temporary vector may go away afterwards. The lambda replaces
// the default numeric suffix with the row's name, giving tests such as
// AllTypes/Refusals.RefusedWithExactTextAndNothingChanges/tag_delete, which can be picked with a
// filter and keep their names when rows are added or moved.
INSTANTIATE_TEST_SUITE_P(AllTypes, Refusals, ::testing::ValuesIn(refusal_cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace plan_test
