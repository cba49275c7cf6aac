/*
 * Exercises the lease store against a real database file in a temporary directory, with rows
 * written by plain SQL so that damaged and odd values can be stored as well. A test starts from a
 * lease that is valid and active by default, changes the fields it cares about, inserts it, and
 * asks the store for a verdict. The cases cover who is refused, which leases are ignored, how
 * corrupt rows surface, and which lease wins when two are active. A last test covers the service
 * object that hands the lease store out.
 */
#include <gtest/gtest.h>

#include "agent_runtime/leases.hpp"
#include "agent_runtime/sessions.hpp"
#include "git_domain/time.hpp"
#include "kovra_testing/temp_dir.hpp"

namespace {

using agent_runtime::leases::LeaseStore;

// The sum is done in signed arithmetic so that a negative delta reaches into the past: at epoch
// 1000, -60 gives the text for 940.
std::string in_seconds(std::int64_t delta) {
  return git_domain::time::format_iso8601(static_cast<std::uint64_t>(
      static_cast<std::int64_t>(git_domain::time::epoch_now()) + delta));
}

// The defaults describe a lease that refuses: unreleased, owned by as-1, on main of repo-1, with
// an hour to run. The expiry is computed anew for each object, so a test that needs the exact text
// must read it from its own instance.
struct Lease {
  std::string id = "lease-1";
  std::string repository_id = "repo-1";
  std::string branch = "main";
  std::optional<std::string> owner = std::string("as-1");
  std::string expires_at = in_seconds(3600);
  std::string ops = R"(["commit","merge"])";
  std::string scope = "local-advisory";
  std::optional<std::string> released_at;
};

// The lease store works on a clone while the tests write through the original, so a passing check
// also shows that rows cross between handles. The directory is declared first and is therefore
// destroyed last, after both handles to the database inside it.
class LeaseStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = app_store::Store::open(dir.path() / "app.db");
    ASSERT_TRUE(opened) << opened.error().debug_string();
    store = std::make_unique<app_store::Store>(*opened);
    leases = std::make_unique<LeaseStore>(store->clone());
  }

  // The guard lasts until the function returns, so the lock is free again when the test goes on to
  // call check. A failed ASSERT leaves only this helper, not the calling test.
  void insert(const Lease& lease) {
    auto guard = store->lock();
    ASSERT_TRUE(guard);
    auto done = app_store::run(**guard,
                               "INSERT INTO branch_leases (id, repository_id, branch, owner_session_id, "
                               "owner_person_json, base_oid, expires_at, allowed_operations_json, scope, released_at) "
                               "VALUES (?1, ?2, ?3, ?4, NULL, ?5, ?6, ?7, ?8, ?9)",
                               lease.id, lease.repository_id, lease.branch, lease.owner, std::string(40, 'a'),
                               lease.expires_at, lease.ops, lease.scope, lease.released_at);
    ASSERT_TRUE(done) << done.error().message;
  }

  kovra_testing::TempDir dir{"kovra-leases"};
  std::unique_ptr<app_store::Store> store;
  std::unique_ptr<LeaseStore> leases;
};

TEST_F(LeaseStoreTest, NoLeasesLetEverythingPass) {
  EXPECT_TRUE(leases->check("repo-1", "main", std::nullopt));
  EXPECT_TRUE(leases->for_repo("repo-1")->empty());
}

TEST_F(LeaseStoreTest, AnActiveLeaseRefusesOthersAndNamesTheHolder) {
  Lease lease;
  insert(lease);
  auto refused = leases->check("repo-1", "main", std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), "KVR-OPERATION-0004");
  EXPECT_EQ(refused.error().summary(), "This branch is leased by an agent session.");
  EXPECT_NE(refused.error().what_happened().find("\"main\" is leased by agent session as-1 (lease lease-1, expires " +
                                                 lease.expires_at + ")"),
            std::string::npos)
      << refused.error().what_happened();

  EXPECT_TRUE(leases->check("repo-1", "main", std::string("as-1")));
  EXPECT_FALSE(leases->check("repo-1", "main", std::string("as-2")));
  EXPECT_TRUE(leases->check("repo-1", "Main", std::nullopt)) << "names compare byte for byte";
  // The lease binds one branch of one repository: another branch drops out in the loop of
  // active_for_branch, another repository already in the query.
  EXPECT_TRUE(leases->check("repo-1", "topic", std::nullopt));
  EXPECT_TRUE(leases->check("repo-2", "main", std::nullopt));
}

struct IgnoredCase {
  std::string name;
  Lease lease;
};

void PrintTo(const IgnoredCase& c, std::ostream* os) { *os << c.name; }

class IgnoredLeases : public LeaseStoreTest, public ::testing::WithParamInterface<IgnoredCase> {};

// The caller has no session, so it could not pass as the holder; success can only mean that the
// lease was passed over.
TEST_P(IgnoredLeases, DoNotRefuse) {
  insert(GetParam().lease);
  EXPECT_TRUE(leases->check("repo-1", "main", std::nullopt));
}

Lease with(std::function<void(Lease&)> change) {
  Lease lease;
  change(lease);
  return lease;
}

// The rows are built before the test bodies run, so the expiry in expires_now is at or before the
// clock that check reads, and the strict comparison drops it either way. The released row keeps
// its hour of validity, which leaves released_at as the sole reason to ignore it.
INSTANTIATE_TEST_SUITE_P(
    Table, IgnoredLeases,
    ::testing::Values(IgnoredCase{"released", with([](Lease& l) { l.released_at = in_seconds(-10); })},
                      IgnoredCase{"expired", with([](Lease& l) { l.expires_at = in_seconds(-60); })},
                      IgnoredCase{"expires_now", with([](Lease& l) { l.expires_at = git_domain::time::iso_now(); })},
                      IgnoredCase{"unreadable_expiry", with([](Lease& l) { l.expires_at = "next tuesday"; })}));

TEST_F(LeaseStoreTest, ALeaseWithoutOwnerRefusesEverySession) {
  Lease lease;
  lease.owner = std::nullopt;
  lease.scope = "team-enforced";
  insert(lease);
  for (const auto& session : {std::optional<std::string>(), std::optional<std::string>("as-1")}) {
    auto refused = leases->check("repo-1", "main", session);
    ASSERT_FALSE(refused);
    // The missing owner is printed as an empty string, which leaves two spaces before the
    // parenthesis.
    EXPECT_NE(refused.error().what_happened().find("agent session  (lease lease-1"), std::string::npos);
  }
}

TEST_F(LeaseStoreTest, AdvisoryAndEnforcedScopesRefuseAlike) {
  Lease advisory;
  insert(advisory);
  Lease enforced;
  enforced.id = "lease-2";
  enforced.branch = "release";
  enforced.scope = "team-enforced";
  // An empty operations list is valid JSON and still refuses, since check never looks at the list.
  enforced.ops = "[]";
  insert(enforced);
  EXPECT_FALSE(leases->check("repo-1", "main", std::nullopt));
  EXPECT_FALSE(leases->check("repo-1", "release", std::nullopt));
}

struct CorruptCase {
  std::string name;
  std::string ops;
  std::string scope;
  std::string prefix;
};

void PrintTo(const CorruptCase& c, std::ostream* os) { *os << c.name; }

class CorruptLeases : public LeaseStoreTest, public ::testing::WithParamInterface<CorruptCase> {};

// The damaged lease sits on a branch nobody asks about, yet the check fails, because the
// repository's rows are decoded before the branch is compared. Asking for repo-2 still succeeds,
// as the query never returns the damaged row there.
TEST_P(CorruptLeases, ADamagedLeaseOnAnyBranchFailsTheRepository) {
  insert(Lease{});
  Lease damaged;
  damaged.id = "lease-9";
  damaged.branch = "elsewhere";
  damaged.ops = GetParam().ops;
  damaged.scope = GetParam().scope;
  insert(damaged);
  auto failed = leases->check("repo-1", "unrelated", std::nullopt);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code(), "KVR-STORE-0001");
  EXPECT_TRUE(failed.error().what_happened().starts_with(GetParam().prefix)) << failed.error().what_happened();
  EXPECT_TRUE(leases->check("repo-2", "main", std::nullopt));
}

// The first three rows break the operations in different ways: not JSON, an array of numbers, and
// an object in place of an array. The last two show that scope is matched with its exact case and
// without quotes.
INSTANTIATE_TEST_SUITE_P(
    Table, CorruptLeases,
    ::testing::Values(CorruptCase{"ops_not_json", "commit", "local-advisory", "corrupt lease ops: "},
                      CorruptCase{"ops_not_strings", "[1]", "local-advisory", "corrupt lease ops: "},
                      CorruptCase{"ops_object", "{}", "local-advisory", "corrupt lease ops: "},
                      CorruptCase{"scope_unknown", "[]", "Local-Advisory", "corrupt lease scope: "},
                      CorruptCase{"scope_quoted", "[]", "\"local-advisory\"", "corrupt lease scope: "}));

// The expiry is written as a blob literal, so reading it as text fails inside read_row. The error
// therefore carries the listing prefix and not one of the "corrupt lease" prefixes, which belong
// to the later decoding step.
TEST_F(LeaseStoreTest, AColumnOfTheWrongTypeIsAStoreError) {
  {
    auto guard = store->lock();
    ASSERT_TRUE(app_store::run(**guard,
                               "INSERT INTO branch_leases (id, repository_id, branch, base_oid, expires_at, "
                               "allowed_operations_json, scope) VALUES ('l', 'repo-1', 'main', 'x', x'3432', '[]', "
                               "'local-advisory')"));
  }
  auto failed = leases->check("repo-1", "main", std::nullopt);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().what_happened().starts_with("cannot list branch leases: "));
}

TEST_F(LeaseStoreTest, TheFirstOfTwoActiveLeasesDecides) {
  Lease first;
  insert(first);
  Lease second;
  second.id = "lease-2";
  second.owner = std::string("as-2");
  insert(second);
  auto active = leases->active_for_branch("repo-1", "main");
  ASSERT_TRUE(active && *active);
  EXPECT_EQ((*active)->id, "lease-1");
  // The session as-1 passes although lease-2 is also active for as-2: check compares the caller
  // with the first active lease and looks no further.
  EXPECT_TRUE(leases->check("repo-1", "main", std::string("as-1")));
}

TEST_F(LeaseStoreTest, RowsBecomeRecords) {
  Lease lease;
  lease.owner = std::nullopt;
  insert(lease);
  auto list = leases->for_repo("repo-1");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  const auto& record = (*list)[0];
  EXPECT_EQ(record.id, "lease-1");
  EXPECT_EQ(record.repository_id, "repo-1");
  EXPECT_EQ(record.branch, "main");
  // A NULL owner must stay absent and not turn into an empty string, because check tells the two
  // apart.
  EXPECT_EQ(record.owner_session_id, std::nullopt);
  EXPECT_EQ(record.owner_person, std::nullopt);
  EXPECT_EQ(record.base_oid, std::string(40, 'a'));
  EXPECT_EQ(record.expires_at, lease.expires_at);
  EXPECT_EQ(record.allowed_operations, (std::vector<std::string>{"commit", "merge"}));
  EXPECT_EQ(record.scope, git_domain::agents::LeaseScope::LocalAdvisory);
}

TEST(AgentService, AgentsFolderSitsBesideTheDatabase) {
  using agent_runtime::sessions::AgentService;
  EXPECT_EQ(AgentService::agents_dir_for("/data/kovra/app.db"), std::filesystem::path("/data/kovra/agents"));
  EXPECT_EQ(AgentService::agents_dir_for("app.db"), std::filesystem::path("./agents"));
  kovra_testing::TempDir dir("kovra-agents");
  auto store = app_store::Store::open(dir.path() / "app.db");
  ASSERT_TRUE(store);
  AgentService service(store->clone(), AgentService::agents_dir_for(dir.path() / "app.db"));
  EXPECT_FALSE(std::filesystem::exists(service.agents_dir())) << "building the service touches nothing";
  ASSERT_TRUE(service.lease_store());
  // A freshly opened database already has the lease table, so the check passes on an empty result,
  // not on a failed query.
  EXPECT_TRUE(service.lease_store()->check("r", "main", std::nullopt));
}

}  // namespace
