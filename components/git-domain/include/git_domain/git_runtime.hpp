#pragma once
// Which Git program the system runs, why it could not use the runtime it
// ships, which other Git programs and tools the machine offers, and which
// external editors are installed. Written for the interface and the support
// bundle; never read back.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git_domain/record.hpp"

namespace git_domain {

// One Git program found on the machine.
struct GitRuntimeInfo {
  std::string path;
  std::string version;
  bool recommended = false;
  bool managed = false;  // under the user's runtimes directory, or the shipped runtime

  friend bool operator==(const GitRuntimeInfo&, const GitRuntimeInfo&) = default;
};

enum class GitRuntimeSource : std::uint8_t { Bundled, System };

// The Git runtime the system runs.
struct SelectedGitRuntime {
  std::string path;
  std::string version;
  GitRuntimeSource source = GitRuntimeSource::System;
  bool verified = false;  // the shipped runtime passed its integrity checks

  friend bool operator==(const SelectedGitRuntime&, const SelectedGitRuntime&) = default;
};

// The problems the runtime resolution reports, in the order of its enumeration.
enum class GitRuntimeProblemKind : std::uint8_t {
  SidecarMissing,
  SidecarWrongArchitecture,
  SidecarChecksumMismatch,
  SidecarUnusable,
  SystemGitTooOld,
  NoGitFound,
};

// Why the shipped runtime, or any Git, could not be used.
struct GitRuntimeProblemInfo {
  std::string kind;  // the text of a GitRuntimeProblemKind
  std::string detail;
  std::string remedy;
  // Only for "system-git-too-old" and "no-git-found", when it can be told.
  std::optional<bool> command_line_tools_reach_floor;

  friend bool operator==(const GitRuntimeProblemInfo&, const GitRuntimeProblemInfo&) = default;
};

// One supported external editor.
struct EditorInfo {
  std::string id;
  std::string name;
  bool available = false;

  friend bool operator==(const EditorInfo&, const EditorInfo&) = default;
};

// The environment summary.
struct EnvironmentInfo {
  std::vector<GitRuntimeInfo> git_runtimes;
  bool ssh_agent_running = false;
  // Safe names of the global credential helpers: a helper value is shown
  // only when it is a plain name, because an inline helper can hold a token.
  std::vector<std::string> credential_helpers;
  std::vector<EditorInfo> editors;
  bool lfs_available = false;
  std::vector<std::string> signing_tools;
  std::optional<SelectedGitRuntime> selected_git_runtime;
  std::optional<GitRuntimeProblemInfo> git_runtime_problem;

  friend bool operator==(const EnvironmentInfo&, const EnvironmentInfo&) = default;
};

// Orders two Git version texts: split at ".", each part counts as the
// number its leading digits form (0 without digits), parts compared from the
// left; when one is a prefix of the other the longer one is higher.
std::strong_ordering compare_git_versions(std::string_view a, std::string_view b);

// Finishes the list of runtimes found on the machine: appends the selected
// runtime when no entry has its path (managed when it is the shipped one),
// then marks "recommended" the entries with the selected path, or, without a
// selection, the first entry of the highest version.
void complete_runtime_list(std::vector<GitRuntimeInfo>& runtimes, const std::optional<SelectedGitRuntime>& selected);

// The credential helpers of `git config --global --get-all credential.helper`
// output: one entry per line, trimmed, empty lines dropped, each shown by
// its safe name.
std::vector<std::string> credential_helpers_from_config(std::string_view output);

}  // namespace git_domain

namespace git_domain::json {

template <>
struct RecordTraits<GitRuntimeInfo> {
  static constexpr std::string_view name = "GitRuntimeInfo";
  static constexpr auto fields =
      std::make_tuple(field("path", &GitRuntimeInfo::path), field("version", &GitRuntimeInfo::version),
                      field("recommended", &GitRuntimeInfo::recommended), field("managed", &GitRuntimeInfo::managed));
};

template <>
struct EnumTraits<GitRuntimeSource> {
  static constexpr std::string_view name = "GitRuntimeSource";
  static constexpr std::array values{
      std::pair{GitRuntimeSource::Bundled, std::string_view("bundled")},
      std::pair{GitRuntimeSource::System, std::string_view("system")},
  };
};

template <>
struct RecordTraits<SelectedGitRuntime> {
  static constexpr std::string_view name = "SelectedGitRuntime";
  static constexpr auto fields = std::make_tuple(
      field("path", &SelectedGitRuntime::path), field("version", &SelectedGitRuntime::version),
      field("source", &SelectedGitRuntime::source), field("verified", &SelectedGitRuntime::verified));
};

template <>
struct EnumTraits<GitRuntimeProblemKind> {
  static constexpr std::string_view name = "GitRuntimeProblemKind";
  static constexpr std::array values{
      std::pair{GitRuntimeProblemKind::SidecarMissing, std::string_view("sidecar-missing")},
      std::pair{GitRuntimeProblemKind::SidecarWrongArchitecture, std::string_view("sidecar-wrong-architecture")},
      std::pair{GitRuntimeProblemKind::SidecarChecksumMismatch, std::string_view("sidecar-checksum-mismatch")},
      std::pair{GitRuntimeProblemKind::SidecarUnusable, std::string_view("sidecar-unusable")},
      std::pair{GitRuntimeProblemKind::SystemGitTooOld, std::string_view("system-git-too-old")},
      std::pair{GitRuntimeProblemKind::NoGitFound, std::string_view("no-git-found")},
  };
};

template <>
struct RecordTraits<GitRuntimeProblemInfo> {
  static constexpr std::string_view name = "GitRuntimeProblemInfo";
  static constexpr auto fields = std::make_tuple(
      field("kind", &GitRuntimeProblemInfo::kind), field("detail", &GitRuntimeProblemInfo::detail),
      field("remedy", &GitRuntimeProblemInfo::remedy),
      field("commandLineToolsReachFloor", &GitRuntimeProblemInfo::command_line_tools_reach_floor));
};

template <>
struct RecordTraits<EditorInfo> {
  static constexpr std::string_view name = "EditorInfo";
  static constexpr auto fields = std::make_tuple(field("id", &EditorInfo::id), field("name", &EditorInfo::name),
                                                 field("available", &EditorInfo::available));
};

template <>
struct RecordTraits<EnvironmentInfo> {
  static constexpr std::string_view name = "EnvironmentInfo";
  static constexpr auto fields = std::make_tuple(
      field("gitRuntimes", &EnvironmentInfo::git_runtimes), field("sshAgentRunning", &EnvironmentInfo::ssh_agent_running),
      field("credentialHelpers", &EnvironmentInfo::credential_helpers), field("editors", &EnvironmentInfo::editors),
      field("lfsAvailable", &EnvironmentInfo::lfs_available), field("signingTools", &EnvironmentInfo::signing_tools),
      field("selectedGitRuntime", &EnvironmentInfo::selected_git_runtime),
      field("gitRuntimeProblem", &EnvironmentInfo::git_runtime_problem));
};

}  // namespace git_domain::json
