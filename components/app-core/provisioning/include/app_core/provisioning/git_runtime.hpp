#pragma once
// app_core::git_runtime: which git program the application runs, chosen once
// at start-up and kept for the life of the process.
//
// The runtime shipped in the resource directory (the "sidecar") is used only
// when its manifest agrees with the one compiled into this build (version
// and minimum; the checksum too when the build pins one) and the binary has
// the checksum its manifest records, the build's architecture and the
// pinned version. Otherwise the first system git at or above the minimum version is
// used. Whatever stops the sidecar, or any git, from being used is kept as a
// `GitRuntimeProblem` that the environment record and the error paths show.
//
// This build pins no checksum itself: a sidecar is usable when its own
// manifest records the checksum of the binary beside it.

#include <compare>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "git_domain/git_runtime.hpp"
#include "git_domain/kvr_error.hpp"
#include "git_domain/record.hpp"

namespace app_core::git_runtime {

// A sidecar manifest: the compiled-in one and the one on disk.
struct SidecarManifest {
  std::string git_version;
  std::string min_supported;
  std::string max_tested;
  std::vector<std::string> architectures;
  std::string sha256;

  friend bool operator==(const SidecarManifest&, const SidecarManifest&) = default;
};

namespace policy {
// The compiled-in manifest document.
extern const std::string_view kDocument;
// Its parsed form, parsed once per process; the error is the text
// "the compiled-in Git sidecar manifest is not valid: {}".
const std::expected<SidecarManifest, std::string>& policy();
}  // namespace policy

inline constexpr std::string_view kPinnedGitVersion = "2.53.0";
inline constexpr std::string_view kMinSupportedVersion = "2.38.0";
// The processor architecture this program was built for (Mach-O naming).
inline constexpr std::string_view kBuildArchitecture = "x86_64";

// The system locations tried, in this order.
inline constexpr std::string_view kSystemCandidates[] = {"/usr/bin/git", "/opt/homebrew/bin/git", "/usr/local/bin/git",
                                                         "/opt/homebrew/opt/git/bin/git"};

// What Apple's Command Line Tools of one macOS release install.
struct CltGitVersion {
  enum class Form : std::uint8_t { Exact, AtLeast, OlderThan };
  Form form = Form::Exact;
  std::string version;

  friend bool operator==(const CltGitVersion&, const CltGitVersion&) = default;
};

// The host's Command Line Tools git measured against the minimum version.
struct AppleCommandLineTools {
  enum class State : std::uint8_t { ReachesFloor, BelowFloor, Unknown };
  State state = State::Unknown;
  std::optional<CltGitVersion> git;  // set for ReachesFloor and BelowFloor

  static AppleCommandLineTools for_host(const std::optional<std::string>& macos_version, std::string_view floor);
  friend bool operator==(const AppleCommandLineTools&, const AppleCommandLineTools&) = default;
};

struct ResolvedGitRuntime {
  std::filesystem::path path;
  std::string version;
  git_domain::GitRuntimeSource source = git_domain::GitRuntimeSource::System;
  bool verified = false;

  [[nodiscard]] git_domain::SelectedGitRuntime to_info() const;
  friend bool operator==(const ResolvedGitRuntime&, const ResolvedGitRuntime&) = default;
};

struct GitRuntimeProblem {
  GitRuntimeProblem() = default;
  GitRuntimeProblem(git_domain::GitRuntimeProblemKind kind, std::string detail, std::string required = {},
                    AppleCommandLineTools command_line_tools = {})
      : kind(kind), detail(std::move(detail)), required(std::move(required)),
        command_line_tools(std::move(command_line_tools)) {}

  git_domain::GitRuntimeProblemKind kind = git_domain::GitRuntimeProblemKind::NoGitFound;
  std::string detail;
  // Only for system-git-too-old and no-git-found: the minimum version and
  // what the Command Line Tools would install here.
  std::string required;
  AppleCommandLineTools command_line_tools;

  [[nodiscard]] std::string_view kind_text() const;
  // The recommended action shown with the problem.
  [[nodiscard]] std::string remedy() const;
  [[nodiscard]] git_domain::GitRuntimeProblemInfo to_info() const;
  // "KVR-GIT-RUNTIME-0008" with the kind's summary, the detail as what
  // happened, the remedy as recommended action and {"kind": ...} as details.
  [[nodiscard]] git_domain::KvrError to_error() const;
  friend bool operator==(const GitRuntimeProblem&, const GitRuntimeProblem&) = default;
};

// The error an operation that needs git returns when the core holds no
// runtime: the problem's error, else `git_not_found`.
git_domain::KvrError missing_runtime_error(const std::optional<GitRuntimeProblem>& problem);

struct GitRuntimeResolution {
  std::optional<ResolvedGitRuntime> runtime;
  std::optional<GitRuntimeProblem> problem;
};

// Everything the resolution reads from outside, so that tests can point it
// at fixtures. The defaults are the real ones.
struct ResolveInputs {
  std::optional<std::filesystem::path> resource_dir;
  // The compiled-in manifest (or the error of parsing it).
  std::expected<SidecarManifest, std::string> compiled = policy::policy();
  std::vector<std::filesystem::path> candidates = {kSystemCandidates[0], kSystemCandidates[1], kSystemCandidates[2],
                                                   kSystemCandidates[3]};
  std::string build_architecture = std::string(kBuildArchitecture);
  std::function<std::optional<std::string>()> macos_version;  // empty: the host's
};

// Never fails: a failure is the problem. Reads files and runs up to five
// "--version" probes.
GitRuntimeResolution resolve(const std::optional<std::filesystem::path>& resource_dir);
GitRuntimeResolution resolve_with(const ResolveInputs& inputs);
// The same over given system candidates.
GitRuntimeResolution resolve_with_candidates(const std::optional<std::filesystem::path>& resource_dir,
                                             const std::vector<std::filesystem::path>& candidates);

// The version split at "."; each piece the number of its leading ASCII
// digits (0 without any or beyond 64 bits). "" gives {0}.
std::vector<std::uint64_t> version_components(std::string_view version);
// Position by position over the longer length, a missing position being 0.
std::strong_ordering compare_versions(std::string_view a, std::string_view b);

// The architectures a Mach-O image (thin or fat) contains, in first-seen
// order; none when the bytes are not a Mach-O image.
std::optional<std::vector<std::string>> macho_architectures(std::string_view bytes);
// Whether the binary holds the manifest's architectures and the build's.
std::optional<GitRuntimeProblem> check_architecture(std::string_view bytes, const std::vector<std::string>& manifest_archs,
                                                    const std::filesystem::path& binary,
                                                    std::string_view build_architecture = kBuildArchitecture);

// The host's macOS version from its system version file; none elsewhere.
std::optional<std::string> host_macos_version();
std::optional<std::string> parse_product_version(std::string_view plist);
// What the Command Line Tools of that macOS release install.
std::optional<CltGitVersion> apple_clt_git(std::string_view macos_version);

}  // namespace app_core::git_runtime

namespace git_domain::json {

template <>
struct RecordTraits<app_core::git_runtime::SidecarManifest> {
  using M = app_core::git_runtime::SidecarManifest;
  static constexpr std::string_view name = "SidecarManifest";
  static constexpr auto fields = std::make_tuple(
      field("gitVersion", &M::git_version), field("minSupported", &M::min_supported),
      field("maxTested", &M::max_tested), field("architectures", &M::architectures, WhenAbsent::Always, WhenMissing::Default),
      field("sha256", &M::sha256, WhenAbsent::Always, WhenMissing::Default));
};

}  // namespace git_domain::json
