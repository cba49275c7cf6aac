// The doctor's plain and technical text reports.

#include "repair_engine/report.hpp"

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

template <class E>
std::string text_of(E value) {
  return std::string(git_domain::json::to_text(value));
}

std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += sep;
    out += items[i];
  }
  return out;
}

}  // namespace

std::string render(const RenderContext& c) {
  const auto& r = c.report;
  std::string out;
  auto line = [&out](const std::string& text) {
    out += text;
    out += '\n';
  };
  std::size_t total = 0;
  for (const auto& g : r.groups) total += g.findings.size();

  line(textf("Tarnwick Repository Doctor report ({})", c.technical ? "technical" : "plain language"));
  line(textf("Repository: {} ({})", c.path_alias, c.repository_id));
  line(textf("Scanned: {}", r.last_scan_at));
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
    line(textf("== {} [{}]", g.root_cause, text_of(g.severity)));
    for (const auto& f : g.findings) {
      line(textf("  {}: {}", f.title, f.summary));
      if (!c.technical) continue;
      for (const auto& e : f.evidence) line(textf("    evidence {}: {} = {}", e.id, e.label, e.value));
      line(textf("    root cause: {}", f.likely_root_cause));
      line(textf("    impact: {}", f.impact));
      if (!f.at_risk_data.empty()) line(textf("    at risk: {}", join(f.at_risk_data, "; ")));
    }
    if (g.recommended_recipe_id) line(textf("  recommended repair: {}", *g.recommended_recipe_id));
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

git_domain::Result<ExportResult> export_report(const RenderContext& context) {
  std::string text = git_native_adapter::redact::redact(render(context));
  if (context.path_redaction) text = context.path_redaction->apply(text);

  std::error_code ec;
  std::filesystem::create_directories(context.export_dir, ec);
  if (ec) return std::unexpected(git_domain::KvrError::store("cannot create export dir: " + ec.message()));

  std::string stamp = git_domain::time::iso_now();
  std::erase_if(stamp, [](char ch) { return ch == '-' || ch == ':'; });
  const std::filesystem::path path =
      context.export_dir / textf("doctor-{}-{}.txt", context.technical ? "technical" : "plain", stamp);
  if (auto written = git_domain::atomic_file::write(path, text); !written) {
    return std::unexpected(git_domain::KvrError::store("cannot write export: " + written.error().message()));
  }
  ExportResult result;
  result.path = path;
  result.preview = text.substr(0, git_domain::text::char_prefix_bytes(text, kPreviewChars));
  return result;
}

}  // namespace repair_engine::report
