#pragma once
// app_core::git_runtime: which git program the application runs, chosen
// once at start-up and kept for the life of the process.
//
// This build ships no Git runtime of its own (its compiled-in manifest pins
// no checksum), so the bundled phase always ends with a problem and the
// first system git at or above the minimum version is used.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git_domain/git_runtime.hpp"
#include "git_domain/kvr_error.hpp"

namespace app_core::git_runtime {

inline constexpr std::string_view kPinnedGitVersion = "2.53.0";
inline constexpr std::string_view kMinSupportedVersion = "2.38.0";

// The system locations tried, in this order.
inline constexpr std::string_view kSystemCandidates[] = {"/usr/bin/git", "/opt/homebrew/bin/git", "/usr/local/bin/git",
                                                         "/opt/homebrew/opt/git/bin/git"};

struct ResolvedGitRuntime {
  std::filesystem::path path;
  std::string version;
  git_domain::GitRuntimeSource source = git_domain::GitRuntimeSource::System;
  bool verified = false;

  [[nodiscard]] git_domain::SelectedGitRuntime to_info() const;
};

struct GitRuntimeProblem {
  git_domain::GitRuntimeProblemKind kind = git_domain::GitRuntimeProblemKind::NoGitFound;
  std::string detail;

  [[nodiscard]] std::string_view kind_text() const;
  [[nodiscard]] std::string remedy() const;
  [[nodiscard]] git_domain::GitRuntimeProblemInfo to_info() const;
  // "KVR-GIT-RUNTIME-0008" with the kind's summary, the detail as what
  // happened, the remedy as recommended action and {"kind": ...} as details.
  [[nodiscard]] git_domain::KvrError to_error() const;
};

struct GitRuntimeResolution {
  std::optional<ResolvedGitRuntime> runtime;
  std::optional<GitRuntimeProblem> problem;
};

// Never fails: a failure is the problem. Runs up to one child per candidate.
GitRuntimeResolution resolve(const std::optional<std::filesystem::path>& resource_dir);
// The same over given system candidates (tests point it at fixtures).
GitRuntimeResolution resolve_with_candidates(const std::optional<std::filesystem::path>& resource_dir,
                                             const std::vector<std::filesystem::path>& candidates);

// The version split at "."; each part the number of its leading ASCII
// digits (0 without any or beyond 64 bits).
std::vector<std::uint64_t> version_components(std::string_view version);

}  // namespace app_core::git_runtime
