// The doctor's plain and technical text reports.

#include "repair_engine/report.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <regex>
#include <string>
#include <system_error>

#include "git_domain/fill.hpp"
#include "git_domain/atomic_file.hpp"
#include "git_domain/kvr_error.hpp"
#include "git_domain/record.hpp"
#include "git_domain/text.hpp"
#include "git_domain/time.hpp"
#include "git_native_adapter/redact.hpp"

namespace repair_engine::report {

namespace {

using git_domain::text::textf;

// One template serves every enum the report prints as its wire text (status, severity, recovery
// source, repair result); a new enum passed here needs its own git_domain::json::to_text.
template <class E>
std::string text_of(E value) {
  return std::string(git_domain::json::to_text(value));
}

// The separator goes only between items, so one item comes back unchanged and an empty list gives
// an empty string.
std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += sep;
    out += items[i];
  }
  return out;
}

// Wording for the plain report only; the technical one prints the enum through text_of. The views
// point at string literals, so they stay valid after the call.
std::string_view result_words(git_domain::doctor::RepairResult result) {
  using git_domain::doctor::RepairResult;
  // There is no default label, so a compiler that warns about unhandled enum values can point here
  // when one is added. A value outside the list falls through to the empty string.
  switch (result) {
    case RepairResult::VerifiedHealthy: return "repaired, and checked afterwards";
    case RepairResult::Partial: return "partly repaired";
    case RepairResult::Failed: return "did not succeed";
    case RepairResult::RolledBack: return "did not succeed, and what it changed was put back";
    case RepairResult::InProgress: return "not finished";
  }
  return "";
}

constexpr std::array<std::string_view, 12> kMonths{"January", "February", "March",     "April",   "May",      "June",
                                                 "July",    "August",   "September", "October", "November", "December"};

}  // namespace

// Gives "December 18, 2026 at 11:20 UTC" for the example below; seconds and fractions are dropped.
std::string human_time(std::string_view iso) {
  // "2026-12-18T11:20:05Z" (fractions allowed): anything else stays as it is.
  auto digits = [&iso](std::size_t at, std::size_t count) -> std::optional<int> {
    // The length is checked before any character is read, so short or empty input yields nullopt
    // instead of an out-of-range index.
    if (iso.size() < at + count) return std::nullopt;
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
      if (iso[i] < '0' || iso[i] > '9') return std::nullopt;
      value = value * 10 + (iso[i] - '0');
    }
    return value;
  };
  const auto year = digits(0, 4), month = digits(5, 2), day = digits(8, 2), hour = digits(11, 2), minute = digits(14, 2);
  // The order matters: once the minute has parsed, the text has at least 16 characters, so
  // indexing 4 and 10 is in bounds. The month range check guards the kMonths lookup below.
  if (!year || !month || !day || !hour || !minute || *month < 1 || *month > 12 || iso[4] != '-' || iso[10] != 'T' ||
      !iso.ends_with('Z')) {
    return std::string(iso);
  }
  auto two_digits = [](int n) { return std::string(n < 10 ? "0" : "") + std::to_string(n); };
  return textf("{} {}, {} at {}:{} UTC", kMonths[static_cast<std::size_t>(*month - 1)], *day, *year, two_digits(*hour),
               two_digits(*minute));
}

// Minutes are cut down, while hours and days round to the nearest by adding half a unit first:
// 3599 gives 59 minutes, 5400 gives (5400 + 1800) / 3600 = 2 hours. Hours run up to two days, so
// 172799 reads "48 hours" and 172800 "2 days"; the day branch therefore starts at 2.
std::string human_age(std::uint64_t seconds) {
  auto unit = [](std::uint64_t n, std::string_view one, std::string_view many) {
    return textf("{} {}", n, n == 1 ? one : many);
  };
  if (seconds < 60) return "less than a minute";
  if (seconds < 3600) return unit(seconds / 60, "minute", "minutes");
  if (seconds < 2 * 86400) return unit((seconds + 1800) / 3600, "hour", "hours");
  return unit((seconds + 43200) / 86400, "day", "days");
}

// For example, "refs/heads/main (7200s old)" becomes "main (2 hours old)".
std::string plain_words(std::string_view text) {
  // Ages counted in seconds read in the largest sensible unit, and full
  // ref names by the names the user knows the branches and tags by.
  static const std::regex age(R"(\((\d{1,15})s old\))");
  // Only the prefix is removed, so "refs/remotes/origin/main" keeps its remote as "origin/main".
  // Both patterns are static and so are compiled once, on the first call.
  static const std::regex ref_name(R"(\brefs/(heads|remotes|tags)/)");
  std::string out;
  std::string rest(text);
  std::smatch m;
  while (std::regex_search(rest, m, age)) {
    out += m.prefix().str();
    // The pattern admits at most 15 digits, which always fit in 64 bits, so stoull cannot throw
    // for overflow here.
    out += "(" + human_age(std::stoull(m[1].str())) + " old)";
    // The match holds iterators into rest, so the prefix and the number must be taken before this
    // assignment. str() copies the suffix before rest is overwritten.
    rest = m.suffix().str();
  }
  out += rest;
  return std::regex_replace(out, ref_name, "");
}

// Builds the whole report in memory and writes nothing to disk. Plain mode leaves out settled
// findings and rewords titles, summaries and times; technical mode prints every finding with its
// evidence and the raw values.
std::string render(const RenderContext& c) {
  const auto& r = c.report;
  std::string out;
  auto line = [&out](const std::string& text) {
    out += text;
    out += '\n';
  };
  const bool plain = !c.technical;
  auto settled = [&c](const git_domain::doctor::DoctorFinding& f) { return c.settled_finding_ids.contains(f.id); };
  std::size_t total = 0;
  for (const auto& g : r.groups) {
    // Settled findings are left out of this total in both modes, so a technical report can list
    // more findings than its header counts.
    total += static_cast<std::size_t>(std::count_if(g.findings.begin(), g.findings.end(), [&](const auto& f) { return !settled(f); }));
  }
  // A recipe without a title is shown by its id.
  auto recipe_name = [&c](const std::string& id) {
    auto it = c.recipe_titles.find(id);
    return it == c.recipe_titles.end() ? id : it->second;
  };

  line(textf("Tarnwick Repository Doctor report ({})", c.technical ? "technical" : "plain language"));
  if (plain) {
    // The folder's name: the machine path and the catalogue's id mean
    // nothing to whoever reads this.
    const std::string name = std::filesystem::path(c.path_alias).filename().string();
    // A path ending in a slash has an empty filename, in which case the full alias is shown.
    line(textf("Repository: {}", name.empty() ? c.path_alias : name));
    line(textf("Scanned: {}", human_time(r.last_scan_at)));
  } else {
    line(textf("Repository: {} ({})", c.path_alias, c.repository_id));
    line(textf("Scanned: {}", r.last_scan_at));
  }
  line(textf("Health: {} ({} findings, {} critical)", text_of(r.status), total, r.critical_findings));
  if (r.safe_mode) line(textf("SAFE MODE: {}", r.safe_mode_reason.value_or("")));
  line("");
  if (!r.at_risk_work.empty()) {
    line("Work at risk:");
    for (const auto& w : r.at_risk_work) line(textf("  - {}", w));
    line("");
  }
  if (r.groups.empty() && !c.technical) {
    line("No problems were found. Nothing was changed.");
    line("");
  }
  for (const auto& g : r.groups) {
    // all_of is true for an empty list, so a group without findings is skipped here too, heading
    // and recommended repair included.
    if (plain && std::all_of(g.findings.begin(), g.findings.end(), settled)) continue;
    line(textf("== {} [{}]", plain ? plain_words(g.root_cause) : g.root_cause, text_of(g.severity)));
    for (const auto& f : g.findings) {
      if (plain) {
        if (!settled(f)) line(textf("  {}: {}", plain_words(f.title), plain_words(f.summary)));
        continue;
      }
      line(textf("  {}: {}", f.title, f.summary));
      for (const auto& e : f.evidence) line(textf("    evidence {}: {} = {}", e.id, e.label, e.value));
      line(textf("    root cause: {}", f.likely_root_cause));
      line(textf("    impact: {}", f.impact));
      if (!f.at_risk_data.empty()) line(textf("    at risk: {}", join(f.at_risk_data, "; ")));
    }
    if (g.recommended_recipe_id) {
      line(textf("  recommended repair: {}", plain ? recipe_name(*g.recommended_recipe_id) : *g.recommended_recipe_id));
    }
    line("");
  }
  line("Recovery sources (honest boundaries):");
  for (const auto& s : r.recovery_sources) {
    line(textf("  - {}: {}{}", text_of(s.source), s.available ? "available" : "not available",
               s.note ? ", " + *s.note : std::string()));
  }
  line("");
  if (!c.repair_runs.empty()) {
    line("Repairs attempted:");
    for (const auto& run : c.repair_runs) {
      if (plain) {
        line(textf("  - {}: {} ({})", recipe_name(run.recipe_id), result_words(run.result), human_time(run.started_at)));
        if (!run.remaining_finding_ids.empty()) {
          // The count picks the verb as well: "1 finding was still open afterwards", but "3
          // findings were".
          const std::size_t left = run.remaining_finding_ids.size();
          line(textf("    {} {} still open afterwards", left, left == 1 ? "finding was" : "findings were"));
        }
        continue;
      }
      line(textf("  - {} (recipe {} v{}) \u2192 {} at {}", run.id, run.recipe_id, run.recipe_version,
                 text_of(run.result), run.started_at));
      if (!run.remaining_finding_ids.empty()) {
        line(textf("    remaining findings: {}", join(run.remaining_finding_ids, ", ")));
      }
    }
    line("");
  }
  if (c.technical) {
    line("Environment:");
    for (const auto& [label, value] : c.facts) line(textf("  {}: {}", label, value));
  }
  line("");
  line("No repository content left this device. Secrets and credential-bearing config lines are stripped at capture.");
  return out;
}

// Redaction runs on the complete text before anything is written, and the preview is cut from that
// same text, so file and preview agree. A failure to create the folder or write the file comes
// back as a store error.
git_domain::Result<ExportResult> export_report(const RenderContext& context) {
  std::string text = git_native_adapter::redact::redact(render(context));
  if (context.path_redaction) text = context.path_redaction->apply(text);

  std::error_code ec;
  // A folder that already exists is not an error for create_directories, so repeated exports pass
  // through.
  std::filesystem::create_directories(context.export_dir, ec);
  if (ec) return std::unexpected(git_domain::KvrError::store("cannot create export dir: " + ec.message()));

  std::string stamp = git_domain::time::iso_now();
  // A stamp like "2026-12-18T11:20:05Z" becomes "20261218T112005Z" in the file name.
  std::erase_if(stamp, [](char ch) { return ch == '-' || ch == ':'; });
  const std::filesystem::path path =
      context.export_dir / textf("doctor-{}-{}.txt", context.technical ? "technical" : "plain", stamp);
  if (auto written = git_domain::atomic_file::write(path, text); !written) {
    return std::unexpected(git_domain::KvrError::store("cannot write export: " + written.error().message()));
  }
  ExportResult result;
  result.path = path;
  // substr counts bytes while the limit is in characters, so the limit is converted first; the
  // arrow in technical repair lines, for one, takes several bytes.
  result.preview = text.substr(0, git_domain::text::char_prefix_bytes(text, kPreviewChars));
  return result;
}

}  // namespace repair_engine::report
