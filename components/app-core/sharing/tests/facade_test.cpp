// The sharing facade: which calls are emergency stops and what the check
// refuses, the steps of a repository's share listing, the catalogue check of
// a source-authority start and the local reads over a real repository.

#include <functional>

#include "sharing_fixture.hpp"

namespace sharing_test {
namespace {

using app_core::sharing::is_emergency_stop;
using app_core::sharing::SharingFacade;
namespace types = share_engine::types;

// The service stubs and the expected paths are both built from this prefix, so the facade calls in
// these tests must pass "acme" and "s1" to reach a stubbed route.
const std::string S = "/v1/organizations/acme/shares/s1";

// ---- which calls stop sharing --------------------------------------------------------

TEST(EmergencyStopRule, GrantChangesThatOnlyPauseOrRevoke) {
  struct Case {
    Json request;
    bool stop;
  };
  // A row is a stop when revoke or pause comes with no other change. A null role reads the same as
  // an absent one, so that row stays true. A null expiresAt is different: it still counts as a
  // change to the grant, so a pause that carries it is expected to be false, just like one with a
  // date.
  const std::vector<Case> cases{
      {{{"action", "revoke"}}, true},
      {{{"action", "pause"}}, true},
      {{{"action", "revoke"}, {"role", nullptr}}, true},
      {{{"action", "revoke"}, {"role", "read"}}, false},
      {{{"action", "pause"}, {"expiresAt", nullptr}}, false},
      {{{"action", "pause"}, {"expiresAt", "2027-01-01T00:00:00Z"}}, false},
      {{{"action", "resume"}}, false},
      {{{"role", "write"}}, false},
      {{{"action", nullptr}}, false},
  };
  for (const auto& c : cases) {
    Json json = c.request;
    // Both ids are added to each row here, so the table shows just the fields that decide the
    // answer. The rows expected to be true also prove that the ids themselves do not count as
    // changes.
    json["requestId"] = "r1";
    json["grantId"] = "g1";
    EXPECT_EQ(is_emergency_stop(request_from<st::ShareGrantUpdate>(json)), c.stop) << json.dump();
  }
}

TEST(EmergencyStopRule, SettingsChangesThatOnlyPause) {
  struct Case {
    Json request;
    bool stop;
  };
  // A preview id may accompany a pause without turning it into an ordinary change, since it names
  // a confirmation and not a setting. Null name and ciConsentId count as absent. A real value in
  // one of the settings beside the pause makes the row false, even "read-only", which might look
  // like a further restriction.
  const std::vector<Case> cases{
      {{{"action", "pause"}}, true},
      {{{"action", "pause"}, {"mutationPreviewId", "pv-1"}}, true},
      {{{"action", "pause"}, {"name", nullptr}, {"ciConsentId", nullptr}}, true},
      {{{"action", "pause"}, {"name", "New"}}, false},
      {{{"action", "pause"}, {"mode", "read-only"}}, false},
      {{{"action", "pause"}, {"sourceAuthorityEvidenceId", "ev-1"}}, false},
      {{{"action", "pause"}, {"ciConsentId", "ci-1"}}, false},
      {{{"action", "pause"}, {"recipientPushTarget", "pull-request"}}, false},
      {{{"action", "resume"}}, false},
      {{{"name", "New"}}, false},
  };
  for (const auto& c : cases) {
    Json json = c.request;
    json["requestId"] = "r1";
    // The dumped JSON identifies the failing row, because the loop gives the rows no names.
    EXPECT_EQ(is_emergency_stop(request_from<st::ShareSettingsUpdate>(json)), c.stop) << json.dump();
  }
}

// ---- the emergency-stop check ------------------------------------------------------------

using StopCall = std::function<git_domain::Status(const SharingFacade&, const std::string& org)>;

// The stop calls return results of different types. Dropping the value and keeping the error gives
// them one signature, so a single loop can run them all.
template <class R>
git_domain::Status status_of(const git_domain::Result<R>& result) {
  if (result) return {};
  return std::unexpected(result.error());
}

// The name is printed with each assertion, as the calls otherwise look alike inside the loops.
struct StopCase {
  std::string name;
  StopCall call;
};

// Lists the preview and the confirmed form of five operations: delete, revoke, branch removal,
// grant update and settings update. The first three are stops whatever their request says. The
// last two are stops only because of the fields sent, so their requests must keep satisfying
// is_emergency_stop, or the loops below would test the ordinary path.
std::vector<StopCase> stop_calls() {
  const Json identity{{"requestId", "r1"}};
  const Json confirmed{{"requestId", "r1"}, {"mutationPreviewId", "pv-1"}};
  // Only the action is set. Adding a role here, for example, would make this an ordinary grant
  // change that skips the check.
  const Json grant_revoke{{"requestId", "r1"}, {"grantId", "g1"}, {"action", "revoke"}};
  const Json pause{{"requestId", "r1"}, {"action", "pause"}};
  // The lambdas capture by copy because they outlive this function, and references to the local
  // JSON values would dangle once it returns.
  return {
      {"share_preview_delete",
       [=](const SharingFacade& f, const std::string& org) {
         return status_of(f.share_preview_delete(org, "s1", request_from<st::ShareDeleteRequest>(identity)));
       }},
      {"share_delete",
       [=](const SharingFacade& f, const std::string& org) {
         return status_of(f.share_delete(org, "s1", request_from<st::ShareDeleteRequest>(confirmed)));
       }},
      {"share_preview_revoke",
       [=](const SharingFacade& f, const std::string& org) {
         return status_of(f.share_preview_revoke(org, "s1", request_from<st::ShareRevokeRequest>(identity)));
       }},
      {"share_revoke",
       [=](const SharingFacade& f, const std::string& org) {
         return status_of(f.share_revoke(org, "s1", request_from<st::ShareRevokeRequest>(confirmed)));
       }},
      {"share_preview_branch_remove",
       [=](const SharingFacade& f, const std::string& org) {
         return status_of(
             f.share_preview_branch_remove(org, "s1", "b1", request_from<st::ShareBranchRemoveRequest>(identity)));
       }},
      {"share_branch_remove",
       [=](const SharingFacade& f, const std::string& org) {
         return status_of(
             f.share_branch_remove(org, "s1", "b1", request_from<st::ShareBranchRemoveRequest>(confirmed)));
       }},
      {"share_preview_grant_update",
       [=](const SharingFacade& f, const std::string& org) {
         return status_of(f.share_preview_grant_update(org, "s1", request_from<st::ShareGrantUpdate>(grant_revoke)));
       }},
      {"share_grant_update",
       [=](const SharingFacade& f, const std::string& org) {
         // A captured copy is const inside a lambda that is not mutable, so the preview id is
         // added to a fresh copy.
         Json json = grant_revoke;
         json["mutationPreviewId"] = "pv-1";
         return status_of(f.share_grant_update(org, "s1", request_from<st::ShareGrantUpdate>(json)));
       }},
      {"share_preview_settings",
       [=](const SharingFacade& f, const std::string& org) {
         return status_of(f.share_preview_settings(org, "s1", request_from<st::ShareSettingsUpdate>(pause)));
       }},
      {"share_update_settings",
       [=](const SharingFacade& f, const std::string& org) {
         Json json = pause;
         json["mutationPreviewId"] = "pv-1";
         return status_of(f.share_update_settings(org, "s1", request_from<st::ShareSettingsUpdate>(json)));
       }},
  };
}

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class EmergencyStopTest : public SharingFixture {};

TEST_F(EmergencyStopTest, ABlankOrganizationIsRefusedBeforeAnythingElse) {
  // Signed out too: the organisation id is looked at first.
  for (const auto& c : stop_calls()) {
    // The last value is made of a tab, a no-break space and an em space, so a blank test that knew
    // only ASCII whitespace would let it through.
    for (const std::string org : {"", "   ", "\t\u00a0\u2003"}) {
      auto refused = c.call(*facade, org);
      // A fatal assertion is needed here, since the next lines read error(), which is valid only
      // on a failed result.
      ASSERT_FALSE(refused) << c.name;
      EXPECT_EQ(refused.error().code(), "KVR-OPERATION-0002") << c.name;
      EXPECT_EQ(refused.error().what_happened(), "an emergency stop names the organization that owns the share")
          << c.name;
    }
  }
  // This looks at the unfiltered request list, so even a session refresh would fail the test.
  EXPECT_TRUE(cloud.requests().empty());
}

TEST_F(EmergencyStopTest, NobodySignedInIsRefusedWithoutContactingTheService) {
  for (const auto& c : stop_calls()) {
    // The organisation is valid here and the fixture signs nobody in by itself, so the missing
    // session is the one reason left to refuse.
    auto refused = c.call(*facade, "acme");
    ASSERT_FALSE(refused) << c.name;
    EXPECT_EQ(refused.error().code(), "KVR-CLOUD-0401") << c.name;
  }
  EXPECT_TRUE(cloud.requests().empty());
}

TEST_F(EmergencyStopTest, APassedCheckForwardsTheRequestUnchanged) {
  sign_in_as();
  cloud.on("POST", S + "/preview/revoke", [](const SeenRequest&) {
    return Reply::json(200, {{"preview", preview_json("revoke")}});
  });
  cloud.on("POST", S + "/revoke", [](const SeenRequest&) { return Reply::json(200, operation_json("revoke")); });
  auto preview = facade->share_preview_revoke("acme", "s1", request_from<st::ShareRevokeRequest>({{"requestId", "r-7"}}));
  ASSERT_TRUE(preview) << preview.error().debug_string();
  EXPECT_EQ(preview->id, "pv-1");
  // The confirmed call takes its preview id from the first reply, which follows the order a real
  // caller uses: preview, then confirm with the id received.
  auto done = facade->share_revoke(
      "acme", "s1", request_from<st::ShareRevokeRequest>({{"requestId", "r-7"}, {"mutationPreviewId", preview->id}}));
  ASSERT_TRUE(done) << done.error().debug_string();
  EXPECT_EQ(done->id, "op-1");
  // Session refreshes are filtered out, so the two indexes below are the preview and the revoke,
  // in that order.
  auto seen = share_requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].path, S + "/preview/revoke");
  EXPECT_EQ(seen[1].path, S + "/revoke");
  // The caller's request id doubles as the idempotency key, so it must arrive exactly as given.
  EXPECT_EQ(seen[1].header("idempotency-key"), "r-7");
  // Comparing parsed JSON ignores key order but still fails on an extra or missing field.
  EXPECT_EQ(Json::parse(seen[1].body), Json({{"mutationPreviewId", "pv-1"}, {"requestId", "r-7"}}));
}

TEST_F(EmergencyStopTest, OrdinaryChangesSkipTheCheck) {
  // Signed out and with a blank organisation: were the check run, these would
  // fail with its text; forwarded, the service's own checks answer.
  auto with_role = facade->share_grant_update(
      "   ", "s1",
      request_from<st::ShareGrantUpdate>(
          {{"requestId", "r1"}, {"grantId", "g1"}, {"action", "revoke"}, {"role", "read"}, {"mutationPreviewId", "p"}}));
  // The role beside the revoke makes this an ordinary change, so the blank organisation has to be
  // caught further on, by a message that speaks of the organization id.
  ASSERT_FALSE(with_role);
  EXPECT_NE(with_role.error().what_happened(), "an emergency stop names the organization that owns the share");
  EXPECT_NE(with_role.error().what_happened().find("organization id"), std::string::npos)
      << with_role.error().what_happened();

  // The same blank organisation with a settings change: the new name beside the pause is what
  // takes it off the stop path.
  auto renamed = facade->share_preview_settings(
      "   ", "s1", request_from<st::ShareSettingsUpdate>({{"requestId", "r1"}, {"action", "pause"}, {"name", "N"}}));
  ASSERT_FALSE(renamed);
  EXPECT_NE(renamed.error().what_happened(), "an emergency stop names the organization that owns the share");

  auto resumed = facade->share_preview_settings(
      "acme", "s1", request_from<st::ShareSettingsUpdate>({{"requestId", "r1"}, {"action", "resume"}}));
  ASSERT_FALSE(resumed);
  EXPECT_EQ(resumed.error().code(), "KVR-CLOUD-0401");  // the session of the request, not the check
  EXPECT_TRUE(cloud.requests().empty());
}

// ---- listing the shares of a catalogued repository ---------------------------------------

class ShareListTest : public SharingFixture {
 protected:
  // Writing a default Share through the domain's own serialiser yields a reply in the shape the
  // reader expects, without listing the fields by hand. Only the two ids are given values.
  static Json share_json(const std::string& id) {
    st::Share s{};
    s.id = id;
    s.org_id = "acme";
    return Json::parse(git_domain::json::write_text(s));
  }
  void serve_shares() {
    cloud.on("GET", "/v1/organizations/acme/shares",
             [](const SeenRequest&) { return Reply::json(200, {{"shares", {share_json("s1")}}}); });
  }
};

TEST_F(ShareListTest, ListsTheSharesOfTheLinkedSourceAndCachesThem) {
  sign_in_as();
  link(ProviderKind::Github, "https://github.com/", "77");
  serve_shares();
  auto listed = facade->share_list("u-1", "acme", repo_id);
  ASSERT_TRUE(listed) << listed.error().debug_string();
  ASSERT_EQ(listed->size(), 1u);
  auto seen = share_requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target,
            "/v1/organizations/acme/shares?provider=github&instanceOrigin=https%3A%2F%2Fgithub.com"
            "&providerRepositoryId=77");
  // One share was listed, and it must leave exactly one row in the local cache table.
  EXPECT_EQ(count_rows("share_cache"), 1);
}

TEST_F(ShareListTest, AnUncataloguedRepositoryIsRefusedFirst) {
  // Nobody signed in: the catalogue is consulted before the account.
  auto listed = facade->share_list("u-1", "acme", "no-such-repo");
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().code(), "KVR-REPO-DISCOVERY-0001");
  EXPECT_TRUE(cloud.requests().empty());
}

TEST_F(ShareListTest, TheAccountMustBeTheSignedInOneByteForByte) {
  link();
  auto signed_out = facade->share_list("u-1", "acme", repo_id);
  ASSERT_FALSE(signed_out);
  EXPECT_EQ(signed_out.error().code(), "KVR-CLOUD-0401");

  sign_in_as();
  // These differ from "u-1" by letter case, by a trailing space and by a digit, so a comparison
  // that folds case or trims would wrongly accept one of the first two.
  for (const std::string account : {"U-1", "u-1 ", "u-2"}) {
    auto other = facade->share_list(account, "acme", repo_id);
    ASSERT_FALSE(other) << account;
    EXPECT_EQ(other.error().code(), "KVR-OPERATION-0002");
    EXPECT_EQ(other.error().what_happened(),
              "this request names a different Tarnwick account than the one signed in on this computer");
  }
  // Only share requests are counted, because signing in may cause a session refresh.
  EXPECT_TRUE(share_requests().empty());
}

TEST_F(ShareListTest, ARepositoryWithoutACurrentLinkIsRefused) {
  sign_in_as();
  auto unlinked = facade->share_list("u-1", "acme", repo_id);
  ASSERT_FALSE(unlinked);
  EXPECT_EQ(unlinked.error().what_happened(),
            "this repository has no current provider link; relink its source before listing shares");

  link();
  // The stored link stays as it was, but the remote now points to octo/other instead of
  // octo/hello. A link therefore has to agree with the remote as it is now, not merely exist.
  repo.git({"remote", "set-url", "origin", "https://github.com/octo/other.git"});
  auto moved = facade->share_list("u-1", "acme", repo_id);
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().what_happened(),
            "the linked Git remote has changed; review and relink it before provider data is loaded");
  EXPECT_TRUE(share_requests().empty());
}

TEST_F(ShareListTest, OnlyGithubAndGitlabSourcesCanBeListed) {
  sign_in_as();
  // The remote is moved before linking so that link and remote agree. Otherwise the refusal could
  // come from the changed remote and not from the provider kind.
  repo.git({"remote", "set-url", "origin", "https://bitbucket.org/octo/hello.git"});
  link(ProviderKind::Bitbucket, "https://bitbucket.org");
  auto listed = facade->share_list("u-1", "acme", repo_id);
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().what_happened(), "this provider is not supported for Virtual Repository source listing");
  EXPECT_TRUE(share_requests().empty());
}

TEST_F(ShareListTest, TheSourceIdentityAndTheCacheKeyAreChecked) {
  sign_in_as();
  // The slash makes the provider repository id invalid, and the refusal has to come before the id
  // is put into a request.
  link(ProviderKind::Github, "https://github.com", "bad/id");
  auto bad_id = facade->share_list("u-1", "acme", repo_id);
  ASSERT_FALSE(bad_id);
  EXPECT_NE(bad_id.error().what_happened().find("provider repository id"), std::string::npos)
      << bad_id.error().what_happened();

  // Linking again with a valid id leaves the blank organisation as the only thing wrong in the
  // next call.
  link(ProviderKind::Github, "https://github.com", "77");
  auto blank_org = facade->share_list("u-1", "  ", repo_id);
  ASSERT_FALSE(blank_org);
  EXPECT_EQ(blank_org.error().what_happened(),
            "a cached share list is keyed by an explicit organization; an empty one would match rows belonging to "
            "another context");
  EXPECT_TRUE(share_requests().empty());
}

// ---- source authority and the local reads ---------------------------------------------------

TEST_F(SharingFixture, ASourceAuthorityStartNeedsACataloguedRepository) {
  sign_in_as();
  const Json start{{"accountId", "u-1"},
                   {"orgId", "acme"},
                   {"repositoryId", "missing"},
                   {"providerConnectionId", "pc-1"},
                   {"providerRepositoryId", "77"},
                   {"instanceOrigin", "https://github.com"},
                   {"repositoryLinkEvidenceDigest", std::string(64, 'a')},
                   {"mode", "read-only"},
                   {"requestId", "r1"}};
  auto refused = facade->share_source_authority_start(request_from<types::ShareSourceAuthorityStart>(start));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), "KVR-REPO-DISCOVERY-0001");
  EXPECT_TRUE(share_requests().empty());

  // Only the repository id differs from the refused request, so the different outcome is down to
  // the catalogue lookup. No provider link is created in this test, so the start does not depend
  // on one.
  Json known = start;
  known["repositoryId"] = repo_id;
  cloud.on("POST", "/v1/organizations/acme/source-authority-attempts/github", [](const SeenRequest&) {
    return Reply::json(200, {{"attempt",
                              {{"attemptId", "att-1"},
                               {"orgId", "acme"},
                               {"provider", "github"},
                               {"instanceOrigin", "https://github.com"},
                               {"providerRepositoryId", "77"},
                               {"state", "pending"},
                               {"usable", false},
                               {"createdAt", "t"},
                               {"expiresAt", "t"}}}});
  });
  auto started = facade->share_source_authority_start(request_from<types::ShareSourceAuthorityStart>(known));
  // This comes before the check of the result because the failure message there reads the first
  // request, which must exist. A count of one also shows that the refused start sent nothing.
  ASSERT_EQ(share_requests().size(), 1u);
  EXPECT_EQ(share_requests()[0].header("idempotency-key"), "r1");
  ASSERT_TRUE(started) << started.error().debug_string() << " " << share_requests()[0].path;
  EXPECT_EQ(started->attempt_id, "att-1");
}

TEST_F(SharingFixture, TheReviewSnapshotReadsTheRemoteTrackingBranchOfTheCataloguedRepository) {
  const std::string head = repo.commit_file("a.txt", "a\n", "first");
  // Writes the remote-tracking ref directly, so the snapshot finds origin/main without a fetch
  // from the network.
  repo.git({"update-ref", "refs/remotes/origin/main", "HEAD"});
  auto bare = facade->share_source_review_snapshot("acme", repo_id, "origin", "main");
  ASSERT_TRUE(bare) << bare.error().debug_string();
  // The short and the full branch name must resolve to the same branch, and both are reported as
  // refs/heads/main. The other organisation id changes nothing in the result: the repository id
  // selects what is read.
  auto full = facade->share_source_review_snapshot("other-org", repo_id, "origin", "refs/heads/main");
  ASSERT_TRUE(full) << full.error().debug_string();
  EXPECT_EQ(bare->source_branch, "refs/heads/main");
  EXPECT_EQ(full->source_branch, "refs/heads/main");
  EXPECT_EQ(bare->source_oid, head);
  EXPECT_EQ(bare->tree_oid, full->tree_oid);

  auto unknown = facade->share_source_review_snapshot("acme", "missing", "origin", "main");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().code(), "KVR-REPO-DISCOVERY-0001");
  // Nobody signs in during this test, so the snapshots succeed with neither a session nor a
  // request to the service.
  EXPECT_TRUE(cloud.requests().empty());
}

TEST_F(SharingFixture, TreeReadsAreLocalAndTheirListingsCanBeCancelled) {
  const std::string head = repo.commit_file("docs/readme.md", "r\n", "first");
  auto page = facade->share_tree_children(
      "acme", repo_id,
      request_from<types::ShareTreeRequest>({{"sourceOid", head}, {"requestId", "list-1"}, {"rules", Json::array()}}));
  ASSERT_TRUE(page) << page.error().debug_string();
  // The commit holds only docs/readme.md, so the top level has a single entry, the docs folder,
  // and not the file inside it.
  ASSERT_EQ(page->entries.size(), 1u);
  // The listing has already finished, and the second id was never given to one. Cancelling must be
  // harmless in both cases, and the search that follows must still work.
  facade->share_tree_cancel("list-1");
  facade->share_tree_cancel("never-used");

  // The upper-case query has to find readme.md, so the search ignores letter case. It also reaches
  // into the docs folder, unlike the listing above.
  auto found = facade->share_tree_search(
      "acme", repo_id, request_from<types::ShareTreeSearchRequest>({{"sourceOid", head}, {"query", "README"}, {"rules", Json::array()}}));
  ASSERT_TRUE(found) << found.error().debug_string();
  EXPECT_EQ(found->entries.size(), 1u);
  EXPECT_TRUE(cloud.requests().empty());
}

}  // namespace
}  // namespace sharing_test
