// The whole road of a pull-request list: read from a loopback GitHub,
// mapped into records, kept in the response cache and read back from it.

#include <gtest/gtest.h>

#include "git_domain/collaboration/pull_request.hpp"
#include "loopback_server.hpp"
#include "provider_adapters/github.hpp"
#include "provider_adapters/repository_link_store.hpp"
#include "store_test_support.hpp"

namespace {

using namespace provider_adapters;
using namespace git_domain::collaboration;

// Reads two pull requests from a loopback server through the GitHub adapter, maps them into
// records and sends those through the provider cache. The list call supplies only numbers; each
// number leads to detail and reviews, and the head sha from the detail leads to check runs and
// commit statuses. The records are then written as JSON, stored, read back and compared with the
// originals, so a field lost in writing or reading shows up as a difference.
class PullRequestRoad : public provider_test::StoreFixture {};

TEST_F(PullRequestRoad, ListDetailsChecksCacheAndReadBack) {
  provider_test::LoopbackServer server;
  auto reply = [](const char* body) {
    // Only the pointer is copied into the handler, so body must outlive the server; the string
    // literals passed here do.
    return [body](const httplib::Request&, httplib::Response& res) { res.set_content(body, "application/json"); };
  };
  server.routes().Get("/repos/acme/tool/pulls", reply(R"([{"number":3},{"number":4}])"));
  server.routes().Get("/repos/acme/tool/pulls/3",
                      reply(R"({"id":30,"number":3,"title":"One","user":{"login":"ada"},"head":{"ref":"a","sha":"s3"},
                                "base":{"ref":"main"},"html_url":"https://h/3","body":"Closes #1","comments":1})"));
  // This one has no user, base or body, so the mapping must cope with absent fields.
  server.routes().Get("/repos/acme/tool/pulls/4",
                      reply(R"({"id":40,"number":4,"title":"Two","state":"closed","head":{"ref":"b","sha":"s4"}})"));
  server.routes().Get("/repos/acme/tool/pulls/3/reviews", reply(R"([{"state":"APPROVED","user":{"login":"bo"}}])"));
  server.routes().Get("/repos/acme/tool/pulls/4/reviews", reply("[]"));
  // The pattern matches both s3 and s4, so both pull requests get the same failed run and, below,
  // the same status.
  server.routes().Get(R"(/repos/acme/tool/commits/s\d/check-runs)",
                      reply(R"({"check_runs":[{"id":7,"name":"ci","status":"completed","conclusion":"failure"}]})"));
  server.routes().Get(R"(/repos/acme/tool/commits/s\d/status)", reply(R"({"statuses":[{"id":8,"context":"lint","state":"success"}]})"));
  server.start();

  const auto gh = github::GitHub::make(server.base(), server.base(), "tok");
  auto page = gh.list_prs("acme", "tool", "open", 30);
  ASSERT_TRUE(page) << page.error().what_happened();
  std::vector<PullRequest> list;
  for (const auto& raw : page->items) {
    const auto number = raw.at("number").get<std::uint64_t>();
    auto detail = gh.pr("acme", "tool", number);
    ASSERT_TRUE(detail);
    auto reviews = gh.reviews("acme", "tool", number);
    ASSERT_TRUE(reviews);
    const auto sha = detail->at("head").at("sha").get<std::string>();
    auto runs = gh.check_runs("acme", "tool", sha);
    auto statuses = gh.commit_status("acme", "tool", sha);
    ASSERT_TRUE(runs && statuses);
    auto checks = github::map_check_runs(*runs, std::nullopt);
    // Statuses go after the check runs, which is why checks[1] is expected to be "gh-status-8".
    for (auto& c : github::map_commit_statuses(*statuses, std::nullopt)) checks.push_back(std::move(c));
    // Pull request 4 has no body, and at() would throw on the missing key.
    const auto body = detail->contains("body") ? detail->at("body").get<std::string>() : std::string();
    list.push_back(github::map_pull_request("repo-1", *detail, *reviews, std::move(checks), body));
  }
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].review_decision, ReviewDecision::Approved);
  // Taken from the text "Closes #1" in the body.
  EXPECT_EQ(list[0].linked_issue_keys, std::vector<std::string>{"#1"});
  EXPECT_EQ(list[1].state, PrState::Closed);
  ASSERT_EQ(list[0].checks.size(), 2u);
  EXPECT_EQ(list[0].checks[1].id, "gh-status-8");

  ProviderCache cache(store->clone());
  ASSERT_TRUE(cache.put("prs:conn:acme:tool:open", std::nullopt, write_pull_request_list(list)));
  auto entry = cache.get("prs:conn:acme:tool:open");
  // Two layers: the read itself must succeed, and an entry must exist under the key.
  ASSERT_TRUE(entry && *entry);
  auto back = read_pull_request_list((*entry)->payload_json);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, list);
  // The token went to the provider and nowhere else.
  for (const auto& seen : server.seen()) EXPECT_EQ(seen.authorization, "Bearer tok");
  // With the closing quote, the search finds a JSON string ending in the token.
  EXPECT_EQ((*entry)->payload_json.find("tok\""), std::string::npos);
}

}  // namespace
