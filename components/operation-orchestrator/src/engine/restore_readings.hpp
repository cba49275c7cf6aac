#pragma once
// What the reading a restore takes under the lease tells it: where the
// repository keeps its files, its refs, whether putting the capsule back
// moves a ref or writes only tracked files (and so what the checkpoint taken
// first must keep), and whether git reads the state once it is done.

#include <optional>
#include <string>
#include <vector>

#include "git_domain/operations/capsule_kinds.hpp"
#include "git_domain/result.hpp"
#include "git_native_adapter/git_cli.hpp"
#include "operation_orchestrator/repo_snapshot.hpp"
#include "restore/capsule_apply.hpp"
#include "restore/capsule_reading.hpp"

namespace operation_orchestrator::restore {

using git_domain::Result;
using git_domain::operations::CapsuleDomain;

// Whether `domain` is one of the domains a restore puts back.
bool restores(const std::vector<CapsuleDomain>& domains, CapsuleDomain domain);

// Every ref a reading listed, with the targets of the symbolic ones.
restore_detail::CurrentRefs refs_of(const RepoSnapshot& reading);

// Where the repository keeps what a restore writes, from the reading taken
// under the lease; git is asked for the top of the working tree only when
// the reading cannot settle it.
Result<restore_detail::RepoLayout> layout_of(const RepoSnapshot& reading, const git_native_adapter::GitCli& git);

// Whether git reads the repository's state once the restore is done: HEAD
// and the refs were listed, and the index is one git reads (its entries are
// walked here when that can be done; git reads it otherwise).
// `read_at`: the identity of an index file this restore read whole without
// fault (and did not write), when it did: the same file needs no second
// reading.
bool state_parses(const git_native_adapter::GitCli& git, const RepoSnapshot* after,
                  const restore_detail::RepoLayout& layout, const std::optional<std::string>& read_at);

// Whether putting the capsule's refs back moves none: HEAD's file, every
// ref it saved (named or symbolic) and the stash list are already as it
// has them in the reading taken under the lease. Such a restore cannot
// leave a commit unreachable, and the checkpoint it takes first keeps no
// history (only what the index holds that nothing else does).
bool restore_moves_no_ref(const restore_detail::CapsuleSource& source, const RepoSnapshot& before,
                          const std::vector<CapsuleDomain>& domains);

// Whether a restore of the capsule writes nothing but tracked files of the
// scope: it moves no ref, leaves the index's entries of the scope as they
// are, has no untracked file to write, and leaves every marker of an
// operation in progress as it finds it. Such a restore (the undo of a
// discard) needs for its own checkpoint only what stands at those files
// now. Anything that cannot be told for certain answers no. `scope_read`
// receives the scope's entries in the index when they were read here to
// tell, for the steps after to take over.
bool writes_working_files_only(const restore_detail::CapsuleSource& source, const git_native_adapter::GitCli& git,
                               const RepoSnapshot& before, const restore_detail::RepoLayout& layout,
                               const std::vector<CapsuleDomain>& domains,
                               const std::optional<std::vector<std::string>>& scope, bool stash_apply,
                               std::optional<restore_detail::ScopeEntries>* scope_read = nullptr);

}  // namespace operation_orchestrator::restore
