// Resolving a typed request to an intent.

#include "intent_engine/resolver.hpp"

#include <limits>

#include "git_domain/fill.hpp"
#include "git_domain/git_markers.hpp"
#include "git_domain/split.hpp"
#include "git_domain/text.hpp"
#include "git_native_adapter/git_cli.hpp"
#include "score.hpp"
#include "repo_reads/parameters.hpp"
#include "repo_reads/repo_queries.hpp"

namespace intent_engine {

namespace {

using git_domain::intelligence::MissingParameter;
using git_domain::operations::Confidence;
using git_domain::operations::RiskLevel;
using git_domain::operations::RollbackPlan;
using git_domain::operations::SimulationConfidence;

// The lowest score that counts as a match. The comparison in classify() is strict, so a score of
// exactly 3.0 is accepted and 2.9 is not. Lowering it makes loosely worded requests resolve to an
// intent instead of to none.
constexpr double kMatchThreshold = 3.0;

// Splits on white space and returns views into the given text, so the text must outlive the
// result. Empty or blank text gives no words, and punctuation stays attached to its word: callers
// strip it themselves where they need to.
std::vector<std::string_view> words_of(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = git_domain::text::find_white_space(text, at);
    const std::size_t stop = end == std::string_view::npos ? text.size() : end;
    // Two separators in a row leave stop equal to at, so no empty word is stored.
    if (stop > at) words.push_back(text.substr(at, stop - at));
    if (end == std::string_view::npos) break;
    // White space may take several bytes in UTF-8, and the lead byte tells how many to step over.
    // A plain space (0x20) takes 1, a no-break space (0xC2 0xA0) takes 2 and an ideographic space
    // (0xE3 0x80 0x80) takes 3. Stepping by one byte each time would leave stray continuation
    // bytes at the start of the next word.
    const auto lead = static_cast<unsigned char>(text[end]);
    at = end + (lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2);
  }
  return words;
}

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The separator is added once the output has text, so there is none at the front or the end, and
// an empty list gives an empty string.
std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += separator;
    out += part;
  }
  return out;
}

std::string param_or(const Params& params, const std::string& key, std::string fallback) {
  const auto it = params.find(key);
  return it == params.end() ? std::move(fallback) : it->second;
}

// Accepts only whole object ids: 40 digits for SHA-1 repositories, 64 for SHA-256. Abbreviated ids
// and ref names are refused, which lets parents_of() and read_last_commit() rely on the fixed
// form.
bool is_full_commit_id(std::string_view text) {
  return (text.size() == 40 || text.size() == 64) && git_domain::text::is_hex(text);
}

// The last commit can be dropped by moving the branch to its first parent;
// a root commit has none, and without a commit there is nothing to drop.
bool last_commit_droppable(const RepoFacts& facts) {
  return facts.last_commit && !facts.last_commit->parents.empty();
}

// What undoing the last commit does, told from the commit HEAD names now.
std::string undo_last_commit_story(const RepoFacts& facts) {
  // An unborn branch still has a name though it has no commit, so the two cases get different
  // sentences.
  if (!facts.last_commit) {
    return facts.branch ? "There is no commit to undo: the branch " + *facts.branch + " has no commits yet."
                        : std::string("There is no commit to undo: HEAD names no commit.");
  }
  const LastCommit& last = *facts.last_commit;
  std::string story = "Your last commit " + (facts.branch ? "on " + *facts.branch : std::string("(detached HEAD)")) +
                      " is " + last.oid.substr(0, 7) + " \"" + last.subject + "\".";
  // A root commit ends the story here, because the text below reads the first parent. resolve()
  // tests the same condition through last_commit_droppable() and uses this story as the whole
  // preview, without planning a reset.
  if (last.parents.empty()) {
    return story +
           " It is the first commit, so there is no earlier commit to go back to and a reset cannot undo it. Nothing "
           "was changed.";
  }
  story += " The plan moves " + facts.branch.value_or("HEAD") + " back to its parent " +
           last.parents.front().substr(0, 7) +
           " with a soft reset: only this commit leaves the branch, and its changes stay in your files and staged, "
           "ready to commit again. A checkpoint is kept first, and the commit stays findable in Lost Work.";
  if (last.parents.size() > 1) {
    story += " It is a merge commit: the changes it brought in from its other parent stay staged as well.";
  }
  return story;
}

// The branch a journaled pull moved, from the tip it had before (recorded
// before git ran) to the tip it left; none when it moved no branch.
const git_domain::operations::RefMovement* pull_movement(const git_domain::operations::OperationTransaction& tx) {
  for (const auto& movement : tx.affected_refs) {
    if (!movement.ref.starts_with("refs/heads/")) continue;
    if (movement.before && !movement.before->empty() && movement.after && !movement.after->empty()) return &movement;
    return nullptr;
  }
  return nullptr;
}

// The tip the undo of the last pull goes back to: the one the journal
// recorded for a pull made here, else git's ORIG_HEAD.
std::optional<std::string> pre_pull_tip_of(const RepoFacts& facts) {
  if (facts.last_pull) {
    if (const auto* moved = pull_movement(*facts.last_pull)) return moved->before;
  }
  return facts.pre_pull_tip;
}

// Tells "no parents" from "not known": a root commit gives an empty list, while an id that isn't
// full, a failed command or blank output gives none. gather_facts() needs the difference so that
// it doesn't report a pull as fast-forwarded when git couldn't answer.
std::optional<std::vector<std::string>> parents_of(const git_native_adapter::GitCli& git, const std::string& commit) {
  if (!is_full_commit_id(commit)) return std::nullopt;
  // The id has passed the full-id check, so it can't be read as an option, and the closing "--"
  // keeps git from taking it for a path.
  auto out = git.run_allow_failure({"rev-list", "--parents", "-n", "1", commit, "--"});
  if (!out || !out->success()) return std::nullopt;
  const std::string text = out->text();
  std::vector<std::string> ids;
  for (const std::string_view id : git_domain::text::split(git_domain::text::trim(text), ' ')) {
    if (!id.empty()) ids.emplace_back(id);
  }
  if (ids.empty()) return std::nullopt;
  // rev-list prints the commit itself before its parents: "M A B" for a merge M of A and B becomes
  // the list A, B.
  ids.erase(ids.begin());
  return ids;
}

// How "Undo the last pull" goes back, the way Operation history undoes the
// journaled pull: its reset, or why there is none now, in the user's words.
struct PullUndo {
  Params parameters;
  std::optional<std::string> refusal;
};

// Turns the journal's way back into reset parameters or a refusal. last_pull_route must be set,
// since it is dereferenced unchecked; resolve() tests it before calling.
PullUndo undo_of_journaled_pull(const RepoFacts& facts) {
  using git_domain::operations::UndoKind;
  PullUndo out;
  const auto& route = *facts.last_pull_route;
  if (route.kind == UndoKind::Operation && route.inverse) {
    // A branch that has moved since the pull holds newer work which the recorded reset would drop
    // too, so the reason the caller supplied is shown and the inverse isn't used.
    if (facts.last_pull_moved_since) {
      out.refusal = *facts.last_pull_moved_since + " Nothing was changed.";
      return out;
    }
    out.parameters = route.inverse->parameters;
    return out;
  }
  if (route.kind == UndoKind::Restore) {
    out.refusal =
        "The last pull rebased your commits onto the upstream, so a reset cannot take it back: Operation history "
        "undoes it by putting back the checkpoint it took. Nothing was changed.";
    return out;
  }
  // Reached for every other kind of route, and also for an Operation route that carries no
  // inverse.
  out.refusal = "The last pull moved no branch, so there is nothing to reset. Nothing was changed.";
  return out;
}

}  // namespace

// Normalises the request once, then scores it against each shipped entry and keeps the highest.
// The result is a copy, so the caller may hold it freely; its views lead to the catalogue's
// literals. Text that scores below the threshold everywhere gives none.
std::optional<IntentSpec> classify(std::string_view text) {
  const std::vector<std::string> tokens = score::normalize(text);
  const IntentSpec* best = nullptr;
  double best_score = 0;
  for (const IntentSpec& spec : catalogue::all()) {
    const double s = score::score(tokens, spec);
    if (s < kMatchThreshold) continue;
    // The strict comparison keeps the earlier entry on a tie: with scores 4.0, 5.0 and 5.0 the
    // second entry wins. Using ">=" here would hand ties to the later one.
    if (best == nullptr || s > best_score) {
      best = &spec;
      best_score = s;
    }
  }
  if (best == nullptr) return std::nullopt;
  return *best;
}

std::optional<LastCommit> read_last_commit(const git_native_adapter::GitCli& git) {
  // The ids come first in a fixed form; the subject, written by whoever made
  // the commit, takes the rest whatever it holds.
  auto out = git.run_allow_failure({"log", "-1", "--format=%H %P%x00%s", "HEAD", "--"});
  if (!out || !out->success()) return std::nullopt;
  std::string text = out->text();
  if (text.ends_with('\n')) text.pop_back();
  const std::size_t nul = text.find('\0');
  if (nul == std::string::npos) return std::nullopt;
  LastCommit last;
  for (const std::string_view id : git_domain::text::split(std::string_view(text).substr(0, nul), ' ')) {
    if (id.empty() && !last.oid.empty()) continue;  // a root commit has no parents after the blank
    // Anything but a full id before the NUL rejects the whole answer, so a LastCommit that is
    // returned has an oid of 40 or 64 digits and parents of the same form. The seven-character
    // cuts elsewhere rest on that.
    if (!is_full_commit_id(id)) return std::nullopt;
    if (last.oid.empty()) {
      last.oid = std::string(id);
    } else {
      last.parents.emplace_back(id);
    }
  }
  last.subject = text.substr(nul + 1);
  return last;
}

// Collects what resolve() and explain() need so that neither has to ask git again. It leaves
// last_pull_route and last_pull_moved_since unset: the caller must add them before resolving, or a
// journaled pull is undone through ORIG_HEAD like one made outside.
RepoFacts gather_facts(const git_native_adapter::GitCli& git,
                       std::vector<std::pair<std::string, std::string>> deleted_refs,
                       std::optional<git_domain::operations::OperationTransaction> last_pull) {
  RepoFacts facts;
  facts.deleted_refs = std::move(deleted_refs);
  facts.upstream = repo_reads::upstream_of_current(git);
  // Without an upstream there is nothing to compare with, so ahead and behind keep their 0.
  if (facts.upstream) {
    const auto counts = repo_reads::ahead_behind(git, *facts.upstream);
    facts.ahead = counts.ahead;
    facts.behind = counts.behind;
  }
  const auto dirty = repo_reads::dirty_facts(git);
  facts.staged = dirty.staged;
  facts.unstaged = dirty.unstaged;
  facts.conflicted = dirty.conflicted;
  facts.operation_in_progress = repo_reads::operation_in_progress(git);
  facts.pre_pull_tip = repo_reads::rev_parse(git, std::string(git_domain::git_markers::kOrigHead.name));
  facts.branch = repo_reads::current_branch(git);
  facts.last_commit = read_last_commit(git);
  facts.last_pull = std::move(last_pull);
  // A merge leaves a commit whose first parent is the tip before the pull;
  // a fast-forward leaves one of the upstream's own commits.
  if (facts.last_pull) {
    // The movement is looked up in facts.last_pull because the argument has been moved from by
    // now.
    if (const auto* moved = pull_movement(*facts.last_pull)) {
      const auto parents = parents_of(git, *moved->after);
      // With tip A before the pull, a new tip whose parents are A and B gives true, while a new
      // tip with the single parent A gives false. If the parents can't be read the field stays
      // empty, and explain() falls back to its neutral wording.
      if (parents) facts.pull_merged = parents->size() > 1 && parents->front() == *moved->before;
    }
  }
  return facts;
}

// Keeps the order of the events, so newest first in gives newest first out, and resolve() takes
// the front one. A ref deleted twice appears twice. Movements without a before value are passed
// over, since they hold no commit to recreate the ref at.
std::vector<std::pair<std::string, std::string>> deleted_refs_from(
    const std::vector<git_domain::flight::FlightEvent>& events) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& event : events) {
    if (event.type != git_domain::flight::FlightEventType::RefChange) continue;
    if (event.title.find("deleted") == std::string::npos) continue;
    for (const auto& move : event.ref_movements) {
      if (!move.before) continue;
      out.emplace_back(move.ref, *move.before);
      // One pair per event at most, even when the event moved several refs.
      break;
    }
  }
  return out;
}

std::optional<std::string> extract_oid(std::string_view text) {
  // Works on a copy of each view, trimmed from both ends: "(abc1234)," becomes "abc1234", while
  // "commit:" shrinks to "c" and fails the length test. Characters inside a word aren't removed,
  // so one that is not hexadecimal there rejects the word.
  for (std::string_view word : words_of(text)) {
    while (!word.empty() && !is_hex_digit(word.front())) word.remove_prefix(1);
    while (!word.empty() && !is_hex_digit(word.back())) word.remove_suffix(1);
    if (word.size() >= 7 && word.size() <= 40 && git_domain::text::is_hex(word)) return std::string(word);
  }
  return std::nullopt;
}

// Takes the first usable word and ignores the rest: "combine the last 3 commits" gives 3. The
// upper limit keeps a stray large number from becoming a far-reaching HEAD~n in resolve().
std::optional<std::uint32_t> extract_count(std::string_view text) {
  static constexpr std::array<std::string_view, 9> kWords{"two", "three", "four", "five", "six",
                                                          "seven", "eight", "nine", "ten"};
  for (std::string_view word : words_of(text)) {
    if (const auto n = repo_reads::parse_unsigned(word, std::numeric_limits<std::uint32_t>::max())) {
      if (*n >= 1 && *n <= 50) return static_cast<std::uint32_t>(*n);
      // A number outside 1 to 50 doesn't end the search: in "60 or 4" the 60 is passed over and 4
      // is returned.
      continue;
    }
    for (std::size_t i = 0; i < kWords.size(); ++i) {
      // The list starts at "two", so the value is the index plus 2: "five" is at index 3 and gives
      // 5.
      if (word == kWords[i]) return static_cast<std::uint32_t>(i + 2);
    }
  }
  return std::nullopt;
}

// Fills a preview without calling the planning function. The risk is the caller's, not the
// entry's, because an intent that normally changes something may end here with only a question or
// a refusal. The operation type is still the entry's, so it alone doesn't tell that there is
// something to run.
OperationPreview informational_preview(const IntentSpec& spec, std::string summary, RiskLevel risk) {
  OperationPreview p;
  p.intent = std::string(spec.utterance);
  p.operation_type = spec.operation_type;
  p.risk_level = risk;
  p.summary = std::move(summary);
  p.working_tree_implication = "Nothing changes: this is an explanation, not an operation.";
  p.checkpoint_scope = "No checkpoint (informational)";
  p.rollback_plan = RollbackPlan{};
  p.simulation_confidence = SimulationConfidence::Deterministic;
  p.confidence = Confidence::Confirmed;
  return p;
}

// Picks the wording by id and falls back to the entry's title for ids without a text of their own.
// It reads the parameters only to name a recovered branch; the rest comes from the facts.
// resolve() calls it whichever preview it chose.
std::string explain(const IntentSpec& spec, const Params& parameters, const RepoFacts& facts) {
  const std::string_view id = spec.id;
  if (id == "undo-pull") {
    const auto recorded = pre_pull_tip_of(facts);
    const std::string tip = recorded ? recorded->substr(0, 7) : "(none)";
    // Without the journal's record, HEAD still at a merge of ORIG_HEAD tells
    // a merge; nothing tells a fast-forward.
    std::optional<bool> merged = facts.pull_merged;
    if (!merged && !facts.last_pull && facts.last_commit && facts.pre_pull_tip) {
      const auto& parents = facts.last_commit->parents;
      if (parents.size() > 1 && parents.front() == *facts.pre_pull_tip) merged = true;
    }
    // Three outcomes: unknown, merge and fast-forward. The unset case must be tested first, since
    // reading the value of an empty optional is undefined.
    const std::string_view moved = !merged    ? "The pull moved your tip."
                                   : *merged ? "The pull moved your tip to the merge result."
                                             : "The pull fast-forwarded your tip to the upstream's commits.";
    return std::string(moved) +
           " The plan resets the branch to the recorded pre-pull tip (" + tip +
           "), keeping your local changes and a checkpoint of the current state first.";
  }
  if (id == "recover-deleted-branch") {
    // The name is absent when resolve() found no deleted ref and asked for one, which is when
    // "(pick one)" appears.
    return "I found the deleted branch " + param_or(parameters, "name", "(pick one)") +
           " in the reflog/flight record. The plan recreates it at its last recorded tip: nothing is overwritten.";
  }
  if (id == "wrong-branch") {
    return "The plan preserves the misplaced commit on a recovery branch at the current tip. Follow-up (separate "
           "preview): reset the wrong branch back to its upstream.";
  }
  if (id == "clean-safely") {
    return "The plan lists untracked files separately from ignored ones and REQUIRES a safety capsule before anything "
           "is deleted. You can restore everything afterwards.";
  }
  if (id == "combine-commits") {
    return "The plan squash-combines the commits into one new commit. The old commits stay recoverable via the "
           "checkpoint and reflog.";
  }
  if (id == "update-no-merge") {
    return "The plan fetches and rebases your commits onto the upstream: linear history, no merge commit. Conflicts "
           "pause with a clear recovery path.";
  }
  if (id == "save-work-safely") {
    return "The plan stashes all current changes (including untracked files): your worktree becomes clean and "
           "everything stays recoverable from the stash.";
  }
  if (id == "move-to-worktree") {
    return "The plan registers a new linked worktree for the current branch: uncommitted changes can then be moved "
           "over cleanly.";
  }
  if (id == "bring-from-branch") {
    return "The plan cherry-picks the chosen commit onto the current branch as a new commit: the source branch is "
           "untouched.";
  }
  if (id == "restore-staged-only") {
    return "The plan restores the staged versions of your files. Unstaged changes on other paths stay as they are.";
  }
  if (id == "undo-last-commit") return undo_last_commit_story(facts);
  if (id == "push-branch-upstream") {
    return "The plan sends your local commits to the branch's upstream. Nothing on the remote is overwritten: if the "
           "upstream has moved ahead, the preview marks the push non-fast-forward and you integrate that side first.";
  }
  return std::string(spec.title);
}

// Works in three steps: derive the parameters, noting open questions or a refusal; choose a
// preview; then assemble the answer. Only the last preview branch calls the planning function, so
// questions, refusals and explanations never reach it. A request without a match is a success
// holding an empty optional, not an error.
Result<std::optional<IntentResolution>> resolve(const git_native_adapter::GitCli& /*git*/, std::string_view text,
                                                const RepoFacts& facts, const PlanFunction& plan) {
  const auto chosen = classify(text);
  if (!chosen) return std::optional<IntentResolution>{};
  const IntentSpec& spec = *chosen;
  const std::string_view id = spec.id;

  Params params;
  std::vector<MissingParameter> missing;
  std::optional<std::string> refusal;
  if (id == "wrong-branch") {
    params["name"] = "kovra/recovery-wrong-branch";
  } else if (id == "undo-pull" && facts.last_pull && facts.last_pull_route) {
    // The same reset Operation history offers, refused as it refuses it
    // when the branch has moved since the pull.
    auto undo = undo_of_journaled_pull(facts);
    // After a refusal these parameters are empty, so the resolution carries no reset target that
    // could still be applied.
    params = std::move(undo.parameters);
    refusal = std::move(undo.refusal);
  } else if (id == "undo-pull") {
    // A pull made outside the program: git's ORIG_HEAD, with the reset
    // that keeps local changes.
    params["mode"] = "keep";
    if (facts.pre_pull_tip) {
      params["target"] = *facts.pre_pull_tip;
    } else {
      missing.push_back({"target", git_domain::text::textf("No pre-pull tip ({}) found. Which commit should we reset to?",
                                                           git_domain::git_markers::kOrigHead.name)});
    }
  } else if (id == "recover-deleted-branch") {
    if (!facts.deleted_refs.empty()) {
      // Only the newest deletion is considered. "refs/heads/topic" becomes "topic", because the
      // parameter takes the short branch name; a ref outside refs/heads keeps its full name.
      std::string name = facts.deleted_refs.front().first;
      if (name.starts_with("refs/heads/")) name.erase(0, std::string_view("refs/heads/").size());
      params["name"] = std::move(name);
      params["startPoint"] = facts.deleted_refs.front().second;
    } else {
      missing.push_back({"branchName",
                         "Which branch should be recovered? (No recent deletion found in reflog or the flight "
                         "recorder.)"});
    }
  } else if (id == "save-work-safely") {
    params["message"] = "kovra: safe stash";
    params["includeUntracked"] = "true";
  } else if (id == "move-to-worktree") {
    params["path"] = "../kovra-worktree";
  } else if (id == "update-no-merge") {
    params["mode"] = "rebase";
  } else if (id == "bring-from-branch") {
    if (auto oid = extract_oid(text)) {
      params["oids"] = std::move(*oid);
    } else {
      missing.push_back({"oid", "Which commit should be brought over? (paste its id or pick from the graph)"});
    }
  } else if (id == "combine-commits") {
    if (auto count = extract_count(text)) {
      // The commit named here is the one the combined commits sit on, and isn't itself combined: a
      // count of 3 gives HEAD~3, covering HEAD, HEAD~1 and HEAD~2.
      params["onto"] = "HEAD~" + std::to_string(*count);
    } else {
      missing.push_back({"onto", "Combine how many commits? (e.g. \"combine the last 3 commits\")"});
    }
  } else if (id == "undo-last-commit") {
    // Exactly one commit: the branch goes to the first parent HEAD has now,
    // and a soft reset keeps the index and every file as they are.
    if (last_commit_droppable(facts)) {
      params["mode"] = "soft";
      params["target"] = facts.last_commit->parents.front();
    }
  } else if (id == "restore-staged-only") {
    if (facts.staged == 0) {
      missing.push_back({"paths", "Nothing is staged right now. Which files should be restored?"});
    } else {
      params["staged"] = "true";
      params["paths"] = ".";
    }
  }

  OperationPreview preview;
  // The order of these branches matters. Open questions come first and a refusal next, both ahead
  // of the planning branch at the end, so an operation isn't planned with a target missing or
  // against a refusal.
  if (!missing.empty()) {
    std::vector<std::string> prompts;
    for (const auto& m : missing) prompts.push_back(m.prompt);
    preview = informational_preview(
        spec, "I need one more detail before I can plan this safely: " + join(prompts, " "), RiskLevel::Informational);
  } else if (refusal) {
    preview = informational_preview(spec, *refusal, RiskLevel::Informational);
  } else if (id == "remove-secret") {
    preview = informational_preview(
        spec,
        "History rewriting to remove a secret or large file is intentionally NOT automated: it rewrites published "
        "history and needs the expert guided flow (manual filter with checkpoint, then lease-protected force push). "
        "No command was run.",
        RiskLevel::Blocked);
    // Replaces the default sentence set by informational_preview(), so this has to come after that
    // call.
    preview.working_tree_implication = "Nothing was executed.";
    preview.provider_policy_warnings = {
        "Manual guided cleanup (expert flow) is required for history rewrites, with checkpoint and lease-protected "
        "push."};
  } else if (id == "undo-last-commit" && !last_commit_droppable(facts)) {
    preview = informational_preview(spec, undo_last_commit_story(facts), RiskLevel::Informational);
  } else if (id == "find-yesterday") {
    preview = informational_preview(
        spec,
        "The Lost Work explorer finds unreachable commits from reflogs, the flight recorder, and capsules. " +
            std::to_string(facts.deleted_refs.size()) +
            " recently-lost ref tip(s) are visible right now. Open Doctor \u2192 Lost Work to preview and recover them "
            "to a new branch (never overwriting anything).",
        RiskLevel::Informational);
  } else if (id == "why-ahead-behind") {
    preview = informational_preview(
        spec,
        "Your branch is " + std::to_string(facts.ahead) + " ahead and " + std::to_string(facts.behind) + " behind " +
            facts.upstream.value_or("its upstream") +
            ". You have local commits the upstream does not, and it has commits you do not. Integrate one side "
            "(rebase keeps history linear) and both numbers resolve.",
        RiskLevel::Informational);
  } else if (id == "why-cant-switch") {
    // Gathers the blockers in a fixed order. With 2 conflicted files and a merge under way the
    // text reads "2 conflicted file(s), an operation is in progress (merge/rebase)". Staged files
    // aren't counted here.
    std::vector<std::string> blockers;
    if (facts.conflicted != 0) blockers.push_back(std::to_string(facts.conflicted) + " conflicted file(s)");
    if (facts.unstaged != 0) {
      blockers.push_back(std::to_string(facts.unstaged) + " modified file(s) that checkout would overwrite");
    }
    if (facts.operation_in_progress) blockers.emplace_back("an operation is in progress (merge/rebase)");
    preview = informational_preview(
        spec,
        blockers.empty() ? std::string("Nothing blocks switching right now. If it failed earlier, the most likely "
                                       "cause was a lock or a branch checkout in another worktree.")
                         : "Switching is blocked by: " + join(blockers, ", ") +
                               ". Commit, stash, or resolve these first.",
        RiskLevel::Informational);
  } else {
    // Reached by the intents that propose an operation. "clean-safely" and "push-branch-upstream"
    // set no parameters above, so they arrive with an empty map and the planning function must
    // cope with that. On an error the function returns here, before a resolution is built.
    KVR_TRY(preview, plan(spec.operation_type, params));
  }

  IntentResolution resolution;
  resolution.intent_id = std::string(spec.id);
  resolution.missing_parameters = std::move(missing);
  // The explanation has to be built before the next line moves the parameters away; swapped, a
  // recovered branch would lose its name in the text.
  resolution.plain_language_explanation = explain(spec, params, facts);
  resolution.parameters = std::move(params);
  resolution.preview = std::move(preview);
  return std::optional<IntentResolution>{std::move(resolution)};
}

}  // namespace intent_engine
