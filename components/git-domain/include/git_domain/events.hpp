#pragma once
// Payloads of the "operation-progress" and "repository-changed" events the
// native side pushes to the interface. Written only.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "git_domain/record.hpp"

namespace git_domain {

// The executing step of an operation.
struct OperationProgressStep {
  std::uint32_t sequence = 0;
  std::uint32_t total = 0;
  std::string label;

  friend bool operator==(const OperationProgressStep&, const OperationProgressStep&) = default;
};

struct OperationProgressEvent {
  std::string operation_id;
  std::string status;  // the operation's state as text, e.g. "executing"
  std::optional<std::uint32_t> percent;  // 0 to 100
  std::optional<std::string> phase;
  std::optional<OperationProgressStep> step;
  std::optional<std::string> log_line;  // one line of git's progress output, redacted

  friend bool operator==(const OperationProgressEvent&, const OperationProgressEvent&) = default;
};

enum class RepositoryChangedReason : std::uint8_t { ExternalChange, OperationCompleted, Watcher };

struct RepositoryChangedEvent {
  std::string repository_id;
  RepositoryChangedReason reason = RepositoryChangedReason::OperationCompleted;

  friend bool operator==(const RepositoryChangedEvent&, const RepositoryChangedEvent&) = default;
};

// Progress of a starting step: sequence * 80 / total + 10, a total of 0
// counted as 1, at most 90. Computed in 64 bits, so a large sequence number
// cannot wrap around to a small percentage.
std::uint32_t step_percent(std::uint32_t sequence, std::uint32_t total);

// The event of a step that starts executing.
OperationProgressEvent step_started_event(std::string operation_id, OperationProgressStep step);

// The whole number written immediately before the line's first "%", if any.
std::optional<std::uint32_t> fetch_line_percent(std::string_view line);
// "counting", "receiving", "resolving", "remote" or "fetch" for one line of
// git's fetch progress (compared without regard to case).
std::string_view fetch_line_phase(std::string_view line);
// The event of one progress line of a fetch; the line must already be redacted.
OperationProgressEvent fetch_line_event(std::string operation_id, std::string line);

}  // namespace git_domain

namespace git_domain::json {

template <>
struct RecordTraits<OperationProgressStep> {
  static constexpr std::string_view name = "OperationProgressStep";
  static constexpr auto fields =
      std::make_tuple(field("sequence", &OperationProgressStep::sequence), field("total", &OperationProgressStep::total),
                      field("label", &OperationProgressStep::label));
};

template <>
struct RecordTraits<OperationProgressEvent> {
  static constexpr std::string_view name = "OperationProgressEvent";
  static constexpr auto fields = std::make_tuple(
      field("operationId", &OperationProgressEvent::operation_id), field("status", &OperationProgressEvent::status),
      field("percent", &OperationProgressEvent::percent), field("phase", &OperationProgressEvent::phase),
      field("step", &OperationProgressEvent::step), field("logLine", &OperationProgressEvent::log_line));
};

template <>
struct EnumTraits<RepositoryChangedReason> {
  static constexpr std::string_view name = "RepositoryChangedReason";
  static constexpr std::array values{
      std::pair{RepositoryChangedReason::ExternalChange, std::string_view("external-change")},
      std::pair{RepositoryChangedReason::OperationCompleted, std::string_view("operation-completed")},
      std::pair{RepositoryChangedReason::Watcher, std::string_view("watcher")},
  };
};

template <>
struct RecordTraits<RepositoryChangedEvent> {
  static constexpr std::string_view name = "RepositoryChangedEvent";
  static constexpr auto fields = std::make_tuple(field("repositoryId", &RepositoryChangedEvent::repository_id),
                                                 field("reason", &RepositoryChangedEvent::reason));
};

}  // namespace git_domain::json
