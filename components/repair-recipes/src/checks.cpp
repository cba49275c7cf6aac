// What a recipe needs before it runs and what must hold after it, judged on
// captured evidence; and the binding of a recovery's branch name and tip.

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "git_domain/git_layout.hpp"
#include "git_domain/git_markers.hpp"
#include "git_domain/fill.hpp"
#include "git_domain/text.hpp"
#include "repair_recipes/runner.hpp"

namespace git_layout = git_domain::git_layout;
namespace git_markers = git_domain::git_markers;

namespace repair_engine::runner {

namespace {

using evidence::EvidencePack;

// Compares full ref names, so "refs/heads/topic" is found but the short name "topic" is not.
bool has_ref(const EvidencePack& ev, std::string_view name) {
  return std::any_of(ev.refs.begin(), ev.refs.end(), [&](const auto& ref) { return ref.name == name; });
}

// The content is compared as text, so an abbreviated object id does not match.
bool has_ref_at(const EvidencePack& ev, std::string_view name, std::string_view oid) {
  return std::any_of(ev.refs.begin(), ev.refs.end(),
                     [&](const auto& ref) { return ref.name == name && ref.content == oid; });
}

bool contains(const std::vector<std::string>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// The index file is missing, lacks its signature, fails its checksum, was
// cut short, or git could not read it.
bool index_unreadable(const EvidencePack& ev) {
  const auto& index = ev.index;
  if (!index.present) return true;
  // A signature that could not be judged counts as a bad one, unlike the checksum below.
  if (!index.signature_ok.value_or(false)) return true;
  // Comparing the optional with false matches only a checksum known to be wrong; an absent result
  // is not held against the index.
  if (index.checksum_ok == false) return true;
  const bool damaged = index.truncated || (index.version && *index.version == 0);
  return damaged || index.status_error.has_value();
}

}  // namespace

// Keeps the order of the reflog tips, which matters because evaluate_preconditions and
// bound_branch both take the first entry. Once a branch has been recreated it drops out of this
// list.
std::vector<evidence::TextPair> deleted_branch_candidates(const EvidencePack& ev) {
  std::vector<evidence::TextPair> out;
  for (const auto& [name, tip] : ev.reflog_tips) {
    if (!has_ref(ev, name)) out.emplace_back(name, tip);
  }
  return out;
}

// Picks the checks by recipe id and judges them on the given evidence alone, without running git.
// The results keep the order of the recipe's texts, and a failed check does not stop the later
// ones.
std::vector<Check> evaluate_preconditions(const repair_recipes::RepairRecipeDef& recipe, const EvidencePack& ev,
                                          const std::optional<FlightCapture>& flight) {
  const std::string& id = recipe.id;
  if (id == "repair-index-rebuild") {
    // A branch without commits has no object id, but HEAD still holds text such as "ref:
    // refs/heads/main". Non-empty content is therefore enough for the empty repository case.
    const bool head_ok = ev.head_oid.has_value() || (ev.head_content && !ev.head_content->empty());
    return {{"The index is unreadable or fails its checksum", index_unreadable(ev)},
            {"HEAD resolves to a commit (or the repo is empty)", head_ok},
            {"No merge/rebase is in progress", ev.op_markers.empty() && !ev.rebase_dir}};
  }
  if (id == "stale-lock-quarantine") {
    return {{"The lock file exists", !ev.locks.empty()},
            {"No git process works in this repository", !ev.live_git_process}};
  }
  if (id == "interrupted-merge-recovery") {
    return {{git_domain::text::textf("{} exists (merge in progress)", git_markers::kMergeHead.name),
             contains(ev.op_markers, git_markers::kMergeHead.name)}};
  }
  if (id == "interrupted-rebase-recovery") {
    return {{git_domain::text::textf("{}/ or {}/ state exists", git_markers::kRebaseMerge.name, git_markers::kRebaseApply.name),
             ev.rebase_dir.has_value()}};
  }
  if (id == "deleted-branch-recovery") {
    const auto candidates = deleted_branch_candidates(ev);
    std::optional<std::string> name;
    // The flight capture takes precedence over the reflog. A candidate has no existing ref by
    // definition, so the name check below can fail only for a name that came from the flight
    // capture.
    if (flight) {
      name = flight->first;
    } else if (!candidates.empty()) {
      name = candidates.front().first;
    }
    // Asks only whether a tip is on record; the object itself is looked at by the recipe's first
    // step. With no name at all the second check passes, but the first one already fails.
    return {{"The tip oid is known (reflog or flight event) and verifies", flight.has_value() || !candidates.empty()},
            {"No branch with the same name currently exists", !name || !has_ref(ev, *name)}};
  }
  if (id == "detached-head-preservation") {
    return {{"HEAD is detached", ev.head_detached},
            {"The detached tip has commits not reachable from any branch", !ev.unanchored_commits.empty()}};
  }
  if (id == "moved-worktree-repair") {
    // One missing path among the registered worktrees is enough to satisfy this.
    const bool moved = std::any_of(ev.worktrees.begin(), ev.worktrees.end(), [](const auto& w) { return !w.exists; });
    return {{"A registered worktree's recorded path no longer exists", moved}};
  }
  if (id == "invalid-upstream-repair") {
    const bool broken =
        std::any_of(ev.upstreams.begin(), ev.upstreams.end(), [](const auto& u) { return !u.resolves; });
    return {{"The configured upstream does not resolve", broken}};
  }
  // The ids of the catalogue are all handled above. Any other id gets its own texts back marked
  // true without a look at the evidence, so a new recipe needs its own branch here to be checked.
  std::vector<Check> out;
  for (const auto& text : recipe.preconditions) out.emplace_back(text, true);
  return out;
}

std::vector<git_domain::operations::Precondition> as_preconditions(const std::vector<Check>& checks) {
  std::vector<git_domain::operations::Precondition> out;
  out.reserve(checks.size());
  for (const auto& [text, satisfied] : checks) out.push_back({text, satisfied});
  return out;
}

// Judges the repository as it is now, on a capture of its own, so it must run after the last step.
// Checks that compare with the earlier state fail when before is null, and an id without a branch
// below gives an empty list.
std::vector<Check> verify_postconditions(const git_native_adapter::GitCli& git,
                                         const repair_recipes::RepairRecipeDef& recipe,
                                         const std::optional<FlightCapture>& recovered, const EvidencePack* before,
                                         const std::vector<std::string>& created_refs) {
  const EvidencePack ev = evidence::capture(git, false);
  const std::string& id = recipe.id;
  const bool status_ok = !ev.status_capture_error.has_value();
  const bool no_conflicts = ev.conflicted_paths.empty();
  // Refs as (name, content), leaving out the application's own bookkeeping
  // refs and the given names.
  auto ref_map = [](const EvidencePack& pack, const std::vector<std::string>& skip) {
    // Collecting into a map makes the comparison independent of the order in which refs were
    // captured. Refs under refs/kovra/ are left out because recipes create recovery refs there,
    // which would otherwise look like an unwanted change.
    std::map<std::string, std::string> out;
    for (const auto& ref : pack.refs) {
      if (ref.name.starts_with("refs/kovra/") || contains(skip, ref.name)) continue;
      out[ref.name] = ref.content;
    }
    return out;
  };
  std::vector<Check> checks;
  if (id == "repair-index-rebuild") {
    // Here an absent checksum result passes, as it does in index_unreadable; only a known mismatch
    // fails.
    checks = {{"git status parses the new index", !ev.index.status_error.has_value()},
              {"Checksum of the rebuilt index verifies", ev.index.checksum_ok != false}};
  } else if (id == "stale-lock-quarantine") {
    checks = {{"The lock file is gone from the git dir", ev.locks.empty()},
              {"The previously blocked operation can proceed (status parses)", status_ok}};
  } else if (id == "interrupted-merge-recovery") {
    checks = {{"No merge markers remain", !contains(ev.op_markers, git_markers::kMergeHead.name)},
              {"HEAD equals the pre-repair tip", before != nullptr && before->head_oid && ev.head_oid == before->head_oid},
              {"Status parses with no conflicted entries", no_conflicts}};
  } else if (id == "interrupted-rebase-recovery") {
    checks = {{"No rebase state remains", !ev.rebase_dir.has_value()},
              {"HEAD resolves and the branch is attached", ev.head_oid.has_value() && !ev.head_detached},
              {"Status parses with no conflicted entries", no_conflicts}};
  } else if (id == "deleted-branch-recovery") {
    // The recreated branch is no longer a deleted-branch candidate, so the
    // check looks for the branch the run recreated, at the tip it verified.
    bool exists = false;
    std::vector<std::string> skip;
    if (recovered) {
      exists = has_ref_at(ev, recovered->first, recovered->second);
      // The recreated branch is missing before the run and present after it, so its name is left
      // out on both sides. Any other ref added, removed or moved still fails the comparison.
      skip.push_back(recovered->first);
    } else {
      const auto candidates = deleted_branch_candidates(ev);
      exists = !candidates.empty() && has_ref_at(ev, candidates.front().first, candidates.front().second);
    }
    checks = {{"The branch exists at the verified tip", exists},
              {"No other ref was modified", before != nullptr && ref_map(*before, skip) == ref_map(ev, skip)}};
  } else if (id == "detached-head-preservation") {
    // Uses the ref the run reports as created last, not the name in the catalogue, and expects it
    // at the commit HEAD had before the run.
    const bool anchored = before != nullptr && before->head_oid && !created_refs.empty() &&
                          has_ref_at(ev, created_refs.back(), *before->head_oid);
    // Both the raw content and the resolved commit must match, and HEAD must still be detached, so
    // checking out the new branch at the same commit would fail.
    const bool head_kept = before != nullptr && before->head_content == ev.head_content &&
                           before->head_oid == ev.head_oid && ev.head_detached;
    checks = {{"The recovery branch exists at the detached tip", anchored},
              {"HEAD content and position are unchanged", head_kept}};
  } else if (id == "moved-worktree-repair") {
    const bool all_exist = std::all_of(ev.worktrees.begin(), ev.worktrees.end(), [](const auto& w) { return w.exists; });
    checks = {{"`git worktree list` shows consistent, existing paths", all_exist}};
  } else if (id == "invalid-upstream-repair") {
    // Covers the upstreams of all captured branches, so one that is still broken on another branch
    // fails the check. With no upstreams left the check passes.
    const bool all_resolve =
        std::all_of(ev.upstreams.begin(), ev.upstreams.end(), [](const auto& u) { return u.resolves; });
    checks = {{"Status parses without upstream errors", status_ok},
              {"The invalid upstream mapping is cleared", all_resolve},
              {"The branch itself is unchanged", before != nullptr && ref_map(*before, {}) == ref_map(ev, {})}};
  }
  return checks;
}

// Entries outside refs/heads/ are skipped. The prefix has 11 characters, so "refs/heads/topic"
// gives "topic", the form git branch expects.
std::vector<std::string> branches_with_invalid_upstream(const EvidencePack& ev) {
  std::vector<std::string> out;
  for (const auto& upstream : ev.upstreams) {
    if (upstream.resolves || !upstream.branch.starts_with("refs/heads/")) continue;
    out.push_back(upstream.branch.substr(11));
  }
  return out;
}

namespace {

// The text of a small regular file reached without following a link.
std::optional<std::string> small_file(const std::filesystem::path& path) {
  // lstat describes the link itself, so a symbolic link is not a regular file here and is refused.
  // Files above 65536 bytes are refused as well, since the pointer files read with this hold a
  // single path.
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > 64 * 1024) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// canonical fails for a path that does not exist, and then the path is only tidied as text. Both
// sides of a comparison go through this, so two spellings of one existing folder, for example
// through a link, come out equal.
std::filesystem::path canonical_or_same(const std::filesystem::path& p) {
  std::error_code ec;
  auto c = std::filesystem::canonical(p, ec);
  return ec ? p.lexically_normal() : c;
}

}  // namespace

std::vector<std::filesystem::path> moved_worktree_locations(const std::filesystem::path& common_git_dir,
                                                            const std::filesystem::path& main_work_tree) {
  namespace fs = std::filesystem;
  // The limit applies to each searched folder separately, which bounds the time spent in a very
  // large one: the entry after the 4000th ends the search there.
  constexpr std::size_t kEntriesLooked = 4000;
  std::vector<fs::path> found;
  std::error_code ec;
  // A repository without linked worktrees has no such folder; opening it then sets the error code
  // and the result is empty.
  for (fs::directory_iterator it(git_layout::worktrees(common_git_dir), ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    const fs::path registration = it->path();
    auto gitdir = small_file(git_layout::registration_gitdir(registration));
    if (!gitdir) continue;
    fs::path recorded(std::string(git_domain::text::trim(*gitdir)));
    // The registration records the worktree's .git file, so "/src/wt/.git" becomes "/src/wt", the
    // folder whose existence is tested next.
    if (recorded.filename() == ".git") recorded = recorded.parent_path();
    if (fs::exists(recorded, ec)) continue;
    const fs::path wanted = canonical_or_same(registration);
    // Only the direct entries of these folders are looked at, so a worktree moved deeper than that
    // is not found. The old neighbourhood comes first, and the first match ends the search for
    // this registration.
    std::vector<fs::path> places{recorded.parent_path(), main_work_tree.parent_path(), main_work_tree};
    bool matched = false;
    for (const auto& place : places) {
      std::size_t looked = 0;
      std::error_code walk;
      for (fs::directory_iterator entry(place, walk); !walk && entry != fs::directory_iterator() && !matched;
           entry.increment(walk)) {
        if (++looked > kEntriesLooked) break;
        auto link = small_file(git_layout::dot_git(entry->path()));
        if (!link) continue;
        auto text = git_domain::text::trim(*link);
        if (!text.starts_with("gitdir:")) continue;
        fs::path target(std::string(git_domain::text::trim(text.substr(7))));
        // Git also accepts a relative path in a .git file, counted from the folder that holds the
        // file, so it is resolved there and not against the process's current directory.
        if (target.is_relative()) target = entry->path() / target;
        if (canonical_or_same(target) != wanted) continue;
        found.push_back(entry->path());
        matched = true;
      }
      if (matched) break;
    }
  }
  return found;
}

// Walks the tree with an explicit stack instead of recursion and reads metadata only, no file
// contents. Two results can be compared directly, provided both were taken from the same root.
std::vector<std::string> work_tree_fingerprint(const std::filesystem::path& work_tree) {
  namespace fs = std::filesystem;
  std::vector<std::string> out;
  std::vector<fs::path> stack{work_tree};
  while (!stack.empty()) {
    const fs::path folder = std::move(stack.back());
    stack.pop_back();
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
      const fs::path path = it->path();
      // Only the .git entry at the top is skipped; one in a nested folder is recorded like any
      // other path.
      if (folder == work_tree && path.filename() == ".git") continue;
      struct stat st {};
      if (::lstat(path.c_str(), &st) != 0) continue;
      // Because lstat does not follow links, a link to a folder is recorded but not entered, which
      // keeps the walk inside the tree and free of loops.
      if (S_ISDIR(st.st_mode)) stack.push_back(path);
      // Seconds and nanoseconds are joined without padding: 5 s and 70 ns give "5.70". That is
      // enough to tell times apart, but it is not a decimal number.
      out.push_back(path.lexically_relative(work_tree).string() + "\t" + std::to_string(st.st_mode) + "\t" +
                    std::to_string(st.st_size) + "\t" + std::to_string(st.st_mtim.tv_sec) + "." +
                    std::to_string(st.st_mtim.tv_nsec));
    }
  }
  // Directory order is unspecified, so without sorting an untouched tree could give two different
  // lists.
  std::sort(out.begin(), out.end());
  return out;
}

// Values from the context win. The fallback is the same first candidate that
// evaluate_preconditions judges, so check and run mean the same branch when there is no flight
// capture.
std::pair<std::optional<std::string>, std::optional<std::string>> bound_branch(const RunContext& context,
                                                                               const EvidencePack& ev) {
  const auto candidates = deleted_branch_candidates(ev);
  std::optional<std::string> name = context.flight_ref;
  if (!name && !candidates.empty()) name = candidates.front().first;
  std::optional<std::string> tip = context.flight_tip;
  if (!tip && !candidates.empty()) tip = candidates.front().second;
  return {std::move(name), std::move(tip)};
}

// Only an argument that equals a placeholder as a whole is replaced. When the value is absent the
// placeholder passes through unchanged, so the caller has to make sure that name and tip are bound
// before git gets the result.
std::vector<std::string> bind_argv(const std::vector<std::string>& args, const std::optional<std::string>& name,
                                   const std::optional<std::string>& tip) {
  constexpr std::string_view kHeads = "refs/heads/";
  std::vector<std::string> out;
  out.reserve(args.size());
  for (const auto& arg : args) {
    if (arg == repair_recipes::kNamePlaceholder && name) {
      // git branch adds refs/heads/ itself, so "refs/heads/topic" must be passed as "topic" or the
      // new ref would be nested under a second prefix. The size test keeps a bare "refs/heads/"
      // from turning into an empty argument.
      if (name->size() > kHeads.size() && name->starts_with(kHeads)) {
        out.push_back(name->substr(kHeads.size()));
      } else {
        out.push_back(*name);
      }
    } else if (arg == repair_recipes::kTipPlaceholder && tip) {
      out.push_back(*tip);
    } else {
      out.push_back(arg);
    }
  }
  return out;
}

}  // namespace repair_engine::runner
