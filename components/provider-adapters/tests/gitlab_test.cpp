// The GitLab adapter against a loopback server, and its mappers from
// samples written for these tests.

#include <gtest/gtest.h>

#include "git_domain/record.hpp"
#include "loopback_server.hpp"
#include "provider_adapters/gitlab.hpp"

namespace {

using git_domain::json::Value;
using provider_adapters::gitlab::GitLab;
using provider_adapters::gitlab::map_merge_request;
using provider_adapters::gitlab::map_note;
using provider_adapters::gitlab::map_pipeline;
using namespace git_domain::collaboration;
using provider_test::LoopbackServer;

using provider_test::json_reply;

// Builds n objects with iid 0 to n - 1. The comma comes before each element but the first, so n =
// 0 gives "[]".
std::string array_of(int n) {
  std::string body = "[";
  for (int i = 0; i < n; ++i) body += (i ? "," : "") + std::string("{\"iid\":") + std::to_string(i) + "}";
  return body + "]";
}

class GitLabTest : public testing::Test {
 protected:
  // The suffix is added to the server address so that a test can pass a base with trailing
  // slashes. Like the GitHub fixture, this must run after server.start().
  GitLab adapter(std::string suffix = "") {
    return GitLab::make(server.base() + suffix, "glpat-x", [](std::uint64_t) {});
  }
  LoopbackServer server;
};

// GitLab accepts a project path in place of a numeric id, but only as one segment, so the slash
// becomes %2F. The "///" on the base leaves no extra slashes in the recorded path. Dots are
// encoded as well, so ".." remains a project name.
TEST_F(GitLabTest, ProjectPathIsOneEncodedSegmentUnderApiV4) {
  server.routes().Get(R"(/api/v4/projects/.*)", [](const httplib::Request&, httplib::Response& res) {
    json_reply(res, R"({"id":12,"path_with_namespace":"group/sub project"})");
  });
  server.start();
  auto r = adapter("///").repository("group/sub project");
  ASSERT_TRUE(r) << r.error().what_happened();
  EXPECT_EQ(r->name, "sub project");
  EXPECT_EQ(server.seen().at(0).path, "/api/v4/projects/group%2Fsub%20project");
  EXPECT_EQ(server.seen().at(0).authorization, "Bearer glpat-x");
  ASSERT_TRUE(adapter().repository(".."));
  EXPECT_EQ(server.seen().at(1).path, "/api/v4/projects/%2E%2E");
}

TEST_F(GitLabTest, UserProfileChecksUsernameBeforeId) {
  std::vector<std::string> answers{R"({"id":1})", R"({"username":"u","id":-1})", R"({"username":"u","id":1.5})",
                                   R"({"username":"u","id":0})", R"({"username":"u","id":7,"name":"You","avatar_url":"a"})"};
  std::size_t next = 0;
  server.routes().Get("/api/v4/user", [&](const httplib::Request&, httplib::Response& res) { json_reply(res, answers.at(next++)); });
  server.start();
  auto a = adapter().user_profile();
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().what_happened(), "The API could not be reached: missing username in /user.");
  // This line and the next look alike but use up different answers, -1 and then 1.5, so removing
  // one would shift the checks after it.
  EXPECT_NE(adapter().user_profile().error().what_happened().find("missing immutable id in /user"), std::string::npos);
  EXPECT_NE(adapter().user_profile().error().what_happened().find("missing immutable id in /user"), std::string::npos);
  auto zero = adapter().user_profile();
  ASSERT_TRUE(zero);
  EXPECT_EQ(*zero, (provider_adapters::ProviderIdentity{"0", "u", "u", std::nullopt}));
  auto full = adapter().user_profile();
  ASSERT_TRUE(full);
  EXPECT_EQ(*full, (provider_adapters::ProviderIdentity{"7", "u", "You", "a"}));
}

// Groups without a full_path are skipped, but projects are not: even the string "junk" becomes a
// repository. A next cursor appears only when the server sends a next link, which here happens for
// page 7 alone.
TEST_F(GitLabTest, GroupsAndProjectPages) {
  server.routes().Get("/api/v4/groups", [](const httplib::Request&, httplib::Response& res) {
    json_reply(res, R"([{"full_path":"g"},{"path":"x"},{"full_path":"g/sub"}])");
  });
  server.routes().Get("/api/v4/projects", [&](const httplib::Request& req, httplib::Response& res) {
    if (req.get_param_value("page") == "7") res.set_header("Link", "<" + server.base() + "/api/v4/projects?page=8>; rel=\"next\"");
    json_reply(res, R"([{"id":1,"path_with_namespace":"g/a"},"junk"])");
  });
  server.start();
  EXPECT_EQ(*adapter().groups(), (std::vector<std::string>{"g", "g/sub"}));
  // Each of these cursors leads to page 1, whether it is zero, not a number, empty or absent. The
  // limit of 0 is raised to per_page=1, and the 500 further down is cut to 100.
  for (const auto& cursor : std::vector<std::optional<std::string>>{std::string("0"), std::string("1"), std::string("abc"),
                                                                    std::string(""), std::nullopt}) {
    auto page = adapter().repositories(cursor, 0);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->repositories.size(), 2u);  // no element is skipped
    EXPECT_FALSE(page->next_cursor);
    EXPECT_TRUE(server.seen().back().path.ends_with("per_page=1&page=1")) << server.seen().back().path;
  }
  auto seven = adapter().repositories(std::string("7"), 500);
  ASSERT_TRUE(seven);
  EXPECT_EQ(seven->next_cursor, "8");
  EXPECT_EQ(server.seen().back().path,
            "/api/v4/projects?membership=true&simple=true&order_by=last_activity_at&sort=desc&per_page=100&page=7");
}

TEST_F(GitLabTest, MergeRequestListBound) {
  // The handler reads this by reference, so changing it later changes the next reply. The limit is
  // 12 and the adapter asks for 13: a reply of 13 means that more exist and the last item is
  // dropped, while a reply of 12 means that the list is complete.
  int reply_count = 13;
  // The server matches the decoded path; the encoded one is checked in seen().
  server.routes().Get(R"(/api/v4/projects/g/p/merge_requests)", [&](const httplib::Request&, httplib::Response& res) {
    json_reply(res, array_of(reply_count));
  });
  server.start();
  auto bad = adapter().list_mrs("g/p", "opened", 0);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().what_happened(), "merge request list limit must be between 1 and 100");
  EXPECT_FALSE(adapter().list_mrs("g/p", "opened", 101));
  // Limits of 0 and 101 are refused before anything is sent.
  EXPECT_TRUE(server.seen().empty());
  auto more = adapter().list_mrs("g/p", "opened", 12);
  ASSERT_TRUE(more) << more.error().what_happened();
  EXPECT_EQ(more->items.size(), 12u);
  EXPECT_TRUE(more->has_more);
  EXPECT_EQ(server.seen().at(0).path,
            "/api/v4/projects/g%2Fp/merge_requests?state=opened&per_page=13&order_by=updated_at&sort=desc");
  reply_count = 12;
  auto exact = adapter().list_mrs("g/p", "opened", 12);
  ASSERT_TRUE(exact);
  EXPECT_FALSE(exact->has_more);
}

// Valid JSON that is not an array gives an empty list, as for commit "def", while broken JSON is
// an error. The answer for merge request 4 lacks its closing brace.
TEST_F(GitLabTest, NotesPipelinesAndMalformedAnswers) {
  server.routes().Get(R"(/api/v4/projects/g/p/merge_requests/3/notes)", [](const httplib::Request&, httplib::Response& res) {
    json_reply(res, R"([{"id":1},{"id":2}])");
  });
  server.routes().Get(R"(/api/v4/projects/g/p/pipelines)", [](const httplib::Request& req, httplib::Response& res) {
    json_reply(res, req.get_param_value("sha") == "abc" ? R"([{"id":9}])" : R"({"x":1})");
  });
  server.routes().Get(R"(/api/v4/projects/g/p/merge_requests/4)", [](const httplib::Request&, httplib::Response& res) {
    json_reply(res, R"({"iid":4)");
  });
  server.start();
  EXPECT_EQ(adapter().mr_notes("g/p", 3)->size(), 2u);
  EXPECT_EQ(adapter().pipelines("g/p", "abc")->size(), 1u);
  EXPECT_TRUE(adapter().pipelines("g/p", "def")->empty());
  auto broken = adapter().mr("g/p", 4);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().code(), "KVR-PROVIDER-0001");
  EXPECT_NE(broken.error().what_happened().find("invalid JSON from provider: "), std::string::npos);
}

// Without permissions in the answer, read access is assumed and nothing more. Only "private"
// visibility is private in these samples; "internal" is not. A missing path leaves the full name
// and the name empty.
TEST(GitLabRepositoryMapper, PathsAndAccessLevels) {
  auto solo = provider_adapters::gitlab::map_repository(Value::parse(R"({"id":3,"path_with_namespace":"solo","visibility":"private"})"));
  EXPECT_EQ(solo.namespace_, "");
  EXPECT_EQ(solo.name, "solo");
  EXPECT_TRUE(solo.is_private);
  auto bare = provider_adapters::gitlab::map_repository(Value::parse(R"({"id":4})"));
  EXPECT_EQ(bare.provider_repository_id, "4");
  EXPECT_EQ(bare.full_name, "");
  EXPECT_EQ(bare.name, "");
  EXPECT_TRUE(bare.permissions.read);
  EXPECT_FALSE(bare.permissions.write);
  EXPECT_FALSE(bare.permissions.admin);
  // Level 10 grants nothing, 30 grants read and write, and 50 adds admin. When project_access is
  // null, the level comes from group_access. An explicit low level therefore gives less than no
  // permissions at all, which still means read.
  const auto level = [](const char* perms) { return provider_adapters::gitlab::map_repository(Value::parse(perms)).permissions; };
  EXPECT_EQ(level(R"({"permissions":{"project_access":{"access_level":10}}})"), (ProviderRepositoryPermissions{false, false, false}));
  EXPECT_EQ(level(R"({"permissions":{"project_access":null,"group_access":{"access_level":30}}})"),
            (ProviderRepositoryPermissions{true, true, false}));
  EXPECT_EQ(level(R"({"permissions":{"project_access":{"access_level":50}}})"), (ProviderRepositoryPermissions{true, true, true}));
  auto full = provider_adapters::gitlab::map_repository(Value::parse(R"({"id":5,"path_with_namespace":"g/s/p","web_url":"https://h/g/s/p",
      "ssh_url_to_repo":"git@h:g/s/p.git","http_url_to_repo":"https://h/g/s/p.git","default_branch":"main","visibility":"internal"})"));
  EXPECT_EQ(git_domain::json::write_text(full),
            R"({"providerRepositoryId":"5","namespace":"g/s","name":"p","fullName":"g/s/p","webUrl":"https://h/g/s/p",)"
            R"("sshUrl":"git@h:g/s/p.git","httpsUrl":"https://h/g/s/p.git","defaultBranch":"main","isPrivate":false,)"
            R"("permissions":{"read":true,"write":false,"admin":false}})");
}

// The "Draft: " prefix in the title turns an opened request into a draft. A reviewer is named by
// username, then by name, then as "unknown". The sample holds no verdicts, so the reviewers and
// the overall decision stay at ReviewRequired.
TEST(GitLabMergeRequestMapper, MapsFieldsAndTheHeadPipeline) {
  const auto mr = Value::parse(R"({
    "id": 501, "iid": 8, "title": "Draft: tidy", "state": "opened", "author": {"username": "ana", "name": "Ana"},
    "target_branch": "main", "source_branch": "tidy", "sha": "ff00", "created_at": "c", "updated_at": "u",
    "web_url": "https://h/mr/8", "merge_status": "cannot_be_merged", "user_notes_count": 2,
    "reviewers": [{"username": "rev"}, {"name": "Only Name"}, {}], "labels": ["a", 3, "b"],
    "milestone": {"title": "M1"}, "commits_count": 3, "changes_count": "12",
    "head_pipeline": {"id": 77, "status": "running", "duration": 30, "web_url": "https://h/p/77"}})");
  std::vector<CheckRun> given{map_pipeline(Value::parse(R"({"id":76,"iid":4,"status":"failed"})"), std::nullopt)};
  // "#3" is taken as a linked issue, and "depends on 5" gives dependency 5 even without a mark
  // before the number. The "!2" adds neither a key nor a dependency.
  const auto pr = map_merge_request("repo-9", mr, given, "see #3, depends on !2 and depends on 5");
  EXPECT_EQ(pr.id, "gl-mr-501");
  EXPECT_EQ(pr.number, 8u);
  EXPECT_EQ(pr.provider, git_domain::ProviderKind::Gitlab);
  EXPECT_EQ(pr.state, PrState::Draft);
  EXPECT_TRUE(pr.is_draft);
  EXPECT_EQ(pr.author.name, "ana");
  EXPECT_EQ(pr.mergeable, MergeableState::Conflicting);
  EXPECT_EQ(pr.review_decision, ReviewDecision::ReviewRequired);
  ASSERT_EQ(pr.reviewers.size(), 3u);
  EXPECT_EQ(pr.reviewers[1].person.name, "Only Name");
  EXPECT_EQ(pr.reviewers[2].person.name, "unknown");
  EXPECT_EQ(pr.reviewers[0].state, ReviewDecision::ReviewRequired);
  EXPECT_EQ(pr.labels, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(pr.milestone, "M1");
  EXPECT_EQ(pr.linked_issue_keys, std::vector<std::string>{"#3"});
  EXPECT_EQ(pr.depends_on_pr_numbers, std::vector<std::uint64_t>{5});
  // The head pipeline, 77, is added after the check that was passed in. A pipeline's name includes
  // its iid when there is one, so 76 is "pipeline #4" and 77 is just "pipeline".
  ASSERT_EQ(pr.checks.size(), 2u);
  EXPECT_EQ(pr.checks[0], (CheckRun{"gl-pipe-76", "pipeline #4", CheckState::Failure, std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(pr.checks[1], (CheckRun{"gl-pipe-77", "pipeline", CheckState::Pending, 30, "https://h/p/77", std::nullopt}));
  EXPECT_EQ(pr.commits_count, 3u);
  EXPECT_EQ(pr.additions, 0u);
  EXPECT_EQ(pr.deletions, 0u);
  EXPECT_EQ(pr.changed_files, 12u);  // a count of files, never of lines
  EXPECT_EQ(pr.comment_count, 2u);
}

// The draft flag is kept apart from the state, because a merged request whose title starts with
// "WIP:" is still marked as a draft while its state is Merged.
struct MrCase {
  const char* json;
  PrState state;
  bool draft;
  std::uint32_t changed_files;
  std::size_t checks;
};
class GitLabMrState : public testing::TestWithParam<MrCase> {};
TEST_P(GitLabMrState, Maps) {
  const auto pr = map_merge_request("r", Value::parse(GetParam().json), {}, "");
  EXPECT_EQ(pr.state, GetParam().state);
  EXPECT_EQ(pr.is_draft, GetParam().draft);
  EXPECT_EQ(pr.changed_files, GetParam().changed_files);
  EXPECT_EQ(pr.additions, 0u);
  EXPECT_EQ(pr.checks.size(), GetParam().checks);
}
// The title prefix is case sensitive, so "draft: x" is not a draft. A changes_count must be a
// string holding a plain number: "+12" gives 12, but "1000+" and the bare number 12 give 0.
// "4294967296" is one more than 32 bits can hold and gives 0 instead of wrapping. A head pipeline
// with a missing or empty status adds no check.
INSTANTIATE_TEST_SUITE_P(
    Table, GitLabMrState,
    testing::Values(MrCase{R"({"state":"opened","title":"draft: x"})", PrState::Open, false, 0, 0},
                    MrCase{R"({"state":"merged","title":"WIP: x"})", PrState::Merged, true, 0, 0},
                    MrCase{R"({"state":"locked","title":"WIP: x"})", PrState::Draft, true, 0, 0},
                    MrCase{R"({"state":"closed","changes_count":"1000+"})", PrState::Closed, false, 0, 0},
                    MrCase{R"({"changes_count":"+12","head_pipeline":{"status":""}})", PrState::Open, false, 12, 0},
                    MrCase{R"({"changes_count":"99999999999999999999","head_pipeline":{}})", PrState::Open, false, 0, 0},
                    MrCase{R"({"changes_count":"4294967296"})", PrState::Open, false, 0, 0},
                    MrCase{R"({"changes_count":12,"head_pipeline":{"status":"success"}})", PrState::Open, false, 0, 1}));

// The fence counts as a suggestion even with the line range ":-0+0" attached. Path and line come
// from the new side of the position. A note keeps the kind "comment" even when it is tied to a
// line.
TEST(GitLabNoteMapper, ResolutionPositionAndSuggestion) {
  auto resolved = map_note(Value::parse(R"({"id":5,"body":"```suggestion:-0+0\nx\n```","author":{"username":"a"},
      "created_at":"t","resolved":true,"position":{"new_path":"f.c","new_line":4}})"),
                           8);
  EXPECT_EQ(git_domain::json::write_text(resolved),
            R"({"id":"gl-note-5","prNumber":8,"author":{"name":"a","email":""},"body":"```suggestion:-0+0\nx\n```",)"
            R"("createdAt":"t","path":"f.c","line":4,"isResolved":true,"isSuggestion":true,"kind":"comment"})");
  // Two backticks do not make a fence, and a "resolved" value that is not a boolean leaves the
  // field unset.
  auto plain = map_note(Value::parse(R"({"body":"``suggestion","resolved":"yes"})"), 1);
  EXPECT_FALSE(plain.is_suggestion);
  EXPECT_FALSE(plain.is_resolved);
  EXPECT_EQ(plain.id, "gl-note-0");
}

// Words the mapper does not know stay Pending instead of failing, and the match is case sensitive:
// "Success" is Pending, not Success. An empty object is accepted too, and the given time stamp
// still reaches cached_at.
TEST(GitLabPipelineMapper, States) {
  const auto state = [](const char* s) {
    return map_pipeline(Value::parse(std::string(R"({"status":")") + s + "\"}"), std::nullopt).state;
  };
  EXPECT_EQ(state("success"), CheckState::Success);
  EXPECT_EQ(state("failed"), CheckState::Failure);
  EXPECT_EQ(state("canceled"), CheckState::Cancelled);
  EXPECT_EQ(state("skipped"), CheckState::Skipped);
  EXPECT_EQ(state("manual"), CheckState::Pending);
  EXPECT_EQ(state("Success"), CheckState::Pending);
  EXPECT_EQ(map_pipeline(Value::parse("{}"), std::string("T")).cached_at, "T");
}

}  // namespace
