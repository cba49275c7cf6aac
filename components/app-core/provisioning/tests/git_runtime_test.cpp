/*
 * Checks how a Git executable is chosen: a bundled sidecar that passes its checks wins, otherwise
 * the system candidates are tried in order and the reason the sidecar was passed over is kept
 * beside the result. Most resolver tests build a `Sidecar` in a temporary folder, damage one part
 * of it, and pass its `inputs` to `resolve_with`, with shell scripts standing in for Git. Later
 * tests call the building blocks directly: version comparison, Mach-O header reading, and the
 * mapping from macOS release to Command Line Tools. The last group pins the advice and error codes
 * derived from a problem. Several expected texts assume an x86_64 host that reports no macOS
 * version.
 */
#include "app_core/provisioning/git_runtime.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "git_domain/record.hpp"
#include "git_domain/sha256.hpp"
#include "kovra_testing/fake_git.hpp"
#include "kovra_testing/log_capture.hpp"
#include "kovra_testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using app_core::git_runtime::AppleCommandLineTools;
using app_core::git_runtime::CltGitVersion;
using app_core::git_runtime::GitRuntimeProblem;
using app_core::git_runtime::ResolveInputs;
using app_core::git_runtime::SidecarManifest;
using git_domain::GitRuntimeProblemKind;
using kovra_testing::TempDir;
using kovra_testing::write_file;
namespace gr = app_core::git_runtime;

// The permissions are replaced, not added to: the owner gets read, write and execute, everyone
// else read only (0744).
void make_executable(const fs::path& path) {
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

// The line is placed between single quotes in the shell script, so it must not contain one itself.
// The script ignores its arguments and prints the same line however it is called.
fs::path script(const fs::path& path, const std::string& version_line) {
  write_file(path, "#!/bin/sh\necho '" + version_line + "'\n");
  make_executable(path);
  return path;
}

// The trailing `extra` key is unknown to the manifest; the tests that succeed with this text also
// prove that unknown keys are tolerated. Values are pasted in without JSON escaping.
std::string manifest_text(const std::string& git_version, const std::string& sha256,
                          const std::string& min = "2.38.0") {
  return R"({"gitVersion":")" + git_version + R"(","minSupported":")" + min +
         R"(","maxTested":"2.53.0","architectures":["arm64","x86_64"],"sha256":")" + sha256 + R"(","extra":1})";
}

// A resource directory holding a sidecar: a script that reports `reported`,
// an on-disk manifest pinning its checksum, and a compiled-in manifest that
// agrees with it.
struct Sidecar {
  // Must stay the first member: the two paths below are initialised from it, and members are
  // initialised in declaration order.
  TempDir resources{"kovra-sidecar"};
  fs::path binary = resources.path() / "resources" / "git" / "bin" / "git";
  fs::path manifest = resources.path() / "resources" / "git" / "manifest.json";
  SidecarManifest compiled;

  // The binary is written first because its digest goes into both manifests. The compiled-in one
  // starts as a copy of the real policy, so version, minimum and architectures match what
  // `manifest_text` writes and a fresh `Sidecar` passes every check.
  explicit Sidecar(const std::string& reported = "git version 2.53.0") {
    script(binary, reported);
    compiled = *gr::policy::policy();
    compiled.sha256 = git_domain::sha256::sha256_hex(kovra_testing::read_file(binary));
    write_manifest(compiled.sha256);
  }
  // Only the digest varies; the version stays 2.53.0. A case that needs another version or a
  // broken document writes the file itself.
  void write_manifest(const std::string& sha) const { write_file(manifest, manifest_text("2.53.0", sha)); }
  // Call this after replacing the binary when a later check is the one under test; otherwise
  // resolution stops at the checksum mismatch.
  void rehash() {
    compiled.sha256 = git_domain::sha256::sha256_hex(kovra_testing::read_file(binary));
    write_manifest(compiled.sha256);
  }
  // Copies `compiled` as it is now, so changes to it must come before this call. Files on disk are
  // read later, by `resolve_with`.
  [[nodiscard]] ResolveInputs inputs(std::vector<fs::path> candidates = {}) const {
    ResolveInputs in;
    in.resource_dir = resources.path();
    in.compiled = compiled;
    in.candidates = std::move(candidates);
    // A fixed empty answer keeps the Command Line Tools state Unknown, whatever host runs the
    // tests.
    in.macos_version = [] { return std::optional<std::string>(); };
    return in;
  }
};

// Other tests repeat these values in their manifests and expected messages, so a new pinned
// version or minimum has to be carried through `manifest_text` and those texts as well.
TEST(GitRuntimePolicy, TheCompiledInManifestPinsNoChecksum) {
  const auto& policy = gr::policy::policy();
  ASSERT_TRUE(policy.has_value()) << policy.error();
  EXPECT_EQ(policy->git_version, "2.53.0");
  EXPECT_EQ(policy->min_supported, "2.38.0");
  EXPECT_EQ(policy->max_tested, "2.53.0");
  EXPECT_EQ(policy->architectures, (std::vector<std::string>{"arm64", "x86_64"}));
  EXPECT_EQ(policy->sha256, "");
}

TEST(GitRuntimeResolve, WithoutResourceDirectoryTheSystemGitIsUsed) {
  TempDir dir;
  const auto git = script(dir / "git", "git version 2.43.0");
  ResolveInputs in;
  // The absent path comes first to show that a candidate which cannot be run is skipped and does
  // not end the search.
  in.candidates = {dir / "absent-git", git};
  const auto resolution = gr::resolve_with(in);
  ASSERT_TRUE(resolution.runtime.has_value());
  EXPECT_EQ(resolution.runtime->path, git);
  EXPECT_EQ(resolution.runtime->version, "2.43.0");
  EXPECT_EQ(resolution.runtime->source, git_domain::GitRuntimeSource::System);
  EXPECT_FALSE(resolution.runtime->verified);
  // A runtime and a problem can both be present: the problem explains why the bundled Git was
  // passed over, not that resolution failed.
  ASSERT_TRUE(resolution.problem.has_value());
  EXPECT_EQ(resolution.problem->kind, GitRuntimeProblemKind::SidecarMissing);
  EXPECT_EQ(resolution.problem->detail,
            "This process was started without an application resource directory, so there is no bundled Git "
            "runtime to verify.");
}

TEST(GitRuntimeResolve, ThisBuildStopsAtTheMissingChecksumWithoutLookingAtTheBinary) {
  TempDir resources;
  write_file(resources / "resources/git/manifest.json", std::string(gr::policy::kDocument));
  // A directory where the binary would be: a look at it would fail otherwise.
  fs::create_directories(resources / "resources/git/bin/git");
  TempDir dir;
  ResolveInputs in;
  in.resource_dir = resources.path();
  in.candidates = {script(dir / "git", "git version 2.40.1")};
  const auto resolution = gr::resolve_with(in);
  ASSERT_TRUE(resolution.runtime.has_value());
  EXPECT_EQ(resolution.runtime->version, "2.40.1");
  ASSERT_TRUE(resolution.problem.has_value());
  // The kind shows the order of the checks. Had the folder at the binary's path been examined, the
  // result would have been SidecarUnusable, as in the BinaryIsAFolder case.
  EXPECT_EQ(resolution.problem->kind, GitRuntimeProblemKind::SidecarMissing);
  EXPECT_EQ(resolution.problem->detail,
            "The Git sidecar manifest pins 2.53.0 but records no checksum, so no Git binary has been vendored into "
            "this build yet.");
}

TEST(GitRuntimeResolve, AVerifiedSidecarIsUsedWithoutSearchingTheSystem) {
  Sidecar sidecar;
  TempDir dir;
  // A candidate that records being run: it must not be.
  const auto candidate = dir / "git";
  // The script leaves a file named `ran` behind when executed, which turns "was never started"
  // into something the test can check afterwards.
  write_file(candidate, "#!/bin/sh\ntouch '" + (dir / "ran").string() + "'\necho 'git version 2.45.0'\n");
  make_executable(candidate);
  const auto resolution = gr::resolve_with(sidecar.inputs({candidate}));
  ASSERT_TRUE(resolution.runtime.has_value());
  // The streamed detail is evaluated only when the expectation fails, so reading through the empty
  // optional does not happen on success.
  EXPECT_FALSE(resolution.problem.has_value()) << resolution.problem->detail;
  EXPECT_EQ(resolution.runtime->path, sidecar.binary);
  EXPECT_EQ(resolution.runtime->version, "2.53.0");
  EXPECT_EQ(resolution.runtime->source, git_domain::GitRuntimeSource::Bundled);
  EXPECT_TRUE(resolution.runtime->verified);
  // 2.45.0 would have qualified, so a missing marker means the search was skipped and not that the
  // candidate was rejected.
  EXPECT_FALSE(fs::exists(dir / "ran"));
  EXPECT_EQ(git_domain::json::write_text(resolution.runtime->to_info()),
            R"({"path":")" + sidecar.binary.string() + R"(","version":"2.53.0","source":"bundled","verified":true})");
}

// The build pins no checksum; the runtime's manifest records the digest of
// the binary shipped beside it, and that is enough to select it.
TEST(GitRuntimeResolve, ASidecarIsSelectedByTheChecksumItsOwnManifestRecords) {
  Sidecar sidecar;
  // Puts the build's own policy back in place of the copy that carries a digest, leaving the
  // on-disk manifest as the only source of a checksum.
  sidecar.compiled = *gr::policy::policy();
  ASSERT_EQ(sidecar.compiled.sha256, "");
  const auto resolution = gr::resolve_with(sidecar.inputs());
  ASSERT_TRUE(resolution.runtime.has_value());
  EXPECT_FALSE(resolution.problem.has_value()) << resolution.problem->detail;
  EXPECT_EQ(resolution.runtime->path, sidecar.binary);
  EXPECT_EQ(resolution.runtime->source, git_domain::GitRuntimeSource::Bundled);
  EXPECT_TRUE(resolution.runtime->verified);

  // A binary that no longer matches its manifest is refused.
  write_file(sidecar.binary, "#!/bin/sh\necho 'git version 2.53.0'\n# damaged\n");
  // Keeps the executable check from being the reason for the refusal.
  make_executable(sidecar.binary);
  TempDir dir;
  const auto system = script(dir / "git", "git version 2.44.0");
  const auto damaged = gr::resolve_with(sidecar.inputs({system}));
  ASSERT_TRUE(damaged.problem.has_value());
  EXPECT_EQ(damaged.problem->kind, GitRuntimeProblemKind::SidecarChecksumMismatch);
  ASSERT_TRUE(damaged.runtime.has_value());
  EXPECT_EQ(damaged.runtime->path, system);
}

// One way to spoil a sidecar and the problem it must produce. `arrange` receives a fresh, fully
// valid `Sidecar`, so each case changes only what it is about.
struct SidecarCase {
  // Becomes part of the GoogleTest name, so it must be unique within the suite and use only
  // letters and digits.
  std::string name;
  std::function<void(Sidecar&)> arrange;
  GitRuntimeProblemKind kind;
  std::function<std::string(const Sidecar&)> detail;  // exact, or a prefix when it ends with "…"
};

class SidecarProblems : public testing::TestWithParam<SidecarCase> {};

// Whatever is wrong with the sidecar, the 2.44.0 script has to be selected and the sidecar's
// problem kept. A case that stops the fallback does not belong in this table.
TEST_P(SidecarProblems, EachFailureIsKeptAsTheProblemBesideTheSystemGit) {
  const auto& c = GetParam();
  Sidecar sidecar;
  c.arrange(sidecar);
  TempDir dir;
  const auto system = script(dir / "git", "git version 2.44.0");
  const auto resolution = gr::resolve_with(sidecar.inputs({system}));
  ASSERT_TRUE(resolution.runtime.has_value());
  EXPECT_EQ(resolution.runtime->path, system);
  ASSERT_TRUE(resolution.problem.has_value());
  EXPECT_EQ(resolution.problem->kind, c.kind) << resolution.problem->detail;
  // Built after `arrange` has run, so the text can quote the changed state, such as the digest of
  // the altered binary.
  auto expected = c.detail(sidecar);
  if (expected.ends_with("…")) {
    // The ellipsis takes several bytes in UTF-8, so its byte length is removed, not a single
    // character. What remains is compared as a prefix, which leaves wording from the system or the
    // JSON parser open.
    expected.resize(expected.size() - std::string("…").size());
    EXPECT_TRUE(resolution.problem->detail.starts_with(expected)) << resolution.problem->detail;
  } else {
    EXPECT_EQ(resolution.problem->detail, expected);
  }
}

// The start of a little-endian 64-bit Mach-O file: the magic number, then CPU type 0x0100000C for
// arm64, then zero padding. It is enough for the architecture check but is not a program that
// could run.
std::string thin_arm64_image() {
  std::string bytes = "\xCF\xFA\xED\xFE";
  // The explicit length is needed because the bytes contain zeros; without it the string would end
  // after the first byte.
  bytes += std::string("\x0C\x00\x00\x01", 4);
  bytes += std::string(64, '\0');
  return bytes;
}

// The cases cover the checks from the manifest, through the file and its digest, to the
// architecture and the version the program reports. A case aimed at a late check must leave the
// earlier ones satisfied, which is why several call `rehash`.
INSTANTIATE_TEST_SUITE_P(
    Cases, SidecarProblems,
    testing::Values(
        SidecarCase{"NoManifest", [](Sidecar& s) { fs::remove(s.manifest); }, GitRuntimeProblemKind::SidecarMissing,
                    [](const Sidecar& s) { return "No Git sidecar manifest at " + s.manifest.string() + ": …"; }},
        SidecarCase{"MalformedManifest", [](Sidecar& s) { write_file(s.manifest, "{\"gitVersion\":"); },
                    GitRuntimeProblemKind::SidecarUnusable,
                    [](const Sidecar& s) {
                      return "The Git sidecar manifest at " + s.manifest.string() + " could not be read: …";
                    }},
        SidecarCase{"ManifestWithoutMaxTested",
                    [](Sidecar& s) {
                      // Version, minimum and digest all agree with the build, so only the missing
                      // fields can be at fault. `architectures` is absent too, but `maxTested` is
                      // the one the message names.
                      write_file(s.manifest, R"({"gitVersion":"2.53.0","minSupported":"2.38.0","sha256":")" +
                                                 s.compiled.sha256 + "\"}");
                    },
                    GitRuntimeProblemKind::SidecarUnusable,
                    [](const Sidecar& s) {
                      return "The Git sidecar manifest at " + s.manifest.string() +
                             " could not be read: missing field `maxTested`…";
                    }},
        SidecarCase{"ManifestPinsAnotherVersion",
                    [](Sidecar& s) { write_file(s.manifest, manifest_text("2.52.0", s.compiled.sha256)); },
                    GitRuntimeProblemKind::SidecarUnusable,
                    [](const Sidecar&) {
                      // The digest is the right one here, so the version alone makes the manifests
                      // disagree. The message quotes version and minimum from both sides.
                      return std::string("The bundled Git manifest pins 2.52.0 (minimum 2.38.0) but this build was "
                                         "compiled against 2.53.0 (minimum 2.38.0).");
                    }},
        SidecarCase{"PinsDifferingInLetterCaseDisagree",
                    [](Sidecar& s) {
                      // Only the on-disk pin is capitalised while the compiled-in one stays
                      // lowercase. Comparing the two pins is case-sensitive, although both spell
                      // the same digest.
                      std::string upper = s.compiled.sha256;
                      for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
                      s.write_manifest(upper);
                    },
                    GitRuntimeProblemKind::SidecarUnusable,
                    [](const Sidecar&) { return std::string("The bundled Git manifest pins 2.53.0 (minimum …"); }},
        SidecarCase{"NoBinary", [](Sidecar& s) { fs::remove(s.binary); }, GitRuntimeProblemKind::SidecarMissing,
                    [](const Sidecar& s) {
                      // The manifest is intact, so the message can name the version it promises;
                      // the ending is the operating system's own error text.
                      return "The manifest pins Git 2.53.0 but no binary is present at " + s.binary.string() +
                             ": No such file or directory.";
                    }},
        SidecarCase{"BinaryIsAFolder",
                    [](Sidecar& s) {
                      // The file has to go first, because a folder cannot be created where a
                      // regular file stands.
                      fs::remove(s.binary);
                      fs::create_directories(s.binary);
                    },
                    GitRuntimeProblemKind::SidecarUnusable,
                    [](const Sidecar& s) { return s.binary.string() + " is not a regular file."; }},
        SidecarCase{"BinaryNotExecutable",
                    [](Sidecar& s) { fs::permissions(s.binary, fs::perms::owner_read | fs::perms::owner_write); },
                    GitRuntimeProblemKind::SidecarUnusable,
                    [](const Sidecar& s) {
                      return s.binary.string() + " is not marked executable, so the packaged bundle is incomplete.";
                    }},
        SidecarCase{"ChecksumMismatch",
                    [](Sidecar& s) {
                      // The version line is unchanged and `rehash` is left out on purpose, so the
                      // digest is the only difference.
                      write_file(s.binary, "#!/bin/sh\necho 'git version 2.53.0'\n# changed\n");
                      make_executable(s.binary);
                    },
                    GitRuntimeProblemKind::SidecarChecksumMismatch,
                    [](const Sidecar& s) {
                      // The digest is taken from the altered file, while the pin is still that of
                      // the original script.
                      return s.binary.string() + " hashes to " +
                             git_domain::sha256::sha256_hex(kovra_testing::read_file(s.binary)) +
                             " but this build pins " + s.compiled.sha256 + ".";
                    }},
        SidecarCase{"NotRunnableOnThisProcessor",
                    [](Sidecar& s) {
                      // The literal is split after `\x7f` because E is a hexadecimal digit and
                      // would be read as part of the escape. The result begins like an ELF file
                      // but is no working program. Not being Mach-O, it passes the architecture
                      // check with a warning and fails only when started.
                      write_file(s.binary, std::string("\x7f" "ELF\x02\x01\x01", 7) + std::string(64, '\x01'));
                      make_executable(s.binary);
                      // Without a matching digest the case would end as a checksum mismatch and
                      // never reach the attempt to run the file.
                      s.rehash();
                    },
                    GitRuntimeProblemKind::SidecarWrongArchitecture,
                    [](const Sidecar& s) { return s.binary.string() + " could not be executed on this x86_64 Mac: …"; }},
        SidecarCase{"ReportsAnotherVersion",
                    [](Sidecar& s) {
                      // Both manifests still say 2.53.0; only the running program claims 2.52.0,
                      // so this is caught by the version probe and not by comparing manifests.
                      script(s.binary, "git version 2.52.0");
                      s.rehash();
                    },
                    GitRuntimeProblemKind::SidecarUnusable,
                    [](const Sidecar& s) {
                      return s.binary.string() + " reports Git 2.52.0 but this build pins 2.53.0.";
                    }},
        SidecarCase{"ReportsNoVersion",
                    [](Sidecar& s) {
                      // The script runs and exits normally; it is the output that holds no
                      // version.
                      script(s.binary, "hello");
                      s.rehash();
                    },
                    GitRuntimeProblemKind::SidecarUnusable,
                    [](const Sidecar& s) { return s.binary.string() + " did not report a version: …"; }},
        SidecarCase{"MachOLackingAManifestArchitecture",
                    [](Sidecar& s) {
                      // Both manifests list arm64 and x86_64, so an image with arm64 alone breaks
                      // the claim. The header reveals this, and the message comes from that check,
                      // not from a failed start.
                      write_file(s.binary, thin_arm64_image());
                      make_executable(s.binary);
                      s.rehash();
                    },
                    GitRuntimeProblemKind::SidecarUnusable,
                    [](const Sidecar& s) {
                      return "The manifest claims x86_64 but " + s.binary.string() + " contains only arm64.";
                    }}),
    [](const testing::TestParamInfo<SidecarCase>& info) { return info.param.name; });

// Two rules meet here. The pins are trimmed before they are compared, so `"  " + upper + "\n"`
// equals `upper + "  "`. The computed digest, which is lowercase, is then matched against the pin
// without regard to case. Both pins are capitalised because pins that differ in case would
// disagree.
TEST(GitRuntimeResolve, PinsAgreeAcrossSurroundingBlanksAndTheDigestMatchesACapitalisedPin) {
  Sidecar sidecar;
  std::string upper = sidecar.compiled.sha256;
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  sidecar.compiled.sha256 = "  " + upper + "\n";
  sidecar.write_manifest(upper + "  ");
  const auto resolution = gr::resolve_with(sidecar.inputs());
  ASSERT_TRUE(resolution.runtime.has_value()) << resolution.problem->detail;
  EXPECT_TRUE(resolution.runtime->verified);
}

TEST(GitRuntimeResolve, ASymbolicLinkToAnExecutableFilePassesTheFileChecks) {
  Sidecar sidecar;
  const auto target = sidecar.resources.path() / "real-git";
  // Moving the binary away frees its path for the link. The content is unchanged, so the recorded
  // digest still holds when the link is followed.
  fs::rename(sidecar.binary, target);
  fs::create_symlink(target, sidecar.binary);
  const auto resolution = gr::resolve_with(sidecar.inputs());
  ASSERT_TRUE(resolution.runtime.has_value()) << resolution.problem->detail;
  EXPECT_EQ(resolution.runtime->source, git_domain::GitRuntimeSource::Bundled);
}

// Unlike a faulty sidecar, this gives no fallback: the candidate is a real Git, yet no runtime is
// returned, and the error text becomes the problem's detail word for word.
TEST(GitRuntimeResolve, AnInvalidCompiledInManifestStopsEverything) {
  ResolveInputs in;
  in.compiled = std::unexpected(std::string("the compiled-in Git sidecar manifest is not valid: boom"));
  in.candidates = {kovra_testing::real_git()};
  const auto resolution = gr::resolve_with(in);
  EXPECT_FALSE(resolution.runtime.has_value());
  ASSERT_TRUE(resolution.problem.has_value());
  EXPECT_EQ(resolution.problem->kind, GitRuntimeProblemKind::SidecarUnusable);
  EXPECT_EQ(resolution.problem->detail, "the compiled-in Git sidecar manifest is not valid: boom");
}

TEST(GitRuntimeResolve, TheNewestTooOldSystemGitIsNamed) {
  TempDir dir;
  const auto a = script(dir / "a", "git version 2.30.1");
  const auto b = script(dir / "b", "git version 2.37.0");
  const auto c = script(dir / "c", "git version 2.37.0");
  ResolveInputs in;
  // No candidate reaches 2.38.0, so all are examined and the newest is remembered. `b` and `c` tie
  // at 2.37.0 and the message must name `b`, so a later equal version does not replace an earlier
  // one.
  in.candidates = {a, dir / "missing", b, c};
  in.macos_version = [] { return std::optional<std::string>(); };
  const auto resolution = gr::resolve_with(in);
  EXPECT_FALSE(resolution.runtime.has_value());
  ASSERT_TRUE(resolution.problem.has_value());
  EXPECT_EQ(resolution.problem->kind, GitRuntimeProblemKind::SystemGitTooOld);
  // The message joins two failures, the old system Git and the reason the sidecar could not be
  // used, while `kind` reports only the first.
  EXPECT_EQ(resolution.problem->detail,
            "The newest Git on this Mac is 2.37.0 at " + b.string() +
                ", but Tarnwick requires 2.38.0 or newer. The bundled Git runtime was not usable either: This process "
                "was started without an application resource directory, so there is no bundled Git runtime to "
                "verify.");
  EXPECT_EQ(resolution.problem->required, "2.38.0");
  EXPECT_EQ(resolution.problem->command_line_tools.state, AppleCommandLineTools::State::Unknown);
}

// 2.37.99 is below the minimum, and 2.38 counts as 2.38.0 because missing components are zero. The
// search stops there, so order beats age: 2.45.0 is newer but comes later.
TEST(GitRuntimeResolve, TheFirstCandidateAtTheMinimumQualifies) {
  TempDir dir;
  const auto too_old = script(dir / "a", "git version 2.37.99");
  const auto short_form = script(dir / "b", "git version 2.38");
  const auto later = script(dir / "c", "git version 2.45.0");
  ResolveInputs in;
  in.candidates = {too_old, short_form, later};
  const auto resolution = gr::resolve_with(in);
  ASSERT_TRUE(resolution.runtime.has_value());
  EXPECT_EQ(resolution.runtime->path, short_form);
  // The version is kept as the program printed it, not padded to three parts.
  EXPECT_EQ(resolution.runtime->version, "2.38");
}

TEST(GitRuntimeResolve, NoCandidateListsTheFourLocations) {
  ResolveInputs in;
  in.candidates = {"/nonexistent/a/git", "/nonexistent/b/git", "/nonexistent/c/git", "/nonexistent/d/git"};
  // A macOS version is supplied so that the Command Line Tools state can be worked out: on 14.2
  // they reach the 2.38.0 minimum.
  in.macos_version = [] { return std::optional<std::string>("14.2"); };
  const auto resolution = gr::resolve_with(in);
  ASSERT_TRUE(resolution.problem.has_value());
  EXPECT_EQ(resolution.problem->kind, GitRuntimeProblemKind::NoGitFound);
  // The locations in the message come from the candidate list, in its order.
  EXPECT_EQ(resolution.problem->detail,
            "None of the known Git locations (/nonexistent/a/git, /nonexistent/b/git, /nonexistent/c/git, "
            "/nonexistent/d/git) provided a working binary. The bundled Git runtime was not usable either: This "
            "process was started without an application resource directory, so there is no bundled Git runtime to "
            "verify.");
  EXPECT_EQ(resolution.problem->command_line_tools.state, AppleCommandLineTools::State::ReachesFloor);
  const auto error = resolution.problem->to_error();
  EXPECT_EQ(error.code(), "KVR-GIT-RUNTIME-0008");
}

TEST(GitRuntimeResolve, OnThisHostTheCommandLineToolsAreUnknown) {
  // Holds only on a host where no macOS version can be read; on a Mac that reports one, the
  // Unknown state expected below would not follow either.
  EXPECT_FALSE(gr::host_macos_version().has_value());
  const auto resolution = gr::resolve_with_candidates(std::nullopt, {"/nonexistent/git"});
  ASSERT_TRUE(resolution.problem.has_value());
  EXPECT_EQ(resolution.problem->command_line_tools.state, AppleCommandLineTools::State::Unknown);
  // Unknown becomes a missing value, not false, so a reader can tell "not known" from "too old".
  EXPECT_FALSE(resolution.problem->to_info().command_line_tools_reach_floor.has_value());
}

TEST(GitRuntimeVersions, ComponentsAndComparison) {
  // The text is split at the dots and each part gives its leading digits: `0-rc1` yields 0, and
  // `x`, having none, yields 0 as well.
  EXPECT_EQ(gr::version_components("2.43.0-rc1.x"), (std::vector<std::uint64_t>{2, 43, 0, 0}));
  EXPECT_EQ(gr::version_components("3-rc1"), (std::vector<std::uint64_t>{3}));
  EXPECT_EQ(gr::version_components(""), (std::vector<std::uint64_t>{0}));
  // The first part does not fit in 64 bits and counts as 0 instead of wrapping round or failing;
  // the parts after it are still read.
  EXPECT_EQ(gr::version_components("99999999999999999999.1"), (std::vector<std::uint64_t>{0, 1}));
  EXPECT_EQ(gr::compare_versions("2.38", "2.38.0"), std::strong_ordering::equal);
  // Components compare as numbers; as text, 2.10 would sort before 2.9.
  EXPECT_EQ(gr::compare_versions("2.10.0", "2.9.9"), std::strong_ordering::greater);
  EXPECT_EQ(gr::compare_versions("2.37.99", "2.38.0"), std::strong_ordering::less);
}

// Builds the header of a universal Mach-O file: magic, entry count, then one entry per CPU type,
// all big-endian. `wide` selects the 64-bit layout with entries of 4 + 28 = 32 bytes instead of 4
// + 16 = 20. Offsets and sizes stay zero, which suffices while the reader takes only the CPU
// types.
std::string fat(std::initializer_list<std::uint32_t> cpus, bool wide = false) {
  std::string bytes = wide ? std::string("\xCA\xFE\xBA\xBF", 4) : std::string("\xCA\xFE\xBA\xBE", 4);
  const auto put = [&](std::uint32_t v) {
    // Writes the highest byte first: 0x01000007 becomes 01 00 00 07. `shift` must be signed, or
    // the loop would never end.
    for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>((v >> shift) & 0xFF);
  };
  put(static_cast<std::uint32_t>(cpus.size()));
  for (auto cpu : cpus) {
    put(cpu);
    bytes += std::string(wide ? 28 : 16, '\0');
  }
  return bytes;
}

TEST(GitRuntimeMachO, ArchitecturesOfImages) {
  using Names = std::optional<std::vector<std::string>>;
  // The repeated x86_64 entry is listed once, and the order of first appearance is kept.
  EXPECT_EQ(gr::macho_architectures(fat({0x01000007, 0x0100000C, 0x01000007})),
            (Names{{"x86_64", "arm64"}}));
  EXPECT_EQ(gr::macho_architectures(fat({0x0100000C}, true)), (Names{{"arm64"}}));
  // A CPU type the reader has no name for gives an empty list, which is distinct from `nullopt`:
  // the image was recognised, but nothing in it is known.
  EXPECT_EQ(gr::macho_architectures(fat({7})), (Names{std::vector<std::string>{}}));
  EXPECT_EQ(gr::macho_architectures(thin_arm64_image()), (Names{{"arm64"}}));
  // The same kind of thin image in big-endian order, so the CPU type has to be read in the byte
  // order the magic indicates.
  EXPECT_EQ(gr::macho_architectures(std::string("\xFE\xED\xFA\xCF\x01\x00\x00\x07", 8)), (Names{{"x86_64"}}));
  EXPECT_EQ(gr::macho_architectures(fat({})), std::nullopt);                 // no entries
  // One entry makes 4 + 4 + 20 = 28 bytes; cutting at 10 keeps the count but only two bytes of the
  // entry it promises.
  EXPECT_EQ(gr::macho_architectures(fat({0x0100000C}).substr(0, 10)), std::nullopt);  // cut short
  // The magic is complete, but only one of the four CPU type bytes follows.
  EXPECT_EQ(gr::macho_architectures(std::string("\xCF\xFA\xED\xFE\x0C", 5)), std::nullopt);
  EXPECT_EQ(gr::macho_architectures("\x7f" "ELF"), std::nullopt);
  EXPECT_EQ(gr::macho_architectures("ab"), std::nullopt);
}

TEST(GitRuntimeMachO, ArchitectureCheck) {
  const fs::path bin = "/r/git";
  // An empty result means no problem: both claimed architectures are there, and their order does
  // not matter.
  EXPECT_FALSE(gr::check_architecture(fat({0x01000007, 0x0100000C}), {"arm64", "x86_64"}, bin));
  // The image also lacks code for this x86_64 host, yet the unmet manifest claim is what gets
  // reported, so that check comes first.
  const auto missing = gr::check_architecture(thin_arm64_image(), {"arm64", "x86_64"}, bin);
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(missing->kind, GitRuntimeProblemKind::SidecarUnusable);
  EXPECT_EQ(missing->detail, "The manifest claims x86_64 but /r/git contains only arm64.");
  // `aarch64` is accepted as another name for arm64, so the claim is met and the check moves on to
  // the host, which then fails.
  const auto wrong = gr::check_architecture(thin_arm64_image(), {"aarch64"}, bin);
  ASSERT_TRUE(wrong.has_value());
  EXPECT_EQ(wrong->kind, GitRuntimeProblemKind::SidecarWrongArchitecture);
  EXPECT_EQ(wrong->detail, "/r/git contains arm64 but this Mac is x86_64.");

  // Created before the call because it can only collect messages logged while it exists.
  kovra_testing::LogCapture log;
  // A file that is not Mach-O is let through here with a warning; whether it runs is settled when
  // it is executed.
  EXPECT_FALSE(gr::check_architecture("\x7f" "ELF....", {"arm64"}, bin));
  EXPECT_EQ(log.messages(git_domain::log::Level::Warning),
            std::vector<std::string>{"bundled Git is not a Mach-O image; relying on the execution probe"});
}

TEST(GitRuntimeMacOs, ProductVersionAndCommandLineTools) {
  // Blanks around the version are trimmed.
  EXPECT_EQ(gr::parse_product_version("<dict><key>ProductVersion</key>\n<string> 14.2.1 </string></dict>"), "14.2.1");
  EXPECT_EQ(gr::parse_product_version("<key>ProductName</key><string>macOS</string>"), std::nullopt);
  // A value that is blank after trimming counts as missing, not as an empty version.
  EXPECT_EQ(gr::parse_product_version("<key>ProductVersion</key><string>  </string>"), std::nullopt);
  // The value must be the element right after the first ProductVersion key. The second key does
  // have one, but the search does not move on to it.
  EXPECT_EQ(gr::parse_product_version("<key>ProductVersion</key><key>ProductVersion</key><string>1</string>"),
            std::nullopt);

  using Form = CltGitVersion::Form;
  using State = AppleCommandLineTools::State;
  // The three forms say how much is known: an upper bound, an exact version, or a lower bound. The
  // bounds decide below whether a minimum can be judged at all.
  EXPECT_EQ(gr::apple_clt_git("11.7"), (CltGitVersion{Form::OlderThan, "2.37.1"}));
  EXPECT_EQ(gr::apple_clt_git("13.6"), (CltGitVersion{Form::Exact, "2.39.2"}));
  EXPECT_EQ(gr::apple_clt_git("26.0"), (CltGitVersion{Form::AtLeast, "2.39.5"}));
  EXPECT_EQ(AppleCommandLineTools::for_host("12.7", "2.38.0").state, State::BelowFloor);
  EXPECT_EQ(AppleCommandLineTools::for_host("13.0", "2.38.0").state, State::ReachesFloor);
  // A lower bound under the requested minimum proves nothing either way, so the state stays
  // Unknown.
  EXPECT_EQ(AppleCommandLineTools::for_host("16.0", "2.40.0").state, State::Unknown);
  EXPECT_EQ(AppleCommandLineTools::for_host("11.0", "2.38.0").state, State::BelowFloor);
  // A bound can settle one question and leave another open: older than 2.37.1 is certainly below
  // 2.38.0, but it may or may not reach 2.30.0.
  EXPECT_EQ(AppleCommandLineTools::for_host("11.0", "2.30.0").state, State::Unknown);
  EXPECT_EQ(AppleCommandLineTools::for_host(std::nullopt, "2.38.0").state, State::Unknown);
}

// For problems about the system Git. The detail is a fixed text, so tests can recognise it where
// it is passed on.
GitRuntimeProblem system_problem(GitRuntimeProblemKind kind, AppleCommandLineTools clt, std::string required = "2.38.0") {
  return GitRuntimeProblem{kind, "the detail", std::move(required), std::move(clt)};
}

// Pairs a finished problem with the full advice expected for it, so any change of wording has to
// be made here too.
struct RemedyCase {
  std::string name;
  GitRuntimeProblem problem;
  std::string remedy;
};

class Remedies : public testing::TestWithParam<RemedyCase> {};

TEST_P(Remedies, Text) { EXPECT_EQ(GetParam().problem.remedy(), GetParam().remedy); }

using State = AppleCommandLineTools::State;
using Form = CltGitVersion::Form;
// Shared by the wrong-architecture and checksum cases, which must give the same advice.
const std::string kDamaged =
    "This copy of Tarnwick is damaged or was modified. Download it again from the official release page and "
    "reinstall it.";

// Sidecar problems get a fixed text, so their minimum and tools are left empty. System problems
// vary with three things: whether an old Git exists or none, whether the Command Line Tools reach
// the minimum, and which form their version has. With an unknown state and no Git, the advice
// names the first macOS release that is new enough: 13 for 2.38.0, 12 for 2.37.0, and none for
// 2.40.0.
INSTANTIATE_TEST_SUITE_P(
    Cases, Remedies,
    testing::Values(
        RemedyCase{"SidecarMissing", {GitRuntimeProblemKind::SidecarMissing, "d", {}, {}},
                   "Tarnwick is using the Git already installed on this Mac. No action is needed."},
        RemedyCase{"WrongArchitecture", {GitRuntimeProblemKind::SidecarWrongArchitecture, "d", {}, {}}, kDamaged},
        RemedyCase{"ChecksumMismatch", {GitRuntimeProblemKind::SidecarChecksumMismatch, "d", {}, {}}, kDamaged},
        RemedyCase{"Unusable", {GitRuntimeProblemKind::SidecarUnusable, "d", {}, {}},
                   "Reinstall Tarnwick from a signed release. If it keeps happening, include the detail above in a "
                   "support report."},
        RemedyCase{"TooOldReachesFloor",
                   system_problem(GitRuntimeProblemKind::SystemGitTooOld,
                                  {State::ReachesFloor, CltGitVersion{Form::AtLeast, "2.39.5"}}),
                   "Install Git 2.38.0 or newer, then restart Tarnwick. `brew install git` is the surest route. "
                   "Apple's Command Line Tools (`xcode-select --install`) install Git 2.39.5 or newer on this macOS, "
                   "but if the Git already here came from them, reinstalling returns the same version."},
        RemedyCase{"TooOldBelowFloor",
                   system_problem(GitRuntimeProblemKind::SystemGitTooOld,
                                  {State::BelowFloor, CltGitVersion{Form::OlderThan, "2.37.1"}}),
                   "Install Git 2.38.0 or newer, then restart Tarnwick. `brew install git` is the surest route. "
                   "`xcode-select --install` will not help here: Apple's Command Line Tools for this version of macOS "
                   "install a Git older than 2.37.1, which is below 2.38.0."},
        RemedyCase{"TooOldUnknown", system_problem(GitRuntimeProblemKind::SystemGitTooOld, {}),
                   "Install Git 2.38.0 or newer, then restart Tarnwick. `brew install git` is the surest route. "
                   "Apple's Command Line Tools (`xcode-select --install`) may install the version already here, and "
                   "on older macOS releases install a Git below 2.38.0."},
        RemedyCase{"NoneReachesFloor",
                   system_problem(GitRuntimeProblemKind::NoGitFound,
                                  {State::ReachesFloor, CltGitVersion{Form::Exact, "2.39.3"}}),
                   "Install Git 2.38.0 or newer, then restart Tarnwick. `xcode-select --install` installs Apple's "
                   "Command Line Tools, which on this macOS include Git 2.39.3; `brew install git` works if you "
                   "already use Homebrew."},
        RemedyCase{"NoneBelowFloor",
                   system_problem(GitRuntimeProblemKind::NoGitFound,
                                  {State::BelowFloor, CltGitVersion{Form::Exact, "2.37.1"}}),
                   "Install Git 2.38.0 or newer with `brew install git`, then restart Tarnwick. `xcode-select "
                   "--install` cannot finish this on this Mac: Apple's Command Line Tools for this version of macOS "
                   "install Git 2.37.1, below the 2.38.0 Tarnwick needs."},
        RemedyCase{"NoneUnknownNamesMacOs13", system_problem(GitRuntimeProblemKind::NoGitFound, {}),
                   "Install Git 2.38.0 or newer, then restart Tarnwick. `brew install git` installs a current Git. "
                   "`xcode-select --install` installs Apple's Command Line Tools, whose Git is 2.38.0 or newer only "
                   "on macOS 13 and later."},
        RemedyCase{"NoneUnknownNamesMacOs12", system_problem(GitRuntimeProblemKind::NoGitFound, {}, "2.37.0"),
                   "Install Git 2.37.0 or newer, then restart Tarnwick. `brew install git` installs a current Git. "
                   "`xcode-select --install` installs Apple's Command Line Tools, whose Git is 2.37.0 or newer only "
                   "on macOS 12 and later."},
        RemedyCase{"NoneUnknownTooNewForAnyRelease", system_problem(GitRuntimeProblemKind::NoGitFound, {}, "2.40.0"),
                   "Install Git 2.40.0 or newer with `brew install git`, then restart Tarnwick. No macOS release "
                   "ships Command Line Tools with a Git that new."}),
    [](const testing::TestParamInfo<RemedyCase>& info) { return info.param.name; });

TEST(GitRuntimeProblemForms, InfoAndError) {
  const auto below = system_problem(GitRuntimeProblemKind::SystemGitTooOld,
                                    {State::BelowFloor, CltGitVersion{Form::Exact, "2.37.1"}});
  // BelowFloor is a definite answer and gives false; only Unknown leaves the flag out.
  EXPECT_EQ(below.to_info().command_line_tools_reach_floor, std::optional<bool>(false));
  const auto info_json = git_domain::json::write_text(system_problem(GitRuntimeProblemKind::NoGitFound, {}).to_info());
  // The key must be absent from the JSON altogether, not written as null.
  EXPECT_EQ(info_json.find("commandLineToolsReachFloor"), std::string::npos) << info_json;
  // A sidecar problem never carries the flag, whatever its state says.
  GitRuntimeProblem unusable{GitRuntimeProblemKind::SidecarUnusable, "d", "2.38.0",
                             {State::ReachesFloor, CltGitVersion{Form::Exact, "2.39.2"}}};
  EXPECT_FALSE(unusable.to_info().command_line_tools_reach_floor.has_value());

  const auto none = system_problem(GitRuntimeProblemKind::NoGitFound, {});
  const auto error = none.to_error();
  EXPECT_EQ(error.code(), "KVR-GIT-RUNTIME-0008");
  EXPECT_EQ(error.summary(), "No Git executable was found.");
  EXPECT_EQ(error.what_happened(), "the detail");
  EXPECT_EQ(error.what_remains_safe(), "Repositories on disk are untouched; Tarnwick ran no Git command.");
  // The error takes its advice from `remedy`, so the texts checked above also reach the user
  // through this path.
  EXPECT_EQ(error.recommended_action(), none.remedy());
  EXPECT_EQ(error.details(), std::optional<nlohmann::json>(nlohmann::json{{"kind", "no-git-found"}}));

  // Without a recorded problem the general code is used; with one, the code is that of the
  // problem's own error.
  EXPECT_EQ(gr::missing_runtime_error(std::nullopt).code(), "KVR-GIT-RUNTIME-0001");
  EXPECT_EQ(gr::missing_runtime_error(none).code(), "KVR-GIT-RUNTIME-0008");
}

}  // namespace
