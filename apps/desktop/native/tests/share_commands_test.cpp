// The share_ commands behind the real dispatcher, over the real sharing
// facade, sharing service and cloud client (a loopback cloud service), a real
// app.db and a catalogued temporary repository.

#include <chrono>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "../../../../components/app-core/sharing/tests/sharing_fixture.hpp"
#include "fake_host.hpp"
#include "kovra_desktop/dispatcher.hpp"
#include "kovra_desktop/share_commands.hpp"

namespace kovra_desktop_lib::testing {
namespace {

using sharing_test::operation_json;
using sharing_test::preview_json;
using sharing_test::Reply;
using sharing_test::SeenRequest;

// Stands in for the application core: it offers the facade as `sharing()`,
// the way the shell reaches it.
struct CoreWithSharing {
  // Points at a facade owned elsewhere and starts null. sharing() dereferences it unchecked, so it
  // has to be set before a command runs, and the facade must outlive this struct.
  const app_core::sharing::SharingFacade* facade = nullptr;
  [[nodiscard]] const app_core::sharing::SharingFacade& sharing() const { return *facade; }
};

// Path of share s1 in organization acme. Stubbed routes and expected paths are built on it, so it
// has to agree with the orgId and shareId values that the tests pass as arguments.
const std::string S = "/v1/organizations/acme/shares/s1";

// Puts a command table and a dispatcher in front of the facade from the base fixture. The core is
// built for each test but stays unknown to the host until register_core() runs, which lets a test
// observe the state before that.
class ShareCommandsTest : public sharing_test::SharingFixture {
 protected:
  ShareCommandsTest() : pool_(2) {}

  void SetUp() override {
    // Has to come before the core is built below, because that step copies the raw facade pointer
    // held by the base fixture.
    SharingFixture::SetUp();
    table_ = std::make_shared<CommandTable>();
    // The template argument is the type under which the commands look for their state, so it must
    // be the same type that register_core() hands to the host.
    register_share_commands(*table_, sharing_through<CoreWithSharing>());
    dispatcher_ = std::make_unique<Dispatcher>(table_, host_, pool_);
    core_ = std::make_shared<CoreWithSharing>(CoreWithSharing{facade.get()});
  }

  void register_core() { host_.state().manage(core_); }

  // Turns the dispatcher's callback into a blocking call: the arguments are serialized, the
  // callback fulfils a promise, and the test thread waits on its future. After 30 seconds without
  // an answer the test is marked failed and a default Answer comes back.
  Answer call(const std::string& name, const nlohmann::json& args = nlohmann::json::object()) {
    // Shared with the callback, so an answer that arrives after the timeout still finds a live
    // promise even though this function has returned.
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    // A promise accepts one value; a second answer to the same call would make set_value throw.
    dispatcher_->handle(CommandCall{name, args.dump(), [promise](Answer a) { promise->set_value(std::move(a)); }});
    if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      // ADD_FAILURE records the failure and carries on. FAIL would not compile here, since it
      // returns without a value.
      ADD_FAILURE() << name << " was not answered";
      return {};
    }
    return future.get();
  }

  // The host and the pool are declared ahead of the dispatcher that is built from them. Members
  // are destroyed in reverse order, so the dispatcher goes first.
  FakeHost host_;
  TaskPool pool_;
  std::shared_ptr<CommandTable> table_;
  std::unique_ptr<Dispatcher> dispatcher_;
  std::shared_ptr<CoreWithSharing> core_;
};

// Compares the whole set of names, so a command that is added, dropped or renamed fails the test
// until the list is brought into line.
TEST_F(ShareCommandsTest, EveryShareCommandIsRegisteredAsynchronouslyUnderItsName) {
  const std::set<std::string> expected{
      "share_organizations", "share_organization_create", "share_organization_get", "share_list", "share_get",
      "share_get_operation", "share_audit_page",
      "share_preview_create", "share_create", "share_preview_rules", "share_update_rules", "share_preview_settings",
      "share_update_settings", "share_preview_revoke", "share_revoke", "share_preview_delete", "share_delete",
      "share_preview_sync", "share_sync_now",
      "share_preview_grant_add", "share_grant_add", "share_preview_grant_update", "share_grant_update",
      "share_preview_invite_resend", "share_invite_resend",
      "share_received_list", "share_preview_invitation_accept", "share_invitation_accept",
      "share_preview_received_token_mint", "share_received_token_mint", "share_preview_received_token_revoke",
      "share_received_token_revoke",
      "share_preview_branch_add", "share_branch_add", "share_preview_branch_remove", "share_branch_remove",
      "share_preview_delivery_retry", "share_delivery_retry", "share_preview_finding_acknowledge",
      "share_finding_acknowledge",
      "share_tree_children", "share_tree_cancel", "share_tree_search", "share_preview_manifest",
      "share_source_review_snapshot", "share_source_authority_start", "share_source_authority_status",
      "share_source_authority_cancel", "share_source_review"};
  // Guards the list itself: a name typed twice collapses in the set and brings the size below 49.
  ASSERT_EQ(expected.size(), 49u);
  const auto names = table_->names();
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), expected);
  for (const auto& name : expected) {
    const auto* entry = table_->find(name);
    // Stops the test on a null entry, because the next line dereferences it.
    ASSERT_NE(entry, nullptr) << name;
    EXPECT_EQ(entry->kind, CommandKind::Asynchronous) << name;
  }
}

TEST_F(ShareCommandsTest, WithoutACoreTheCallIsRefusedBeforeItsArgumentsAreRead) {
  // The empty object lacks both orgId and shareId. An answer about a missing key would therefore
  // show that the arguments were read before the state was looked up.
  const Answer answer = call("share_get", nlohmann::json::object());
  EXPECT_EQ(answer, frame::missing_state("share_get"));
  EXPECT_TRUE(cloud.requests().empty());
}

// The core is registered and a session exists, so decoding is the step left to refuse these calls.
TEST_F(ShareCommandsTest, ArgumentsThatCannotBeDecodedAreRefusedByTheBridge) {
  register_core();
  sign_in_as();
  struct Case {
    std::string command;
    nlohmann::json args;
    std::string key;
    // May be empty, in which case the check on it passes for every message, because find("")
    // returns 0. Cases use that when just the key named in the message matters.
    std::string reason_part;
  };
  // A complete body, so that the share_branch_remove case fails on its absent branchId and not on
  // its request.
  const nlohmann::json revoke{{"requestId", "r1"}};
  // Covers absent keys, wrong types, an explicit null and faults inside the nested request. For a
  // nested fault the message names the outer key: a request without requestId is reported as
  // `request`, with requestId appearing in the reason after the colon.
  const std::vector<Case> cases{
      {"share_get", {{"orgId", "acme"}}, "shareId", "missing required key shareId"},
      {"share_get", {{"orgId", 5}, {"shareId", "s1"}}, "orgId", ""},
      {"share_get", {{"orgId", nullptr}, {"shareId", "s1"}}, "orgId", ""},
      {"share_revoke", {{"orgId", "acme"}, {"shareId", "s1"}}, "request", "missing required key request"},
      {"share_revoke", {{"orgId", "acme"}, {"shareId", "s1"}, {"request", nlohmann::json::object()}}, "request", "requestId"},
      {"share_revoke", {{"orgId", "acme"}, {"shareId", "s1"}, {"request", "r1"}}, "request", ""},
      {"share_grant_update",
       {{"orgId", "acme"}, {"shareId", "s1"}, {"request", {{"requestId", "r1"}, {"grantId", "g"}, {"action", "stop"}}}},
       "request", "stop"},
      {"share_branch_remove", {{"orgId", "acme"}, {"shareId", "s1"}, {"request", revoke}}, "branchId", "branchId"},
      {"share_list", {{"accountId", "u-1"}, {"repoId", repo_id}}, "orgId", "orgId"},
  };
  for (const auto& c : cases) {
    const Answer answer = call(c.command, c.args);
    ASSERT_FALSE(answer.success) << c.command << " " << c.args.dump();
    const nlohmann::json text = nlohmann::json::parse(answer.json);
    // A decoding refusal is a bare JSON string, while a refusal by the facade is an object with a
    // code, as the next test shows. Callers can tell the two apart by this shape.
    ASSERT_TRUE(text.is_string()) << answer.json;
    const std::string message = text.get<std::string>();
    EXPECT_TRUE(message.starts_with("invalid args `" + c.key + "` for command `" + c.command + "`: ")) << message;
    EXPECT_NE(message.find(c.reason_part), std::string::npos) << message;
  }
  EXPECT_TRUE(share_requests().empty());
}

TEST_F(ShareCommandsTest, AFacadeRefusalIsAnsweredWithTheErrorJson) {
  register_core();
  // Three blanks are a valid string, so orgId passes decoding and is refused further in, as an
  // organization that was not named.
  const Answer answer =
      call("share_delete", {{"orgId", "   "}, {"shareId", "s1"}, {"request", {{"requestId", "r1"}}}});
  ASSERT_FALSE(answer.success);
  const nlohmann::json error = nlohmann::json::parse(answer.json);
  ASSERT_TRUE(error.is_object()) << answer.json;
  EXPECT_EQ(error.at("code"), "KVR-OPERATION-0002");
  for (const char* key : {"code", "summary", "whatHappened", "whatRemainsSafe", "recommendedAction"}) {
    EXPECT_TRUE(error.contains(key)) << key;
  }
  EXPECT_EQ(error.at("whatHappened"), "an emergency stop names the organization that owns the share");

  // These arguments are complete, but the test never signs in, so the refusal is about the
  // session. The request log must stay empty after both calls.
  const Answer signed_out = call("share_revoke", {{"orgId", "acme"}, {"shareId", "s1"},
                                                  {"request", {{"requestId", "r1"}, {"mutationPreviewId", "pv-1"}}}});
  ASSERT_FALSE(signed_out.success);
  EXPECT_EQ(nlohmann::json::parse(signed_out.json).at("code"), "KVR-CLOUD-0401");
  EXPECT_TRUE(cloud.requests().empty());
}

// Follows one change through both steps: the preview is posted, its id is copied into the same
// body, and the mutation is sent with it. The requestId has to reach the cloud as the same
// idempotency key both times.
TEST_F(ShareCommandsTest, APreviewThenTheMutationThatNamesItCarryTheSameRequestId) {
  register_core();
  sign_in_as();
  nlohmann::json preview = preview_json("settings");
  preview["shareId"] = "s1";
  // The largest unsigned 32-bit value. It has to come back in the answer digit for digit, which a
  // signed 32-bit field could not manage.
  preview["expectedRulesGeneration"] = 4294967295u;
  // A field the answer does not carry: the exact text expected below has no trace of it.
  preview["extra"] = "dropped";
  // The lambda takes its own copy of preview, so the edits above must be finished before this
  // line; later ones would not be served.
  cloud.on("POST", S + "/preview/settings", [=](const SeenRequest&) { return Reply::json(200, {{"preview", preview}}); });
  cloud.on("PATCH", S, [](const SeenRequest&) { return Reply::json(200, operation_json("settings")); });

  const nlohmann::json change{{"requestId", "req-42"}, {"action", "pause"}};
  const Answer previewed = call("share_preview_settings", {{"orgId", "acme"}, {"shareId", "s1"}, {"request", change}});
  ASSERT_TRUE(previewed.success) << previewed.json;
  // Compares raw text instead of parsed JSON, which also pins the key order and the explicit nulls
  // for absent values.
  EXPECT_EQ(previewed.json,
            R"({"id":"pv-1","orgId":"acme","shareId":"s1","action":"settings","risk":"caution","requestDigest":"rd",)"
            R"("impactDigest":"id","expectedSourceOid":null,"expectedRulesGeneration":4294967295,)"
            R"("expectedPolicyGeneration":null,"expectedAuthorizationGeneration":null,"expectedBackendGeneration":null,)"
            R"("expectedSourceAuthorityGeneration":null,"subjectDigest":null,"issuedAt":"t1","expiresAt":"t2"})");

  // Starting from a copy of the previewed body keeps requestId and action identical; the preview
  // id is the one addition.
  nlohmann::json confirmed = change;
  confirmed["mutationPreviewId"] = nlohmann::json::parse(previewed.json).at("id");
  const Answer done = call("share_update_settings", {{"orgId", "acme"}, {"shareId", "s1"}, {"request", confirmed}});
  ASSERT_TRUE(done.success) << done.json;
  EXPECT_EQ(done.json,
            R"({"id":"op-1","orgId":"acme","shareId":null,"kind":"settings","state":"pending","resultCode":null,)"
            R"("errorCode":null,"createdAt":"t","updatedAt":"t","completedAt":null})");

  const auto seen = share_requests();
  // Must hold before seen[0] and seen[1] are read, since indexing past the end is undefined.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].path, S + "/preview/settings");
  EXPECT_EQ(seen[0].header("idempotency-key"), "req-42");
  // The preview goes out without a mutationPreviewId key at all, not with a null one.
  EXPECT_FALSE(nlohmann::json::parse(seen[0].body).contains("mutationPreviewId"));
  EXPECT_EQ(seen[1].method, "PATCH");
  EXPECT_EQ(seen[1].path, S);
  EXPECT_EQ(seen[1].header("idempotency-key"), "req-42");
  EXPECT_EQ(nlohmann::json::parse(seen[1].body).at("mutationPreviewId"), "pv-1");
}

// Where a case takes two identifiers of its own they have different values, so swapping them
// changes the path. With g-5 and t-6 the expected path is
// /v1/received-shares/g-5/tokens/t-6/preview, and exchanged arguments would miss it.
TEST_F(ShareCommandsTest, EachIdentifierArgumentLandsInItsPlaceOfTheRequestPath) {
  register_core();
  sign_in_as();
  struct Case {
    std::string command;
    nlohmann::json args;
    std::string method;
    std::string path;
    nlohmann::json answer;
  };
  const nlohmann::json fresh{{"requestId", "r1"}};
  const nlohmann::json pv{{"preview", preview_json()}};
  const std::vector<Case> cases{
      {"share_get_operation", {{"orgId", "acme"}, {"shareId", "s1"}, {"operationId", "op-9"}}, "GET",
       S + "/operations/op-9", operation_json()},
      {"share_preview_invite_resend", {{"orgId", "acme"}, {"shareId", "s1"}, {"grantId", "g-3"}, {"request", fresh}},
       "POST", S + "/grants/g-3/resend-invite/preview", pv},
      {"share_preview_branch_remove", {{"orgId", "acme"}, {"shareId", "s1"}, {"branchId", "b-4"}, {"request", fresh}},
       "POST", S + "/branches/b-4/preview", pv},
      {"share_preview_received_token_revoke", {{"grantId", "g-5"}, {"tokenId", "t-6"}, {"request", fresh}}, "POST",
       "/v1/received-shares/g-5/tokens/t-6/preview", pv},
      {"share_preview_received_token_mint",
       {{"grantId", "g-7"}, {"request", {{"requestId", "r1"}, {"label", "laptop"}}}}, "POST",
       "/v1/received-shares/g-7/tokens/preview", pv},
  };
  for (const auto& c : cases) {
    // Empties the log so that the single request found below belongs to this case.
    cloud.clear_requests();
    cloud.on(c.method, c.path, [answer = c.answer](const SeenRequest&) { return Reply::json(200, answer); });
    const Answer answer = call(c.command, c.args);
    EXPECT_TRUE(answer.success) << c.command << ": " << answer.json;
    const auto seen = share_requests();
    ASSERT_EQ(seen.size(), 1u) << c.command;
    EXPECT_EQ(seen[0].method, c.method) << c.command;
    EXPECT_EQ(seen[0].path, c.path) << c.command;
  }
}

TEST_F(ShareCommandsTest, TheAuditPageCursorIsOptional) {
  register_core();
  sign_in_as();
  cloud.on("GET", S + "/audit", [](const SeenRequest&) { return Reply::json(200, {{"entries", nlohmann::json::array()}}); });
  // A cursor left out and a cursor of null have to behave alike.
  for (const nlohmann::json& args : {nlohmann::json{{"orgId", "acme"}, {"shareId", "s1"}},
                           nlohmann::json{{"orgId", "acme"}, {"shareId", "s1"}, {"cursor", nullptr}}}) {
    const Answer page = call("share_audit_page", args);
    ASSERT_TRUE(page.success) << page.json;
    EXPECT_EQ(page.json, R"({"entries":[],"nextCursor":null})");
  }
  // Checks the target against the bare path, so a query with an empty or null cursor would fail
  // here.
  for (const auto& r : share_requests()) EXPECT_EQ(r.target, S + "/audit");

  // An empty string counts as a given cursor, not as an absent one, and its length of 0 is below
  // the minimum of 1.
  const Answer empty = call("share_audit_page", {{"orgId", "acme"}, {"shareId", "s1"}, {"cursor", ""}});
  ASSERT_FALSE(empty.success);
  EXPECT_EQ(nlohmann::json::parse(empty.json).at("whatHappened"), "the audit cursor must be between 1 and 512 characters");
}

TEST_F(ShareCommandsTest, LocalTreeCommandsAnswerWithoutTheCloud) {
  register_core();
  const std::string head = repo.commit_file("src/main.c", "int main;\n", "first");
  // Cancelling a request id that was never started is no error and answers null.
  const Answer cancelled = call("share_tree_cancel", {{"requestId", "never-used"}});
  EXPECT_EQ(cancelled, Answer::null());

  // "main" would resolve to a commit, but a branch can move between two reads, so a name is
  // refused where an object id is required.
  const Answer branch_name = call("share_tree_children", {{"orgId", "acme"},
                                                          {"repoId", repo_id},
                                                          {"request", {{"sourceOid", "main"}, {"requestId", "l1"}}}});
  ASSERT_FALSE(branch_name.success);
  EXPECT_EQ(nlohmann::json::parse(branch_name.json).at("whatHappened"),
            "a tree read has to name an object id, so it stays pinned to one reviewed snapshot");

  // The same read with the commit id succeeds. Its one entry is the top level of the tree, where
  // src/main.c shows up as the folder src.
  const Answer page = call("share_tree_children",
                           {{"orgId", "acme"}, {"repoId", repo_id}, {"request", {{"sourceOid", head}, {"requestId", "l1"}}}});
  ASSERT_TRUE(page.success) << page.json;
  const nlohmann::json listed = nlohmann::json::parse(page.json);
  ASSERT_EQ(listed.at("entries").size(), 1u);
  EXPECT_TRUE(listed.at("nextCursor").is_null());

  // Writes the remote-tracking ref by hand, so the snapshot can find origin's main branch without
  // a fetch. The snapshot then has to report this same commit.
  repo.git({"update-ref", "refs/remotes/origin/main", head});
  const Answer snapshot = call("share_source_review_snapshot", {{"orgId", "acme"},
                                                                {"repoId", repo_id},
                                                                {"remoteName", "origin"},
                                                                {"sourceBranch", "refs/heads/main"}});
  ASSERT_TRUE(snapshot.success) << snapshot.json;
  const nlohmann::json read = nlohmann::json::parse(snapshot.json);
  EXPECT_EQ(read.at("sourceBranch"), "refs/heads/main");
  EXPECT_EQ(read.at("sourceOid"), head);
  EXPECT_TRUE(cloud.requests().empty());
}

}  // namespace
}  // namespace kovra_desktop_lib::testing
