// The doctor's text reports: line order of both renderings, redaction of
// credentials and paths, the file written and its preview, and refusals.

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "checkpoint_store/checkpoint_store.hpp"
#include "doctor_fixture.hpp"
#include "flight_recorder/flight_recorder.hpp"
#include "git_domain/text.hpp"
#include "kovra_testing/scoped_env.hpp"
#include "repair_engine/doctor.hpp"
#include "repair_engine/report.hpp"

namespace {

namespace fs = std::filesystem;
using namespace doctor_test;
using git_domain::doctor::DoctorFinding;
using git_domain::doctor::EvidenceItem;
using git_domain::doctor::FindingGroup;
using git_domain::doctor::HealthReport;
using git_domain::doctor::HealthStatus;
using git_domain::doctor::RecoverySource;
using git_domain::doctor::Severity;
using repair_engine::report::RenderContext;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

RenderContext empty_context(bool technical) {
  RenderContext c;
  c.repository_id = "repo-1";
  c.path_alias = "/src/app";
  c.report.repository_id = "repo-1";
  c.report.status = HealthStatus::Healthy;
  c.report.last_scan_at = "2026-03-04T05:06:07Z";
  c.report.recovery_sources = {{RecoverySource::LocalData, true, "reflog"}, {RecoverySource::Capsule, false, std::nullopt}};
  c.facts = {{"git version", "2.39.5"}, {"app", "Tarnwick desktop (P5)"}, {"capsules", "0 (0 bytes)"}};
  c.technical = technical;
  return c;
}

TEST(ReportText, PlainReportWithoutFindings) {
  auto c = empty_context(false);
  c.report.safe_mode_reason = "ignored while Safe Mode is off";
  EXPECT_EQ(lines_of(repair_engine::report::render(c)),
            (std::vector<std::string>{
                "Tarnwick Repository Doctor report (plain language)", "Repository: app",
                "Scanned: March 4, 2026 at 05:06 UTC", "Health: healthy (0 findings, 0 critical)", "",
                "No problems were found. Nothing was changed.", "", "Recovery sources (honest boundaries):",
                "  - local-data: available, reflog", "  - capsule: not available", "", "",
                "No repository content left this device. Secrets and credential-bearing config lines are stripped at "
                "capture."}));
}

// The plain rendering speaks the reader's words: no catalogue id or machine
// path, times and ages as people say them, branch names rather than ref
// names, repairs by their titles, and only the problems still there counted.
TEST(ReportText, PlainReportAfterARepair) {
  auto c = empty_context(false);
  c.report.status = HealthStatus::Attention;
  DoctorFinding lock;
  lock.id = "fnd-lock";
  lock.title = "Stale lock file: index.lock";
  lock.summary = "index.lock exists (7208s old) and NO git process is alive in this repository.";
  DoctorFinding upstream;
  upstream.id = "fnd-up";
  upstream.title = "Invalid upstream on main";
  upstream.summary = "main tracks refs/heads/gone, which does not exist.";
  c.report.groups = {FindingGroup{"grp-1", "Crashed git process left its lock behind", Severity::Error, {lock}, "stale-lock-quarantine"},
                     FindingGroup{"grp-2", "The upstream ref was deleted", Severity::Warning, {upstream}, "invalid-upstream-repair"}};
  c.settled_finding_ids = {"fnd-lock"};
  c.recipe_titles = {{"stale-lock-quarantine", "Quarantine a stale lock"}, {"invalid-upstream-repair", "Unset the broken upstream"}};
  c.repair_runs = {git_domain::doctor::RepairRun{"rrn-5f0c2b9e", "grp-1", "stale-lock-quarantine", "1", "op-1",
                                                 git_domain::doctor::RepairResult::VerifiedHealthy, "2026-12-18T10:18:17Z",
                                                 std::nullopt, {}}};
  const std::string text = repair_engine::report::render(c);
  const auto lines = lines_of(text);
  ASSERT_GE(lines.size(), 8U);
  EXPECT_EQ(lines[1], "Repository: app");
  EXPECT_EQ(lines[2], "Scanned: March 4, 2026 at 05:06 UTC");
  EXPECT_EQ(lines[3], "Health: attention (1 findings, 0 critical)");
  EXPECT_NE(text.find("  Invalid upstream on main: main tracks gone, which does not exist.\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  recommended repair: Unset the broken upstream\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  - Quarantine a stale lock: repaired, and checked afterwards (December 18, 2026 at 10:18 UTC)\n"),
            std::string::npos)
      << text;
  for (std::string_view raw : {"repo-1", "/src/app", "rrn-", "stale-lock-quarantine", "refs/heads", "T10:18", "index.lock"}) {
    EXPECT_EQ(text.find(raw), std::string::npos) << raw << " in\n" << text;
  }
  // The same finding before its repair gives its age in hours.
  c.settled_finding_ids.clear();
  EXPECT_NE(repair_engine::report::render(c).find("index.lock exists (2 hours old) and NO git process"), std::string::npos);
}

struct AgeCase {
  std::uint64_t seconds;
  std::string words;
};
TEST(ReportText, AgesInTheLargestFittingUnit) {
  for (const auto& [seconds, words] : std::vector<AgeCase>{{0, "less than a minute"},
                                                           {59, "less than a minute"},
                                                           {60, "1 minute"},
                                                           {3599, "59 minutes"},
                                                           {3600, "1 hour"},
                                                           {7208, "2 hours"},
                                                           {172800, "2 days"},
                                                           {90 * 86400, "90 days"}}) {
    EXPECT_EQ(repair_engine::report::human_age(seconds), words) << seconds;
  }
  EXPECT_EQ(repair_engine::report::human_time("2026-12-18T10:18:17.123Z"), "December 18, 2026 at 10:18 UTC");
  EXPECT_EQ(repair_engine::report::human_time("not a time"), "not a time");
}

TEST(ReportText, TechnicalReportWithFindingsRunsAndEnvironment) {
  auto c = empty_context(true);
  c.report.status = HealthStatus::RecoveryRequired;
  c.report.safe_mode = true;
  c.report.safe_mode_reason = "Opened in Safe Mode: x";
  c.report.critical_findings = 1;
  c.report.at_risk_work = {"2 staged file(s)"};
  DoctorFinding corrupt;
  corrupt.title = "The index is corrupt";
  corrupt.summary = "S.";
  corrupt.evidence = {EvidenceItem{"idx-version", "Index version", "2", true}};
  corrupt.likely_root_cause = "cause";
  corrupt.impact = "impact";
  corrupt.at_risk_data = {"a", "b"};
  DoctorFinding quiet = corrupt;
  quiet.title = "Second";
  quiet.evidence.clear();
  quiet.at_risk_data.clear();
  c.report.groups = {FindingGroup{"grp-1", "cause", Severity::Critical, {corrupt, quiet}, "repair-index-rebuild"}};
  c.repair_runs = {git_domain::doctor::RepairRun{"rrn-1", "grp-0", "stale-lock-quarantine", "1", "op-1",
                                                 git_domain::doctor::RepairResult::RolledBack, "2026-03-01T00:00:00Z",
                                                 std::nullopt, {"fnd-1", "fnd-2"}}};
  c.facts.emplace_back("remote", "origin\thttps://h/x.git (fetch)");
  EXPECT_EQ(lines_of(repair_engine::report::render(c)),
            (std::vector<std::string>{"Tarnwick Repository Doctor report (technical)",
                                      "Repository: /src/app (repo-1)",
                                      "Scanned: 2026-03-04T05:06:07Z",
                                      "Health: recovery-required (2 findings, 1 critical)",
                                      "SAFE MODE: Opened in Safe Mode: x",
                                      "",
                                      "Work at risk:",
                                      "  - 2 staged file(s)",
                                      "",
                                      "== cause [critical]",
                                      "  The index is corrupt: S.",
                                      "    evidence idx-version: Index version = 2",
                                      "    root cause: cause",
                                      "    impact: impact",
                                      "    at risk: a; b",
                                      "  Second: S.",
                                      "    root cause: cause",
                                      "    impact: impact",
                                      "  recommended repair: repair-index-rebuild",
                                      "",
                                      "Recovery sources (honest boundaries):",
                                      "  - local-data: available, reflog",
                                      "  - capsule: not available",
                                      "",
                                      "Repairs attempted:",
                                      "  - rrn-1 (recipe stale-lock-quarantine v1) \u2192 rolled-back at 2026-03-01T00:00:00Z",
                                      "    remaining findings: fnd-1, fnd-2",
                                      "",
                                      "Environment:",
                                      "  git version: 2.39.5",
                                      "  app: Tarnwick desktop (P5)",
                                      "  capsules: 0 (0 bytes)",
                                      "  remote: origin\thttps://h/x.git (fetch)",
                                      "",
                                      "No repository content left this device. Secrets and credential-bearing config "
                                      "lines are stripped at capture."}));
}

TEST(ReportFile, NameRedactionAndPreview) {
  kovra_testing::TempDir dir;
  auto c = empty_context(false);
  c.export_dir = dir.path() / "nested" / ".exports";
  c.path_alias = "/home/someone/src/app";
  c.report.at_risk_work = {std::string(3000, 'x'), "https://user:pw@host/x.git", std::string(2000, 'x') + "\u00e9\u00e9"};
  c.path_redaction = git_domain::redaction::PathRedaction{{"/home/someone/src/app"}, "/home/someone"};
  auto written = repair_engine::report::export_report(c);
  ASSERT_TRUE(written.has_value()) << written.error().to_text();
  EXPECT_TRUE(std::regex_match(written->path.filename().string(), std::regex(R"(doctor-plain-\d{8}T\d{6}Z\.txt)")))
      << written->path;
  const std::string text = kovra_testing::read_file(written->path);
  // The plain report names the folder only; no machine path is left.
  EXPECT_NE(text.find("Repository: app\n"), std::string::npos);
  EXPECT_EQ(text.find("/home/someone"), std::string::npos);
  EXPECT_EQ(text.find("pw@"), std::string::npos);
  EXPECT_NE(text.find("https://host/x.git"), std::string::npos);
  EXPECT_EQ(git_domain::text::char_count(written->preview), repair_engine::report::kPreviewChars);
  EXPECT_TRUE(git_domain::text::is_valid_utf8(written->preview));
  EXPECT_TRUE(text.starts_with(written->preview));
}

class DoctorExport : public ::testing::Test {
 protected:
  kovra_testing::GitRepo repo;
  kovra_testing::ScopedHome home{repo.home()};
  Database db;
  flight_recorder::FlightRecorder flight{db.store};
  checkpoint_store::CheckpointStore capsules{db.dir.path() / "capsules", db.store.clone()};
  repair_engine::Doctor doctor{db.store.clone()};
  kovra_testing::TempDir out;

  repair_engine::ExportOptions options(std::string kind) {
    return repair_engine::ExportOptions{out.path() / ".exports", repo.path().string(), std::move(kind), "2.39.5",
                                        std::nullopt, {}};
  }
};

TEST_F(DoctorExport, RefusesBeforeAScanAndForAnUnknownKind) {
  auto none = doctor.export_report("repo-1", cli(repo), options("plain"));
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().code(), "KVR-OPERATION-0002");
  EXPECT_EQ(none.error().what_happened(), "no scan yet: run doctor_scan first");

  repo.commit_file("a.txt", "a\n", "first");
  ASSERT_TRUE(doctor.scan("repo-1", cli(repo), false, flight, capsules).has_value());
  auto capital = doctor.export_report("repo-1", cli(repo), options("Plain"));
  ASSERT_FALSE(capital.has_value());
  EXPECT_EQ(capital.error().what_happened(), "kind must be \"plain\" or \"technical\"");
  EXPECT_FALSE(fs::exists(out.path() / ".exports"));
}

TEST_F(DoctorExport, TechnicalReportRedactsRemoteCredentialsAndRepositoryPaths) {
  repo.commit_file("a.txt", "a\n", "first");
  repo.git({"remote", "add", "origin", "https://alice:s3cret@example.com/team/app.git"});
  const fs::path moved = repo.path().parent_path() / (repo.path().filename().string() + "-gone");
  repo.git({"worktree", "add", moved.string(), "-b", "side"});
  fs::remove_all(moved);
  ASSERT_TRUE(doctor.scan("repo-1", cli(repo), false, flight, capsules).has_value());
  {
    auto guard = db.store.lock();
    auto stmt = app_store::Statement::prepare(
        guard->connection(),
        "INSERT INTO repair_runs (id, repository_id, finding_group_id, recipe_id, recipe_version, operation_id, "
        "result, started_at, completed_at, remaining_finding_ids_json) VALUES ('rrn-1', 'repo-1', 'grp-1', "
        "'moved-worktree-repair', '2', 'op-1', 'exploded', '2026-01-01T00:00:00Z', NULL, 'not json')");
    ASSERT_TRUE(stmt.has_value());
    ASSERT_TRUE(stmt->execute().has_value());
  }
  auto opts = options("technical");
  opts.path_redaction = git_domain::redaction::PathRedaction{{repo.path().parent_path().string()}, std::nullopt};
  auto written = doctor.export_report("repo-1", cli(repo), opts);
  ASSERT_TRUE(written.has_value()) << written.error().to_text();
  const std::string text = kovra_testing::read_file(written->path);
  EXPECT_EQ(text.find("s3cret"), std::string::npos);
  EXPECT_NE(text.find("  remote: origin\thttps://example.com/team/app.git (fetch)"), std::string::npos) << text;
  EXPECT_EQ(text.find(repo.path().parent_path().string()), std::string::npos) << text;
  EXPECT_NE(text.find("Worktree moved or deleted: <repo>/"), std::string::npos) << text;
  EXPECT_NE(text.find("  - rrn-1 (recipe moved-worktree-repair v2) \u2192 failed at 2026-01-01T00:00:00Z\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("remaining findings"), std::string::npos);
  EXPECT_NE(text.find("  capsules: 0 (0 bytes)\n"), std::string::npos);
  EXPECT_EQ(written->path.parent_path(), out.path() / ".exports");
}

}  // namespace
