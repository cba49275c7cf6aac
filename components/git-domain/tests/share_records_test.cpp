// The share records read from the sharing service and written to the
// interface: rules and tree entries, the share, its sync state and branches,
// the share detail, operations and previews.

#include <gtest/gtest.h>

#include <string>

#include "git_domain/sharing/share_detail.hpp"
#include "git_domain/sharing/share_operation.hpp"
#include "git_domain/sharing/share_record.hpp"
#include "git_domain/sharing/share_rule_records.hpp"
#include "share_test_support.hpp"

namespace {

using namespace git_domain::sharing_types;
using git_domain::json::read_value;
using git_domain::json::write_text;
using share_test::Edit;
using share_test::erase;
using share_test::erase_in;
using share_test::run_edits;
using share_test::set;
using share_test::set_in;
using share_test::Value;

// These texts are compared with the written output, so key order and spacing matter as much as the
// values. kSync must stand above kShareKeys, because namespace-scope strings are built in order of
// definition within a file and kShareKeys copies it.
const std::string kSync =
    R"({"state":"behind","lastSyncedAt":"2026-01-02T00:00:00Z","behindBy":2,"detail":null,"lastCheckedAt":null,"pausedReason":null})";
// The nested sync differs from kSync on purpose of coverage: idle, zero commits behind and a
// paused reason, where kSync has behind, 2 and null. Between them the fixtures hold both the null
// and the filled form of pausedReason and lastSyncedAt.
const std::string kBranch =
    R"({"id":"br_1","name":"main","sourceBranch":"refs/heads/main","primary":true,"state":"active",)"
    R"("activatedAt":"2026-01-01T00:00:00Z","sync":{"state":"idle","lastSyncedAt":null,"behindBy":0,"detail":null,)"
    R"("lastCheckedAt":null,"pausedReason":"source-connection-lost"}})";
// The keys are kept without their outer braces so that the same run can be wrapped as a share in
// kShare or spliced into the middle of kDetail. The run holds 30 top-level keys, a number the
// detail test depends on. filesApprox is 4294967296, one more than a u32 can hold, so every round
// trip of this text also proves that the count is wider than the generations.
const std::string kShareKeys =
    R"("id":"shr_1","orgId":"org_1","slug":"docs-share","name":"Docs","providerRepositoryId":"123",)"
    R"("instanceOrigin":"https://github.com","provider":"github","sourceBranch":"main","rootPath":null,)"
    R"("mode":"read-only","recipientPushTarget":"pull-request","status":"active","statusDetail":null,)"
    R"("historyPolicy":"snapshot","latestRulesGeneration":3,"activeRulesGeneration":2,"policyGeneration":1,)"
    R"("authorizationGeneration":4,"backendGeneration":1,"sourceAuthorityGeneration":1,)"
    R"("authorizationPropagation":{"state":"pending","requiredGeneration":4,"nativeGeneration":3,)"
    R"("updatedAt":"2026-01-02T03:04:05Z","errorCode":null},"defaultBranch":"main",)"
    R"("cloneUrl":"https://share.example/org_1/docs-share.git","createdBy":"acct_1",)"
    R"("createdAt":"2026-01-01T00:00:00Z","updatedAt":"2026-01-02T00:00:00Z","revokedAt":null,"sync":)" +
    kSync + R"(,"counts":{"rules":3,"grants":1,"filesApprox":4294967296},"branches":[)" + kBranch + "]";
// Since branches closes the key run, the written share ends in the branch list and one brace. The
// "no branches" row below relies on that when it expects the text to end in an empty list and a
// brace.
const std::string kShare = "{" + kShareKeys + "}";

// ---- rules and tree records -----------------------------------------------------

TEST(ShareRuleRecords, RuleArgumentsAndStoredRules) {
  using Rule = git_domain::sharing::ShareRule;
  // Rule is the rule as given in an argument, from the sharing namespace. The unqualified
  // ShareRule used further down is the stored rule from sharing_types, which also carries an id.
  share_test::expect_round_trip<Rule>(R"({"path":"docs","kind":"exclude","isDir":true})");
  // An argument rule has no place for an id, so a stored rule passed back as an argument still
  // reads, and its id is gone from the written text.
  auto extra = share_test::read<Rule>(R"({"id":"r1","path":"a","kind":"include","isDir":false})");
  ASSERT_TRUE(extra);
  EXPECT_EQ(write_text(*extra), R"({"path":"a","kind":"include","isDir":false})");
  // A missing isDir is refused and not taken as false, so a caller has to say whether the path is
  // a folder.
  EXPECT_EQ(share_test::outcome<Rule>(Value::parse(R"({"path":"a","kind":"include"})")), "missing field `isDir`");
  // Null is reported as a wrong type, while a key left out is reported as missing. The two
  // messages must stay distinct for required keys.
  EXPECT_EQ(share_test::outcome<Rule>(Value::parse(R"({"path":"a","kind":"include","isDir":null})")),
            "invalid type: null, expected a boolean");
  // Variant names match by exact letter case, and the message lists the accepted names in a fixed
  // order, so adding or reordering a kind changes this text.
  EXPECT_EQ(share_test::outcome<Rule>(Value::parse(R"({"path":"a","kind":"Include","isDir":true})")),
            "unknown variant `Include`, expected `include` or `exclude`");

  // The path with a space shows that paths are carried as they are, without any escaping of their
  // own.
  share_test::expect_round_trip<ShareRule>(R"({"id":"rule_1","path":"docs/a b","kind":"include","isDir":false})");
  EXPECT_EQ(share_test::outcome<ShareRule>(Value::parse(R"({"path":"a","kind":"include","isDir":true})")),
            "missing field `id`");
}

// The update is written back with only the keys that the record knows and that hold a value. The
// rows at the end pin the range of the expected generation, 0 to 4294967295.
TEST(ShareRuleRecords, RuleUpdate) {
  // The generation here is 2^32 - 1, the largest u32. The null preview id and the unknown orgId
  // both have to vanish from the written text, the first because it reads as absent and the second
  // because the record has no such key.
  auto preview = share_test::read<ShareRulesUpdate>(
      R"({"requestId":"req-1","rules":[{"path":"docs","kind":"include","isDir":true}],)"
      R"("expectedLatestGeneration":4294967295,"mutationPreviewId":null,"orgId":"ignored"})");
  ASSERT_TRUE(preview) << preview.error().to_string();
  EXPECT_FALSE(preview->mutation_preview_id);
  EXPECT_EQ(write_text(*preview),
            R"({"requestId":"req-1","rules":[{"path":"docs","kind":"include","isDir":true}],)"
            R"("expectedLatestGeneration":4294967295})");
  // An empty rule list and generation 0 are valid input for the reader. A preview id that is
  // present comes last in the text.
  share_test::expect_round_trip<ShareRulesUpdate>(
      R"({"requestId":"req-1","rules":[],"expectedLatestGeneration":0,"mutationPreviewId":"mp_1"})");

  const std::string base = R"({"requestId":"req-1","rules":[],"expectedLatestGeneration":1})";
  // Each row names a case, an edit to the base text and the expected outcome. -1 and 4294967296
  // are integers just outside the u32 range and give "invalid value", whereas 1.5 is not an
  // integer at all and gives "invalid type". An error inside a rule surfaces with the rule's own
  // message, without the list position.
  run_edits<ShareRulesUpdate>(base, {
      {"negative generation", set("expectedLatestGeneration", -1), "invalid value: integer `-1`, expected u32"},
      {"generation too large", set("expectedLatestGeneration", 4294967296ULL),
       "invalid value: integer `4294967296`, expected u32"},
      {"fractional generation", set("expectedLatestGeneration", 1.5), "invalid type: floating point `1.5`, expected u32"},
      {"rules null", set("rules", nullptr), "invalid type: null, expected a sequence"},
      {"rule without isDir", set("rules", Value::parse(R"([{"path":"a","kind":"include"}])")), "missing field `isDir`"},
      {"no generation", erase("expectedLatestGeneration"), "missing field `expectedLatestGeneration`"},
  });
}

TEST(ShareRuleRecords, TreeEntriesAndBlockingPaths) {
  // A name that is not valid UTF-8 has no path that could be sent, so path is empty and only the
  // display name is filled. The C++ literal holds one backslash before xFF, and JSON escapes it,
  // so the expected text shows two.
  ShareTreeEntry unprojectable{std::string(64, 'a'), std::nullopt, "bad\\xFFname", SharePathEncoding::Unprojectable,
                               false, SharePathBlockReason::InvalidUtf8, ShareTreeEntryKind::File,
                               git_domain::sharing::SharePathState::NotShared, std::nullopt};
  // Empty optionals are written as null here and not left out, so a consumer finds the same nine
  // keys on every entry, selectable or not.
  EXPECT_EQ(write_text(unprojectable),
            R"({"entryId":")" + std::string(64, 'a') +
                R"(","path":null,"displayName":"bad\\xFFname","pathEncoding":"unprojectable","selectable":false,)"
                R"("selectionDisabledReason":"invalid-utf8","kind":"file","state":"not-shared","childCount":null})");
  // This is the opposite case: a selectable entry has a path and a null disabled reason.
  // childCount 12 is written as a number, while the file above has null and not 0.
  ShareTreeEntry folder{"e2", "docs", "docs", SharePathEncoding::Utf8, true, std::nullopt, ShareTreeEntryKind::Dir,
                        git_domain::sharing::SharePathState::Partial, 12};
  EXPECT_EQ(write_text(folder),
            R"({"entryId":"e2","path":"docs","displayName":"docs","pathEncoding":"utf8","selectable":true,)"
            R"("selectionDisabledReason":null,"kind":"dir","state":"partial","childCount":12})");
  // A blocking path carries the display name and a reason but no path key, so it can also describe
  // an entry whose path cannot be written.
  EXPECT_EQ(write_text(ShareBlockingPath{"e3", "a/con", SharePathBlockReason::WindowsIncompatibleName}),
            R"({"entryId":"e3","displayName":"a/con","reason":"windows-incompatible-name"})");
  // Putting the enum values in a vector checks several spellings with a single write. These names
  // are part of the wire format, so renaming an enumerator must not change them.
  EXPECT_EQ(write_text(std::vector{ShareTreeEntryKind::Symlink, ShareTreeEntryKind::Gitlink}),
            R"(["symlink","gitlink"])");
  // Names of several words are joined by hyphens in lower case, for example PortableNameCollision
  // becomes portable-name-collision.
  EXPECT_EQ(write_text(std::vector{SharePathBlockReason::ControlCharacter, SharePathBlockReason::PortableNameCollision,
                                   SharePathBlockReason::ProtectedGitAlias}),
            R"(["control-character","portable-name-collision","protected-git-alias"])");
}

// ---- sync status, branches, counts ---------------------------------------------------

TEST(ShareSyncRecords, WrittenWithEveryKey) {
  // Only the state is set, so the test also pins the defaults of a fresh status. The remaining
  // five fields start empty and come out as null.
  ShareSyncStatus quarantined;
  quarantined.state = ShareSyncState::Quarantined;
  EXPECT_EQ(write_text(quarantined),
            R"({"state":"quarantined","lastSyncedAt":null,"behindBy":null,"detail":null,"lastCheckedAt":null,"pausedReason":null})");
  // A known zero stays 0 and an unknown estimate is null. Mixing them up would show an uncounted
  // share as one with no files.
  EXPECT_EQ(write_text(ShareCounts{2, 0, std::nullopt}), R"({"rules":2,"grants":0,"filesApprox":null})");
  share_test::expect_round_trip<ShareSyncStatus>(kSync);
  share_test::expect_round_trip<ShareBranch>(kBranch);
}

TEST(ShareSyncRecords, ReadingRules) {
  // Zero and null must not collapse into each other for behindBy: 0 says that nothing is
  // outstanding, null that no number is known. The state has no such freedom, since both null and
  // a missing key are refused, each with its own message.
  run_edits<ShareSyncStatus>(kSync, {
      {"behindBy zero stays a value", set("behindBy", 0), "ok", R"("behindBy":0)"},
      {"behindBy null is absence", set("behindBy", nullptr), "ok", R"("behindBy":null)"},
      {"behindBy negative", set("behindBy", -1), "invalid value: integer `-1`, expected u32"},
      {"behindBy too large", set("behindBy", 4294967296ULL), "invalid value: integer `4294967296`, expected u32"},
      {"behindBy fraction", set("behindBy", 2.5), "invalid type: floating point `2.5`, expected u32"},
      {"unknown state", set("state", "stalled"),
       "unknown variant `stalled`, expected one of `idle`, `syncing`, `behind`, `error`, `quarantined`"},
      {"state null", set("state", nullptr), "invalid type: null, expected string or map"},
      {"no state", erase("state"), "missing field `state`"},
      {"extra key dropped", set("extra", 1), "ok"},
  });
  // The reader checks shapes and not meaning, so a source branch that does not match the name is
  // accepted. The last two rows fix the order of errors: values that are present are read first,
  // so a bad primary wins over a missing id, and missing keys are then reported in the record's
  // own order, name before sync, whatever order they were erased in.
  run_edits<ShareBranch>(kBranch, {
      {"no activatedAt", erase("activatedAt"), "ok", R"("activatedAt":null)"},
      {"no sync", erase("sync"), "missing field `sync`"},
      {"sync null", set("sync", nullptr), "invalid type: null, expected struct ShareSyncStatus"},
      {"branch state outside the three", set("state", "paused"),
       "unknown variant `paused`, expected one of `adding`, `active`, `removing`"},
      {"source branch differing from the name", set("sourceBranch", "refs/heads/release/1.x"), "ok"},
      {"wrong value reported before a missing key", [](Value& v) { v.erase("id"); v["primary"] = "yes"; },
       "invalid type: string \"yes\", expected a boolean"},
      {"first missing key in table order", [](Value& v) { v.erase("sync"); v.erase("name"); }, "missing field `name`"},
  });
  // 4294967296 is refused for a generation but accepted for filesApprox. With both required counts
  // gone, rules is reported because it comes first in the record.
  run_edits<ShareCounts>(R"({"rules":1,"grants":2,"filesApprox":null})", {
      {"filesApprox beyond 32 bits", set("filesApprox", 4294967296ULL), "ok", R"("filesApprox":4294967296)"},
      {"no grants", erase("grants"), "missing field `grants`"},
      {"no rules nor grants", [](Value& v) { v.erase("rules"); v.erase("grants"); }, "missing field `rules`"},
  });
  // "idle" would be a valid state name, but a bare string is not taken as shorthand for a whole
  // status.
  EXPECT_EQ(share_test::outcome<ShareSyncStatus>(Value("idle")),
            "invalid type: string \"idle\", expected struct ShareSyncStatus");
}

// ---- share record ---------------------------------------------------------------------

TEST(ShareRecord, GoldenRoundTrip) { share_test::expect_round_trip<Share>(kShare); }

// Missing and null mean different things depending on the key. A missing push target becomes
// pull-request and missing branches become an empty list, but null is refused for both, while the
// optional texts rootPath and statusDetail turn into null when left out.
TEST(ShareRecord, ReadingRules) {
  // The modes write-through and staging read here although the create request refuses them, so a
  // share that already has one can still be shown. One unreadable branch fails the whole share,
  // since dropping it silently would show an incomplete list. The propagation error code is free
  // text and not a closed set of names.
  run_edits<Share>(kShare, {
      {"push target defaults", erase("recipientPushTarget"), "ok", R"("recipientPushTarget":"pull-request")"},
      {"push target null", set("recipientPushTarget", nullptr), "invalid type: null, expected string or map"},
      {"no branches", erase("branches"), "ok", R"("branches":[]})"},
      {"branches null", set("branches", nullptr), "invalid type: null, expected a sequence"},
      {"no rootPath", erase("rootPath"), "ok", R"("rootPath":null)"},
      {"empty rootPath kept", set("rootPath", ""), "ok", R"("rootPath":"")"},
      {"no statusDetail", erase("statusDetail"), "ok", R"("statusDetail":null)"},
      {"retired", [](Value& v) { v["status"] = "revoked"; v["statusDetail"] = "retired"; v["revokedAt"] = "2026-02-01T00:00:00Z"; },
       "ok", R"("status":"revoked","statusDetail":"retired")"},
      {"status letter case", set("status", "Active"),
       "unknown variant `Active`, expected one of `creating`, `active`, `paused`, `quarantined`, `failed`, `deleting`, `revoked`"},
      {"history policy", set("historyPolicy", "full"), "unknown variant `full`, expected `snapshot`"},
      {"reserved mode write-through", set("mode", "write-through"), "ok", R"("mode":"write-through")"},
      {"reserved mode staging", set("mode", "staging"), "ok", R"("mode":"staging")"},
      {"provider bitbucket", set("provider", "bitbucket"), "ok", R"("provider":"bitbucket")"},
      {"provider azure-devops", set("provider", "azure-devops"), "ok", R"("provider":"azure-devops")"},
      {"generation at the limit", set("latestRulesGeneration", 4294967295ULL), "ok", R"("latestRulesGeneration":4294967295)"},
      {"generation over the limit", set("latestRulesGeneration", 4294967296ULL),
       "invalid value: integer `4294967296`, expected u32"},
      {"generation negative", set("backendGeneration", -1), "invalid value: integer `-1`, expected u32"},
      {"generation fraction", set("policyGeneration", 1.5), "invalid type: floating point `1.5`, expected u32"},
      {"no authorizationPropagation", erase("authorizationPropagation"), "missing field `authorizationPropagation`"},
      {"propagation error code kept", set_in("authorizationPropagation", "errorCode", "KVR-X"), "ok", R"("errorCode":"KVR-X")"},
      {"no id", erase("id"), "missing field `id`"},
      {"unreadable branch fails the share", [](Value& v) { v["branches"][0]["state"] = "paused"; },
       "unknown variant `paused`, expected one of `adding`, `active`, `removing`"},
      {"extra key dropped", set("shareSecret", "x"), "ok"},
  });
  // The row above only says that the extra key is accepted. Comparing the full text shows that
  // nothing of it is kept and that no other key has changed.
  Value extra = Value::parse(kShare);
  extra["shareSecret"] = "x";
  auto share = read_value<Share>(extra);
  ASSERT_TRUE(share);
  EXPECT_EQ(write_text(*share), kShare);
}

// Full shares and opaque outlines travel in one list, told apart by kind. The expected text fixes
// the order: full shares in the order given, then the outlines.
TEST(ShareRecord, ListEntriesPutFullSharesFirst) {
  auto first = share_test::read<Share>(kShare);
  ASSERT_TRUE(first);
  Share second = *first;
  // Only the id differs, which is enough for the comparison to notice if the two full shares were
  // swapped.
  second.id = "shr_2";
  // The fields are filled by position, so a new or moved field in OpaqueShare has to be followed
  // here.
  OpaqueShare outline{"shr_9", "org_1", ShareStatus::Paused, ShareMode::PrBridge, {}, {}, {OpaqueShareControl::Revoke},
                      "c", "u", std::nullopt};
  auto entries = share_list_entries({*first, second}, {outline});
  const std::string text = write_text(entries);
  // The second share and the outline are written by the code under test, so this checks the
  // wrapping and the order. The keys of the first share are pinned by the fixed text.
  EXPECT_EQ(text, "[{\"kind\":\"full\",\"share\":" + kShare + "},{\"kind\":\"full\",\"share\":" + write_text(second) +
                      "},{\"kind\":\"opaque\",\"share\":" + write_text(outline) + "}]");
}

// ---- share detail -------------------------------------------------------------------------

const std::string kActiveReadGrant =
    R"({"id":"g1","shareId":"shr_1","recipient":{"userId":null,"email":"a@example.com","displayName":null},)"
    R"("role":"read","status":"active","expiresAt":null,"createdBy":"acct_1","createdAt":"c","revokedAt":null,)"
    R"("lastAccessAt":null,"tokens":[]})";
// The share's keys lie flat between integration and rules and are not nested under a key of their
// own. This order is what the writer must reproduce.
const std::string kDetail =
    R"({"integration":{"branches":[{"grantId":"g1","branch":"fix","state":"pr-open","pushedAt":"p","updatedAt":"u",)"
    R"("reasonCode":null,"providerPrUrl":"https://github.com/o/r/pull/7"}],"truncated":false},)" +
    kShareKeys + R"(,"rules":[{"id":"r1","path":"docs","kind":"include","isDir":true}],"grants":[)" + kActiveReadGrant +
    R"(],"findings":[],"blockedFindings":[]})";

TEST(ShareDetailRecord, GoldenRoundTripWithAllKeys) {
  share_test::expect_round_trip<ShareDetail>(kDetail);
  auto detail = share_test::read<ShareDetail>(kDetail);
  ASSERT_TRUE(detail);
  // 35 is the 30 keys of the share plus integration, rules, grants, findings and blockedFindings.
  // A key added to the share record raises this number as well.
  EXPECT_EQ(git_domain::json::to_json(*detail).size(), 35u);
  // In memory the share is a member of its own, although its keys are flat in the text, so reading
  // has to gather them from the same object as the detail's keys.
  EXPECT_EQ(detail->share.id, "shr_1");
  ASSERT_TRUE(detail->integration);
  EXPECT_EQ(detail->integration->branches.at(0).grant_id, "g1");
}

TEST(ShareDetailRecord, ReadingRules) {
  // blockedFindings may be left out and becomes an empty list, while findings is required. A
  // missing and a null integration both end up as null, but an empty object counts as present and
  // fails on branches. With rules and id both gone, rules is reported, so the detail's own keys
  // are checked before those of the share inside it.
  run_edits<ShareDetail>(kDetail, {
      {"no blockedFindings", erase("blockedFindings"), "ok", R"("blockedFindings":[])"},
      {"blockedFindings null", set("blockedFindings", nullptr), "invalid type: null, expected a sequence"},
      {"no integration", erase("integration"), "ok", R"({"integration":null,"id":"shr_1")"},
      {"integration null", set("integration", nullptr), "ok", R"({"integration":null,"id":"shr_1")"},
      {"integration empty", set("integration", Value::object()), "missing field `branches`"},
      {"integration string", set("integration", "none"),
       "invalid type: string \"none\", expected struct ShareOwnerIntegration"},
      {"integration without truncated", erase_in("integration", "truncated"), "missing field `truncated`"},
      {"no rules and no id", [](Value& v) { v.erase("rules"); v.erase("id"); }, "missing field `rules`"},
      {"no grants", erase("grants"), "missing field `grants`"},
      {"no findings", erase("findings"), "missing field `findings`"},
      {"share key missing", erase("cloneUrl"), "missing field `cloneUrl`"},
      {"bad grant element", [](Value& v) { v["grants"][0]["role"] = "admin"; },
       "unknown variant `admin`, expected `read` or `write`"},
      {"contribution without grantId", [](Value& v) { v["integration"]["branches"][0].erase("grantId"); },
       "missing field `grantId`"},
      {"unknown keys anywhere", [](Value& v) { v["x"] = 1; v["grants"][0]["y"] = 2; v["integration"]["z"] = 3; }, "ok"},
  });
  // A reply that is not an object must be refused as a whole. Position 0 means that the message
  // begins with "invalid type: ", and the second check looks for the expected struct, leaving the
  // wording for the found type open.
  for (const char* reply : {"[]", "\"detail\"", "null"}) {
    EXPECT_EQ(share_test::outcome<ShareDetail>(Value::parse(reply)).find("invalid type: "), 0u) << reply;
    EXPECT_NE(share_test::outcome<ShareDetail>(Value::parse(reply)).find("expected struct ShareDetail"),
              std::string::npos);
  }
  // The unknown keys sit at the top and inside a grant, so the equality shows that they are
  // dropped at both levels and not just tolerated.
  Value extra = Value::parse(kDetail);
  extra["x"] = 1;
  extra["grants"][0]["y"] = 2;
  auto detail = read_value<ShareDetail>(extra);
  ASSERT_TRUE(detail);
  EXPECT_EQ(write_text(*detail), kDetail);
}

// ---- operations and previews ------------------------------------------------------------------

const std::string kOperation =
    R"({"id":"op_1","orgId":"org_1","shareId":"shr_1","kind":"branch-remove","state":"compensating",)"
    R"("resultCode":null,"errorCode":"E1","createdAt":"c","updatedAt":"u","completedAt":null})";
// The generations cover the u32 range from 0 to 4294967295 as well as null, and shareId is null
// together with the create action. Times such as "i" and "e" round-trip, since the record carries
// them as plain text without parsing them.
const std::string kPreview =
    R"({"id":"mp_1","orgId":"org_1","shareId":null,"action":"create","risk":"destructive","requestDigest":"rd",)"
    R"("impactDigest":"id","expectedSourceOid":"abc","expectedRulesGeneration":4294967295,)"
    R"("expectedPolicyGeneration":null,"expectedAuthorizationGeneration":1,"expectedBackendGeneration":0,)"
    R"("expectedSourceAuthorityGeneration":null,"subjectDigest":null,"issuedAt":"i","expiresAt":"e"})";

// Both records write their empty optionals as null, so a key that is silently left out would show
// up as a difference here.
TEST(ShareOperationRecords, GoldenRoundTrips) {
  share_test::expect_round_trip<ShareOperation>(kOperation);
  share_test::expect_round_trip<ShareMutationPreview>(kPreview);
}

TEST(ShareOperationRecords, ReadingRules) {
  // The kinds and states are closed lists. An operation with an unknown kind is refused outright,
  // so a new kind in the service has to be added to the record before such operations can be read.
  run_edits<ShareOperation>(kOperation, {
      {"optional keys missing", [](Value& v) { for (auto k : {"shareId", "resultCode", "errorCode", "completedAt"}) v.erase(k); },
       "ok", R"("shareId":null,"kind":"branch-remove","state":"compensating","resultCode":null,"errorCode":null)"},
      {"state letter case", set("state", "Running"),
       "unknown variant `Running`, expected one of `pending`, `running`, `succeeded`, `failed`, `compensating`, `compensated`"},
      {"kind from a newer service", set("kind", "archive"),
       "unknown variant `archive`, expected one of `create`, `rules`, `settings`, `grant`, `revoke`, `rebase`, `sync`, "
       "`authorization-retry`, `branch-retry`, `invite-resend`, `finding-acknowledge`, `delete`, `branch-add`, `branch-remove`"},
      {"no createdAt", erase("createdAt"), "missing field `createdAt`"},
  });
  // A generation may be absent, which reads as null, but one that is present must fit a u32. It is
  // never clamped or turned into null, because a changed number would stand for a different
  // expected generation.
  run_edits<ShareMutationPreview>(kPreview, {
      {"generation over the limit", set("expectedRulesGeneration", 4294967296ULL),
       "invalid value: integer `4294967296`, expected u32"},
      {"generation negative", set("expectedBackendGeneration", -1), "invalid value: integer `-1`, expected u32"},
      {"generation fraction", set("expectedPolicyGeneration", 1.5), "invalid type: floating point `1.5`, expected u32"},
      {"missing generation is null", erase("expectedRulesGeneration"), "ok", R"("expectedRulesGeneration":null)"},
      {"no subject or source", [](Value& v) { v.erase("subjectDigest"); v.erase("expectedSourceOid"); }, "ok",
       R"("expectedSourceOid":null)"},
      {"no expiresAt", erase("expiresAt"), "missing field `expiresAt`"},
      {"risk outside", set("risk", "low"), "unknown variant `low`, expected one of `safe`, `caution`, `destructive`"},
      {"extra key", set("internal", Value::object()), "ok"},
  });
  // An operation's id alone, or any other bare string, does not stand in for the record.
  EXPECT_EQ(share_test::outcome<ShareOperation>(Value("op")),
            "invalid type: string \"op\", expected struct ShareOperation");
}

}  // namespace
