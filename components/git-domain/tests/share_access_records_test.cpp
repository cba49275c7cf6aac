// The share access records read from the sharing service and relayed to the
// interface: received shares, grants, findings, contributions, organisations,
// source-authority attempts, opaque shares and authorisation propagation.

#include <gtest/gtest.h>

#include <string>

#include "git_domain/sharing/authorization_propagation.hpp"
#include "git_domain/sharing/opaque_share.hpp"
#include "git_domain/sharing/received_share.hpp"
#include "git_domain/sharing/share_findings.hpp"
#include "git_domain/sharing/share_grant.hpp"
#include "git_domain/sharing/share_organization.hpp"
#include "git_domain/sharing/source_authority.hpp"
#include "share_test_support.hpp"

namespace {

using namespace git_domain::sharing_types;
using git_domain::json::write_text;
using share_test::erase;
using share_test::erase_in;
using share_test::run_edits;
using share_test::set;
using share_test::set_in;
using share_test::Value;

// ---- received shares ------------------------------------------------------------------

const std::string kToken =
    R"({"id":"tok_1","label":"laptop","createdAt":"c","lastUsedAt":null,"expiresAt":"e","revokedAt":null})";
// The state here is free text, not a fixed set of names: a row below empties it and still expects
// a successful read.
const std::string kReceivedBranch =
    R"({"branch":"fix","state":"rejected","pushedAt":"p","updatedAt":"u","reasonCode":"KVR-SHARE-INTEGRATION-PUSHED-TO-SOURCE","providerPrUrl":null})";
// Built from the two strings above while the program starts. Constants in one source file are
// initialised in the order they are defined, so kToken and kReceivedBranch must stay ahead of this
// one, or it would join strings that are not yet constructed.
const std::string kReceived =
    R"({"shareId":"shr_1","grantId":"g1","orgId":"org_1","name":"Docs","slug":"docs","cloneUrl":"https://s/x.git",)"
    R"("defaultBranch":"main","mode":"pr-bridge","recipientPushTarget":"direct","shareStatus":"active","serving":true,)"
    R"("role":"write","grantStatus":"active","expiresAt":null,"expired":false,"grantedAt":"g","lastAccessAt":null,)"
    R"("tokens":[)" + kToken + R"(],"integration":{"branches":[)" + kReceivedBranch + "]}}";

TEST(ReceivedShareRecord, GoldenRoundTripAndList) {
  share_test::expect_round_trip<ReceivedShare>(kReceived);
  share_test::expect_round_trip<std::vector<ReceivedShare>>("[]");
  auto list = share_test::read<std::vector<ReceivedShare>>("[" + kReceived + "," + kReceived + "]");
  ASSERT_TRUE(list);
  // The output must match the joined input byte for byte. The constants therefore have to keep the
  // writer's key order, contain no spaces between tokens and spell out null fields, since the
  // writer puts those out instead of leaving them off.
  EXPECT_EQ(write_text(*list), "[" + kReceived + "," + kReceived + "]");
  // One bad element fails the whole list. The good share in front of it is not returned as a
  // partial result.
  EXPECT_FALSE((share_test::read<std::vector<ReceivedShare>>("[" + kReceived + ",{}]")));
}

TEST(ReceivedShareRecord, ReadingRules) {
  // Rows give a label, an edit to the golden record and the expected outcome, either ok or the
  // exact error text, and in some rows a piece of the output to look for. A missing key and a null
  // key are different cases: without recipientPushTarget the record reads as pull-request, but a
  // null there is an error. The golden value is direct, so the default cannot be mistaken for the
  // original.
  run_edits<ReceivedShare>(kReceived, {
      {"push target defaults", erase("recipientPushTarget"), "ok", R"("recipientPushTarget":"pull-request")"},
      {"push target null", set("recipientPushTarget", nullptr), "invalid type: null, expected string or map"},
      {"no expiry nor last access", [](Value& v) { v.erase("expiresAt"); v.erase("lastAccessAt"); }, "ok",
       R"("expiresAt":null,"expired":false,"grantedAt":"g","lastAccessAt":null)"},
      {"no tokens", erase("tokens"), "missing field `tokens`"},
      {"tokens null", set("tokens", nullptr), "invalid type: null, expected a sequence"},
      {"empty tokens", set("tokens", Value::array()), "ok", R"("tokens":[])"},
      {"no integration", erase("integration"), "missing field `integration`"},
      {"integration empty", set("integration", Value::object()), "missing field `branches`"},
      {"integration branches null", set_in("integration", "branches", nullptr), "invalid type: null, expected a sequence"},
      {"serving as a string", set("serving", "true"), "invalid type: string \"true\", expected a boolean"},
      {"no grantedAt", erase("grantedAt"), "missing field `grantedAt`"},
      {"grant status outside", set("grantStatus", "pending"),
       "unknown variant `pending`, expected one of `invited`, `active`, `paused`, `revoked`, `expired`"},
      {"branch without pushedAt", [](Value& v) { v["integration"]["branches"][0].erase("pushedAt"); },
       "missing field `pushedAt`"},
      {"branch state empty", [](Value& v) { v["integration"]["branches"][0]["state"] = ""; }, "ok", R"("state":"")"},
      {"branch without optional keys", [](Value& v) { v["integration"]["branches"][0].erase("reasonCode"); }, "ok",
       R"("reasonCode":null,"providerPrUrl":null)"},
      {"token secret dropped", [](Value& v) { v["tokens"][0]["token"] = "secret-value"; }, "ok"},
  });
  // Repeats the edit of the last row, because that row only states that reading succeeds. Here the
  // written text is searched as well, to show that a token secret in the input does not reach the
  // output.
  Value with_secret = Value::parse(kReceived);
  with_secret["tokens"][0]["token"] = "secret-value";
  auto r = git_domain::json::read_value<ReceivedShare>(with_secret);
  ASSERT_TRUE(r);
  EXPECT_EQ(write_text(*r).find("secret-value"), std::string::npos);

  // A record may also come as an array of its values in field order. That is why an empty array
  // fails on its length and not on its type.
  EXPECT_EQ(share_test::outcome<ReceivedShareIntegration>(Value::parse("[]")),
            "invalid length 0, expected struct ReceivedShareIntegration with 1 element");
  // Five values for six fields: the null for reasonCode is present, but the position for
  // providerPrUrl is not, and the array form needs all six.
  EXPECT_EQ(share_test::outcome<ReceivedShareBranch>(Value::parse(R"(["b","s","p","u",null])")),
            "invalid length 5, expected struct ReceivedShareBranch with 6 elements");
  EXPECT_EQ(share_test::outcome<ReceivedShare>(Value("x")), "invalid type: string \"x\", expected struct ReceivedShare");
}

// ---- grants -----------------------------------------------------------------------------

const std::string kGrant =
    R"({"id":"g1","shareId":"shr_1","recipient":{"userId":"u1","email":"a@example.com","displayName":"Ada"},)"
    R"("role":"write","status":"paused","expiresAt":"e","createdBy":"acct_1","createdAt":"c","revokedAt":null,)"
    R"("lastAccessAt":"l","tokens":[)" + kToken + "]}";

TEST(ShareGrantRecord, GoldenAndReadingRules) {
  share_test::expect_round_trip<ShareGrant>(kGrant);
  // Within the recipient, userId may be missing and is then written as null, while email must be a
  // string. Enum names are matched by exact case, so Read is refused. A name may also come as an
  // object with that single key and a null value: {"read":null} reads as read and is written back
  // as the plain string.
  run_edits<ShareGrant>(kGrant, {
      {"no tokens", erase("tokens"), "missing field `tokens`"},
      {"tokens null", set("tokens", nullptr), "invalid type: null, expected a sequence"},
      {"no optional times", [](Value& v) { for (auto k : {"expiresAt", "revokedAt", "lastAccessAt"}) v.erase(k); }, "ok",
       R"("expiresAt":null,"createdBy")"},
      {"recipient email null", set_in("recipient", "email", nullptr), "invalid type: null, expected a string"},
      {"recipient without userId", erase_in("recipient", "userId"), "ok", R"("recipient":{"userId":null,)"},
      {"recipient null", set("recipient", nullptr), "invalid type: null, expected struct ShareGrantRecipient"},
      {"role letter case", set("role", "Read"), "unknown variant `Read`, expected `read` or `write`"},
      {"role object form", set("role", Value::parse(R"({"read":null})")), "ok", R"("role":"read")"},
      {"status outside", set("status", "deleted"),
       "unknown variant `deleted`, expected one of `invited`, `active`, `paused`, `revoked`, `expired`"},
      {"extra key", set("note", "x"), "ok"},
  });
  // Runs through the five names listed in the error text for an unknown status, so a new status
  // needs adding in both places. The golden record is parsed afresh in each round, and the status
  // is streamed into the assertion to tell which round failed.
  for (const char* status : {"invited", "active", "paused", "revoked", "expired"}) {
    Value v = Value::parse(kGrant);
    v["status"] = status;
    auto g = git_domain::json::read_value<ShareGrant>(v);
    ASSERT_TRUE(g) << status;
    EXPECT_NE(write_text(*g).find(std::string("\"status\":\"") + status + "\""), std::string::npos);
  }
  // The count in the message is the number of fields in the record, so adding a field to one of
  // these structs changes the expected text here as well as the golden string.
  EXPECT_EQ(share_test::outcome<ShareGrant>(Value::parse(R"(["g1"])")),
            "invalid length 1, expected struct ShareGrant with 11 elements");
  EXPECT_EQ(share_test::outcome<ShareGrantToken>(Value::parse(R"(["t","l","c"])")),
            "invalid length 3, expected struct ShareGrantToken with 6 elements");
  EXPECT_EQ(share_test::outcome<ShareGrantRecipient>(Value(1)),
            "invalid type: integer `1`, expected struct ShareGrantRecipient");
}

// ---- findings and contributions -------------------------------------------------------------

const std::string kFinding =
    R"({"id":"f1","shareId":"shr_1","rulesGeneration":3,"sourceOid":"abc","path":"config/.env","category":"known-secret",)"
    R"("scannerRule":"aws-key","subjectDigest":"sd","disposition":"blocking","acknowledgeable":false,"state":"open",)"
    R"("observedAt":"o","resolvedAt":null,"pathRedactedAt":null,"acknowledgementId":null})";
// Has the same rulesGeneration idea as a finding but its own field set: kind stands where a
// finding has category, and path is required.
const std::string kBlocked =
    R"({"id":"b1","direction":"publish","subjectId":"s1","rulesGeneration":2,"kind":"high-entropy","path":"a/b",)"
    R"("sourceOid":"so","virtualOid":null,"rulePath":"a","acknowledgedAt":null,"createdAt":"c"})";

TEST(ShareFindingRecords, FindingReadingRules) {
  share_test::expect_round_trip<ShareFinding>(kFinding);
  // The generation is an unsigned 32-bit number. 4294967295 is the largest that fits, and one more
  // is an error instead of wrapping round to 0. When several fields are missing, the one that
  // comes first in the record is reported: with shareId and category both gone, the message names
  // shareId.
  run_edits<ShareFinding>(kFinding, {
      {"no optional keys", [](Value& v) { for (auto k : {"path", "resolvedAt", "pathRedactedAt", "acknowledgementId"}) v.erase(k); },
       "ok", R"("sourceOid":"abc","path":null,)"},
      {"generation at the limit", set("rulesGeneration", 4294967295ULL), "ok"},
      {"generation over the limit", set("rulesGeneration", 4294967296ULL), "invalid value: integer `4294967296`, expected u32"},
      {"generation negative", set("rulesGeneration", -1), "invalid value: integer `-1`, expected u32"},
      {"generation fraction", set("rulesGeneration", 7.5), "invalid type: floating point `7.5`, expected u32"},
      {"acknowledgeable string", set("acknowledgeable", "true"), "invalid type: string \"true\", expected a boolean"},
      {"acknowledgeable null", set("acknowledgeable", nullptr), "invalid type: null, expected a boolean"},
      {"category letter case", set("category", "Known-Secret"),
       "unknown variant `Known-Secret`, expected one of `known-secret`, `high-entropy`, `unscannable`, `policy-control-path`"},
      {"state outside", set("state", "dismissed"),
       "unknown variant `dismissed`, expected one of `open`, `acknowledged`, `excluded`, `resolved`, `superseded`"},
      {"no category", erase("category"), "missing field `category`"},
      {"no shareId nor category", [](Value& v) { v.erase("shareId"); v.erase("category"); }, "missing field `shareId`"},
  });
  // The array form: the fifteen values in table order.
  const std::string positional =
      R"(["f1","shr_1",3,"abc","config/.env","known-secret","aws-key","sd","blocking",false,"open","o",null,null,null])";
  // Written back, the array gives the object form, so this compares fifteen positions with fifteen
  // named keys. Exchanging two fields in the record's order would put values under the wrong names
  // and fail here.
  auto from_array = share_test::read<ShareFinding>(positional);
  ASSERT_TRUE(from_array) << from_array.error().to_string();
  EXPECT_EQ(write_text(*from_array), kFinding);
  // The last value, acknowledgementId, is left off. As a key it may be missing, but in the array
  // form its position must still be filled with null, so fourteen values are too few.
  EXPECT_EQ(share_test::outcome<ShareFinding>(Value::parse(
                R"(["f1","shr_1",3,"abc","p","known-secret","r","sd","blocking",false,"open","o",null,null])")),
            "invalid length 14, expected struct ShareFinding with 15 elements");
  // An array that is too long gets a different message from one that is too short: it gives the
  // length found, 16, but neither the struct name nor the expected count.
  EXPECT_EQ(share_test::outcome<ShareFinding>(Value::parse(
                R"(["f1","shr_1",3,"abc","p","known-secret","r","sd","blocking",false,"open","o",null,null,null,1])")),
            "invalid length 16, expected fewer elements in array");
}

TEST(ShareFindingRecords, BlockedScanAndContribution) {
  share_test::expect_round_trip<ShareBlockedFinding>(kBlocked);
  // In contrast to the category of a finding, kind accepts text outside the known names, even an
  // empty string. The optional keys removed in the first row come back as explicit nulls in the
  // output.
  run_edits<ShareBlockedFinding>(kBlocked, {
      {"no optional keys", [](Value& v) { for (auto k : {"sourceOid", "virtualOid", "rulePath", "acknowledgedAt"}) v.erase(k); },
       "ok", R"("path":"a/b","sourceOid":null,"virtualOid":null,"rulePath":null,"acknowledgedAt":null)"},
      {"no path", erase("path"), "missing field `path`"},
      {"kind is free text", set("kind", ""), "ok", R"("kind":"")"},
      {"kind outside the categories", set("kind", "binary-blob"), "ok", R"("kind":"binary-blob")"},
  });
  EXPECT_EQ(share_test::outcome<ShareBlockedFinding>(Value::parse("[]")),
            "invalid length 0, expected struct ShareBlockedFinding with 11 elements");

  // An empty list must still be written as an array, not as null or as nothing.
  EXPECT_EQ(write_text(std::vector<ShareScanFinding>{}), "[]");
  // Built in memory and only written, so the order of the initialisers matters. The rule and the
  // digest are both text, and exchanging them would compile; the distinct values r and d make such
  // a mix-up show in the output.
  EXPECT_EQ(write_text(ShareScanFinding{"a/.env", ShareFindingCategory::PolicyControlPath, "r", "d",
                                        ShareFindingDisposition::Advisory, true}),
            R"({"path":"a/.env","category":"policy-control-path","scannerRule":"r","subjectDigest":"d",)"
            R"("disposition":"advisory","acknowledgeable":true})");

  const std::string contribution =
      R"({"grantId":"g1","branch":"fix","state":"scope-reset-required","pushedAt":"p","updatedAt":"u","reasonCode":null,"providerPrUrl":null})";
  share_test::expect_round_trip<ShareContribution>(contribution);
  // The grant id sits on the same level as the branch fields instead of wrapping them. It is
  // checked first, so when grantId and branch are both missing the error names grantId.
  run_edits<ShareContribution>(contribution, {
      {"no grantId", erase("grantId"), "missing field `grantId`"},
      {"no grantId nor branch", [](Value& v) { v.erase("grantId"); v.erase("branch"); }, "missing field `grantId`"},
      {"no branch", erase("branch"), "missing field `branch`"},
      {"grantId null", set("grantId", nullptr), "invalid type: null, expected a string"},
      {"any state", set("state", "weird"), "ok", R"("state":"weird")"},
      {"no optional keys", [](Value& v) { v.erase("reasonCode"); v.erase("providerPrUrl"); }, "ok"},
  });
  // All seven values are present and in order, yet the array is refused by type and not by length:
  // this record can be read from an object only, unlike the received branch record above.
  EXPECT_EQ(share_test::outcome<ShareContribution>(Value::parse(R"(["g1","b","s","p","u",null,null])")),
            "invalid type: sequence, expected struct ShareContribution");
  // A duplicate key can only come from text that was not parsed first.
  auto duplicate = git_domain::json::read_text<ShareContribution>(
      R"({"grantId":"g1","grantId":"g2","branch":"b","state":"s","pushedAt":"p","updatedAt":"u"})");
  ASSERT_FALSE(duplicate);
  // A repeated key is an error, so neither g1 nor g2 silently wins.
  EXPECT_EQ(duplicate.error().message, "duplicate field `grantId`");
}

// ---- organisations -----------------------------------------------------------------------

TEST(ShareOrganizationRecords, SummaryMemberAndDetail) {
  const std::string summary = R"({"id":"org_1","name":"Acme","slug":"acme","role":"owner"})";
  share_test::expect_round_trip<ShareOrganizationSummary>(summary);
  // The summary has an array form too. Writing it back gives the object form, which ties the four
  // positions to id, name, slug and role.
  auto from_array = share_test::read<ShareOrganizationSummary>(R"(["org_1","Acme","acme","owner"])");
  ASSERT_TRUE(from_array);
  EXPECT_EQ(write_text(*from_array), summary);
  EXPECT_EQ(share_test::outcome<ShareOrganizationSummary>(Value::parse(R"(["org_1","Acme","acme"])")),
            "invalid length 3, expected struct ShareOrganizationSummary with 4 elements");
  EXPECT_EQ(share_test::outcome<ShareOrganizationSummary>(Value::parse(R"({"id":"o","name":"n","role":"admin"})")),
            "missing field `slug`");
  EXPECT_EQ(share_test::outcome<ShareOrganizationSummary>(Value::parse(R"({"id":"o","name":null,"slug":"s","role":"admin"})")),
            "invalid type: null, expected a string");
  // The second element lacks id, slug and role, and that fails the list even though the first
  // element is complete.
  EXPECT_FALSE(share_test::read<std::vector<ShareOrganizationSummary>>(R"([)" + summary + R"(,{"name":"n"}])"));
  EXPECT_EQ(write_text(*share_test::read<std::vector<ShareOrganizationSummary>>("[]")), "[]");

  // The input has an unknown key, joined, and no displayName. The output shows both effects: the
  // unknown key is dropped and the missing name is written as null.
  auto member = share_test::read<ShareOrganizationMember>(R"({"userId":"u1","email":"a@b","role":"member","joined":"x"})");
  ASSERT_TRUE(member);
  EXPECT_EQ(write_text(*member), R"({"userId":"u1","email":"a@b","displayName":null,"role":"member"})");

  const std::string detail =
      R"({"id":"org_1","name":"Acme","slug":"acme","role":"admin","members":[{"userId":"u1","email":"a@b","displayName":"Ada","role":"owner"}]})";
  share_test::expect_round_trip<ShareOrganizationDetail>(detail);
  // The detail carries the summary's keys and the member list on one level, so a missing slug is
  // reported just as it is for the summary alone. A role given as an object must have exactly one
  // key, because two keys would name two roles at once.
  run_edits<ShareOrganizationDetail>(detail, {
      {"no members", erase("members"), "missing field `members`"},
      {"members empty", set("members", Value::array()), "ok", R"("members":[])"},
      {"members null", set("members", nullptr), "invalid type: null, expected a sequence"},
      {"role letter case", set("role", "Admin"), "unknown variant `Admin`, expected one of `owner`, `admin`, `member`"},
      {"summary key missing", erase("slug"), "missing field `slug`"},
      {"role object with two keys", set("role", Value::parse(R"({"admin":null,"owner":null})")),
       "invalid value: map, expected map with a single key"},
  });
  // The summary accepts an array but the detail does not, so even an empty array fails on its type
  // and no element count is given.
  EXPECT_EQ(share_test::outcome<ShareOrganizationDetail>(Value::parse("[]")),
            "invalid type: sequence, expected struct ShareOrganizationDetail");
}

// ---- source-authority attempts ----------------------------------------------------------------

TEST(ShareSourceAuthorityRecord, ReadingAndWriting) {
  const std::string attempt =
      R"({"attemptId":"att_1","orgId":"org_1","provider":"gitlab","instanceOrigin":"https://gitlab.example",)"
      R"("providerRepositoryId":"42","state":"consumed","usable":false,"createdAt":"c","expiresAt":"e","completedAt":null})";
  share_test::expect_round_trip<ShareSourceAuthorityAttempt>(attempt);
  // State names must match letter for letter: the spelling canceled with one l is refused, since
  // the accepted name is cancelled. An extra key does not make the read fail. The golden
  // completedAt is already null, so removing the key must give the same output.
  run_edits<ShareSourceAuthorityAttempt>(attempt, {
      {"no completedAt", erase("completedAt"), "ok", R"("completedAt":null})"},
      {"extra key", set("secret", "x"), "ok"},
      {"state capitalised", set("state", "Pending"),
       "unknown variant `Pending`, expected one of `pending`, `completed`, `cancelled`, `failed`, `expired`, `consumed`"},
      {"state misspelt", set("state", "canceled"),
       "unknown variant `canceled`, expected one of `pending`, `completed`, `cancelled`, `failed`, `expired`, `consumed`"},
      {"state object form", set("state", Value::parse(R"({"completed":null})")), "ok", R"("state":"completed")"},
      {"usable as a string", set("usable", "true"), "invalid type: string \"true\", expected a boolean"},
      {"no expiresAt", erase("expiresAt"), "missing field `expiresAt`"},
      {"provider outside", set("provider", "bitbucket"), "unknown variant `bitbucket`, expected `github` or `gitlab`"},
  });
  EXPECT_EQ(share_test::outcome<ShareSourceAuthorityAttempt>(Value::parse(R"(["a"])")),
            "invalid length 1, expected struct ShareSourceAuthorityAttempt with 10 elements");
  // The states are written as lower-case strings, also when they stand in a list outside a record.
  // The element type of the vector is deduced from the two values.
  EXPECT_EQ(write_text(std::vector{ShareSourceAuthorityState::Pending, ShareSourceAuthorityState::Consumed}),
            R"(["pending","consumed"])");
}

// ---- opaque shares and authorisation propagation ------------------------------------------------

const std::string kOpaque =
    R"({"id":"shr_9","orgId":"org_1","status":"active","mode":"read-only","sourceAuthority":{"state":"lost"},)"
    R"("authorizationPropagation":{"state":"failed","requiredGeneration":5,"nativeGeneration":4,"updatedAt":"u"},)"
    R"("availableControls":["revoke","rebind-authority"],"createdAt":"c","updatedAt":"u","revokedAt":null})";

TEST(OpaqueShareRecord, ReadingRules) {
  share_test::expect_round_trip<OpaqueShare>(kOpaque);
  // The controls are kept as a list and not as a set: a repeated entry stays twice in the output.
  // An unknown name fails the whole record even after a valid one, so it is not skipped. The only
  // authority state accepted is lost, and held is refused by name.
  run_edits<OpaqueShare>(kOpaque, {
      {"no controls", erase("availableControls"), "missing field `availableControls`"},
      {"empty controls", set("availableControls", Value::array()), "ok", R"("availableControls":[])"},
      {"repeated control kept", set("availableControls", Value::parse(R"(["rebind-authority","rebind-authority"])")), "ok",
       R"("availableControls":["rebind-authority","rebind-authority"])"},
      {"unknown control fails", set("availableControls", Value::parse(R"(["revoke","delete"])")),
       "unknown variant `delete`, expected `revoke` or `rebind-authority`"},
      {"authority not lost", set_in("sourceAuthority", "state", "held"), "unknown variant `held`, expected `lost`"},
      {"authority without state", set("sourceAuthority", Value::object()), "missing field `state`"},
      {"propagation error code dropped", set_in("authorizationPropagation", "errorCode", "E"), "ok"},
      {"propagation without native generation", erase_in("authorizationPropagation", "nativeGeneration"),
       "missing field `nativeGeneration`"},
      {"no revokedAt", erase("revokedAt"), "ok", R"("revokedAt":null})"},
      {"revokedAt text", set("revokedAt", "r"), "ok", R"("revokedAt":"r"})"},
      {"no id nor mode", [](Value& v) { v.erase("mode"); v.erase("id"); }, "missing field `id`"},
  });
  // The value for revokedAt is missing, which leaves nine of ten. The nested propagation is itself
  // given as an array of four values, and it raises no error of its own: the message concerns the
  // outer record.
  EXPECT_EQ(share_test::outcome<OpaqueShare>(Value::parse(
                R"(["shr_9","org_1","active","read-only",{"state":"lost"},["failed",5,4,"u"],[],"c","u"])")),
            "invalid length 9, expected struct OpaqueShare with 10 elements");
  EXPECT_EQ(share_test::outcome<OpaqueShareSourceAuthority>(Value::parse("[]")),
            "invalid length 0, expected struct OpaqueShareSourceAuthority with 1 element");
}

TEST(AuthorizationPropagationRecord, ReadingRules) {
  const std::string golden = R"({"state":"current","requiredGeneration":0,"nativeGeneration":0,"updatedAt":"u","errorCode":null})";
  share_test::expect_round_trip<ShareAuthorizationPropagation>(golden);
  // This record has an errorCode, whereas the propagation nested in an opaque share reads past
  // that key. The generations are judged by the kind of number and not only by its value: 2.0 is
  // whole but written as a float, so it is refused just like 1.5.
  run_edits<ShareAuthorizationPropagation>(golden, {
      {"no error code", erase("errorCode"), "ok", R"("errorCode":null})"},
      {"unknown key", set("region", "eu"), "ok"},
      {"generation at the limit", set("requiredGeneration", 4294967295ULL), "ok"},
      {"generation over the limit", set("requiredGeneration", 4294967296ULL), "invalid value: integer `4294967296`, expected u32"},
      {"generation negative", set("nativeGeneration", -1), "invalid value: integer `-1`, expected u32"},
      {"generation fraction", set("requiredGeneration", 1.5), "invalid type: floating point `1.5`, expected u32"},
      {"generation written as a float", set("requiredGeneration", 2.0), "invalid type: floating point `2.0`, expected u32"},
      {"state capitalised", set("state", "Current"), "unknown variant `Current`, expected one of `current`, `pending`, `failed`"},
      {"error code number", set("errorCode", 3), "invalid type: integer `3`, expected a string"},
  });
  EXPECT_EQ(share_test::outcome<ShareAuthorizationPropagation>(Value::object()), "missing field `state`");
  // With state supplied, the error moves on to the next required field, so missing fields are
  // reported in record order.
  EXPECT_EQ(share_test::outcome<ShareAuthorizationPropagation>(Value::parse(R"({"state":"pending"})")),
            "missing field `requiredGeneration`");
  // The generations differ, 7 and 6, so exchanging the two positions would show. The golden record
  // has 0 for both and could not reveal that.
  auto positional = share_test::read<ShareAuthorizationPropagation>(R"(["pending",7,6,"u",null])");
  ASSERT_TRUE(positional);
  EXPECT_EQ(write_text(*positional),
            R"({"state":"pending","requiredGeneration":7,"nativeGeneration":6,"updatedAt":"u","errorCode":null})");
  // Leaving out errorCode is fine in the object form, but here its place must be filled, so four
  // values fail where five with a trailing null succeed.
  EXPECT_EQ(share_test::outcome<ShareAuthorizationPropagation>(Value::parse(R"(["pending",7,6,"u"])")),
            "invalid length 4, expected struct ShareAuthorizationPropagation with 5 elements");
}

}  // namespace
