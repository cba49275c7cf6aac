#pragma once
// Pieces shared by the strategies.

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "git_native_adapter/git_cli.hpp"

namespace safeops_simulator::detail {

inline std::string to_text(std::string_view value) { return std::string(value); }
inline std::string to_text(const std::string& value) { return value; }
inline std::string to_text(const char* value) { return value; }
template <class N>
  requires std::is_integral_v<N>
std::string to_text(N value) {
  return std::to_string(value);
}

// Fills each "{}" of a message template with the next value, in order.
template <class... Args>
std::string textf(std::string_view pattern, const Args&... args) {
  const std::string values[] = {to_text(args)..., std::string()};
  std::string out;
  std::size_t next = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '{' && i + 1 < pattern.size() && pattern[i + 1] == '}' && next < sizeof...(Args)) {
      out += values[next++];
      ++i;
    } else {
      out.push_back(pattern[i]);
    }
  }
  return out;
}

// Global options put in front of every command that changes the sandbox.
// The sandbox shares refs, the object store and git's caches with the user's
// repository, so anything git would do there on its own initiative must stay
// off: moving the user's branches along with a rebase (rebase.updateRefs),
// recording or replaying conflict resolutions (rerere), automatic garbage
// collection (which expires reflogs and prunes worktrees) and submodule
// recursion.
std::vector<std::string> isolated(std::vector<std::string> args);

// The same runner with hooks off: the simulator's own commands in the user's
// repository never run the user's hook programs.
git_native_adapter::GitCli hooks_off(const git_native_adapter::GitCli& git);

}  // namespace safeops_simulator::detail
