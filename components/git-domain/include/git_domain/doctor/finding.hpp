/*
 * Plain value types for scan results, together with the compile-time tables that tie each of them
 * to its JSON form. The text of an enum value is written once, in its table, and the `EnumTraits`
 * further down take it from there. A record's `RecordTraits` pair each JSON key with a member.
 * Records own what they hold: a group contains whole findings, which contain their evidence and
 * recovery sources, so copying a group copies everything under it. No rule between fields is
 * enforced here; the code that fills a record must keep them consistent.
 */
#pragma once
// What a doctor scan reports about one repository: one problem
// (`DoctorFinding`) with the facts behind it (`EvidenceItem`) and the places
// its data could come back from (`RecoverySourceInfo`); findings that share
// a root cause (`FindingGroup`); and the two small parts of a health report,
// the recommended action and the capsule status.
//
// A finding is stored on its own (table doctor_findings, column json) and a
// second time inside its group in the stored health report; both copies use
// the one writer below, and the strict reader reads either back.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "git_domain/enum_table.hpp"
#include "git_domain/operations/confidence.hpp"
#include "git_domain/record.hpp"

namespace git_domain::doctor {

using operations::Confidence;

// Rising: a group takes the highest severity among its findings.
enum class Severity : std::uint8_t { Info, Warning, Error, Critical };

// These texts are what the JSON holds, so changing one changes the stored form. The array size is
// written out, so a fifth row does not compile until the 4 is raised.
inline constexpr std::array<EnumEntry<Severity>, 4> severity_table{{
    {Severity::Info, "info"},
    {Severity::Warning, "warning"},
    {Severity::Error, "error"},
    {Severity::Critical, "critical"},
}};
// The build stops when this check fails. As the table stands, `Warning` has value 1 and is entry
// 1, `Critical` has value 3 and is entry 3; a new value needs its row at the matching place.
static_assert(positions_match(severity_table));

// `RepositoryLayout` has value 0 and is also the default of `DoctorFinding::category`, so a
// finding whose category was never set looks like a layout problem.
enum class FindingCategory : std::uint8_t {
  RepositoryLayout,
  HeadRefs,
  ObjectsPacks,
  Index,
  Operations,
  Worktrees,
  RemotesTransport,
  Submodules,
  Lfs,
  FilesystemEnvironment,
  ConfigurationIdentity,
  PerformanceMaintenance,
};

inline constexpr std::array<EnumEntry<FindingCategory>, 12> finding_category_table{{
    {FindingCategory::RepositoryLayout, "repository-layout"},
    {FindingCategory::HeadRefs, "head-refs"},
    {FindingCategory::ObjectsPacks, "objects-packs"},
    {FindingCategory::Index, "index"},
    {FindingCategory::Operations, "operations"},
    {FindingCategory::Worktrees, "worktrees"},
    {FindingCategory::RemotesTransport, "remotes-transport"},
    {FindingCategory::Submodules, "submodules"},
    {FindingCategory::Lfs, "lfs"},
    {FindingCategory::FilesystemEnvironment, "filesystem-environment"},
    {FindingCategory::ConfigurationIdentity, "configuration-identity"},
    {FindingCategory::PerformanceMaintenance, "performance-maintenance"},
}};
static_assert(positions_match(finding_category_table));

enum class FindingStatus : std::uint8_t { Open, Repairing, Resolved, Dismissed, Escalated };

inline constexpr std::array<EnumEntry<FindingStatus>, 5> finding_status_table{{
    {FindingStatus::Open, "open"},
    {FindingStatus::Repairing, "repairing"},
    {FindingStatus::Resolved, "resolved"},
    {FindingStatus::Dismissed, "dismissed"},
    {FindingStatus::Escalated, "escalated"},
}};
static_assert(positions_match(finding_status_table));

// `Unrecoverable` is a value like the others, so a list can carry it as an entry with its own note
// instead of being left empty.
enum class RecoverySource : std::uint8_t { LocalData, Remote, SiblingClone, Capsule, AdvancedManual, Unrecoverable };

inline constexpr std::array<EnumEntry<RecoverySource>, 6> recovery_source_table{{
    {RecoverySource::LocalData, "local-data"},
    {RecoverySource::Remote, "remote"},
    {RecoverySource::SiblingClone, "sibling-clone"},
    {RecoverySource::Capsule, "capsule"},
    {RecoverySource::AdvancedManual, "advanced-manual"},
    {RecoverySource::Unrecoverable, "unrecoverable"},
}};
static_assert(positions_match(recovery_source_table));

// `value` is text whatever the fact is, so a number has to be formatted before it gets here.
struct EvidenceItem {
  std::string id;
  std::string label;
  std::string value;
  // Only a flag: the raw data itself has no field in this record.
  bool raw_available = false;

  friend bool operator==(const EvidenceItem&, const EvidenceItem&) = default;
};

// The source and its availability are separate, so a source can be listed as not available, with a
// note beside it.
struct RecoverySourceInfo {
  RecoverySource source = RecoverySource::LocalData;
  bool available = false;
  std::optional<std::string> note;

  friend bool operator==(const RecoverySourceInfo&, const RecoverySourceInfo&) = default;
};

// Equality covers every field, ids included: the same problem found by two scans compares unequal
// when `scan_id` differs. Lists compare in order, so the same evidence in another order is also a
// difference.
struct DoctorFinding {
  std::string id;
  std::string repository_id;
  std::string scan_id;
  FindingCategory category = FindingCategory::RepositoryLayout;
  Severity severity = Severity::Info;
  Confidence confidence = Confidence::Low;
  std::string title;
  std::string summary;
  std::vector<EvidenceItem> evidence;
  std::string likely_root_cause;
  std::string impact;
  std::vector<std::string> at_risk_data;
  std::vector<RecoverySourceInfo> recovery_sources;
  std::vector<std::string> supported_repair_recipe_ids;
  std::vector<std::string> manual_alternatives;
  std::optional<std::string> false_positive_notes;
  // The copy inside a `FindingGroup` is separate, so a change of status here does not reach it.
  FindingStatus status = FindingStatus::Open;

  friend bool operator==(const DoctorFinding&, const DoctorFinding&) = default;
};

struct FindingGroup {
  std::string id;
  std::string root_cause;
  // Not worked out from `findings`: whoever fills the group sets it. For findings of Warning (1),
  // Critical (3) and Info (0) it has to be Critical; left unset it stays Info.
  Severity severity = Severity::Info;
  std::vector<DoctorFinding> findings;
  std::optional<std::string> recommended_recipe_id;

  friend bool operator==(const FindingGroup&, const FindingGroup&) = default;
};

struct RecommendedAction {
  std::string label;
  std::string description;
  std::optional<std::string> recipe_id;

  friend bool operator==(const RecommendedAction&, const RecommendedAction&) = default;
};

// The default value reads as no capsule at all: no time, a count of zero and zero bytes.
struct CapsuleStatusInfo {
  std::optional<std::string> last_capsule_at;
  std::uint32_t count = 0;
  // 64 bits wide, since a 32-bit total would wrap at 4 GiB.
  std::uint64_t total_size_bytes = 0;

  friend bool operator==(const CapsuleStatusInfo&, const CapsuleStatusInfo&) = default;
};

}  // namespace git_domain::doctor

template <>
struct git_domain::json::EnumTraits<git_domain::doctor::Severity> {
  static constexpr std::string_view name = "Severity";
  static constexpr auto values = enum_text_pairs(git_domain::doctor::severity_table);
};

template <>
struct git_domain::json::EnumTraits<git_domain::doctor::FindingCategory> {
  static constexpr std::string_view name = "FindingCategory";
  static constexpr auto values = enum_text_pairs(git_domain::doctor::finding_category_table);
};

template <>
struct git_domain::json::EnumTraits<git_domain::doctor::FindingStatus> {
  static constexpr std::string_view name = "FindingStatus";
  static constexpr auto values = enum_text_pairs(git_domain::doctor::finding_status_table);
};

template <>
struct git_domain::json::EnumTraits<git_domain::doctor::RecoverySource> {
  static constexpr std::string_view name = "RecoverySource";
  static constexpr auto values = enum_text_pairs(git_domain::doctor::recovery_source_table);
};

// The tuple is the link between struct and JSON: a member added to the struct but not to `fields`
// still counts in `==`, yet is not written, so it is lost when the record is stored and read back.
template <>
struct git_domain::json::RecordTraits<git_domain::doctor::EvidenceItem> {
  using R = git_domain::doctor::EvidenceItem;
  static constexpr std::string_view name = "EvidenceItem";
  static constexpr auto fields = std::make_tuple(field("id", &R::id), field("label", &R::label),
                                                 field("value", &R::value), field("rawAvailable", &R::raw_available));
};

template <>
struct git_domain::json::RecordTraits<git_domain::doctor::RecoverySourceInfo> {
  using R = git_domain::doctor::RecoverySourceInfo;
  static constexpr std::string_view name = "RecoverySourceInfo";
  static constexpr auto fields =
      std::make_tuple(field("source", &R::source), field("available", &R::available), field("note", &R::note));
};

template <>
struct git_domain::json::RecordTraits<git_domain::doctor::DoctorFinding> {
  using R = git_domain::doctor::DoctorFinding;
  static constexpr std::string_view name = "DoctorFinding";
  // All 17 members are listed, in declaration order. The evidence and recovery source lists rest
  // on the two `RecordTraits` above, which have to be declared before this one is used.
  static constexpr auto fields = std::make_tuple(
      field("id", &R::id), field("repositoryId", &R::repository_id), field("scanId", &R::scan_id),
      field("category", &R::category), field("severity", &R::severity), field("confidence", &R::confidence),
      field("title", &R::title), field("summary", &R::summary), field("evidence", &R::evidence),
      field("likelyRootCause", &R::likely_root_cause), field("impact", &R::impact),
      field("atRiskData", &R::at_risk_data), field("recoverySources", &R::recovery_sources),
      field("supportedRepairRecipeIds", &R::supported_repair_recipe_ids),
      field("manualAlternatives", &R::manual_alternatives), field("falsePositiveNotes", &R::false_positive_notes),
      field("status", &R::status));
};

template <>
struct git_domain::json::RecordTraits<git_domain::doctor::FindingGroup> {
  using R = git_domain::doctor::FindingGroup;
  static constexpr std::string_view name = "FindingGroup";
  static constexpr auto fields =
      std::make_tuple(field("id", &R::id), field("rootCause", &R::root_cause), field("severity", &R::severity),
                      field("findings", &R::findings), field("recommendedRecipeId", &R::recommended_recipe_id));
};

template <>
struct git_domain::json::RecordTraits<git_domain::doctor::RecommendedAction> {
  using R = git_domain::doctor::RecommendedAction;
  static constexpr std::string_view name = "RecommendedAction";
  static constexpr auto fields = std::make_tuple(field("label", &R::label), field("description", &R::description),
                                                 field("recipeId", &R::recipe_id));
};

template <>
struct git_domain::json::RecordTraits<git_domain::doctor::CapsuleStatusInfo> {
  using R = git_domain::doctor::CapsuleStatusInfo;
  static constexpr std::string_view name = "CapsuleStatusInfo";
  static constexpr auto fields = std::make_tuple(field("lastCapsuleAt", &R::last_capsule_at),
                                                 field("count", &R::count),
                                                 field("totalSizeBytes", &R::total_size_bytes));
};
