// GitHub JSON into provider and pull-request records, from samples written
// for these tests.

#include <gtest/gtest.h>

#include "git_domain/record.hpp"
#include "provider_adapters/github.hpp"

namespace {

using namespace provider_adapters::github;
using namespace git_domain::collaboration;
using git_domain::json::Value;

// Among ordinary values the sample holds a commit count too large for 32 bits and two labels
// without a usable name, one missing and one a number.
const Value kPullRequest = Value::parse(R"({
  "id": 9001, "number": 17, "title": "Speed up the index", "state": "open", "draft": false,
  "user": {"login": "ada"}, "body": "Fixes KV-4. Depends on #12",
  "base": {"ref": "main"}, "head": {"ref": "speed", "sha": "0123abcd"},
  "created_at": "2026-03-01T10:00:00Z", "updated_at": "2026-03-02T11:00:00Z",
  "html_url": "https://example.test/o/r/pull/17", "merged_at": null,
  "mergeable": true, "mergeable_state": "clean",
  "labels": [{"name": "perf"}, {"color": "fff"}, {"name": 3}, {"name": "ui"}],
  "milestone": {"title": "v2"},
  "commits": 4294967299, "additions": 120, "deletions": 7, "changed_files": 3,
  "comments": 3, "review_comments": 4
})");

// "Depends on #12" counts twice, as the linked key "#12" and as dependency number 12, while KV-4
// is only a key. The list of reviews is empty, which gives ReviewDecision::None, and the checks
// pass through unchanged.
TEST(GitHubPullRequestMapper, MapsEveryField) {
  std::vector<CheckRun> checks{CheckRun{"gh-check-1", "build", CheckState::Success, 5, std::nullopt, std::nullopt}};
  const auto pr = map_pull_request("repo-1", kPullRequest, {}, checks, "Fixes KV-4. Depends on #12");
  EXPECT_EQ(pr.id, "gh-pr-9001");
  EXPECT_EQ(pr.repository_id, "repo-1");
  EXPECT_EQ(pr.number, 17u);
  EXPECT_EQ(pr.state, PrState::Open);
  EXPECT_EQ(pr.author.name, "ada");
  EXPECT_EQ(pr.author.email, "");
  EXPECT_EQ(pr.base_ref, "main");
  EXPECT_EQ(pr.head_ref, "speed");
  EXPECT_EQ(pr.head_oid, "0123abcd");
  EXPECT_EQ(pr.mergeable, MergeableState::Mergeable);
  EXPECT_EQ(pr.review_decision, ReviewDecision::None);
  EXPECT_EQ(pr.labels, (std::vector<std::string>{"perf", "ui"}));
  EXPECT_EQ(pr.milestone, "v2");
  EXPECT_EQ(pr.linked_issue_keys, (std::vector<std::string>{"KV-4", "#12"}));
  EXPECT_EQ(pr.depends_on_pr_numbers, std::vector<std::uint64_t>{12});
  EXPECT_EQ(pr.checks, checks);
  // 4294967299 is 2^32 + 3, so the count wraps to 3. The GitLab mapper treats a changes_count that
  // is too large differently and yields 0.
  EXPECT_EQ(pr.commits_count, 3u);  // low 32 bits
  EXPECT_EQ(pr.additions, 120u);
  EXPECT_EQ(pr.changed_files, 3u);
  // The sum of 3 comments and 4 review comments.
  EXPECT_EQ(pr.comment_count, 7u);
  EXPECT_FALSE(pr.details_partial);
  EXPECT_FALSE(pr.unread_activity);
  EXPECT_FALSE(pr.change_set_id);
}

// Missing fields do not make the mapper fail. Without a mergeable answer the state is Checking,
// not Unknown, and without an id or number the record id ends in 0.
TEST(GitHubPullRequestMapper, EmptyObjectTakesDefaults) {
  const auto pr = map_pull_request("r", Value::parse("{}"), {}, {}, "");
  EXPECT_EQ(pr.id, "gh-pr-0");
  EXPECT_EQ(pr.author.name, "unknown");
  EXPECT_EQ(pr.mergeable, MergeableState::Checking);
  EXPECT_EQ(pr.state, PrState::Open);
  // A negative id is not usable, so the record id is built from the number instead.
  const auto by_number = map_pull_request("r", Value::parse(R"({"number":5,"id":-3})"), {}, {}, "");
  EXPECT_EQ(by_number.id, "gh-pr-5");
  // Input that is not an object is read as one with no fields.
  const auto not_object = map_pull_request("r", Value::parse("[1,2]"), {}, {}, "");
  EXPECT_EQ(not_object.title, "");
}

struct StateCase {
  const char* json;
  PrState state;
};

class GitHubPrState : public testing::TestWithParam<StateCase> {};
// The first rule that fits decides: merged, then closed, then draft, then open. A merged pull
// request also reports state "closed", so testing closed first would hide the merge.
TEST_P(GitHubPrState, FollowsMergedClosedDraftOrder) {
  EXPECT_EQ(map_pull_request("r", Value::parse(GetParam().json), {}, {}, "").state, GetParam().state);
}
// In these rows a merged_at that is not null means merged, even when it is false, while null does
// not. The draft flag must be a real boolean: the string "yes" leaves the state Open.
INSTANTIATE_TEST_SUITE_P(Table, GitHubPrState,
                         testing::Values(StateCase{R"({"merged_at":"x","state":"closed"})", PrState::Merged},
                                         StateCase{R"({"merged_at":false,"state":"open"})", PrState::Merged},
                                         StateCase{R"({"state":"closed","draft":true})", PrState::Closed},
                                         StateCase{R"({"state":"open","draft":true})", PrState::Draft},
                                         StateCase{R"({"state":"open","draft":"yes","merged_at":null})",
                                                   PrState::Open}));

struct MergeCase {
  const char* json;
  MergeableState state;
};
class GitHubMergeable : public testing::TestWithParam<MergeCase> {};
TEST_P(GitHubMergeable, Maps) {
  EXPECT_EQ(map_pull_request("r", Value::parse(GetParam().json), {}, {}, "").mergeable, GetParam().state);
}
// The words "dirty" and "blocked" override mergeable being true. Otherwise the boolean decides.
// With mergeable null, "unknown" gives Checking, as the answer is still being worked out, while
// "clean" gives Unknown. A mergeable_state that is not a string, with no boolean beside it, also
// gives Checking.
INSTANTIATE_TEST_SUITE_P(
    Table, GitHubMergeable,
    testing::Values(MergeCase{R"({"mergeable_state":"dirty","mergeable":true})", MergeableState::Conflicting},
                    MergeCase{R"({"mergeable_state":"blocked","mergeable":true})", MergeableState::Blocked},
                    MergeCase{R"({"mergeable_state":"unknown","mergeable":null})", MergeableState::Checking},
                    MergeCase{R"({"mergeable_state":"unknown","mergeable":true})", MergeableState::Mergeable},
                    MergeCase{R"({"mergeable_state":"clean","mergeable":false})", MergeableState::Conflicting},
                    MergeCase{R"({"mergeable_state":"clean","mergeable":null})", MergeableState::Unknown},
                    MergeCase{R"({"mergeable_state":7})", MergeableState::Checking}));

// Copies the elements of a JSON array into the vector form that the mappers take, so the result
// does not depend on the local v. The check run and status tests use it for their lists too.
std::vector<Value> reviews(std::string_view json) {
  auto v = Value::parse(json);
  return std::vector<Value>(v.begin(), v.end());
}

// Reviews are read in list order and a later decision replaces an earlier one by the same login,
// so bob appears once. cy only commented and is listed as ReviewRequired, while dee's PENDING
// review adds no reviewer.
TEST(GitHubReviews, DecisionAndReviewers) {
  auto r = reviews(R"([{"state":"CHANGES_REQUESTED","user":{"login":"bob"}},
                      {"state":"COMMENTED","user":{"login":"cy"}},
                      {"state":"APPROVED","user":{"login":"bob"}},
                      {"state":"PENDING","user":{"login":"dee"}}])");
  // bob's approval came after his change request and replaces it.
  EXPECT_EQ(review_decision_of(r), ReviewDecision::Approved);
  const auto people = reviewers_of(r);
  ASSERT_EQ(people.size(), 2u);
  EXPECT_EQ(people[0].person.name, "bob");
  EXPECT_EQ(people[0].state, ReviewDecision::Approved);
  EXPECT_EQ(people[1].person.name, "cy");
  EXPECT_EQ(people[1].state, ReviewDecision::ReviewRequired);

  EXPECT_EQ(review_decision_of(reviews(R"([{"state":"COMMENTED","user":{"login":"a"}}])")),
            ReviewDecision::ReviewRequired);
  // State words are case sensitive, so "approved" adds no reviewer. The overall decision is still
  // ReviewRequired, because the list is not empty; an empty list gives None.
  auto odd = reviews(R"([{"state":"approved","user":{"login":"a"}}])");
  EXPECT_EQ(review_decision_of(odd), ReviewDecision::ReviewRequired);
  EXPECT_TRUE(reviewers_of(odd).empty());
  EXPECT_EQ(review_decision_of({}), ReviewDecision::None);

  // Both entries lack a login and fall under the name "unknown", so they count as one person. The
  // later dismissal replaces the approval.
  auto anonymous = reviewers_of(reviews(R"([{"state":"APPROVED"},{"state":"DISMISSED","user":{}}])"));
  ASSERT_EQ(anonymous.size(), 1u);
  EXPECT_EQ(anonymous[0].person.name, "unknown");
  EXPECT_EQ(anonymous[0].state, ReviewDecision::ReviewRequired);
}

// Only a person's own later decision can replace their change request; an approval by someone else
// does not lift it. A comment changes nothing, and a dismissal withdraws the decision, which
// brings the result back to ReviewRequired.
TEST(GitHubReviews, EachReviewersLatestDecisionCounts) {
  struct Case {
    const char* name;
    const char* json;
    ReviewDecision expected;
  };
  const std::vector<Case> cases = {
      {"approval after own change request", R"([{"state":"CHANGES_REQUESTED","user":{"login":"a"}},
                                               {"state":"APPROVED","user":{"login":"a"}}])",
       ReviewDecision::Approved},
      {"change request after own approval", R"([{"state":"APPROVED","user":{"login":"a"}},
                                               {"state":"CHANGES_REQUESTED","user":{"login":"a"}}])",
       ReviewDecision::ChangesRequested},
      {"another reviewer still wants changes", R"([{"state":"CHANGES_REQUESTED","user":{"login":"b"}},
                                                 {"state":"APPROVED","user":{"login":"a"}}])",
       ReviewDecision::ChangesRequested},
      {"a comment leaves the approval", R"([{"state":"APPROVED","user":{"login":"a"}},
                                           {"state":"COMMENTED","user":{"login":"a"}}])",
       ReviewDecision::Approved},
      {"a dismissal withdraws the change request", R"([{"state":"CHANGES_REQUESTED","user":{"login":"a"}},
                                                     {"state":"DISMISSED","user":{"login":"a"}}])",
       ReviewDecision::ReviewRequired},
  };
  for (const auto& c : cases) EXPECT_EQ(review_decision_of(reviews(c.json)), c.expected) << c.name;
}

// "org/team/tool" splits into namespace "org/team" and name "tool"; a split at the first slash
// would give "org" and "team/tool". The text comparison also fixes the key names and their order.
// GitHub's pull, push and admin become read, write and admin.
TEST(GitHubRepositoryMapper, FullNameSplitsAtTheLastSlash) {
  auto repo = map_repository(Value::parse(R"({"id":77,"full_name":"org/team/tool","html_url":"https://h/org/team/tool",
      "ssh_url":"git@h:org/team/tool.git","clone_url":"https://h/org/team/tool.git","default_branch":"trunk",
      "private":true,"permissions":{"pull":true,"push":true,"admin":false}})"));
  EXPECT_EQ(git_domain::json::write_text(repo),
            R"({"providerRepositoryId":"77","namespace":"org/team","name":"tool","fullName":"org/team/tool",)"
            R"("webUrl":"https://h/org/team/tool","sshUrl":"git@h:org/team/tool.git",)"
            R"("httpsUrl":"https://h/org/team/tool.git","defaultBranch":"trunk","isPrivate":true,)"
            R"("permissions":{"read":true,"write":true,"admin":false}})");
  // With no id the node_id is used, and with neither, as in the last check, the full name. A name
  // without a slash has an empty namespace. Missing permissions mean read access only.
  auto node = map_repository(Value::parse(R"({"node_id":"R_x","full_name":"solo"})"));
  EXPECT_EQ(node.provider_repository_id, "R_x");
  EXPECT_EQ(node.namespace_, "");
  EXPECT_EQ(node.name, "solo");
  EXPECT_TRUE(node.permissions.read);
  EXPECT_FALSE(node.permissions.write);
  EXPECT_FALSE(node.permissions.admin);
  EXPECT_EQ(map_repository(Value::parse(R"({"full_name":"a/b"})")).provider_repository_id, "a/b");
}

TEST(GitHubCommentMappers, IssueAndReviewComments) {
  // An issue comment is not tied to a line of code, so path and line are ignored here and a
  // suggestion fence in the body does not set isSuggestion.
  auto issue = map_issue_comment(Value::parse(R"({"id":5,"user":{"login":"ada"},"body":"```suggestion x",
                                                 "created_at":"t","path":"a.c","line":3})"),
                                 17);
  EXPECT_EQ(git_domain::json::write_text(issue),
            R"({"id":"gh-ic-5","prNumber":17,"author":{"name":"ada","email":""},"body":"```suggestion x",)"
            R"("createdAt":"t","isSuggestion":false,"kind":"comment"})");
  // A null line falls back to original_line, here 12. The raw string keeps \n as a JSON escape,
  // which the parser turns into a newline, so the fence begins a later line of the body and is
  // still found. The match is case sensitive.
  auto review = map_review_comment(
      Value::parse(R"({"id":6,"user":{"login":"bo"},"body":"try:\n```suggestion\nx\n```","path":"a.c",
                      "line":null,"original_line":12})"),
      17);
  EXPECT_EQ(review.id, "gh-rc-6");
  EXPECT_EQ(review.line, 12u);
  EXPECT_EQ(review.path, "a.c");
  EXPECT_TRUE(review.is_suggestion);
  EXPECT_EQ(review.kind, PrActivityKind::ReviewComment);
  EXPECT_FALSE(map_review_comment(Value::parse(R"({"body":"```Suggestion"})"), 1).is_suggestion);
  EXPECT_FALSE(map_review_comment(Value::parse(R"({})"), 1).line);
  EXPECT_EQ(map_review_comment(Value::parse(R"({})"), 1).id, "gh-rc-0");
}

TEST(GitHubCheckMappers, RunsAndStatuses) {
  // The conclusion counts only once the status is "completed", so run 2 is Pending despite its
  // "failure". Run 1 lasts from 00:00 to 01:30, which is 90 seconds. Run 3 ends before it starts
  // and gets no duration instead of a negative one. Its "timed_out" conclusion maps to Pending.
  auto runs = reviews(R"([
    {"id":1,"name":"build","status":"completed","conclusion":"success","html_url":"https://ci/1",
     "started_at":"2026-01-01T00:00:00Z","completed_at":"2026-01-01T00:01:30Z"},
    {"id":2,"name":"lint","status":"in_progress","conclusion":"failure"},
    {"id":3,"name":"e2e","status":"completed","conclusion":"timed_out",
     "started_at":"2026-01-01T00:02:00Z","completed_at":"2026-01-01T00:01:00Z"},
    {"id":4,"status":"completed","conclusion":"skipped"}])");
  auto checks = map_check_runs(runs, std::nullopt);
  ASSERT_EQ(checks.size(), 4u);
  EXPECT_EQ(checks[0], (CheckRun{"gh-check-1", "build", CheckState::Success, 90, "https://ci/1", std::nullopt}));
  EXPECT_EQ(checks[1].state, CheckState::Pending);
  EXPECT_EQ(checks[2].state, CheckState::Pending);
  EXPECT_FALSE(checks[2].duration_sec);
  EXPECT_EQ(checks[3].state, CheckState::Skipped);
  EXPECT_EQ(checks[3].name, "");
  // The second argument is a time stamp that is set on the result as given.
  EXPECT_EQ(map_check_runs(runs, std::string("2026-01-01T00:00:00Z"))[0].cached_at, "2026-01-01T00:00:00Z");

  // Statuses have the state "error" where the record has only Failure. They carry the prefix
  // "gh-status-", so a status and a check run with the same number keep different ids.
  auto statuses = map_commit_statuses(reviews(R"([{"id":8,"context":"ci/x","state":"error","target_url":"https://s"},
                                                  {"state":"pending"},{"state":"success"}])"),
                                      std::nullopt);
  ASSERT_EQ(statuses.size(), 3u);
  EXPECT_EQ(statuses[0], (CheckRun{"gh-status-8", "ci/x", CheckState::Failure, std::nullopt, "https://s", std::nullopt}));
  EXPECT_EQ(statuses[1].state, CheckState::Pending);
  EXPECT_EQ(statuses[1].id, "gh-status-0");
  EXPECT_EQ(statuses[2].state, CheckState::Success);
}

}  // namespace
