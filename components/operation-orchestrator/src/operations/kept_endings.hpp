#pragma once
// The bytes on disk of tracked files a change rewrites, where git's checkout
// would write other bytes for them (line endings, filters, ident, an
// encoding): kept in the change's journal row before git runs, and given
// back by the keep reset that undoes it. git calls such a file clean, so
// nothing else keeps it, and the reset writes it as git's settings ask for
// now (an LF script given CRLF endings no longer runs).

#include <string>
#include <vector>

#include "operations/operation_record.hpp"

namespace operation_orchestrator::operations::kept_endings {

// Keeps in `tx` the on-disk bytes of those of `paths` (tracked files) whose
// checkout from the index would write other bytes; nothing at all where no
// setting or attributes file can convert (the common case asks git
// nothing). A note in the run's results where they could not be kept.
void keep(const RunContext& ctx, git_domain::operations::OperationTransaction& tx,
          const std::vector<std::string>& paths);

// The tracked files of the working tree, for a change that learns which of
// them it writes only as git runs; none where nothing can convert.
std::optional<std::vector<std::string>> tracked_files_when_converting(const RunContext& ctx);

// The paths a pull of the branch's upstream writes, as far as they are known
// before it runs: what the upstream changed since the fork point, as the
// last fetch left it; every tracked file, where something converts, when
// that is nothing or cannot be read.
std::optional<std::vector<std::string>> pulled_paths_when_converting(const RunContext& ctx);

// Whether the row kept bytes for the undo to give back.
bool kept_any(const git_domain::operations::OperationTransaction& row);

// After a keep reset that undoes the change `undone` names: each kept file
// that holds exactly what git's checkout of its entry writes (what the reset
// just wrote) gets its kept bytes back; one changed since stays, and is
// named. False when a file could not be written.
bool give_back(const RunContext& ctx, git_domain::operations::OperationTransaction& tx,
               const git_domain::operations::OperationTransaction& undone);

}  // namespace operation_orchestrator::operations::kept_endings
