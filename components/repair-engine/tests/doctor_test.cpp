// The doctor facade on a real app.db: scans stored and read back, findings
// replaced by the next scan, Safe Mode flag, branch deletions from the flight
// recorder, capsule status, and the failures of stored rows.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app_store/sqlite.hpp"
#include "checkpoint_store/checkpoint_store.hpp"
#include "doctor_fixture.hpp"
#include "flight_recorder/flight_recorder.hpp"
#include "git_domain/time.hpp"
#include "git_domain/uuid.hpp"
#include "kovra_testing/scoped_env.hpp"
#include "repair_engine/doctor.hpp"

namespace {

namespace fs = std::filesystem;
using namespace doctor_test;
using git_domain::doctor::Confidence;
using git_domain::doctor::DoctorFinding;
using git_domain::doctor::FindingCategory;
using git_domain::doctor::FindingGroup;
using git_domain::doctor::HealthStatus;
using git_domain::doctor::RecoverySource;
using git_domain::doctor::RecoverySourceInfo;
using git_domain::doctor::Severity;
using git_domain::flight::FlightEvent;
using git_domain::flight::FlightEventType;
using git_domain::operations::RefMovement;
using repair_engine::Doctor;

// Members are built in declaration order, and later ones depend on earlier ones: the home override
// needs the repository, while the recorder, the capsule store and the doctor all take the store
// held by db. The recorder gets the store itself and the other two get clones, so rows written
// through one are expected to be seen by the others.
class DoctorStore : public ::testing::Test {
 protected:
  kovra_testing::GitRepo repo;
  kovra_testing::ScopedHome home{repo.home()};
  Database db;
  flight_recorder::FlightRecorder flight{db.store};
  checkpoint_store::CheckpointStore capsules{db.dir.path() / "capsules", db.store.clone()};
  Doctor doctor{db.store.clone()};

  // Scans the one fixture repository under any id, which lets a test act as if several
  // repositories were registered. A failed scan is reported as a test failure and yields an empty
  // report, so the caller can go on without reading a missing value.
  git_domain::doctor::HealthReport scan(const std::string& repo_id = "repo-1") {
    auto report = doctor.scan(repo_id, cli(repo), false, flight, capsules);
    EXPECT_TRUE(report.has_value()) << report.error().to_text();
    return report.value_or(git_domain::doctor::HealthReport{});
  }

  // Returns each row as strings, whatever the column type, so that results can be compared with
  // plain literals. This goes past the doctor's own readers and shows what is really in the
  // tables.
  std::vector<std::vector<std::string>> rows(std::string_view sql) {
    std::vector<std::vector<std::string>> out;
    auto guard = db.store.lock();
    auto stmt = app_store::Statement::prepare(guard->connection(), sql);
    EXPECT_TRUE(stmt.has_value());
    while (stmt->step().value_or(false)) {
      std::vector<std::string> row;
      for (int i = 0; i < stmt->column_count(); ++i) {
        // A column that gives no text is read as an integer, so a stored flag of 0 becomes "0". If
        // there is no integer either, the cell becomes "-1".
        if (auto t = stmt->text(i)) {
          row.push_back(*t);
        } else {
          row.push_back(std::to_string(stmt->int64(i).value_or(-1)));
        }
      }
      out.push_back(row);
    }
    return out;
  }

  // The assertion returns from this helper only. A test that calls it carries on after a failed
  // statement, though it is still marked as failed.
  void execute(std::string_view sql) {
    auto guard = db.store.lock();
    ASSERT_TRUE(guard->connection().execute(sql).has_value());
  }
};

// The result has two layers: the outer one says whether the read worked, the inner one whether a
// scan exists. A repository that was never scanned is a successful read with nothing inside, not
// an error, and it does not count as being in Safe Mode.
TEST_F(DoctorStore, NothingStoredBeforeTheFirstScan) {
  auto last = doctor.last_report("repo-1");
  ASSERT_TRUE(last.has_value());
  EXPECT_FALSE(last->has_value());
  EXPECT_EQ(doctor.last_scan_safe_mode("repo-1"), false);
  EXPECT_TRUE(doctor.findings("repo-1")->empty());
}

TEST_F(DoctorStore, ScanIsStoredAndReadBack) {
  repo.commit_file("a.txt", "a\n", "first");
  // The ref holds text that is not an object id. This is the most severe of the three planted
  // conditions, so it decides the overall status and comes first in the groups.
  kovra_testing::write_file(repo.path() / ".git/refs/heads/broken", "zzz\n");
  repo.git({"config", "core.untrackedCache", "false"});
  kovra_testing::write_file(repo.path() / ".git/BISECT_LOG", "");

  auto report = scan();
  EXPECT_EQ(report.repository_id, "repo-1");
  EXPECT_EQ(report.status, HealthStatus::Damaged);
  EXPECT_EQ(report.confidence, Confidence::Confirmed);
  EXPECT_FALSE(report.safe_mode);
  EXPECT_EQ(report.capsule_status.count, 0U);
  EXPECT_EQ(report.capsule_status.total_size_bytes, 0U);
  EXPECT_FALSE(report.capsule_status.last_capsule_at.has_value());
  ASSERT_EQ(report.groups.size(), 3U);
  EXPECT_EQ(report.groups[0].severity, Severity::Error);

  auto last = doctor.last_report("repo-1");
  ASSERT_TRUE(last.has_value() && last->has_value());
  // Compares the whole report, so a field that is lost or altered between writing and reading the
  // stored JSON fails here even if no column shows it.
  EXPECT_EQ(**last, report);

  auto scans = rows("SELECT id, repository_id, scanned_at, status, confidence, safe_mode FROM doctor_scans");
  ASSERT_EQ(scans.size(), 1U);
  EXPECT_TRUE(scans[0][0].starts_with("scn-"));
  EXPECT_EQ(scans[0][2], report.last_scan_at);
  EXPECT_EQ(scans[0][3], "damaged");
  EXPECT_EQ(scans[0][4], "confirmed");
  EXPECT_EQ(scans[0][5], "0");

  auto found = doctor.findings("repo-1");
  ASSERT_TRUE(found.has_value()) << found.error().to_text();
  ASSERT_EQ(found->size(), 3U);
  EXPECT_EQ((*found)[0].severity, Severity::Error);
  EXPECT_EQ((*found)[1].severity, Severity::Warning);
  EXPECT_EQ((*found)[2].severity, Severity::Info);
  // Ties the finding to the scan row that produced it; both ids must come from the same scan.
  EXPECT_EQ((*found)[0].scan_id, scans[0][0]);

  // This sorts the severity column as text, where "error" comes before "info" and "warning". Only
  // the first row is checked in full, because the later rows do not follow the severity order that
  // findings() returns.
  auto columns = rows("SELECT group_id, category, severity, confidence, status FROM doctor_findings ORDER BY severity");
  ASSERT_EQ(columns.size(), 3U);
  EXPECT_EQ(columns[0], (std::vector<std::string>{report.groups[0].id, "head-refs", "error", "confirmed", "open"}));
}

// A scan whose findings cannot all be written leaves the previous scan and
// its findings exactly as they were.
TEST_F(DoctorStore, AScanIsStoredWholeOrNotAtAll) {
  repo.commit_file("a.txt", "a\n", "first");
  // The branch tracks a ref that does not exist, which gives the scan at least one finding.
  // Without a finding there would be no insert for the trigger below to refuse.
  repo.git({"config", "branch.main.remote", "origin"});
  repo.git({"config", "branch.main.merge", "refs/heads/gone"});
  scan();
  const auto scans = rows("SELECT id FROM doctor_scans");
  const auto findings = rows("SELECT id, scan_id FROM doctor_findings ORDER BY id");
  ASSERT_EQ(scans.size(), 1U);
  ASSERT_FALSE(findings.empty());

  // A temporary trigger exists only on the connection that created it, so the test relies on the
  // doctor's cloned store working on that same connection. It refuses finding rows but not scan
  // rows, so an unchanged doctor_scans table shows that the new scan row was not kept on its own.
  execute("CREATE TEMP TRIGGER refuse_findings BEFORE INSERT ON main.doctor_findings "
          "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  auto failed = doctor.scan("repo-1", cli(repo), false, flight, capsules);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(rows("SELECT id FROM doctor_scans"), scans);
  EXPECT_EQ(rows("SELECT id, scan_id FROM doctor_findings ORDER BY id"), findings);
}

// Findings describe the present state and are replaced for the scanned repository only, while scan
// rows pile up as history. The second id scans the same directory, so its finding must survive
// when repo-1 is scanned again and comes out healthy.
TEST_F(DoctorStore, RescanReplacesFindingsAndKeepsScanRows) {
  repo.commit_file("a.txt", "a\n", "first");
  kovra_testing::write_file(repo.path() / ".git/refs/heads/broken", "zzz\n");
  scan();
  scan("repo-2");
  EXPECT_EQ(doctor.findings("repo-1")->size(), 1U);
  fs::remove(repo.path() / ".git/refs/heads/broken");
  auto healthy = scan();
  EXPECT_EQ(healthy.status, HealthStatus::Healthy);
  EXPECT_TRUE(doctor.findings("repo-1")->empty());
  EXPECT_EQ(doctor.findings("repo-2")->size(), 1U);
  EXPECT_EQ(rows("SELECT id FROM doctor_scans WHERE repository_id = 'repo-1'").size(), 2U);
}

// The columns are valid but the JSON is an empty object, so the failure shows that findings are
// rebuilt from the JSON. One bad row fails the whole read instead of being skipped, so a damaged
// table cannot pass for a shorter list of findings.
TEST_F(DoctorStore, CorruptFindingRowStopsTheRead) {
  execute(
      "INSERT INTO doctor_findings (id, repository_id, scan_id, group_id, category, severity, confidence, status, "
      "json) VALUES ('fnd-a', 'repo-9', 's', 'g', 'lfs', 'warning', 'high', 'open', '{}')");
  auto found = doctor.findings("repo-9");
  ASSERT_FALSE(found.has_value());
  EXPECT_EQ(found.error().code(), "KVR-STORE-0001");
  EXPECT_TRUE(found.error().what_happened().starts_with("corrupt finding row: missing field `id`"))
      << found.error().what_happened();
}

// The order is by severity rank, not by the stored text: sorted as text, "info" would come before
// "warning". Insertion order is mixed on purpose, so fnd-c leads as critical, fnd-0 passes fnd-a
// among the warnings by id, and fnd-b ends the list.
TEST_F(DoctorStore, StoredFindingsOrderBySeverityThenId) {
  DoctorFinding base;
  base.repository_id = "repo-9";
  base.scan_id = "s";
  std::vector<std::pair<std::string, Severity>> rows_in{
      {"fnd-b", Severity::Info}, {"fnd-a", Severity::Warning}, {"fnd-c", Severity::Critical}, {"fnd-0", Severity::Warning}};
  for (const auto& [id, severity] : rows_in) {
    DoctorFinding f = base;
    f.id = id;
    f.severity = severity;
    // The lock lasts for one pass of the loop, so it is released before findings() reads the
    // table.
    auto guard = db.store.lock();
    auto stmt = app_store::prepare(guard->connection(),
                                   "INSERT INTO doctor_findings (id, repository_id, scan_id, group_id, category, "
                                   "severity, confidence, status, json) VALUES (?1, 'repo-9', 's', 'g', 'lfs', ?2, "
                                   "'low', 'open', ?3)",
                                   id, Doctor::enum_str(severity), git_domain::json::write_text(f));
    ASSERT_TRUE(stmt.has_value());
    ASSERT_TRUE(stmt->execute().has_value());
  }
  auto found = doctor.findings("repo-9");
  ASSERT_TRUE(found.has_value()) << found.error().to_text();
  std::vector<std::string> ids;
  for (const auto& f : *found) ids.push_back(f.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"fnd-c", "fnd-0", "fnd-a", "fnd-b"}));
}

TEST_F(DoctorStore, CorruptScanRowIsAStoreError) {
  repo.commit_file("a.txt", "a\n", "first");
  scan();
  // This is well-formed JSON that lacks the rest of the report, so the error comes from decoding
  // the report and not from parsing the text. The check below covers only the message prefix,
  // which leaves the decoder's detail free to change.
  execute("UPDATE doctor_scans SET report_json = '{\"repositoryId\":\"repo-1\"}'");
  auto last = doctor.last_report("repo-1");
  ASSERT_FALSE(last.has_value());
  EXPECT_EQ(last.error().code(), "KVR-STORE-0001");
  EXPECT_TRUE(last.error().what_happened().starts_with("corrupt scan row: ")) << last.error().what_happened();
}

TEST_F(DoctorStore, DamagedIndexPutsTheRepositoryInSafeMode) {
  repo.commit_file("a.txt", "a\n", "first");
  std::string bytes = kovra_testing::read_file(repo.path() / ".git/index");
  // Replaces the four signature bytes with four others, so the file keeps its length and only its
  // header is wrong. The rest of the index is still as git wrote it.
  bytes.replace(0, 4, "JUNK");
  kovra_testing::write_file(repo.path() / ".git/index", bytes);
  auto report = scan();
  EXPECT_TRUE(report.safe_mode);
  EXPECT_EQ(report.status, HealthStatus::RecoveryRequired);
  EXPECT_EQ(report.critical_findings, 1U);
  EXPECT_EQ(doctor.last_scan_safe_mode("repo-1"), true);
  EXPECT_EQ(rows("SELECT safe_mode FROM doctor_scans")[0][0], "1");
  // Safe Mode is looked up per repository, so the damaged scan of repo-1 must not affect an id
  // that has no scan.
  EXPECT_EQ(doctor.last_scan_safe_mode("repo-2"), false);
}

// Scan times have whole seconds: a repair followed by a rescan in the same
// second must still read the newer scan, or a mended repository would stay
// in Safe Mode.
TEST_F(DoctorStore, TheNewerOfTwoScansInOneSecondDecidesSafeMode) {
  repo.commit_file("a.txt", "a\n", "first");
  const std::string good = kovra_testing::read_file(repo.path() / ".git/index");
  std::string bad = good;
  bad.replace(0, 4, "JUNK");
  kovra_testing::write_file(repo.path() / ".git/index", bad);
  EXPECT_TRUE(scan().safe_mode);
  kovra_testing::write_file(repo.path() / ".git/index", good);
  EXPECT_FALSE(scan().safe_mode);
  // Gives both rows the same time, whatever the clock did during the test. With the times tied,
  // something other than scanned_at has to pick the newer row, for the flag and for the full
  // report alike.
  execute("UPDATE doctor_scans SET scanned_at = '2026-01-01T00:00:00Z'");
  EXPECT_EQ(doctor.last_scan_safe_mode("repo-1"), false);
  auto last = doctor.last_report("repo-1");
  ASSERT_TRUE(last.has_value()) << last.error().to_text();
  ASSERT_TRUE(last->has_value());
  EXPECT_FALSE((*last)->safe_mode);
}

// Builds an event for "repo-1", the default id of the scan helper, so a recorded event belongs to
// the repository being scanned. The fresh id keeps events distinct when several are built.
FlightEvent deletion_event(std::string title, std::vector<RefMovement> movements, FlightEventType type) {
  FlightEvent event;
  event.id = "fe-" + git_domain::new_uuid_v4();
  event.repository_id = "repo-1";
  event.timestamp = git_domain::time::iso_now();
  event.type = type;
  event.title = std::move(title);
  event.ref_movements = std::move(movements);
  return event;
}

// Each event gives at most one pair. In the first, x has no before value and is passed over, a is
// taken with "111", and b is ignored. The event with no before value at all gives nothing. The
// title match is case-sensitive, so "Branch Deleted" is dropped, while a tag deletion is accepted
// like a branch one.
TEST(BranchDeletions, TakeTheFirstMovementWithABeforeValue) {
  auto pairs = repair_engine::branch_deletions({
      deletion_event("Branch deleted: a", {{"refs/heads/x", std::nullopt, std::nullopt}, {"refs/heads/a", "111", std::nullopt},
                                           {"refs/heads/b", "222", std::nullopt}},
                     FlightEventType::RefChange),
      deletion_event("Branch deleted: none", {{"refs/heads/n", std::nullopt, std::nullopt}}, FlightEventType::RefChange),
      deletion_event("Branch Deleted: case", {{"refs/heads/c", "333", std::nullopt}}, FlightEventType::RefChange),
      deletion_event("HEAD deleted", {{"HEAD", "444", std::nullopt}}, FlightEventType::HeadChange),
      deletion_event("Tag deleted: v1", {{"refs/tags/v1", "555", std::nullopt}}, FlightEventType::RefChange),
  });
  EXPECT_EQ(pairs, (std::vector<std::pair<std::string, std::string>>{{"refs/heads/a", "111"}, {"refs/tags/v1", "555"}}));
}

TEST_F(DoctorStore, FlightRecorderDeletionsBecomeFindingsAndItsFailureIsNotAnError) {
  // The deleted branch points at a commit that really exists in the repository, so the event names
  // something that could be recovered.
  const std::string tip = repo.commit_file("a.txt", "a\n", "first");
  ASSERT_TRUE(flight.record(deletion_event("Branch deleted: feature", {{"refs/heads/feature", tip, std::nullopt}},
                                           FlightEventType::RefChange))
                  .has_value());
  auto report = scan();
  ASSERT_EQ(report.groups.size(), 1U);
  EXPECT_EQ(report.groups[0].findings[0].title, "Branch deleted: feature");
  EXPECT_EQ(report.groups[0].recommended_recipe_id, "deleted-branch-recovery");

  // Dropping both tables makes the reads of deletions and capsules fail. The scan must still
  // succeed, only without what those sources would add: the single group came from the recorder,
  // so none is left and the status is healthy.
  execute("DROP TABLE flight_events");
  execute("DROP TABLE capsules");
  auto degraded = scan();
  EXPECT_TRUE(degraded.groups.empty());
  EXPECT_EQ(degraded.status, HealthStatus::Healthy);
}

// Size and creation time are compared with what create() returned, so the test does not depend on
// how large a capsule is or when it was made.
TEST_F(DoctorStore, CapsuleStatusCountsTheRepositoryCapsules) {
  repo.commit_file("a.txt", "a\n", "first");
  auto capsule = capsules.create(cli(repo), "repo-1", git_domain::operations::CapsuleType::Standard, "before",
                                 git_domain::operations::CapsuleCreatedBy::User, std::nullopt, std::nullopt);
  ASSERT_TRUE(capsule.has_value()) << capsule.error().to_text();
  auto report = scan();
  EXPECT_EQ(report.capsule_status.count, 1U);
  EXPECT_EQ(report.capsule_status.total_size_bytes, capsule->size_bytes);
  EXPECT_EQ(report.capsule_status.last_capsule_at, capsule->created_at);
}

// Only one finding in the first group is critical, yet the expected count is 2, which equals the
// number of findings in the critical group. Sources are merged by kind in order of first
// appearance: Remote is seen with false and then true, so the merged flag is true, while the note
// stays "first note".
TEST(AssembleReport, CriticalCountAndSourceUnion) {
  DoctorFinding critical;
  critical.severity = Severity::Critical;
  critical.recovery_sources = {{RecoverySource::Remote, false, "first note"}, {RecoverySource::Capsule, false, std::nullopt}};
  DoctorFinding warning;
  warning.severity = Severity::Warning;
  warning.recovery_sources = {{RecoverySource::Remote, true, "second note"}};
  repair_engine::detectors::DetectorOutcome outcome;
  outcome.groups = {FindingGroup{"grp-1", "x", Severity::Critical, {critical, warning}, std::nullopt},
                    FindingGroup{"grp-2", "y", Severity::Warning, {warning}, std::nullopt}};
  auto report = repair_engine::assemble_report("repo-1", outcome, {}, "2026-01-01T00:00:00Z");
  EXPECT_EQ(report.critical_findings, 2U);
  EXPECT_EQ(report.recovery_sources,
            (std::vector<RecoverySourceInfo>{{RecoverySource::Remote, true, "first note"},
                                             {RecoverySource::Capsule, false, std::nullopt}}));
  // These strings are the same form that the scan and finding columns store, so a changed spelling
  // would no longer match rows already written.
  EXPECT_EQ(Doctor::enum_str(HealthStatus::RecoveryRequired), "recovery-required");
  EXPECT_EQ(Doctor::enum_str(FindingCategory::PerformanceMaintenance), "performance-maintenance");
}

}  // namespace
