#include "moved_refs.hpp"

#include "restore/capsule_reading.hpp"

#include <set>
#include <string>

namespace operation_orchestrator::exec {

using git_domain::operations::RefMovement;

namespace {

// The full name `name` stands for in `reading`, in the order git resolves a
// short name; the name itself when nothing matches (the ref may exist only
// in the other reading).
std::string full_name(const std::string& name, const RepoSnapshot& reading) {
  if (name == "HEAD" || name.starts_with("refs/")) return name;
  for (const std::string& candidate :
       {"refs/" + name, "refs/tags/" + name, "refs/heads/" + name, "refs/remotes/" + name}) {
    if (reading.refs.contains(candidate)) return candidate;
  }
  return name;
}

std::optional<std::string> value_in(const std::string& full, const RepoSnapshot& reading) {
  if (full == "HEAD") return reading.head;
  const auto found = reading.refs.find(full);
  if (found == reading.refs.end()) return std::nullopt;
  return found->second;
}

}  // namespace

std::vector<RefMovement> moves_made(const std::vector<RefMovement>& planned, const RepoSnapshot* before,
                                    const RepoSnapshot& after, const RefScope* scope) {
  const bool with_before = before != nullptr && !before->refs_unread;
  std::vector<RefMovement> out;
  std::set<std::string> seen;
  for (const RefMovement& movement : planned) {
    std::string full = full_name(movement.ref, after);
    if (full == movement.ref && with_before) full = full_name(movement.ref, *before);
    if (!seen.insert(full).second) continue;
    const auto was = with_before ? value_in(full, *before) : movement.before;
    const auto is = value_in(full, after);
    if (was != is) out.push_back({full, was, is});
  }
  if (!with_before || scope == nullptr) return out;

  auto unplanned = [&](const std::string& name) {
    return !seen.contains(name) && !name.starts_with("refs/kovra/") && scope->contains(name);
  };
  std::set<std::string> names;
  for (const auto& [name, oid] : before->refs) {
    if (unplanned(name)) names.insert(name);
  }
  for (const auto& [name, oid] : after.refs) {
    if (unplanned(name)) names.insert(name);
  }
  for (const std::string& name : names) {
    const auto was = value_in(name, *before);
    const auto is = value_in(name, after);
    if (was != is) out.push_back({name, was, is});
  }
  return out;
}

void report_planned_moves_made(const repo_reads::GitCli& git, git_domain::operations::OperationTransaction& tx) {
  if (tx.affected_refs.empty()) return;
  const auto now = read_repo_snapshot(git);
  if (!now || now->refs_unread) return;
  tx.affected_refs = moves_made(tx.affected_refs, nullptr, *now, nullptr);
}

// The refs the restore changed, as the readings before and after it show
// them: each saved ref (named or symbolic) whose value differs, from its
// real value before, and HEAD when it changed branch or was detached on
// either side (on a branch, that branch's own line says how it moved). What
// the capsule saved but already held its value is not a move.
std::vector<git_domain::operations::RefMovement> restore_moves(const restore_detail::CapsuleSource& source,
                                                               const RepoSnapshot& before, const RepoSnapshot& after) {
  std::vector<git_domain::operations::RefMovement> saved;
  for (const auto& [name, oid] : source.captured_refs()) {
    saved.push_back({name, std::nullopt, oid});
  }
  for (const auto& [name, target] : restore_detail::captured_symbolic_refs(source)) {
    saved.push_back({name, std::nullopt, std::nullopt});
  }
  if (!before.head_ref || !after.head_ref || before.head_ref != after.head_ref) {
    saved.insert(saved.begin(), {"HEAD", std::nullopt, std::nullopt});
  }
  return moves_made(saved, &before, after, nullptr);
}

}  // namespace operation_orchestrator::exec
