// Operation previews as the journal stores and re-reads them: exact text,
// strict reading and the equality that detects a changed plan.

#include <gtest/gtest.h>

#include <string>

#include "git_domain/operations/preview.hpp"

namespace {

using namespace git_domain::operations;
using git_domain::json::read_text;
using git_domain::json::write_text;

// Sets the plain fields and leaves the lists, the rollback plan and the optional fields at their
// defaults. kMinimalText is the exact text of this record, so the two have to be changed together.
OperationPreview minimal_preview() {
  OperationPreview p;
  p.intent = "Stage a.txt";
  p.operation_type = OperationType::Stage;
  p.risk_level = RiskLevel::Safe;
  p.summary = "Stage 1 file";
  p.working_tree_implication = "";
  p.checkpoint_scope = "No checkpoint (safe operation)";
  p.simulation_confidence = SimulationConfidence::Deterministic;
  p.confidence = Confidence::Confirmed;
  return p;
}

// Fills the optional fields and lists that minimal_preview leaves out, apart from loss_acceptance
// and policy_hits, which have a test of their own. Its exact text is kFullText.
OperationPreview full_preview() {
  OperationPreview p;
  p.operation_id = "op-7";
  p.intent = "Drop the last commit";
  p.operation_type = OperationType::Reset;
  p.risk_level = RiskLevel::Destructive;
  p.summary = "Move main back one commit";
  p.preconditions = {{"No rebase in progress", true}, {"Index is not locked", false}};
  // Covers the three shapes of a movement: a ref with both ends, one without a before and one
  // without an after. The missing end is left out of the text, not written as null.
  p.ref_movements = {{"HEAD", "bbb", "aaa"}, {"refs/heads/new", std::nullopt, "ccc"}, {"refs/tags/old", "ddd", std::nullopt}};
  p.commits_unreachable = {{"bbb", "Add feature", false}};
  // The placeholders stand where no new id can be given. The golden text spells them out as "(new
  // id)" and "(not reached)", so changing either constant changes stored text and fails the test.
  p.commits_rewritten = {{"eee", std::string(kNewIdPlaceholder), "Fix typo"}, {"fff", std::string(kNotReachedPlaceholder), "Tidy"}};
  p.files_overwritten = {"a.txt"};
  p.files_deleted = {"b.txt"};
  p.files_conflicted = {"c.txt"};
  p.working_tree_implication = "Uncommitted changes are overwritten.";
  p.remote_implication = "origin/main is not changed.";
  p.provider_policy_warnings = {"Policy P warns: protected branch"};
  p.exact_commands = {"git reset --hard HEAD~1"};
  p.checkpoint_scope = "Standard capsule: refs, HEAD, index, staged + working patches, untracked archive, bundle";
  // In order: available, checkpoint id, retention end, steps and limitations.
  p.rollback_plan = {true, "cap-1", "2024-06-01T00:00:00Z", {"Restore refs", "Restore index"}, "Ignored files"};
  p.simulation_confidence = SimulationConfidence::Advisory;
  p.simulation_limitations = "Hooks are not run.";
  // One alternative is recommended and one has no opinion; the second is written without the
  // "recommended" key.
  p.alternatives = std::vector<OperationAlternative>{
      {"Revert the commits instead", "Adds inverse commits.", true}, {"Do nothing", "Keeps everything.", std::nullopt}};
  p.confidence = Confidence::Medium;
  return p;
}

// Empty lists and the empty workingTreeImplication are written, while unset optional fields have
// no key at all. The line with "(safe operation)" needs the J delimiter, because its closing
// bracket and quote would otherwise end the raw string. Other tests cut and replace pieces of this
// text, so their fragments must match it exactly.
constexpr const char* kMinimalText =
    R"({"intent":"Stage a.txt","operationType":"stage","riskLevel":"safe","summary":"Stage 1 file",)"
    R"("preconditions":[],"refMovements":[],"commitsUnreachable":[],"commitsRewritten":[],"filesOverwritten":[],)"
    R"("filesDeleted":[],"filesConflicted":[],"workingTreeImplication":"","providerPolicyWarnings":[],)"
    R"J("exactCommands":[],"checkpointScope":"No checkpoint (safe operation)",)J"
    R"("rollbackPlan":{"available":false,"steps":[]},"simulationConfidence":"deterministic",)"
    R"("confidence":"confirmed"})";

// Shows where each optional key belongs: operationId comes first, remoteImplication follows
// workingTreeImplication, and alternatives stand just before confidence.
constexpr const char* kFullText =
    R"({"operationId":"op-7","intent":"Drop the last commit","operationType":"reset","riskLevel":"destructive",)"
    R"("summary":"Move main back one commit","preconditions":[{"description":"No rebase in progress",)"
    R"("satisfied":true},{"description":"Index is not locked","satisfied":false}],)"
    R"("refMovements":[{"ref":"HEAD","before":"bbb","after":"aaa"},{"ref":"refs/heads/new","after":"ccc"},)"
    R"({"ref":"refs/tags/old","before":"ddd"}],)"
    R"("commitsUnreachable":[{"oid":"bbb","subject":"Add feature","reachableElsewhere":false}],)"
    R"J("commitsRewritten":[{"before":"eee","after":"(new id)","subject":"Fix typo"},)J"
    R"J({"before":"fff","after":"(not reached)","subject":"Tidy"}],)J"
    R"("filesOverwritten":["a.txt"],"filesDeleted":["b.txt"],"filesConflicted":["c.txt"],)"
    R"("workingTreeImplication":"Uncommitted changes are overwritten.",)"
    R"("remoteImplication":"origin/main is not changed.",)"
    R"("providerPolicyWarnings":["Policy P warns: protected branch"],"exactCommands":["git reset --hard HEAD~1"],)"
    R"("checkpointScope":"Standard capsule: refs, HEAD, index, staged + working patches, untracked archive, bundle",)"
    R"("rollbackPlan":{"available":true,"checkpointId":"cap-1","retentionUntil":"2024-06-01T00:00:00Z",)"
    R"("steps":["Restore refs","Restore index"],"limitations":"Ignored files"},)"
    R"("simulationConfidence":"advisory","simulationLimitations":"Hooks are not run.",)"
    R"("alternatives":[{"label":"Revert the commits instead","description":"Adds inverse commits.",)"
    R"("recommended":true},{"label":"Do nothing","description":"Keeps everything."}],"confidence":"medium"})";

// Compares whole texts, so a change in key order, spacing or the treatment of absent fields fails
// even if the result would still read back equal.
TEST(OpmodelPreview, Golden) {
  EXPECT_EQ(write_text(minimal_preview()), kMinimalText);
  EXPECT_EQ(write_text(full_preview()), kFullText);
}

TEST(OpmodelPreview, ReadsBackEqual) {
  for (const auto& preview : {minimal_preview(), full_preview()}) {
    // The added newline checks that whitespace after the object is accepted; other trailing text
    // is refused, as the cases below show.
    auto back = read_text<OperationPreview>(write_text(preview) + "\n");
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(*back, preview);
  }
}

TEST(OpmodelPreview, AbsentAlternativesDifferFromEmpty) {
  // Position 1 is just after the opening brace, so the inserted key comes first. The reader
  // accepts it there although the writer puts it near the end, and it takes null as absent.
  auto with_null = read_text<OperationPreview>(std::string(kMinimalText).insert(1, R"("alternatives":null,)"));
  ASSERT_TRUE(with_null) << with_null.error().to_string();
  EXPECT_FALSE(with_null->alternatives.has_value());
  EXPECT_EQ(*with_null, minimal_preview());

  auto with_empty = read_text<OperationPreview>(std::string(kMinimalText).insert(1, R"("alternatives":[],)"));
  ASSERT_TRUE(with_empty) << with_empty.error().to_string();
  // An empty list remains a present value, so the preview is not equal to one without
  // alternatives. A changed-plan check built on equality sees that difference.
  ASSERT_TRUE(with_empty->alternatives.has_value());
  EXPECT_TRUE(with_empty->alternatives->empty());
  EXPECT_NE(*with_empty, minimal_preview());
  // Writing it again moves the key to its regular place before confidence, and the empty list is
  // kept instead of being dropped.
  EXPECT_NE(write_text(*with_empty).find(R"("alternatives":[],"confidence")"), std::string::npos);

  // "recommended": false is kept, and differs from no recommendation.
  OperationPreview not_recommended = minimal_preview();
  not_recommended.alternatives = std::vector<OperationAlternative>{{"A", "B", false}};
  auto back = read_text<OperationPreview>(write_text(not_recommended));
  ASSERT_TRUE(back);
  // Compares with an optional holding false, since a plain truth test could not tell a stored
  // false from no value.
  EXPECT_EQ(back->alternatives->at(0).recommended, std::optional<bool>(false));
  OperationPreview no_opinion = not_recommended;
  no_opinion.alternatives->at(0).recommended.reset();
  EXPECT_NE(not_recommended, no_opinion);
}

TEST(OpmodelPreview, LossAndPolicyFactsAreWrittenBesideTheirSentencesOnlyWhenPresent) {
  OperationPreview p = minimal_preview();
  p.provider_policy_warnings = {"Hooks will run", "Policy approval required: R2, needs sign-off"};
  p.loss_acceptance = LossAcceptance::Required;
  // The index counts from 0 into provider_policy_warnings: 1 is the second sentence, the one about
  // R2. "Hooks will run" at 0 has no policy hit.
  p.policy_hits = std::vector<PreviewPolicyHit>{{1, PolicyHitKind::ApprovalRequired, "R2"}};
  const std::string text = write_text(p);
  // Both keys come after confidence, at the very end of the object.
  EXPECT_TRUE(text.ends_with(
      R"("confidence":"confirmed","lossAcceptance":"required",)"
      R"("policyHits":[{"warningIndex":1,"kind":"approval-required","ruleId":"R2"}]})"))
      << text;
  auto back = read_text<OperationPreview>(text);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, p);

  // A preview stored before these facts existed reads as one without them,
  // in the object form (the golden above) and in the array form.
  EXPECT_EQ(write_text(minimal_preview()).find("lossAcceptance"), std::string::npos);
  auto old = read_text<OperationPreview>(kMinimalText);
  ASSERT_TRUE(old);
  EXPECT_FALSE(old->loss_acceptance);
  EXPECT_FALSE(old->policy_hits);
  // In the array form fields are known by position alone, with null for an absent optional one.
  // This array has 22 entries and ends at confidence; the two later facts can be missing because
  // they come last. A field inserted earlier would shift the meaning of stored arrays.
  auto array = read_text<OperationPreview>(
      R"([null,"i","stage","safe","s",[],[],[],[],[],[],[],"",null,[],[],"c",{"available":false,"steps":[]},)"
      R"("deterministic",null,null,"confirmed"])");
  ASSERT_TRUE(array) << array.error().to_string();
  EXPECT_FALSE(array->loss_acceptance);

  // Absent is accepted but an unknown word is not: it refuses the whole preview instead of being
  // read as no loss acceptance.
  auto unknown = read_text<OperationPreview>(std::string(kMinimalText).insert(1, R"("lossAcceptance":"maybe",)"));
  EXPECT_FALSE(unknown);
}

TEST(OpmodelPreview, UnknownKeysAreSkipped) {
  // The unknown key holds nested lists and objects, so the reader has to skip a complete value of
  // any depth and then carry on with the known fields.
  auto r = read_text<OperationPreview>(
      std::string(kMinimalText).insert(1, R"("future":{"lists":[[1,2],{"x":null}],"deep":{"a":[]}},)"));
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(*r, minimal_preview());
}

// Replaces the first occurrence of `from` in the minimal text.
std::string minimal_with(const std::string& from, const std::string& to) {
  std::string text = kMinimalText;
  const auto at = text.find(from);
  // EXPECT does not stop the function, but replace() throws when the position is npos, so a
  // fragment that no longer matches kMinimalText cannot yield an unchanged text.
  EXPECT_NE(at, std::string::npos) << from;
  return text.replace(at, from.size(), to);
}

// Owns its strings, because most of the texts are assembled by minimal_with at run time.
struct BadPreview {
  std::string text;
  std::string message;
};

class OpmodelPreviewRefusals : public ::testing::TestWithParam<BadPreview> {};

TEST_P(OpmodelPreviewRefusals, ExactMessages) {
  // Each text differs from a valid preview in a single respect, so the message can be traced to
  // that one change. Only message is compared, which leaves line and column out.
  auto r = read_text<OperationPreview>(GetParam().text);
  ASSERT_FALSE(r) << GetParam().text;
  EXPECT_EQ(r.error().message, GetParam().message);
}

// Required fields must be present even when they are empty: a missing list, or null in place of
// one, is refused, unlike null for the optional alternatives. A repeated key is refused even when
// both values agree. A field missing inside a nested object is reported by its own name, such as
// `steps`, without the path to it.
INSTANTIATE_TEST_SUITE_P(
    Cases, OpmodelPreviewRefusals,
    ::testing::Values(
        BadPreview{minimal_with(R"("filesDeleted":[],)", ""), "missing field `filesDeleted`"},
        BadPreview{minimal_with(R"("exactCommands":[],)", ""), "missing field `exactCommands`"},
        BadPreview{minimal_with(R"("rollbackPlan":{"available":false,"steps":[]},)", ""),
                   "missing field `rollbackPlan`"},
        BadPreview{minimal_with(R"("rollbackPlan":{"available":false,"steps":[]})",
                                R"("rollbackPlan":{"available":false})"),
                   "missing field `steps`"},
        BadPreview{minimal_with(R"("summary":"Stage 1 file")", R"("summary":null)"),
                   "invalid type: null, expected a string"},
        BadPreview{minimal_with(R"("summary":"Stage 1 file")", R"("summary":5)"),
                   "invalid type: integer `5`, expected a string"},
        BadPreview{minimal_with(R"("riskLevel":"safe")", R"("riskLevel":"Safe")"),
                   "unknown variant `Safe`, expected one of `informational`, `safe`, `caution`, `destructive`, "
                   "`blocked`"},
        BadPreview{minimal_with(R"("intent":"Stage a.txt")", R"("intent":"a","intent":"a")"),
                   "duplicate field `intent`"},
        BadPreview{minimal_with(R"("commitsUnreachable":[])",
                                R"("commitsUnreachable":[{"oid":"a","subject":"s"}])"),
                   "missing field `reachableElsewhere`"},
        BadPreview{minimal_with(R"("commitsRewritten":[])", R"("commitsRewritten":[{"before":"a","after":"b"}])"),
                   "missing field `subject`"},
        BadPreview{minimal_with(R"("preconditions":[])", R"("preconditions":null)"),
                   "invalid type: null, expected a sequence"},
        BadPreview{std::string(kMinimalText) + " x", "trailing characters"},
        BadPreview{"\"preview\"", "invalid type: string \"preview\", expected struct OperationPreview"}));

TEST(OpmodelPreview, SamePlanSetsTheOperationIdAside) {
  OperationPreview stored = full_preview();
  OperationPreview fresh = full_preview();
  // A plan worked out again has no operation id yet the same content, so plain equality reports a
  // difference where same_plan does not.
  fresh.operation_id.reset();
  EXPECT_NE(stored, fresh);
  EXPECT_TRUE(same_plan(stored, fresh));
  EXPECT_EQ(stored.operation_id, "op-7");  // the caller's records are untouched

  // Each variant below starts from fresh, so it differs from the stored plan in one detail beyond
  // the operation id that same_plan ignores.
  OperationPreview reworded = fresh;
  reworded.rollback_plan.steps[1] = "Restore the index";
  EXPECT_FALSE(same_plan(stored, reworded));
  OperationPreview reordered = fresh;
  // The same movements in another order count as a different plan, because lists are compared
  // element by element.
  std::swap(reordered.ref_movements[0], reordered.ref_movements[1]);
  EXPECT_FALSE(same_plan(stored, reordered));
  OperationPreview retention = fresh;
  // Moving the retention end by one day is enough to make the plan different, so a time that is
  // computed anew for each preview would show up as a change.
  retention.rollback_plan.retention_until = "2024-06-02T00:00:00Z";
  EXPECT_FALSE(same_plan(stored, retention));
  OperationPreview blocked = fresh;
  blocked.risk_level = RiskLevel::Blocked;
  EXPECT_FALSE(same_plan(stored, blocked));
}

}  // namespace
