#pragma once
// FlightRecorderState: whether one repository's flight history is being
// recorded and watched, as the interface's recorder indicator shows it.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "git_domain/record.hpp"

namespace git_domain::flight {

struct FlightRecorderState {
  std::string repository_id;
  bool recording = false;  // the flight store answered for this repository
  bool watching = false;
  bool watcher_starting = false;
  std::optional<std::string> watcher_error;  // the last failed watcher start
  std::uint64_t event_count = 0;
  std::optional<std::string> last_event_at;  // time stamp of the newest event

  friend bool operator==(const FlightRecorderState&, const FlightRecorderState&) = default;
};

}  // namespace git_domain::flight

template <>
struct git_domain::json::RecordTraits<git_domain::flight::FlightRecorderState> {
  using R = git_domain::flight::FlightRecorderState;
  static constexpr std::string_view name = "FlightRecorderState";
  static constexpr auto fields = std::make_tuple(
      field("repositoryId", &R::repository_id), field("recording", &R::recording), field("watching", &R::watching),
      field("watcherStarting", &R::watcher_starting), field("watcherError", &R::watcher_error),
      field("eventCount", &R::event_count), field("lastEventAt", &R::last_event_at));
};
