// JSON forms of the doctor's finding, health-report, repair and maintenance
// records: exact compact text, strict reading, optional keys left out.

#include <gtest/gtest.h>

#include <string>

#include "git_domain/doctor/finding.hpp"
#include "git_domain/doctor/health_report.hpp"
#include "git_domain/doctor/repair.hpp"
#include "records_test_support.hpp"

namespace {

using namespace git_domain::doctor;
using git_domain::operations::Confidence;
namespace json = git_domain::json;

// Must stay in step with kFindingGolden, field by field. Three members are left unset on purpose:
// the status shows its default, written as "open", the manual alternatives show as an empty list,
// and the false-positive notes show as a missing key.
DoctorFinding sample_finding() {
  DoctorFinding f;
  f.id = "fnd-1";
  f.repository_id = "repo-1";
  f.scan_id = "scn-1";
  f.category = FindingCategory::Index;
  f.severity = Severity::Critical;
  f.confidence = Confidence::Confirmed;
  f.title = "The index is corrupt";
  f.summary = "Caf\u00e9 \"quoted\"";
  f.evidence = {EvidenceItem{"idx-version", "Index version", "2", true}};
  f.likely_root_cause = "Index corruption (checksum/signature/truncation)";
  f.impact = "blocked";
  f.at_risk_data = {"staged changes"};
  // One source without a note and one with a note, so the golden text shows the "note" key both
  // left out and written.
  f.recovery_sources = {RecoverySourceInfo{RecoverySource::Capsule, false, std::nullopt},
                        RecoverySourceInfo{RecoverySource::Unrecoverable, false,
                                           "nothing is declared unrecoverable without verification"}};
  f.supported_repair_recipe_ids = {"repair-index-rebuild"};
  return f;
}

// The pieces join into one line without spaces, in the order the writer emits the keys. The
// likelyRootCause piece uses the delimiter R"x( because its text contains )" after "truncation",
// which would end a plain raw string early.
constexpr std::string_view kFindingGolden =
    R"({"id":"fnd-1","repositoryId":"repo-1","scanId":"scn-1","category":"index","severity":"critical",)"
    R"("confidence":"confirmed","title":"The index is corrupt","summary":"Café \"quoted\"",)"
    R"("evidence":[{"id":"idx-version","label":"Index version","value":"2","rawAvailable":true}],)"
    R"x("likelyRootCause":"Index corruption (checksum/signature/truncation)","impact":"blocked",)x"
    R"("atRiskData":["staged changes"],"recoverySources":[{"source":"capsule","available":false},)"
    R"({"source":"unrecoverable","available":false,"note":"nothing is declared unrecoverable without verification"}],)"
    R"("supportedRepairRecipeIds":["repair-index-rebuild"],"manualAlternatives":[],"status":"open"})";

TEST(DoctorRecords, FindingWritesEveryListAndLeavesOutTheAbsentNote) {
  records_test::expect_golden(sample_finding(), kFindingGolden);
}

// An empty list is written as [] whereas an absent optional loses its key, so a consumer can rely
// on the list keys being there.
TEST(DoctorRecords, FindingWithEmptyListsKeepsEveryListKey) {
  DoctorFinding f;
  f.id = "fnd-2";
  auto text = json::write_text(f);
  for (auto key : {"\"evidence\":[]", "\"atRiskData\":[]", "\"recoverySources\":[]",
                   "\"supportedRepairRecipeIds\":[]", "\"manualAlternatives\":[]"}) {
    // The key is streamed into the failure message because the loop would otherwise not say which
    // list was missing.
    EXPECT_NE(text.find(key), std::string::npos) << key;
  }
  EXPECT_EQ(text.find("falsePositiveNotes"), std::string::npos);
}

// Each case edits a copy of the golden text in one place, so a failure points at a single reading
// rule.
TEST(DoctorRecords, FindingReaderRulesOnStoredText) {
  std::string text(kFindingGolden);
  // null note reads as absent; unknown key dropped.
  auto with_null = text;
  // The last '}' closes the outermost object, so the new keys land at the top level and not inside
  // a recovery source.
  with_null.replace(with_null.rfind('}'), 1, R"(,"falsePositiveNotes":null,"extra":{"x":[1]}})");
  auto read = json::read_text<DoctorFinding>(with_null);
  ASSERT_TRUE(read) << read.error().to_string();
  EXPECT_EQ(*read, sample_finding());

  auto without_status = text;
  // The 16 characters are ,"status":"open" with its leading comma; status is the last key, so
  // removing that comma keeps the JSON well formed. A missing status is an error here although a
  // fresh DoctorFinding has a default one.
  without_status.replace(without_status.find(R"(,"status":"open")"), 16, "");
  EXPECT_NE(records_test::read_message<DoctorFinding>(without_status).find("missing field `status`"),
            std::string::npos);

  auto duplicate = text;
  // The text already holds a title, so this second one must be refused instead of replacing the
  // first.
  duplicate.replace(duplicate.rfind('}'), 1, R"(,"title":"again"})");
  EXPECT_NE(records_test::read_message<DoctorFinding>(duplicate).find("duplicate field `title`"), std::string::npos);

  EXPECT_NE(records_test::read_message<DoctorFinding>(text + " x").find("trailing characters"), std::string::npos);
  // The 17 elements are the 16 keys of the golden text plus the optional falsePositiveNotes. A
  // one-element array is therefore too short, and the message states the expected length.
  EXPECT_NE(records_test::read_message<DoctorFinding>("[\"fnd-1\"]").find("struct DoctorFinding with 17 elements"),
            std::string::npos);
  EXPECT_NE(records_test::read_message<DoctorFinding>("3").find("struct DoctorFinding"), std::string::npos);
}

// An enum value may be stored as a plain string or as an object with that single key and a null
// value. Matching is case-sensitive, and the error lists the accepted spellings.
TEST(DoctorRecords, SeverityReadsExactTextsAndTheUnitObjectForm) {
  EXPECT_EQ(*json::read_text<Severity>(R"("critical")"), Severity::Critical);
  EXPECT_EQ(*json::read_text<Severity>(R"({"critical":null})"), Severity::Critical);
  auto bad = records_test::read_message<Severity>(R"("Critical")");
  EXPECT_NE(bad.find("`info`, `warning`, `error`, `critical`"), std::string::npos) << bad;
  // Code may compare severities with <, so the order of the enumerators carries meaning.
  EXPECT_LT(Severity::Warning, Severity::Critical);
}

// read_message gives "ok" when reading succeeds and the error text otherwise, so comparing with
// "ok" tests acceptance. The count fits 32 unsigned bits: 4294967295 passes and 4294967296 does
// not. The total size goes up to the 64-bit maximum, 18446744073709551615.
TEST(DoctorRecords, CapsuleStatusBoundsAndOmission) {
  records_test::expect_golden(CapsuleStatusInfo{}, R"({"count":0,"totalSizeBytes":0})");
  EXPECT_NE(records_test::read_message<CapsuleStatusInfo>(R"({"count":-1,"totalSizeBytes":0})"), "ok");
  EXPECT_NE(records_test::read_message<CapsuleStatusInfo>(R"({"count":4294967296,"totalSizeBytes":0})"), "ok");
  EXPECT_EQ(records_test::read_message<CapsuleStatusInfo>(R"({"count":4294967295,"totalSizeBytes":18446744073709551615})"),
            "ok");
}

// to_value orders keys alphabetically, unlike write_text, which starts a finding with "id". Text
// from the two routes is therefore not interchangeable byte for byte.
TEST(DoctorRecords, InMemoryValueListsKeysAlphabetically) {
  auto dumped = json::to_value(sample_finding()).dump();
  // rfind with position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(dumped.rfind("{\"atRiskData\"", 0), 0U) << dumped;
  EXPECT_LT(dumped.find("\"supportedRepairRecipeIds\""), dumped.find("\"title\""));
  EXPECT_EQ(dumped.find("falsePositiveNotes"), std::string::npos);
}

// Leaves the safe-mode reason and the recommended action unset, which the omission checks below
// depend on. The counter is set by hand to match the one critical finding in the group.
HealthReport sample_report() {
  HealthReport r;
  r.repository_id = "repo-1";
  r.status = HealthStatus::RecoveryRequired;
  r.confidence = Confidence::High;
  r.last_scan_at = "2026-01-02T03:04:05Z";
  r.critical_findings = 1;
  r.groups = {FindingGroup{"grp-1", "cause", Severity::Critical, {sample_finding()}, "repair-index-rebuild"}};
  r.at_risk_work = {"3 staged file(s)"};
  return r;
}

TEST(DoctorRecords, HealthReportOmitsAbsentReasonAndActionAndReadsBack) {
  auto text = json::write_text(sample_report());
  // The search covers the whole text, nested groups and findings included.
  EXPECT_EQ(text.find("safeModeReason"), std::string::npos);
  EXPECT_EQ(text.find("recommendedAction"), std::string::npos);
  EXPECT_EQ(text.rfind(R"({"repositoryId":"repo-1","status":"recovery-required","confidence":"high",)", 0), 0U);
  auto back = json::read_text<HealthReport>(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, sample_report());

  auto with_nulls = text;
  // Explicit nulls must read back equal to absent keys, and the unknown "zzz" must be ignored.
  with_nulls.replace(with_nulls.rfind('}'), 1, R"(,"safeModeReason":null,"recommendedAction":null,"zzz":1})");
  auto nulls = json::read_text<HealthReport>(with_nulls);
  ASSERT_TRUE(nulls) << nulls.error().to_string();
  EXPECT_EQ(*nulls, sample_report());

  auto without_count = text;
  // The 21 characters are "criticalFindings":1, with the trailing comma, since more keys follow. A
  // missing counter is reported, not taken as 0.
  without_count.replace(without_count.find(R"("criticalFindings":1,)"), 21, "");
  EXPECT_NE(records_test::read_message<HealthReport>(without_count).find("criticalFindings"), std::string::npos);
}

TEST(DoctorRecords, RepairAndMaintenanceRecordsLeaveOutAbsentValues) {
  // The nullopt loses its key, while the empty list at the end is still written as
  // "remainingFindingIds":[].
  RepairRun run{"rrn-1", "grp-1", "stale-lock-quarantine", "1", "op-1", RepairResult::RolledBack,
                "2026-01-02T03:04:05Z", std::nullopt, {}};
  EXPECT_EQ(json::write_text(run),
            R"({"id":"rrn-1","findingGroupId":"grp-1","recipeId":"stale-lock-quarantine","recipeVersion":"1",)"
            R"("operationId":"op-1","result":"rolled-back","startedAt":"2026-01-02T03:04:05Z","remainingFindingIds":[]})");
  EXPECT_EQ(*json::read_text<RepairResult>(R"("in-progress")"), RepairResult::InProgress);
  EXPECT_NE(records_test::read_message<RepairResult>(R"("done")"), "ok");

  // The nullopt sits between the description and the duration, and its key is left out. The flags
  // alternate true, false, true, so swapping two neighbours would change the text.
  MaintenanceFinding m{"maint-pack-refs", "t", "d", std::nullopt, 3, true, false, true};
  EXPECT_EQ(json::write_text(m),
            R"({"id":"maint-pack-refs","title":"t","description":"d","estimatedDurationSec":3,)"
            R"("requiresHealthyRepo":true,"destructivePotential":false,"requiresCheckpoint":true})");
  EXPECT_EQ(json::write_text(RecipePostcondition{"index verifies", std::nullopt}),
            R"({"description":"index verifies"})");
}

// A verified repair alone resolves a finding here. Partial and unfinished runs keep it in repair,
// and a failed or rolled-back run puts it back to open, since the problem still stands.
TEST(DoctorRecords, RepairResultDecidesTheFindingStatus) {
  EXPECT_EQ(finding_status_after_repair(RepairResult::VerifiedHealthy), FindingStatus::Resolved);
  EXPECT_EQ(finding_status_after_repair(RepairResult::Partial), FindingStatus::Repairing);
  EXPECT_EQ(finding_status_after_repair(RepairResult::InProgress), FindingStatus::Repairing);
  EXPECT_EQ(finding_status_after_repair(RepairResult::Failed), FindingStatus::Open);
  EXPECT_EQ(finding_status_after_repair(RepairResult::RolledBack), FindingStatus::Open);
}

}  // namespace
