#pragma once
// What a rollback from a safety checkpoint must know about the run it puts
// back, beyond the checkpoint, and what it left as it was. The orchestrator's
// failure path and the repair runner fill a record; the engine's rollback
// reads it.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace operation_orchestrator::restore {

// The refs a run's own commands created (full name -> the value the run
// last saw it hold). Only these may be deleted by a rollback: a ref that
// anyone else made while the run was going is the user's.
using CreatedRefs = std::map<std::string, std::string>;

// What a run did that its rollback must know beyond the checkpoint.
struct RunRecord {
  CreatedRefs created;
  // Whether the run's commands could have moved or deleted the saved ref of
  // this name. A saved ref that differs now although the run could not have
  // touched it was moved by someone else while the run went: it is kept.
  // Unset: any ref (nothing is known about the run's commands).
  std::function<bool(const std::string&)> may_have_moved;
  // The stash entry the run applied, whose untracked files it wrote.
  std::optional<std::string> applied_stash;
  // Saved refs that the run's commands found at another value than the
  // checkpoint saved (someone else moved them between the checkpoint and
  // the command): full name -> that value. Each goes back to that value, by
  // compare-and-swap against what it holds now, and is kept as theirs.
  std::map<std::string, std::string> found_at;
};

struct RollbackOutcome {
  // Refs the rollback left as they are because someone else made or moved
  // them while the run went (or moved them after the run made them), full
  // names.
  std::vector<std::string> kept_refs;
};

}  // namespace operation_orchestrator::restore
