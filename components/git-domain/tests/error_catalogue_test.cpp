// Every catalogue constructor, with its exact code and sentences: the user
// interface, support staff and other components match on these texts and
// codes, so a changed word is a changed interface.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "git_domain/kvr_error.hpp"
#include "git_domain/sharing/path_rejection.hpp"

namespace {

using git_domain::KvrError;
using git_domain::sharing::PathRejection;

// One row of the table: how to build an error and the texts it must carry. Rows are filled by
// position and the last four members are all strings, so two sentences in the wrong order still
// compile and show up only as a failing test.
struct CatalogueCase {
  // Becomes the last part of the test's name, so it has to be unique in the table and made of
  // letters, digits and underscores. Constructors with several rows add a suffix, such as
  // git_command_failed_exit and git_command_failed_129.
  const char* name;
  // Wraps the constructor call with its arguments, so constructors with different parameter lists
  // fit the same row type. The call happens inside the test body, not while the table is being
  // built, and each call yields a new error.
  std::function<KvrError()> build;
  // Does not identify a row by itself. lease_busy and operation_failed share KVR-OPERATION-0001,
  // the three store rows share KVR-STORE-0001, and the two permission rows share
  // KVR-REPO-DISCOVERY-0006; the summary tells them apart.
  const char* code;
  // Can depend on the arguments: operation_failed turns "commit" into "The commit could not be
  // completed.", and cloud_resource_not_found takes its first argument as the whole summary.
  std::string summary;
  // Carries most of the caller's values. It can be empty: invalid_input("") passes its empty cause
  // straight through without a filler sentence, and a row pins that.
  std::string what_happened;
  // Stays the same across the rows that call one constructor with different arguments, for example
  // the three git_command_failed rows, where just the account of what happened varies.
  std::string what_remains_safe;
  // Usually fixed text for a constructor, but cloud_resource_not_found takes it from its second
  // argument, so there the caller is responsible for the advice.
  std::string recommended_action;
};

// A new constructor needs a row here, and one more row for each branch in its wording. For
// example, remote_non_fast_forward("main", 3) names the 3 commits, while a count of 0 stands for
// an unknown number and gives a sentence without a figure. Likewise policy_locked puts its reason
// in parentheses, and an empty reason removes the parentheses too.
std::vector<CatalogueCase> catalogue_cases() {
  // The Git failure rows trace how the cause is chosen. For exit code 1 with "error: failed to
  // push\nhint: pull\n", just the first line is quoted. No exit code reads as "termination by
  // signal", and empty output then gives "Git wrote no explanation." Exit code 129 with empty
  // output says that Git rejected the arguments. In the SHARE rows, a tab in a path appears as the
  // four visible characters \x09 and an escape byte as \x1B.
  return {
      // ---- OPERATION
      {"lease_busy", [] { return KvrError::lease_busy("/u/src/app"); }, "KVR-OPERATION-0001",
       "Another operation is already running on this repository.",
       "A mutation on \"/u/src/app\" is in flight; mutations are serialized per repository to keep the journal and "
       "checkpoints consistent.",
       "The running operation and your repository are unaffected.",
       "Wait for the current operation to finish, then retry."},
      {"operation_failed", [] { return KvrError::operation_failed("commit", "hook rejected {} the commit"); },
       "KVR-OPERATION-0001", "The commit could not be completed.", "hook rejected {} the commit",
       "Your repository and working tree are unchanged unless Git reported otherwise above.",
       "Review the cause and try again."},
      {"invalid_input", [] { return KvrError::invalid_input("branch name is empty"); }, "KVR-OPERATION-0002",
       "The request was invalid.", "branch name is empty", "Nothing was executed.", "Correct the input and retry."},
      {"invalid_input_empty", [] { return KvrError::invalid_input(""); }, "KVR-OPERATION-0002",
       "The request was invalid.", "", "Nothing was executed.", "Correct the input and retry."},
      {"stale_confirmation", [] { return KvrError::stale_confirmation(); }, "KVR-OPERATION-0003",
       "The confirmation is too old to execute.",
       "Preview confirmations must be refreshed immediately before execution; this one is outside the allowed "
       "window.",
       "Nothing was executed.", "Re-open the preview, confirm again, and execute promptly."},
      {"branch_lease_conflict", [] { return KvrError::branch_lease_conflict("feature/x", "agent-7"); },
       "KVR-OPERATION-0004", "This branch is leased by an agent session.",
       "\"feature/x\" is leased by agent-7. A branch lease is advisory (it cannot stop tools outside Tarnwick), but "
       "inside the app mutations to a leased branch are refused so the agent's line of work stays consistent.",
       "Nothing was executed; the branch and the agent session are untouched.",
       "Pause, integrate, or abandon the agent session first: its lease is released automatically."},
      {"cancelled", [] { return KvrError::cancelled("clone"); }, "KVR-OPERATION-0010", "Cancelled.",
       "\"clone\" was cancelled before it finished.", "Anything partially created was removed; nothing else changed.",
       "Start it again when you are ready."},
      {"preview_required", [] { return KvrError::preview_required("destructive"); }, "KVR-OPERATION-0011",
       "This needs review before it runs.",
       "The plan is destructive risk, so it cannot execute from a single click without confirmation.",
       "Nothing was executed.", "Open the operation preview, review the plan, and confirm it there."},
      {"rollback_blocked_by_index_lock",
       [] { return KvrError::rollback_blocked_by_index_lock("/r/.git/index.lock"); }, "KVR-OPERATION-0012",
       "This repository's index is locked.",
       "The checkpoint restore stopped before rewriting the index: the staged entries no longer match the "
       "checkpoint, and \"/r/.git/index.lock\" is in place. Whoever wrote that lock (a Git process still running, "
       "or one that crashed and left it behind) may be about to replace the index, so the captured entries were "
       "not stamped over it.",
       "The index and the lock file are untouched, and anything this restore had already put back is still in "
       "place.",
       "Wait for any running Git process to finish, then undo this operation from the Activity Center. If nothing "
       "is running, the lock was left behind: clear it with the Doctor's stale-lock check first."},
      {"operation_not_found", [] { return KvrError::operation_not_found("op-1"); }, "KVR-OPERATION-0404",
       "This operation does not exist (or was already executed).",
       "No planned operation awaits confirmation with id \"op-1\".", "Nothing was executed.",
       "Plan the operation again from a fresh preview."},
      // ---- GIT-RUNTIME
      {"git_not_found", [] { return KvrError::git_not_found(); }, "KVR-GIT-RUNTIME-0001",
       "No Git executable was found.", "None of the known Git locations provided a working binary.",
       "Repositories on disk are untouched.",
       "Install Git (for example via Xcode CLT or Homebrew) and restart the app."},
      {"git_version_unparseable", [] { return KvrError::git_version_unparseable("hg 6.1"); },
       "KVR-GIT-RUNTIME-0002", "Git reported an unrecognized version.",
       "`git --version` returned \"hg 6.1\", which could not be parsed.", "Repositories on disk are untouched.",
       "Check that the configured Git binary is a standard build."},
      {"git_command_failed_exit",
       [] { return KvrError::git_command_failed("git push origin main", 1, "error: failed to push\nhint: pull\n"); },
       "KVR-GIT-RUNTIME-0003", "A Git command failed.",
       "`git push origin main` exited with exit code 1: error: failed to push",
       "The repository is in whatever state Git left it; Git operations are atomic per command.",
       "Review the message above; fix the cause and retry the action."},
      {"git_command_failed_signal", [] { return KvrError::git_command_failed("git gc", std::nullopt, ""); },
       "KVR-GIT-RUNTIME-0003", "A Git command failed.",
       "`git gc` exited with termination by signal: Git wrote no explanation.",
       "The repository is in whatever state Git left it; Git operations are atomic per command.",
       "Review the message above; fix the cause and retry the action."},
      {"git_command_failed_129", [] { return KvrError::git_command_failed("git log --bogus", 129, ""); },
       "KVR-GIT-RUNTIME-0003", "A Git command failed.",
       "`git log --bogus` exited with exit code 129: Git rejected the command's arguments.",
       "The repository is in whatever state Git left it; Git operations are atomic per command.",
       "Review the message above; fix the cause and retry the action."},
      {"git_timeout", [] { return KvrError::git_timeout("git fetch", 30); }, "KVR-GIT-RUNTIME-0004",
       "A Git command took too long and was stopped.", "`git fetch` did not finish within 30 seconds.",
       "The command was killed; the repository may need a moment to settle but no data was deleted.",
       "Retry; if it persists, check the repository for lock files or extreme size."},
      {"git_output_too_large", [] { return KvrError::git_output_too_large("git log", 8388608); },
       "KVR-GIT-RUNTIME-0005", "A Git command produced more output than the app allows.",
       "`git log` exceeded the 8388608-byte output cap.", "The repository is unchanged.",
       "Narrow the operation (fewer paths or commits) and retry."},
      {"bare_repository_requires_working_tree", [] { return KvrError::bare_repository_requires_working_tree(); },
       "KVR-GIT-RUNTIME-0006", "This repository has no working tree.",
       "The selected repository is bare, so Git cannot report working-tree status or stage files there.",
       "Its Git objects and refs remain unchanged.",
       "Open a non-bare checkout to work with files, then add that checkout to Tarnwick."},
      // ---- HISTORY
      {"history_snapshot_not_found", [] { return KvrError::history_snapshot_not_found(); }, "KVR-HISTORY-0001",
       "This history session is no longer available.",
       "The requested immutable history snapshot was disposed or is not known to this app session.",
       "No repository data was changed.",
       "Refresh history to create a new snapshot, then continue from its first page."},
      {"history_snapshot_expired", [] { return KvrError::history_snapshot_expired(); }, "KVR-HISTORY-0002",
       "This history session expired.",
       "The immutable history snapshot reached its lifetime or was released to keep local memory bounded.",
       "No repository data was changed.", "Refresh history to create a new snapshot."},
      {"history_snapshot_changed", [] { return KvrError::history_snapshot_changed(); }, "KVR-HISTORY-0003",
       "Repository history changed while this page was loading.",
       "A branch, remote-tracking branch, tag, replacement ref, or HEAD changed after this immutable history "
       "snapshot was created.",
       "No repository data was changed; the previous page remains an accurate view of its earlier snapshot.",
       "Refresh history before continuing so every page comes from one graph."},
      {"history_snapshot_too_large", [] { return KvrError::history_snapshot_too_large(4000000); },
       "KVR-HISTORY-0004", "This repository history is too large for one local graph session.",
       "The all-ref history contains more than the 4000000-commit safety bound for an immutable graph snapshot.",
       "No repository data was changed.",
       "Use a narrower history view, or refresh after reducing the visible ref scope."},
      {"history_snapshot_page_out_of_range", [] { return KvrError::history_snapshot_page_out_of_range(500, 120); },
       "KVR-HISTORY-0005", "That history page is outside this snapshot.",
       "Offset 500 is past the 120 commits captured in this immutable history snapshot.",
       "No repository data was changed.", "Use the nextOffset returned by the previous page, or refresh history."},
      // ---- REMOTE
      {"remote_non_fast_forward_count", [] { return KvrError::remote_non_fast_forward("main", 3); },
       "KVR-REMOTE-0411", "The remote has commits you do not have locally.",
       "\"main\" is 3 commit(s) behind its upstream; a plain push would be rejected as non-fast-forward.",
       "Nothing was pushed; the remote is unchanged.",
       "Safe alternatives: 1) Fetch, then rebase your branch onto the upstream and push again. 2) If you "
       "intentionally rewrote history, use Force push with lease from the preview: it aborts if the remote moved "
       "since your last fetch."},
      {"remote_non_fast_forward_unknown", [] { return KvrError::remote_non_fast_forward("main", 0); },
       "KVR-REMOTE-0411", "The remote has commits you do not have locally.",
       "The remote rejected the push of \"main\" as non-fast-forward; it has commits you do not have locally.",
       "Nothing was pushed; the remote is unchanged.",
       "Safe alternatives: 1) Fetch, then rebase your branch onto the upstream and push again. 2) If you "
       "intentionally rewrote history, use Force push with lease from the preview: it aborts if the remote moved "
       "since your last fetch."},
      {"remote_lease_stale", [] { return KvrError::remote_lease_stale("refs/heads/main"); }, "KVR-REMOTE-0412",
       "The remote moved since this push was planned.",
       "The live tip of \"refs/heads/main\" no longer matches the lease basis recorded when the operation was "
       "simulated.",
       "Nothing was pushed; the remote is unchanged.",
       "Fetch, re-run the preview (it re-verifies the lease against fresh remote state), then execute the new "
       "plan."},
      // ---- STORE
      {"store", [] { return KvrError::store("database is locked"); }, "KVR-STORE-0001",
       "The local app database failed.", "database is locked",
       "Repositories on disk are unaffected; only app bookkeeping is involved.",
       "Restart the app; if it persists, report the message above."},
      {"store_file_replaced", [] { return KvrError::store_file_replaced("/d/app.db"); }, "KVR-STORE-0001",
       "The app database file was removed or replaced.",
       "The database file \"/d/app.db\" is no longer the file this program opened: it was removed or replaced while "
       "the program was running. Nothing more is written to it.",
       "Nothing further is written to that file; your repositories and the recovery checkpoints already taken stay "
       "on disk as they are.",
       "Restart the program so that it opens the database file now in place."},
      {"checkpoint_write", [] { return KvrError::checkpoint_write("cannot write capsule: No space left on device"); },
       "KVR-STORE-0001", "A recovery checkpoint could not be written to disk.",
       "cannot write capsule: No space left on device",
       "The repository was not changed for it, and the checkpoints already taken stay as they are.",
       "Check that the disk has free space and is writable, then try again."},
      // ---- REPO-DISCOVERY
      {"repo_not_found", [] { return KvrError::repo_not_found("repo-9"); }, "KVR-REPO-DISCOVERY-0001",
       "This repository is not in the catalogue.", "No catalogue entry exists for repository id \"repo-9\".",
       "No repository data was touched.", "Add the repository again from its folder, then retry."},
      {"not_a_repository", [] { return KvrError::not_a_repository("/tmp/x"); }, "KVR-REPO-DISCOVERY-0003",
       "This folder is not a Git repository.", "No git directory was found at or above \"/tmp/x\".",
       "The folder on disk is unchanged.", "Pick a folder that contains a repository, or initialize one first."},
      {"path_rejected", [] { return KvrError::path_rejected("/", "the file-system root is too broad"); },
       "KVR-REPO-DISCOVERY-0004", "This folder cannot be added as a repository.",
       "\"/\" was rejected: the file-system root is too broad.", "Nothing on disk was touched.",
       "Choose a project folder inside your user directories."},
      {"repo_path_gone", [] { return KvrError::repo_path_gone("/u/old"); }, "KVR-REPO-DISCOVERY-0005",
       "This repository is no longer available on disk.", "\"/u/old\" is missing or is not a repository anymore.",
       "The catalogue entry is unchanged.", "Remove the entry and add the repository again from its new location."},
      {"path_permission_denied", [] { return KvrError::path_permission_denied("/u/p", "permission denied"); },
       "KVR-REPO-DISCOVERY-0006", "This folder cannot be read.", "\"/u/p\" could not be read: permission denied.",
       "Nothing on disk was touched, and no repository data was read.",
       "Check the folder's permissions (Finder → Get Info → Sharing & Permissions). macOS also asks for your "
       "permission per folder: if this folder is on the Desktop, in Documents, in Downloads, in iCloud Drive, or on "
       "a removable volume, grant Tarnwick access in System Settings → Privacy & Security → Files and Folders, then "
       "retry."},
      {"folder_permission_denied", [] { return KvrError::folder_permission_denied("/u/p"); },
       "KVR-REPO-DISCOVERY-0006", "macOS has not given Tarnwick access to that folder.",
       "The system refused to let Tarnwick read \"/u/p\", so whether it holds a repository is not knowable from "
       "here.",
       "Nothing on disk was touched, and nothing about that folder was recorded.",
       "Grant access under System Settings → Privacy & Security → Files and Folders, or choose a folder outside "
       "the protected locations."},
      // ---- AI
      {"ai_local_unavailable", [] { return KvrError::ai_local_unavailable(); }, "KVR-AI-0001",
       "Tarnwick AI is not available right now.", "The Tarnwick AI service is not configured for this build or account.",
       "Every deterministic feature keeps working; no repository data was sent.",
       "Sign in and enable Tarnwick AI, retry later, or continue with AI disabled."},
      {"ai_disabled", [] { return KvrError::ai_disabled(); }, "KVR-AI-0002", "AI features are disabled on this device.",
       "The administrator setting ai.enabled is off; no AI request is made while it is off.",
       "All manual Git functionality is unaffected.",
       "Contact your administrator, or keep working. AI is optional everywhere."},
      {"ai_class3_prohibited", [] { return KvrError::ai_class3_prohibited("explain-commit"); }, "KVR-AI-0003",
       "This content class can never be sent to a remote AI provider.",
       "The feature \"explain-commit\" was invoked with class-3 data (untracked files, configuration, environment "
       "files, potential secrets, or credential material). Class-3 content is prohibited from remote AI in v1. No "
       "request was made and nothing left the device.",
       "The content stayed on this device; zero network calls were made.",
       "Use a class ≤2 form of the same question (metadata only), or continue with AI disabled."},
      {"ai_provider_not_configured", [] { return KvrError::ai_provider_not_configured("hosted"); }, "KVR-AI-0004",
       "This AI provider is not configured.", "No credentials or endpoint are stored for provider \"hosted\".",
       "Nothing was sent.",
       "Sign in and enable Tarnwick AI in Settings → AI, or choose None. There is no silent fallback (§13.8)."},
      {"ai_consent_required", [] { return KvrError::ai_consent_required("explain-commit"); }, "KVR-AI-0006",
       "This AI feature needs your consent before sending code-derived content.",
       "\"explain-commit\" would send class-2 data (diffs, snippets, or commit bodies). Per-feature consent with a "
       "data-scope preview is required first (§13.3). Nothing was sent.",
       "Nothing left the device.", "Review the data-scope preview and opt in for this feature, then retry."},
      {"ai_feature_setting_required", [] { return KvrError::ai_feature_setting_required("summaries"); },
       "KVR-AI-0007", "This AI feature is turned off.",
       "\"summaries\" sends class-1 repository metadata (branch names, commit subjects, paths). Its feature setting "
       "is off. Nothing was sent.",
       "Nothing left the device.", "Enable the feature in Settings → AI, then retry."},
      // ---- SHARE
      {"share_rule_path_invalid",
       [] { return KvrError::share_rule_path_invalid("docs/a\tb", PathRejection::ControlCharacter); },
       "KVR-SHARE-0001", "This path cannot be shared.",
       "\"docs/a\\x09b\" was rejected: the name contains a control character.",
       "Nothing was saved; the rules already in effect and the source repository are unchanged.",
       "Pick a different path, or rename the file or folder in the source repository first."},
      {"share_rule_path_invalid_dot",
       [] { return KvrError::share_rule_path_invalid("a/./b", PathRejection::DotName); }, "KVR-SHARE-0001",
       "This path cannot be shared.", "\"a/./b\" was rejected: the path uses \".\" as one of its names.",
       "Nothing was saved; the rules already in effect and the source repository are unchanged.",
       "Pick a different path, or rename the file or folder in the source repository first."},
      {"share_rules_conflicting", [] { return KvrError::share_rules_conflicting("src/\x1b[31mx"); },
       "KVR-SHARE-0002", "Two rules disagree about the same path.",
       "\"src/\\x1B[31mx\" is named twice with a different include or exclude choice, or as both a file and a "
       "folder. There is no later rule that wins.",
       "Nothing was saved; the rules already in effect are unchanged.",
       "Remove one of the two rules so the path is named once, then save again."},
      {"share_rules_too_many", [] { return KvrError::share_rules_too_many(); }, "KVR-SHARE-0003",
       "This share has too many rules.", "The rule set holds more than the 2000 rules a share may hold.",
       "Nothing was saved; the rules already in effect are unchanged.",
       "Select whole folders and exclude what should stay private, rather than picking files one at a time. "
       "Tarnwick will not make that swap for you: a folder rule also shares files added to that folder later, which "
       "is a decision only you can make."},
      {"share_rule_set_too_large", [] { return KvrError::share_rule_set_too_large(); }, "KVR-SHARE-0004",
       "This rule set is too large to save.",
       "The rules serialize to more than the 262144 bytes a share's rules may total.",
       "Nothing was saved; the rules already in effect are unchanged.",
       "Replace deep individual selections with a folder rule plus exclusions, then save again."},
      {"share_scope_empty", [] { return KvrError::share_scope_empty(); }, "KVR-SHARE-0005",
       "A share must include at least one file or folder.",
       "Every rule was removed, so this share would contain nothing.",
       "Nothing was saved; the rules already in effect are unchanged.",
       "Include at least one file or folder, or revoke the share if it is no longer needed."},
      // ---- CLOUD
      {"cloud_auth_required", [] { return KvrError::cloud_auth_required(); }, "KVR-CLOUD-0401",
       "Sign in to use this cloud feature.", "No Tarnwick cloud session is stored on this device, or it expired.",
       "Local repositories and offline state are untouched.",
       "Use the cloud Sign in control in the title bar (device flow), then retry."},
      {"cloud_resource_not_found",
       [] { return KvrError::cloud_resource_not_found("That share no longer exists.", "Refresh the share list."); },
       "KVR-CLOUD-0404", "That share no longer exists.", "That share no longer exists.",
       "Local repositories and credentials are unchanged.", "Refresh the share list."},
      {"cloud_unavailable", [] { return KvrError::cloud_unavailable("connection refused"); }, "KVR-CLOUD-0503",
       "The Tarnwick cloud is unavailable.",
       "The request to the cloud service could not be completed: connection refused.",
       "Every local Git feature keeps working, and cached cloud state such as the organization policy stays in "
       "effect with its freshness marked.",
       "Retry later; nothing needs fixing locally."},
      {"cloud_sync", [] { return KvrError::cloud_sync("audit batch rejected"); }, "KVR-CLOUD-0510",
       "The cloud sync could not complete.", "audit batch rejected",
       "Local data is untouched; the sync retries on the next run.", "Review the cause and retry the sync."},
      // ---- PROVIDER
      {"provider_unreachable", [] { return KvrError::provider_unreachable("timed out"); }, "KVR-PROVIDER-0001",
       "The provider is unreachable.", "The API could not be reached: timed out.",
       "Nothing changed locally; every core git feature keeps working offline.",
       "Check your network, then retry. Cached provider data remains visible with its freshness date."},
      {"provider_auth_failed", [] { return KvrError::provider_auth_failed("token revoked"); }, "KVR-PROVIDER-0002",
       "Provider authentication failed.", "token revoked",
       "The token was NOT used for anything else and stays in the OS credential store until you remove it. Local "
       "repositories are untouched.",
       "Re-connect the account from Settings → Provider connections. Your local work is safe."},
      {"provider_rate_limited", [] { return KvrError::provider_rate_limited(42); }, "KVR-PROVIDER-0003",
       "The provider rate limit was hit.", "The API asked us to wait 42s before the next request.",
       "Nothing changed locally; cached data remains visible.",
       "Wait a moment and retry. Polling is rate-limit aware and will back off automatically."},
      {"provider_not_found", [] { return KvrError::provider_not_found("no such pull request"); },
       "KVR-PROVIDER-0004", "The provider resource was not found.", "no such pull request",
       "Nothing changed locally.", "Check the repository, branch, or pull request reference and retry."},
      // ---- POLICY
      {"policy_locked_without_reason", [] { return KvrError::policy_locked("ai", "enabled", "false", ""); },
       "KVR-POLICY-0001", "This setting is locked by your organization's policy.",
       "The signed policy locks \"ai/enabled\" to \"false\". Local changes to locked settings are refused. Silently "
       "weakening an org policy is never allowed.",
       "Your settings are unchanged.",
       "Ask an organization admin to change the published policy, then run policy sync."},
      {"policy_locked_with_reason",
       [] { return KvrError::policy_locked("ai", "enabled", "false", "export control"); }, "KVR-POLICY-0001",
       "This setting is locked by your organization's policy.",
       "The signed policy locks \"ai/enabled\" to \"false\" (export control). Local changes to locked settings are "
       "refused. Silently weakening an org policy is never allowed.",
       "Your settings are unchanged.",
       "Ask an organization admin to change the published policy, then run policy sync."},
  };
}

// Has no state of its own; it exists so that both tests below run once for each row. A row added
// to the table is picked up by both without further code.
class CatalogueTest : public testing::TestWithParam<CatalogueCase> {};

// Compares the error member by member, so a failure names the exact sentence that differs. The
// encoded forms are checked separately below, which separates a wrong text from a wrong encoding.
TEST_P(CatalogueTest, CarriesItsCodeAndSentences) {
  // Refers to the row that the test framework keeps for the running test, so no copy is needed.
  const CatalogueCase& c = GetParam();
  // The constructor under test runs here, so a problem inside it is reported under this row's
  // name.
  const KvrError e = c.build();
  // These are EXPECT checks, not ASSERT, so one run reports all the differing texts of a row.
  EXPECT_EQ(e.code(), c.code);
  EXPECT_EQ(e.summary(), c.summary);
  EXPECT_EQ(e.what_happened(), c.what_happened);
  EXPECT_EQ(e.what_remains_safe(), c.what_remains_safe);
  EXPECT_EQ(e.recommended_action(), c.recommended_action);
  // No catalogue constructor of these areas attaches details of its own.
  EXPECT_FALSE(e.details().has_value());
}

// Covers the two forms in which an error leaves the program. The plain text holds just the code
// and summary, while the JSON also carries the three longer sentences.
TEST_P(CatalogueTest, EncodesAsTextAndJson) {
  const CatalogueCase& c = GetParam();
  const KvrError e = c.build();
  // For ai_disabled this gives "KVR-AI-0002: AI features are disabled on this device." The code is
  // wrapped in std::string because two C strings cannot be joined with +.
  EXPECT_EQ(e.to_text(), std::string(c.code) + ": " + c.summary);

  // The ordered variant keeps keys in the order they are added, which matters because the dumped
  // texts are compared. A plain nlohmann::json would sort them and put recommendedAction ahead of
  // summary.
  nlohmann::ordered_json expected = nlohmann::ordered_json::object();
  // The order of these five assignments is the key order that to_json_text must produce, so moving
  // one changes what the test demands.
  expected["code"] = c.code;
  expected["summary"] = c.summary;
  expected["whatHappened"] = c.what_happened;
  expected["whatRemainsSafe"] = c.what_remains_safe;
  expected["recommendedAction"] = c.recommended_action;
  // Compares whole texts, so spacing, key order and escaping must all agree with a compact dump().
  // That dump leaves characters such as → and § as UTF-8 and throws on invalid UTF-8, so the
  // expected sentences have to be valid UTF-8.
  EXPECT_EQ(e.to_json_text(), expected.dump());
  // The text survives a round trip through a JSON reader unchanged, whatever
  // quotes, backquotes or non-ASCII characters it holds.
  const auto back = nlohmann::json::parse(e.to_json_text());
  // This sentence is the one picked for the round trip because it holds the inserted arguments,
  // with their quotes, backquotes and escaped bytes. at() throws when the key is missing, which
  // also fails the test.
  EXPECT_EQ(back.at("whatHappened").get<std::string>(), c.what_happened);
  // Absent details must leave the key out altogether; "details":null would still count as
  // contained.
  EXPECT_FALSE(back.contains("details"));
}

// Names each test after its row, as in Catalogue/CatalogueTest.EncodesAsTextAndJson/git_timeout,
// so one row can be selected with a filter. Without the naming function the tests would carry row
// indexes, which shift whenever a row is inserted. The framework stops the program on a duplicate
// or badly formed name.
INSTANTIATE_TEST_SUITE_P(Catalogue, CatalogueTest, testing::ValuesIn(catalogue_cases()),
                         [](const testing::TestParamInfo<CatalogueCase>& info) { return info.param.name; });

// Code that reacts to an error by its code alone treats these pairs alike, so the wording has to
// make the difference for the reader. The first pair differs at least in its summary; the second
// is checked on all four sentences.
TEST(Catalogue, SharedCodesDifferInTheirTexts) {
  const KvrError busy = KvrError::lease_busy("r");
  const KvrError failed = KvrError::operation_failed("commit", "x");
  // Equal codes are part of the expectation: giving one of the two a code of its own would fail
  // here as well as in its table row.
  EXPECT_EQ(busy.code(), failed.code());
  EXPECT_NE(busy.summary(), failed.summary());

  // Both errors get the same path "/p", so the differences found below cannot come from the path.
  const KvrError path = KvrError::path_permission_denied("/p", "c");
  const KvrError folder = KvrError::folder_permission_denied("/p");
  EXPECT_EQ(path.code(), folder.code());
  // One error reports a folder that could not be read, the other a refusal by macOS. Each needs
  // its own advice, so none of the four sentences may be shared.
  EXPECT_NE(path.summary(), folder.summary());
  EXPECT_NE(path.what_happened(), folder.what_happened());
  EXPECT_NE(path.what_remains_safe(), folder.what_remains_safe());
  EXPECT_NE(path.recommended_action(), folder.recommended_action());
}

// The values are chosen to upset a formatter that scans text it has already filled in: the first
// argument contains {} and would swallow the second, and the second contains {} as well.
TEST(Catalogue, ArgumentsAreInsertedVerbatim) {
  // Braces, quotes and backslashes in a caller's value are never treated as
  // placeholders or escapes.
  const KvrError e = KvrError::path_rejected("/a/{}/\"b\"\\", "{} and {}");
  EXPECT_EQ(e.what_happened(), "\"/a/{}/\"b\"\\\" was rejected: {} and {}.");
}

// These sentences can end up in a terminal or a log, where a raw control byte could move the
// cursor or start an escape sequence. The test feeds one difficult path to both constructors that
// quote a share path and checks the result by byte.
TEST(Catalogue, SharePathErrorsNeverCarryRawControlCharacters) {
  // The length 16 is needed because the literal contains a NUL before its final y; without it the
  // string would stop there. The bytes are x, CR, LF, ESC, the eight characters ]0;owned, BEL, a
  // slash, NUL and y. The appended C2 85 is the UTF-8 form of U+0085, a control character outside
  // the ASCII range.
  const std::string hostile = std::string("x\r\n\x1b]0;owned\x07/\0y", 16) + "\xC2\x85z";
  // Both errors are built from the same path, so one set of checks serves for the two sentences.
  // The ZeroByte reason affects just the first one's explanation, not how the path is shown.
  for (const KvrError& e : {KvrError::share_rule_path_invalid(hostile, PathRejection::ZeroByte),
                            KvrError::share_rules_conflicting(hostile)}) {
    // The loop variable is unsigned char on purpose. Where plain char is signed, a byte such as
    // 0xC2 would be negative, count as below 0x20 and fail the check for ordinary UTF-8 text.
    for (unsigned char ch : e.what_happened()) {
      // Covers the ASCII controls 0x00 to 0x1F and also 0x7F, the delete character, which lies
      // outside that range.
      EXPECT_FALSE(ch < 0x20 || ch == 0x7F) << e.what_happened();
    }
    // The loop above accepts bytes from 0x80 upwards, so this two-byte control character needs a
    // check of its own.
    EXPECT_EQ(e.what_happened().find("\xC2\x85"), std::string::npos);
    // Removing the bytes would satisfy the checks above, so this one demands that they stay
    // visible: CR becomes the four characters \x0D, NUL becomes \x00, and U+0085 is shown as its
    // two bytes, \xC2\x85. Printable characters such as ]0;owned pass unchanged. It searches for a
    // part of the text because the two sentences differ around the path.
    EXPECT_NE(e.what_happened().find("x\\x0D\\x0A\\x1B]0;owned\\x07/\\x00y\\xC2\\x85z"), std::string::npos)
        << e.what_happened();
  }
}

}  // namespace
