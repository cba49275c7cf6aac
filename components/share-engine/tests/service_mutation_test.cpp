// Every preview and mutation against the loopback cloud: method, path, the
// exact body (keys in byte order), the idempotency key, and the refusals made
// before anything is sent.

#include "service_fixture.hpp"

namespace share_test {
namespace {

using git_domain::sharing::ShareRule;
using git_domain::sharing::ShareRuleKind;
using share_engine::ShareService;

// Drops the value and keeps the error, so calls that return a preview, an operation or a minted
// token fit the one std::function type used in both case tables. Tests that need the value call
// the service directly.
template <class T>
git_domain::Status as_status(const git_domain::Result<T>& result) {
  if (!result) return git_domain::fail(result.error());
  return {};
}

// A read-only creation request that passes the local checks once the matching account is signed
// in. It leaves the preview id unset, so it suits preview_create as it stands, while create needs
// with_preview around it. The refusal cases each spoil one part of a copy.
st::ShareCreateRequest create_request() {
  st::ShareCreateRequest r;
  r.account_id = "u-1";
  r.org_id = "acme";
  r.repository_id = "repo-1";
  r.request_id = "req-create";
  r.name = "Docs";
  r.slug = "docs";
  r.source_authority_evidence_id = "att-1";
  r.source_review_receipt_id = "rcpt-1";
  r.provider_repository_id = "123";
  r.instance_origin = "https://github.com";
  r.source_branch = "refs/heads/main";
  r.observed_source_oid = std::string(40, 'a');
  r.reviewed_tree_oid = std::string(40, 'b');
  r.review_manifest_digest = "md";
  // Deliberately not in canonical form: "src/" has a trailing slash and already covers "src/x".
  // The creation test expects the two to leave as a single directory rule for "src".
  r.rules = {ShareRule{"src/x", ShareRuleKind::Include, false}, ShareRule{"src/", ShareRuleKind::Include, true}};
  r.reviewed_findings_digest = "fd";
  r.transport_consent_id = "tc-1";
  r.mode = st::ShareCreateMode::ReadOnly;
  return r;
}

// Takes the request by value and returns the changed copy, so one request without a preview id can
// serve both the preview row and the mutation row. It works for a request type with a
// mutation_preview_id member.
template <class R>
R with_preview(R r) {
  r.mutation_preview_id = "pv-1";
  return r;
}

// The grant id is expected in the address (grants/g-1) and not in the body, which holds just the
// action, the request id and, for a mutation, the preview id.
st::ShareGrantUpdate grant_update(std::optional<std::string> preview) {
  st::ShareGrantUpdate u;
  u.request_id = "r-1";
  u.grant_id = "g-1";
  u.patch.action = st::ShareGrantAction::Pause;
  u.mutation_preview_id = std::move(preview);
  return u;
}

// Filled by position: request id, finding id, subject digest, risk preview digest, preview id. The
// first four are strings, so swapping two would still compile and show up only in the expected
// body. Unlike a grant id, the finding id appears both in the address and in the body.
st::FindingAcknowledgement acknowledgement(std::optional<std::string> preview) {
  return st::FindingAcknowledgement{"r-1", "f-1", "sd", "rp", std::move(preview)};
}

// One row of the route table: a call, and the single request it must cause. The name becomes part
// of the test's name, so it must be unique and hold only letters, digits and underscores.
struct RouteCase {
  std::string name;
  std::function<git_domain::Status(const ShareService&)> call;
  std::string method;
  std::string path;
  Json body;
  bool preview;  // answered with {"preview": ...}, else with an operation
};


// Builds the rows, mostly in pairs: the preview call with the plain request, then the mutation
// with the same request plus a preview id. Minting has only its preview row, because its mutation
// is answered with a token and not an operation; a test of its own covers it, as one does for
// creation.
std::vector<RouteCase> route_cases() {
  // The request id is r-1 in each row, because the shared test body checks the idempotency key
  // against that one value.
  const Json id_only = {{"requestId", "r-1"}};
  const Json id_preview = {{"mutationPreviewId", "pv-1"}, {"requestId", "r-1"}};
  st::ShareRevokeRequest revoke{"r-1", std::nullopt};
  st::ShareSyncRequest sync{"r-1", std::nullopt};
  st::ShareDeleteRequest del{"r-1", std::nullopt, false};
  // "docs/a" lies inside the included folder "docs" and so adds nothing. The expected body
  // therefore lists one rule where the request holds two, which shows that rule updates are
  // normalised before sending, as creation is.
  st::ShareRulesUpdate rules{"r-1", {ShareRule{"docs", ShareRuleKind::Include, true}, ShareRule{"docs/a", ShareRuleKind::Include, false}}, 3, std::nullopt};
  // Json keeps object keys sorted, so the order written here does not matter to dump().
  // Json::array is spelled out so that the single rule stays wrapped in a list.
  const Json rules_body = {{"expectedLatestGeneration", 3},
                           {"requestId", "r-1"},
                           {"rules", Json::array({{{"isDir", true}, {"kind", "include"}, {"path", "docs"}}})}};
  Json rules_body_pv = rules_body;
  rules_body_pv["mutationPreviewId"] = "pv-1";
  // Only the name is set. The five untouched settings must be missing from the body rather than
  // sent as null, so the expected body holds just the name and the request id, plus the preview id
  // for the mutation.
  st::ShareSettingsUpdate settings{"r-1", st::ShareSettingsPatch{"New", {}, {}, {}, {}, {}}, std::nullopt};
  st::ShareBranchRemoveRequest branch_remove{"r-1", std::nullopt};
  st::ShareDeliveryRetryRequest retry{"r-1", "main", std::nullopt};
  st::ShareGrantAdd grant_add{"r-1", std::nullopt, std::string("ada@example.org"), st::ShareGrantRole::Read, std::nullopt,
                              std::nullopt};
  // The missing expiry is sent as an explicit null, while the other unset optionals are left out.
  // Comparing the exact text keeps the two treatments apart.
  const Json grant_add_body = {{"email", "ada@example.org"}, {"expiresAt", nullptr}, {"requestId", "r-1"}, {"role", "read"}};
  Json grant_add_body_pv = grant_add_body;
  grant_add_body_pv["mutationPreviewId"] = "pv-1";
  st::ShareInvitationResendRequest resend{"r-1", std::nullopt};
  st::ShareInvitationAcceptRequest accept{"r-1", "invite-token", std::nullopt};
  st::ShareAccessTokenRevokeRequest token_revoke{"r-1", std::nullopt};
  // As with a grant, the unset expiry is expected as null in the body of the token preview.
  st::ShareAccessTokenMintRequest mint{"r-1", "laptop", std::nullopt, std::nullopt};
  const Json ack_body = {{"expectedSubjectDigest", "sd"}, {"findingId", "f-1"}, {"requestId", "r-1"}, {"riskPreviewDigest", "rp"}};
  Json ack_body_pv = ack_body;
  ack_body_pv["mutationPreviewId"] = "pv-1";

  // The lambdas capture by copy because they run long after this function's locals are gone. A
  // braced list of string-keyed pairs turns into a JSON object, so the bodies can be written in
  // place. The verb may differ within a pair: deletion is previewed with POST on S/preview/delete
  // and carried out with DELETE on S itself.
  return {
      {"preview_delete", [=](const ShareService& s) { return as_status(s.preview_delete("acme", "s1", del)); }, "POST",
       S + "/preview/delete", {{"removeRetired", false}, {"requestId", "r-1"}}, true},
      {"delete", [=](const ShareService& s) { return as_status(s.delete_share("acme", "s1", with_preview(del))); },
       "DELETE", S, {{"mutationPreviewId", "pv-1"}, {"removeRetired", false}, {"requestId", "r-1"}}, false},
      {"preview_revoke", [=](const ShareService& s) { return as_status(s.preview_revoke("acme", "s1", revoke)); },
       "POST", S + "/preview/revoke", id_only, true},
      {"revoke", [=](const ShareService& s) { return as_status(s.revoke("acme", "s1", with_preview(revoke))); }, "POST",
       S + "/revoke", id_preview, false},
      {"preview_sync", [=](const ShareService& s) { return as_status(s.preview_sync("acme", "s1", sync)); }, "POST",
       S + "/preview/sync", id_only, true},
      {"sync", [=](const ShareService& s) { return as_status(s.sync_now("acme", "s1", with_preview(sync))); }, "POST",
       S + "/sync", id_preview, false},
      {"preview_rules", [=](const ShareService& s) { return as_status(s.preview_rules("acme", "s1", rules)); }, "POST",
       S + "/preview/rules", rules_body, true},
      {"rules", [=](const ShareService& s) { return as_status(s.update_rules("acme", "s1", with_preview(rules))); },
       "PUT", S + "/rules", rules_body_pv, false},
      {"preview_settings", [=](const ShareService& s) { return as_status(s.preview_settings("acme", "s1", settings)); },
       "POST", S + "/preview/settings", {{"name", "New"}, {"requestId", "r-1"}}, true},
      {"settings",
       [=](const ShareService& s) { return as_status(s.update_settings("acme", "s1", with_preview(settings))); },
       "PATCH", S, {{"mutationPreviewId", "pv-1"}, {"name", "New"}, {"requestId", "r-1"}}, false},
      {"preview_branch_remove",
       [=](const ShareService& s) { return as_status(s.preview_remove_branch("acme", "s1", "b-1", branch_remove)); },
       "POST", S + "/branches/b-1/preview", id_only, true},
      {"branch_remove",
       [=](const ShareService& s) {
         // The branch id travels in the address alone. The DELETE request still has a body, since
         // the preview id and request id must reach the service.
         return as_status(s.remove_branch("acme", "s1", "b-1", with_preview(branch_remove)));
       },
       "DELETE", S + "/branches/b-1", id_preview, false},
      {"preview_delivery_retry",
       [=](const ShareService& s) { return as_status(s.preview_retry_delivery("acme", "s1", retry)); }, "POST",
       S + "/preview/delivery-retry", {{"branch", "main"}, {"requestId", "r-1"}}, true},
      {"delivery_retry",
       [=](const ShareService& s) { return as_status(s.retry_delivery("acme", "s1", with_preview(retry))); }, "POST",
       S + "/delivery-retry", {{"branch", "main"}, {"mutationPreviewId", "pv-1"}, {"requestId", "r-1"}}, false},
      {"preview_grant_add", [=](const ShareService& s) { return as_status(s.preview_grant_add("acme", "s1", grant_add)); },
       "POST", S + "/grants/preview", grant_add_body, true},
      {"grant_add", [=](const ShareService& s) { return as_status(s.grants_set("acme", "s1", with_preview(grant_add))); },
       "POST", S + "/grants", grant_add_body_pv, false},
      {"preview_grant_update",
       [=](const ShareService& s) { return as_status(s.preview_grant_update("acme", "s1", grant_update(std::nullopt))); },
       "POST", S + "/grants/g-1/preview", {{"action", "pause"}, {"requestId", "r-1"}}, true},
      {"grant_update",
       [=](const ShareService& s) { return as_status(s.grants_set("acme", "s1", grant_update("pv-1"))); }, "PATCH",
       S + "/grants/g-1", {{"action", "pause"}, {"mutationPreviewId", "pv-1"}, {"requestId", "r-1"}}, false},
      {"preview_resend",
       [=](const ShareService& s) { return as_status(s.preview_resend_invitation("acme", "s1", "g-1", resend)); },
       "POST", S + "/grants/g-1/resend-invite/preview", id_only, true},
      {"resend",
       [=](const ShareService& s) { return as_status(s.resend_invitation("acme", "s1", "g-1", with_preview(resend))); },
       "POST", S + "/grants/g-1/resend-invite", id_preview, false},
      {"preview_accept", [=](const ShareService& s) { return as_status(s.preview_accept_invitation(accept)); }, "POST",
       "/v1/share-invitations/accept/preview", {{"requestId", "r-1"}, {"token", "invite-token"}}, true},
      {"accept", [=](const ShareService& s) { return as_status(s.accept_invitation(with_preview(accept))); }, "POST",
       "/v1/share-invitations/accept", {{"mutationPreviewId", "pv-1"}, {"requestId", "r-1"}, {"token", "invite-token"}},
       false},
      {"preview_mint", [=](const ShareService& s) { return as_status(s.preview_mint_received_token("g-1", mint)); },
       "POST", "/v1/received-shares/g-1/tokens/preview", {{"expiresAt", nullptr}, {"label", "laptop"}, {"requestId", "r-1"}},
       true},
      {"preview_token_revoke",
       [=](const ShareService& s) { return as_status(s.preview_revoke_received_token("g-1", "t-1", token_revoke)); },
       "POST", "/v1/received-shares/g-1/tokens/t-1/preview", id_only, true},
      {"token_revoke",
       [=](const ShareService& s) {
         // Another DELETE with a body; the grant id and the token id are both taken from the
         // address.
         return as_status(s.revoke_received_token("g-1", "t-1", with_preview(token_revoke)));
       },
       "DELETE", "/v1/received-shares/g-1/tokens/t-1", id_preview, false},
      {"preview_acknowledge",
       [=](const ShareService& s) {
         return as_status(s.preview_acknowledge_finding("acme", "s1", acknowledgement(std::nullopt)));
       },
       "POST", S + "/findings/f-1/acknowledge/preview", ack_body, true},
      {"acknowledge",
       [=](const ShareService& s) { return as_status(s.acknowledge_finding("acme", "s1", acknowledgement("pv-1"))); },
       "POST", S + "/findings/f-1/acknowledge", ack_body_pv, false},
  };
}

// GoogleTest builds a new fixture object for each row and runs SetUp again, so each row starts
// with its own service.
class RouteTest : public ServiceFixture, public ::testing::WithParamInterface<RouteCase> {};

// Answers only the expected method and path, makes the call, then checks the one request that
// arrived.
TEST_P(RouteTest, SendsMethodPathBodyAndIdempotencyKey) {
  // Signing in must come before the call, as the request is expected to carry the bearer token of
  // that session.
  sign_in_as();
  const auto& c = GetParam();
  // The extra "other" key shows that a preview is read from its own member and that unknown
  // neighbours do not disturb it. Mutations get a bare operation with no wrapper.
  const Json answer = c.preview ? Json{{"preview", preview_json()}, {"other", 1}} : operation_json();
  cloud.on(c.method, c.path, [&](const SeenRequest&) { return Reply::json(200, answer); });
  auto status = c.call(*service);
  ASSERT_TRUE(status) << status.error().debug_string();
  // Session refreshes are filtered out, so the count of one holds whether or not the client
  // refreshed its session first.
  auto seen = share_requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, c.method);
  EXPECT_EQ(seen[0].target, c.path);
  // Compares text, not parsed values, so key order and spacing count too. The delete preview, for
  // example, must send {"removeRetired":false,"requestId":"r-1"}.
  EXPECT_EQ(seen[0].body, c.body.dump());  // keys in byte order, nothing more
  // The key is the caller's own request id, not a fresh one for each send, so repeating a request
  // repeats its key.
  EXPECT_EQ(seen[0].header("idempotency-key"), "r-1");
  EXPECT_EQ(seen[0].header("authorization"), "Bearer tok-1");
}

// The table is built when tests are registered, outside a running test, so its rows cannot use the
// fixture and get the service as an argument instead.
INSTANTIATE_TEST_SUITE_P(AllPairs, RouteTest, ::testing::ValuesIn(route_cases()),
                         [](const auto& info) { return info.param.name; });

using ServiceMutationTest = ServiceFixture;

// Sends one request through both steps of creation and applies the same body checks to each, so
// the preview describes the same change as the mutation that follows it.
TEST_F(ServiceMutationTest, CreationSendsNormalisedRulesToThePreviewAndThenTheMutation) {
  sign_in_as();
  cloud.on("POST", "/v1/organizations/acme/shares/preview",
           [](const SeenRequest&) { return Reply::json(200, {{"preview", preview_json()}}); });
  cloud.on("POST", "/v1/organizations/acme/shares", [](const SeenRequest&) { return Reply::json(200, operation_json()); });

  auto preview = service->preview_create(create_request());
  ASSERT_TRUE(preview) << preview.error().debug_string();
  EXPECT_EQ(preview->id, "pv-1");
  auto created = service->create(with_preview(create_request()));
  ASSERT_TRUE(created) << created.error().debug_string();
  EXPECT_EQ(created->id, "op-1");

  auto seen = share_requests();
  ASSERT_EQ(seen.size(), 2u);
  // Both bodies must agree on everything checked here; the preview id, their one expected
  // difference, is checked after the loop.
  for (const auto& r : seen) {
    const Json body = r.json();
    EXPECT_EQ(r.header("idempotency-key"), "req-create");
    // "src/x" and "src/" go in, and one directory rule for "src" comes out: the slash is dropped
    // and the covered file rule disappears.
    EXPECT_EQ(body["rules"], Json::array({{{"isDir", true}, {"kind", "include"}, {"path", "src"}}}));
    // Unset fields come in two kinds: rootPath and ciConsentId are sent as null, snapshotMessage
    // and recipientPushTarget are left out. contains() must be tested first, because indexing a
    // const Json with a missing key is undefined.
    EXPECT_TRUE(body.contains("rootPath") && body["rootPath"].is_null());
    EXPECT_TRUE(body.contains("ciConsentId") && body["ciConsentId"].is_null());
    EXPECT_FALSE(body.contains("snapshotMessage"));
    EXPECT_FALSE(body.contains("recipientPushTarget"));
    EXPECT_EQ(body["accountId"], "u-1");
    // Parsing and dumping again gives sorted keys and no spaces, so equality proves that the sent
    // text already had that form.
    EXPECT_EQ(r.body, body.dump());
  }
  EXPECT_FALSE(seen[0].json().contains("mutationPreviewId"));
  EXPECT_EQ(seen[1].json()["mutationPreviewId"], "pv-1");
}

// One call that must fail locally. An empty "what" means that only the code is compared.
struct RefusalCase {
  std::string name;
  std::function<git_domain::Status(const ShareService&)> call;
  std::string code;
  std::string what;
};

// Several rows are wrong in two ways at once; the expected message then fixes which problem is
// reported, so reordering the checks in the service breaks a row here.
std::vector<RefusalCase> refusal_cases() {
  // One character over the limit of 128, the nearest length that must be refused.
  const std::string org129(129, 'o');
  auto create = create_request();
  auto other_account = create_request();
  // Differs from the signed-in account only in letter case, so account ids must be compared
  // exactly.
  other_account.account_id = "U-1";
  auto direct = create_request();
  // The base request is read-only, which contradicts recipients pushing directly to the source
  // branch.
  direct.recipient_push_target = st::ShareRecipientPushTarget::Direct;
  auto conflicting = with_preview(create_request());
  // Once the slash is dropped, "src/" and "src" are the same folder, here both included and
  // excluded. The request already has a preview id, so the conflict and not a missing preview
  // causes the refusal.
  conflicting.rules.push_back(ShareRule{"src", ShareRuleKind::Exclude, true});
  st::ShareRevokeRequest revoke{"r-1", std::nullopt};
  // The patch changes nothing. Used with the bad share id "s/1", the mutation must report the id,
  // but the preview must report the empty patch.
  st::ShareSettingsUpdate empty_settings{"r-1", {}, std::nullopt};
  st::ShareGrantAdd grant_add{"r-1", {}, {}, st::ShareGrantRole::Read, {}, std::nullopt};
  auto empty_grant = grant_update("pv-1");
  empty_grant.grant_id = "";
  st::ShareBranchRemoveRequest branch_remove{"r-1", std::string("pv-1")};
  st::ShareInvitationAcceptRequest accept{"r-1", "tok", std::string("pv-1")};
  // The space in the request id is the only thing wrong here; the preview id is well formed.
  st::ShareAccessTokenMintRequest mint{"r 1", "l", {}, std::string("pv-1")};
  const std::string kChar = " may contain only letters, digits, hyphen, and underscore";
  const std::string kLen = " must be between 1 and 128 characters";
  return {
      {"revoke_without_preview", [=](const ShareService& s) { return as_status(s.revoke("acme", "s1", revoke)); },
       "KVR-OPERATION-0002", "share revocation requires a server-issued mutation preview"},
      {"revoke_preview_with_preview",
       [=](const ShareService& s) { return as_status(s.preview_revoke("acme", "s1", with_preview(revoke))); },
       "KVR-OPERATION-0002", "a share revocation preview request cannot carry an earlier preview"},
      {"empty_preview_id",
       [=](const ShareService& s) {
         // A present but empty preview id is not the same as an absent one: it gets past the check
         // for presence and is refused for its length.
         auto r = revoke;
         r.mutation_preview_id = "";
         return as_status(s.revoke("acme", "s1", r));
       },
       "KVR-OPERATION-0002", "the mutation preview id" + kLen},
      {"long_org", [=](const ShareService& s) { return as_status(s.sync_now(org129, "s1", {"r-1", "pv-1"})); },
       "KVR-OPERATION-0002", "the organization id" + kLen},
      {"create_preview_with_preview",
       [=](const ShareService& s) { return as_status(s.preview_create(with_preview(create))); }, "KVR-OPERATION-0002",
       "a creation preview request cannot carry an earlier preview"},
      {"create_without_preview", [=](const ShareService& s) { return as_status(s.create(create)); },
       "KVR-OPERATION-0002", "share creation requires a server-issued mutation preview"},
      {"create_other_account", [=](const ShareService& s) { return as_status(s.preview_create(other_account)); },
       "KVR-OPERATION-0002", "this request names a different Tarnwick account than the one signed in on this computer"},
      {"create_direct_read_only", [=](const ShareService& s) { return as_status(s.preview_create(direct)); },
       "KVR-OPERATION-0002", "pushing straight to the source branch needs a share that lets recipients push"},
      {"create_conflicting_rules", [=](const ShareService& s) { return as_status(s.create(conflicting)); },
       "KVR-SHARE-0002", ""},
      {"settings_empty_bad_share_mutation",
       [=](const ShareService& s) { return as_status(s.update_settings("acme", "s/1", with_preview(empty_settings))); },
       "KVR-OPERATION-0002", "the share id" + kChar},
      {"settings_empty_bad_share_preview",
       [=](const ShareService& s) { return as_status(s.preview_settings("acme", "s/1", empty_settings)); },
       "KVR-OPERATION-0002",
       "a share settings change must alter at least one of the name, the mode, where recipient pushes go, or the "
       "share's lifecycle"},
      {"branch_remove_bad_branch_first",
       [=](const ShareService& s) { return as_status(s.remove_branch("a/b", "s1", "b.1", branch_remove)); },
       "KVR-OPERATION-0002", "the share branch id" + kChar},
      {"grants_set_bad_org_before_preview",
       [=](const ShareService& s) { return as_status(s.grants_set("a/b", "s1", grant_add)); }, "KVR-OPERATION-0002",
       "the organization id" + kChar},
      {"grant_preview_with_preview_before_org",
       [=](const ShareService& s) { return as_status(s.preview_grant_add("a/b", "s1", with_preview(grant_add))); },
       "KVR-OPERATION-0002", "a recipient access change preview request cannot carry an earlier preview"},
      {"grant_update_empty_grant",
       [=](const ShareService& s) { return as_status(s.grants_set("acme", "s1", empty_grant)); }, "KVR-OPERATION-0002",
       "the grant id" + kLen},
      {"grant_update_preview_empty_grant",
       [=](const ShareService& s) {
         // The preview id is cleared because a preview call that carries one is refused for that
         // reason, which would hide the empty grant id.
         auto g = empty_grant;
         g.mutation_preview_id.reset();
         return as_status(s.preview_grant_update("acme", "s1", g));
       },
       "KVR-OPERATION-0002", "the grant id" + kLen},
      {"accept_preview_with_preview",
       [=](const ShareService& s) { return as_status(s.preview_accept_invitation(accept)); }, "KVR-OPERATION-0002",
       "a invitation acceptance preview request cannot carry an earlier preview"},
      {"finding_with_slash",
       [=](const ShareService& s) {
         // The slash would split the address into a further segment, as the finding id is placed
         // in the path.
         return as_status(s.acknowledge_finding("acme", "s1", {"r-1", "f/1", "sd", "rp", std::string("pv-1")}));
       },
       "KVR-OPERATION-0002", "the finding id" + kChar},
      {"mint_bad_request_id",
       [=](const ShareService& s) { return as_status(s.mint_received_token("g-1", mint)); }, "KVR-OPERATION-0002",
       "the request id" + kChar},
      {"revoke_token_bad_token",
       [=](const ShareService& s) {
         // An empty token id would leave a gap in the address, so it is refused for its length.
         return as_status(s.revoke_received_token("g-1", "", {"r-1", std::string("pv-1")}));
       },
       "KVR-OPERATION-0002", "the recipient token id" + kLen},
  };
}

class LocalRefusalTest : public ServiceFixture, public ::testing::WithParamInterface<RefusalCase> {};

// Signs in first, so that a refusal comes from the request itself and not from a missing session.
TEST_P(LocalRefusalTest, RefusesBeforeAnythingIsSent) {
  sign_in_as();
  const auto& c = GetParam();
  auto status = c.call(*service);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().code(), c.code);
  if (!c.what.empty()) {
    EXPECT_EQ(status.error().what_happened(), c.what);
  }
  // Looks at the unfiltered requests, so not even a session refresh may happen before the refusal.
  EXPECT_TRUE(cloud.requests().empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, LocalRefusalTest, ::testing::ValuesIn(refusal_cases()),
                         [](const auto& info) { return info.param.name; });

// Does not sign in. The request names an account that has to be compared with the signed-in one,
// so with nobody signed in creation fails before it sends anything.
TEST_F(ServiceMutationTest, CreationNeedsASignedInAccount) {
  auto preview = service->preview_create(create_request());
  ASSERT_FALSE(preview);
  EXPECT_EQ(preview.error().code(), "KVR-CLOUD-0401");
  EXPECT_TRUE(cloud.requests().empty());
}

// Creation asks only that a preview id be present. The dot and the space in this one would be
// refused in a share or branch id, yet the value must reach the service unchanged.
TEST_F(ServiceMutationTest, CreationSendsAMalformedPreviewIdUnexamined) {
  sign_in_as();
  cloud.on("POST", "/v1/organizations/acme/shares", [](const SeenRequest&) { return Reply::json(200, operation_json()); });
  auto request = create_request();
  request.mutation_preview_id = "not.an id";
  ASSERT_TRUE(service->create(request));
  ASSERT_EQ(share_requests().size(), 1u);
  EXPECT_EQ(share_requests()[0].json()["mutationPreviewId"], "not.an id");
}

// A missing "preview" member and a null one fail differently: the first has its own code and
// message, the second gets as far as decoding and fails there. The answers are served in order, so
// the two calls must keep this sequence.
TEST_F(ServiceMutationTest, PreviewAnswersWithoutAUsablePreviewAreRefused) {
  sign_in_as();
  cloud.on_sequence("POST", S + "/preview/sync",
                    {Reply::json(200, {{"other", 1}}), Reply::json(200, {{"preview", nullptr}})});
  auto missing = service->preview_sync("acme", "s1", {"r-1", std::nullopt});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code(), "KVR-CLOUD-0510");
  EXPECT_EQ(missing.error().what_happened(), "the sharing service answered without a mutation preview");
  auto null = service->preview_sync("acme", "s1", {"r-1", std::nullopt});
  ASSERT_FALSE(null);
  // Only the start is compared, because the text after the colon describes the decoding failure
  // itself.
  EXPECT_TRUE(null.error().what_happened().starts_with(
      "the sharing service answered with something that is not a share mutation preview: "))
      << null.error().what_happened();
}

// A success status is not enough: with no body there is no operation to decode, so the call must
// fail instead of returning an empty operation.
TEST_F(ServiceMutationTest, AnEmptyAnswerIsNotAShareOperation) {
  sign_in_as();
  cloud.on("POST", S + "/revoke", [](const SeenRequest&) { return Reply{204, "", "application/json", {}}; });
  auto revoked = service->revoke("acme", "s1", {"r-1", std::string("pv-1")});
  ASSERT_FALSE(revoked);
  EXPECT_TRUE(revoked.error().what_happened().starts_with(
      "the sharing service answered with something that is not a share operation: "));
}

// The first answer is valid JSON of the wrong shape and must give an error labelled as a recipient
// access token. The second leaves out expiresAt, which is accepted and becomes an unset expiry.
TEST_F(ServiceMutationTest, AMintedTokenThatDoesNotDecodeIsNotReturned) {
  sign_in_as();
  cloud.on_sequence("POST", "/v1/received-shares/g-1/tokens",
                    {Reply::json(200, Json::array({1})),
                     Reply::json(200, {{"tokenId", "t-1"}, {"token", "secret"}, {"label", "l"}, {"createdAt", "t"}})});
  st::ShareAccessTokenMintRequest mint{"r-1", "l", std::nullopt, std::string("pv-1")};
  auto bad = service->mint_received_token("g-1", mint);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().what_happened().starts_with(
      "the sharing service answered with something that is not a new recipient access token: "));
  auto good = service->mint_received_token("g-1", mint);
  ASSERT_TRUE(good) << good.error().debug_string();
  EXPECT_EQ(good->token, "secret");
  EXPECT_FALSE(good->expires_at);
}

// An error answer keeps its meaning on the way up: the code stays the code, the summary becomes
// what_happened, and the details are passed on as JSON.
TEST_F(ServiceMutationTest, TheServiceEnvelopeReachesTheCaller) {
  sign_in_as();
  cloud.on("POST", S + "/revoke", [](const SeenRequest&) {
    return Reply::json(409, {{"code", "KVR-SHARE-0409"}, {"summary", "Another change won."}, {"details", {{"x", 1}}}});
  });
  auto revoked = service->revoke("acme", "s1", {"r-1", std::string("pv-1")});
  ASSERT_FALSE(revoked);
  EXPECT_EQ(revoked.error().code(), "KVR-SHARE-0409");
  EXPECT_EQ(revoked.error().what_happened(), "Another change won.");
  // Details are optional on an error, so their presence is asserted before they are dereferenced.
  ASSERT_TRUE(revoked.error().details());
  EXPECT_EQ((*revoked.error().details())["x"], 1);
}

}  // namespace
}  // namespace share_test
