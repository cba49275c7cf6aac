// The error catalogue: every named constructor fixes a code and the sentences
// the user reads, so the same failure reads the same wherever it is raised.
// The texts are part of the interface (the user interface and support staff
// know them by heart); change one only together with everything that shows it.

#include <string>
#include <string_view>

#include "git_domain/fill.hpp"
#include "git_domain/kvr_error.hpp"
#include "git_domain/sharing/path_rejection.hpp"

namespace git_domain::error {

using text::fill;

// ---- OPERATION ---------------------------------------------------------------

KvrError KvrError::lease_busy(std::string_view repository) {
  // Shares its code with operation_failed, so a reader that needs to tell a busy repository from a
  // failed operation cannot go by the code alone. The text says the running operation is
  // unaffected, so this belongs where the second request is turned away before it starts.
  return make("KVR-OPERATION-0001", "Another operation is already running on this repository.",
              fill("A mutation on \"{}\" is in flight; mutations are serialized per repository to keep the journal "
                   "and checkpoints consistent.",
                   {repository}),
              "The running operation and your repository are unaffected.",
              "Wait for the current operation to finish, then retry.");
}

// what lands inside the summary and must be a bare noun: "merge" gives "The merge could not be
// completed." detail is used unchanged as the explanation, which is also the text
// is_permission_refusal searches. The safety sentence points to what Git reported "above", so
// Git's own message belongs in detail.
KvrError KvrError::operation_failed(std::string_view what, std::string_view detail) {
  return make("KVR-OPERATION-0001", fill("The {} could not be completed.", {what}), std::string(detail),
              "Your repository and working tree are unchanged unless Git reported otherwise above.",
              "Review the cause and try again.");
}

// The text promises that nothing was executed, so this fits checks made before any work starts.
// detail is shown as given and should be a full sentence.
KvrError KvrError::invalid_input(std::string_view detail) {
  return make("KVR-OPERATION-0002", "The request was invalid.", std::string(detail), "Nothing was executed.",
              "Correct the input and retry.");
}

// The window's length is not quoted, so the limit can change without touching this text.
KvrError KvrError::stale_confirmation() {
  return make("KVR-OPERATION-0003", "The confirmation is too old to execute.",
              "Preview confirmations must be refreshed immediately before execution; this one is outside the "
              "allowed window.",
              "Nothing was executed.", "Re-open the preview, confirm again, and execute promptly.");
}

// branch fills the first slot and holder the second; both have the same type, so swapping them
// would compile and name the wrong party. The refusal must come before the branch is touched,
// since the text says nothing was executed.
KvrError KvrError::branch_lease_conflict(std::string_view branch, std::string_view holder) {
  return make("KVR-OPERATION-0004", "This branch is leased by an agent session.",
              fill("\"{}\" is leased by {}. A branch lease is advisory (it cannot stop tools outside Tarnwick), but "
                   "inside the app mutations to a leased branch are refused so the agent's line of work stays "
                   "consistent.",
                   {branch, holder}),
              "Nothing was executed; the branch and the agent session are untouched.",
              "Pause, integrate, or abandon the agent session first: its lease is released automatically.");
}

// Raise this only after cleanup, because the text tells the user that partly created things are
// already gone. what is quoted as a label: "clone" gives "\"clone\" was cancelled before it
// finished."
KvrError KvrError::cancelled(std::string_view what) {
  return make("KVR-OPERATION-0010", "Cancelled.", fill("\"{}\" was cancelled before it finished.", {what}),
              "Anything partially created was removed; nothing else changed.", "Start it again when you are ready.");
}

// risk is set directly before the word "risk", so it must be a bare level: "high" reads "The plan
// is high risk".
KvrError KvrError::preview_required(std::string_view risk) {
  return make("KVR-OPERATION-0011", "This needs review before it runs.",
              fill("The plan is {} risk, so it cannot execute from a single click without confirmation.", {risk}),
              "Nothing was executed.", "Open the operation preview, review the plan, and confirm it there.");
}

// Covers a restore that stopped part way: the index was left alone, but steps already done stay in
// place, and the text says so. It applies when two things hold together, staged entries that
// differ from the checkpoint and a lock file that exists. The lock's path is quoted so the user
// can see which file is meant.
KvrError KvrError::rollback_blocked_by_index_lock(std::string_view lock_path) {
  return make("KVR-OPERATION-0012", "This repository's index is locked.",
              fill("The checkpoint restore stopped before rewriting the index: the staged entries no longer match "
                   "the checkpoint, and \"{}\" is in place. Whoever wrote that lock (a Git process still running, or "
                   "one that crashed and left it behind) may be about to replace the index, so the captured entries "
                   "were not stamped over it.",
                   {lock_path}),
              "The index and the lock file are untouched, and anything this restore had already put back is still "
              "in place.",
              "Wait for any running Git process to finish, then undo this operation from the Activity Center. If "
              "nothing is running, the lock was left behind: clear it with the Doctor's stale-lock check first.");
}

// An unknown id and one whose plan has already run get the same answer, so the caller need not
// know which it was. The id is quoted back, and the advice is to plan again rather than to retry
// the same id.
KvrError KvrError::operation_not_found(std::string_view id) {
  return make("KVR-OPERATION-0404", "This operation does not exist (or was already executed).",
              fill("No planned operation awaits confirmation with id \"{}\".", {id}), "Nothing was executed.",
              "Plan the operation again from a fresh preview.");
}

// ---- GIT-RUNTIME -------------------------------------------------------------

KvrError KvrError::git_not_found() {
  // For the case where no candidate location gave a working binary; a binary that answers with an
  // odd version gets git_version_unparseable instead.
  return make("KVR-GIT-RUNTIME-0001", "No Git executable was found.",
              "None of the known Git locations provided a working binary.", "Repositories on disk are untouched.",
              "Install Git (for example via Xcode CLT or Homebrew) and restart the app.");
}

// Quotes the whole output it is given, so the user can see what the binary really said.
KvrError KvrError::git_version_unparseable(std::string_view output) {
  return make("KVR-GIT-RUNTIME-0002", "Git reported an unrecognized version.",
              fill("`git --version` returned \"{}\", which could not be parsed.", {output}),
              "Repositories on disk are untouched.", "Check that the configured Git binary is a standard build.");
}

// Puts the outcome and a shortened reason in one sentence: command "git push", exit code 128 and
// stderr "fatal: no upstream" give "`git push` exited with exit code 128: fatal: no upstream". No
// details are attached here; a caller that wants the kind and next step adds git_failure_details
// through with_details.
KvrError KvrError::git_command_failed(std::string_view command, std::optional<std::int32_t> exit_code,
                                      std::string_view stderr_text) {
  // No exit code is read as death by signal, so callers must pass the code whenever the process
  // ended by itself.
  const std::string status =
      exit_code.has_value() ? "exit code " + std::to_string(*exit_code) : std::string("termination by signal");
  // The exit code goes along because usage text alone is summarised differently for 129: "Git
  // rejected the command's arguments." The summary is also shortened, so a long stderr does not
  // reach the user in full through this error.
  const std::string summary = summarise_git_stderr(stderr_text, exit_code);
  return make("KVR-GIT-RUNTIME-0003", "A Git command failed.", fill("`{}` exited with {}: {}", {command, status, summary}),
              "The repository is in whatever state Git left it; Git operations are atomic per command.",
              "Review the message above; fix the cause and retry the action.");
}

// seconds is the limit that was applied, not the time measured. The text says the command was
// killed, so raise this once the process has been stopped.
KvrError KvrError::git_timeout(std::string_view command, std::uint64_t seconds) {
  return make("KVR-GIT-RUNTIME-0004", "A Git command took too long and was stopped.",
              fill("`{}` did not finish within {} seconds.", {command, std::to_string(seconds)}),
              "The command was killed; the repository may need a moment to settle but no data was deleted.",
              "Retry; if it persists, check the repository for lock files or extreme size.");
}

// cap is the limit in bytes, not the size reached, which may be unknown when reading stops early.
// The text also states that the repository is unchanged, so the caller must know that the command
// altered nothing.
KvrError KvrError::git_output_too_large(std::string_view command, std::uint64_t cap) {
  return make("KVR-GIT-RUNTIME-0005", "A Git command produced more output than the app allows.",
              fill("`{}` exceeded the {}-byte output cap.", {command, std::to_string(cap)}),
              "The repository is unchanged.", "Narrow the operation (fewer paths or commits) and retry.");
}

// A bare repository is a valid one, so this speaks of a missing working tree and sends the user to
// another checkout instead of calling the folder broken.
KvrError KvrError::bare_repository_requires_working_tree() {
  return make("KVR-GIT-RUNTIME-0006", "This repository has no working tree.",
              "The selected repository is bare, so Git cannot report working-tree status or stage files there.",
              "Its Git objects and refs remain unchanged.",
              "Open a non-bare checkout to work with files, then add that checkout to Tarnwick.");
}

// ---- HISTORY -----------------------------------------------------------------

KvrError KvrError::history_snapshot_not_found() {
  // A disposed snapshot and an id this session does not know share this code. Starting over from
  // the first page is the way on, because a page position has meaning only within its own
  // snapshot.
  return make("KVR-HISTORY-0001", "This history session is no longer available.",
              "The requested immutable history snapshot was disposed or is not known to this app session.",
              "No repository data was changed.",
              "Refresh history to create a new snapshot, then continue from its first page.");
}

// Reaching the lifetime and being released to save memory are reported alike, since the user's
// next step is the same for both.
KvrError KvrError::history_snapshot_expired() {
  return make("KVR-HISTORY-0002", "This history session expired.",
              "The immutable history snapshot reached its lifetime or was released to keep local memory bounded.",
              "No repository data was changed.", "Refresh history to create a new snapshot.");
}

// Unlike the two errors before it, this one means the refs moved and not that the snapshot went
// away. Pages already shown stay correct for their snapshot; mixing them with pages from the new
// refs would join two different graphs.
KvrError KvrError::history_snapshot_changed() {
  return make("KVR-HISTORY-0003", "Repository history changed while this page was loading.",
              "A branch, remote-tracking branch, tag, replacement ref, or HEAD changed after this immutable history "
              "snapshot was created.",
              "No repository data was changed; the previous page remains an accurate view of its earlier snapshot.",
              "Refresh history before continuing so every page comes from one graph.");
}

// bound is the limit, not the real commit count. The wording is "more than", so a history of
// exactly bound commits must still be accepted for the sentence to be true.
KvrError KvrError::history_snapshot_too_large(std::uint32_t bound) {
  return make("KVR-HISTORY-0004", "This repository history is too large for one local graph session.",
              fill("The all-ref history contains more than the {}-commit safety bound for an immutable graph "
                   "snapshot.",
                   {std::to_string(bound)}),
              "No repository data was changed.",
              "Use a narrower history view, or refresh after reducing the visible ref scope.");
}

// offset comes first and total second; both are 32-bit counts, so a swap would compile. Offset 500
// with total 320 reads "Offset 500 is past the 320 commits captured".
KvrError KvrError::history_snapshot_page_out_of_range(std::uint32_t offset, std::uint32_t total) {
  return make("KVR-HISTORY-0005", "That history page is outside this snapshot.",
              fill("Offset {} is past the {} commits captured in this immutable history snapshot.",
                   {std::to_string(offset), std::to_string(total)}),
              "No repository data was changed.", "Use the nextOffset returned by the previous page, or refresh history.");
}

// ---- REMOTE ------------------------------------------------------------------

KvrError KvrError::remote_non_fast_forward(std::string_view branch, std::uint32_t behind) {
  // A count of 0 means the remote refused the push without telling us how far
  // behind we are, so the text must not claim "0 commit(s) behind".
  std::string what = behind > 0
                         ? fill("\"{}\" is {} commit(s) behind its upstream; a plain push would be rejected as "
                                "non-fast-forward.",
                                {branch, std::to_string(behind)})
                         : fill("The remote rejected the push of \"{}\" as non-fast-forward; it has commits you do not "
                                "have locally.",
                                {branch});
  // what holds one of two explanations: behind = 3 gives "is 3 commit(s) behind its upstream",
  // while 0 gives the wording without a number. Code, summary and advice are the same for both, so
  // only the explanation shows whether the distance was known. The advice puts fetch and rebase
  // before the lease-guarded force push.
  return make("KVR-REMOTE-0411", "The remote has commits you do not have locally.", std::move(what),
              "Nothing was pushed; the remote is unchanged.",
              "Safe alternatives: 1) Fetch, then rebase your branch onto the upstream and push again. 2) If you "
              "intentionally rewrote history, use Force push with lease from the preview: it aborts if the remote "
              "moved since your last fetch.");
}

// The lease basis is fixed when the plan is simulated, so repeating the same plan would meet the
// same mismatch. That is why the advice asks for a new preview and a new plan rather than a plain
// retry.
KvrError KvrError::remote_lease_stale(std::string_view ref_name) {
  return make("KVR-REMOTE-0412", "The remote moved since this push was planned.",
              fill("The live tip of \"{}\" no longer matches the lease basis recorded when the operation was "
                   "simulated.",
                   {ref_name}),
              "Nothing was pushed; the remote is unchanged.",
              "Fetch, re-run the preview (it re-verifies the lease against fresh remote state), then execute the new "
              "plan.");
}

// ---- STORE -------------------------------------------------------------------

KvrError KvrError::store(std::string_view detail) {
  // One code, KVR-STORE-0001, serves this, checkpoint_write and store_file_replaced; the summary
  // is what tells them apart. detail is shown unchanged, and the advice asks the user to report
  // "the message above", so it should hold the underlying cause.
  return make("KVR-STORE-0001", "The local app database failed.", std::string(detail),
              "Repositories on disk are unaffected; only app bookkeeping is involved.",
              "Restart the app; if it persists, report the message above.");
}

// The text says the repository was not changed for this checkpoint, so the checkpoint has to be
// written before the change it protects, and a failure here must stop that change.
KvrError KvrError::checkpoint_write(std::string_view detail) {
  return make("KVR-STORE-0001", "A recovery checkpoint could not be written to disk.", std::string(detail),
              "The repository was not changed for it, and the checkpoints already taken stay as they are.",
              "Check that the disk has free space and is writable, then try again.");
}

// Raising this commits the program to stop writing: the text says nothing further goes to that
// file. A restart is the advised way out because it opens whatever file is now at the path.
KvrError KvrError::store_file_replaced(std::string_view path) {
  return make("KVR-STORE-0001", "The app database file was removed or replaced.",
              fill("The database file \"{}\" is no longer the file this program opened: it was removed or replaced "
                   "while the program was running. Nothing more is written to it.",
                   {path}),
              "Nothing further is written to that file; your repositories and the recovery checkpoints already taken "
              "stay on disk as they are.",
              "Restart the program so that it opens the database file now in place.");
}

// ---- REPO-DISCOVERY ----------------------------------------------------------

KvrError KvrError::repo_not_found(std::string_view id) {
  // Concerns the app's own list and not the disk: the id has no entry, and the folder was not
  // looked at.
  return make("KVR-REPO-DISCOVERY-0001", "This repository is not in the catalogue.",
              fill("No catalogue entry exists for repository id \"{}\".", {id}), "No repository data was touched.",
              "Add the repository again from its folder, then retry.");
}

// "At or above" means the search covered the parent folders too, so a subfolder of a repository
// should not end up here.
KvrError KvrError::not_a_repository(std::string_view path) {
  return make("KVR-REPO-DISCOVERY-0003", "This folder is not a Git repository.",
              fill("No git directory was found at or above \"{}\".", {path}), "The folder on disk is unchanged.",
              "Pick a folder that contains a repository, or initialize one first.");
}

// reason is placed after a colon and followed by a full stop, so pass a fragment without its own:
// "it is a system folder" gives "was rejected: it is a system folder."
KvrError KvrError::path_rejected(std::string_view path, std::string_view reason) {
  return make("KVR-REPO-DISCOVERY-0004", "This folder cannot be added as a repository.",
              fill("\"{}\" was rejected: {}.", {path, reason}), "Nothing on disk was touched.",
              "Choose a project folder inside your user directories.");
}

// Here the catalogue entry does exist but its folder is gone or no longer a repository, which sets
// it apart from repo_not_found. The entry is left in place, so the user is told to remove it.
KvrError KvrError::repo_path_gone(std::string_view path) {
  return make("KVR-REPO-DISCOVERY-0005", "This repository is no longer available on disk.",
              fill("\"{}\" is missing or is not a repository anymore.", {path}), "The catalogue entry is unchanged.",
              "Remove the entry and add the repository again from its new location.");
}

KvrError KvrError::path_permission_denied(std::string_view path, std::string_view cause) {
  return make("KVR-REPO-DISCOVERY-0006", "This folder cannot be read.",
              fill("\"{}\" could not be read: {}.", {path, cause}),
              "Nothing on disk was touched, and no repository data was read.",
              "Check the folder's permissions (Finder \u2192 Get Info \u2192 Sharing & Permissions). macOS also asks "
              "for your permission per folder: if this folder is on the Desktop, in Documents, in Downloads, in "
              "iCloud Drive, or on a removable volume, grant Tarnwick access in System Settings \u2192 Privacy & "
              "Security \u2192 Files and Folders, then retry.");
}

// Uses the same code as path_permission_denied but takes no cause. It avoids saying whether the
// folder holds a repository, because a refused read cannot tell. The text also promises that
// nothing about the folder was recorded, so raise it before anything is saved.
KvrError KvrError::folder_permission_denied(std::string_view path) {
  return make("KVR-REPO-DISCOVERY-0006", "macOS has not given Tarnwick access to that folder.",
              fill("The system refused to let Tarnwick read \"{}\", so whether it holds a repository is not knowable "
                   "from here.",
                   {path}),
              "Nothing on disk was touched, and nothing about that folder was recorded.",
              "Grant access under System Settings \u2192 Privacy & Security \u2192 Files and Folders, or choose a "
              "folder outside the protected locations.");
}

// ---- AI ----------------------------------------------------------------------

KvrError KvrError::ai_local_unavailable() {
  // Means the service is not set up for the build or account; a switch turned off on the device is
  // ai_disabled, which has its own code and advice.
  return make("KVR-AI-0001", "Tarnwick AI is not available right now.",
              "The Tarnwick AI service is not configured for this build or account.",
              "Every deterministic feature keeps working; no repository data was sent.",
              "Sign in and enable Tarnwick AI, retry later, or continue with AI disabled.");
}

// The setting's key, ai.enabled, is spelled out in the text, so renaming the key means changing
// this sentence too.
KvrError KvrError::ai_disabled() {
  return make("KVR-AI-0002", "AI features are disabled on this device.",
              "The administrator setting ai.enabled is off; no AI request is made while it is off.",
              "All manual Git functionality is unaffected.",
              "Contact your administrator, or keep working. AI is optional everywhere.");
}

KvrError KvrError::ai_class3_prohibited(std::string_view feature) {
  return make("KVR-AI-0003", "This content class can never be sent to a remote AI provider.",
              fill("The feature \"{}\" was invoked with class-3 data (untracked files, configuration, environment "
                   "files, potential secrets, or credential material). Class-3 content is prohibited from remote AI "
                   "in v1. No request was made and nothing left the device.",
                   {feature}),
              "The content stayed on this device; zero network calls were made.",
              "Use a class \u22642 form of the same question (metadata only), or continue with AI disabled.");
}

// Says outright that no other provider is tried instead, so a caller must stop here rather than
// move on to a different one.
KvrError KvrError::ai_provider_not_configured(std::string_view provider) {
  return make("KVR-AI-0004", "This AI provider is not configured.",
              fill("No credentials or endpoint are stored for provider \"{}\".", {provider}), "Nothing was sent.",
              "Sign in and enable Tarnwick AI in Settings \u2192 AI, or choose None. There is no silent fallback "
              "(\u00a713.8).");
}

// For class-2 content such as diffs, which needs consent given feature by feature. Class-1
// metadata is handled by ai_feature_setting_required, where a setting decides. Both say nothing
// was sent, so both belong before the request.
KvrError KvrError::ai_consent_required(std::string_view feature) {
  return make("KVR-AI-0006", "This AI feature needs your consent before sending code-derived content.",
              fill("\"{}\" would send class-2 data (diffs, snippets, or commit bodies). Per-feature consent with a "
                   "data-scope preview is required first (\u00a713.3). Nothing was sent.",
                   {feature}),
              "Nothing left the device.", "Review the data-scope preview and opt in for this feature, then retry.");
}

// The lighter of the two gates: it asks for a setting to be switched on, not for a data-scope
// preview to be accepted.
KvrError KvrError::ai_feature_setting_required(std::string_view feature) {
  return make("KVR-AI-0007", "This AI feature is turned off.",
              fill("\"{}\" sends class-1 repository metadata (branch names, commit subjects, paths). Its feature "
                   "setting is off. Nothing was sent.",
                   {feature}),
              "Nothing left the device.", "Enable the feature in Settings \u2192 AI, then retry.");
}

// ---- SHARE -------------------------------------------------------------------

KvrError KvrError::share_rule_path_invalid(std::string_view path, sharing::PathRejection reason) {
  // The path passes through escaped_path, while the repository errors above quote theirs as given.
  // reason is an enum value put into words by path_rejection_reason, and those words sit before
  // the closing full stop, so they must read as a fragment.
  return make("KVR-SHARE-0001", "This path cannot be shared.",
              fill("\"{}\" was rejected: {}.", {sharing::escaped_path(path), sharing::path_rejection_reason(reason)}),
              "Nothing was saved; the rules already in effect and the source repository are unchanged.",
              "Pick a different path, or rename the file or folder in the source repository first.");
}

// Covers two clashes: the same path both included and excluded, and the same path named as file
// and as folder. Rule order settles neither, so the save is refused as a whole and the earlier
// rules stay in effect.
KvrError KvrError::share_rules_conflicting(std::string_view path) {
  return make("KVR-SHARE-0002", "Two rules disagree about the same path.",
              fill("\"{}\" is named twice with a different include or exclude choice, or as both a file and a "
                   "folder. There is no later rule that wins.",
                   {sharing::escaped_path(path)}),
              "Nothing was saved; the rules already in effect are unchanged.",
              "Remove one of the two rules so the path is named once, then save again.");
}

// The 2000 is written into the sentence, so it must change together with the limit that is
// enforced. "More than" means that exactly 2000 rules are still accepted.
KvrError KvrError::share_rules_too_many() {
  return make("KVR-SHARE-0003", "This share has too many rules.",
              "The rule set holds more than the 2000 rules a share may hold.",
              "Nothing was saved; the rules already in effect are unchanged.",
              "Select whole folders and exclude what should stay private, rather than picking files one at a time. "
              "Tarnwick will not make that swap for you: a folder rule also shares files added to that folder "
              "later, which is a decision only you can make.");
}

// Measures the serialized size, so it can strike before the rule count does: 2000 rules of 131
// bytes come to 262000 and fit, while at 132 bytes they come to 264000 and exceed 262144. The
// number in the text has to follow the enforced limit.
KvrError KvrError::share_rule_set_too_large() {
  return make("KVR-SHARE-0004", "This rule set is too large to save.",
              "The rules serialize to more than the 262144 bytes a share's rules may total.",
              "Nothing was saved; the rules already in effect are unchanged.",
              "Replace deep individual selections with a folder rule plus exclusions, then save again.");
}

// An empty rule set is refused rather than saved, so emptying the rules does not work as a way to
// end a share; the advice points to revoking it.
KvrError KvrError::share_scope_empty() {
  return make("KVR-SHARE-0005", "A share must include at least one file or folder.",
              "Every rule was removed, so this share would contain nothing.",
              "Nothing was saved; the rules already in effect are unchanged.",
              "Include at least one file or folder, or revoke the share if it is no longer needed.");
}

// ---- CLOUD -------------------------------------------------------------------

KvrError KvrError::cloud_auth_required() {
  // A missing session and an expired one are reported alike, because signing in again solves both.
  return make("KVR-CLOUD-0401", "Sign in to use this cloud feature.",
              "No Tarnwick cloud session is stored on this device, or it expired.",
              "Local repositories and offline state are untouched.",
              "Use the cloud Sign in control in the title bar (device flow), then retry.");
}

// message serves as both the summary and the explanation, so it must be a full sentence that reads
// well in either place, and JSON output carries it twice. The caller also supplies the advice;
// only the code and the safety sentence are fixed.
KvrError KvrError::cloud_resource_not_found(std::string_view message, std::string_view action) {
  return make("KVR-CLOUD-0404", std::string(message), std::string(message),
              "Local repositories and credentials are unchanged.", std::string(action));
}

// cause is set between a colon and a full stop, so pass a fragment: "connection refused" gives
// "could not be completed: connection refused." The text also says cached state such as the
// organization policy stays in effect, so a caller must not drop it on this failure.
KvrError KvrError::cloud_unavailable(std::string_view cause) {
  return make("KVR-CLOUD-0503", "The Tarnwick cloud is unavailable.",
              fill("The request to the cloud service could not be completed: {}.", {cause}),
              "Every local Git feature keeps working, and cached cloud state such as the organization policy stays "
              "in effect with its freshness marked.",
              "Retry later; nothing needs fixing locally.");
}

// Promises another attempt on the next run, so use it only for syncs that run again by themselves.
// detail becomes the explanation unchanged.
KvrError KvrError::cloud_sync(std::string_view detail) {
  return make("KVR-CLOUD-0510", "The cloud sync could not complete.", std::string(detail),
              "Local data is untouched; the sync retries on the next run.", "Review the cause and retry the sync.");
}

// ---- PROVIDER ----------------------------------------------------------------

KvrError KvrError::provider_unreachable(std::string_view cause) {
  // For a request that got no answer from the provider; a refusal or a missing resource has its
  // own error below. Cached data stays visible, so this failure should not clear it.
  return make("KVR-PROVIDER-0001", "The provider is unreachable.",
              fill("The API could not be reached: {}.", {cause}),
              "Nothing changed locally; every core git feature keeps working offline.",
              "Check your network, then retry. Cached provider data remains visible with its freshness date.");
}

// The token stays stored after the failure, so the caller must not delete it; removing it is left
// to the user. detail is shown unchanged and must be fit to display.
KvrError KvrError::provider_auth_failed(std::string_view detail) {
  return make("KVR-PROVIDER-0002", "Provider authentication failed.", std::string(detail),
              "The token was NOT used for anything else and stays in the OS credential store until you remove it. "
              "Local repositories are untouched.",
              "Re-connect the account from Settings \u2192 Provider connections. Your local work is safe.");
}

// seconds is the wait the provider asked for, so 30 reads "wait 30s". The number exists only
// inside the sentence, as no details are attached, and code that schedules a retry must keep its
// own copy.
KvrError KvrError::provider_rate_limited(std::uint64_t seconds) {
  return make("KVR-PROVIDER-0003", "The provider rate limit was hit.",
              fill("The API asked us to wait {}s before the next request.", {std::to_string(seconds)}),
              "Nothing changed locally; cached data remains visible.",
              "Wait a moment and retry. Polling is rate-limit aware and will back off automatically.");
}

// detail should name what was looked up, since the fixed sentences mention a repository, branch or
// pull request without saying which one was missing.
KvrError KvrError::provider_not_found(std::string_view detail) {
  return make("KVR-PROVIDER-0004", "The provider resource was not found.", std::string(detail),
              "Nothing changed locally.", "Check the repository, branch, or pull request reference and retry.");
}

// ---- POLICY ------------------------------------------------------------------

KvrError KvrError::policy_locked(std::string_view group, std::string_view key, std::string_view value,
                                 std::string_view reason) {
  // The leading space and the brackets belong to the optional part, so an empty reason leaves no
  // stray "()" behind.
  const std::string reason_part = reason.empty() ? std::string() : fill(" ({})", {reason});
  // Four values of like type fill the slots in order. Group "ui", key "theme", value "dark" and
  // reason "branding" give: locks "ui/theme" to "dark" (branding). Without a reason the sentence
  // ends right after "dark". The change must be refused before it is stored, since the text says
  // the settings are unchanged.
  return make("KVR-POLICY-0001", "This setting is locked by your organization's policy.",
              fill("The signed policy locks \"{}/{}\" to \"{}\"{}. Local changes to locked settings are refused. "
                   "Silently weakening an org policy is never allowed.",
                   {group, key, value, reason_part}),
              "Your settings are unchanged.",
              "Ask an organization admin to change the published policy, then run policy sync.");
}

}  // namespace git_domain::error
