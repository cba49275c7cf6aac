// Policy hits as the policy errors carry them, policy overrides, and the
// two policy errors themselves.

#include <gtest/gtest.h>

#include "git_domain/kvr_error.hpp"
#include "git_domain/policy/policy_hit.hpp"

namespace {

using namespace git_domain;
using collaboration::PolicyEffect;
using collaboration::PolicyScope;
using git_domain::json::dump_compact;
using git_domain::json::write_text;

// Takes the rule before the policy name, while PolicyHit stores the name first; mind the order
// when adding calls. Policy id, effect, source and scope are the same for every hit built here, so
// tests vary only the texts that reach the error sentences.
policy::PolicyHit hit(std::string rule, std::string name, std::string description) {
  return {"pol-1", std::move(name), std::move(rule), PolicyEffect::Blocking, std::move(description), "organization",
          PolicyScope::Team, std::nullopt};
}

TEST(OpmodelPolicy, HitsAreWrittenWithSortedKeys) {
  policy::PolicyHit plain{"pol-1", "Protect main", "POL-002", PolicyEffect::ApprovalRequired, "Force push to main",
                          "local", PolicyScope::Organization, std::nullopt};
  // Starts as a copy, so the two objects in the expected text differ only in effect, scope and the
  // added note.
  policy::PolicyHit noted = plain;
  noted.effect = PolicyEffect::Warning;
  noted.scope = PolicyScope::Repository;
  noted.precedence_note = "Overrides the team policy";
  const auto value = policy::hits_to_value({plain, noted});
  // The keys come out in alphabetical order and not in the field order of PolicyHit, which is why
  // ruleId follows policyName and precedenceNote falls between them.
  EXPECT_EQ(dump_compact(value),
            R"([{"description":"Force push to main","effect":"approval-required","policyId":"pol-1",)"
            R"("policyName":"Protect main","ruleId":"POL-002","scope":"organization","source":"local"},)"
            R"({"description":"Force push to main","effect":"warning","policyId":"pol-1","policyName":"Protect main",)"
            R"("precedenceNote":"Overrides the team policy","ruleId":"POL-002","scope":"repository","source":"local"}])");
  // An absent precedence note leaves its key out instead of writing null: seven keys without it,
  // eight with it.
  EXPECT_EQ(value[0].size(), 7u);
  EXPECT_EQ(value[1].size(), 8u);
  // No hits still give an array, so a reader can iterate over the result without a null check.
  EXPECT_EQ(dump_compact(policy::hits_to_value({})), "[]");
}

TEST(OpmodelPolicy, OverrideGolden) {
  // The second field is the operation id, left empty at first. Unlike hits, an override is written
  // in its own field order, with id first and createdAt last.
  policy::PolicyOverride o{"ov-1", std::nullopt, "pol-1", "Protect main", "alice", "Hotfix", "2024-05-01T10:00:00Z"};
  EXPECT_EQ(write_text(o), R"({"id":"ov-1","policyId":"pol-1","policyName":"Protect main","actor":"alice",)"
                           R"("reason":"Hotfix","createdAt":"2024-05-01T10:00:00Z"})");
  // Once set, operationId appears directly after id; before, the key was missing altogether.
  o.operation_id = "op-1";
  EXPECT_EQ(write_text(std::vector{o}),
            R"([{"id":"ov-1","operationId":"op-1","policyId":"pol-1","policyName":"Protect main","actor":"alice",)"
            R"("reason":"Hotfix","createdAt":"2024-05-01T10:00:00Z"}])");
}

TEST(OpmodelPolicy, BlockedErrorNamesEveryHit) {
  const auto e = KvrError::policy_blocked({hit("r1", "P", "D"), hit("r2", "Q", "E")});
  EXPECT_EQ(e.code(), "KVR-POLICY-0003");
  EXPECT_EQ(e.summary(), "A policy blocks this operation.");
  // Each hit is rendered as rule (name, description) and the hits are joined with "; ", so the
  // order of the list is the order in the sentence.
  EXPECT_EQ(e.what_happened(), "Blocking rules fired: r1 (P, D); r2 (Q, E). The operation was NOT executed.");
  EXPECT_EQ(e.what_remains_safe(), "Nothing was executed; the repository is unchanged.");
  EXPECT_EQ(e.recommended_action(),
            "Ask an organization admin to change the policy: local users cannot weaken it (POL-007).");
  // Both checks stop the test before size() is read: the details are optional, and only an array
  // has one element for each hit.
  ASSERT_TRUE(e.details().has_value());
  ASSERT_TRUE(e.details()->is_array());
  EXPECT_EQ(e.details()->size(), 2u);
  // The outer keys follow the order of the error's own fields, while the hits inside details keep
  // their alphabetical order. Both orders are part of the expected text.
  EXPECT_EQ(e.to_json_text(),
            R"({"code":"KVR-POLICY-0003","summary":"A policy blocks this operation.",)"
            R"("whatHappened":"Blocking rules fired: r1 (P, D); r2 (Q, E). The operation was NOT executed.",)"
            R"("whatRemainsSafe":"Nothing was executed; the repository is unchanged.",)"
            R"("recommendedAction":"Ask an organization admin to change the policy: local users cannot weaken it )"
            R"((POL-007).","details":[{"description":"D","effect":"blocking","policyId":"pol-1","policyName":"P",)"
            R"("ruleId":"r1","scope":"team","source":"organization"},{"description":"E","effect":"blocking",)"
            R"("policyId":"pol-1","policyName":"Q","ruleId":"r2","scope":"team","source":"organization"}]})");
}

TEST(OpmodelPolicy, ApprovalRequiredError) {
  // The helper gives this hit the Blocking effect, yet the code is KVR-POLICY-0002: the kind of
  // error follows from the function called and not from the effects in the list.
  const auto e = KvrError::policy_approval_required({hit("POL-006", "Protect main", "Needs approval")});
  EXPECT_EQ(e.code(), "KVR-POLICY-0002");
  EXPECT_EQ(e.summary(), "A policy requires an explicit approval for this operation.");
  EXPECT_EQ(e.what_happened(),
            "Approval-required rules fired: POL-006 (Protect main, Needs approval). The operation was NOT executed; "
            "an override with your name and a reason is recorded when you proceed (POL-006).");
  EXPECT_EQ(e.what_remains_safe(), "Nothing was executed; the repository is unchanged.");
  EXPECT_EQ(e.recommended_action(),
            "Re-run with a policy override (actor + reason), or ask an admin to adjust the policy.");
  // The details are the same value hits_to_value produces, so both places share one form of a hit.
  EXPECT_EQ(e.details(), policy::hits_to_value({hit("POL-006", "Protect main", "Needs approval")}));
}

TEST(OpmodelPolicy, EmptyAndUnwritableHitLists) {
  const auto empty = KvrError::policy_blocked({});
  // An empty list is accepted: the sentence simply has nothing between the colon and the full
  // stop, and the details are an empty array, not null.
  EXPECT_EQ(empty.what_happened(), "Blocking rules fired: . The operation was NOT executed.");
  EXPECT_EQ(empty.details(), nlohmann::json::array());

  // A text that is not UTF-8 cannot become JSON text: the error keeps no
  // details rather than becoming impossible to report.
  const auto bad = KvrError::policy_blocked({hit("r1", "P", "bad \xff byte")});
  // The byte 0xff cannot occur in UTF-8. The JSON library stores such a string without complaint
  // and throws only when it is dumped, so the details have to be dropped while the error is built.
  EXPECT_EQ(bad.details(), nlohmann::json(nullptr));
  EXPECT_NO_THROW((void)bad.to_json_text());
}

}  // namespace
