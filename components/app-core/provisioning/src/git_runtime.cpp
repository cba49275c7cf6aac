/*
 * Chooses the Git executable the application will run and explains the choice when there is a
 * problem. resolve_with first tries the copy in the resource folder, which must match the
 * compiled-in manifest, then the system candidates in order, and takes the first that reaches the
 * minimum version. When nothing fits, it works out from the macOS version which Git Apple's
 * Command Line Tools would install, so that the advice does not send the user to a version that is
 * still too old. The resulting problem holds the facts, and its methods turn them into remedy
 * text, interface data or an error. The only state kept is the parsed manifest.
 */
#include "app_core/provisioning/git_runtime.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include "git_domain/log.hpp"
#include "git_domain/sha256.hpp"
#include "git_domain/text.hpp"
#include "git_native_adapter/git_cli.hpp"

#include "git_domain/fill.hpp"

namespace app_core::git_runtime {

namespace fs = std::filesystem;
using git_domain::GitRuntimeProblemKind;
using git_domain::text::fill;

namespace policy {

// The manifest compiled into the program. The one in the resource folder must repeat gitVersion
// and minSupported as exactly the same text, or resolve_bundled refuses the bundled copy, so the
// two have to be changed together. minSupported is also the floor for a system Git.
const std::string_view kDocument = R"({
  "gitVersion": "2.53.0",
  "minSupported": "2.38.0",
  "maxTested": "2.53.0",
  "architectures": ["arm64", "x86_64"],
  "source": {
    "url": "https://mirrors.edge.kernel.org/pub/software/scm/git/git-2.53.0.tar.xz",
    "buildScript": "scripts/release/fetch-git-sidecar.mjs"
  },
  "license": "GPL-2.0-only",
  "licenseFile": "resources/git/LICENSE-git.txt",
  "bundled": false,
  "sha256": "",
  "note": "Git is not bundled. The app requires a system Git at or above minSupported and guides the user to install it when absent. See docs/release/git-sidecar-policy.md."
}
)";

// A parse failure is stored just like a success, so each later call returns the same error without
// parsing again. The reference stays valid because the static lives as long as the program.
const std::expected<SidecarManifest, std::string>& policy() {
  // A function-local static: initialised once, safely, by the first caller.
  static const std::expected<SidecarManifest, std::string> parsed =
      []() -> std::expected<SidecarManifest, std::string> {
    auto manifest = git_domain::json::read_text<SidecarManifest>(kDocument);
    if (!manifest) {
      return std::unexpected(
          fill("the compiled-in Git sidecar manifest is not valid: {}", {manifest.error().to_string()}));
    }
    return *manifest;
  }();
  return parsed;
}

}  // namespace policy

// ---- versions -----------------------------------------------------------------

std::vector<std::uint64_t> version_components(std::string_view version) {
  // Reads the leading digits of each part between dots and ignores what follows them: "2.39.5
  // (Apple Git-154)" gives 2, 39, 5. A part without leading digits counts as 0. Even an empty
  // string gives one part, so callers may use front() unchecked.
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
      // Tests before multiplying whether n * 10 + digit would still fit, since unsigned arithmetic
      // would wrap silently. A part that is too large counts as 0, not as the largest value.
      if (n > (UINT64_MAX - digit) / 10) {
        overflow = true;
        break;
      }
      n = n * 10 + digit;
    }
    parts.push_back(overflow ? 0 : n);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

// Compares number by number, so 2.9 is below 2.38, which a text comparison would get wrong.
// Missing parts count as 0, which makes "2.38" equal to "2.38.0".
std::strong_ordering compare_versions(std::string_view a, std::string_view b) {
  const auto pa = version_components(a);
  const auto pb = version_components(b);
  for (std::size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
    const auto x = i < pa.size() ? pa[i] : 0;
    const auto y = i < pb.size() ? pb[i] : 0;
    if (x != y) return x <=> y;
  }
  return std::strong_ordering::equal;
}

// ---- Mach-O and architectures -----------------------------------------------

namespace {

// The caller must make sure that at + 4 bytes exist. The cast to unsigned char comes first because
// a plain char may be signed, and a byte such as 0xCF would then spread ones over the upper bits.
std::uint32_t be32(std::string_view b, std::size_t at) {
  return (static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) << 24) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 16) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 8) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3]));
}

// The same four bytes in the opposite order: 07 00 00 01 reads as 0x01000007. The bounds are again
// the caller's duty.
std::uint32_t le32(std::string_view b, std::size_t at) {
  return (static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at]));
}

constexpr std::uint32_t kCpuX8664 = 0x01000007;
constexpr std::uint32_t kCpuArm64 = 0x0100000C;

// None for any other processor; macho_architectures leaves such slices out instead of failing on
// them.
std::optional<std::string> cpu_name(std::uint32_t cpu) {
  if (cpu == kCpuX8664) return "x86_64";
  if (cpu == kCpuArm64) return "arm64";
  return std::nullopt;
}

std::string join(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += separator;
    out += item;
  }
  return out;
}

// Brings the other common spellings to the ones cpu_name returns, as the names are compared as
// text. Unknown names pass through unchanged and so show up as missing.
std::string normalise_arch(const std::string& name) {
  if (name == "amd64") return "x86_64";
  if (name == "aarch64") return "arm64";
  return name;
}

}  // namespace

// None means the bytes are not a Mach-O image or are cut short; an empty list means a valid header
// with no processor known here. check_architecture relies on the difference, because only none is
// left to the version probe.
std::optional<std::vector<std::string>> macho_architectures(std::string_view bytes) {
  if (bytes.size() < 4) return std::nullopt;
  const auto magic = be32(bytes, 0);
  if (magic == 0xCAFEBABE || magic == 0xCAFEBABF) {
    if (bytes.size() < 8) return std::nullopt;
    // The header of a universal file is big-endian on every machine. Its entries follow at byte 8
    // and take 20 bytes, or 32 in the 64-bit form, so the second starts at 28 or at 40.
    const std::size_t entry = magic == 0xCAFEBABE ? 20 : 32;
    const auto count = be32(bytes, 4);
    // Java class files start with the same CAFEBABE bytes, followed by a version number of 45 or
    // more, so the upper bound keeps them from being read as universal images.
    if (count == 0 || count > 32) return std::nullopt;
    std::vector<std::string> names;
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::size_t at = 8 + static_cast<std::size_t>(i) * entry;
      // The count comes from the file itself, so each entry is checked against the real size
      // before it is read.
      if (at + 4 > bytes.size()) return std::nullopt;
      if (auto name = cpu_name(be32(bytes, at))) {
        if (std::find(names.begin(), names.end(), *name) == names.end()) names.push_back(*name);
      }
    }
    return names;
  }
  // The magic was read as big-endian, so a reversed value shows that the file's own fields are
  // little-endian. The processor field at byte 4 then has to be read in that order.
  const bool little = magic == 0xCEFAEDFE || magic == 0xCFFAEDFE;
  const bool big = magic == 0xFEEDFACE || magic == 0xFEEDFACF;
  if (!little && !big) return std::nullopt;
  if (bytes.size() < 8) return std::nullopt;
  const auto cpu = little ? le32(bytes, 4) : be32(bytes, 4);
  std::vector<std::string> names;
  if (auto name = cpu_name(cpu)) names.push_back(*name);
  return names;
}

std::optional<GitRuntimeProblem> check_architecture(std::string_view bytes, const std::vector<std::string>& manifest_archs,
                                                    const fs::path& binary, std::string_view build_architecture) {
  // Returns a problem, or none when the check passes or cannot be made. The bytes are the binary's
  // content and the path serves only the messages. build_architecture is compared as given, so it
  // has to be spelled arm64 or x86_64.
  const auto image = macho_architectures(bytes);
  if (!image) {
    // Every ELF binary lands here: the version probe decides.
    git_domain::log::warning("bundled Git is not a Mach-O image; relying on the execution probe",
                             {{"path", binary.string()}});
    return std::nullopt;
  }
  // The manifest's claim is tested before this machine's need. With arm64 and x86_64 claimed, a
  // file holding only arm64 is unusable even on an arm64 Mac, because it is not the file the
  // manifest describes.
  std::vector<std::string> missing;
  for (const auto& arch : manifest_archs) {
    const auto name = normalise_arch(arch);
    if (std::find(image->begin(), image->end(), name) == image->end()) missing.push_back(name);
  }
  if (!missing.empty()) {
    return GitRuntimeProblem{GitRuntimeProblemKind::SidecarUnusable,
                             fill("The manifest claims {} but {} contains only {}.",
                                  {join(missing, ", "), binary.string(), join(*image, ", ")}),
                             {},
                             {}};
  }
  // Reached when the file holds all it claims, for example arm64 alone, while the program was
  // built for x86_64.
  if (std::find(image->begin(), image->end(), build_architecture) == image->end()) {
    return GitRuntimeProblem{GitRuntimeProblemKind::SidecarWrongArchitecture,
                             fill("{} contains {} but this Mac is {}.",
                                  {binary.string(), join(*image, ", "), build_architecture}),
                             {},
                             {}};
  }
  return std::nullopt;
}

// ---- macOS and the Command Line Tools ------------------------------------------

std::optional<std::string> parse_product_version(std::string_view plist) {
  // The closing tag is part of the key, so longer key names that start the same way do not match.
  static constexpr std::string_view kKey = "<key>ProductVersion</key>";
  const auto key = plist.find(kKey);
  if (key == std::string_view::npos) return std::nullopt;
  auto rest = plist.substr(key + kKey.size());
  // Cuts the text at a second occurrence of the key, so that the value is looked for only after
  // the first one.
  if (const auto next = rest.find(kKey); next != std::string_view::npos) rest = rest.substr(0, next);
  const auto open = rest.find("<string>");
  if (open == std::string_view::npos) return std::nullopt;
  const auto value_start = open + std::string_view("<string>").size();
  const auto close = rest.find("</string>", value_start);
  if (close == std::string_view::npos) return std::nullopt;
  // Blanks around the value are dropped, so "<string> 14.5 </string>" gives 14.5; a value of
  // blanks alone counts as none.
  const auto value = git_domain::text::trim(rest.substr(value_start, close - value_start));
  if (value.empty()) return std::nullopt;
  return std::string(value);
}

// None when the file cannot be opened, as on a system other than macOS; for_host then answers
// Unknown.
std::optional<std::string> host_macos_version() {
  std::ifstream in("/System/Library/CoreServices/SystemVersion.plist", std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return parse_product_version(text.str());
}

namespace {

struct CltRow {
  std::uint64_t major;
  std::string_view git;
};
// Rows must stay in rising order, because remedy() names the first one that reaches the floor.
// apple_clt_git repeats the first major, the first version and the last version in its code, so a
// change at either end of the table has to be made there too.
constexpr CltRow kCltTable[] = {{12, "2.37.1"}, {13, "2.39.2"}, {14, "2.39.3"}, {15, "2.39.5"}};

}  // namespace

// Only the major number counts: "14.5" gives exactly 2.39.3. Releases before the table are
// answered with "older than its first version", and a major not listed from 12 upwards with "at
// least its last". Text without a leading number counts as major 0 and so as older.
std::optional<CltGitVersion> apple_clt_git(std::string_view macos_version) {
  const auto major = version_components(macos_version).front();
  if (major < 12) return CltGitVersion{CltGitVersion::Form::OlderThan, "2.37.1"};
  for (const auto& row : kCltTable) {
    if (row.major == major) return CltGitVersion{CltGitVersion::Form::Exact, std::string(row.git)};
  }
  return CltGitVersion{CltGitVersion::Form::AtLeast, "2.39.5"};
}

// Tells whether the Command Line Tools are sure to reach the floor or sure to miss it, and says
// Unknown when the table cannot decide. The version is returned only with the two certain answers,
// so Unknown carries none.
AppleCommandLineTools AppleCommandLineTools::for_host(const std::optional<std::string>& macos_version,
                                                      std::string_view floor) {
  using State = AppleCommandLineTools::State;
  if (!macos_version) return {State::Unknown, std::nullopt};
  const auto clt = apple_clt_git(*macos_version);
  if (!clt) return {State::Unknown, std::nullopt};
  switch (clt->form) {
    case CltGitVersion::Form::Exact:
      return {compare_versions(clt->version, floor) >= 0 ? State::ReachesFloor : State::BelowFloor, clt};
    case CltGitVersion::Form::AtLeast:
      // A lower bound can only prove success. At least 2.39.5 reaches a floor of 2.38.0, but with
      // a floor of 2.40.0 the real version could lie on either side.
      if (compare_versions(clt->version, floor) >= 0) return {State::ReachesFloor, clt};
      return {State::Unknown, std::nullopt};
    case CltGitVersion::Form::OlderThan:
      // An upper bound can only prove failure. Equality is enough, since older than 2.37.1 is
      // already below a floor of 2.37.1; against a floor of 2.30.0 nothing is certain.
      if (compare_versions(clt->version, floor) <= 0) return {State::BelowFloor, clt};
      return {State::Unknown, std::nullopt};
  }
  return {State::Unknown, std::nullopt};
}

// ---- problems -------------------------------------------------------------------

git_domain::SelectedGitRuntime ResolvedGitRuntime::to_info() const {
  return {git_domain::text::utf8_lossy(path.native()), version, source, verified};
}

std::string_view GitRuntimeProblem::kind_text() const { return git_domain::json::to_text(kind); }

namespace {

std::string clt_phrase(const CltGitVersion& clt) {
  switch (clt.form) {
    case CltGitVersion::Form::Exact: return fill("Git {}", {clt.version});
    case CltGitVersion::Form::AtLeast: return fill("Git {} or newer", {clt.version});
    case CltGitVersion::Form::OlderThan: return fill("a Git older than {}", {clt.version});
  }
  return {};
}

// For these two kinds alone does resolve_with fill in the required version and the Command Line
// Tools state; for sidecar problems both fields are left at their defaults.
bool is_system_kind(GitRuntimeProblemKind kind) {
  return kind == GitRuntimeProblemKind::SystemGitTooOld || kind == GitRuntimeProblemKind::NoGitFound;
}

}  // namespace

// Picks the advice from the kind and, for a system Git, from what the Command Line Tools can
// deliver. A tool that would install a Git below the floor is named only to say that it will not
// help.
std::string GitRuntimeProblem::remedy() const {
  using State = AppleCommandLineTools::State;
  const std::string damaged =
      "This copy of Tarnwick is damaged or was modified. Download it again from the official release page and "
      "reinstall it.";
  const auto& r = required;
  // Empty in the Unknown state, which is why the texts for that state never use it.
  const std::string c = command_line_tools.git ? clt_phrase(*command_line_tools.git) : std::string();
  switch (kind) {
    case GitRuntimeProblemKind::SidecarMissing:
      return "Tarnwick is using the Git already installed on this Mac. No action is needed.";
    case GitRuntimeProblemKind::SidecarWrongArchitecture:
    case GitRuntimeProblemKind::SidecarChecksumMismatch:
      return damaged;
    case GitRuntimeProblemKind::SidecarUnusable:
      return "Reinstall Tarnwick from a signed release. If it keeps happening, include the detail above in a "
             "support report.";
    case GitRuntimeProblemKind::SystemGitTooOld: {
      const auto first =
          fill("Install Git {} or newer, then restart Tarnwick. `brew install git` is the surest route.", {r});
      switch (command_line_tools.state) {
        case State::ReachesFloor:
          return fill("{} Apple's Command Line Tools (`xcode-select --install`) install {} on this macOS, but if the "
                      "Git already here came from them, reinstalling returns the same version.",
                      {first, c});
        case State::BelowFloor:
          return fill("{} `xcode-select --install` will not help here: Apple's Command Line Tools for this version "
                      "of macOS install {}, which is below {}.",
                      {first, c, r});
        case State::Unknown:
          return fill("{} Apple's Command Line Tools (`xcode-select --install`) may install the version already "
                      "here, and on older macOS releases install a Git below {}.",
                      {first, r});
      }
      break;
    }
    case GitRuntimeProblemKind::NoGitFound:
      switch (command_line_tools.state) {
        case State::ReachesFloor:
          return fill("Install Git {} or newer, then restart Tarnwick. `xcode-select --install` installs Apple's "
                      "Command Line Tools, which on this macOS include {}; `brew install git` works if you already "
                      "use Homebrew.",
                      {r, c});
        case State::BelowFloor:
          return fill("Install Git {} or newer with `brew install git`, then restart Tarnwick. `xcode-select "
                      "--install` cannot finish this on this Mac: Apple's Command Line Tools for this version of "
                      "macOS install {}, below the {} Tarnwick needs.",
                      {r, c, r});
        case State::Unknown:
          // Finds the earliest macOS release whose tools reach the floor. With 2.38.0, the 2.37.1
          // of macOS 12 fails and the 2.39.2 of macOS 13 passes, so the text names 13. With a
          // floor of 2.40.0 no row passes and the message after the loop is used.
          for (const auto& row : kCltTable) {
            if (compare_versions(row.git, r) >= 0) {
              return fill("Install Git {} or newer, then restart Tarnwick. `brew install git` installs a current "
                          "Git. `xcode-select --install` installs Apple's Command Line Tools, whose Git is {} or "
                          "newer only on macOS {} and later.",
                          {r, r, std::to_string(row.major)});
            }
          }
          return fill("Install Git {} or newer with `brew install git`, then restart Tarnwick. No macOS release "
                      "ships Command Line Tools with a Git that new.",
                      {r});
      }
      break;
  }
  return {};
}

git_domain::GitRuntimeProblemInfo GitRuntimeProblem::to_info() const {
  // Three answers: true, false, or no value when the state is Unknown or the problem is not about
  // a system Git. The kind is tested first so that a sidecar problem never carries an answer.
  std::optional<bool> reach;
  if (is_system_kind(kind)) {
    if (command_line_tools.state == AppleCommandLineTools::State::ReachesFloor) reach = true;
    if (command_line_tools.state == AppleCommandLineTools::State::BelowFloor) reach = false;
  }
  return {std::string(kind_text()), detail, remedy(), reach};
}

git_domain::KvrError GitRuntimeProblem::to_error() const {
  std::string summary;
  switch (kind) {
    case GitRuntimeProblemKind::SidecarMissing: summary = "This build has no bundled Git runtime."; break;
    case GitRuntimeProblemKind::SidecarWrongArchitecture:
      summary = "The bundled Git runtime cannot run on this Mac's processor.";
      break;
    case GitRuntimeProblemKind::SidecarChecksumMismatch: summary = "The bundled Git runtime failed verification."; break;
    case GitRuntimeProblemKind::SidecarUnusable: summary = "The bundled Git runtime could not be used."; break;
    case GitRuntimeProblemKind::SystemGitTooOld: summary = "The Git installed on this Mac is too old."; break;
    case GitRuntimeProblemKind::NoGitFound: summary = "No Git executable was found."; break;
  }
  nlohmann::json details = nlohmann::json::object();
  // All kinds share one error code, so this field is what lets a receiver tell them apart without
  // reading the text.
  details["kind"] = std::string(kind_text());
  return git_domain::KvrError::make("KVR-GIT-RUNTIME-0008", summary, detail,
                                    "Repositories on disk are untouched; Tarnwick ran no Git command.", remedy())
      .with_details(std::move(details));
}

// Falls back to the general "not found" error when no problem was recorded, so a caller without a
// runtime has an error to show in either case.
git_domain::KvrError missing_runtime_error(const std::optional<GitRuntimeProblem>& problem) {
  return problem ? problem->to_error() : git_domain::KvrError::git_not_found();
}

// ---- resolution -----------------------------------------------------------------

namespace {

GitRuntimeProblem sidecar_problem(GitRuntimeProblemKind kind, std::string detail) {
  return GitRuntimeProblem{kind, std::move(detail), {}, {}};
}

std::string errno_text(int err) { return std::generic_category().message(err); }

// Exactly one of the two is set on every return of resolve_bundled. resolve_with depends on this:
// it dereferences the problem without a test once it has seen that there is no runtime.
struct SidecarOutcome {
  std::optional<ResolvedGitRuntime> runtime;
  std::optional<GitRuntimeProblem> problem;
};

// Checks the bundled copy step by step and stops at the first failure: manifest, presence, mode,
// checksum, architecture and at last the version. The order matters, because the version probe
// executes the file and must not run before its digest has matched. The kind returned separates a
// copy that is absent from one that is present but unfit.
SidecarOutcome resolve_bundled(const ResolveInputs& in, const SidecarManifest& compiled) {
  using K = GitRuntimeProblemKind;
  if (!in.resource_dir) {
    return {std::nullopt, sidecar_problem(K::SidecarMissing,
                                          "This process was started without an application resource directory, "
                                          "so there is no bundled Git runtime to verify.")};
  }
  const auto manifest_path = *in.resource_dir / "resources" / "git" / "manifest.json";
  std::string text;
  {
    std::ifstream file(manifest_path, std::ios::binary);
    if (!file) {
      return {std::nullopt, sidecar_problem(K::SidecarMissing, fill("No Git sidecar manifest at {}: {}.",
                                                                    {manifest_path.string(), errno_text(errno)}))};
    }
    std::ostringstream buffer;
    buffer << file.rdbuf();
    // Opening can succeed and reading still fail, so the stream is tested again after the copy.
    if (file.bad()) {
      return {std::nullopt, sidecar_problem(K::SidecarMissing, fill("No Git sidecar manifest at {}: {}.",
                                                                    {manifest_path.string(), errno_text(errno)}))};
    }
    text = buffer.str();
  }
  if (!git_domain::text::is_valid_utf8(text)) {
    return {std::nullopt,
            sidecar_problem(K::SidecarMissing, fill("No Git sidecar manifest at {}: {}.",
                                                    {manifest_path.string(), "stream did not contain valid UTF-8"}))};
  }
  auto on_disk = git_domain::json::read_text<SidecarManifest>(text);
  if (!on_disk) {
    return {std::nullopt, sidecar_problem(K::SidecarUnusable,
                                          fill("The Git sidecar manifest at {} could not be read: {}.",
                                               {manifest_path.string(), on_disk.error().to_string()}))};
  }
  // The checksum comes from the runtime's own manifest, shipped beside it:
  // the build cannot know the digest of a binary vendored after it was
  // compiled. A build that does pin one still requires the two to agree.
  // The digest guards against a damaged or half-copied runtime; the
  // resource directory itself is trusted as the program's own files are.
  const auto compiled_pin = git_domain::text::trim(compiled.sha256);
  // A checksum compiled into the program takes precedence. Without one the manifest's own value is
  // used, and the third comparison below then compares that value with itself, leaving only the
  // two versions to be matched.
  const auto pinned = compiled_pin.empty() ? git_domain::text::trim(on_disk->sha256) : compiled_pin;
  if (on_disk->git_version != compiled.git_version || on_disk->min_supported != compiled.min_supported ||
      git_domain::text::trim(on_disk->sha256) != pinned) {
    return {std::nullopt,
            sidecar_problem(K::SidecarUnusable,
                            fill("The bundled Git manifest pins {} (minimum {}) but this build was compiled against "
                                 "{} (minimum {}).",
                                 {on_disk->git_version, on_disk->min_supported, compiled.git_version,
                                  compiled.min_supported}))};
  }
  // Without a checksum there is nothing to verify the file against, so it is reported as missing
  // before the binary is even looked for.
  if (pinned.empty()) {
    return {std::nullopt, sidecar_problem(K::SidecarMissing,
                                          fill("The Git sidecar manifest pins {} but records no checksum, so no Git "
                                               "binary has been vendored into this build yet.",
                                               {compiled.git_version}))};
  }
  const auto binary = *in.resource_dir / "resources" / "git" / "bin" / "git";
  struct stat st {};
  // stat follows links, so the tests below apply to the file a link leads to.
  if (::stat(binary.c_str(), &st) != 0) {
    return {std::nullopt, sidecar_problem(K::SidecarMissing, fill("The manifest pins Git {} but no binary is present "
                                                                  "at {}: {}.",
                                                                  {on_disk->git_version, binary.string(),
                                                                   errno_text(errno)}))};
  }
  if (!S_ISREG(st.st_mode)) {
    return {std::nullopt, sidecar_problem(K::SidecarUnusable, fill("{} is not a regular file.", {binary.string()}))};
  }
  if ((st.st_mode & 0111) == 0) {
    return {std::nullopt,
            sidecar_problem(K::SidecarUnusable, fill("{} is not marked executable, so the packaged bundle is "
                                                     "incomplete.",
                                                     {binary.string()}))};
  }
  // The whole file is held in memory because both the digest and the architecture check need its
  // bytes, and so both judge the same content.
  std::string bytes;
  {
    std::ifstream file(binary, std::ios::binary);
    std::ostringstream buffer;
    if (file) buffer << file.rdbuf();
    if (!file || file.bad()) {
      return {std::nullopt, sidecar_problem(K::SidecarUnusable,
                                            fill("{} could not be read: {}.", {binary.string(), errno_text(errno)}))};
    }
    bytes = buffer.str();
  }
  const auto digest = git_domain::sha256::sha256_hex(bytes);
  // Hex digits may be written in either case, so the comparison ignores it.
  if (!git_domain::text::ascii_iequals(digest, pinned)) {
    return {std::nullopt, sidecar_problem(K::SidecarChecksumMismatch, fill("{} hashes to {} but this build pins {}.",
                                                                           {binary.string(), digest, pinned}))};
  }
  // Uses the compiled-in list of architectures; the list in the manifest on disk is not compared
  // with it or consulted.
  if (auto problem = check_architecture(bytes, compiled.architectures, binary, in.build_architecture)) {
    return {std::nullopt, std::move(problem)};
  }
  auto version = git_native_adapter::GitCli::probe_version(binary);
  if (!version) {
    const auto& said = version.error().what_happened();
    // The system's own wording for a binary of the wrong processor type. The probe gives only
    // text, so this is how such a failure is told from others, including for files whose header
    // could not be judged.
    if (said.find("Bad CPU type") != std::string::npos || said.find("Exec format error") != std::string::npos) {
      return {std::nullopt, sidecar_problem(K::SidecarWrongArchitecture,
                                            fill("{} could not be executed on this {} Mac: {}",
                                                 {binary.string(), in.build_architecture, said}))};
    }
    return {std::nullopt,
            sidecar_problem(K::SidecarUnusable, fill("{} did not report a version: {}", {binary.string(), said}))};
  }
  // Compared as text, not as numbers, so "2.53" would not pass for "2.53.0".
  if (*version != compiled.git_version) {
    return {std::nullopt, sidecar_problem(K::SidecarUnusable, fill("{} reports Git {} but this build pins {}.",
                                                                   {binary.string(), *version, compiled.git_version}))};
  }
  // The version equals the manifest's own by now, so this catches a manifest whose pinned version
  // lies below its own minimum.
  if (compare_versions(*version, compiled.min_supported) < 0) {
    return {std::nullopt, sidecar_problem(K::SidecarUnusable, fill("The bundled Git is {}, below the {} this app "
                                                                   "requires.",
                                                                   {*version, compiled.min_supported}))};
  }
  // A version above the tested range is only logged and still used.
  if (compare_versions(*version, compiled.max_tested) > 0) {
    git_domain::log::info("bundled Git is newer than the validated range",
                          {{"git_version", *version}, {"max_tested", compiled.max_tested}});
  }
  return {ResolvedGitRuntime{binary, *version, git_domain::GitRuntimeSource::Bundled, true}, std::nullopt};
}

// Links are followed, since installed programs are often links to the real file. A path that
// cannot be examined counts as no file instead of throwing.
bool is_regular_file_following_links(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

}  // namespace

// Three results are possible. A bundled runtime comes back without a problem; a system runtime
// comes back together with the reason the bundled one was passed over, so a problem alone does not
// mean failure; and a problem without a runtime means that no Git can be used.
GitRuntimeResolution resolve_with(const ResolveInputs& in) {
  GitRuntimeResolution resolution;
  // Without a valid manifest there is no minimum version to test against, so the system candidates
  // are not searched either.
  if (!in.compiled) {
    resolution.problem = sidecar_problem(GitRuntimeProblemKind::SidecarUnusable, in.compiled.error());
    return resolution;
  }
  const auto& compiled = *in.compiled;
  auto sidecar = resolve_bundled(in, compiled);
  if (sidecar.runtime) {
    resolution.runtime = std::move(sidecar.runtime);
    return resolution;
  }
  auto sidecar_issue = std::move(*sidecar.problem);

  std::optional<std::pair<fs::path, std::string>> newest_too_old;
  for (const auto& candidate : in.candidates) {
    if (!is_regular_file_following_links(candidate)) continue;
    auto version = git_native_adapter::GitCli::probe_version(candidate);
    // A candidate that exists but reports no version is skipped, and one broken installation does
    // not hide a working one further down.
    if (!version) continue;
    // The first candidate that is new enough wins, even if a later one is newer, so the order of
    // the list is the order of preference.
    if (compare_versions(*version, compiled.min_supported) >= 0) {
      resolution.runtime = ResolvedGitRuntime{candidate, *version, git_domain::GitRuntimeSource::System, false};
      resolution.problem = std::move(sidecar_issue);
      return resolution;
    }
    // Remembers the newest of those that are too old, for the message: 2.30.1 followed by 2.37.1
    // reports 2.37.1. On a tie the earlier candidate stays.
    if (!newest_too_old || compare_versions(*version, newest_too_old->second) > 0) {
      newest_too_old = std::pair{candidate, *version};
    }
  }
  // Needed only for the advice, so it is looked up after all candidates have failed. The callable
  // in the inputs, when set, takes the place of reading the system file.
  const auto macos = in.macos_version ? in.macos_version() : host_macos_version();
  const auto clt = AppleCommandLineTools::for_host(macos, compiled.min_supported);
  GitRuntimeProblem problem;
  std::string system_detail;
  if (newest_too_old) {
    problem.kind = GitRuntimeProblemKind::SystemGitTooOld;
    system_detail = fill("The newest Git on this Mac is {} at {}, but Tarnwick requires {} or newer.",
                         {newest_too_old->second, newest_too_old->first.string(), compiled.min_supported});
  } else {
    problem.kind = GitRuntimeProblemKind::NoGitFound;
    std::vector<std::string> listed;
    for (const auto& candidate : in.candidates) listed.push_back(candidate.string());
    system_detail = fill("None of the known Git locations ({}) provided a working binary.", {join(listed, ", ")});
  }
  // Both reasons go into one text, because the problem has a single kind and that kind describes
  // the system search.
  problem.detail = fill("{} The bundled Git runtime was not usable either: {}", {system_detail, sidecar_issue.detail});
  problem.required = compiled.min_supported;
  problem.command_line_tools = clt;
  resolution.problem = std::move(problem);
  return resolution;
}

// Sets the resource folder alone and leaves the candidates and the other inputs at the defaults of
// ResolveInputs.
GitRuntimeResolution resolve(const std::optional<fs::path>& resource_dir) {
  ResolveInputs inputs;
  inputs.resource_dir = resource_dir;
  return resolve_with(inputs);
}

// Replaces the default candidates entirely; an empty list means that only the bundled copy can be
// chosen.
GitRuntimeResolution resolve_with_candidates(const std::optional<fs::path>& resource_dir,
                                             const std::vector<fs::path>& candidates) {
  ResolveInputs inputs;
  inputs.resource_dir = resource_dir;
  inputs.candidates = candidates;
  return resolve_with(inputs);
}

}  // namespace app_core::git_runtime
