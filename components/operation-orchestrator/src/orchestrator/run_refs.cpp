/*
 * Works out which refs a run of git commands made and which it may have moved, so that a rollback
 * can delete the first and judge the second. After a step, the recorder widens its scope with the
 * moves the command declares, gathers new names from the command and git's transfer report, and
 * matches them, with the planned names, against a fresh ref listing. Matches and their ids build
 * up in one map, which is handed over with a copy of the scope. A separate comparison of two ref
 * snapshots yields what an operation left.
 */
#include "run_refs.hpp"

#include <algorithm>

#include "git_native_adapter/git_cli.hpp"

namespace operation_orchestrator::exec {

std::vector<std::string> announced_new_refs(std::string_view report) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < report.size()) {
    std::size_t end = report.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = report.size();
    const std::string_view line = report.substr(start, end - start);
    start = end + 1;
    // For " * [new branch] topic -> origin/topic" the tag is found first, then the arrow after it,
    // and the four characters of " -> " are skipped to leave "origin/topic".
    const std::size_t tag = line.find("[new ");
    if (tag == std::string_view::npos) continue;
    const std::size_t arrow = line.find(" -> ", tag);
    if (arrow == std::string_view::npos) continue;
    std::string_view name = line.substr(arrow + 4);
    // A trailing note ("  (reason)") follows the name on some lines.
    name = name.substr(0, name.find(' '));
    if (!name.empty()) out.emplace_back(name);
  }
  return out;
}

RefScope::RefScope(std::optional<std::string> head_ref) {
  if (head_ref && head_ref->starts_with("refs/")) heads_.insert(*head_ref);
}

void RefScope::add_command(const commands::RefMoves& moves) {
  any_ = any_ || moves.any;
  moves_head_ = moves_head_ || moves.moves_head;
  names_.insert(moves.names.begin(), moves.names.end());
  prefixes_.insert(moves.prefixes.begin(), moves.prefixes.end());
  heads_.insert(moves.heads.begin(), moves.heads.end());
}

bool RefScope::contains(const std::string& name) const {
  if (any_ || names_.contains(name) || (moves_head_ && heads_.contains(name))) return true;
  return std::ranges::any_of(prefixes_, [&](const std::string& prefix) { return name.starts_with(prefix); });
}

RunRefRecorder::RunRefRecorder(std::vector<std::string> planned_new, std::optional<std::string> head_ref)
    : scope_(std::move(head_ref)), exact_(planned_new.begin(), planned_new.end()) {}

restore::RunRecord RunRefRecorder::record() const {
  restore::RunRecord out;
  out.created = created_;
  // The predicate owns a copy of the scope, so it stays valid after the recorder is gone and does
  // not see steps added later.
  out.may_have_moved = [scope = scope_](const std::string& name) { return scope.contains(name); };
  return out;
}

void RunRefRecorder::after_step(const repo_reads::GitCli& git, const commands::RefMoves& moves,
                                std::string_view transfer_report) {
  // Done before either early return, so the scope covers this step even when no ref was made or
  // the listing fails.
  scope_.add_command(moves);
  exact_.insert(moves.created.begin(), moves.created.end());
  for (auto& name : announced_new_refs(transfer_report)) announced_.insert(std::move(name));
  if (exact_.empty() && announced_.empty()) return;

  auto listed = git.run_allow_failure({"for-each-ref", "--format=%(refname)%00%(objectname)"});
  if (!listed || !listed->success()) return;  // nothing learnt: nothing of this step is deleted later
  std::map<std::string, std::string> now;
  const std::string& text = listed->stdout;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    const std::size_t nul = line.find('\0');
    if (nul == std::string::npos) continue;
    now.emplace(line.substr(0, nul), line.substr(nul + 1));
  }
  // Made and then removed again by the run: nothing left to delete.
  std::erase_if(created_, [&](const auto& entry) { return !now.contains(entry.first); });
  for (const auto& [name, oid] : now) {
    bool ours = exact_.contains(name) || created_.contains(name);
    // An entry ending in a slash stands for a whole folder of refs: "refs/x/" claims "refs/x/a".
    // Other entries must match the full name.
    for (const std::string& prefix : exact_) {
      if (ours) break;
      ours = prefix.ends_with('/') && name.starts_with(prefix);
    }
    // A transfer makes remote-tracking refs and tags here, nothing else.
    const bool transfer_kind = name.starts_with("refs/remotes/") || name.starts_with("refs/tags/");
    for (const std::string& shown : announced_) {
      if (ours || !transfer_kind) break;
      // The slash test keeps matches on whole path parts: "origin/topic" fits
      // "refs/remotes/origin/topic" but "topic" does not fit "refs/tags/my-topic". The size test
      // comes first so the index cannot go below zero.
      ours = name.size() > shown.size() && name.ends_with(shown) && name[name.size() - shown.size() - 1] == '/';
    }
    if (ours) created_[name] = oid;
  }
}

std::map<std::string, std::optional<std::string>> result_refs(const std::map<std::string, std::string>& before,
                                                              const std::map<std::string, std::string>& after) {
  std::map<std::string, std::optional<std::string>> out;
  for (const auto& [name, oid] : after) {
    const auto was = before.find(name);
    if (was == before.end() || was->second != oid) out[name] = oid;
  }
  // The first loop sees new and changed refs; deleted ones appear in the older snapshot alone and
  // are noted with no value.
  for (const auto& [name, oid] : before) {
    if (!after.contains(name)) out[name] = std::nullopt;
  }
  return out;
}

}  // namespace operation_orchestrator::exec
