/*
 * Exercises paged folder listings through GitEngine::tree_page, then the rules by which
 * TreeSessions ends them. A page that leaves entries unread keeps a session with a running git
 * process and returns a cursor, and the next request must repeat the same account, repository,
 * tree and folder along with that cursor. Reading on replaces the cursor, and reaching the last
 * entry closes the session. The first tests count live sessions and child processes to see that
 * ended listings leave nothing behind; the last ones call the expiry and eviction rules directly
 * on hand-made sessions with chosen times.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "facade_test_support.hpp"
#include "git_engine_facade/git_engine.hpp"

namespace {

using facade_test::Repo;
using kovra_testing::LeakCheck;
using git_engine::Clock;
using git_engine::GitEngine;
using git_engine::TreeEntryKind;
using git_engine::TreePageRequest;
using git_engine::TreeReadPage;
using git_engine::TreeSessions;

// One text serves a spent cursor, a cursor used for another folder or tree, and a listing that was
// evicted, cancelled or expired; the caller's remedy is the same for each.
constexpr std::string_view kMovedOn =
    "this folder listing has moved on or expired; reopen the folder to list it again";
// Kept for a cursor that cannot be decoded at all, as opposed to one that decodes but matches no
// live listing.
constexpr std::string_view kMalformed =
    "this folder listing cursor is not one this application issued; reopen the folder to start a new listing";

// Leaving out the limit asks for the default page, which the first test pins at 200 entries. An
// empty directory lists the root of the tree.
TreePageRequest first_page(std::string_view tree, std::optional<std::size_t> limit = std::nullopt,
                           std::string_view directory = "") {
  TreePageRequest request;
  request.limit = limit;
  request.request_id = "req-1";
  request.tree = tree;
  request.directory = directory;
  return request;
}

// Copies the earlier request so that everything the cursor is bound to stays the same. The page
// must have a next cursor, since it is dereferenced unchecked.
TreePageRequest next_page(const TreePageRequest& previous, const TreeReadPage& page) {
  TreePageRequest request = previous;
  request.cursor = *page.next_cursor;
  return request;
}

std::vector<std::string> names(const TreeReadPage& page) {
  std::vector<std::string> out;
  for (const auto& r : page.records) out.push_back(r.path);
  return out;
}

void expect_invalid(const git_domain::Result<TreeReadPage>& page, std::string_view text) {
  // A failed ASSERT here leaves this helper alone; the calling test carries on with its next line.
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error().code(), "KVR-OPERATION-0002");
  EXPECT_EQ(page.error().what_happened(), text);
}

class TreePageTest : public ::testing::Test {
 protected:
  // Built before the test body runs and queried in TearDown, after the body's local registry and
  // repositories have been destroyed, so what they should have released is already gone.
  LeakCheck leaks_;
  void TearDown() override { leaks_.expect_clean(); }
};

TEST_F(TreePageTest, PagesAFolderOf201EntriesWithACursor) {
  Repo repo;
  // One entry more than a default page, so the listing has to stop at 200 and carry over exactly
  // one.
  const std::string tree = repo.flat_tree(201);
  TreeSessions sessions;
  const auto request = first_page(tree);
  auto page1 = GitEngine::tree_page(repo.cli, sessions, request);
  ASSERT_TRUE(page1) << page1.error().debug_string();
  ASSERT_EQ(page1->records.size(), 200u);
  ASSERT_TRUE(page1->next_cursor);
  EXPECT_EQ(page1->tree, tree);
  for (std::size_t i = 0; i < 200; ++i) {
    EXPECT_EQ(page1->records[i].ordinal, i);
    EXPECT_EQ(page1->records[i].kind, TreeEntryKind::File);
    EXPECT_EQ(page1->records[i].mode, "100644");
    // A listing leaves the size unset even for files.
    EXPECT_FALSE(page1->records[i].size);
  }
  EXPECT_EQ(page1->records.front().path, "f0000");
  EXPECT_EQ(page1->records.back().path, "f0199");
  // The unread entry keeps the session alive between the two requests.
  EXPECT_EQ(sessions.size(), 1u);

  auto page2 = GitEngine::tree_page(repo.cli, sessions, next_page(request, *page1));
  ASSERT_TRUE(page2) << page2.error().debug_string();
  ASSERT_EQ(page2->records.size(), 1u);
  EXPECT_EQ(page2->records[0].path, "f0200");
  // Ordinals count through the whole listing and do not restart on a new page.
  EXPECT_EQ(page2->records[0].ordinal, 200u);
  EXPECT_FALSE(page2->next_cursor);
  EXPECT_EQ(sessions.size(), 0u) << "an exhausted listing keeps no process";

  // A cursor is good for one page only.
  expect_invalid(GitEngine::tree_page(repo.cli, sessions, next_page(request, *page1)), kMovedOn);
}

TEST_F(TreePageTest, AFolderOfExactlyOnePageNeedsNoCursor) {
  Repo repo;
  // A page filled to the brim must still notice that nothing follows; otherwise the caller would
  // get a cursor leading to an empty page.
  const std::string tree = repo.flat_tree(200);
  TreeSessions sessions;
  auto page = GitEngine::tree_page(repo.cli, sessions, first_page(tree));
  ASSERT_TRUE(page);
  EXPECT_EQ(page->records.size(), 200u);
  EXPECT_FALSE(page->next_cursor);
  EXPECT_EQ(sessions.size(), 0u);
}

TEST_F(TreePageTest, PageSizeIsHeldWithinTheLimits) {
  Repo repo;
  const std::string tree = repo.flat_tree(501);
  TreeSessions sessions;
  // Zero is refused, whereas a limit that is too large is quietly lowered, as the next request
  // shows.
  expect_invalid(GitEngine::tree_page(repo.cli, sessions, first_page(tree, 0)),
                 "a folder listing page has to ask for at least one entry");
  auto huge = GitEngine::tree_page(repo.cli, sessions, first_page(tree, 10'000));
  ASSERT_TRUE(huge);
  // 10000 is cut to 500, which leaves one of the 501 entries unread.
  EXPECT_EQ(huge->records.size(), 500u);
  auto small = GitEngine::tree_page(repo.cli, sessions, first_page(tree, 7));
  ASSERT_TRUE(small);
  EXPECT_EQ(small->records.size(), 7u);
  // The limit is not part of what binds a cursor: the listing began with pages of 7 and continues
  // with up to 500. 7 + 494 = 501, so this page is the last.
  auto rest = GitEngine::tree_page(repo.cli, sessions, next_page(first_page(tree, 10'000), *small));
  ASSERT_TRUE(rest);
  EXPECT_EQ(rest->records.size(), 494u);
  EXPECT_EQ(rest->records.front().ordinal, 7u);
  EXPECT_FALSE(rest->next_cursor);
}

TEST_F(TreePageTest, ListsASubfolderWithEveryKindOfEntry) {
  Repo repo;
  const std::string blob = repo.blob("hello");
  const std::string inner = repo.tree({"100644 blob " + blob + "\tdeep.txt"});
  // A gitlink names a commit of another repository, so git accepts an id that does not exist in
  // this one.
  const std::string commit(40, '1');
  // Given out of order on purpose; the names below are expected back in git's sorted order.
  const std::string lib = repo.tree({"100644 blob " + blob + "\ta.txt", "100755 blob " + blob + "\trun.sh",
                                     "120000 blob " + blob + "\tlink", "040000 tree " + inner + "\tsub",
                                     "160000 commit " + commit + "\tvendor"});
  const std::string src = repo.tree({"040000 tree " + lib + "\tlib"});
  const std::string root = repo.tree({"040000 tree " + src + "\tsrc", "100644 blob " + blob + "\tREADME"});
  TreeSessions sessions;
  auto page = GitEngine::tree_page(repo.cli, sessions, first_page(root, std::nullopt, "src/lib"));
  ASSERT_TRUE(page) << page.error().debug_string();
  EXPECT_EQ(names(*page), (std::vector<std::string>{"a.txt", "link", "run.sh", "sub", "vendor"}));
  std::vector<TreeEntryKind> kinds;
  for (const auto& r : page->records) kinds.push_back(r.kind);
  // The executable run.sh counts as a plain File; its mode does not make a separate kind.
  EXPECT_EQ(kinds, (std::vector<TreeEntryKind>{TreeEntryKind::File, TreeEntryKind::Symlink, TreeEntryKind::File,
                                               TreeEntryKind::Dir, TreeEntryKind::Gitlink}));
  EXPECT_EQ(page->records[4].oid, commit);

  struct Case {
    std::string directory;
    std::string error;
  };
  // The first four are refused for the form of the path, the last three after looking them up in
  // the tree. "src/" also ends in an empty segment but gets the more helpful text about the slash,
  // and "-x" is refused because git could read a leading dash as an option.
  const std::vector<Case> refused = {
      {"src/", "name the folder without a trailing slash"},
      {"src//lib", "a folder path cannot contain an empty, \".\" or \"..\" segment"},
      {"src/./lib", "a folder path cannot contain an empty, \".\" or \"..\" segment"},
      {"-x", "a folder path has to be relative to the repository root"},
      {"README", "\"README\" is a file in the reviewed snapshot, not a folder"},
      {"src/lib/a.txt", "\"src/lib/a.txt\" is a file in the reviewed snapshot, not a folder"},
      {"docs", "\"docs\" is not in the reviewed snapshot of this repository"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.directory);
    expect_invalid(GitEngine::tree_page(repo.cli, sessions, first_page(root, std::nullopt, c.directory)), c.error);
  }
  // The one good page held all five entries and the refusals opened nothing, so no session
  // remains.
  EXPECT_EQ(sessions.size(), 0u);
}

TEST_F(TreePageTest, RefusesATreeThatIsNotAnObjectId) {
  Repo repo;
  repo.git.commit_file("a.txt", "a", "first");
  const std::string tree = repo.git.rev_parse("HEAD^{tree}");
  TreeSessions sessions;
  // A branch name, an id one digit short, an id one digit long, and "HEAD", which git could
  // resolve: the tree has to be a full id, so that the listing cannot shift when a ref moves.
  for (const std::string& bad : {std::string("main"), tree.substr(1), tree + "0", std::string("HEAD")}) {
    expect_invalid(GitEngine::tree_page(repo.cli, sessions, first_page(bad)), facade_test::kPinned);
  }
  // A commit id peels to its tree; upper-case digits are accepted.
  std::string upper = repo.git.head();
  for (auto& c : upper) c = static_cast<char>(std::toupper(c));
  auto page = GitEngine::tree_page(repo.cli, sessions, first_page(upper));
  ASSERT_TRUE(page) << page.error().debug_string();
  EXPECT_EQ(names(*page), (std::vector<std::string>{"a.txt"}));
  // The page repeats the id as it was asked for, neither lowered in case nor replaced by the tree
  // the commit peels to.
  EXPECT_EQ(page->tree, upper);
}

TEST_F(TreePageTest, RefusesForeignAndAlteredCursors) {
  Repo repo;
  Repo other;
  const std::string blob = repo.blob("x");
  std::vector<std::string> lines;
  for (int i = 0; i < 5; ++i) lines.push_back("100644 blob " + blob + "\tf" + std::to_string(i));
  const std::string folder = repo.tree(lines);
  // "one" and "two" are the same tree object, so a cursor moved between them can be told apart by
  // its path alone.
  const std::string root = repo.tree({"040000 tree " + folder + "\tone", "040000 tree " + folder + "\ttwo",
                                      "100644 blob " + blob + "\tz1", "100644 blob " + blob + "\tz2"});
  TreeSessions sessions;
  const auto request = first_page(root, 1, "one");
  auto page = GitEngine::tree_page(repo.cli, sessions, request);
  ASSERT_TRUE(page);
  const std::string cursor = *page->next_cursor;

  // Bound to its folder, tree, repository and account.
  auto other_folder = request;
  other_folder.directory = "two";
  expect_invalid(GitEngine::tree_page(repo.cli, sessions, next_page(other_folder, *page)), kMovedOn);
  auto other_tree = request;
  // This tree has no folder "one", yet the answer is about the cursor and not about a missing
  // folder.
  other_tree.tree = folder;
  expect_invalid(GitEngine::tree_page(repo.cli, sessions, next_page(other_tree, *page)), kMovedOn);
  expect_invalid(GitEngine::tree_page(other.cli, sessions, next_page(request, *page)), kMovedOn);
  // Altered: one digit of the offset changed still decodes, but to another
  // position; a separator changed no longer decodes to four parts.
  std::string moved = cursor;
  // After a page of one entry the offset is 1. Swapping the last digit for a different one keeps
  // the cursor readable while it points to a place the listing has not reached.
  moved.back() = moved.back() == '1' ? '2' : '1';
  expect_invalid(GitEngine::tree_page(repo.cli, sessions, [&] {
                   auto r = request;
                   r.cursor = moved;
                   return r;
                 }()),
                 kMovedOn);
  std::string broken = cursor;
  // 3a is the hex code of ':'; the edit below makes it 3b, which is ';', so the parts no longer
  // split.
  const std::size_t colon = broken.find("3a", 4);
  ASSERT_NE(colon, std::string::npos);
  broken[colon + 1] = 'b';
  expect_invalid(GitEngine::tree_page(repo.cli, sessions, [&] {
                   auto r = request;
                   r.cursor = broken;
                   return r;
                 }()),
                 kMalformed);

  // None of those refusals ended the listing: the real next page follows.
  auto page2 = GitEngine::tree_page(repo.cli, sessions, next_page(request, *page));
  ASSERT_TRUE(page2) << page2.error().debug_string();
  EXPECT_EQ(names(*page2), (std::vector<std::string>{"f1"}));
  EXPECT_EQ(page2->records[0].ordinal, 1u);

  // Another account's request ends this account's listings.
  auto stranger = first_page(root, 1);
  stranger.account_id = "someone-else";
  ASSERT_TRUE(GitEngine::tree_page(repo.cli, sessions, stranger));
  EXPECT_EQ(sessions.size(), 1u);
  expect_invalid(GitEngine::tree_page(repo.cli, sessions, next_page(request, *page2)), kMovedOn);
}

// Opens a listing of a 3-entry folder with pages of one, so it stays live.
std::string open_listing(Repo& repo, TreeSessions& sessions, const std::string& tree, std::string_view request_id) {
  auto request = first_page(tree, 1);
  request.request_id = request_id;
  auto page = GitEngine::tree_page(repo.cli, sessions, request);
  EXPECT_TRUE(page) << page.error().debug_string();
  return page ? *page->next_cursor : std::string();
}

// Reads one more entry. The request id may differ from the one the listing was opened with, which
// the cancel test relies on.
git_domain::Result<TreeReadPage> continue_listing(Repo& repo, TreeSessions& sessions, const std::string& tree,
                                                  const std::string& cursor, std::string_view request_id = "req-1") {
  auto request = first_page(tree, 1);
  request.request_id = request_id;
  request.cursor = cursor;
  return GitEngine::tree_page(repo.cli, sessions, request);
}

TEST_F(TreePageTest, TheNinthListingOfARepositoryEndsItsLeastRecentlyUsed) {
  Repo repo;
  const std::string tree = repo.flat_tree(3);
  TreeSessions sessions;
  std::vector<std::string> cursors;
  // Eight listings fill the share of one repository, and each has a git process of its own.
  for (int i = 0; i < 8; ++i) cursors.push_back(open_listing(repo, sessions, tree, "req-1"));
  EXPECT_EQ(sessions.size(), 8u);
  EXPECT_EQ(kovra_testing::child_pids().size(), 8u);
  // Reading from the first makes the second the least recently used.
  auto touched = continue_listing(repo, sessions, tree, cursors[0]);
  ASSERT_TRUE(touched);
  // The cursor just used is spent, so the new one is needed to read this listing again at the end.
  cursors[0] = *touched->next_cursor;

  open_listing(repo, sessions, tree, "req-1");
  EXPECT_EQ(sessions.size(), 8u);
  EXPECT_EQ(kovra_testing::child_pids().size(), 8u) << "the evicted listing's git was not reaped";
  // Listing 1 was evicted although listing 0 was opened earlier: reading counts as use, not just
  // opening.
  expect_invalid(continue_listing(repo, sessions, tree, cursors[1]), kMovedOn);
  EXPECT_TRUE(continue_listing(repo, sessions, tree, cursors[0]));
  EXPECT_TRUE(continue_listing(repo, sessions, tree, cursors[2]));
}

TEST_F(TreePageTest, TheThirtyThirdListingEndsTheLeastRecentlyUsedOfAll) {
  // Held by pointer so that growing the vector does not move a repository already in use.
  std::vector<std::unique_ptr<Repo>> repos;
  std::vector<std::string> trees;
  for (int i = 0; i < 5; ++i) {
    repos.push_back(std::make_unique<Repo>());
    trees.push_back(repos.back()->flat_tree(3));
  }
  TreeSessions sessions;
  std::vector<std::vector<std::string>> cursors(5);
  // 4 x 8 = 32 reaches the total limit while no repository goes over its own eight.
  for (int r = 0; r < 4; ++r) {
    for (int i = 0; i < 8; ++i) cursors[r].push_back(open_listing(*repos[r], sessions, trees[r], "req-1"));
  }
  EXPECT_EQ(sessions.size(), 32u);
  open_listing(*repos[4], sessions, trees[4], "req-1");
  EXPECT_EQ(sessions.size(), 32u);
  EXPECT_EQ(kovra_testing::child_pids().size(), 32u);
  // The fifth repository had no listing to give up, so the victim is the oldest of all, the first
  // one opened in the first repository.
  expect_invalid(continue_listing(*repos[0], sessions, trees[0], cursors[0][0]), kMovedOn);
  EXPECT_TRUE(continue_listing(*repos[0], sessions, trees[0], cursors[0][1]));
}

TEST_F(TreePageTest, IdleAndOldListingsExpireByTheRegistryClock) {
  Repo repo;
  const std::string tree = repo.flat_tree(40);
  Clock::time_point now = Clock::now();
  // The registry reads `now` by reference, so moving the variable ages the listings without
  // waiting.
  TreeSessions sessions({}, [&] { return now; });

  // Idle for exactly 60 s survives; one more second does not.
  std::string idle = open_listing(repo, sessions, tree, "req-1");
  now += std::chrono::seconds(60);
  auto kept = continue_listing(repo, sessions, tree, idle);
  ASSERT_TRUE(kept) << kept.error().debug_string();
  // The read above restarted the idle time, so these 61 s are counted from it and not from the
  // opening.
  now += std::chrono::seconds(61);
  expect_invalid(continue_listing(repo, sessions, tree, *kept->next_cursor), kMovedOn);
  // The expired session is removed as well as refused.
  EXPECT_EQ(sessions.size(), 0u);

  // Used every 50 s, a listing still ends once it is older than 600 s.
  std::string cursor = open_listing(repo, sessions, tree, "req-1");
  // Opening and twelve reads take 13 of the 40 entries, so the listing cannot end by running out
  // before its age is tested.
  for (int step = 1; step <= 12; ++step) {  // up to an age of exactly 600 s
    now += std::chrono::seconds(50);
    auto page = continue_listing(repo, sessions, tree, cursor);
    ASSERT_TRUE(page) << "at age " << step * 50 << ": " << page.error().debug_string();
    cursor = *page->next_cursor;
  }
  // Age 650 s but idle for just 50 s, so the age limit is what ends it.
  now += std::chrono::seconds(50);
  expect_invalid(continue_listing(repo, sessions, tree, cursor), kMovedOn);
  EXPECT_EQ(sessions.size(), 0u);
}

TEST_F(TreePageTest, CancelEndsTheListingsOfItsRequestOnly) {
  Repo repo;
  const std::string tree = repo.flat_tree(5);
  TreeSessions sessions;
  const std::string a = open_listing(repo, sessions, tree, "r1");
  const std::string b = open_listing(repo, sessions, tree, "r1");
  const std::string c = open_listing(repo, sessions, tree, "r2");
  // The latest page's request id is the one that counts.
  auto moved = continue_listing(repo, sessions, tree, b, "r3");
  ASSERT_TRUE(moved);

  // An id that matches no listing changes nothing.
  sessions.cancel("nobody");
  EXPECT_EQ(sessions.size(), 3u);
  sessions.cancel("r1");
  // Only `a` still carries "r1": `b` was opened with it too but moved to "r3" with its second
  // page.
  EXPECT_EQ(sessions.size(), 2u);
  EXPECT_EQ(kovra_testing::child_pids().size(), 2u);
  expect_invalid(continue_listing(repo, sessions, tree, a), kMovedOn);
  EXPECT_TRUE(continue_listing(repo, sessions, tree, *moved->next_cursor));
  EXPECT_TRUE(continue_listing(repo, sessions, tree, c));
}

TEST_F(TreePageTest, DroppingTheRegistryEndsEveryListing) {
  Repo repo;
  const std::string tree = repo.flat_tree(5);
  {
    TreeSessions sessions;
    for (int i = 0; i < 3; ++i) open_listing(repo, sessions, tree, "req-1");
    EXPECT_EQ(kovra_testing::child_pids().size(), 3u);
  }
  // The children must be gone as soon as the destructor returns; nothing here waits for them.
  EXPECT_TRUE(kovra_testing::child_pids().empty());
}

// ---- the registry's own rules, on sessions without processes ----

std::unique_ptr<git_engine::Session> idle_session(const char* repository, Clock::time_point last_used,
                                                  Clock::time_point created) {
  auto s = std::make_unique<git_engine::Session>();
  s->repository = repository;
  s->last_used = last_used;
  s->created_at = created;
  return s;
}

TEST(LeastRecentlyUsed, PicksTheEarliestAndTheFirstOfEqualOnes) {
  const Clock::time_point t0{};
  git_engine::SessionList list;
  list.push_back(idle_session("/r/a", t0 + std::chrono::seconds(5), t0));
  list.push_back(idle_session("/r/b", t0 + std::chrono::seconds(2), t0));
  list.push_back(idle_session("/r//a", t0 + std::chrono::seconds(2), t0));
  list.push_back(idle_session("/r/a", t0 + std::chrono::seconds(2), t0));
  // Without a repository all four compete. Indexes 1, 2 and 3 share the earliest time of 2 s, and
  // 1 comes first.
  EXPECT_EQ(git_engine::least_recently_used(list, std::nullopt), 1u);
  // Paths compare component by component: "/r//a" is the repository "/r/a",
  // and of its two sessions used at the same instant the first one wins.
  EXPECT_EQ(git_engine::least_recently_used(list, std::filesystem::path("/r/a")), 2u);
  // No match gives an empty result and not index 0, which would name a session of another
  // repository.
  EXPECT_EQ(git_engine::least_recently_used(list, std::filesystem::path("/r/c")), std::nullopt);
  EXPECT_EQ(git_engine::least_recently_used({}, std::nullopt), std::nullopt);
}

TEST(SweepExpired, KeepsLimitsExactlyReachedAndClockSkew) {
  // One hour past the clock's zero keeps the times subtracted below from going negative.
  const Clock::time_point now = Clock::time_point{} + std::chrono::hours(1);
  TreeSessions sessions({}, [&] { return now; });
  git_engine::SessionList list;
  // Exactly 60 s idle and 600 s old stays. "/b" goes for 61 s idle, "/c" for an age of 601 s
  // despite being used just now, and "/d", whose times lie in the future, stays.
  list.push_back(idle_session("/a", now - std::chrono::seconds(60), now - std::chrono::seconds(600)));
  list.push_back(idle_session("/b", now - std::chrono::seconds(61), now - std::chrono::seconds(61)));
  list.push_back(idle_session("/c", now, now - std::chrono::seconds(601)));
  list.push_back(idle_session("/d", now + std::chrono::seconds(30), now + std::chrono::seconds(30)));
  sessions.sweep_expired(list);
  ASSERT_EQ(list.size(), 2u);
  // The survivors keep their order.
  EXPECT_EQ(list[0]->repository, "/a");
  EXPECT_EQ(list[1]->repository, "/d");
}

TEST(EvictFor, MakesRoomPerRepositoryAndInTotal) {
  git_engine::TreeLimits limits;
  limits.sessions_per_repository = 2;
  limits.total_sessions = 3;
  TreeSessions sessions(limits);
  const Clock::time_point t0{};
  git_engine::SessionList list;
  list.push_back(idle_session("/a", t0 + std::chrono::seconds(3), t0));
  list.push_back(idle_session("/b", t0 + std::chrono::seconds(1), t0));
  list.push_back(idle_session("/a", t0 + std::chrono::seconds(2), t0));
  // Eviction makes room for one more session but does not add it. "/b" was used longest ago, yet
  // it stays because the per-repository limit looks at "/a" alone.
  sessions.evict_for(list, "/a");
  // "/a" had 2: its older one goes; then 2 < 3 in total.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]->repository, "/a");
  // Both "/a" sessions share a path, so the time of last use tells which one survived.
  EXPECT_EQ(list[0]->last_used, t0 + std::chrono::seconds(3));
  list.push_back(idle_session("/c", t0 + std::chrono::seconds(9), t0));
  // "/d" has no session of its own; the three present reach the total limit, and "/b" with 1 s is
  // older than "/a" with 3 s and "/c" with 9 s.
  sessions.evict_for(list, "/d");
  // Full in total: the least recently used of all ("/b") goes.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]->repository, "/a");
  EXPECT_EQ(list[1]->repository, "/c");
}

}  // namespace
