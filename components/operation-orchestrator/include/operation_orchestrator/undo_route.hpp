#pragma once
// How a finished operation is undone, proposed from its journal record: its
// own inverse where the operation's record has one that is exact (a made
// branch deleted, a deleted branch made again at its old tip, a saved stash
// entry popped, a commit reset), the checkpoint it took put back whole, or
// no way here with the rollback plan's reason and steps. The interface
// shows what this proposes and decides nothing itself.

#include <optional>
#include <string>

#include "git_domain/operations/transaction.hpp"
#include "git_domain/operations/undo_route.hpp"

namespace operation_orchestrator {

// `fallback_repository_id` stands in when the record names no repository
// (a run handed back before it was stored with one).
git_domain::operations::UndoRoute undo_route_of(const git_domain::operations::OperationTransaction& tx,
                                                const std::optional<std::string>& fallback_repository_id = {});

}  // namespace operation_orchestrator
