/*
 * Joins the grouped findings of a scan with its verdict and summary fields in one value that is
 * converted to JSON as a whole. The traits of the nested records come from `finding.hpp`. Verdict,
 * count and groups are set separately, and nothing here derives one from another.
 */
#pragma once
// The result of one doctor scan of one repository (`HealthReport`) and its
// overall verdict (`HealthStatus`). Built once by the scan, stored as compact
// JSON beside the scan's row and never changed afterwards.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "git_domain/doctor/finding.hpp"
#include "git_domain/enum_table.hpp"
#include "git_domain/record.hpp"

namespace git_domain::doctor {

// Not a rising scale, unlike `Severity`: `Unknown` has value 4 and would outrank
// `RecoveryRequired` (3) if the highest number were taken as the worst.
enum class HealthStatus : std::uint8_t { Healthy, Attention, Damaged, RecoveryRequired, Unknown };

inline constexpr std::array<EnumEntry<HealthStatus>, 5> health_status_table{{
    {HealthStatus::Healthy, "healthy"},
    {HealthStatus::Attention, "attention"},
    {HealthStatus::Damaged, "damaged"},
    {HealthStatus::RecoveryRequired, "recovery-required"},
    {HealthStatus::Unknown, "unknown"},
}};
static_assert(positions_match(health_status_table));

struct HealthReport {
  std::string repository_id;
  // Unknown from the start, so a report left unfilled does not claim a healthy repository.
  HealthStatus status = HealthStatus::Unknown;
  Confidence confidence = Confidence::Low;
  std::string last_scan_at;
  bool safe_mode = false;
  std::optional<std::string> safe_mode_reason;
  // Kept beside `groups`, not counted from them: the code that fills the report has to make the
  // two agree.
  std::uint32_t critical_findings = 0;
  std::vector<FindingGroup> groups;
  std::vector<std::string> at_risk_work;
  std::vector<RecoverySourceInfo> recovery_sources;
  std::optional<RecommendedAction> recommended_action;
  CapsuleStatusInfo capsule_status;

  friend bool operator==(const HealthReport&, const HealthReport&) = default;
};

}  // namespace git_domain::doctor

template <>
struct git_domain::json::EnumTraits<git_domain::doctor::HealthStatus> {
  static constexpr std::string_view name = "HealthStatus";
  static constexpr auto values = enum_text_pairs(git_domain::doctor::health_status_table);
};

template <>
struct git_domain::json::RecordTraits<git_domain::doctor::HealthReport> {
  using R = git_domain::doctor::HealthReport;
  static constexpr std::string_view name = "HealthReport";
  // All 12 members are listed; one added to the struct needs its entry here to be stored.
  static constexpr auto fields = std::make_tuple(
      field("repositoryId", &R::repository_id), field("status", &R::status), field("confidence", &R::confidence),
      field("lastScanAt", &R::last_scan_at), field("safeMode", &R::safe_mode),
      field("safeModeReason", &R::safe_mode_reason), field("criticalFindings", &R::critical_findings),
      field("groups", &R::groups), field("atRiskWork", &R::at_risk_work),
      field("recoverySources", &R::recovery_sources), field("recommendedAction", &R::recommended_action),
      field("capsuleStatus", &R::capsule_status));
};
