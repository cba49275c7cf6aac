// The shipped intents.

#include "intent_engine/catalogue.hpp"

namespace intent_engine {

using C = IntentCategory;
using O = OperationType;
using R = RiskLevel;

// Copies the entry into a definition that owns its text: the three views become strings, so the
// result doesn't depend on the catalogue's storage. The braces fill the definition by position,
// and the order differs from this struct's: works_offline comes before category there, after
// category and status here. The phrases and the status aren't carried over, so a definition alone
// can't be scored on its further wordings or tell whether its entry is shipped.
IntentDefinition IntentSpec::definition() const {
  // The title goes in third place, where the definition holds its description. For "undo-pull" the
  // utterance is "Undo the last pull." and the description "Reset the branch to the recorded
  // pre-pull tip".
  return IntentDefinition{std::string(id), std::string(utterance), std::string(title), operation_type, risk_level,
                          works_offline, category};
}

namespace catalogue {

// Holds the whole list in one function-local static and hands out a reference to it, so a caller
// may keep pointers to entries for as long as the program runs. The order is part of the
// behaviour: all() keeps it, and classify() lets the earlier of two equally scored entries win, so
// moving an entry can change which intent a request resolves to.
const std::vector<IntentSpec>& entries() {
  // Each entry is filled by position: id, utterance, title, phrases, operation, risk, category,
  // then optionally status. Leaving the status out gives 0, which ships the entry; "split-commit"
  // ends in 2 and so stays out of all(). The ids are also compared as text in resolve() and
  // explain(), so renaming one here without changing it there drops its parameters, its special
  // preview and its own explanation. The views point at string literals, which live as long as the
  // program, so copies of an entry stay valid too.
  static const std::vector<IntentSpec> kEntries = {
      {"wrong-branch", "I committed on the wrong branch.", "Preserve a misplaced commit on a recovery branch",
       {"wrong branch", "committed on the wrong branch", "committed to the wrong branch", "committed to wrong branch",
        "commited on wrong branch", "accidentally committed on", "me equivoqué de rama", "falsche branch",
        "mauvaise branche"},
       O::BranchCreate, R::Safe, C::Recover},
      {"undo-pull", "Undo the last pull.", "Reset the branch to the recorded pre-pull tip",
       {"undo the last pull", "undo pull", "revert the pull", "reverse the last pull", "take back the pull",
        "deshacer el pull", "pull rückgängig", "annuler le pull"},
       O::Reset, R::Caution, C::Recover},
      {"recover-deleted-branch", "Recover the branch I deleted.", "Recreate a deleted branch at its recorded tip",
       {"recover the branch i deleted", "recover deleted branch", "restore deleted branch",
        "bring back deleted branch", "undelete branch", "i deleted a branch", "get my branch back",
        "recuperar la rama eliminada", "gelöschten branch wiederherstellen", "récupérer la branche supprimée"},
       O::BranchCreate, R::Safe, C::Recover},
      {"save-work-safely", "Save my current work somewhere safe.", "Stash all current changes with untracked files",
       {"save my current work somewhere safe", "save my work", "stash my work", "put my work somewhere safe",
        "keep my changes safe", "guardar mi trabajo", "arbeit sichern", "sauvegarder mon travail"},
       O::StashCreate, R::Safe, C::Recover},
      {"move-to-worktree", "Move these changes into a new worktree.", "Register a linked worktree for the current work",
       {"move these changes into a new worktree", "move changes to worktree", "new worktree for this work",
        "create a worktree", "open this in another worktree"},
       O::WorktreeCreate, R::Safe, C::Change},
      {"update-no-merge", "Update my branch without a merge commit.", "Pull with rebase for linear history",
       {"update my branch without a merge commit", "update branch without merge commit",
        "update without a merge commit", "pull with rebase", "rebase my branch on upstream", "linear update"},
       O::Pull, R::Caution, C::Synchronize},
      {"bring-from-branch", "Bring one commit/file/change from another branch.",
       "Cherry-pick a chosen commit onto the current branch",
       {"bring one commit from another branch", "bring a commit from another branch", "cherry pick",
        "cherry-pick a commit", "pick a commit from", "take a commit from another branch"},
       O::CherryPick, R::Safe, C::Change},
      {"split-commit", "Split this commit.", "Interactive rebase to split the last commit",
       {"split this commit", "split the commit", "break up this commit", "divide this commit", "split my last commit"},
       O::InteractiveRebase, R::Caution, C::Change, 2},
      {"combine-commits", "Combine these commits.", "Squash several commits into one",
       {"combine these commits", "combine commits", "squash these commits", "squash commits",
        "merge these commits together", "join these commits"},
       O::InteractiveRebase, R::Caution, C::Change},
      {"remove-secret", "Remove a secret/large file from recent history.",
       "Blocked: guided expert flow required for history rewrites",
       {"remove a secret from history", "remove secret from recent history", "remove a large file from history",
        "delete a file from history", "remove password from git history", "purge secret from history"},
       O::Maintenance, R::Blocked, C::CleanUp},
      {"why-ahead-behind", "Why am I ahead and behind?", "Informational divergence explanation (no mutation)",
       {"why am i ahead and behind", "ahead and behind", "why ahead behind", "diverged from upstream",
        "what does ahead behind mean"},
       O::Fetch, R::Informational, C::Understand},
      {"why-cant-switch", "Why can't I switch branches?", "Informational blocker explanation (no mutation)",
       {"why can't i switch branches", "why cant i switch branches", "can't switch branch", "cant switch branch",
        "cannot switch branches", "unable to switch branches"},
       O::Checkout, R::Informational, C::Understand},
      {"clean-safely", "Clean safely.", "Clean untracked files, with a checkpoint taken first",
       {"clean safely", "safe clean", "clean untracked files safely", "delete untracked files safely",
        "limpiar de forma segura", "sicher aufräumen", "nettoyer en toute sécurité"},
       O::Clean, R::Destructive, C::CleanUp},
      {"restore-staged-only", "Restore only my staged changes.", "Restore staged versions of files",
       {"restore only my staged changes", "restore staged changes", "restore only staged", "revert staged changes",
        "undo staged changes"},
       O::Restore, R::Caution, C::Recover},
      {"find-yesterday", "Find the work I had yesterday.", "Point at Lost Work candidates (no mutation)",
       {"find the work i had yesterday", "find my work from yesterday", "lost work", "find lost work",
        "where did my work go", "recover lost commits"},
       O::Fetch, R::Informational, C::Recover},
      {"push-branch-upstream", "Push this branch to its upstream.", "Push the current branch to its upstream",
       {"push this branch to its upstream", "push my branch", "publish this branch", "push and set upstream",
        "send my commits upstream"},
       O::Push, R::Safe, C::Synchronize},
      {"undo-last-commit", "Undo the last commit.", "Drop the last commit and keep its changes",
       {"undo the last commit", "undo last commit", "undo my last commit", "uncommit", "take back the last commit",
        "remove the last commit but keep the changes", "deshacer el último commit", "letzten commit rückgängig",
        "annuler le dernier commit"},
       O::Reset, R::Caution, C::Recover},
  };
  // Returns the list unfiltered. Code that offers or matches intents needs all() instead, since an
  // entry with a status other than 0 is still in here.
  return kEntries;
}

// Filters entries() once and keeps the result as a second static list. Calling entries() from the
// initialiser makes the full list exist before it is read, whichever of the two functions a caller
// reaches first. classify() keeps pointers into this vector while it compares scores, which works
// because the vector doesn't change after it is built.
const std::vector<IntentSpec>& all() {
  // A function-local static is initialised exactly once; callers arriving
  // meanwhile wait, and later reads need no lock.
  static const std::vector<IntentSpec> kShipped = [] {
    std::vector<IntentSpec> shipped;
    for (const IntentSpec& spec : entries()) {
      // Copies the entry, so the shipped list has its own phrase vectors while the text itself is
      // still the shared literals. With the entries above, 17 go in and 16 come out:
      // "split-commit" has status 2 and is skipped, and "combine-commits" then directly follows
      // "bring-from-branch".
      if (spec.status == 0) shipped.push_back(spec);
    }
    // The pushes keep the order of entries(), which the tie rule in classify() relies on.
    return shipped;
  }();
  return kShipped;
}

}  // namespace catalogue

}  // namespace intent_engine
