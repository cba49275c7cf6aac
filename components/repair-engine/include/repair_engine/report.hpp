#pragma once
// The doctor's text report: the newest scan rendered "plain" (one line per
// finding) or "technical" (with evidence, causes, impact and environment
// facts), passed through credential redaction and, on request, path
// redaction, and written into the export directory.

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "git_domain/doctor/health_report.hpp"
#include "git_domain/doctor/repair.hpp"
#include "git_domain/redaction.hpp"
#include "git_domain/result.hpp"

namespace repair_engine::report {

// The first characters of a written report that are returned as its preview.
inline constexpr std::size_t kPreviewChars = 4000;

struct RenderContext {
  std::filesystem::path export_dir;
  std::string repository_id;
  std::string path_alias;
  git_domain::doctor::HealthReport report;
  std::vector<git_domain::doctor::RepairRun> repair_runs;  // newest first
  std::vector<std::pair<std::string, std::string>> facts;  // (label, value)
  std::optional<git_domain::redaction::PathRedaction> path_redaction;
  bool technical = false;
  // Findings a repair has dealt with since the scan (resolved or
  // dismissed): not counted, and left out of the plain rendering.
  std::set<std::string> settled_finding_ids;
  // The user's name of each repair recipe, by its id (the plain rendering
  // names repairs by these; an unknown id shows as it is).
  std::map<std::string, std::string> recipe_titles;
};

struct ExportResult {
  std::filesystem::path path;
  std::string preview;
};

// Words of the plain rendering: an ISO time stamp as "December 18, 2026 at
// 11:20 UTC", an age in seconds in the largest fitting unit, and a finding's
// text with "(7208s old)" as "(2 hours old)" and "refs/heads/x" as "x".
std::string human_time(std::string_view iso);
std::string human_age(std::uint64_t seconds);
std::string plain_words(std::string_view text);

// The text of the report before redaction.
std::string render(const RenderContext& context);

// Renders, redacts and writes "doctor-<kind>-<stamp>.txt" into the export
// directory (created when missing), replacing a file of the same name.
git_domain::Result<ExportResult> export_report(const RenderContext& context);

}  // namespace repair_engine::report
