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

namespace git_native_adapter {
class GitCli;
}

namespace operation_orchestrator {

// `fallback_repository_id` stands in when the record names no repository
// (a run handed back before it was stored with one).
git_domain::operations::UndoRoute undo_route_of(const git_domain::operations::OperationTransaction& tx,
                                                const std::optional<std::string>& fallback_repository_id = {});

// The same, checked against the repository `git` runs in: an inverse that
// sends a commit from it (the way back from a push) is offered only while
// that commit is there; otherwise no way here, saying why.
git_domain::operations::UndoRoute undo_route_of(const git_domain::operations::OperationTransaction& tx,
                                                const std::optional<std::string>& fallback_repository_id,
                                                const git_native_adapter::GitCli& git);

// Why the inverse would undo more than its change, in the user's words:
// a ref it expects has moved since (or another branch is checked out).
// None when the repository still looks as the change left it.
std::optional<std::string> moved_since(const git_domain::operations::UndoExpectation& expect,
                                       const git_native_adapter::GitCli& git);

}  // namespace operation_orchestrator
