#include "git_native_adapter/ops.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include <functional>
#include <optional>

#include "runner_test_support.hpp"

namespace {

namespace ops = git_native_adapter::ops;
using kovra_testing::ScopedEnv;

// One validator call and the refusal text it must give (none: accepted).
struct ValidatorCase {
  const char* name;
  friend void PrintTo(const ValidatorCase& c, std::ostream* os) { *os << c.name; }
  std::function<git_domain::Status(std::string_view)> check;
  std::string input;
  std::optional<std::string> refusal;
};

class ValidatorTest : public ::testing::TestWithParam<ValidatorCase> {};

TEST_P(ValidatorTest, AcceptsOrRefusesWithTheFixedText) {
  const auto& c = GetParam();
  const auto result = c.check(c.input);
  if (!c.refusal) {
    EXPECT_TRUE(result.has_value()) << result.error().what_happened();
    return;
  }
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code(), "KVR-OPERATION-0002");
  EXPECT_EQ(result.error().what_happened(), *c.refusal);
}

const auto kTransport = ops::validate_remote_url_for_transport;
const auto kRemoteName = ops::validate_remote_name;
const auto kBranch = ops::validate_branch_name;
const auto kRemoteUrl = ops::validate_remote_url;
const auto kCloneUrl = ops::validate_clone_url;
const auto kOid = ops::validate_oid;

const std::string kNotUsableRemote = "that remote name is not usable";
const std::string kNotUsableBranch = "that branch name is not usable";

INSTANTIATE_TEST_SUITE_P(
    Transport, ValidatorTest,
    ::testing::Values(
        ValidatorCase{"https", kTransport, "https://example.com/o/r.git", std::nullopt},
        ValidatorCase{"scp_like", kTransport, "git@example.com:o/r.git", std::nullopt},
        ValidatorCase{"colon_before_double_colon", kTransport, "host:path::x", std::nullopt},
        ValidatorCase{"slash_before_double_colon", kTransport, "/srv/repo::x", std::nullopt},
        ValidatorCase{"leading_double_colon", kTransport, "::address", std::nullopt},
        ValidatorCase{"empty", kTransport, "  ", "that remote has no configured URL"},
        ValidatorCase{"option_like", kTransport, "--upload-pack=evil",
                      "that remote's URL starts with \"-\", which Git would read as a command-line option"},
        ValidatorCase{"control_char", kTransport, "https://h/\x1b[0m", "that remote's URL contains control characters"},
        ValidatorCase{"c1_control_char", kTransport, "https://h/\xC2\x85x", "that remote's URL contains control characters"},
        ValidatorCase{"ext_helper", kTransport, "ext::sh -c evil",
                      "that remote uses the Git remote-helper transport \"ext::\", which runs a program of the "
                      "repository's choosing"},
        ValidatorCase{"word_helper", kTransport, "fd::17",
                      "that remote uses the Git remote-helper transport \"fd::\", which runs a program of the "
                      "repository's choosing"},
        ValidatorCase{"upload_pack_option", kTransport, "host:r --Upload-Pack=evil",
                      "that remote's URL contains \"--upload-pack\", which names a program for Git to run"},
        ValidatorCase{"exec_option", kTransport, "host:r --exec=evil",
                      "that remote's URL contains \"--exec\", which names a program for Git to run"},
        ValidatorCase{"receive_pack_option", kTransport, "host:r --receive-pack=evil",
                      "that remote's URL contains \"--receive-pack\", which names a program for Git to run"},
        ValidatorCase{"mixed_case_helper", kTransport, "Ext::sh -c evil",
                      "that remote uses the Git remote-helper transport \"Ext::\", which runs a program of the "
                      "repository's choosing"}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    RemoteName, ValidatorTest,
    ::testing::Values(ValidatorCase{"origin_trimmed", kRemoteName, "  origin  ", std::nullopt},
                      ValidatorCase{"with_slash", kRemoteName, "team/fork", std::nullopt},
                      ValidatorCase{"empty", kRemoteName, "", kNotUsableRemote},
                      ValidatorCase{"dash", kRemoteName, "-origin", kNotUsableRemote},
                      ValidatorCase{"inner_blank", kRemoteName, "my remote", kNotUsableRemote},
                      ValidatorCase{"double_dot", kRemoteName, "a..b", kNotUsableRemote},
                      ValidatorCase{"lock", kRemoteName, "origin.lock", kNotUsableRemote},
                      ValidatorCase{"trailing_slash", kRemoteName, "origin/", kNotUsableRemote},
                      ValidatorCase{"trailing_dot", kRemoteName, "origin.", kNotUsableRemote},
                      ValidatorCase{"at_brace", kRemoteName, "o@{1}", kNotUsableRemote},
                      ValidatorCase{"glob", kRemoteName, "o*", kNotUsableRemote},
                      ValidatorCase{"colon", kRemoteName, "o:x", kNotUsableRemote},
                      ValidatorCase{"control", kRemoteName, "o\x01x", kNotUsableRemote},
                      ValidatorCase{"no_break_space", kRemoteName, "o\xC2\xA0x", kNotUsableRemote}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Branch, ValidatorTest,
    ::testing::Values(ValidatorCase{"plain", kBranch, "feature/login", std::nullopt},
                      ValidatorCase{"trailing_dot_allowed", kBranch, "release.", std::nullopt},
                      ValidatorCase{"empty", kBranch, " ", kNotUsableBranch},
                      ValidatorCase{"dash", kBranch, "-b", kNotUsableBranch},
                      ValidatorCase{"trailing_slash", kBranch, "topic/", "\"topic/\" is not a valid branch name"},
                      ValidatorCase{"inner_blank", kBranch, " my branch ", "\"my branch\" is not a valid branch name"},
                      ValidatorCase{"double_dot", kBranch, "a..b", "\"a..b\" is not a valid branch name"},
                      ValidatorCase{"lock", kBranch, "x.lock", "\"x.lock\" is not a valid branch name"},
                      ValidatorCase{"caret", kBranch, "x^1", "\"x^1\" is not a valid branch name"},
                      ValidatorCase{"backslash", kBranch, "a\\b", "\"a\\b\" is not a valid branch name"},
                      ValidatorCase{"no_break_space", kBranch, "a\xC2\xA0" "b", "\"a\xC2\xA0" "b\" is not a valid branch name"}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    RemoteUrl, ValidatorTest,
    ::testing::Values(
        ValidatorCase{"https", kRemoteUrl, "https://example.com/o/r.git", std::nullopt},
        ValidatorCase{"ssh_user", kRemoteUrl, "ssh://git@example.com/o/r.git", std::nullopt},
        ValidatorCase{"local_path", kRemoteUrl, "/srv/git/r.git", std::nullopt},
        ValidatorCase{"scp_like", kRemoteUrl, "git@example.com:o/r.git", std::nullopt},
        ValidatorCase{"file", kRemoteUrl, "file:///srv/r.git", std::nullopt},
        ValidatorCase{"max_length", kRemoteUrl, "https://h/" + std::string(4096 - 10, 'a'), std::nullopt},
        ValidatorCase{"empty", kRemoteUrl, "", "a remote URL is required"},
        ValidatorCase{"dash", kRemoteUrl, "-x", "a remote URL is required"},
        ValidatorCase{"too_long", kRemoteUrl, "https://h/" + std::string(4097 - 10, 'a'),
                      "that remote URL uses an unsupported or unsafe transport"},
        ValidatorCase{"double_colon_anywhere", kRemoteUrl, "https://h/a::b",
                      "that remote URL uses an unsupported or unsafe transport"},
        ValidatorCase{"ftp", kRemoteUrl, "ftp://h/r", "use an https, ssh, git, file, or local-path remote URL"},
        ValidatorCase{"query", kRemoteUrl, "https://h/r?x=1",
                      "a network remote URL cannot contain spaces, query parameters, or fragments"},
        ValidatorCase{"fragment", kRemoteUrl, "https://h/r#x",
                      "a network remote URL cannot contain spaces, query parameters, or fragments"},
        ValidatorCase{"nothing_after_scheme", kRemoteUrl, "https://",
                      "a network remote URL cannot contain spaces, query parameters, or fragments"},
        ValidatorCase{"https_credentials", kRemoteUrl, "https://tok@h/r", "a remote URL must not embed credentials"},
        ValidatorCase{"git_credentials", kRemoteUrl, "git://u@h/r", "a remote URL must not embed credentials"},
        ValidatorCase{"ssh_password", kRemoteUrl, "ssh://u:pw@h/r", "an SSH remote URL must not embed a password"},
        // Scheme case and "+"-joined schemes do not get around the checks.
        ValidatorCase{"upper_case_credentials", kRemoteUrl, "HTTPS://tok@h/r", "a remote URL must not embed credentials"},
        ValidatorCase{"upper_case_ssh_password", kRemoteUrl, "SSH://u:pw@h/r",
                      "an SSH remote URL must not embed a password"},
        ValidatorCase{"plus_joined_scheme", kRemoteUrl, "git+ssh://u:pw@h/r",
                      "use an https, ssh, git, file, or local-path remote URL"},
        ValidatorCase{"at_without_colon", kRemoteUrl, "user@host",
                      "an SSH-style remote URL needs a host and path (user@host:path)"}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Oid, ValidatorTest,
    ::testing::Values(ValidatorCase{"head", kOid, "HEAD", std::nullopt},
                      ValidatorCase{"four_hex", kOid, "abcD", std::nullopt},
                      ValidatorCase{"sha256", kOid, std::string(64, 'f'), std::nullopt},
                      ValidatorCase{"three_hex", kOid, "abc", "\"abc\" is not a commit id."},
                      ValidatorCase{"sixty_five", kOid, std::string(65, 'a'),
                                    "\"" + std::string(65, 'a') + "\" is not a commit id."},
                      ValidatorCase{"lower_head", kOid, "head", "\"head\" is not a commit id."},
                      ValidatorCase{"option_like", kOid, "--all", "\"--all\" is not a commit id."}),
    [](const auto& info) { return std::string(info.param.name); });

struct CloneCase {
  const char* name;
  friend void PrintTo(const CloneCase& c, std::ostream* os) { *os << c.name; }
  std::optional<std::string> allow_local;
  std::string url;
  std::optional<std::string> refusal;
};

class CloneUrlTest : public ::testing::TestWithParam<CloneCase> {};

TEST_P(CloneUrlTest, FollowsTheLocalSourceSwitch) {
  const auto& c = GetParam();
  ScopedEnv env({{"KOVRA_ALLOW_LOCAL_CLONE_SOURCE", c.allow_local}});
  const auto result = ops::validate_clone_url(c.url);
  if (!c.refusal) {
    EXPECT_TRUE(result.has_value()) << result.error().what_happened();
  } else {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().what_happened(), *c.refusal);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CloneUrlTest,
    ::testing::Values(
        CloneCase{"https", std::nullopt, "https://example.com/o/r.git", std::nullopt},
        CloneCase{"http", std::nullopt, "http://example.com/o/r.git", std::nullopt},
        CloneCase{"git", std::nullopt, "git://example.com/o/r.git", std::nullopt},
        CloneCase{"upper_case_https", std::nullopt, "HTTPS://example.com/o/r.git", std::nullopt},
        CloneCase{"plus_joined_scheme", std::nullopt, "git+ssh://git@example.com/o/r.git",
                  "use an https:// or ssh:// repository URL (or user@host:path)"},
        CloneCase{"scp_like", std::nullopt, "git@example.com:o/r.git", std::nullopt},
        CloneCase{"empty", std::nullopt, "", "a clone needs a repository URL"},
        CloneCase{"dash", std::nullopt, "-uevil",
                  "that URL starts with \"-\", which git would read as a command-line option"},
        CloneCase{"blank", std::nullopt, "https://h/a b", "a repository URL cannot contain spaces"},
        CloneCase{"ext", std::nullopt, "EXT::sh", "\"ext::\" is not allowed in a clone URL"},
        CloneCase{"file_refused", std::nullopt, "file:///srv/r", "\"file://\" is not allowed in a clone URL"},
        CloneCase{"file_with_true_refused", std::string("true"), "FILE:///srv/r",
                  "\"file://\" is not allowed in a clone URL"},
        CloneCase{"file_with_blank_one_refused", std::string(" 1"), "file:///srv/r",
                  "\"file://\" is not allowed in a clone URL"},
        CloneCase{"file_allowed", std::string("1"), "FILE:///srv/r", std::nullopt},
        CloneCase{"local_path_with_blank_allowed", std::string("1"), "/srv/my repo", std::nullopt},
        CloneCase{"local_path_refused", std::nullopt, "/srv/repo",
                  "use an https:// or ssh:// repository URL (or user@host:path)"},
        CloneCase{"host_colon_path", std::nullopt, "example.com:o/r",
                  "use an https:// or ssh:// repository URL (or user@host:path)"}),
    [](const auto& info) { return std::string(info.param.name); });

struct RepoPathCase {
  const char* name;
  friend void PrintTo(const RepoPathCase& c, std::ostream* os) { *os << c.name; }
  std::string input;
  std::string expected;  // the normalised path, or the refusal text
  bool accepted;
};

class RepoPathTest : public ::testing::TestWithParam<RepoPathCase> {};

TEST_P(RepoPathTest, NormalisesOrRefuses) {
  const auto& c = GetParam();
  const auto result = ops::validate_repo_path(c.input);
  if (c.accepted) {
    ASSERT_TRUE(result.has_value()) << result.error().what_happened();
    EXPECT_EQ(*result, c.expected);
  } else {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().what_happened(), c.expected);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RepoPathTest,
    ::testing::Values(RepoPathCase{"plain", "src/main.cpp", "src/main.cpp", true},
                      RepoPathCase{"dot_and_double_slash", "./src//lib/./a.c/", "src/lib/a.c", true},
                      RepoPathCase{"glob_characters_kept", "docs/*.txt", "docs/*.txt", true},
                      RepoPathCase{"dot_dot", "src/../../etc", "\"src/../../etc\" escapes the repository.", false},
                      RepoPathCase{"absolute", "/etc/passwd", "\"/etc/passwd\" is absolute; repository paths must be relative.",
                                   false},
                      RepoPathCase{"dot", ".", "empty repository path", false},
                      RepoPathCase{"empty", "", "empty repository path", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FullOid, AcceptsOnlyFortyOrSixtyFourHexDigits) {
  EXPECT_TRUE(ops::is_full_oid(std::string(40, 'a')));
  EXPECT_TRUE(ops::is_full_oid(std::string(64, 'F')));
  EXPECT_FALSE(ops::is_full_oid(std::string(39, 'a')));
  EXPECT_FALSE(ops::is_full_oid(std::string(41, 'a')));
  EXPECT_FALSE(ops::is_full_oid(std::string(39, 'a') + "g"));
  EXPECT_FALSE(ops::is_full_oid(" " + std::string(40, 'a')));
}

TEST(PatchRange, OmitsACountOfOne) {
  EXPECT_EQ(ops::format_patch_range(12, 1), "12");
  EXPECT_EQ(ops::format_patch_range(12, 3), "12,3");
  EXPECT_EQ(ops::format_patch_range(12, 0), "12,0");
}

}  // namespace

namespace {

TEST(ReadPath, RefusesEveryComponentNamingTheGitDirectory) {
  for (const std::string bad : {".git/config", "./.git", ".GiT/config", "vendor/lib/.git/config", "a//.GIT"}) {
    const auto result = git_native_adapter::ops::validate_read_path(bad);
    ASSERT_FALSE(result.has_value()) << bad;
    EXPECT_EQ(result.error().what_happened(), "\"" + bad + "\" is inside the Git directory.");
  }
  const auto kept = git_native_adapter::ops::validate_read_path("./.github//.gitignore");
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(*kept, ".github/.gitignore");
  EXPECT_FALSE(git_native_adapter::ops::validate_read_path("../x").has_value());
}

}  // namespace
