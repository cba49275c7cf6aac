// The catalogue over a real app.db, with records from real repositories
// where identity matters and hand-made records elsewhere.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "app_store/sqlite.hpp"
#include "discovery_fixture.hpp"
#include "git_domain/record.hpp"
#include "kovra_testing/fake_git.hpp"
#include "kovra_testing/git_fixture.hpp"
#include "kovra_testing/scoped_env.hpp"
#include "repo_discovery/catalogue.hpp"

namespace {

namespace fs = std::filesystem;
using discovery_test::make_opened;
using git_domain::Repository;
using kovra_testing::GitRepo;
using kovra_testing::TempDir;
using repo_discovery::Catalogue;
using repo_discovery::open_path;

// Gives each test its own database in a fresh temporary folder. The order of the members matters:
// db must be built before catalogue, which takes a clone of its store, and is destroyed after it.
class CatalogueTest : public ::testing::Test {
 protected:
  discovery_test::AppDb db;
  Catalogue catalogue{db.store.clone()};

  // Runs one statement on the database directly (to age rows or plant
  // damaged ones).
  template <class... A>
  void sql(std::string_view text, const A&... args) {
    // The guard lives until this helper returns, so the store is unlocked again before the test's
    // next step. A failed ASSERT leaves only the helper, not the calling test.
    auto guard = db.store.lock();
    ASSERT_TRUE(guard);
    auto ran = app_store::run(**guard, text, args...);
    ASSERT_TRUE(ran) << ran.error().message;
  }
  // Returns the ids in the order list() gives them, so tests can check the sorting as well as the
  // content. A failed list is recorded as a test failure and yields no ids.
  std::vector<std::string> listed_ids() {
    auto all = catalogue.list();
    EXPECT_TRUE(all) << all.error().debug_string();
    std::vector<std::string> ids;
    if (all) for (const auto& r : *all) ids.push_back(r.id);
    return ids;
  }
  // Reads the first column of the first row straight from the table, past the catalogue's own
  // decoding. The query must take the id as ?1 and match a row.
  std::string column(std::string_view query, const std::string& id) {
    auto guard = db.store.lock();
    auto stmt = app_store::prepare(**guard, query, id);
    EXPECT_TRUE(stmt && *stmt->step());
    return *stmt->text(0);
  }
};

TEST_F(CatalogueTest, AddStoresTheRecordUnchangedAndGetReadsItBack) {
  auto opened = make_opened("id-a", "aaaaaaaaaaaaaaaa");
  // A preset opening time shows that add keeps the caller's value instead of stamping its own over
  // it.
  opened.repository.opened_at = "2025-05-05T05:05:05Z";
  auto added = catalogue.add(opened);
  ASSERT_TRUE(added) << added.error().debug_string();
  EXPECT_EQ(*added, opened.repository);
  auto got = catalogue.get("id-a");
  ASSERT_TRUE(got && got->has_value());
  EXPECT_EQ(**got, opened.repository);
  // The json column must hold exactly the text the record serializes to, not merely something that
  // parses back to an equal record.
  EXPECT_EQ(column("SELECT json FROM repositories WHERE id = ?1", "id-a"),
            git_domain::json::write_text(opened.repository));
  EXPECT_EQ(column("SELECT canonical_hash FROM repositories WHERE id = ?1", "id-a"), "aaaaaaaaaaaaaaaa");
  auto by_hash = catalogue.find_by_hash("aaaaaaaaaaaaaaaa");
  ASSERT_TRUE(by_hash && by_hash->has_value());
  EXPECT_EQ((*by_hash)->id, "id-a");
}

TEST_F(CatalogueTest, SameRepositoryAddedAgainIsADuplicateWhateverFolderWasPicked) {
  GitRepo repo;
  kovra_testing::ScopedHome home{repo.home()};
  repo.commit_file("sub/file", "x\n", "one");
  TempDir links;
  fs::create_directory_symlink(repo.path(), links.path() / "link");
  const fs::path git = kovra_testing::real_git();

  auto first = open_path(git, repo.path());
  ASSERT_TRUE(first);
  ASSERT_TRUE(catalogue.add(*first));
  // The root, a folder inside it and a link to it are three different paths, yet each must come
  // out of open_path with the identity already stored. The refusal carries the id and path of the
  // first entry, so a caller can lead the user to it.
  for (const fs::path& again : {repo.path(), repo.path() / "sub", links.path() / "link"}) {
    auto opened = open_path(git, again);
    ASSERT_TRUE(opened);
    auto added = catalogue.add(*opened);
    ASSERT_FALSE(added) << again;
    EXPECT_EQ(added.error().code(), "KVR-REPO-DISCOVERY-0002");
    ASSERT_TRUE(added.error().details().has_value());
    EXPECT_EQ((*added.error().details())["id"], first->repository.id);
    EXPECT_EQ((*added.error().details())["pathAlias"], first->repository.path_alias);
  }
  EXPECT_EQ(listed_ids(), std::vector<std::string>{first->repository.id});
}

// Linked worktrees share one repository's object store, yet each is a separate working folder. An
// identity taken from the shared part alone would make the second add fail as a duplicate.
TEST_F(CatalogueTest, TwoLinkedWorktreesAreBothStored) {
  GitRepo repo;
  kovra_testing::ScopedHome home{repo.home()};
  repo.commit_file("a", "a\n", "a");
  TempDir parent;
  repo.git({"worktree", "add", "-q", "-b", "one", (parent.path() / "one").string()});
  repo.git({"worktree", "add", "-q", "-b", "two", (parent.path() / "two").string()});
  for (const fs::path& p : {parent.path() / "one", parent.path() / "two"}) {
    auto opened = open_path(kovra_testing::real_git(), p);
    ASSERT_TRUE(opened);
    EXPECT_TRUE(catalogue.add(*opened)) << p;
  }
  EXPECT_EQ(listed_ids().size(), 2u);
}

TEST_F(CatalogueTest, ListIsMostRecentlyOpenedFirst) {
  EXPECT_TRUE(listed_ids().empty());
  ASSERT_TRUE(catalogue.add(make_opened("a", "hash-a")));
  // A was added in an earlier second than B.
  sql("UPDATE repositories SET last_opened_at = '2020-01-01T00:00:00Z' WHERE id = ?1", "a");
  ASSERT_TRUE(catalogue.add(make_opened("b", "hash-b")));
  EXPECT_EQ(listed_ids(), (std::vector<std::string>{"b", "a"}));

  // Moves b to 2021, far behind the current time that touch_opened writes for a, so the order must
  // flip without waiting for the clock to advance.
  sql("UPDATE repositories SET last_opened_at = '2021-01-01T00:00:00Z' WHERE id = ?1", "b");
  auto touched = catalogue.touch_opened("a");
  ASSERT_TRUE(touched && touched->has_value());
  EXPECT_TRUE((*touched)->opened_at.has_value());
  // One touch writes a single timestamp to both record fields, and the column that list sorts by
  // must agree with them.
  EXPECT_EQ((*touched)->opened_at, (*touched)->last_activity_at);
  EXPECT_EQ(column("SELECT last_opened_at FROM repositories WHERE id = ?1", "a"), *(*touched)->opened_at);
  EXPECT_EQ(listed_ids(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(**catalogue.get("a"), **touched);
}

TEST_F(CatalogueTest, ChangesKeepTheListOrderAndTheIdentity) {
  ASSERT_TRUE(catalogue.add(make_opened("a", "hash-a")));
  // An old, recognizable time makes it visible at the end of the test if one of the changes below
  // also moved last_opened_at.
  sql("UPDATE repositories SET last_opened_at = '2020-01-01T00:00:00Z' WHERE id = ?1", "a");

  ASSERT_TRUE(catalogue.set_monitoring("a", false));
  EXPECT_FALSE((*catalogue.get("a"))->monitoring_enabled);

  git_domain::RemoteInfo second;
  second.name = "upstream";
  second.url_redacted = "https://example.com/u.git";
  git_domain::RemoteInfo first = second;
  first.name = "origin";
  // The remotes are passed in non-alphabetical order, so finding "upstream" still first shows they
  // are stored as given and not sorted.
  auto updated = catalogue.update_remotes("a", {second, first});
  ASSERT_TRUE(updated);
  ASSERT_EQ(updated->remotes.size(), 2u);
  EXPECT_EQ(updated->remotes[0].name, "upstream");
  // The compared time is the one make_opened puts in, so a difference means the update refreshed
  // it. The next check shows that the earlier monitoring switch survived the rewrite of the
  // record.
  EXPECT_NE(updated->last_activity_at, "2026-01-01T00:00:00Z");
  EXPECT_FALSE(updated->monitoring_enabled);
  EXPECT_EQ(**catalogue.get("a"), *updated);

  Repository changed = *updated;
  changed.type = git_domain::RepositoryType::Submodule;
  changed.parent_repository_id = "p";
  changed.parent_submodule_path = "lib";
  ASSERT_TRUE(catalogue.replace(changed));
  EXPECT_EQ(**catalogue.get("a"), changed);
  // replace receives only a Repository, which comes without a hash, so the hash and opening time
  // columns have to keep their stored values.
  EXPECT_EQ(column("SELECT canonical_hash FROM repositories WHERE id = ?1", "a"), "hash-a");
  EXPECT_EQ(column("SELECT last_opened_at FROM repositories WHERE id = ?1", "a"), "2020-01-01T00:00:00Z");
}

// An unknown id has two kinds of answer. Lookups, touch_opened and remove succeed with an empty or
// false result, while the three calls that change an existing record fail with an error naming the
// id.
TEST_F(CatalogueTest, UnknownIdsAnswerNoneFalseOrRepoNotFound) {
  ASSERT_TRUE(catalogue.add(make_opened("a", "hash-a")));
  EXPECT_FALSE(catalogue.get("zz")->has_value());
  EXPECT_FALSE(catalogue.find_by_hash("nope")->has_value());
  EXPECT_FALSE(catalogue.touch_opened("zz")->has_value());
  EXPECT_EQ(*catalogue.remove("zz"), false);

  Repository ghost = make_opened("zz", "hash-z").repository;
  // The calls are wrapped to return an optional error, which lets one loop check them although
  // their success types need not match.
  const std::vector<std::pair<std::string, std::function<std::optional<git_domain::KvrError>()>>> refusals{
      {"set_monitoring", [&] { auto r = catalogue.set_monitoring("zz", true); return r ? std::nullopt : std::optional(r.error()); }},
      {"update_remotes", [&] { auto r = catalogue.update_remotes("zz", {}); return r ? std::nullopt : std::optional(r.error()); }},
      {"replace", [&] { auto r = catalogue.replace(ghost); return r ? std::nullopt : std::optional(r.error()); }},
  };
  for (const auto& [name, call] : refusals) {
    auto error = call();
    ASSERT_TRUE(error.has_value()) << name;
    EXPECT_EQ(error->code(), "KVR-REPO-DISCOVERY-0001") << name;
    EXPECT_EQ(error->what_happened(), "No catalogue entry exists for repository id \"zz\".") << name;
  }
  // Still only "a": replace must not insert the record it failed to find.
  EXPECT_EQ(listed_ids(), std::vector<std::string>{"a"});
  EXPECT_EQ(*catalogue.remove("a"), true);
  EXPECT_TRUE(listed_ids().empty());
}

TEST_F(CatalogueTest, CorruptRowFailsTheListButNotOtherReads) {
  ASSERT_TRUE(catalogue.add(make_opened("good", "hash-good")));
  // The JSON stops after the "id" key, so it cannot be parsed. It is planted with direct SQL
  // because add writes only complete records.
  sql("INSERT INTO repositories (id, canonical_hash, json, last_opened_at) VALUES (?1, ?2, '{\"id\":', "
      "'2020-01-01T00:00:00Z')",
      "bad", "hash-bad");
  // One damaged row fails the whole list instead of being left out silently, while reading the
  // good row by id still works.
  auto all = catalogue.list();
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error().code(), "KVR-STORE-0001");
  EXPECT_TRUE(all.error().what_happened().starts_with("corrupt catalogue row: ")) << all.error().what_happened();
  EXPECT_TRUE(catalogue.get("good")->has_value());
  auto bad = catalogue.get("bad");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().what_happened().starts_with("corrupt catalogue row: "));
}

// The id is taken but no row holds hash-2, so there is no existing entry to report as the
// duplicate. The result is a store error instead of the usual duplicate refusal.
TEST_F(CatalogueTest, DuplicateIdWithoutAMatchingHashIsAStoreError) {
  ASSERT_TRUE(catalogue.add(make_opened("same", "hash-1")));
  auto again = catalogue.add(make_opened("same", "hash-2"));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code(), "KVR-STORE-0001");
  EXPECT_EQ(again.error().what_happened(), "duplicate reported but existing row missing");
}

// Both threads change different fields of the same stored record. If reading and writing back were
// not one step, a thread could save an old copy and undo the other's last change, and one of the
// final checks would fail.
TEST_F(CatalogueTest, ConcurrentChangesToOneRecordDoNotUndoEachOther) {
  ASSERT_TRUE(catalogue.add(make_opened("a", "hash-a")));
  git_domain::RemoteInfo origin;
  origin.name = "origin";
  origin.url_redacted = "https://example.com/a.git";
  {
    // Both jthreads join at the end of the enclosing block, so the final read sees all 200 changes
    // finished.
    std::jthread monitor([&] {
      for (int i = 0; i < 100; ++i) ASSERT_TRUE(catalogue.set_monitoring("a", i % 2 == 0));
    });
    std::jthread remotes([&] {
      for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(catalogue.update_remotes("a", std::vector<git_domain::RemoteInfo>(i % 3, origin)));
      }
    });
  }
  const Repository final_record = **catalogue.get("a");
  EXPECT_FALSE(final_record.monitoring_enabled);  // the last switch (i = 99) turned it off
  EXPECT_EQ(final_record.remotes.size(), 0u);     // the last refresh (i = 99) had 99 % 3 remotes
}

// Adds eight rows: two top-level repositories, and submodules that cover a nested path, a name
// with the same beginning, two deeper levels, and the same path under another parent.
class SubmoduleTree : public CatalogueTest {
 protected:
  void add_child(const std::string& id, const std::string& parent, const std::optional<std::string>& path) {
    // Deriving the hash from the id keeps the hashes distinct, so no child is refused as a
    // duplicate.
    auto opened = make_opened(id, "hash-" + id);
    opened.repository.type = git_domain::RepositoryType::Submodule;
    opened.repository.parent_repository_id = parent;
    opened.repository.parent_submodule_path = path;
    ASSERT_TRUE(catalogue.add(opened));
  }
  void SetUp() override {
    ASSERT_TRUE(catalogue.add(make_opened("parent", "hash-parent")));
    ASSERT_TRUE(catalogue.add(make_opened("other", "hash-other")));
    add_child("lib", "parent", "lib");
    add_child("lib-x", "parent", "lib/x");
    add_child("library", "parent", "library");
    add_child("lib-inner", "lib", "inner");        // a submodule of lib
    add_child("lib-inner-deep", "lib-inner", "d");  // and of that one
    add_child("foreign", "other", "lib");
  }
};

TEST_F(SubmoduleTree, PathTakesTheSubmoduleBelowItAndTheirDescendants) {
  auto removed = catalogue.remove_submodule_tree("parent", "lib");
  ASSERT_TRUE(removed) << removed.error().debug_string();
  // The four are lib, lib-x (its path lies below "lib/"), lib-inner and lib-inner-deep. "library"
  // only shares leading letters, and "foreign" has the same path under another parent, so both
  // stay.
  EXPECT_EQ(*removed, 4u);
  auto left = listed_ids();
  // The rows may share an opening second, so sorting keeps the comparison independent of the list
  // order.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"foreign", "library", "other", "parent"}));
}

TEST_F(SubmoduleTree, NoPathTakesEverySubmoduleOfTheParent) {
  // The four rows of the "lib" case plus "library"; "foreign" belongs to the other parent.
  EXPECT_EQ(*catalogue.remove_submodule_tree("parent", std::nullopt), 5u);
  auto left = listed_ids();
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"foreign", "other", "parent"}));
}

TEST_F(SubmoduleTree, NoMatchRemovesNothing) {
  // "li" begins the text of "lib" but is not a whole path component, so it must match nothing.
  EXPECT_EQ(*catalogue.remove_submodule_tree("parent", "li"), 0u);
  EXPECT_EQ(*catalogue.remove_submodule_tree("nobody", std::nullopt), 0u);
  EXPECT_EQ(listed_ids().size(), 8u);
}

TEST_F(SubmoduleTree, ACycleNeverTakesTheParent) {
  // A damaged row that names a submodule as the parent's parent.
  Repository parent = **catalogue.get("parent");
  // Following descendants from lib now leads back to parent. The walk must still end, and the
  // count stays 4 because the parent is neither removed nor counted.
  parent.parent_repository_id = "lib";
  parent.parent_submodule_path = "up";
  ASSERT_TRUE(catalogue.replace(parent));
  EXPECT_EQ(*catalogue.remove_submodule_tree("parent", "lib"), 4u);
  EXPECT_TRUE(catalogue.get("parent")->has_value());
}

TEST_F(SubmoduleTree, AFailedDeleteRollsEverythingBack) {
  // A trigger makes the deletion of one submodule row fail half-way.
  {
    // The inner scope releases the store lock before the catalogue is called.
    auto guard = db.store.lock();
    ASSERT_TRUE(guard);
    ASSERT_TRUE((*guard)->execute(
        "CREATE TRIGGER refuse_delete BEFORE DELETE ON repositories WHEN old.id = 'lib-inner-deep' "
        "BEGIN SELECT RAISE(ABORT, 'refused by test'); END").has_value());
  }
  auto removed = catalogue.remove_submodule_tree("parent", std::nullopt);
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().what_happened(), "cannot clear submodule from catalogue: refused by test");
  // Five rows were due for deletion and only one is refused, yet all eight must remain: the
  // removal is all or nothing.
  EXPECT_EQ(listed_ids().size(), 8u);
}

}  // namespace
