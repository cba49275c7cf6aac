// From the flat list of findings to the detector outcome: groups by root
// cause, health status, confidence, Safe Mode, work at risk and the
// recommended repair. Safe Mode is decided here and nowhere else.

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "git_domain/fill.hpp"
#include "git_domain/uuid.hpp"
#include "repair_engine/detect.hpp"

namespace repair_engine::detectors {

namespace {

using git_domain::doctor::Confidence;
using git_domain::doctor::FindingCategory;
using git_domain::doctor::HealthStatus;
using git_domain::doctor::Severity;
using git_domain::text::textf;

// The order of a finding's recipe ids matters: the first one becomes its group's recommendation.
std::optional<std::string> first_recipe(const DoctorFinding& f) {
  if (f.supported_repair_recipe_ids.empty()) return std::nullopt;
  return f.supported_repair_recipe_ids.front();
}

std::vector<std::string> at_risk_work(const evidence::EvidencePack& ev) {
  std::vector<std::string> lines;
  if (!ev.staged_paths.empty()) lines.push_back(textf("{} staged file(s)", ev.staged_paths.size()));
  if (!ev.modified_paths.empty()) lines.push_back(textf("{} modified file(s)", ev.modified_paths.size()));
  if (ev.untracked_count != 0) lines.push_back(textf("{} untracked file(s)", ev.untracked_count));
  if (!ev.conflicted_paths.empty()) lines.push_back(textf("{} conflicted file(s)", ev.conflicted_paths.size()));
  for (const auto& [oid, subject] : ev.unanchored_commits) {
    lines.push_back(textf("unanchored commit {} {}", oid.substr(0, 7), subject));
  }
  return lines;
}

// Maintenance groups never raise the status above Attention: a Critical maintenance group beside
// an Error group of another category gives Damaged, and alone it gives Attention.
HealthStatus status_of(const std::vector<FindingGroup>& groups, const evidence::EvidencePack& ev) {
  if (groups.empty()) {
    // No findings means healthy unless the capture left notes and git's version is unknown too;
    // then the empty list proves nothing.
    return !ev.capture_notes.empty() && ev.git_version == "unknown" ? HealthStatus::Unknown : HealthStatus::Healthy;
  }
  std::optional<Severity> highest;
  for (const auto& g : groups) {
    // The first finding speaks for the whole group, since group_findings never mixes categories
    // and never makes an empty group.
    if (g.findings.front().category == FindingCategory::PerformanceMaintenance) continue;
    if (!highest || g.severity > *highest) highest = g.severity;
  }
  if (!highest) return HealthStatus::Attention;
  switch (*highest) {
    case Severity::Critical: return HealthStatus::RecoveryRequired;
    case Severity::Error: return HealthStatus::Damaged;
    default: return HealthStatus::Attention;
  }
}

// Each capture note is taken as a gap in the evidence: none gives Confirmed, one or two High,
// three or more Medium.
Confidence confidence_of(const evidence::EvidencePack& ev) {
  if (ev.capture_notes.empty()) return Confidence::Confirmed;
  if (ev.capture_notes.size() <= 2) return Confidence::High;
  return Confidence::Medium;
}

}  // namespace

// Findings share a group when category, first recipe and root cause all match; two findings
// without a recipe match on that point as well. Within a group they keep their input order.
std::vector<FindingGroup> group_findings(std::vector<DoctorFinding> findings) {
  std::vector<FindingGroup> groups;
  for (auto& f : findings) {
    const auto recipe = first_recipe(f);
    auto match = std::find_if(groups.begin(), groups.end(), [&](const FindingGroup& g) {
      return g.findings.front().category == f.category && g.recommended_recipe_id == recipe &&
             g.root_cause == f.likely_root_cause;
    });
    if (match != groups.end()) {
      // A group is as severe as its worst finding, so a later Error lifts a group that began with
      // a lower severity.
      match->severity = std::max(match->severity, f.severity);
      match->findings.push_back(std::move(f));
      continue;
    }
    FindingGroup group;
    // The id is new on every call, so the same problem gets another group id after a rescan.
    // Doctor::run_recipe therefore accepts only ids from the latest report.
    group.id = "grp-" + git_domain::new_uuid_v4();
    group.root_cause = f.likely_root_cause;
    group.severity = f.severity;
    group.recommended_recipe_id = recipe;
    // The finding is moved last, after its root cause and severity have been copied into the
    // group.
    group.findings.push_back(std::move(f));
    groups.push_back(std::move(group));
  }
  // Most severe first; the stable sort keeps groups of equal severity in the order they were first
  // seen. detect relies on this order when it picks the recommended repair.
  std::stable_sort(groups.begin(), groups.end(),
                   [](const FindingGroup& a, const FindingGroup& b) { return a.severity > b.severity; });
  return groups;
}

// Gives the text shown for Safe Mode, or nothing when the mode is not needed. A status error is
// named first, then a HEAD problem; a bad signature, a bad checksum or a truncated index alone
// gets the general wording.
std::optional<std::string> safe_mode_reason(const evidence::EvidencePack& ev) {
  std::string cause;
  if (ev.index.status_error) {
    // Signature and checksum count against the index only when they equal false.
    cause = *ev.index.status_error;
  } else if (ev.index.signature_ok != false && ev.index.checksum_ok != false && !ev.index.truncated &&
             !ev.head_problem) {
    return std::nullopt;
  } else {
    cause = ev.head_problem.value_or("index/HEAD read error");
  }
  return textf(
      "Opened in Safe Mode: {}. While in Safe Mode Tarnwick will not run this repository's hooks, will not fetch or "
      "run any network step, will not run maintenance tasks, and will not write to this repository's configuration. "
      "Mutating controls are locked in the interface. External diff and merge tools are never run, in any mode. "
      "Content filters this repository declares can still run during a repair that restores files. Safe Mode does "
      "not sandbox them.",
      cause);
}

// Groups come first because the status and the recommended action are both read from them. Safe
// Mode is derived from its reason, so the flag and the text cannot disagree.
DetectorOutcome detect(const DetectorInput& input, const RecipeLookup& recipes) {
  DetectorOutcome outcome;
  static const evidence::EvidencePack kEmpty;
  // Without evidence an empty pack stands in, so the helpers need no null checks.
  const evidence::EvidencePack& ev = input.evidence != nullptr ? *input.evidence : kEmpty;
  outcome.groups = group_findings(collect_findings(input));
  outcome.at_risk_work = at_risk_work(ev);
  outcome.safe_mode_reason = safe_mode_reason(ev);
  outcome.safe_mode = outcome.safe_mode_reason.has_value();
  outcome.status = status_of(outcome.groups, ev);
  outcome.confidence = confidence_of(ev);
  // Groups are sorted by severity, so this finds the most severe one that has a recipe, which need
  // not be the first group.
  auto with_recipe = std::find_if(outcome.groups.begin(), outcome.groups.end(),
                                  [](const FindingGroup& g) { return g.recommended_recipe_id.has_value(); });
  // The lookup itself may be empty, and it may not know the id; in both cases no action is
  // recommended, while the group keeps its recipe id.
  if (with_recipe != outcome.groups.end() && recipes) {
    if (auto recipe = recipes(*with_recipe->recommended_recipe_id)) {
      outcome.recommended_action = git_domain::doctor::RecommendedAction{recipe->title, recipe->summary,
                                                                         with_recipe->recommended_recipe_id};
    }
  }
  return outcome;
}

}  // namespace repair_engine::detectors
