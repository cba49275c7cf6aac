/*
 * Chooses the Git executable to run from a list of candidate paths and words the reason when none
 * will do. A resolution first works out why the bundled runtime cannot be used, then probes the
 * candidates in order and takes the first whose version reaches the supported minimum. Success
 * carries a runtime together with the bundled problem; failure carries a problem alone, either too
 * old or not found. A problem stores its kind and detail, and the summary, the remedy and the
 * structured error are derived from the kind when asked for.
 */
#include "app_core/git_runtime.hpp"

#include <system_error>

#include "git_domain/record.hpp"
#include "git_domain/text.hpp"
#include "git_native_adapter/git_cli.hpp"

#include "fill.hpp"

namespace app_core::git_runtime {

using git_domain::GitRuntimeProblemKind;

// Splits at dots and keeps the leading digits of each piece, so "2.39.3 (build 7)" gives 2, 39, 3
// and "2.40.0-rc1" gives 2, 40, 0. A piece with no leading digit counts as 0, which means the
// result has at least one entry: an empty string gives a single 0.
std::vector<std::uint64_t> version_components(std::string_view version) {
  std::vector<std::uint64_t> parts;
  std::size_t start = 0;
  while (true) {
    const auto dot = version.find('.', start);
    const auto piece = version.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    std::uint64_t n = 0;
    bool overflow = false;
    for (char c : piece) {
      if (c < '0' || c > '9') break;
      const auto digit = static_cast<std::uint64_t>(c - '0');
      // Tested before multiplying, because unsigned arithmetic would wrap silently. With n at
      // 1844674407370955161 a next digit of 5 still fits exactly, while 6 is refused.
      if (n > (UINT64_MAX - digit) / 10) {
        overflow = true;
        break;
      }
      n = n * 10 + digit;
    }
    // A piece too large for 64 bits still fills its position with 0, so the pieces after it are
    // not shifted.
    parts.push_back(overflow ? 0 : n);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

namespace {

// Position by position over the longer length, a missing position being 0.
int compare_versions(std::string_view a, std::string_view b) {
  const auto pa = version_components(a);
  const auto pb = version_components(b);
  // Numeric comparison puts 2.9 below 2.10, which a text comparison would get wrong, and the
  // padding makes 2.40 equal to 2.40.0.
  for (std::size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
    const auto x = i < pa.size() ? pa[i] : 0;
    const auto y = i < pb.size() ? pb[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

// Every path returns SidecarMissing and only the detail differs: no resource directory, no
// manifest file, or a manifest without a checksum. The manifest on disk is tested for existence
// only; its contents are not read.
GitRuntimeProblem bundled_problem(const std::optional<std::filesystem::path>& resource_dir) {
  if (!resource_dir) {
    return {GitRuntimeProblemKind::SidecarMissing,
            "This process was started without an application resource directory, so there is no bundled Git "
            "runtime to verify."};
  }
  const auto manifest = *resource_dir / "resources" / "git" / "manifest.json";
  std::error_code ec;
  if (!std::filesystem::is_regular_file(manifest, ec)) {
    // Something at that path that is not a regular file, such as a directory, leaves ec clear, so
    // the message falls back to the system's "no such file" text instead of reporting success as
    // the cause.
    const std::string cause = ec ? ec.message() : std::make_error_code(std::errc::no_such_file_or_directory).message();
    return {GitRuntimeProblemKind::SidecarMissing, detail::fill("No Git sidecar manifest at {}: {}.", {manifest.string(), cause})};
  }
  // The compiled-in manifest pins no checksum: no binary can be accepted.
  return {GitRuntimeProblemKind::SidecarMissing,
          detail::fill("The Git sidecar manifest pins {} but records no checksum, so no Git binary has been vendored "
                       "into this build yet.",
                       {kPinnedGitVersion})};
}

}  // namespace

git_domain::SelectedGitRuntime ResolvedGitRuntime::to_info() const {
  return {git_domain::text::utf8_lossy(path.native()), version, source, verified};
}

std::string_view GitRuntimeProblem::kind_text() const { return git_domain::json::to_text(kind); }

std::string GitRuntimeProblem::remedy() const {
  switch (kind) {
    case GitRuntimeProblemKind::SidecarMissing:
      return "Tarnwick is using the Git already installed on this Mac. No action is needed.";
    case GitRuntimeProblemKind::SidecarWrongArchitecture:
    case GitRuntimeProblemKind::SidecarChecksumMismatch:
      return "This copy of Tarnwick is damaged or was modified. Download it again from the official release page "
             "and reinstall it.";
    case GitRuntimeProblemKind::SidecarUnusable:
      return "Reinstall Tarnwick from a signed release. If it keeps happening, include the detail above in a "
             "support report.";
    // Both kinds leave the switch for the install advice below, which quotes the same minimum that
    // resolve_with_candidates compares against.
    case GitRuntimeProblemKind::SystemGitTooOld:
    case GitRuntimeProblemKind::NoGitFound:
      break;
  }
  return detail::fill("Install Git {} or newer, then restart Tarnwick. `brew install git` is the surest route.",
                      {kMinSupportedVersion});
}

git_domain::GitRuntimeProblemInfo GitRuntimeProblem::to_info() const {
  return {std::string(kind_text()), detail, remedy(), std::nullopt};
}

// All kinds share one error code, so a caller that must tell them apart reads "kind" from the
// details rather than the code or the summary.
git_domain::KvrError GitRuntimeProblem::to_error() const {
  std::string summary;
  switch (kind) {
    case GitRuntimeProblemKind::SidecarMissing:
      summary = "This build has no bundled Git runtime.";
      break;
    case GitRuntimeProblemKind::SidecarWrongArchitecture:
      summary = "The bundled Git runtime cannot run on this Mac's processor.";
      break;
    case GitRuntimeProblemKind::SidecarChecksumMismatch:
      summary = "The bundled Git runtime failed verification.";
      break;
    case GitRuntimeProblemKind::SidecarUnusable:
      summary = "The bundled Git runtime could not be used.";
      break;
    case GitRuntimeProblemKind::SystemGitTooOld:
      summary = "The Git installed on this Mac is too old.";
      break;
    case GitRuntimeProblemKind::NoGitFound:
      summary = "No Git executable was found.";
      break;
  }
  nlohmann::json details = nlohmann::json::object();
  details["kind"] = std::string(kind_text());
  return git_domain::KvrError::make("KVR-GIT-RUNTIME-0008", summary, detail,
                                    "Repositories on disk are untouched; Tarnwick ran no Git command.", remedy())
      .with_details(std::move(details));
}

// The order of candidates is the order of preference: the first one new enough wins, even if a
// later one is newer. Versions are ranked against each other only among those that are too old, to
// name the best of them in the message.
GitRuntimeResolution resolve_with_candidates(const std::optional<std::filesystem::path>& resource_dir,
                                             const std::vector<std::filesystem::path>& candidates) {
  GitRuntimeResolution resolution;
  auto problem = bundled_problem(resource_dir);
  std::optional<std::pair<std::filesystem::path, std::string>> newest_too_old;
  for (const auto& candidate : candidates) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(candidate, ec)) continue;
    auto version = git_native_adapter::GitCli::probe_version(candidate);
    // A file whose version cannot be probed is passed over like a missing one, so if no candidate
    // answers, the result is NoGitFound and not SystemGitTooOld.
    if (!version) continue;
    if (compare_versions(*version, kMinSupportedVersion) >= 0) {
      // The last field is verified: a system Git is accepted on its version alone, with no
      // checksum compared.
      resolution.runtime = ResolvedGitRuntime{candidate, *version, git_domain::GitRuntimeSource::System, false};
      // A problem is set here beside a usable runtime, so callers must test runtime, not problem,
      // to learn whether resolution succeeded.
      resolution.problem = std::move(problem);
      return resolution;
    }
    // The strict comparison keeps the earlier candidate when two report equal versions.
    if (!newest_too_old || compare_versions(*version, newest_too_old->second) > 0) {
      newest_too_old = std::pair{candidate, *version};
    }
  }
  if (newest_too_old) {
    resolution.problem = GitRuntimeProblem{
        GitRuntimeProblemKind::SystemGitTooOld,
        detail::fill("The newest Git on this Mac is {} at {}, but Tarnwick requires {} or newer.",
                     {newest_too_old->second, newest_too_old->first.string(), kMinSupportedVersion})};
  } else {
    std::string listed;
    for (const auto& candidate : candidates) {
      if (!listed.empty()) listed += ", ";
      listed += candidate.string();
    }
    resolution.problem = GitRuntimeProblem{
        GitRuntimeProblemKind::NoGitFound,
        detail::fill("None of the known Git locations ({}) provided a working binary.", {listed})};
  }
  return resolution;
}

GitRuntimeResolution resolve(const std::optional<std::filesystem::path>& resource_dir) {
  std::vector<std::filesystem::path> candidates;
  for (auto c : kSystemCandidates) candidates.emplace_back(c);
  return resolve_with_candidates(resource_dir, candidates);
}

}  // namespace app_core::git_runtime
