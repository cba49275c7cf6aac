// Pull requests, checks, comments and snapshots, and the cached list reader.

#include <gtest/gtest.h>

#include <limits>

#include "git_domain/collaboration/pull_request.hpp"
#include "records_test_support.hpp"

namespace {

using namespace git_domain::collaboration;
namespace json = git_domain::json;

// Base record for most tests here. Fields left unset keep their defaults, and the expected text in
// EmptyListsAndNoMilestone spells those out. Because `edited` searches this record's text, a
// changed title, url or default must also be changed in the table entries that look for it.
PullRequest sample_pr() {
  PullRequest pr;
  pr.id = "gh-pr-100";
  pr.repository_id = "repo-1";
  pr.number = 12;
  pr.title = "Add thing";
  pr.author = git_domain::Person{"ada", "", std::nullopt};
  pr.base_ref = "main";
  pr.head_ref = "feature";
  pr.head_oid = "abc123";
  pr.created_at = "2026-01-01T00:00:00Z";
  pr.updated_at = "2026-01-02T00:00:00Z";
  pr.url = "https://h/pr/12";
  return pr;
}

TEST(PullRequestRecord, EmptyListsAndNoMilestone) {
  const auto text = json::write_text(sample_pr());
  // An unset milestone leaves its key out entirely, whereas empty lists are written as `[]` and
  // zero counts as 0.
  EXPECT_EQ(text,
            R"({"id":"gh-pr-100","repositoryId":"repo-1","number":12,"provider":"github","title":"Add thing",)"
            R"("state":"open","author":{"name":"ada","email":""},"baseRef":"main","headRef":"feature",)"
            R"("headOid":"abc123","createdAt":"2026-01-01T00:00:00Z","updatedAt":"2026-01-02T00:00:00Z",)"
            R"("url":"https://h/pr/12","isDraft":false,"mergeable":"unknown","reviewDecision":"none",)"
            R"("reviewers":[],"labels":[],"linkedIssueKeys":[],"checks":[],"commitsCount":0,"additions":0,)"
            R"("deletions":0,"changedFiles":0,"commentCount":0,"dependsOnPrNumbers":[],"unreadActivity":false,)"
            R"("detailsPartial":false})");
  // The reader takes a list, so the single record's text is wrapped in brackets before it is read.
  auto back = read_pull_request_list("[" + text + "]");
  ASSERT_TRUE(back) << back.error().to_string();
  ASSERT_EQ(back->size(), 1u);
  EXPECT_EQ((*back)[0], sample_pr());
}

TEST(PullRequestRecord, FullRecordRoundTrips) {
  auto pr = sample_pr();
  pr.state = PrState::Merged;
  // Quotes need escaping in JSON and `ü` is two bytes in UTF-8, so this checks that text survives
  // both directions unchanged.
  pr.milestone = "v2 \"beta\" ü";
  pr.reviewers = {{git_domain::Person{"bob", "", std::nullopt}, ReviewDecision::ChangesRequested}};
  pr.labels = {"bug", "ui"};
  pr.linked_issue_keys = {"ABC-1", "#4"};
  pr.checks = {CheckRun{"gh-check-1", "ci", CheckState::Failure, 30, "https://ci", std::nullopt}};
  // The two maxima show the field widths: the commit count is 32-bit and the additions are 64-bit.
  // Passing 18446744073709551615 through a double would round it, and the comparison below would
  // fail.
  pr.commits_count = std::numeric_limits<std::uint32_t>::max();
  pr.additions = std::numeric_limits<std::uint64_t>::max();
  // Deliberately unsorted: vector equality depends on order, so a writer or reader that sorted the
  // numbers would fail here.
  pr.depends_on_pr_numbers = {3, 1};
  pr.details_partial = true;
  // A full record followed by a plain one also shows that the milestone, labels or checks of one
  // element don't carry over into the next.
  std::vector<PullRequest> list{pr, sample_pr()};
  auto back = read_pull_request_list(write_pull_request_list(list));
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, list);
}

TEST(CheckRunRecord, OnlyRequiredKeys) {
  // The last three members are empty optionals, and their keys are left out rather than written as
  // null.
  EXPECT_EQ(json::write_text(CheckRun{"gl-pipe-1", "pipeline #3", CheckState::Skipped, {}, {}, {}}),
            R"({"id":"gl-pipe-1","name":"pipeline #3","state":"skipped"})");
}

// Replaces `from` by `to` once in the single-request list made from sample_pr().
std::string edited(std::string_view from, std::string_view to) {
  auto text = write_pull_request_list({sample_pr()});
  const auto at = text.find(from);
  // ASSERT_NE can't be used because it returns void and this function returns a string. The check
  // on the next line is needed as well, since `replace` at npos would throw std::out_of_range; a
  // missing `from` is reported and the text comes back unedited.
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// `name` becomes part of the gtest test name, so it has to be unique in the table and hold only
// letters, digits and underscores.
struct CachedCase {
  const char* name;
  std::string text;
  bool readable;
};

class CachedListReader : public testing::TestWithParam<CachedCase> {};

TEST_P(CachedListReader, AcceptsOnlyWellFormedLists) {
  auto r = read_pull_request_list(GetParam().text);
  EXPECT_EQ(r.has_value(), GetParam().readable) << (r ? std::string("read") : r.error().to_string());
}

// Apart from the first three, each entry makes one edit to a valid list. An absent detailsPartial
// is accepted but a null one is refused, while a null milestone is fine. 4294967296 is one more
// than a 32-bit count holds, so it fails for commitsCount and passes for additions. A reviewer may
// lack an avatar but not an email, even an empty one. When a key is cut out, one adjoining comma
// goes with it to keep the JSON valid.
INSTANTIATE_TEST_SUITE_P(
    Table, CachedListReader,
    testing::Values(
        CachedCase{"empty", " [ ] ", true}, CachedCase{"second_value", "[] []", false},
        CachedCase{"trailing_char", "[]x", false},
        CachedCase{"no_details_partial", edited(R"(,"detailsPartial":false)", ""), true},
        CachedCase{"null_details_partial", edited(R"("detailsPartial":false)", R"("detailsPartial":null)"), false},
        CachedCase{"no_url", edited(R"("url":"https://h/pr/12",)", ""), false},
        CachedCase{"null_milestone", edited(R"("labels":[],)", R"("labels":[],"milestone":null,)"), true},
        CachedCase{"closed_upper", edited(R"("state":"open")", R"("state":"CLOSED")"), false},
        CachedCase{"closed", edited(R"("state":"open")", R"("state":"closed")"), true},
        CachedCase{"unknown_nested",
                   edited(R"("title":"Add thing",)", R"("title":"Add thing","extra":{"a":[1,{"b":null}]},)"), true},
        CachedCase{"commits_over_u32", edited(R"("commitsCount":0)", R"("commitsCount":4294967296)"), false},
        CachedCase{"additions_over_u32", edited(R"("additions":0)", R"("additions":4294967296)"), true},
        CachedCase{"negative", edited(R"("additions":0)", R"("additions":-1)"), false},
        CachedCase{"fraction", edited(R"("additions":0)", R"("additions":1.5)"), false},
        CachedCase{"duplicate_key", edited(R"("title":"Add thing",)", R"("title":"Add thing","title":"x",)"), false},
        CachedCase{"reviewer_without_avatar",
                   edited(R"("reviewers":[])", R"("reviewers":[{"person":{"name":"b","email":""},"state":"none"}])"),
                   true},
        CachedCase{"reviewer_without_email",
                   edited(R"("reviewers":[])", R"("reviewers":[{"person":{"name":"b"},"state":"none"}])"), false}),
    [](const auto& info) { return std::string(info.param.name); });

// Shares only its suite name with the parameterised class: a plain TEST derives from
// testing::Test, so there is no GetParam here.
TEST(CachedListReader, UnknownStateNamesTheTextAndTheExpectedOnes) {
  auto r = read_pull_request_list(edited(R"("state":"open")", R"("state":"reopened")"));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("reopened"), std::string::npos) << r.error().message;
  EXPECT_NE(r.error().message.find("open"), std::string::npos);
  EXPECT_NE(r.error().message.find("closed"), std::string::npos);
}

TEST(PrCommentRecord, KeysFollowWhatTheBuilderSet) {
  PrComment issue{"gh-ic-1", 5, git_domain::Person{"ada", "", std::nullopt}, "hi", "2026-01-01T00:00:00Z",
                  std::nullopt, std::nullopt, std::nullopt, false, PrActivityKind::Comment, std::nullopt};
  EXPECT_EQ(json::write_text(issue),
            R"({"id":"gh-ic-1","prNumber":5,"author":{"name":"ada","email":""},"body":"hi",)"
            R"("createdAt":"2026-01-01T00:00:00Z","isSuggestion":false,"kind":"comment"})");
  PrComment review_comment = issue;
  review_comment.path = "src/a.c";
  review_comment.line = 9;
  review_comment.kind = PrActivityKind::ReviewComment;
  // Matching the whole stretch from path to kind also proves that no isResolved key sits between
  // line and isSuggestion when it is unset.
  EXPECT_NE(json::write_text(review_comment).find(R"("path":"src/a.c","line":9,"isSuggestion":false,"kind":"review-comment")"),
            std::string::npos);
  PrComment note = issue;
  note.is_resolved = true;
  EXPECT_NE(json::write_text(note).find(R"("isResolved":true,"isSuggestion":false)"), std::string::npos);
  PrComment review = issue;
  review.kind = PrActivityKind::Review;
  review.review_state = ReviewDecision::Approved;
  // Checking the end of the text pins reviewState as the last key, directly after kind.
  EXPECT_TRUE(json::write_text(review).ends_with(R"("kind":"review","reviewState":"approved"})"));
}

TEST(Snapshots, FreshnessAndWarnings) {
  PullRequestSnapshot live;
  // A default snapshot is live and has no cachedAt key; the cached one below has its time set.
  EXPECT_EQ(json::write_text(live), R"({"pullRequests":[],"freshness":"live","partial":false,"warnings":[]})");
  PullRequestSnapshot cached{{}, ProviderDataFreshness::Cached, "2026-01-01T00:00:00Z", true, {}};
  EXPECT_EQ(json::write_text(cached),
            R"({"pullRequests":[],"freshness":"cached","cachedAt":"2026-01-01T00:00:00Z","partial":true,"warnings":[]})");
  EXPECT_EQ(json::write_text(PrActivitySnapshot{}), R"({"comments":[],"partial":false,"warnings":[]})");
}

TEST(Snapshots, SameWarningIsKeptOnce) {
  std::vector<ProviderWarning> warnings;
  const ProviderWarning bounded{std::string(kBoundedReadWarningCode), "Only the newest 60 pull or merge requests were loaded. Older review history remains on the provider.",
                                "Open the review on its provider to inspect the remaining activity."};
  push_warning(warnings, bounded);
  push_warning(warnings, bounded);
  // Same code and detail but another summary. It must be kept, so comparing codes alone would be
  // too coarse: three pushes leave two entries.
  auto other = bounded;
  other.summary = "Only the newest 1,000 comments and reviews were loaded. Older activity remains on the provider.";
  push_warning(warnings, other);
  EXPECT_EQ(warnings.size(), 2u);
}

}  // namespace
