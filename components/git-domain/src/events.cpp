/*
 * Builds progress events for a running operation from two sources: numbered steps, whose
 * percentage is calculated, and lines of fetch output, whose percentage and phase are read from
 * the text.
 */
#include "git_domain/events.hpp"

#include <algorithm>

#include "git_domain/text.hpp"

namespace git_domain {

std::uint32_t step_percent(std::uint32_t sequence, std::uint32_t total) {
  // Step 2 of 4 gives 2 * 80 / 4 + 10 = 50. A total of 0 counts as 1, a sequence past the total is
  // capped at 90, and 64 bits keep the product from wrapping.
  const std::uint64_t divisor = total == 0 ? 1 : total;
  const std::uint64_t percent = static_cast<std::uint64_t>(sequence) * 80 / divisor + 10;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(percent, 90));
}

OperationProgressEvent step_started_event(std::string operation_id, OperationProgressStep step) {
  OperationProgressEvent event;
  event.operation_id = std::move(operation_id);
  event.status = "executing";
  event.percent = step_percent(step.sequence, step.total);
  // The label has to be copied before the step is moved away below.
  event.phase = step.label;
  event.step = std::move(step);
  return event;
}

// Takes the digits directly before the first '%', so "Receiving objects: 45% (9/20)" gives 45. A
// sign with no digit right before it gives nothing, and later signs are not tried.
std::optional<std::uint32_t> fetch_line_percent(std::string_view line) {
  const std::size_t sign = line.find('%');
  if (sign == std::string_view::npos) return std::nullopt;
  std::size_t start = sign;
  while (start > 0 && line[start - 1] >= '0' && line[start - 1] <= '9') --start;
  if (start == sign) return std::nullopt;
  std::uint64_t value = 0;
  for (std::size_t i = start; i < sign; ++i) {
    value = value * 10 + static_cast<std::uint64_t>(line[i] - '0');
    // A number git would never print as a percentage is no percentage.
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

std::string_view fetch_line_phase(std::string_view line) {
  const std::string lowered = text::ascii_lower(line);
  const auto has = [&](std::string_view word) { return lowered.find(word) != std::string::npos; };
  // The order decides: "remote: Counting objects" also holds "remote:", which is therefore tested
  // last.
  if (has("counting") || has("compressing")) return "counting";
  if (has("receiving")) return "receiving";
  if (has("resolving")) return "resolving";
  if (has("remote:")) return "remote";
  return "fetch";
}

OperationProgressEvent fetch_line_event(std::string operation_id, std::string line) {
  OperationProgressEvent event;
  event.operation_id = std::move(operation_id);
  event.status = "executing";
  // Percentage and phase are read before the line is moved into the event.
  event.percent = fetch_line_percent(line);
  event.phase = std::string(fetch_line_phase(line));
  event.log_line = std::move(line);
  return event;
}

}  // namespace git_domain
