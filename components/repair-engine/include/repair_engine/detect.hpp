#pragma once
// The doctor's detectors: evidence in, findings grouped by root cause out,
// with the health status, confidence, Safe Mode decision, work at risk and
// the recommended repair. Pure: no git, no file system, no database.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "git_domain/doctor/finding.hpp"
#include "git_domain/doctor/health_report.hpp"
#include "repair_engine/evidence.hpp"

namespace repair_engine::detectors {

using git_domain::doctor::DoctorFinding;
using git_domain::doctor::FindingGroup;

struct DetectorInput {
  std::vector<std::pair<std::string, std::string>> branch_deletions;  // (ref name, previous object id)
  std::string repository_id;
  std::string scan_id;
  const evidence::EvidencePack* evidence = nullptr;
  std::uint32_t capsule_count = 0;
  std::uint32_t linked_worktree_count = 0;
  bool has_remotes = false;
};

// The title and summary the recipe catalogue publishes for a recipe id.
struct RecipeSummary {
  std::string title;
  std::string summary;
};
// Looks a recipe up in the repair recipe catalogue; nothing when unknown.
// The catalogue lives above the doctor, so the caller hands its lookup in.
using RecipeLookup = std::function<std::optional<RecipeSummary>(std::string_view recipe_id)>;

struct DetectorOutcome {
  std::vector<FindingGroup> groups;
  std::vector<std::string> at_risk_work;
  std::optional<std::string> safe_mode_reason;
  std::optional<git_domain::doctor::RecommendedAction> recommended_action;
  bool safe_mode = false;
  git_domain::doctor::Confidence confidence = git_domain::doctor::Confidence::Confirmed;
  git_domain::doctor::HealthStatus status = git_domain::doctor::HealthStatus::Unknown;
};

// Every detector family in order, then grouping and the outcome.
DetectorOutcome detect(const DetectorInput& input, const RecipeLookup& recipes);

// The findings of all detector families, in family order, before grouping.
std::vector<DoctorFinding> collect_findings(const DetectorInput& input);

// Groups by (category, first recipe id, root cause), sorted by severity,
// highest first, keeping creation order among equals.
std::vector<FindingGroup> group_findings(std::vector<DoctorFinding> findings);

// The Safe Mode decision alone: the reason when the repository must be
// opened in Safe Mode.
std::optional<std::string> safe_mode_reason(const evidence::EvidencePack& evidence);

}  // namespace repair_engine::detectors
