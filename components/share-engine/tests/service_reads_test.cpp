// The send step (session, one refresh and one repetition) and the read
// operations: organisations, share lists with the cache, share detail,
// operations, audit pages, received shares, source authority and review.

#include "app_store/sqlite.hpp"
#include "service_fixture.hpp"

namespace share_test {
namespace {

using ServiceReadTest = ServiceFixture;


// The request id "r-1" is fixed, so the tests that use this helper can look for it in the
// idempotency-key header of the first send and of its repetition.
git_domain::Result<st::ShareOperation> sync(const share_engine::ShareService& service) {
  return service.sync_now("acme", "s1", {"r-1", std::string("pv-1")});
}

// The session has 60 seconds left, and only the 401 sets the refresh off: the first send still
// carries tok-1. The refreshed token tok-2 then goes out with the second send.
TEST_F(ServiceReadTest, AnExpiredSessionIsRefreshedOnceAndTheSameRequestRepeated) {
  sign_in_as("u-1", "dev-1", "tok-1", "ref-1", /*expires_in=*/60);
  serve_refresh();
  // The replies are used up in order, so the first send gets the 401 and the repetition gets the
  // 200. A fixed answer could not show a call that recovers.
  cloud.on_sequence("POST", S + "/sync", {Reply::json(401, Json::object()), Reply::json(200, operation_json("sync"))});
  auto done = sync(*service);
  ASSERT_TRUE(done) << done.error().debug_string();
  auto seen = share_requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].header("authorization"), "Bearer tok-1");
  EXPECT_EQ(seen[1].header("authorization"), "Bearer tok-2");
  // Key and body must be the same on both sends. With a new key the repetition would look like a
  // second sync to a server that tells requests apart by it.
  EXPECT_EQ(seen[0].header("idempotency-key"), "r-1");
  EXPECT_EQ(seen[1].header("idempotency-key"), "r-1");
  EXPECT_EQ(seen[0].body, seen[1].body);
  EXPECT_EQ(cloud.requests_to("/v1/session/refresh").size(), 1u);
}

// Here the refresh works but the new token is refused as well. The call must stop after two sends
// and one refresh, so a service that keeps answering 401 cannot cause an endless loop.
TEST_F(ServiceReadTest, ASecondRefusalAfterTheRefreshEndsTheCall) {
  sign_in_as("u-1", "dev-1", "tok-1", "ref-1", 60);
  serve_refresh();
  cloud.on("POST", S + "/sync", [](const SeenRequest&) { return Reply::json(401, Json::object()); });
  auto done = sync(*service);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().code(), "KVR-CLOUD-0401");
  EXPECT_EQ(share_requests().size(), 2u);
  EXPECT_EQ(cloud.requests_to("/v1/session/refresh").size(), 1u);
}

// A 401 alone does not cause a refresh; the session must also be close to its end. With an hour
// left the request is still repeated once, without a call to the refresh path, and the second 401
// becomes the error.
TEST_F(ServiceReadTest, ASessionThatIsNotDueIsNotRefreshedButTheRequestIsRepeatedOnce) {
  sign_in_as();  // expires in an hour
  cloud.on("POST", S + "/sync", [](const SeenRequest&) { return Reply::json(401, Json::object()); });
  auto done = sync(*service);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().code(), "KVR-CLOUD-0401");
  EXPECT_EQ(share_requests().size(), 2u);
  EXPECT_TRUE(cloud.requests_to("/v1/session/refresh").empty());
}

// No sign-in happens here. The check looks at all requests of the fake cloud and not just the
// share requests, so a refresh attempt would fail the test too. The error code is the same one
// that a twice refused session gives.
TEST_F(ServiceReadTest, WithoutASessionNothingReachesTheService) {
  auto done = sync(*service);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().code(), "KVR-CLOUD-0401");
  EXPECT_TRUE(cloud.requests().empty());
}

// When the refresh itself fails, its own code 0499 reaches the caller and not the 0401 of the
// refused send. The sync is not repeated, because there is no new token to send: one share request
// in all.
TEST_F(ServiceReadTest, AFailedRefreshReturnsTheRefreshError) {
  sign_in_as("u-1", "dev-1", "tok-1", "ref-1", 60);
  cloud.on("POST", "/v1/session/refresh", [](const SeenRequest&) {
    return Reply::json(400, {{"code", "KVR-CLOUD-0499"}, {"summary", "Refresh refused."}});
  });
  cloud.on("POST", S + "/sync", [](const SeenRequest&) { return Reply::json(401, Json::object()); });
  auto done = sync(*service);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().code(), "KVR-CLOUD-0499");
  EXPECT_EQ(share_requests().size(), 1u);
}

TEST_F(ServiceReadTest, OrganisationsAreListedReadAndCreatedWithATrimmedName) {
  sign_in_as();
  cloud.on("GET", "/v1/organizations", [](const SeenRequest&) {
    // The braces matter to the JSON library: a list made up only of string-keyed pairs becomes an
    // object, and the extra pair of braces around it makes an array holding that one object.
    return Reply::json(200, {{"organizations", {{{"id", "acme"}, {"name", "Acme"}, {"slug", "acme"}, {"role", "owner"}}}}});
  });
  cloud.on("POST", "/v1/organizations", [](const SeenRequest&) {
    return Reply::json(200, {{"id", "o2"}, {"name", "New Org"}, {"slug", "new-org"}, {"role", "owner"}});
  });
  // An array is valid JSON but cannot be read as an organisation, so the call for the detail below
  // must fail on the shape of the answer although the status is 200.
  cloud.on("GET", "/v1/organizations/acme", [](const SeenRequest&) { return Reply::json(200, Json::array()); });

  auto listed = service->organizations();
  ASSERT_TRUE(listed) << listed.error().debug_string();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].id, "acme");

  auto created = service->create_organization({"req-org", "  New Org \t"});
  ASSERT_TRUE(created) << created.error().debug_string();
  // Listing and creating share one path, so this holds the earlier GET as well as the POST. The
  // created request is the last one, which the method check confirms before the body is compared.
  auto posted = cloud.requests_to("/v1/organizations");
  ASSERT_EQ(posted.back().method, "POST");
  // The two leading spaces and the trailing space and tab are gone from the name. The request id
  // travels twice, in the body and as the idempotency key.
  EXPECT_EQ(posted.back().body, R"({"name":"New Org","requestId":"req-org"})");
  EXPECT_EQ(posted.back().header("idempotency-key"), "req-org");

  auto detail = service->organization("acme");
  ASSERT_FALSE(detail);
  EXPECT_TRUE(detail.error().what_happened().starts_with(
      "the sharing service answered with something that is not a organization: "));

  // Registering the same method and path again replaces the earlier answer. An object without the
  // "organizations" member has its own message, different from the one for a value of the wrong
  // shape.
  cloud.on("GET", "/v1/organizations", [](const SeenRequest&) { return Reply::json(200, Json::object()); });
  auto missing = service->organizations();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().what_happened(), "the account service answered without an organizations list");
}

class ShareListTest : public ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    // The cache key used by these tests names repo-1, so the repository row is put in place before
    // a test caches shares for it.
    exec("INSERT INTO repositories (id, canonical_hash, json, last_opened_at) VALUES "
         "('repo-1', 'h1', '{}', '2026-01-01T00:00:00Z')");
    sign_in_as();
  }
  // The result is dereferenced unchecked, so the account passed in must be one that create
  // accepts. The default "u-1" is the account that is signed in.
  share_engine::cache::ShareCacheKey key(const std::string& account = "u-1") {
    return *share_engine::cache::ShareCacheKey::create(account, "acme", "repo-1");
  }
  // The origin is given with a port and a trailing slash on purpose: the list test checks what
  // becomes of both in the query.
  share_engine::ShareSourceIdentity identity() {
    return *share_engine::share_source_identity("gitlab", "https://git.example.org:8443/", "grp_1");
  }
  // Writing a real st::Share and parsing it back keeps the fake answer in step with the writer's
  // member names, with no hand-kept copy here that could drift from the type.
  static Json share_json(const std::string& id) {
    st::Share s{};
    s.id = id;
    s.org_id = "acme";
    return Json::parse(git_domain::json::write_text(s));
  }
  static Json opaque_json() {
    st::OpaqueShare o{};
    o.id = "s9";
    return Json::parse(git_domain::json::write_text(o));
  }
};

// Two full shares and one opaque share give three list entries, full ones first, but only two
// cache rows: opaque shares are returned and not cached. The second, empty answer must take the
// rows from 2 to 0, which shows that a listing replaces the cached rows and does not merge into
// them.
TEST_F(ShareListTest, ListsFullThenOpaqueSharesAndReplacesTheCachedRows) {
  cloud.on("GET", "/v1/organizations/acme/shares", [](const SeenRequest&) {
    return Reply::json(200, {{"shares", {share_json("s1"), share_json("s2")}}, {"opaqueShares", {opaque_json()}}});
  });
  auto listed = service->list_for_repo(key(), identity());
  ASSERT_TRUE(listed) << listed.error().debug_string();
  ASSERT_EQ(listed->size(), 3u);
  EXPECT_TRUE(std::holds_alternative<st::Share>((*listed)[0].share));
  EXPECT_TRUE(std::holds_alternative<st::OpaqueShare>((*listed)[2].share));
  auto seen = share_requests();
  ASSERT_EQ(seen.size(), 1u);
  // The origin is percent-encoded, ':' as %3A and '/' as %2F. Its port is kept and the trailing
  // slash of the identity is dropped.
  EXPECT_EQ(seen[0].target,
            "/v1/organizations/acme/shares?provider=gitlab&instanceOrigin=https%3A%2F%2Fgit.example.org%3A8443"
            "&providerRepositoryId=grp_1");
  EXPECT_FALSE(seen[0].has_header("idempotency-key"));
  EXPECT_EQ(count_rows("share_cache"), 2);

  // A null "opaqueShares" counts as no opaque shares. A null "shares" is treated differently and
  // is refused, as the next test shows.
  cloud.on("GET", "/v1/organizations/acme/shares",
           [](const SeenRequest&) { return Reply::json(200, {{"shares", Json::array()}, {"opaqueShares", nullptr}}); });
  auto empty = service->list_for_repo(key(), identity());
  ASSERT_TRUE(empty) << empty.error().debug_string();
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(count_rows("share_cache"), 0);
}

TEST_F(ShareListTest, AnUnusableAnswerLeavesTheCacheUntouched) {
  cloud.on("GET", "/v1/organizations/acme/shares",
           [](const SeenRequest&) { return Reply::json(200, {{"shares", {share_json("s1")}}}); });
  // This first answer has no "opaqueShares" member at all and is still accepted. It puts the one
  // row in the cache that each bad answer below must leave alone.
  ASSERT_TRUE(service->list_for_repo(key(), identity()));
  ASSERT_EQ(count_rows("share_cache"), 1);

  struct Case {
    Json answer;
    std::string prefix;
  };
  // The cases are a missing list, a null list, and a good list beside a malformed opaque one. The
  // last is the telling one: its empty "shares" would clear the cache if it were stored before
  // "opaqueShares" had been checked.
  for (const auto& c : {Case{{{"opaqueShares", Json::array()}}, "the sharing service answered without a share list"},
                        Case{{{"shares", nullptr}}, "the sharing service answered with something that is not a share list: "},
                        Case{{{"shares", Json::array()}, {"opaqueShares", Json::object()}},
                             "the sharing service answered with something that is not a opaque share list: "}}) {
    // The handler holds the case by reference, so it may only run during its own turn of the loop.
    // The next turn registers a new handler for the same path.
    cloud.on("GET", "/v1/organizations/acme/shares", [&](const SeenRequest&) { return Reply::json(200, c.answer); });
    auto listed = service->list_for_repo(key(), identity());
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error().code(), "KVR-CLOUD-0510");
    EXPECT_TRUE(listed.error().what_happened().starts_with(c.prefix)) << listed.error().what_happened();
    EXPECT_EQ(count_rows("share_cache"), 1);
  }
}

// The account differs from the signed-in one by a trailing space only. The key can be created with
// it, but the comparison is exact and nothing is trimmed, so the call ends before a request is
// made.
TEST_F(ShareListTest, AnotherAccountIsRefusedBeforeAnythingIsSent) {
  auto listed = service->list_for_repo(key("u-1 "), identity());
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().what_happened(),
            "this request names a different Tarnwick account than the one signed in on this computer");
  EXPECT_TRUE(cloud.requests().empty());
}

TEST_F(ServiceReadTest, ShareOperationIdIsCheckedBeforeTheShareIds) {
  sign_in_as();
  // Both the organisation id and the operation id are invalid here. The message names the
  // operation id, which proves that it is checked first.
  auto op = service->get_operation("bad/org", "s1", "op.1");
  ASSERT_FALSE(op);
  EXPECT_EQ(op.error().what_happened(),
            "the share operation id may contain only letters, digits, hyphen, and underscore");
  cloud.on("GET", S + "/operations/op-1", [](const SeenRequest&) { return Reply::json(200, operation_json()); });
  auto read = service->get_operation("acme", "s1", "op-1");
  ASSERT_TRUE(read) << read.error().debug_string();
  EXPECT_EQ(read->id, "op-1");
}

TEST_F(ServiceReadTest, AuditPagesCarryACheckedCursor) {
  sign_in_as();
  cloud.on("GET", S + "/audit", [](const SeenRequest&) {
    return Reply::json(200, {{"entries",
                              {{{"id", "e1"}, {"orgId", "acme"}, {"operationType", "share.create"}, {"result", "ok"},
                                {"createdAt", "t"}}}}});
  });
  auto first = service->audit_page("acme", "s1", std::nullopt);
  // The answer leaves out userId, deviceId, repoAlias and nextCursor. They are read as absent
  // without an error and written back as explicit nulls.
  ASSERT_TRUE(first) << first.error().debug_string();
  EXPECT_EQ(git_domain::json::write_text(*first),
            R"({"entries":[{"id":"e1","orgId":"acme","userId":null,"deviceId":null,"repoAlias":null,)"
            R"("operationType":"share.create","result":"ok","createdAt":"t"}],"nextCursor":null})");
  // The cursor is 3 + 43 = 46 characters long, well inside the limits of 1 and 512, and must
  // arrive in the query unchanged.
  const std::string cursor = "p1." + std::string(43, 'Q');
  ASSERT_TRUE(service->audit_page("acme", "s1", cursor));
  auto seen = share_requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].target, S + "/audit");
  EXPECT_EQ(seen[1].target, S + "/audit?cursor=" + cursor);

  // An empty cursor is not the same as none: nullopt asks for the first page without a query,
  // while an empty string is refused.
  auto empty = service->audit_page("acme", "s1", std::string());
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().what_happened(), "the audit cursor must be between 1 and 512 characters");
  // Share id and cursor are both invalid, and the message is about the share id, so that check
  // comes before the one for the cursor.
  auto bad_share = service->audit_page("acme", "s/1", std::string());
  ASSERT_FALSE(bad_share);
  EXPECT_EQ(bad_share.error().what_happened(), "the share id may contain only letters, digits, hyphen, and underscore");

  cloud.on("GET", S + "/audit", [](const SeenRequest&) { return Reply::json(200, {{"entries", nullptr}}); });
  auto null_entries = service->audit_page("acme", "s1", std::nullopt);
  ASSERT_FALSE(null_entries);
  EXPECT_TRUE(null_entries.error().what_happened().starts_with(
      "the sharing service answered with something that is not a audit page: "));
  // Three requests were sent: without a cursor, with one, and the null answer. The two refused
  // calls in between added none.
  EXPECT_EQ(share_requests().size(), 3u);
}

// An empty list is a valid answer, but a missing member is an error, so a malformed answer cannot
// pass for "nothing received".
TEST_F(ServiceReadTest, ReceivedSharesNeedTheirListMember) {
  sign_in_as();
  cloud.on("GET", "/v1/received-shares", [](const SeenRequest&) { return Reply::json(200, {{"receivedShares", Json::array()}}); });
  auto listed = service->received_shares();
  ASSERT_TRUE(listed) << listed.error().debug_string();
  EXPECT_TRUE(listed->empty());
  cloud.on("GET", "/v1/received-shares", [](const SeenRequest&) { return Reply::json(200, Json::object()); });
  auto missing = service->received_shares();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().what_happened(), "the sharing service answered without received shares");
}

// Values are given in the order of the struct's members, so a change of that order must be
// followed here. Only the origin varies between calls.
share_engine::types::ShareSourceAuthorityStart start_request(std::string origin) {
  return {"u-1", "acme", "repo-1", "conn-1", "123", std::move(origin), "digest", st::ShareCreateMode::PrBridge, "req-sa"};
}

TEST_F(ServiceReadTest, SourceAuthorityStartChoosesTheProviderSegmentFromTheOrigin) {
  sign_in_as();
  const std::string base = "/v1/organizations/acme/source-authority-attempts/";
  // Both provider paths answer, so a wrong choice would not fail as a call. It is the recorded
  // paths further down that show which segment was picked. The extra member "more" must be
  // ignored.
  for (const std::string segment : {"github", "gitlab"}) {
    cloud.on("POST", base + segment,
             [](const SeenRequest&) { return Reply::json(200, {{"attempt", attempt_json()}, {"more", 1}}); });
  }
  ASSERT_TRUE(service->source_authority_start(start_request("https://github.com")));
  ASSERT_TRUE(service->source_authority_start(start_request("https://gitlab.example.org")));
  auto seen = share_requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].path, base + "github");
  EXPECT_EQ(seen[1].path, base + "gitlab");
  EXPECT_EQ(seen[0].header("idempotency-key"), "req-sa");
  EXPECT_EQ(seen[0].body,
            R"({"accountId":"u-1","instanceOrigin":"https://github.com","mode":"pr-bridge","orgId":"acme",)"
            R"("providerConnectionId":"conn-1","providerRepositoryId":"123","repositoryId":"repo-1",)"
            R"("repositoryLinkEvidenceDigest":"digest","requestId":"req-sa"})");

  // The scheme check is exact: plain http, upper-case HTTPS and an incomplete "https:/" are all
  // refused.
  for (const std::string origin : {"http://github.com", "HTTPS://github.com", "https:/"}) {
    auto refused = service->source_authority_start(start_request(origin));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().what_happened(), "source authority requires an HTTPS provider origin");
  }
  auto other = start_request("https://github.com");
  other.account_id = "u-2";
  EXPECT_FALSE(service->source_authority_start(other));
  // The count is still 2, so neither the three refused origins nor the foreign account led to a
  // request.
  EXPECT_EQ(share_requests().size(), 2u);
}

TEST_F(ServiceReadTest, SourceAuthorityStatusAndCancelReadTheAttemptMember) {
  sign_in_as();
  const std::string path = "/v1/organizations/acme/source-authority-attempts/att-1";
  cloud.on("GET", path, [](const SeenRequest&) { return Reply::json(200, {{"attempt", attempt_json()}}); });
  // The two cancel calls below take these answers in turn. A null attempt is present but
  // unreadable, while an array has no "attempt" member at all, and each has its own message.
  cloud.on_sequence("POST", path + "/cancel",
                    {Reply::json(200, {{"attempt", nullptr}}), Reply::json(200, Json::array())});
  auto status = service->source_authority_status("acme", "att-1");
  ASSERT_TRUE(status) << status.error().debug_string();
  EXPECT_EQ(status->attempt_id, "att-1");

  auto null_attempt = service->source_authority_cancel("acme", "att-1", {"req-c"});
  ASSERT_FALSE(null_attempt);
  EXPECT_TRUE(null_attempt.error().what_happened().starts_with(
      "the sharing service answered with something that is not a source authority attempt: "));
  auto array = service->source_authority_cancel("acme", "att-1", {"req-c"});
  ASSERT_FALSE(array);
  EXPECT_EQ(array.error().what_happened(), "the sharing service answered without an authority attempt");
  auto posted = cloud.requests_to(path + "/cancel");
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[0].body, R"({"requestId":"req-c"})");
  EXPECT_EQ(posted[0].header("idempotency-key"), "req-c");

  // The attempt id is empty as well, but the message is about the organisation id, which is
  // therefore checked first.
  auto bad = service->source_authority_cancel("a/b", "", {"req-c"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().what_happened(), "the organization id may contain only letters, digits, hyphen, and underscore");
}

TEST_F(ServiceReadTest, SourceReviewSendsTheFourteenKeysAndReturnsTheReceipt) {
  sign_in_as();
  share_engine::types::ShareSourceReviewRequest review{
      "req-rv", "att-1", "123", "https://github.com", st::ShareCreateMode::ReadOnly, "nonce", "op-f", "t0", "t1",
      "origin", "refs/heads/main", std::string(40, 'a'), std::string(40, 'b'), "t2"};
  // The receipt differs from the request on purpose, with bitbucket as provider and "zzz" as
  // source oid, to show that its values are handed on as they came.
  Json receipt = {{"id", "rc-1"},          {"orgId", "acme"},          {"provider", "bitbucket"},
                  {"instanceOrigin", "o"}, {"providerRepositoryId", "1"}, {"providerResolvedAt", "t"},
                  {"expiresAt", "t"},      {"remoteName", "origin"},   {"sourceBranch", "refs/heads/main"},
                  {"sourceOid", "zzz"},    {"treeOid", "b"},           {"fetchedAt", "t2"}};
  Json without_resolved = receipt;
  without_resolved.erase("providerResolvedAt");
  // The three answers belong to the next three calls in order: a full receipt with an extra member
  // beside it, one lacking a required member, and none at all.
  cloud.on_sequence("POST", "/v1/organizations/acme/source-reviews",
                    {Reply::json(200, {{"receipt", receipt}, {"x", 1}}), Reply::json(200, {{"receipt", without_resolved}}),
                     Reply::json(200, {{"x", 1}})});
  auto ok = service->review_source("acme", review);
  ASSERT_TRUE(ok) << ok.error().debug_string();
  EXPECT_EQ(ok->provider, git_domain::ProviderKind::Bitbucket);
  EXPECT_EQ(ok->source_oid, "zzz");  // relayed, never compared
  const Json body = share_requests()[0].json();
  EXPECT_EQ(body.size(), 14u);
  // Unlike the start of a source authority attempt, the review does not send the account id.
  EXPECT_FALSE(body.contains("accountId"));
  EXPECT_EQ(share_requests()[0].header("idempotency-key"), "req-rv");

  auto malformed = service->review_source("acme", review);
  ASSERT_FALSE(malformed);
  EXPECT_TRUE(malformed.error().what_happened().starts_with(
      "the sharing service answered with something that is not a source review receipt: "));
  auto missing = service->review_source("acme", review);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().what_happened(), "the sharing service answered without a source review receipt");

  auto bad_org = service->review_source("a/b", review);
  ASSERT_FALSE(bad_org);
  review.request_id = "";
  auto empty_id = service->review_source("acme", review);
  ASSERT_FALSE(empty_id);
  EXPECT_EQ(empty_id.error().what_happened(), "the request id must be between 1 and 128 characters");
  // Only the three calls with valid input were sent; the bad organisation id and the empty request
  // id were refused beforehand.
  EXPECT_EQ(share_requests().size(), 3u);
}

}  // namespace
}  // namespace share_test
