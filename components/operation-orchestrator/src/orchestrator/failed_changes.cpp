/*
 * Finds what a run did to the repository by comparing a reading taken before its commands with one
 * taken after. Ref moves come first, because the stash entry and the remote's side are derived
 * from them; HEAD, the index, the configuration, the sparse-checkout definition, linked worktrees
 * and markers follow. Differences become lines of text, and those a checkpoint cannot restore are
 * copied to a second list. Names are compared as sorted lists, so both readings must supply them
 * in order.
 */
#include "failed_changes.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

#include "git_domain/fill.hpp"
#include "git_domain/git_layout.hpp"
#include "git_domain/text.hpp"
#include "moved_refs.hpp"
#include "operations/operation_record.hpp"
#include "run_refs.hpp"
#include "git_native_adapter/whole_file.hpp"

namespace git_layout = git_domain::git_layout;

namespace operation_orchestrator::exec {

namespace fs = std::filesystem;
using git_domain::text::textf;

namespace {

// An id shorter than 12 characters comes back whole and an empty one stays empty; substr from 0
// does not throw.
std::string short_oid(const std::string& oid) { return oid.substr(0, 12); }

// For display only: a ref or folder name may hold bytes that are not UTF-8. Comparisons use the
// raw name.
std::string lossy_name(const std::string& name) { return git_domain::text::utf8_lossy(name); }

std::string move_line(const git_domain::operations::RefMovement& move) {
  if (!move.before && move.after) return textf("{} was created at {}", lossy_name(move.ref), short_oid(*move.after));
  if (move.before && !move.after) {
    return textf("{} was deleted (it was at {})", lossy_name(move.ref), short_oid(*move.before));
  }
  // Both sides are normally set here; value_or keeps a move with neither side from reading an
  // empty optional.
  return textf("{} moved from {} to {}", lossy_name(move.ref), short_oid(move.before.value_or("")),
               short_oid(move.after.value_or("")));
}

// The names in `a` that `b` lacks.
std::vector<std::string> missing_from(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  std::vector<std::string> out;
  // set_difference needs both lists sorted the same way. The argument order gives the direction:
  // {x, y, z} against {y} yields {x, z}, so after against before finds additions and the reverse
  // finds removals.
  std::ranges::set_difference(a, b, std::back_inserter(out));
  return out;
}

}  // namespace

std::optional<std::string> sparse_definition(const fs::path& git_dir) {
  // Without waiting, from a regular file only (a pipe in its place would
  // hold the read for good).
  auto read = git_native_adapter::whole_file::read_small(git_layout::sparse_checkout(git_dir), std::size_t{1} << 30);
  // Every failed read gives none, just as a missing file does, so the comparison cannot tell the
  // two apart.
  if (!read) return std::nullopt;
  return std::move(*read);
}

std::vector<std::string> locked_worktrees(const fs::path& common_dir, const std::vector<std::string>& names) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const std::string& name : names) {
    // The order of `names` is kept, which is what makes the result sorted. A lock that cannot be
    // examined counts as absent.
    if (fs::exists(git_layout::registration_lock(git_layout::worktrees(common_dir) / name), ec)) out.push_back(name);
  }
  return out;
}

FailedRunChanges changes_of_failed_run(git_domain::operations::OperationType type, const BeforeCommands& before,
                                       const RepoSnapshot& after,
                                       const std::vector<git_domain::operations::RefMovement>& planned,
                                       const std::vector<commands::PlannedCommand>& commands) {
  FailedRunChanges changes;
  const RepoSnapshot* was = before.reading ? &*before.reading : nullptr;
  // An empty result here means that nothing could be compared, not that nothing changed.
  if (was == nullptr || was->refs_unread || after.refs_unread) return changes;

  RefScope scope(was->head_ref);
  for (const auto& command : commands) scope.add_command(command.traits.refs);
  changes.moves = moves_made(planned, was, after, &scope);
  // A transfer that moved a remote-tracking ref had its answer from the
  // server: the remote holds the change whatever the local repository is
  // put back to.
  const bool remote_side =
      operations::record_for(type).after_failed_checks == operations::AfterFailedChecks::Keeps;
  for (const auto& move : changes.moves) {
    changes.lines.push_back(move_line(move));
    if (move.ref == "refs/stash" && move.after) changes.stash_entry = *move.after;
    if (remote_side && move.ref.starts_with("refs/remotes/")) {
      changes.beyond_checkpoint.push_back(
          textf("the remote has the change: git updated {} after sending it", lossy_name(move.ref)));
    }
  }
  if (was->head_ref != after.head_ref) {
    // With HEAD on a branch before and after, a new commit already shows as that branch's move;
    // only a HEAD detached both times needs the line below.
    changes.lines.push_back(after.head_ref ? textf("HEAD is now on {}", lossy_name(*after.head_ref))
                                           : std::string("HEAD is now detached"));
  } else if (!was->head_ref && was->head != after.head && after.head) {
    changes.lines.push_back(textf("the detached HEAD moved to {}", short_oid(*after.head)));
  }
  if (was->index_identity != after.index_identity) changes.lines.push_back("the index was written");
  const std::string configuration = configuration_identity(after);
  // An empty earlier identity means it was not known, so no change is claimed.
  if (!before.configuration.empty() && configuration != before.configuration) {
    changes.lines.push_back("the repository's configuration was written");
  }
  if (sparse_definition(after.git_dir) != before.sparse) {
    changes.lines.push_back("the sparse-checkout definition changed");
    // Copies the line just added, so it must directly follow that push_back.
    changes.beyond_checkpoint.push_back(changes.lines.back());
  }
  for (const std::string& name : missing_from(after.worktrees, was->worktrees)) {
    changes.lines.push_back(textf("linked worktree {} was added", lossy_name(name)));
    changes.beyond_checkpoint.push_back(changes.lines.back());
  }
  for (const std::string& name : missing_from(was->worktrees, after.worktrees)) {
    changes.lines.push_back(textf("the record of linked worktree {} was removed", lossy_name(name)));
    changes.beyond_checkpoint.push_back(changes.lines.back());
  }
  const auto locked = locked_worktrees(after.common_dir, after.worktrees);
  for (const std::string& name : missing_from(locked, before.locked_worktrees)) {
    changes.lines.push_back(textf("linked worktree {} was locked", lossy_name(name)));
  }
  for (const std::string& name : missing_from(before.locked_worktrees, locked)) {
    // A removed worktree drops out of the locked list too. With a and b locked before and only a
    // still registered, now without its lock, a is reported as unlocked and b only as removed.
    if (std::ranges::binary_search(after.worktrees, name)) {
      changes.lines.push_back(textf("linked worktree {} was unlocked", lossy_name(name)));
    }
  }
  for (const std::string& marker : missing_from(after.markers, was->markers)) {
    changes.lines.push_back(textf("{} was left in the Git folder", lossy_name(marker)));
  }
  return changes;
}

}  // namespace operation_orchestrator::exec
