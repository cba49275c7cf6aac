// The request records read from the interface's arguments and written as
// bodies for the sharing service: which keys they need, and exactly which
// keys each body names.

#include <gtest/gtest.h>

#include <string>

#include "git_domain/sharing/access_requests.hpp"
#include "git_domain/sharing/share_create_request.hpp"
#include "git_domain/sharing/share_findings.hpp"
#include "git_domain/sharing/share_grant.hpp"
#include "git_domain/sharing/rule_normalization.hpp"
#include "git_domain/sharing/share_requests.hpp"
#include "share_test_support.hpp"

namespace {

using namespace git_domain::sharing_types;
using git_domain::json::write_text;
using share_test::erase;
using share_test::run_edits;
using share_test::set;
using share_test::Value;

// The body as the sharing service receives it: keys sorted by name.
template <class T>
std::string body_of(std::string_view argument) {
  // The argument passes through the same reader as in the record tests, so a test can go from the
  // interface's text to the service's body in one call.
  auto r = share_test::read<T>(argument);
  // A refusal comes back as text with a prefix, so a single string comparison covers both
  // outcomes, and a failed read cannot be mistaken for a body.
  if (!r) return "refused: " + r.error().to_string();
  // Going through a Value sorts the keys, unlike write_text, which keeps the record's order. Tests
  // that use this function therefore say nothing about the order of fields in the record.
  return git_domain::json::to_value(*r).dump();
}

// ---- creation -----------------------------------------------------------------------

const std::string kCreate =
    R"({"accountId":"acct_1","orgId":"org_1","repositoryId":"repo-1","requestId":"req-1","name":"Docs",)"
    R"("slug":"docs","sourceAuthorityEvidenceId":"att_1","sourceReviewReceiptId":"rcpt_1",)"
    R"("providerRepositoryId":"123","instanceOrigin":"https://github.com","sourceBranch":"main",)"
    R"("observedSourceOid":"c0ffee","reviewedTreeOid":"7ree","reviewManifestDigest":"md",)"
    R"("rules":[{"path":"docs","kind":"include","isDir":true}],"reviewedFindingsDigest":"fd",)"
    R"("acknowledgedFindingDigests":[],"recipients":[{"role":"read","expiresAt":null}],"mode":"read-only",)"
    R"("rootPath":null,"transportConsentId":"tc_1","ciConsentId":null})";

TEST(ShareCreateRequestRecord, BodyKeys) {
  // kCreate has no preview id, push target or snapshot message, and the round trip shows that
  // these stay out when absent. The null rootPath and ciConsentId, in contrast, must remain in the
  // text.
  share_test::expect_round_trip<ShareCreateRequest>(kCreate);
  // Two kinds of optional key meet here: rootPath and ciConsentId are written as null when
  // missing, while the preview id, push target and snapshot message are left out. Combinations are
  // not judged by the reader, so direct with read-only, empty rules and a recipient with both
  // userId and email all read. Only read-only and pr-bridge are accepted as modes, although a
  // stored share may show others.
  run_edits<ShareCreateRequest>(kCreate, {
      {"preview id null is left out", set("mutationPreviewId", nullptr), "ok"},
      {"preview id kept when present", set("mutationPreviewId", "mp_1"), "ok", R"("rcpt_1","mutationPreviewId":"mp_1")"},
      {"no rootPath writes null", erase("rootPath"), "ok", R"("rootPath":null)"},
      {"empty rootPath kept", set("rootPath", ""), "ok", R"("rootPath":"")"},
      {"no ciConsentId writes null", erase("ciConsentId"), "ok", R"("ciConsentId":null)"},
      {"push target direct with pr-bridge", [](Value& v) { v["mode"] = "pr-bridge"; v["recipientPushTarget"] = "direct"; },
       "ok", R"("mode":"pr-bridge","rootPath":null,"transportConsentId":"tc_1","ciConsentId":null,"recipientPushTarget":"direct")"},
      {"push target direct with read-only still reads", set("recipientPushTarget", "direct"), "ok"},
      {"push target null is left out", set("recipientPushTarget", nullptr), "ok"},
      {"snapshot message", set("snapshotMessage", "Share docs"), "ok", R"("snapshotMessage":"Share docs"})"},
      {"no mode", erase("mode"), "missing field `mode`"},
      {"mode null", set("mode", nullptr), "invalid type: null, expected string or map"},
      {"mode write-through", set("mode", "write-through"), "unknown variant `write-through`, expected `read-only` or `pr-bridge`"},
      {"mode staging", set("mode", "staging"), "unknown variant `staging`, expected `read-only` or `pr-bridge`"},
      {"mode letter case", set("mode", "Read-Only"), "unknown variant `Read-Only`, expected `read-only` or `pr-bridge`"},
      {"mode number", set("mode", 1), "invalid type: integer `1`, expected string or map"},
      {"no accountId nor orgId", [](Value& v) { v.erase("accountId"); v.erase("orgId"); }, "missing field `accountId`"},
      {"no recipients", erase("recipients"), "missing field `recipients`"},
      {"recipients null", set("recipients", nullptr), "invalid type: null, expected a sequence"},
      {"digests null", set("acknowledgedFindingDigests", nullptr), "invalid type: null, expected a sequence"},
      {"empty rules read", set("rules", Value::array()), "ok", R"("rules":[])"},
      {"recipient without role", set("recipients", Value::parse(R"([{"email":"a@b"}])")), "missing field `role`"},
      {"recipient role admin", set("recipients", Value::parse(R"([{"role":"admin"}])")),
       "unknown variant `admin`, expected `read` or `write`"},
      {"recipient with both ids", set("recipients", Value::parse(R"([{"userId":"u1","email":"a@b","role":"write","shareId":"x"}])")),
       "ok", R"("recipients":[{"userId":"u1","email":"a@b","role":"write","expiresAt":null}])"},
      {"extra key", set("shareId", "shr_x"), "ok"},
  });
  // An extra key never reaches the body.
  Value extra = Value::parse(kCreate);
  // The argument is dumped to text again because body_of takes the raw text of an argument and not
  // a parsed Value.
  extra["shareId"] = "shr_x";
  EXPECT_EQ(body_of<ShareCreateRequest>(extra.dump()).find("shareId"), std::string::npos);
  // A recipient holding only its role is written with a null expiry.
  auto recipient = share_test::read<ShareCreateRecipient>(R"({"role":"write"})");
  // The same split applies to a recipient: a missing userId or email is left out of the text,
  // while a missing expiry is spelled out as null.
  ASSERT_TRUE(recipient);
  EXPECT_EQ(write_text(*recipient), R"({"role":"write","expiresAt":null})");
}

TEST(ShareCreateRequestRecord, BodyCarriesTheNormalisedRules) {
  // What the sharing engine does between reading the argument and sending it.
  Value argument = Value::parse(kCreate);
  // The rules are unsorted, one path ends in a slash and one rule repeats what another already
  // covers, so each effect of normalising can be seen in the result.
  argument["rules"] = Value::parse(
      R"([{"path":"docs/private/","kind":"exclude","isDir":true},{"path":"docs/a.md","kind":"include","isDir":false},)"
      R"({"path":"docs","kind":"include","isDir":true},{"path":"README.md","kind":"include","isDir":false}])");
  // Reading takes the rules as they come, and normalising is a separate step on the record. It has
  // to run before the body is written, or the service would get the raw list.
  auto request = git_domain::json::read_value<ShareCreateRequest>(argument);
  ASSERT_TRUE(request) << request.error().to_string();
  auto normalised = git_domain::sharing::normalize_rules(request->rules);
  ASSERT_TRUE(normalised);
  // The result is moved into the request, so normalised must not be used after this line.
  request->rules = std::move(*normalised);
  // Four rules become three. docs/a.md goes because the included folder docs already covers it,
  // docs/private loses its slash and stays because it excludes part of docs, and README.md comes
  // first, as an uppercase R sorts before a lowercase d in byte order.
  EXPECT_NE(write_text(*request).find(
                R"("rules":[{"path":"README.md","kind":"include","isDir":false},{"path":"docs","kind":"include","isDir":true},)"
                R"({"path":"docs/private","kind":"exclude","isDir":true}])"),
            std::string::npos);
}

// ---- mutation requests ------------------------------------------------------------------

TEST(ShareMutationRequests, SettingsUpdate) {
  // An update names only what it changes. A body with just the action must not mention name or
  // mode, not even as null.
  EXPECT_EQ(body_of<ShareSettingsUpdate>(R"({"requestId":"r1","action":"pause"})"),
            R"({"action":"pause","requestId":"r1"})");
  EXPECT_EQ(body_of<ShareSettingsUpdate>(R"({"requestId":"r1","action":"pause","mutationPreviewId":"mp"})"),
            R"({"action":"pause","mutationPreviewId":"mp","requestId":"r1"})");
  // A null name means no change and is left out, and slug is not a key of this record, so it is
  // dropped. The other keys appear in sorted order because of body_of.
  EXPECT_EQ(body_of<ShareSettingsUpdate>(
                R"({"requestId":"r1","name":null,"mode":"pr-bridge","sourceAuthorityEvidenceId":"att","ciConsentId":"ci",)"
                R"("recipientPushTarget":"direct","slug":"ignored"})"),
            R"({"ciConsentId":"ci","mode":"pr-bridge","recipientPushTarget":"direct","requestId":"r1","sourceAuthorityEvidenceId":"att"})");
  // Every patch key missing or null still reads: changing nothing is the engine's refusal.
  EXPECT_EQ(body_of<ShareSettingsUpdate>(R"({"requestId":"r1","name":null,"action":null})"), R"({"requestId":"r1"})");
  // An empty name is a value and not an absence, so it reaches the body. Treating it like null
  // would turn a bad name into a silent no-op.
  EXPECT_EQ(body_of<ShareSettingsUpdate>(R"({"requestId":"r1","name":""})"), R"({"name":"","requestId":"r1"})");

  // Letter case counts for actions as it does for modes, and a number is refused as a type before
  // any name is compared. The order of errors differs from ShareBranch, where a bad value wins
  // over a missing key, because the request's identity is read as a step of its own ahead of the
  // patch.
  run_edits<ShareSettingsUpdate>(R"({"requestId":"r1","action":"rebind-authority"})", {
      {"action letter case", set("action", "Pause"),
       "unknown variant `Pause`, expected one of `pause`, `resume`, `rebind-authority`"},
      {"action number", set("action", 2), "invalid type: integer `2`, expected string or map"},
      {"mode write-through", set("mode", "write-through"),
       "unknown variant `write-through`, expected `read-only` or `pr-bridge`"},
      // The identity is read first: a missing request id wins over a bad patch value.
      {"missing requestId before a bad patch", [](Value& v) { v.erase("requestId"); v["action"] = "stop"; },
       "missing field `requestId`"},
  });
  // Settings are read from an object only, while some of the smaller requests below also accept an
  // array of values in field order.
  EXPECT_EQ(share_test::outcome<ShareSettingsUpdate>(Value::array()),
            "invalid type: sequence, expected struct ShareSettingsUpdate");
}

TEST(ShareMutationRequests, IdentityDeleteAndBranchAdd) {
  // A null preview id is the same as none, so the body keeps only the request id.
  EXPECT_EQ(body_of<ShareRevokeRequest>(R"({"requestId":"r1","mutationPreviewId":null,"extra":1})"),
            R"({"requestId":"r1"})");
  EXPECT_EQ(body_of<ShareSyncRequest>(R"({"requestId":"r1","mutationPreviewId":"mp"})"),
            R"({"mutationPreviewId":"mp","requestId":"r1"})");
  // In the array form the values are matched by position. The request id comes first, and the
  // preview id at the end may be left off.
  EXPECT_EQ(body_of<ShareBranchRemoveRequest>(R"(["r1"])"), R"({"requestId":"r1"})");
  // The message names 2 elements because it counts the optional preview id too, although the line
  // above shows that one is enough.
  EXPECT_EQ(share_test::outcome<ShareBranchRemoveRequest>(Value::parse("[]")),
            "invalid length 0, expected struct ShareBranchRemoveRequest with 2 elements");
  // An empty object names the missing key, whereas an empty array can only report its length.
  EXPECT_EQ(share_test::outcome<ShareRevokeRequest>(Value::parse("{}")), "missing field `requestId`");

  // removeRetired is written only when it is true, so leaving it out and giving false produce the
  // same body.
  EXPECT_EQ(body_of<ShareDeleteRequest>(R"({"requestId":"r1"})"), R"({"requestId":"r1"})");
  EXPECT_EQ(body_of<ShareDeleteRequest>(R"({"requestId":"r1","removeRetired":false})"), R"({"requestId":"r1"})");
  EXPECT_EQ(body_of<ShareDeleteRequest>(R"({"requestId":"r1","removeRetired":true,"mutationPreviewId":"mp"})"),
            R"({"mutationPreviewId":"mp","removeRetired":true,"requestId":"r1"})");
  // The flag has a default but is not nullable: a missing key reads as false, and null is refused
  // as a wrong type.
  EXPECT_EQ(body_of<ShareDeleteRequest>(R"({"requestId":"r1","removeRetired":null})"),
            "refused: invalid type: null, expected a boolean");

  const std::string add =
      R"({"requestId":"r1","sourceBranch":"refs/heads/dev","observedSourceOid":"o","reviewedTreeOid":"t",)"
      R"("reviewManifestDigest":"m","reviewedFindingsDigest":"f","acknowledgedFindingDigests":[],)"
      R"("sourceReviewReceiptId":"rc","sourceAuthorityEvidenceId":"ev"})";
  // Nothing optional is given, and the text must come back without any added null keys. The empty
  // digest list has to survive as an empty list.
  share_test::expect_round_trip<ShareBranchAddRequest>(add);
  // Having no findings to acknowledge must be stated with an empty list, since a missing or null
  // list is refused. The snapshot message is the last key of the text, as the closing brace in the
  // expected piece shows.
  run_edits<ShareBranchAddRequest>(add, {
      {"digests missing", erase("acknowledgedFindingDigests"), "missing field `acknowledgedFindingDigests`"},
      {"digests null", set("acknowledgedFindingDigests", nullptr), "invalid type: null, expected a sequence"},
      {"snapshot message kept", set("snapshotMessage", "m"), "ok", R"("snapshotMessage":"m"})"},
      {"no evidence", erase("sourceAuthorityEvidenceId"), "missing field `sourceAuthorityEvidenceId`"},
  });
}

// ---- grants ------------------------------------------------------------------------------

TEST(ShareGrantRequests, Add) {
  // A grant without an expiry says so with an explicit null, while userId, email and the preview
  // id are simply left out.
  EXPECT_EQ(body_of<ShareGrantAdd>(R"({"requestId":"r1","role":"read"})"),
            R"({"expiresAt":null,"requestId":"r1","role":"read"})");
  EXPECT_EQ(body_of<ShareGrantAdd>(
                R"({"requestId":"r1","userId":"u","email":"e","role":"write","expiresAt":"x","mutationPreviewId":"mp"})"),
            R"({"email":"e","expiresAt":"x","mutationPreviewId":"mp","requestId":"r1","role":"write","userId":"u"})");
  // The positions are request id, user id, email, role, expiry and preview id. The null user id is
  // left out of the body, and the sixth value may be missing.
  EXPECT_EQ(body_of<ShareGrantAdd>(R"(["r1",null,"e","read",null])"),
            R"({"email":"e","expiresAt":null,"requestId":"r1","role":"read"})");
  // The object form may omit expiresAt, but the array form may not. With four values the expiry
  // has no position, so a null has to be passed for it, as in the case above.
  EXPECT_EQ(body_of<ShareGrantAdd>(R"(["r1",null,"e","read"])"),
            "refused: invalid length 4, expected struct ShareGrantAdd with 6 elements");
  // The role has no default: null is refused as a wrong type and a missing key as missing, so a
  // grant cannot get a role by accident.
  EXPECT_EQ(body_of<ShareGrantAdd>(R"({"requestId":"r1","role":null})"),
            "refused: invalid type: null, expected string or map");
  EXPECT_EQ(body_of<ShareGrantAdd>(R"({"role":"read"})"), "refused: missing field `requestId`");
  EXPECT_EQ(body_of<ShareGrantAdd>(R"({"requestId":"r1"})"), "refused: missing field `role`");
}

TEST(ShareGrantRequests, UpdateKeepsClearsOrSetsTheExpiry) {
  // Leaving out expiresAt keeps the current expiry, which is a third state beside clearing and
  // setting it. The grant id is read but does not appear in the written body.
  auto keep = share_test::read<ShareGrantUpdate>(R"({"requestId":"r1","grantId":"g1"})");
  ASSERT_TRUE(keep);
  EXPECT_TRUE(keep->patch.expires_at.is_keep());
  EXPECT_EQ(write_text(*keep), R"({"requestId":"r1"})");

  // An explicit null clears the expiry and has to be written as null. If it were dropped like
  // other nulls, the body would ask to keep the expiry.
  auto clear = share_test::read<ShareGrantUpdate>(R"({"requestId":"r1","grantId":"g1","expiresAt":null,"action":"revoke"})");
  ASSERT_TRUE(clear);
  EXPECT_TRUE(clear->patch.expires_at.is_clear());
  EXPECT_EQ(write_text(*clear), R"({"requestId":"r1","expiresAt":null,"action":"revoke"})");

  // The null role and action are treated as absent and left out, so the three-way meaning of null
  // belongs to expiresAt alone.
  auto set_it = share_test::read<ShareGrantUpdate>(
      R"({"requestId":"r1","grantId":"g1","expiresAt":"2027-01-01T00:00:00.000Z","role":null,"action":null,"mutationPreviewId":"mp"})");
  ASSERT_TRUE(set_it);
  // The text is kept character for character, milliseconds included, and is not reformatted as a
  // time.
  EXPECT_EQ(set_it->patch.expires_at, ShareOptionalValue<std::string>::set("2027-01-01T00:00:00.000Z"));
  EXPECT_EQ(git_domain::json::to_value(*set_it).dump(),
            R"({"expiresAt":"2027-01-01T00:00:00.000Z","mutationPreviewId":"mp","requestId":"r1"})");

  // With every key filled, grantId is still the only one that does not reach the body.
  EXPECT_EQ(body_of<ShareGrantUpdate>(
                R"({"requestId":"r1","grantId":"g1","role":"write","expiresAt":"x","action":"pause","mutationPreviewId":"m"})"),
            R"({"action":"pause","expiresAt":"x","mutationPreviewId":"m","requestId":"r1","role":"write"})");
  // A wrong type for the expiry is refused and does not fall back to keep or clear, either of
  // which would change what the caller asked for.
  EXPECT_EQ(body_of<ShareGrantUpdate>(R"({"requestId":"r1","grantId":"g1","expiresAt":5})"),
            "refused: invalid type: integer `5`, expected a string");
  EXPECT_EQ(body_of<ShareGrantUpdate>(R"({"requestId":"r1","grantId":"g1","action":"suspend"})"),
            "refused: unknown variant `suspend`, expected one of `pause`, `resume`, `revoke`");
  // Although the grant id is never written to the body, reading the request without it fails.
  EXPECT_EQ(body_of<ShareGrantUpdate>(R"({"requestId":"r1"})"), "refused: missing field `grantId`");
  EXPECT_EQ(body_of<ShareGrantUpdate>(R"({"grantId":"g1"})"), "refused: missing field `requestId`");
  // Positions cannot be used for this request, so even an array that starts with valid ids is
  // refused as the wrong type.
  EXPECT_EQ(body_of<ShareGrantUpdate>(R"(["r1","g1"])"),
            "refused: invalid type: sequence, expected struct ShareGrantUpdate");
}

// ---- finding acknowledgement and access requests -------------------------------------------

TEST(ShareAccessRequests, FindingAcknowledgement) {
  // These are the four required keys. Both digests have the same value here, and the reader
  // handles them as two separate texts.
  const std::string four = R"({"requestId":"r1","findingId":"f1","expectedSubjectDigest":"s","riskPreviewDigest":"s"})";
  EXPECT_EQ(body_of<FindingAcknowledgement>(four),
            R"({"expectedSubjectDigest":"s","findingId":"f1","requestId":"r1","riskPreviewDigest":"s"})");
  // An empty finding id reads, since only presence and type are checked at this point. With two
  // keys gone, findingId is reported because it comes before riskPreviewDigest in the record.
  run_edits<FindingAcknowledgement>(four, {
      {"preview id null", set("mutationPreviewId", nullptr), "ok"},
      {"preview id", set("mutationPreviewId", "mp"), "ok", R"("mutationPreviewId":"mp")"},
      {"no subject digest", erase("expectedSubjectDigest"), "missing field `expectedSubjectDigest`"},
      {"no finding nor risk digest", [](Value& v) { v.erase("findingId"); v.erase("riskPreviewDigest"); },
       "missing field `findingId`"},
      {"finding id null", set("findingId", nullptr), "invalid type: null, expected a string"},
      {"finding id empty", set("findingId", ""), "ok"},
  });
  // The values go in the order request, finding, subject digest, risk digest and preview id, which
  // is not the sorted order of the keys in the body.
  EXPECT_EQ(body_of<FindingAcknowledgement>(R"(["r1","f1","s","s","mp"])"),
            R"({"expectedSubjectDigest":"s","findingId":"f1","mutationPreviewId":"mp","requestId":"r1","riskPreviewDigest":"s"})");
  EXPECT_EQ(body_of<FindingAcknowledgement>(R"(["r1","f1","s","s"])"),
            R"({"expectedSubjectDigest":"s","findingId":"f1","requestId":"r1","riskPreviewDigest":"s"})");
  // Four values are enough, as the case above shows, yet the message speaks of 5 because it counts
  // the optional last one.
  EXPECT_EQ(body_of<FindingAcknowledgement>(R"(["r1","f1","s"])"),
            "refused: invalid length 3, expected struct FindingAcknowledgement with 5 elements");
  // Surplus values are refused in the array form, while an unknown key in an object is ignored. A
  // value without a name cannot be told apart from a misplaced one.
  EXPECT_EQ(body_of<FindingAcknowledgement>(R"(["r1","f1","s","s","mp","x"])"),
            "refused: invalid length 6, expected fewer elements in array");
  EXPECT_EQ(body_of<FindingAcknowledgement>("7"), "refused: invalid type: integer `7`, expected struct FindingAcknowledgement");
}

TEST(ShareAccessRequests, TokenInvitationAndDelivery) {
  // A missing expiry is sent as null, the same as for a new grant, so the body states that no end
  // was given.
  EXPECT_EQ(body_of<ShareAccessTokenMintRequest>(R"({"requestId":"r1","label":"laptop"})"),
            R"({"expiresAt":null,"label":"laptop","requestId":"r1"})");
  // The expiry comes third and the preview id last, so an array that gives a preview id has to
  // hold a value or a null for the expiry.
  EXPECT_EQ(body_of<ShareAccessTokenMintRequest>(R"(["r1","laptop","2027-01-01T00:00:00Z","mp"])"),
            R"({"expiresAt":"2027-01-01T00:00:00Z","label":"laptop","mutationPreviewId":"mp","requestId":"r1"})");
  // The label is required, so the request id alone is too short.
  EXPECT_EQ(body_of<ShareAccessTokenMintRequest>(R"(["r1"])"),
            "refused: invalid length 1, expected struct ShareAccessTokenMintRequest with 4 elements");
  EXPECT_EQ(body_of<ShareAccessTokenMintRequest>(R"({"label":"x"})"), "refused: missing field `requestId`");

  EXPECT_EQ(body_of<ShareAccessTokenRevokeRequest>(R"({"requestId":"r1","mutationPreviewId":null})"),
            R"({"requestId":"r1"})");
  // Two values are the most this request takes. The third is refused even though the first two
  // would form a valid request.
  EXPECT_EQ(body_of<ShareAccessTokenRevokeRequest>(R"(["r1","mp","x"])"),
            "refused: invalid length 3, expected fewer elements in array");
  EXPECT_EQ(body_of<ShareInvitationResendRequest>(R"({"requestId":"r1","other":true})"), R"({"requestId":"r1"})");
  // The message quotes the value that was found and not just its type, which is the pattern for
  // booleans, integers and strings alike.
  EXPECT_EQ(body_of<ShareInvitationResendRequest>("true"),
            "refused: invalid type: boolean `true`, expected struct ShareInvitationResendRequest");

  // The empty token is read and written unchanged. Only the presence of the key is checked here,
  // so judging its content is left to a later step.
  EXPECT_EQ(body_of<ShareInvitationAcceptRequest>(R"({"requestId":"r1","token":""})"), R"({"requestId":"r1","token":""})");
  EXPECT_EQ(body_of<ShareInvitationAcceptRequest>(R"({"requestId":"r1"})"), "refused: missing field `token`");
  EXPECT_EQ(body_of<ShareInvitationAcceptRequest>(R"({"token":"t"})"), "refused: missing field `requestId`");

  // The branch stands second and is required. The third position, which this array leaves off, is
  // optional.
  EXPECT_EQ(body_of<ShareDeliveryRetryRequest>(R"(["r1","fix"])"), R"({"branch":"fix","requestId":"r1"})");
  EXPECT_EQ(body_of<ShareDeliveryRetryRequest>(R"(["r1"])"),
            "refused: invalid length 1, expected struct ShareDeliveryRetryRequest with 3 elements");
  // A number is not converted to text, so a branch named 7 has to be given as a string.
  EXPECT_EQ(body_of<ShareDeliveryRetryRequest>(R"({"requestId":"r1","branch":7})"),
            "refused: invalid type: integer `7`, expected a string");
}

TEST(ShareAccessRequests, MintedToken) {
  // This record is read from the service's reply. The expiry is written as null when there is
  // none, so the interface sees the same five keys each time.
  share_test::expect_round_trip<ShareAccessTokenMinted>(
      R"({"tokenId":"t1","token":"kvs_secret","label":"laptop","createdAt":"c","expiresAt":null})");
  // The reply lacks expiresAt and has an unknown key x. The first is filled in as null and the
  // second is dropped.
  auto no_expiry = share_test::read<ShareAccessTokenMinted>(
      R"({"tokenId":"t1","token":"kvs_secret","label":"laptop","createdAt":"c","x":1})");
  ASSERT_TRUE(no_expiry);
  EXPECT_EQ(write_text(*no_expiry),
            R"({"tokenId":"t1","token":"kvs_secret","label":"laptop","createdAt":"c","expiresAt":null})");
  EXPECT_EQ(share_test::outcome<ShareAccessTokenMinted>(Value::parse(R"({"tokenId":"t1","token":"s","createdAt":"c"})")),
            "missing field `label`");
  // As with a new grant, the expiry may be missing from an object but not from an array, so four
  // of the five values are refused.
  EXPECT_EQ(share_test::outcome<ShareAccessTokenMinted>(Value::parse(R"(["t1","s","l","c"])")),
            "invalid length 4, expected struct ShareAccessTokenMinted with 5 elements");
}

}  // namespace
