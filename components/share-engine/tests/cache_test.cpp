// The share cache on a real app.db: its table, the one-transaction
// replacement of a context, and the rows that go with their repository.

#include <gtest/gtest.h>

#include "app_store/sqlite.hpp"
#include "share_engine/cache.hpp"
#include "kovra_testing/temp_dir.hpp"

namespace {

namespace st = git_domain::sharing_types;
using share_engine::cache::ShareCache;
using share_engine::cache::ShareCacheKey;

// Runs the share cache against a real database file in a temporary directory and checks the table
// rows it leaves behind. The fixture opens a store, inserts two repositories and opens the cache
// on a clone of that store, so a test can write through the cache and read back through its own
// handle. Tests go through replace() and then compare rows(), which also records the last payload
// it read. The key tests at the end need no database and look only at how a key is refused or
// kept.
st::Share share(std::string id) {
  st::Share s{};
  s.id = std::move(id);
  s.org_id = "acme";
  s.name = "Share " + s.id;
  return s;
}

class ShareCacheTest : public ::testing::Test {
 protected:
  // The order matters: the store comes first, then the repositories, then the cache. The
  // repositories must be present before a test calls replace(), because the database refuses a
  // cached share whose repository is not in their table.
  void SetUp() override {
    auto opened = app_store::Store::open(dir.path() / "app.db");
    ASSERT_TRUE(opened) << opened.error().debug_string();
    store = std::make_unique<app_store::Store>(*opened);
    exec("INSERT INTO repositories (id, canonical_hash, json, last_opened_at) VALUES "
         "('repo-1', 'h1', '{}', '2026-01-01T00:00:00Z'), ('repo-2', 'h2', '{}', '2026-01-01T00:00:00Z')");
    auto cache = ShareCache::open(store->clone());
    ASSERT_TRUE(cache) << cache.error().debug_string();
    // The local result shadows the member of the same name, so this-> is needed to reach the
    // member.
    this->cache = std::make_unique<ShareCache>(std::move(*cache));
  }

  // Returns void because a failed ASSERT leaves the function with a bare return. Such a failure
  // ends only this helper, not the test that called it. The guard is released when the helper
  // returns.
  void exec(const std::string& sql) {
    auto guard = store->lock();
    ASSERT_TRUE(guard);
    auto done = (*guard)->execute_batch(sql);
    ASSERT_TRUE(done) << done.error().message;
  }

  // (repository, share, fetched_at) of every row, in key order.
  std::vector<std::tuple<std::string, std::string, std::string>> rows() {
    // EXPECT is used here because ASSERT cannot compile in a function that returns a value.
    auto guard = store->lock();
    EXPECT_TRUE(guard);
    auto stmt = app_store::Statement::prepare(
        **guard, "SELECT repository_id, share_id, fetched_at, payload_json FROM share_cache ORDER BY 1, 2");
    EXPECT_TRUE(stmt);
    std::vector<std::tuple<std::string, std::string, std::string>> out;
    while (*stmt->step()) {
      out.emplace_back(*stmt->text(0), *stmt->text(1), *stmt->text(2));
      // Overwritten on each row, so after the loop it holds the payload of the last row in key
      // order. When the table is empty it keeps its earlier value.
      last_payload = *stmt->text(3);
    }
    return out;
  }

  // The result is dereferenced unchecked, so the repository must not be blank. Account and
  // organization are fixed, which means contexts in these tests differ by repository alone.
  ShareCacheKey key(const std::string& repo) { return *ShareCacheKey::create("u-1", "acme", repo); }

  // Declared first so that it is destroyed last: members go in reverse order, and the cache and
  // the store must be gone before their directory is.
  kovra_testing::TempDir dir{"kovra-share-cache"};
  std::unique_ptr<app_store::Store> store;
  std::unique_ptr<ShareCache> cache;
  std::string last_payload;
};

TEST_F(ShareCacheTest, ReplacementKeepsOnlyTheLatestListingOfItsContext) {
  ASSERT_TRUE(cache->replace(key("repo-1"), {share("s1"), share("s2")}, "2026-01-01T10:00:00Z"));
  ASSERT_TRUE(cache->replace(key("repo-2"), {share("s9")}, "2026-01-01T10:00:00Z"));
  // The second listing for repo-1 lacks s1, so that row goes, while s2 moves from 10:00 to 11:00.
  // The row of repo-2 must keep its 10:00.
  ASSERT_TRUE(cache->replace(key("repo-1"), {share("s2")}, "2026-01-01T11:00:00Z"));
  using Row = std::tuple<std::string, std::string, std::string>;
  EXPECT_EQ(rows(), (std::vector<Row>{{"repo-1", "s2", "2026-01-01T11:00:00Z"},
                                      {"repo-2", "s9", "2026-01-01T10:00:00Z"}}));
  EXPECT_EQ(last_payload, git_domain::json::write_text(share("s9")));

  // An empty listing is a valid replacement: it clears its own context and leaves repo-2 alone.
  ASSERT_TRUE(cache->replace(key("repo-1"), {}, "2026-01-01T12:00:00Z"));
  EXPECT_EQ(rows(), (std::vector<Row>{{"repo-2", "s9", "2026-01-01T10:00:00Z"}}));
}

TEST_F(ShareCacheTest, AFailedReplacementLeavesThePreviousRows) {
  ASSERT_TRUE(cache->replace(key("repo-1"), {share("s1")}, "2026-01-01T10:00:00Z"));
  // The same share id twice in one listing makes the write fail after the old rows were due to be
  // replaced. That s1 is still there with its 10:00 time shows that the whole replacement is
  // undone.
  auto twice = cache->replace(key("repo-1"), {share("s3"), share("s3")}, "2026-01-01T11:00:00Z");
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().code(), "KVR-STORE-0001");
  EXPECT_TRUE(twice.error().what_happened().starts_with("cannot cache a share: ")) << twice.error().what_happened();
  using Row = std::tuple<std::string, std::string, std::string>;
  EXPECT_EQ(rows(), (std::vector<Row>{{"repo-1", "s1", "2026-01-01T10:00:00Z"}}));
  // The connection is usable afterwards: no transaction was left open.
  ASSERT_TRUE(cache->replace(key("repo-1"), {share("s4")}, "2026-01-01T12:00:00Z"));
  EXPECT_EQ(rows(), (std::vector<Row>{{"repo-1", "s4", "2026-01-01T12:00:00Z"}}));
}

TEST_F(ShareCacheTest, RowsGoWithTheirRepositoryAndOpeningTwiceIsHarmless) {
  ASSERT_TRUE(cache->replace(key("repo-1"), {share("s1")}, "2026-01-01T10:00:00Z"));
  // The cache is not called here: deleting the repository is enough to remove its rows.
  exec("DELETE FROM repositories WHERE id = 'repo-1'");
  EXPECT_TRUE(rows().empty());
  ASSERT_TRUE(ShareCache::open(store->clone()));
  auto guard = store->lock();
  ASSERT_TRUE(guard);
  auto stmt = app_store::Statement::prepare(
      **guard, "SELECT COUNT(*) FROM sqlite_master WHERE name IN ('share_cache', 'idx_share_cache_context')");
  ASSERT_TRUE(stmt);
  ASSERT_TRUE(*stmt->step());
  // One table and one index, even after the second open, so opening finds the existing schema and
  // neither fails nor duplicates it.
  EXPECT_EQ(*stmt->int64(0), 2);
}

TEST_F(ShareCacheTest, AnUncataloguedRepositoryIsRefusedByTheDatabase) {
  // The key itself is well formed; the refusal comes from writing the row, which is why it carries
  // the same prefix as the duplicate case.
  auto refused = cache->replace(key("repo-x"), {share("s1")}, "2026-01-01T10:00:00Z");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().what_happened().starts_with("cannot cache a share: "));
}

TEST(ShareCacheKeyTest, NamesTheFirstBlankPartAndKeepsTheTextAsGiven) {
  const auto text = [](std::string_view part) {
    return "a cached share list is keyed by an explicit " + std::string(part) +
           "; an empty one would match rows belonging to another context";
  };
  auto org = ShareCacheKey::create("u-1", "   ", "r");
  ASSERT_FALSE(org);
  EXPECT_EQ(org.error().what_happened(), text("organization"));
  // Two parts are blank here and the account is named, so the parts are checked in the order
  // account, organization, repository.
  auto both = ShareCacheKey::create("", " ", "r");
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error().what_happened(), text("account"));
  auto repo = ShareCacheKey::create("u", "o", "\t");
  ASSERT_FALSE(repo);
  EXPECT_EQ(repo.error().what_happened(), text("repository"));
  // White space decides only whether a part is blank. The stored text keeps its outer spaces, so "
  // acme " and "acme" are different keys.
  auto kept = ShareCacheKey::create("u-1", " acme ", "r");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->org_id(), " acme ");
}

}  // namespace
