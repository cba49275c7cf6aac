#pragma once
// The environment report: which git programs exist on this machine, which
// one the application uses and why, and whether Git LFS, an SSH agent,
// credential helpers, signing tools and the supported editors are there.
// The machine is probed anew on every call; nothing is cached and no probe
// failure is an error.

#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "app_core/provisioning/git_runtime.hpp"
#include "git_domain/git_runtime.hpp"

namespace app_core {

git_domain::EnvironmentInfo environment_info_with_runtime(
    const std::optional<git_runtime::ResolvedGitRuntime>& runtime,
    const std::optional<git_runtime::GitRuntimeProblem>& problem);

// The same with other fixed system locations (tests point it at fixtures).
git_domain::EnvironmentInfo environment_info_with_candidates(
    std::span<const std::filesystem::path> system_locations,
    const std::optional<git_runtime::ResolvedGitRuntime>& runtime,
    const std::optional<git_runtime::GitRuntimeProblem>& problem);

// True when a regular file named `program` is in one of the directories of
// $PATH (execute permissions are not examined).
bool which(std::string_view program);

}  // namespace app_core
