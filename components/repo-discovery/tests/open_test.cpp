// Opening folders as repository records on real repositories.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "discovery_fixture.hpp"
#include "git_domain/record.hpp"
#include "kovra_testing/fake_git.hpp"
#include "kovra_testing/git_fixture.hpp"
#include "kovra_testing/scoped_env.hpp"
#include "repo_discovery/open.hpp"
#include "repo_discovery/sha256.hpp"

namespace {

namespace fs = std::filesystem;
using git_domain::ObjectFormat;
using git_domain::RemoteProtocol;
using git_domain::RepositoryType;
using kovra_testing::GitRepo;
using kovra_testing::TempDir;
using repo_discovery::open_path;

fs::path git() { return kovra_testing::real_git(); }

class OpenPath : public ::testing::Test {
 protected:
  GitRepo repo;
  kovra_testing::ScopedHome home{repo.home()};

  void SetUp() override { repo.commit_file("README.md", "hello\n", "first"); }
};

TEST_F(OpenPath, StandardRepositoryGetsAFullRecord) {
  auto opened = open_path(git(), repo.path());
  ASSERT_TRUE(opened.has_value()) << opened.error().debug_string();
  const fs::path root = fs::canonical(repo.path());
  const auto& r = opened->repository;
  EXPECT_EQ(r.id.size(), 36u);
  EXPECT_EQ(r.id[14], '4');
  EXPECT_EQ(r.type, RepositoryType::Standard);
  EXPECT_EQ(r.path_alias, root.string());
  EXPECT_EQ(r.display_name, root.filename().string());
  EXPECT_EQ(r.object_format, ObjectFormat::Sha1);
  EXPECT_EQ(r.ref_format, git_domain::RefFormat::Files);
  EXPECT_EQ(r.workspace_id, "default");
  EXPECT_TRUE(r.monitoring_enabled);
  EXPECT_FALSE(r.pinned);
  EXPECT_FALSE(r.opened_at.has_value());
  EXPECT_EQ(r.last_activity_at.size(), 20u);
  EXPECT_TRUE(r.remotes.empty());
  EXPECT_EQ(opened->root, root);
  EXPECT_EQ(opened->git_dir, root / ".git");
  EXPECT_EQ(opened->canonical_hash,
            repo_discovery::sha256::sha256_hex((root / ".git").string()).substr(0, 16));
  // The JSON form leaves the absent optional fields out.
  const std::string json = git_domain::json::write_text(r);
  EXPECT_EQ(json.find("openedAt"), std::string::npos);
  EXPECT_EQ(json.find("parentRepositoryId"), std::string::npos);
  EXPECT_NE(r.id, open_path(git(), repo.path())->repository.id);
}

TEST_F(OpenPath, SubfolderAndLinkOpenTheSameRepository) {
  repo.commit_file("src/deep/file.c", "int x;\n", "deep");
  TempDir links;
  fs::create_directory_symlink(repo.path(), links.path() / "link");
  auto top = open_path(git(), repo.path());
  auto sub = open_path(git(), repo.path() / "src" / "deep");
  auto via_link = open_path(git(), links.path() / "link");
  ASSERT_TRUE(top && sub && via_link);
  for (const auto* other : {&*sub, &*via_link}) {
    EXPECT_EQ(other->canonical_hash, top->canonical_hash);
    EXPECT_EQ(other->root, top->root);
    EXPECT_EQ(other->repository.path_alias, top->repository.path_alias);
    EXPECT_EQ(other->repository.display_name, top->repository.display_name);
  }
}

TEST_F(OpenPath, LinkedWorktreeHasItsOwnIdentity) {
  TempDir parent;
  const fs::path wt = parent.path() / "feature-wt";
  repo.git({"worktree", "add", "-q", "-b", "feature", wt.string()});
  auto main = open_path(git(), repo.path());
  auto linked = open_path(git(), wt);
  ASSERT_TRUE(main && linked) << (linked ? "" : linked.error().debug_string());
  EXPECT_EQ(linked->repository.type, RepositoryType::WorktreeLink);
  EXPECT_EQ(linked->repository.display_name, "feature-wt");
  EXPECT_NE(linked->canonical_hash, main->canonical_hash);
  EXPECT_EQ(linked->root, fs::canonical(wt));
}

// A repository can name another folder as its working tree (core.worktree).
// Opening it must never adopt a folder the user did not pick.
struct WorktreeSetting {
  std::string name;
  std::function<std::string(const fs::path& project, const fs::path& victim)> value;
  std::optional<std::string> root_below_project;  // none: refused
};

class OpenWorktreeSetting : public ::testing::TestWithParam<WorktreeSetting> {
 protected:
  GitRepo home_repo;
  kovra_testing::ScopedHome home{home_repo.home()};
};

TEST_P(OpenWorktreeSetting, OnlyTheChosenFolderOrBelowIsAdopted) {
  const WorktreeSetting& c = GetParam();
  TempDir base;
  const fs::path project = fs::canonical(base.path()) / "project";
  const fs::path victim = fs::canonical(base.path()) / "victim";
  fs::create_directories(project / "sub");
  fs::create_directories(victim);
  home_repo.git({"init", "-q", "-b", "main", project.string()});
  GitRepo repo(project, home_repo.shared_home());
  repo.commit_file("sub/inside.txt", "in\n", "first");
  repo.write("../victim/secret.txt", "not yours\n");
  // Written into the file: once set, git itself no longer runs in the
  // project folder. A relative value counts from the Git folder.
  repo.write(".git/config", repo.read(".git/config") + "[core]\n\tworktree = " + c.value(project, victim) + "\n");

  auto opened = open_path(git(), project);
  if (!c.root_below_project) {
    // The route is real: plain git lists files outside the project.
    const std::string status = repo.git({"status", "--porcelain", "--untracked-files=all"});
    EXPECT_NE(status.find("secret.txt"), std::string::npos) << status;
    ASSERT_FALSE(opened.has_value()) << opened->repository.path_alias;
    EXPECT_EQ(opened.error().code(), "KVR-REPO-DISCOVERY-0004");
    EXPECT_NE(opened.error().what_happened().find("outside the folder you chose"), std::string::npos)
        << opened.error().what_happened();
    return;
  }
  ASSERT_TRUE(opened.has_value()) << opened.error().debug_string();
  const fs::path root = *c.root_below_project == "." ? project : project / *c.root_below_project;
  EXPECT_EQ(opened->root, root);
  EXPECT_EQ(opened->repository.path_alias, root.string());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OpenWorktreeSetting,
    ::testing::Values(
        WorktreeSetting{"SiblingByRelativePath",
                        [](const fs::path&, const fs::path&) { return std::string("../../victim"); }, std::nullopt},
        WorktreeSetting{"SiblingByAbsolutePath", [](const fs::path&, const fs::path& v) { return v.string(); },
                        std::nullopt},
        WorktreeSetting{"TheParentFolder", [](const fs::path&, const fs::path&) { return std::string("../.."); },
                        std::nullopt},
        WorktreeSetting{"AFolderBelow", [](const fs::path&, const fs::path&) { return std::string("../sub"); },
                        std::string("sub")},
        WorktreeSetting{"ItsOwnFolder", [](const fs::path& p, const fs::path&) { return p.string(); },
                        std::string(".")}),
    [](const auto& info) { return info.param.name; });

// A submodule's Git folder names its working tree with core.worktree too;
// git writes it, and it is the folder the submodule is opened at.
TEST_F(OpenPath, ASubmoduleOpensAtItsOwnFolder) {
  GitRepo upstream;
  upstream.commit_file("lib.txt", "lib\n", "lib");
  repo.git({"-c", "protocol.file.allow=always", "submodule", "add", "-q", upstream.path().string(), "mods/lib"});
  ASSERT_NE(repo.git({"config", "-f", ".git/modules/mods/lib/config", "core.worktree"}), "");
  auto opened = open_path(git(), repo.path() / "mods" / "lib");
  ASSERT_TRUE(opened.has_value()) << opened.error().debug_string();
  EXPECT_EQ(opened->root, fs::canonical(repo.path() / "mods" / "lib"));
}

TEST(OpenPathFormats, BareAndSha256Repositories) {
  GitRepo bare(GitRepo::Options{.bare = true, .initial_branch = "main", .object_format = ""});
  kovra_testing::ScopedHome home{bare.home()};
  auto opened = open_path(git(), bare.path());
  ASSERT_TRUE(opened) << opened.error().debug_string();
  EXPECT_EQ(opened->repository.type, RepositoryType::Bare);
  EXPECT_FALSE(opened->repository.monitoring_enabled);
  EXPECT_EQ(opened->root, fs::canonical(bare.path()));
  // A subfolder of a bare repository stands for the repository, not for
  // its objects folder.
  auto from_objects = open_path(git(), bare.path() / "objects");
  ASSERT_TRUE(from_objects) << from_objects.error().debug_string();
  EXPECT_EQ(from_objects->root, fs::canonical(bare.path()));
  EXPECT_EQ(from_objects->canonical_hash, opened->canonical_hash);

  GitRepo sha256(GitRepo::Options{.bare = false, .initial_branch = "main", .object_format = "sha256"});
  sha256.commit_file("a.txt", "a\n", "one");
  auto modern = open_path(git(), sha256.path());
  ASSERT_TRUE(modern) << modern.error().debug_string();
  EXPECT_EQ(modern->repository.object_format, ObjectFormat::Sha256);
  EXPECT_EQ(modern->repository.type, RepositoryType::Standard);
}

struct RefusedCase {
  std::string name;
  std::function<fs::path(const TempDir&)> folder;  // made inside the scratch folder when needed
  std::string code;
  std::string what_happened;  // exact text, "{tmp}" stands for the scratch folder's canonical path
};

class OpenRefused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(OpenRefused, GivesTheRightError) {
  TempDir scratch;
  const fs::path folder = GetParam().folder(scratch);
  auto opened = open_path(git(), folder);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().code(), GetParam().code);
  std::string expected = GetParam().what_happened;
  if (auto at = expected.find("{tmp}"); at != std::string::npos) {
    expected.replace(at, 5, fs::canonical(scratch.path()).string());
  }
  EXPECT_EQ(opened.error().what_happened(), expected);
}

const std::string kSystem = "was rejected: system and root folders cannot be repositories.";

INSTANTIATE_TEST_SUITE_P(
    Folders, OpenRefused,
    ::testing::Values(
        RefusedCase{"Root", [](const TempDir&) { return fs::path("/"); }, "KVR-REPO-DISCOVERY-0004",
                    "\"/\" " + kSystem},
        RefusedCase{"Etc", [](const TempDir&) { return fs::path("/etc"); }, "KVR-REPO-DISCOVERY-0004",
                    "\"/etc\" " + kSystem},
        RefusedCase{"BelowUsr", [](const TempDir&) { return fs::path("/usr/bin/../share"); },
                    "KVR-REPO-DISCOVERY-0004", "\"/usr/share\" " + kSystem},
        RefusedCase{"LinkIntoUsr",
                    [](const TempDir& t) {
                      fs::create_directory_symlink("/usr/lib", t.path() / "sneaky");
                      return t.path() / "sneaky";
                    },
                    "KVR-REPO-DISCOVERY-0004", "\"/usr/lib\" " + kSystem},
        RefusedCase{"EmptyFolder", [](const TempDir& t) { return t.path() / "." ; }, "KVR-REPO-DISCOVERY-0003",
                    "No git directory was found at or above \"{tmp}\"."}),
    [](const auto& info) { return info.param.name; });

// The file and missing cases name the given path, which differs per run.
TEST(OpenRefusedPaths, FileAndMissingPathNameTheGivenText) {
  TempDir scratch;
  kovra_testing::write_file(scratch.path() / "file.txt", "x");
  auto file = open_path(git(), scratch.path() / "file.txt");
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().what_happened(), "\"" + (scratch.path() / "file.txt").string() + "\" was rejected: it is not a folder.");
  // A path that names nothing says it does not exist, with advice that fits.
  for (const fs::path& p : {scratch.path() / "missing", scratch.path() / "missing" / "deeper"}) {
    auto opened = open_path(git(), p);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().code(), "KVR-REPO-DISCOVERY-0004");
    EXPECT_EQ(opened.error().what_happened(), "\"" + p.string() + "\" does not exist.");
    EXPECT_EQ(opened.error().recommended_action(), "Check the path for a typing mistake, or pick the folder with Browse…");
  }
}

TEST(OpenHomeRule, HomeItselfRefusedButProjectsInsideAccepted) {
  GitRepo repo;
  repo.commit_file("a", "a\n", "a");
  // The repository's own folder plays the home folder.
  {
    kovra_testing::ScopedEnv env{{"HOME", repo.path().string()}};
    auto opened = open_path(git(), repo.path());
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().what_happened(),
              "\"" + fs::canonical(repo.path()).string() +
                  "\" was rejected: your home folder itself cannot be a repository; pick a project folder.");
  }
  {
    kovra_testing::ScopedEnv env{{"HOME", repo.path().parent_path().string()}};
    EXPECT_TRUE(open_path(git(), repo.path()).has_value());
  }
  {
    kovra_testing::ScopedEnv env{{"HOME", std::nullopt}};
    EXPECT_TRUE(open_path(git(), repo.path()).has_value());
  }
}

struct RemoteCase {
  std::string name;
  std::string fetch;
  std::optional<std::string> push;  // set with "remote set-url --push"
  std::string url_redacted;
  std::optional<std::string> push_redacted;
  RemoteProtocol protocol;
};

class ReadRemotes : public ::testing::TestWithParam<RemoteCase> {};

TEST_P(ReadRemotes, BuildsOneEntryPerRemote) {
  GitRepo repo;
  kovra_testing::ScopedHome home{repo.home()};
  const auto& c = GetParam();
  repo.git({"remote", "add", "origin", c.fetch});
  if (c.push) repo.git({"remote", "set-url", "--push", "origin", *c.push});
  auto remotes = repo_discovery::read_remotes(git_native_adapter::GitCli(git(), repo.path()));
  ASSERT_EQ(remotes.size(), 1u);
  EXPECT_EQ(remotes[0].name, "origin");
  EXPECT_EQ(remotes[0].url_redacted, c.url_redacted);
  EXPECT_EQ(remotes[0].push_url_redacted, c.push_redacted);
  EXPECT_EQ(remotes[0].protocol, c.protocol);
  EXPECT_FALSE(remotes[0].is_reachable);
  EXPECT_EQ(remotes[0].auth_state, git_domain::RemoteAuthState::Untested);
}

INSTANTIATE_TEST_SUITE_P(
    Urls, ReadRemotes,
    ::testing::Values(
        RemoteCase{"SameHttpsBothWays", "https://example.com/a.git", std::nullopt, "https://example.com/a.git",
                   std::nullopt, RemoteProtocol::Https},
        RemoteCase{"OtherPushUrl", "https://example.com/a.git", "git@example.com:team/a.git",
                   "https://example.com/a.git", "git@example.com:team/a.git", RemoteProtocol::Https},
        RemoteCase{"ScpLike", "git@example.com:team/a.git", std::nullopt, "git@example.com:team/a.git",
                   std::nullopt, RemoteProtocol::Ssh},
        RemoteCase{"PlainFolder", "/srv/git/a.git", std::nullopt, "/srv/git/a.git", std::nullopt,
                   RemoteProtocol::File},
        RemoteCase{"CredentialsRedacted", "https://alice:s3cret@example.com/a.git", std::nullopt,
                   "https://example.com/a.git", std::nullopt, RemoteProtocol::Https}),
    [](const auto& info) { return info.param.name; });

TEST(ReadRemotesMany, KeepsOutputOrderAndNoSecretsInTheRecord) {
  GitRepo repo;
  kovra_testing::ScopedHome home{repo.home()};
  repo.commit_file("a", "a\n", "a");
  repo.git({"remote", "add", "backup", "ssh://host/x.git"});
  repo.git({"remote", "add", "origin", "https://bob:pa55word@example.com/a.git?token=zz9secret"});
  auto opened = open_path(git(), repo.path());
  ASSERT_TRUE(opened);
  ASSERT_EQ(opened->repository.remotes.size(), 2u);
  EXPECT_EQ(opened->repository.remotes[0].name, "backup");
  EXPECT_EQ(opened->repository.remotes[0].protocol, RemoteProtocol::Ssh);
  EXPECT_EQ(opened->repository.remotes[1].name, "origin");
  const std::string json = git_domain::json::write_text(opened->repository);
  EXPECT_EQ(json.find("pa55word"), std::string::npos) << json;
  EXPECT_EQ(json.find("zz9secret"), std::string::npos) << json;
}

TEST(ReadRemotesFailure, GitFailingForTheListingStillMakesTheRecord) {
  GitRepo repo;
  kovra_testing::ScopedHome home{repo.home()};
  repo.commit_file("a", "a\n", "a");
  repo.git({"remote", "add", "origin", "https://example.com/a.git"});
  kovra_testing::FakeGit fake(R"(case " $* " in *" remote -v "*) kill -9 $$ ;; esac
exec "$G" "$@")");
  auto opened = open_path(fake.program(), repo.path());
  ASSERT_TRUE(opened) << opened.error().debug_string();
  EXPECT_TRUE(opened->repository.remotes.empty());
  EXPECT_EQ(opened->repository.type, RepositoryType::Standard);
}

TEST(OpenPermission, UnlistableFolderIsAPermissionRefusal) {
  TempDir scratch;
  fs::create_directories(scratch.path() / "locked");
  fs::create_directories(scratch.path() / "sealed" / "inner");
  discovery_test::open_up(scratch.path());
  fs::permissions(scratch.path() / "locked", fs::perms::none);
  fs::permissions(scratch.path() / "sealed", fs::perms::none);
  const fs::path locked = scratch.path() / "locked";
  const fs::path inner = scratch.path() / "sealed" / "inner";
  const int rc = discovery_test::run_unprivileged([&] {
    auto a = open_path(git(), locked);
    if (a || a.error().code() != "KVR-REPO-DISCOVERY-0006") return 1;
    if (a.error().what_happened().find(locked.string()) == std::string::npos) return 2;
    // A folder behind one that cannot be searched: its metadata is refused.
    auto b = open_path(git(), inner);
    if (b || b.error().code() != "KVR-REPO-DISCOVERY-0006") return 3;
    return 0;
  });
  fs::permissions(scratch.path() / "locked", fs::perms::owner_all);
  fs::permissions(scratch.path() / "sealed", fs::perms::owner_all);
  EXPECT_EQ(rc, 0);
}

}  // namespace
