// Loading the policies in force and evaluating operations against them, on a
// real application database.

#include <gtest/gtest.h>

#include "git_domain/kvr_error.hpp"
#include "policy_test_support.hpp"

namespace policy_engine_test {
namespace {

using git_domain::collaboration::PolicyEffect;
using git_domain::collaboration::PolicyScope;
using git_domain::operations::OperationType;
using policy_engine::OpFactsLite;
using policy_engine::Params;
using policy_engine::PolicyDecision;
using Kind = PolicyDecision::Kind;

// Builds facts with a branch and, if given, an upstream. The other facts keep their defaults, so a
// test that needs an email or a lease basis sets it afterwards.
OpFactsLite on_branch(std::string branch, std::optional<std::string> upstream = std::nullopt) {
  OpFactsLite facts;
  facts.branch = std::move(branch);
  facts.upstream = std::move(upstream);
  return facts;
}

// Adds nothing to the database fixture; it gives the unparameterised tests a suite name of their
// own.
class PolicyEngineTest : public PolicyDbTest {};

// The parameters and the branch are chosen to trip several rules if they were on, such as noVerify
// and a hard reset on main. An allow result therefore shows that catalogue rules are inactive
// until a document names them.
TEST_F(PolicyEngineTest, WithoutAnyPolicyEveryOperationIsAllowed) {
  auto e = engine();
  for (auto type : {OperationType::Commit, OperationType::ForcePush, OperationType::Clean, OperationType::Reset}) {
    EXPECT_EQ(e.evaluate(type, {{"noVerify", "true"}, {"mode", "hard"}}, on_branch("main")), PolicyDecision::allow());
  }
  auto loaded = e.load();
  ASSERT_TRUE(loaded.has_value());
  EXPECT_TRUE(loaded->empty());
}

TEST_F(PolicyEngineTest, BareRuleIdBlocksWithTheCatalogueDefault) {
  // Naming the rule by its bare id leaves the effect to the catalogue, which has blocking for this
  // rule.
  add_local("p1", "repository", R"({"rules":["restrict-no-verify"]})", false, "2026-01-01T00:00:00Z", "No bypass",
            "workspace-import");
  auto e = engine();
  auto decision = e.evaluate(OperationType::Commit, {{"noVerify", "true"}}, {});
  ASSERT_EQ(decision.kind, Kind::Block);
  ASSERT_EQ(decision.hits.size(), 1U);
  const auto& hit = decision.hits[0];
  EXPECT_EQ(hit.policy_id, "p1");
  EXPECT_EQ(hit.policy_name, "No bypass");
  EXPECT_EQ(hit.rule_id, "restrict-no-verify");
  EXPECT_EQ(hit.effect, PolicyEffect::Blocking);
  // The hit carries the message produced by the check, not the catalogue's description of the
  // rule.
  EXPECT_EQ(hit.description, "--no-verify hook bypass is refused");
  EXPECT_EQ(hit.source, "workspace-import");
  EXPECT_EQ(hit.scope, PolicyScope::Repository);
  // With a single policy naming the rule, nothing was superseded and the note stays absent.
  EXPECT_EQ(hit.precedence_note, std::nullopt);

  // Only the exact text "true" counts as a bypass, so "1" produces no hit.
  EXPECT_EQ(e.evaluate(OperationType::Commit, {{"noVerify", "1"}}, {}), PolicyDecision::allow());
}

// One document and the decision it must lead to. The operation is the same commit with noVerify in
// all cases, so the document is the only thing that varies.
struct EffectCase {
  std::string document;
  Kind expected;
};

class EffectOverride : public PolicyDbTest, public ::testing::WithParamInterface<EffectCase> {};

// restrict-no-verify blocks by default, so a Block result means that the effect text was ignored,
// and any weaker kind means that it was accepted.
TEST_P(EffectOverride, OnlyAnExactEffectTextReplacesTheDefault) {
  add_local("p1", "team", GetParam().document);
  auto decision = engine().evaluate(OperationType::Commit, {{"noVerify", "true"}}, {});
  EXPECT_EQ(decision.kind, GetParam().expected) << GetParam().document;
}

// Advisory and warning effects both lead to Warn. A capitalised "Warning" or the number 2 is not
// an effect and leaves the blocking default in place. Both orders of a repeated rule are listed,
// because either one alone could also pass if the weaker or the stronger effect won.
INSTANTIATE_TEST_SUITE_P(
    Table, EffectOverride,
    ::testing::Values(EffectCase{R"({"rules":[{"id":"restrict-no-verify","effect":"warning"}]})", Kind::Warn},
                      EffectCase{R"({"rules":[{"id":"restrict-no-verify","effect":"advisory"}]})", Kind::Warn},
                      EffectCase{R"({"rules":[{"id":"restrict-no-verify","effect":"approval-required"}]})",
                                 Kind::ApprovalRequired},
                      EffectCase{R"({"rules":[{"id":"restrict-no-verify","effect":"Warning"}]})", Kind::Block},
                      EffectCase{R"({"rules":[{"id":"restrict-no-verify","effect":2}]})", Kind::Block},
                      // only the first element naming a rule counts
                      EffectCase{R"({"rules":[{"id":"restrict-no-verify","effect":"warning"},"restrict-no-verify"]})",
                                 Kind::Warn},
                      EffectCase{R"({"rules":["restrict-no-verify",{"id":"restrict-no-verify","effect":"warning"}]})",
                                 Kind::Block},
                      // documents that are not shaped as policies contribute nothing
                      EffectCase{R"(["restrict-no-verify"])", Kind::Allow},
                      EffectCase{R"({"rules":"restrict-no-verify"})", Kind::Allow},
                      EffectCase{R"({"rules":[{"rule":"restrict-no-verify"}, 7, null]})", Kind::Allow},
                      // a listed-only rule never produces a hit
                      EffectCase{R"({"rules":["require-fresh-fetch-before-force-with-lease",
                                    "require-capsule-before-selected-operations"]})",
                                 Kind::Allow}));

// A hard reset on main hits two rules: protected-branches as blocking and the simulation rule as
// approval-required. The decision takes the strongest kind and keeps only the hits of that kind,
// so the second one does not show up.
TEST_F(PolicyEngineTest, BlockCarriesOnlyTheBlockingWinners) {
  add_local("p1", "repository", R"({"rules":["protected-branches","require-simulation-for-destructive"]})");
  auto e = engine();
  auto decision = e.evaluate(OperationType::Reset, {{"mode", "hard"}}, on_branch("main"));
  ASSERT_EQ(decision.kind, Kind::Block);
  ASSERT_EQ(decision.hits.size(), 1U);
  EXPECT_EQ(decision.hits[0].description, "hard reset on the protected branch \"main\" is blocked");

  // Off the protected branch only the approval-required hit is left.
  decision = e.evaluate(OperationType::Reset, {{"mode", "hard"}}, on_branch("topic"));
  ASSERT_EQ(decision.kind, Kind::ApprovalRequired);
  ASSERT_EQ(decision.hits.size(), 1U);
  EXPECT_EQ(decision.hits[0].rule_id, "require-simulation-for-destructive");
  EXPECT_EQ(decision.hits[0].effect, PolicyEffect::ApprovalRequired);

  OpFactsLite leased = on_branch("master");
  // With a lease basis set, the message can only come from the protected branch rule: a lease does
  // not exempt a protected branch.
  leased.lease_basis = "x";
  EXPECT_EQ(e.evaluate(OperationType::ForcePush, {}, leased).hits.at(0).description,
            "force-pushing the protected branch \"master\" is blocked");
  // The two rebases differ only in the upstream, which is what makes the simulation rule apply.
  EXPECT_EQ(e.evaluate(OperationType::Rebase, {}, on_branch("topic")).kind, Kind::Allow);
  EXPECT_EQ(e.evaluate(OperationType::Rebase, {}, on_branch("topic", "origin/topic")).kind, Kind::ApprovalRequired);
}

TEST_F(PolicyEngineTest, WarnCarriesAdvisoryAndWarningWinnersSortedByRuleId) {
  // The document lists signing first, then the message, then the domains. The hits are expected in
  // alphabetical order of rule id, so document order cannot pass for sorting. The middle entry is
  // lowered to advisory to show that both weak effects share one decision.
  add_local("p1", "workspace",
            R"({"rules":["require-commit-signing",
                         {"id":"commit-message-convention","effect":"advisory"},
                         {"id":"allowed-author-domains","domains":["example.com"]}]})");
  OpFactsLite facts;
  facts.user_email = "dev@other.org";
  // "wip" has no conventional prefix, no "sign" parameter is given and other.org is not listed, so
  // all three rules hit at once.
  auto decision = engine().evaluate(OperationType::Commit, {{"message", "wip"}}, facts);
  ASSERT_EQ(decision.kind, Kind::Warn);
  ASSERT_EQ(decision.hits.size(), 3U);
  EXPECT_EQ(decision.hits[0].rule_id, "allowed-author-domains");
  EXPECT_EQ(decision.hits[0].description, "author domain \"other.org\" is not in the allowed list");
  EXPECT_EQ(decision.hits[1].rule_id, "commit-message-convention");
  EXPECT_EQ(decision.hits[1].effect, PolicyEffect::Advisory);
  EXPECT_EQ(decision.hits[2].rule_id, "require-commit-signing");
  EXPECT_EQ(decision.hits[2].effect, PolicyEffect::Warning);
}

// The repository policy is both locked and blocking, yet the organisation's advisory entry wins.
// Scope is compared before the lock, and the strength of an effect plays no part in choosing the
// winner.
TEST_F(PolicyEngineTest, BroaderScopeWinsEvenWithAWeakerEffect) {
  add_local("narrow", "repository", R"({"rules":[{"id":"restrict-no-verify","effect":"blocking"}]})", true);
  auto e = engine_with_org(Value::parse(R"({"rules":[{"id":"restrict-no-verify","effect":"advisory"}]})"));
  auto decision = e.evaluate(OperationType::Push, {{"noVerify", "true"}}, {});
  ASSERT_EQ(decision.kind, Kind::Warn);
  ASSERT_EQ(decision.hits.size(), 1U);
  const auto& hit = decision.hits[0];
  EXPECT_EQ(hit.policy_id, "org-signed");
  EXPECT_EQ(hit.policy_name, "Organization policy (signed)");
  EXPECT_EQ(hit.source, "org-signed");
  EXPECT_EQ(hit.scope, PolicyScope::Organization);
  EXPECT_EQ(hit.effect, PolicyEffect::Advisory);
  // One policy lost, hence the singular "policy"; the next test covers the plural.
  EXPECT_EQ(hit.precedence_note, "supersedes 1 lower-precedence policy");
}

// Three policies of one scope name the same rule. The locked one is neither the first nor the last
// loaded, and neither the weakest nor the strongest, so only its lock can explain the win. The
// other two are counted in the note.
TEST_F(PolicyEngineTest, LockedPolicyWinsWithinOneScopeAndTheNoteCountsTheRest) {
  add_local("first", "repository", R"({"rules":[{"id":"restrict-no-verify","effect":"warning"}]})", false,
            "2026-01-01T00:00:01Z");
  add_local("second", "repository", R"({"rules":[{"id":"restrict-no-verify","effect":"approval-required"}]})", true,
            "2026-01-01T00:00:02Z");
  add_local("third", "repository", R"({"rules":["restrict-no-verify"]})", false, "2026-01-01T00:00:03Z");
  auto decision = engine().evaluate(OperationType::Commit, {{"noVerify", "true"}}, {});
  ASSERT_EQ(decision.kind, Kind::ApprovalRequired);
  ASSERT_EQ(decision.hits.size(), 1U);
  EXPECT_EQ(decision.hits[0].policy_id, "second");
  EXPECT_EQ(decision.hits[0].precedence_note, "supersedes 2 lower-precedence policies");
}

TEST_F(PolicyEngineTest, TiesKeepLoadOrderAndScopeOutranksLoadOrder) {
  // Loaded first but narrower: the later team policy wins.
  add_local("repo", "repository", R"({"rules":["restrict-no-verify"]})", false, "2026-01-01T00:00:01Z");
  // Both team policies are unlocked and of equal scope, so the tie goes to the one loaded first.
  // Its warning beats the advisory of team-b, while the narrower repository policy loses although
  // it was loaded before both.
  add_local("team-a", "team", R"({"rules":[{"id":"restrict-no-verify","effect":"warning"}]})", false,
            "2026-01-01T00:00:02Z");
  add_local("team-b", "team", R"({"rules":[{"id":"restrict-no-verify","effect":"advisory"}]})", false,
            "2026-01-01T00:00:03Z");
  auto decision = engine().evaluate(OperationType::Commit, {{"noVerify", "true"}}, {});
  ASSERT_EQ(decision.hits.size(), 1U);
  EXPECT_EQ(decision.hits[0].policy_id, "team-a");
  EXPECT_EQ(decision.hits[0].effect, PolicyEffect::Warning);
}

TEST_F(PolicyEngineTest, LoadPutsTheOrganisationFirstThenLocalRowsByCreation) {
  // Inserted in the opposite order to their creation times, so the expected order must come from
  // the timestamps. The later row is locked and has the narrower scope, which shows that load()
  // sorts by neither; ranking happens during evaluation.
  add_local("later", "workspace", R"({"rules":[]})", true, "2026-03-01T00:00:00Z");
  add_local("earlier", "team", R"({"rules":["restrict-no-verify"], "extra": {"b": 1, "a": 2}})", false,
            "2026-02-01T00:00:00Z");
  auto loaded = engine_with_org(Value::parse(R"({"rules":[]})")).load();
  ASSERT_TRUE(loaded.has_value()) << loaded.error().debug_string();
  ASSERT_EQ(loaded->size(), 3U);
  EXPECT_EQ((*loaded)[0].id, "org-signed");
  // The organisation document has no row with a locked flag of its own; it always counts as
  // locked.
  EXPECT_TRUE((*loaded)[0].locked);
  EXPECT_EQ((*loaded)[0].scope, PolicyScope::Organization);
  EXPECT_EQ((*loaded)[1].id, "earlier");
  EXPECT_FALSE((*loaded)[1].locked);
  EXPECT_EQ((*loaded)[1].scope, PolicyScope::Team);
  // Members that the engine has no rule for survive loading, so a listing can show the document in
  // full.
  EXPECT_EQ((*loaded)[1].document["extra"]["a"], 2);
  EXPECT_EQ((*loaded)[2].id, "later");
  EXPECT_TRUE((*loaded)[2].locked);
}

// A broken row with the error it must cause. The label becomes part of the test name, and
// message_prefix is compared with the start of the message only, since a parser's own wording may
// follow.
struct BrokenStoreCase {
  std::string label;
  std::string scope;
  std::string document;
  std::string code;
  std::string message_prefix;
};

class BrokenLocalPolicy : public PolicyDbTest, public ::testing::WithParamInterface<BrokenStoreCase> {};

// Contrasts the two ways of loading: load() fails as a whole on one bad row, while load_usable()
// returns the good policies together with the problems. Evaluation has to behave like the second,
// or one damaged row would switch off every other rule.
TEST_P(BrokenLocalPolicy, FailsTheLoadButEvaluationKeepsTheOtherRules) {
  const auto& c = GetParam();
  add_local("good", "repository", R"({"rules":["restrict-no-verify"]})", false, "2026-01-01T00:00:00Z");
  // Created a day after the good row, so the good one has already been read when the failure
  // occurs.
  add_local("bad", c.scope, c.document, false, "2026-01-02T00:00:00Z");
  auto e = engine();
  auto loaded = e.load();
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().code(), c.code);
  EXPECT_TRUE(loaded.error().what_happened().starts_with(c.message_prefix)) << loaded.error().what_happened();
  // The bad row is left out and reported; the good policy still blocks.
  auto usable = e.load_usable();
  ASSERT_EQ(usable.policies.size(), 1U);
  EXPECT_EQ(usable.policies[0].id, "good");
  ASSERT_EQ(usable.problems.size(), 1U);
  EXPECT_EQ(usable.problems[0].code(), c.code);
  auto decision = e.evaluate(OperationType::Commit, {{"noVerify", "true"}}, {});
  EXPECT_EQ(decision.kind, Kind::Block);
  ASSERT_EQ(decision.hits.size(), 1U);
  EXPECT_EQ(decision.hits[0].policy_id, "good");
}

// Damages two rows in different ways, one in its document and one in a column type. The
// organisation document must still block, and each bad row must be reported as a problem of its
// own.
TEST_F(PolicyEngineTest, DamagedLocalRowsNeverSwitchTheOrganisationDocumentOff) {
  add_local("bad-json", "repository", "{rules", false, "2026-01-01T00:00:00Z");
  add_local("bad-type", "repository", R"({"rules":[]})", false, "2026-01-02T00:00:00Z");
  // add_local takes the lock as a bool, so the wrong type has to be written into the row
  // afterwards.
  exec("UPDATE local_policies SET locked = 'yes' WHERE id = 'bad-type'");
  auto e = engine_with_org(Value::parse(R"({"rules":["restrict-no-verify"]})"));
  auto decision = e.evaluate(OperationType::Commit, {{"noVerify", "true"}}, {});
  EXPECT_EQ(decision.kind, Kind::Block);
  ASSERT_FALSE(decision.hits.empty());
  EXPECT_EQ(decision.hits[0].policy_id, "org-signed");
  EXPECT_EQ(e.load_usable().problems.size(), 2U);
}

// The capitalised scope shows that scope names are matched exactly. The last case breaks both
// document and scope and expects the document error, which fixes the order of the two checks.
INSTANTIATE_TEST_SUITE_P(
    Table, BrokenLocalPolicy,
    ::testing::Values(
        BrokenStoreCase{"invalid_json", "repository", "{rules", "KVR-STORE-0001", "corrupt policy document: "},
        BrokenStoreCase{"capitalised_scope", "Team", R"({"rules":[]})", "KVR-OPERATION-0002",
                        "unknown policy scope \"Team\" (organization|team|workspace|repository)"},
        BrokenStoreCase{"both_bad_reports_the_document", "Team", "not json", "KVR-STORE-0001",
                        "corrupt policy document: "}),
    [](const auto& info) { return info.param.label; });

// A value of the wrong type is a read failure, so the error starts with "cannot load policies" and
// not with the text for a corrupt document.
TEST_F(PolicyEngineTest, WronglyTypedColumnFailsTheLoad) {
  add_local("p1", "repository", R"({"rules":[]})");
  exec("UPDATE local_policies SET locked = 'yes'");
  auto loaded = engine().load();
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().code(), "KVR-STORE-0001");
  EXPECT_TRUE(loaded.error().what_happened().starts_with("cannot load policies: ")) << loaded.error().what_happened();
}

// One engine is used throughout while rows come and go. The decisions follow at once, so the
// engine may not keep policies from an earlier call.
TEST_F(PolicyEngineTest, ChangesToTheStoreApplyToTheNextCall) {
  auto e = engine();
  EXPECT_EQ(e.evaluate(OperationType::Clean, {}, {}).kind, Kind::Allow);
  add_local("p1", "workspace", R"({"rules":["require-simulation-for-destructive"]})");
  EXPECT_EQ(e.evaluate(OperationType::Clean, {}, {}).kind, Kind::ApprovalRequired);
  exec("DELETE FROM local_policies");
  EXPECT_EQ(e.evaluate(OperationType::Clean, {}, {}).kind, Kind::Allow);
}

// ---- the organisation document cached in the settings table -----------------

constexpr const char* kNow = "2026-06-01T12:00:00Z";

// States of the two settings rows. An absent optional means that the row is not written at all,
// which differs from a row holding an empty or null value.
struct CachedDocCase {
  std::string label;
  std::optional<std::string> expires_at;  // nullopt: no row
  std::optional<std::string> doc;         // nullopt: no row
  bool in_force;
};

class CachedOrgDocument : public PolicyDbTest, public ::testing::WithParamInterface<CachedDocCase> {};

// Checks the document accessor and the evaluation together, so the two cannot disagree about
// whether the document is in force.
TEST_P(CachedOrgDocument, AppliesOnlyWhileUnexpiredAndReadable) {
  const auto& c = GetParam();
  if (c.expires_at) set_setting("expiresAt", *c.expires_at);
  if (c.doc) set_setting("doc", *c.doc);
  // The clock is passed in and always returns kNow, which lets the table test the exact moment of
  // expiry without depending on the time of the run.
  auto source = std::make_shared<policy_engine::CachedOrgPolicySource>(store().clone(), [] { return kNow; });
  policy_engine::PolicyEngine e(store().clone(), source);
  EXPECT_EQ(e.fresh_cached_org_doc().has_value(), c.in_force);
  auto decision = e.evaluate(OperationType::Commit, {{"noVerify", "true"}}, {});
  // No local policies exist here, so a block can only come from the cached organisation document.
  EXPECT_EQ(decision.kind, c.in_force ? Kind::Block : Kind::Allow);
  if (c.in_force) {
    EXPECT_EQ(decision.hits.at(0).policy_id, "org-signed");
  }
}

const std::string kOrgDoc = R"({"rules":["restrict-no-verify"],"lockedSettings":[]})";

// Expiry is compared as text, which works because timestamps of this fixed layout sort by time.
// The expiry must be greater than now: an equal one has already expired, and one second more is
// enough. Without an expiry row the document stays in force. A document that does not parse counts
// as absent.
INSTANTIATE_TEST_SUITE_P(
    Table, CachedOrgDocument,
    ::testing::Values(CachedDocCase{"no_rows", std::nullopt, std::nullopt, false},
                      CachedDocCase{"never_expires", std::nullopt, kOrgDoc, true},
                      CachedDocCase{"expires_now", kNow, kOrgDoc, false},
                      CachedDocCase{"expired", "2026-06-01T11:59:59Z", kOrgDoc, false},
                      CachedDocCase{"one_second_left", "2026-06-01T12:00:01Z", kOrgDoc, true},
                      // a longer text that begins with "now" sorts after it
                      CachedDocCase{"prefix_is_smaller", std::string(kNow) + "x", kOrgDoc, true},
                      CachedDocCase{"not_json", std::nullopt, "{rules", false},
                      CachedDocCase{"expiry_without_doc", "2099-01-01T00:00:00Z", std::nullopt, false}),
    [](const auto& info) { return info.param.label; });

// The row exists but its value is null, a state the table above cannot express because there a
// nullopt leaves the row out.
TEST_F(PolicyEngineTest, NullDocumentValueCountsAsNone) {
  set_setting("doc", std::nullopt);
  EXPECT_FALSE(engine().fresh_cached_org_doc().has_value());
}

// Uses the engine's default source and the real clock, so the expiry dates lie far in the past and
// far in the future. The second call goes to the same engine and sees the new date, so the cached
// document is read afresh each time.
TEST_F(PolicyEngineTest, DefaultEngineReadsTheSettingsCacheAgainstTheClock) {
  set_setting("doc", kOrgDoc);
  set_setting("expiresAt", "2000-01-01T00:00:00Z");
  auto e = engine();
  EXPECT_EQ(e.evaluate(OperationType::Commit, {{"noVerify", "true"}}, {}).kind, Kind::Allow);
  set_setting("expiresAt", "9999-01-01T00:00:00Z");
  EXPECT_EQ(e.evaluate(OperationType::Commit, {{"noVerify", "true"}}, {}).kind, Kind::Block);
}

}  // namespace
}  // namespace policy_engine_test
