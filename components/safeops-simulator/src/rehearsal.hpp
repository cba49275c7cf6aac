#pragma once
// Pieces shared by the strategies.

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "git_domain/fill.hpp"
#include "git_native_adapter/git_cli.hpp"

namespace safeops_simulator::detail {

using git_domain::text::textf;

// Global options put in front of every command that changes the sandbox.
// The sandbox shares refs, the object store and git's caches with the user's
// repository, so anything git would do there on its own initiative must stay
// off: moving the user's branches along with a rebase (rebase.updateRefs),
// recording or replaying conflict resolutions (rerere), automatic garbage
// collection (which expires reflogs and prunes worktrees), submodule
// recursion, and signing: the commits a rehearsal makes are thrown away, so
// the repository's signing program (which may ask for a passphrase or touch
// a hardware key) has no reason to run.
std::vector<std::string> isolated(std::vector<std::string> args);

// The same runner with hooks off: the simulator's own commands in the user's
// repository never run the user's hook programs.
git_native_adapter::GitCli hooks_off(const git_native_adapter::GitCli& git);

}  // namespace safeops_simulator::detail
