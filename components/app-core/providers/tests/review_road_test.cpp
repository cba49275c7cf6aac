// Links from real repositories' remotes, pull-request snapshots with the
// cache fallback, comments, and connection tests, against loopback servers.

#include <chrono>
#include <thread>

#include "pull_requests.hpp"
#include "git_native_adapter/git_cli.hpp"
#include "kovra_testing/fake_git.hpp"
#include "kovra_testing/git_fixture.hpp"
#include "kovra_testing/log_capture.hpp"
#include "provider_fixture.hpp"

namespace providers_test {
namespace {

using app_core::providers::bounded_ordered_map_with_worker;

// Starts each test with a real Git repository in the catalogue, a seeded GitHub connection and a
// served repository lookup, but no link; tests that need one call link() first.
class ReviewRoadTest : public ProviderFixture {
 protected:
  void SetUp() override {
    ProviderFixture::SetUp();
    // The remote is spelled Octo/Hello while the provider answers octo/hello. Lookups go out in
    // the remote's spelling, which is why the handlers are registered under /repos/Octo/Hello.
    repo.git({"remote", "add", "origin", "https://github.com/Octo/Hello.git"});
    auto opened = repo_discovery::open_path(kovra_testing::real_git(), repo.path());
    ASSERT_TRUE(opened) << opened.error().debug_string();
    auto added = repo_discovery::Catalogue(store->clone()).add(*opened);
    ASSERT_TRUE(added) << added.error().debug_string();
    repo_id = added->id;
    seed(connection_record("pa-1", ProviderKind::Github, "https://github.com", "42", "octo"), "tok-1");
    github.on("GET", "/repos/Octo/Hello", [](const SeenRequest&) {
      return Reply::json(200, {{"id", 1001},
                               {"full_name", "octo/hello"},
                               {"html_url", "https://github.com/octo/hello"},
                               {"private", false},
                               {"permissions", {{"pull", true}}}});
    });
  }

  c::ProviderRepositoryLinkRequest link_request(std::string remote = "origin", std::string id = "1001") {
    c::ProviderRepositoryLinkRequest request;
    request.repository_id = repo_id;
    request.remote_name = std::move(remote);
    request.connection_id = "pa-1";
    request.provider_repository_id = std::move(id);
    request.namespace_ = "octo";
    request.name = "hello";
    return request;
  }

  void link() {
    auto linked = service->link_repository_scoped(link_request(), git, std::nullopt);
    ASSERT_TRUE(linked) << linked.error().debug_string();
  }

  // Keep number between 1 and 9: it is pasted after "2026-03-0", so 3 gives 2026-03-03 but 10
  // would give the malformed 2026-03-010.
  static Json pr_entry(int number, const std::string& sha) {
    return Json{{"number", number},
                {"title", "PR " + std::to_string(number)},
                {"state", "open"},
                {"head", {{"sha", sha}, {"ref", "feature-" + std::to_string(number)}}},
                {"base", {{"ref", "main"}}},
                {"user", {{"login", "dev"}}},
                {"html_url", "https://github.com/octo/hello/pull/" + std::to_string(number)},
                {"updated_at", "2026-03-0" + std::to_string(number) + "T00:00:00Z"}};
  }

  // Serves `count` open pull requests, each with details, a review and checks.
  void serve_pull_requests(int count) {
    Json list = Json::array();
    for (int n = 1; n <= count; ++n) list.push_back(pr_entry(n, "sha" + std::to_string(n)));
    github.on("GET", "/repos/Octo/Hello/pulls", [list](const SeenRequest& r) {
      // The route is registered without its query, so the filter for open pull requests has to be
      // checked on the request target.
      EXPECT_NE(r.target.find("state=open"), std::string::npos);
      return Reply::json(200, list);
    });
    for (int n = 1; n <= count; ++n) {
      const std::string base = "/repos/Octo/Hello/pulls/" + std::to_string(n);
      auto detail = pr_entry(n, "sha" + std::to_string(n));
      detail["body"] = "Fixes KVR-1";
      github.on("GET", base, [detail](const SeenRequest&) { return Reply::json(200, detail); });
      github.on("GET", base + "/reviews", [](const SeenRequest&) {
        return Reply::json(200, Json::array({{{"state", "APPROVED"}, {"user", {{"login", "rev"}}}}}));
      });
      const std::string commits = "/repos/Octo/Hello/commits/sha" + std::to_string(n);
      github.on("GET", commits + "/check-runs", [](const SeenRequest&) {
        return Reply::json(200, {{"check_runs", Json::array({{{"id", 5}, {"name", "ci"}, {"status", "completed"},
                                                              {"conclusion", "success"}}})}});
      });
      // No commit statuses, so the single check run is the only check a test sees: checks.size()
      // is 1.
      github.on("GET", commits + "/status", [](const SeenRequest&) {
        return Reply::json(200, {{"statuses", Json::array()}});
      });
    }
  }

  // Builds a fresh facade per call over the shared service, cloud client and a store clone. The
  // resolver ignores the id it is given and hands back repo_id with git, so it would answer for an
  // unknown repository as well.
  app_core::providers::ProviderFacade facade() {
    return app_core::providers::ProviderFacade(
        *service, *client, repo_discovery::Catalogue(store->clone()),
        [this](std::string_view) -> git_domain::Result<std::pair<git_domain::Repository, git_native_adapter::GitCli>> {
          git_domain::Repository record;
          record.id = repo_id;
          return std::pair{record, git};
        });
  }

  kovra_testing::GitRepo repo;
  std::string repo_id;
  // Must stay below repo: members are initialised in declaration order and this one uses
  // repo.path().
  git_native_adapter::GitCli git{kovra_testing::real_git(), repo.path()};
};

TEST_F(ReviewRoadTest, LinkStoresTheProviderSpellingAndRefusesMismatches) {
  auto linked = service->link_repository_scoped(link_request(), git, std::nullopt);
  ASSERT_TRUE(linked) << linked.error().debug_string();
  // The request says octo and the remote says Octo, yet linking succeeds, so the comparison
  // ignores case while the stored link takes the provider's form.
  EXPECT_EQ(linked->namespace_, "octo");
  EXPECT_EQ(linked->web_url, "https://github.com/octo/hello");
  EXPECT_EQ(github.requests_to("/repos/Octo/Hello").front().header("authorization"), "Bearer tok-1");

  struct Case {
    c::ProviderRepositoryLinkRequest request;
    std::string text;
  };
  auto other_name = link_request();
  other_name.name = "world";
  auto blank_ns = link_request();
  blank_ns.namespace_ = "   ";
  // Each case breaks one thing. "-x" could be read by git as an option, and ".." is not allowed in
  // a ref name, which a remote name becomes part of. "999" is well formed but differs from the id
  // 1001 the server returns for that remote.
  std::vector<Case> cases{
      {link_request("-x"), "the Git remote name is invalid"},
      {link_request("a..b"), "the Git remote name is invalid"},
      {blank_ns, "the provider repository identity is incomplete"},
      {link_request("upstream"), "repository has no remote named \"upstream\""},
      {other_name, "the selected provider repository does not match the Git remote namespace and name"},
      {link_request("origin", "999"), "the selected provider repository id does not match the Git remote repository"},
  };
  for (const auto& c : cases) {
    auto refused = service->link_repository_scoped(c.request, git, std::nullopt);
    ASSERT_FALSE(refused) << c.text;
    EXPECT_EQ(refused.error().what_happened(), c.text);
  }
  // This remote exists and has the matching namespace and name, so the refusal comes from the
  // host: gitlab.com against the connection's github.com.
  repo.git({"remote", "add", "gl", "https://gitlab.com/octo/hello.git"});
  auto kind = service->link_repository_scoped(link_request("gl"), git, std::nullopt);
  ASSERT_FALSE(kind);
  EXPECT_EQ(kind.error().what_happened(), "the Git remote and provider connection are on different servers");
}

// The stored link is compared with the current Git remote when the context is asked for, so a link
// made earlier stops working once the remote points elsewhere.
TEST_F(ReviewRoadTest, ContextIsRefusedOnceTheRemoteMovesElsewhere) {
  link();
  auto context = service->linked_provider_context(repo_id, git, std::nullopt);
  ASSERT_TRUE(context && *context);
  EXPECT_EQ((*context)->remote.name, "Hello");
  repo.git({"remote", "set-url", "origin", "https://github.com/octo/other.git"});
  auto moved = service->linked_provider_context(repo_id, git, std::nullopt);
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().what_happened(),
            "the linked Git remote has changed; review and relink it before provider data is loaded");
  // With the remote gone there is nothing to compare, so the error names the missing remote and is
  // not the changed-remote message.
  repo.git({"remote", "remove", "origin"});
  auto removed = service->linked_provider_context(repo_id, git, std::nullopt);
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().what_happened(), "repository has no remote named \"origin\"");
}

TEST_F(ReviewRoadTest, PullRequestsAreCompletedCachedAndServedFromCacheWhenTheProviderIsDown) {
  link();
  serve_pull_requests(5);
  auto live = facade().provider_prs(repo_id);
  ASSERT_TRUE(live) << live.error().debug_string();
  ASSERT_EQ(live->pull_requests.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(live->pull_requests[i].number, i + 1) << "provider order kept";
  EXPECT_EQ(live->freshness, c::ProviderDataFreshness::Live);
  EXPECT_FALSE(live->cached_at);
  EXPECT_FALSE(live->partial);
  EXPECT_EQ(live->pull_requests[0].review_decision, c::ReviewDecision::Approved);
  ASSERT_EQ(live->pull_requests[0].checks.size(), 1u);
  EXPECT_EQ(live->pull_requests[0].checks[0].state, c::CheckState::Success);

  // The key joins connection, local repository, remote name and provider repository id, so a link
  // that differs in one of them cannot pick up this row.
  auto row = service->cache().get("prs:pa-1:" + repo_id + ":origin:1001");
  ASSERT_TRUE(row && *row);
  EXPECT_FALSE((*row)->payload_json.contains("tok-1"));

  // The next facade call makes a new client, which picks up the switch and cannot connect.
  github_down = true;
  kovra_testing::LogCapture logs;
  auto cached = facade().provider_prs(repo_id);
  ASSERT_TRUE(cached) << cached.error().debug_string();
  EXPECT_EQ(cached->pull_requests, live->pull_requests);
  EXPECT_EQ(cached->freshness, c::ProviderDataFreshness::Cached);
  // The time reported is when the row was written, not when the fallback happened.
  EXPECT_EQ(cached->cached_at, (*row)->cached_at);
  const auto warnings = logs.messages(git_domain::log::Level::Warning);
  EXPECT_NE(std::find(warnings.begin(), warnings.end(), "provider down; serving cached PR data"), warnings.end());
}

// With no earlier successful listing there is no row to fall back on, so the caller gets the
// provider's failure itself and not an empty snapshot.
TEST_F(ReviewRoadTest, ProviderDownWithoutCacheIsTheListingFailure) {
  link();
  github_down = true;
  auto failed = facade().provider_prs(repo_id);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code(), "KVR-PROVIDER-0001");
}

TEST_F(ReviewRoadTest, MissingDetailsMakeTheRecordAndSnapshotPartial) {
  link();
  serve_pull_requests(2);
  // Registered after serve_pull_requests so that it replaces that helper's good reply for number
  // 2.
  github.on("GET", "/repos/Octo/Hello/pulls/2", [](const SeenRequest&) { return Reply::json(500, {{"m", "x"}}); });
  auto snapshot = facade().provider_prs(repo_id);
  ASSERT_TRUE(snapshot) << snapshot.error().debug_string();
  EXPECT_FALSE(snapshot->pull_requests[0].details_partial);
  // One failed detail request does not fail the listing: entry 1 is marked partial, entry 0 stays
  // complete, and the snapshot as a whole is flagged.
  EXPECT_TRUE(snapshot->pull_requests[1].details_partial);
  EXPECT_EQ(snapshot->pull_requests[1].checks.size(), 1u) << "checks still read from the list entry's head sha";
  EXPECT_TRUE(snapshot->partial);
}

TEST_F(ReviewRoadTest, AMissingTokenIsAnAuthenticationFailure) {
  link();
  // Linking sends the token, so it is deleted only afterwards; the connection and its link stay
  // and only the secret goes.
  ASSERT_TRUE(service->credentials().delete_provider_token("pa-1"));
  auto failed = facade().provider_prs(repo_id);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code(), "KVR-PROVIDER-0002");
  EXPECT_EQ(failed.error().what_happened(), "the local credential is missing");
}

// Having no link is a normal state for a listing, so it returns a successful default snapshot,
// while opening a page needs a server to compare with and fails.
TEST_F(ReviewRoadTest, AnUnlinkedRepositoryHasAnEmptySnapshotAndNoProviderPages) {
  auto snapshot = facade().provider_prs(repo_id);
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(*snapshot, c::PullRequestSnapshot{});
  auto page = facade().provider_resource_url(repo_id, "https://github.com/octo/hello/pull/1");
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error().what_happened(),
            "connect and link this repository to its provider before opening provider pages");
}

TEST_F(ReviewRoadTest, ProviderPagesOpenOnlyOnTheConnectionsServer) {
  link();
  auto f = facade();
  // 443 is the default https port, so this is the same origin as one written without it; path,
  // query and fragment play no part in the match.
  EXPECT_TRUE(f.provider_resource_url(repo_id, "https://github.com:443/octo/hello/pull/1?x=1#c"));
  // The prefix is 19 characters long, so this URL is exactly 4096 characters, the longest
  // accepted. Adding one more "a" below makes 4097 and is refused.
  const std::string long_ok = "https://github.com/" + std::string(4096 - 19, 'a');
  EXPECT_TRUE(f.provider_resource_url(repo_id, long_ok));
  // These fail on form, before the server is compared: empty, too long, a line feed, a leading
  // space, a tab, the DEL character and a backslash.
  for (const std::string& bad : {std::string(), long_ok + "a", std::string("https://github.com/a\n"),
                                std::string(" https://github.com/a"), std::string("https://github.com/a\tb"),
                                std::string("https://github.com/a\x7f"), std::string("https://github.com/a?b=\\c")}) {
    auto refused = f.provider_resource_url(repo_id, bad);
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error().what_happened(), "the provider page URL is not a safe absolute URL");
  }
  // These are well formed, and each differs from the connection's origin in one part: scheme,
  // host, then port.
  for (const std::string other : {"http://github.com/octo", "https://evil.example/octo", "https://github.com:8443/x"}) {
    auto refused = f.provider_resource_url(repo_id, other);
    ASSERT_FALSE(refused) << other;
    EXPECT_EQ(refused.error().what_happened(),
              "the provider page is on a different server than the linked repository connection");
  }
  // Here the host is right, so it is the user name and password before it that cause the refusal.
  EXPECT_FALSE(f.provider_resource_url(repo_id, "https://user:pw@github.com/x"));
}

TEST_F(ReviewRoadTest, CommentsComeOldestFirstReviewCommentsBeforeIssueCommentsOnTies) {
  link();
  github.on("GET", "/repos/Octo/Hello/pulls/3/comments", [](const SeenRequest&) {
    return Reply::json(200, Json::array({{{"id", 1}, {"body", "inline"}, {"created_at", "2026-01-02T00:00:00Z"},
                                          {"user", {{"login", "a"}}}}}));
  });
  github.on("GET", "/repos/Octo/Hello/issues/3/comments", [](const SeenRequest&) {
    return Reply::json(200, Json::array({{{"id", 2}, {"body", "late"}, {"created_at", "2026-01-03T00:00:00Z"},
                                          {"user", {{"login", "b"}}}},
                                         {{"id", 3}, {"body", "tie"}, {"created_at", "2026-01-02T00:00:00Z"},
                                          {"user", {{"login", "c"}}}},
                                         {{"id", 4}, {"body", "first"}, {"created_at", "2026-01-01T00:00:00Z"},
                                          {"user", {{"login", "d"}}}}}));
  });
  auto activity = facade().provider_pr_comments(repo_id, 3);
  ASSERT_TRUE(activity) << activity.error().debug_string();
  std::vector<std::string> bodies;
  for (const auto& comment : activity->comments) bodies.push_back(comment.body);
  // By date that is 1 January, the two from 2 January with the review comment ahead, then 3
  // January. The issue comments were served as late, tie, first, so passing them through unsorted
  // would not match.
  EXPECT_EQ(bodies, (std::vector<std::string>{"first", "inline", "tie", "late"}));
  EXPECT_FALSE(activity->partial);

  // Only the issue comments fail here while review comments still answer, yet the whole call
  // fails; a partial list is not returned.
  github.on("GET", "/repos/Octo/Hello/issues/3/comments", [](const SeenRequest&) { return Reply::json(500, {}); });
  EXPECT_FALSE(facade().provider_pr_comments(repo_id, 3)) << "no cache and no fallback for comments";
}

TEST(BoundedOrderedMap, KeepsItemOrderWhateverWorkerEndsFirst) {
  std::vector<int> items{0, 1, 2, 3, 4};
  std::atomic<int> clients{0};
  std::mutex mutex;
  std::vector<std::pair<int, std::size_t>> handled;  // (client, item)
  auto out = bounded_ordered_map_with_worker(
      items, [&] { return clients.fetch_add(1); },
      [&](const int& client, std::size_t position, const int& item) {
        // Holds the first entry back so the others finish before it; results gathered in finishing
        // order would then put 0 last.
        if (position == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::lock_guard lock(mutex);
        handled.emplace_back(client, position);
        return item * 10;
      });
  EXPECT_EQ(out, (std::vector<int>{0, 10, 20, 30, 40}));
  EXPECT_EQ(clients.load(), 4) << "four workers, each with its own client";
  std::map<std::size_t, int> worker_of;
  for (auto [client, position] : handled) worker_of[position] = client;
  // Entries have fixed workers: with four of them, position 4 wraps round to the worker of
  // position 0. Were entries taken by whichever worker is free, the sleep on entry 0 would send
  // entry 4 elsewhere.
  EXPECT_EQ(worker_of[0], worker_of[4]) << "the worker of entry 0 also handles entry 4";
  // The counter is shared with the run above, so it stays at 4 only if no client is made for an
  // empty list.
  EXPECT_TRUE(bounded_ordered_map_with_worker(std::vector<int>{}, [&] { return clients.fetch_add(1); },
                                              [](const int&, std::size_t, const int& i) { return i; })
                  .empty());
  EXPECT_EQ(clients.load(), 4) << "no worker starts for no items";
}

class ConnectionTestTest : public ProviderFixture {};

// A failing provider is still an answer here and not an error: test_connection succeeds, and the
// verdict is in the returned status and stored on the connection.
TEST_F(ConnectionTestTest, ProviderFailuresBecomeStoredStates) {
  struct Case {
    int status;
    c::ProviderConnectionState state;
  };
  const std::vector<Case> cases{
      {401, c::ProviderConnectionState::Expired},
      {403, c::ProviderConnectionState::SsoRequired},
      {404, c::ProviderConnectionState::ReconnectRequired},
      {500, c::ProviderConnectionState::Unreachable},
  };
  seed(connection_record("pa-1", ProviderKind::Github, "https://github.com", "42", "octo"));
  for (const auto& c : cases) {
    // Replaces the reply from the previous round. The status is copied into the handler because it
    // stays registered after this pass of the loop.
    github.on("GET", "/user", [s = c.status](const SeenRequest&) { return Reply::json(s, {{"message", "no"}}); });
    auto tested = service->test_connection("pa-1");
    ASSERT_TRUE(tested) << c.status << " " << tested.error().debug_string();
    EXPECT_EQ(tested->status, c.state) << c.status;
    ASSERT_TRUE(tested->message);
    auto stored = service->connections().get("pa-1");
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ((*stored)->state, c.state);
    EXPECT_EQ((*stored)->last_tested_at, tested->checked_at);
  }
  // The loop leaves the connection stored as Unreachable, so this shows that a good reply brings
  // it back to Connected without reconnecting.
  serve_github_user("octo", 42);
  auto ok = service->test_connection("pa-1");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, c::ProviderConnectionState::Connected);
  EXPECT_FALSE(ok->message);
  // The login is unchanged and only the id moves from 42 to 43, so identity is decided by the
  // provider's user id, which must match the stored "42".
  serve_github_user("octo", 43);
  auto other = service->test_connection("pa-1");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->status, c::ProviderConnectionState::ReconnectRequired);
  EXPECT_EQ(other->message, "The credential authenticates a different provider identity.");
}

// A 429 says nothing about whether the credential works, so it comes back as an error, and neither
// the state nor the test time is written.
TEST_F(ConnectionTestTest, RateLimitIsReturnedAndLeavesTheStateAlone) {
  seed(connection_record("pa-1", ProviderKind::Github, "https://github.com", "42", "octo"));
  github.on("GET", "/user", [](const SeenRequest&) {
    Reply reply = Reply::json(429, {{"message", "slow"}});
    reply.headers.emplace_back("Retry-After", "1");
    return reply;
  });
  auto limited = service->test_connection("pa-1");
  ASSERT_FALSE(limited);
  EXPECT_EQ(limited.error().code(), "KVR-PROVIDER-0003");
  auto stored = service->connections().get("pa-1");
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->state, c::ProviderConnectionState::Connected);
  EXPECT_FALSE((*stored)->last_tested_at);
}

TEST_F(ConnectionTestTest, AMissingTokenNeedsAReconnectWithoutANetworkCall) {
  seed(connection_record("pa-1", ProviderKind::Github, "https://github.com", "42", "octo"), std::nullopt);
  auto tested = service->test_connection("pa-1");
  ASSERT_TRUE(tested);
  EXPECT_EQ(tested->status, c::ProviderConnectionState::ReconnectRequired);
  EXPECT_EQ(tested->message, "The credential is missing from the OS credential store.");
  // Without a token there is nothing to present, so the check ends before a request is sent.
  EXPECT_TRUE(github.requests().empty());
  auto state = service->auth_state("pa-1");
  ASSERT_TRUE(state);
  EXPECT_EQ((*state)["state"], "reconnect-required");
  EXPECT_EQ((*state)["login"], "octo");
  // Both halves are needed for success: a served identity with the stored id 42, and a token in
  // the secret store.
  serve_github_user("octo", 42);
  ASSERT_TRUE(service->credentials().store_provider_token("pa-1", "tok"));
  auto connected = service->auth_state("pa-1");
  ASSERT_TRUE(connected);
  EXPECT_TRUE((*connected)["message"].is_null());
}

}  // namespace
}  // namespace providers_test
