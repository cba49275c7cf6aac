/*
 * Checks how the core gives access to a catalogued repository and how it keeps the recorded state
 * of its remotes. The tests on remotes start a core, add a scratch repository to the catalogue and
 * then read the stored entry back, because the catalogue is where a refresh or an operation's
 * outcome leaves its result. The core has to be started before the catalogue is used. Safe mode
 * reaches the core through a service handed to start(), which lets a test choose its answer. The
 * last test needs no core and works on plain values.
 */
#include <gtest/gtest.h>

#include "app_core_fixture.hpp"
#include "kovra_testing/scoped_env.hpp"

namespace app_core {
namespace {

using git_domain::RemoteAccessStatus;
using git_domain::RemoteAuthState;
using git_domain::operations::OperationStatus;
using git_domain::operations::OperationTransaction;
using git_domain::operations::OperationType;
using testing::CoreTest;

class AccessTest : public CoreTest {
 protected:
  kovra_testing::GitRepo repo_;
  kovra_testing::ScopedHome home_{repo_.home()};
};

// Both problems hold at once here, an unknown id and no git, and the id is the one reported, so
// the catalogue lookup comes first in repo_and_cli.
TEST_F(AccessTest, UnknownIdIsReportedBeforeMissingGit) {
  start({}, /*with_git=*/false);
  auto access = core_->repo_and_cli("nope");
  ASSERT_FALSE(access.has_value());
  EXPECT_EQ(access.error().code(), "KVR-REPO-DISCOVERY-0001");
}

TEST_F(AccessTest, MissingGitGivesTheRecordedProblem) {
  repo_.commit_file("a.txt", "1\n", "first");
  start({}, /*with_git=*/false);
  // The core has no git of its own here, so the folder is opened with the system's git and put
  // into the catalogue directly.
  auto opened = repo_discovery::open_path(testing::system_git(), repo_.path());
  ASSERT_TRUE(opened.has_value());
  auto added = core_->catalogue().add(*opened);
  ASSERT_TRUE(added.has_value());
  auto access = core_->repo_and_cli(added->id);
  ASSERT_FALSE(access.has_value());
  EXPECT_EQ(access.error().code(), "KVR-GIT-RUNTIME-0008");
}

TEST_F(AccessTest, SafeModeOfTheNewestScanTurnsHooksOff) {
  repo_.commit_file("a.txt", "1\n", "first");
  bool safe = true;
  AppCoreServices services;
  // Holds the flag by reference, so setting it to false below changes the answer for the next
  // repo_and_cli call without a restart. A value remembered from the first call would fail the
  // second check.
  services.safe_mode = [&](const std::string&) -> git_domain::Result<bool> { return safe; };
  start(std::move(services));
  const auto repository = add(repo_);
  EXPECT_TRUE(core_->repo_and_cli(repository.id)->second.safe_mode());
  safe = false;
  EXPECT_FALSE(core_->repo_and_cli(repository.id)->second.safe_mode());
}

TEST_F(AccessTest, AFailedSafeModeLookupCountsAsSafeMode) {
  repo_.commit_file("a.txt", "1\n", "first");
  AppCoreServices services;
  services.safe_mode = [](const std::string&) -> git_domain::Result<bool> {
    return std::unexpected(git_domain::KvrError::store("cannot read scan safe mode: database is locked"));
  };
  start(std::move(services));
  const auto repository = add(repo_);
  auto access = core_->repo_and_cli(repository.id);
  ASSERT_TRUE(access.has_value());
  EXPECT_TRUE(access->second.safe_mode()) << "hooks would run in a repository whose Safe Mode is unknown";
}

TEST_F(AccessTest, AFailedRemoteListingKeepsTheStoredRemotesAndTheirStates) {
  repo_.commit_file("a.txt", "1\n", "first");
  repo_.git({"remote", "add", "origin", "https://example.test/one.git"});
  start();
  auto repository = add(repo_);
  auto remotes = repository.remotes;
  ASSERT_EQ(remotes.size(), 1u);
  // Set by hand to values other than those of an untested remote, so that a refresh which
  // overwrote them would be noticed.
  remotes[0].auth_state = RemoteAuthState::Ok;
  remotes[0].is_reachable = true;
  ASSERT_TRUE(core_->catalogue().update_remotes(repository.id, remotes).has_value());
  const auto stored = *core_->catalogue().get(repository.id);
  // A configuration git cannot read makes "git remote -v" fail.
  const auto config = repo_.path() / ".git" / "config";
  const std::string good_config = kovra_testing::read_file(config);
  kovra_testing::write_file(config, good_config + "[broken\n");
  auto refreshed = core_->refresh_catalogue_remote_metadata(repository.id);
  EXPECT_FALSE(refreshed.has_value());
  EXPECT_EQ(*core_->catalogue().get(repository.id), stored);
  kovra_testing::write_file(config, good_config);
  auto again = core_->refresh_catalogue_remote_metadata(repository.id);
  ASSERT_TRUE(again.has_value());
  ASSERT_EQ(again->remotes.size(), 1u);
  EXPECT_EQ(again->remotes[0].auth_state, RemoteAuthState::Ok);
}

TEST_F(AccessTest, ARefreshWritesOnlyWhenRemotesChangedAndResetsAChangedUrl) {
  repo_.commit_file("a.txt", "1\n", "first");
  repo_.git({"remote", "add", "origin", "https://example.test/one.git"});
  start();
  auto repository = add(repo_);
  ASSERT_EQ(repository.remotes.size(), 1u);

  // A stored access state survives a refresh that finds the same remote.
  auto remotes = repository.remotes;
  remotes[0].auth_state = RemoteAuthState::Ok;
  remotes[0].is_reachable = true;
  ASSERT_TRUE(core_->catalogue().update_remotes(repository.id, remotes).has_value());
  const auto stored = *core_->catalogue().get(repository.id);
  auto same = core_->refresh_catalogue_remote_metadata(repository.id);
  ASSERT_TRUE(same.has_value());
  EXPECT_EQ(*same, *stored) << "no write: the activity time is unchanged";

  // The name stays origin and the address alone changes, so the refresh has to compare both: the
  // recorded Ok and reachable belong to one.git and must not carry over to two.git.
  repo_.git({"remote", "set-url", "origin", "https://example.test/two.git"});
  auto changed = core_->refresh_catalogue_remote_metadata(repository.id);
  ASSERT_TRUE(changed.has_value());
  ASSERT_EQ(changed->remotes.size(), 1u);
  EXPECT_EQ(changed->remotes[0].auth_state, RemoteAuthState::Untested);
  EXPECT_FALSE(changed->remotes[0].is_reachable);

  repo_.git({"remote", "remove", "origin"});
  EXPECT_TRUE(core_->refresh_catalogue_remote_metadata(repository.id)->remotes.empty());
}

TEST_F(AccessTest, RemoteAccessRecordFollowsTheOutcomeOfRemoteOperations) {
  repo_.commit_file("a.txt", "1\n", "first");
  repo_.git({"remote", "add", "origin", "https://example.test/one.git"});
  start();
  const auto repository = add(repo_);

  // Reads the catalogue again at each call, so the checks see what was written and not an older
  // copy.
  auto remote_of = [&]() { return (*core_->catalogue().get(repository.id))->remotes.at(0); };
  OperationTransaction t;
  t.id = "op-1";
  t.type = OperationType::Push;
  t.status = OperationStatus::Succeeded;
  t.input_parameters["remote"] = "origin";
  ASSERT_TRUE(core_->record_remote_operation_access(repository.id, t).has_value());
  EXPECT_TRUE(remote_of().is_reachable);
  EXPECT_EQ(remote_of().auth_state, RemoteAuthState::Ok);
  ASSERT_TRUE(remote_of().last_access.has_value());
  EXPECT_EQ(remote_of().last_access->message, "The remote accepted the Git operation.");

  t.type = OperationType::Fetch;
  t.status = OperationStatus::Failed;
  git_domain::operations::CommandRecord record;
  record.stderr_summary = "fatal: Authentication failed: token expired";
  // The telling output is in the first record and the last one is blank, so a reading of the last
  // record alone would not find it.
  t.command_records = {record, git_domain::operations::CommandRecord{}};
  ASSERT_TRUE(core_->record_remote_operation_access(repository.id, t).has_value());
  // The text holds both an authentication failure and an expired token, and the expiry decides the
  // status.
  EXPECT_EQ(remote_of().last_access->status, RemoteAccessStatus::CredentialsExpired);
  EXPECT_EQ(remote_of().auth_state, RemoteAuthState::Expired);

  // Unclassified failures, other types and a blank-suffixed name write nothing.
  const auto before = remote_of();
  // With no command records the redacted error is the text left to classify, and it matches no
  // known kind of failure.
  t.command_records = {};
  t.redacted_error = "something odd";
  ASSERT_TRUE(core_->record_remote_operation_access(repository.id, t).has_value());
  t.type = OperationType::Commit;
  t.status = OperationStatus::Succeeded;
  ASSERT_TRUE(core_->record_remote_operation_access(repository.id, t).has_value());
  t.type = OperationType::Push;
  // A successful push to origin is recorded, as shown above, so the trailing blank alone stops
  // this one: the name is compared as it stands and matches no remote.
  t.input_parameters["remote"] = "origin ";
  ASSERT_TRUE(core_->record_remote_operation_access(repository.id, t).has_value());
  EXPECT_EQ(remote_of(), before);

  // For the known repository this transaction succeeds and writes nothing; an unknown id is still
  // an error, so the repository is checked as well.
  EXPECT_EQ(core_->record_remote_operation_access("nope", t).error().code(), "KVR-REPO-DISCOVERY-0001");
}

// Runs the mapping on plain values. Denied access and required credentials both give Missing,
// while a network failure says nothing about the credentials and leaves the state Untested.
TEST(ApplyRemoteAccessCheckTest, AuthStateByStatus) {
  struct Case {
    RemoteAccessStatus status;
    RemoteAuthState expected;
  };
  for (const auto& c : std::vector<Case>{{RemoteAccessStatus::Ok, RemoteAuthState::Ok},
                                         {RemoteAccessStatus::CredentialsExpired, RemoteAuthState::Expired},
                                         {RemoteAccessStatus::AccessDenied, RemoteAuthState::Missing},
                                         {RemoteAccessStatus::CredentialsRequired, RemoteAuthState::Missing},
                                         {RemoteAccessStatus::Network, RemoteAuthState::Untested}}) {
    git_domain::RemoteInfo remote;
    // Set to show that applying an access result leaves the branch name alone.
    remote.default_branch = "main";
    git_domain::RemoteAccessCheck check;
    check.status = c.status;
    apply_remote_access_check(remote, check);
    EXPECT_EQ(remote.auth_state, c.expected);
    EXPECT_EQ(remote.default_branch, "main");
    EXPECT_EQ(remote.last_access, check);
  }
}

}  // namespace
}  // namespace app_core
