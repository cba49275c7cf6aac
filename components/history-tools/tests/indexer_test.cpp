// The commit search index on real histories and a real app.db.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>

#include "git_domain/record.hpp"
#include "history_fixture.hpp"
#include "history_tools/indexer.hpp"
#include "kovra_testing/fake_git.hpp"
#include "kovra_testing/scoped_env.hpp"
#include "repo_discovery/sha256.hpp"

namespace {

using history_test::FakeCommit;
using history_tools::IndexedCommit;
using history_tools::parse_query;
using history_tools::RepoIndexer;
using history_tools::SearchQuery;
using git_native_adapter::GitCli;
using kovra_testing::GitRepo;

constexpr std::int64_t kJan1 = 1704067200;  // 2024-01-01T00:00:00Z

// A git that notes every "log" page it is asked for.
kovra_testing::FakeGit counting_git() {
  // Padding the arguments with spaces lets the pattern match "log" as a whole word, even as the
  // first or last argument. Each match adds one line to log-calls, and the real git then runs as
  // usual.
  return kovra_testing::FakeGit(R"(case " $* " in *" log "*) echo x >> "$W/log-calls" ;; esac
exec "$G" "$@")");
}

// Reading also removes the file, so the result covers only the pages read since the previous call.
// A test can call it just to reset the count.
int log_calls(const kovra_testing::FakeGit& fake) {
  const std::string calls = fake.read_or_empty("log-calls");
  fake.remove("log-calls");
  return static_cast<int>(std::count(calls.begin(), calls.end(), '\n'));
}

// The indexer works on a clone of db.store, so the tests can inspect and prepare the same database
// directly. The order of the members matters: home needs repo, indexer needs db, and git needs
// both fake and repo.
class IndexerTest : public ::testing::Test {
 protected:
  GitRepo repo;
  kovra_testing::ScopedHome home{repo.home()};
  history_test::AppDb db;
  RepoIndexer indexer{db.store.clone()};
  kovra_testing::FakeGit fake = counting_git();
  GitCli git{fake.program(), repo.path()};

  // The statement must contain ?1, which is bound to the repository id "r1", and must yield at
  // least one row. COUNT(*) meets the second condition even when nothing matches.
  std::int64_t count(std::string_view sql) {
    auto guard = db.store.lock();
    auto stmt = app_store::prepare(**guard, sql, std::string("r1"));
    EXPECT_TRUE(stmt && *stmt->step());
    return *stmt->int64(0);
  }
  // git log lists the newest commit first, so on a linear history index 0 is the tip and the last
  // element is the root.
  std::vector<std::string> all_oids() {
    std::vector<std::string> oids;
    std::istringstream in(repo.git({"log", "--all", "--format=%H"}));
    for (std::string line; std::getline(in, line);) oids.push_back(line);
    return oids;
  }
  // Plants a row without running the indexer, so indexer_state stays untouched. Only the id
  // matters; the other columns are filler. The function returns void because ASSERT_TRUE can only
  // be used in such functions.
  void insert_row(const std::string& oid) {
    auto guard = db.store.lock();
    auto ran = app_store::run(**guard,
                              "INSERT INTO indexed_commits (repo_id, oid, author_name, author_email, subject, "
                              "message, date, paths_hash, indexed_at) VALUES ('r1', ?1, 'a', 'a', 's', '', "
                              "'2000-01-01T00:00:00+00:00', '', '2000-01-01T00:00:00Z')",
                              oid);
    ASSERT_TRUE(ran);
  }
};

TEST_F(IndexerTest, RepositoryWithoutCommitsIndexesNothing) {
  // A branch with no commits yet is a normal state: the refresh succeeds with zero and leaves no
  // state row behind.
  auto stored = indexer.refresh(git, "r1");
  ASSERT_TRUE(stored) << stored.error().debug_string();
  EXPECT_EQ(*stored, 0u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM indexed_commits WHERE repo_id = ?1"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM indexer_state WHERE repo_id = ?1"), 0);
  EXPECT_TRUE(indexer.search("r1", parse_query(""), 100)->empty());
}

TEST_F(IndexerTest, StoresEachCommitWithItsFirstBodyLineAndPathDigest) {
  repo.fast_import(history_test::import_stream({
      FakeCommit{.author = "Ann Lee <ann@example.com>", .time = kJan1, .message = "Add parser\n\nFirst body line.\nSecond body line.\n",
                 .changes = {{"src/parser.c", "p\n"}, {"src/lexer.c", "l\n"}}, .deletions = {}},
      FakeCommit{.author = "Bob Day <bob@example.com>", .time = kJan1 + 60, .message = "Fix crash", .changes = {{"src/parser.c", "q\n"}}, .deletions = {}},
  }));
  auto stored = indexer.refresh(git, "r1");
  ASSERT_TRUE(stored) << stored.error().debug_string();
  EXPECT_EQ(*stored, 2u);

  auto hits = indexer.search("r1", parse_query(""), 100);
  ASSERT_TRUE(hits);
  ASSERT_EQ(hits->size(), 2u);
  const IndexedCommit& newest = (*hits)[0];
  const IndexedCommit& first = (*hits)[1];
  EXPECT_EQ(newest.subject, "Fix crash");
  // A commit message with only a subject line is stored with an empty message, not with the
  // subject repeated.
  EXPECT_EQ(newest.message, "");
  EXPECT_EQ(first.oid, repo.rev_parse("main~1"));
  EXPECT_EQ(first.author_name, "Ann Lee");
  EXPECT_EQ(first.author_email, "ann@example.com");
  EXPECT_EQ(first.subject, "Add parser");
  EXPECT_EQ(first.message, "First body line.");
  EXPECT_EQ(first.date, "2024-01-01T00:00:00+00:00");
  // The whole text is compared, so renaming or reordering the JSON keys fails here.
  EXPECT_EQ(git_domain::json::write_text(first),
            "{\"oid\":\"" + first.oid +
                "\",\"authorName\":\"Ann Lee\",\"authorEmail\":\"ann@example.com\",\"subject\":\"Add parser\","
                "\"message\":\"First body line.\",\"date\":\"2024-01-01T00:00:00+00:00\"}");

  // The digest covers the body's further lines and the changed paths.
  auto guard = db.store.lock();
  auto stmt = app_store::prepare(**guard, "SELECT paths_hash FROM indexed_commits WHERE oid = ?1", first.oid);
  ASSERT_TRUE(stmt && *stmt->step());
  // The first body line is left out because it already has its own column. The paths come in git's
  // sorted order, lexer before parser, although the import listed them the other way round. Parts
  // are joined by newlines, with none at the end.
  EXPECT_EQ(*stmt->text(0), repo_discovery::sha256::sha256_hex("Second body line.\nsrc/lexer.c\nsrc/parser.c"));
  auto state = app_store::prepare(**guard, "SELECT last_indexed_oid FROM indexer_state WHERE repo_id = 'r1'");
  ASSERT_TRUE(state && *state->step());
  // The state remembers the newest commit, not the last one read from the log, which would be the
  // oldest.
  EXPECT_EQ(*state->text(0), newest.oid);
}

TEST_F(IndexerTest, PagesThroughALongHistoryThenOnlyReadsWhatIsNew) {
  repo.fast_import(history_test::import_stream(history_test::linear_commits(900)));
  auto stored = indexer.refresh(git, "r1");
  ASSERT_TRUE(stored) << stored.error().debug_string();
  EXPECT_EQ(*stored, 900u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM indexed_commits WHERE repo_id = ?1"), 900);
  // The page size is 400, so the third page comes back short and ends the reading.
  EXPECT_EQ(log_calls(fake), 3);  // 400 + 400 + 100

  // Nothing new: no page is read at all.
  EXPECT_EQ(*indexer.refresh(git, "r1"), 0u);
  EXPECT_EQ(log_calls(fake), 0);

  // The start time and first number continue the earlier series, giving "commit 900" to "commit
  // 902". The final true makes the first of them a child of the existing tip, so the 900 older
  // commits stay in the history.
  repo.fast_import(history_test::import_stream(history_test::linear_commits(3, kJan1 + 900 * 60, 900), "main", true));
  EXPECT_EQ(*indexer.refresh(git, "r1"), 3u);
  EXPECT_EQ(log_calls(fake), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM indexed_commits WHERE repo_id = ?1"), 903);
  auto hits = indexer.search("r1", parse_query("commit"), 100);
  ASSERT_TRUE(hits);
  // All 903 subjects contain the word, so the size shows the limit at work, and the front shows
  // that the newest matches are the ones kept.
  EXPECT_EQ(hits->size(), 100u);
  EXPECT_EQ(hits->front().subject, "commit 902");
}

TEST_F(IndexerTest, StaleRowsBeyondTheRepositorySizeFetchNoOlderPage) {
  repo.fast_import(history_test::import_stream(history_test::linear_commits(5)));
  // These ids exist in no commit. After the refresh the index holds 15 rows for a history of 5
  // commits, and a row count above the history's size must not lead to a request for older pages.
  for (int i = 0; i < 10; ++i) insert_row("dead" + std::to_string(i));
  EXPECT_EQ(*indexer.refresh(git, "r1"), 5u);
  EXPECT_EQ(log_calls(fake), 1);
}

TEST_F(IndexerTest, AnOlderPageAlreadyIndexedIsNotReadAgainAndAgain) {
  repo.fast_import(history_test::import_stream(history_test::linear_commits(900)));
  // The index already holds the oldest 400 commits, so after the newest page
  // the page at the indexed count is one the index has.
  const auto oids = all_oids();
  // The list is newest first, so 500 to 899 are the oldest 400 commits. Together with the newest
  // page of 400 the index then has 800 rows, and the page at that offset starts with commits it
  // already holds.
  for (std::size_t i = 500; i < 900; ++i) insert_row(oids[i]);
  auto stored = indexer.refresh(git, "r1");
  ASSERT_TRUE(stored) << stored.error().debug_string();
  // Storing known commits again does not raise the row count, so an offset taken from that count
  // alone would ask for the same page without end. The upper bound catches such a loop.
  EXPECT_LE(log_calls(fake), 4);
  EXPECT_EQ(*stored, 500u);  // the newest 400, then the already-indexed page at 800
}

// A branch whose commits carry older dates lands in the middle of the log
// by date; the index still takes it (and only it) at the next refresh.
TEST_F(IndexerTest, ACommitWithAnOlderDateOnANewBranchIsIndexed) {
  repo.fast_import(history_test::import_stream(history_test::linear_commits(900)));
  ASSERT_TRUE(indexer.refresh(git, "r1"));
  // The result is dropped on purpose: the call clears the pages counted during the first refresh.
  log_calls(fake);
  // The date falls between commit 100 and commit 101, so 799 commits are newer, and in a log by
  // date this one lies well past the first page of 400. It is also a root on its own branch, and
  // main's tip does not move. Looking only at the newest page or only at main would miss it.
  repo.fast_import(history_test::import_stream(
      {FakeCommit{.author = "Old Hand <old@example.com>", .time = kJan1 + 100 * 60 + 30, .message = "late arrival",
                  .changes = {{"late.txt", "l\n"}}, .deletions = {}}},
      "imported"));
  auto stored = indexer.refresh(git, "r1");
  ASSERT_TRUE(stored) << stored.error().debug_string();
  EXPECT_EQ(*stored, 1u);
  // One log call is enough for the new commit; the 900 known ones are not paged through again.
  EXPECT_EQ(log_calls(fake), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM indexed_commits WHERE repo_id = ?1"), 901);
  auto hits = indexer.search("r1", parse_query("late"), 10);
  ASSERT_TRUE(hits);
  ASSERT_EQ(hits->size(), 1u);
  EXPECT_EQ(hits->front().oid, repo.rev_parse("imported"));
}

// A page that cannot be stored whole leaves none of its rows behind.
TEST_F(IndexerTest, APageIsStoredWholeOrNotAtAll) {
  repo.fast_import(history_test::import_stream(history_test::linear_commits(10)));
  {
    // The inner block releases the store's lock before refresh has to use the same database.
    auto guard = db.store.lock();
    // A temporary trigger is seen only by the connection that created it, so this works because
    // the indexer's clone writes through that connection. RAISE(ABORT) undoes just the failing
    // insert; the page's earlier rows disappear only if the whole page is one transaction that
    // gets rolled back.
    ASSERT_TRUE((*guard)->execute("CREATE TEMP TRIGGER refuse_one BEFORE INSERT ON main.indexed_commits "
                                  "WHEN NEW.subject = 'commit 3' BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  }
  ASSERT_FALSE(indexer.refresh(git, "r1"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM indexed_commits WHERE repo_id = ?1"), 0);
  {
    auto guard = db.store.lock();
    ASSERT_TRUE((*guard)->execute("DROP TRIGGER temp.refuse_one"));
  }
  // With the trigger gone all ten commits are stored, which shows that the failed attempt recorded
  // no progress that would make this refresh skip them.
  EXPECT_EQ(*indexer.refresh(git, "r1"), 10u);
}

TEST_F(IndexerTest, RunnerFailureOfTheLogIsReturned) {
  repo.fast_import(history_test::import_stream(history_test::linear_commits(2)));
  // Output past the runner's cap fails the run itself.
  kovra_testing::FakeGit flooding(R"(case " $* " in *" log "*) head -c 9000000 /dev/zero; exit 0 ;; esac
exec "$G" "$@")");
  // Only the log command floods; other commands reach the real git, so the refresh gets as far as
  // reading a page. The script exits with 0, so the error comes from the amount of output and not
  // from the exit status.
  auto stored = indexer.refresh(GitCli(flooding.program(), repo.path()), "r1");
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().code(), "KVR-GIT-RUNTIME-0005") << stored.error().debug_string();
}

// ---- searching ---------------------------------------------------------------

class SearchTest : public ::testing::TestWithParam<std::pair<std::string, std::vector<std::string>>> {
 protected:
  // The repository and index are built once and shared by all query cases, which is sound as long
  // as the cases only search. A case that wrote to the index would affect the others.
  static void SetUpTestSuite() {
    repo_ = new GitRepo();
    db_ = new history_test::AppDb();
    // The times lie one hour before and one hour after the start of 2024, then on 4 and 6 January,
    // so date bounds split the list at known places. The texts are near misses by design: "fixa1"
    // would match "fix_1" if the underscore were a wildcard, "Cy Ann" has the searched name as a
    // surname, and one body contains the literal text "Author:ann".
    repo_->fast_import(history_test::import_stream({
        FakeCommit{.author = "Ann Lee <ann@example.com>", .time = kJan1 - 3600, .message = "old year cleanup", .changes = {{"a", "1"}}, .deletions = {}},
        FakeCommit{.author = "Ann Lee <ann@example.com>", .time = kJan1 + 3600, .message = "fixa1 new year", .changes = {{"a", "2"}}, .deletions = {}},
        FakeCommit{.author = "Bob Day <bob@corp.test>", .time = kJan1 + 86400 * 3, .message = "fix_1 parser\n\nAuthor:ann helped", .changes = {{"a", "3"}}, .deletions = {}},
        FakeCommit{.author = "Cy Ann <cy@example.com>", .time = kJan1 + 86400 * 5, .message = "docs", .changes = {{"a", "4"}}, .deletions = {}},
    }));
    kovra_testing::ScopedHome home{repo_->home()};
    ASSERT_TRUE(RepoIndexer(db_->store.clone()).refresh(GitCli(kovra_testing::real_git(), repo_->path()), "r1"));
  }
  static void TearDownTestSuite() {
    delete db_;
    delete repo_;
  }
  static GitRepo* repo_;
  static history_test::AppDb* db_;
};
GitRepo* SearchTest::repo_ = nullptr;
history_test::AppDb* SearchTest::db_ = nullptr;

// Comparing the complete list checks the newest-first order as well as which commits match.
TEST_P(SearchTest, MatchesAndOrder) {
  auto hits = RepoIndexer(db_->store.clone()).search("r1", parse_query(GetParam().first), 100);
  ASSERT_TRUE(hits) << hits.error().debug_string();
  std::vector<std::string> subjects;
  for (const auto& hit : *hits) subjects.push_back(hit.subject);
  EXPECT_EQ(subjects, GetParam().second) << GetParam().first;
}

// "author:" without a value keeps all four commits, while "before:" without one keeps none.
// "author:ann" finds names in any letter case, but "Author:ann" is an ordinary word, found in a
// body. Percent signs, underscores and quotes match only themselves. The branch, path, agent and
// pr qualifiers are accepted but do not narrow the result, so only "year" counts in that case.
// Several words must all match, in any order: "year new" finds "fixa1 new year".
INSTANTIATE_TEST_SUITE_P(
    Queries, SearchTest,
    ::testing::Values(
        std::pair{std::string(""), std::vector<std::string>{"docs", "fix_1 parser", "fixa1 new year", "old year cleanup"}},
        std::pair{std::string("author:"), std::vector<std::string>{"docs", "fix_1 parser", "fixa1 new year", "old year cleanup"}},
        std::pair{std::string("before:"), std::vector<std::string>{}},
        std::pair{std::string("author:ann"), std::vector<std::string>{"docs", "fixa1 new year", "old year cleanup"}},
        std::pair{std::string("author:corp.test"), std::vector<std::string>{"fix_1 parser"}},
        std::pair{std::string("before:2024-01-01"), std::vector<std::string>{"old year cleanup"}},
        std::pair{std::string("after:2024-01-01"), std::vector<std::string>{"docs", "fix_1 parser", "fixa1 new year"}},
        std::pair{std::string("after:2024-01-01 before:2024-01-05"), std::vector<std::string>{"fix_1 parser", "fixa1 new year"}},
        std::pair{std::string("fix_1"), std::vector<std::string>{"fix_1 parser"}},
        std::pair{std::string("fix%"), std::vector<std::string>{}},
        std::pair{std::string("author:%"), std::vector<std::string>{}},
        std::pair{std::string("Author:ann"), std::vector<std::string>{"fix_1 parser"}},
        std::pair{std::string("branch:main path:a agent:x pr:3 year"), std::vector<std::string>{"fixa1 new year", "old year cleanup"}},
        std::pair{std::string("author:ann year new"), std::vector<std::string>{"fixa1 new year"}},
        std::pair{std::string("it's' OR 1=1 --"), std::vector<std::string>{}}));

TEST(SearchLimit, LimitCutsTheNewestFirstList) {
  GitRepo repo;
  kovra_testing::ScopedHome home{repo.home()};
  history_test::AppDb db;
  repo.fast_import(history_test::import_stream(history_test::linear_commits(5)));
  RepoIndexer indexer(db.store.clone());
  ASSERT_TRUE(indexer.refresh(GitCli(kovra_testing::real_git(), repo.path()), "r1"));
  // The limit applies after sorting, so of five commits the two newest remain, not the first two
  // stored.
  auto hits = indexer.search("r1", parse_query(""), 2);
  ASSERT_TRUE(hits);
  ASSERT_EQ(hits->size(), 2u);
  EXPECT_EQ((*hits)[0].subject, "commit 4");
  EXPECT_EQ((*hits)[1].subject, "commit 3");
  // Rows belong to the repository id they were indexed under, so another id finds nothing in the
  // same database.
  EXPECT_TRUE(indexer.search("other-repo", parse_query(""), 100)->empty());
}

// ---- parsing -------------------------------------------------------------------

TEST(ParseQuery, QualifiersWordsAndNumbers) {
  struct Case {
    std::string text;
    SearchQuery expected;
  };
  // Each expected value starts from a default SearchQuery and sets only what the text should
  // change, so any other field the parser fills makes the comparison fail.
  auto with = [](auto fill) {
    SearchQuery q;
    fill(q);
    return q;
  };
  // A pr value that cannot be read leaves the field unset and does not become a search word; in
  // "pr:12 pr:x" it even clears the earlier 12. The two long numbers are the largest unsigned
  // 64-bit value, which is kept, and the next one, which overflows and is dropped. When a
  // qualifier is repeated the last one wins, and "author:" sets an empty text, which differs from
  // not being set.
  const std::vector<Case> cases{
      {"", SearchQuery{}},
      {"  fix \t parser\n", with([](SearchQuery& q) { q.terms = {"fix", "parser"}; })},
      {"pr:12 pr:x", SearchQuery{}},
      {"pr:+5", with([](SearchQuery& q) { q.pr = 5; })},
      {"pr:+", SearchQuery{}},
      {"pr:-1", SearchQuery{}},
      {"pr:18446744073709551615", with([](SearchQuery& q) { q.pr = 18446744073709551615ull; })},
      {"pr:18446744073709551616", SearchQuery{}},
      {"author:a author:b", with([](SearchQuery& q) { q.author = "b"; })},
      {"author:", with([](SearchQuery& q) { q.author = ""; })},
      {"Author:ann", with([](SearchQuery& q) { q.terms = {"Author:ann"}; })},
      {"branch:main fix path:src/a.c agent:bot before:2024 after:2023", with([](SearchQuery& q) {
         // A plain word is collected even between qualifiers. The date bounds are kept as typed,
         // so a bare year passes through unchanged.
         q.terms = {"fix"};
         q.branch = "main";
         q.path = "src/a.c";
         q.before = "2024";
         q.after = "2023";
         q.agent = "bot";
       })},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_query(c.text), c.expected) << "\"" << c.text << "\"";
}

}  // namespace
