#pragma once
// flight_recorder::store::FlightStore: the flight history of every repository,
// one row of `flight_events` per event.
//
// The store keeps nothing but a handle on the application database. Each
// statement takes the connection lock on its own; no method opens a
// transaction, so a running retention sweep interleaves with other writers.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_store/store.hpp"
#include "git_domain/flight/flight_event.hpp"
#include "git_domain/result.hpp"

namespace operation_journal {
class Journal;
}

namespace flight_recorder::store {

using git_domain::flight::FlightEvent;

// Two events of a repository at most this many seconds apart (and equal in
// type, title and ref movements) are one event seen twice.
inline constexpr std::int64_t kDuplicateWindowSeconds = 30;
// How many of the newest events `recent_app_events` looks at.
inline constexpr std::uint32_t kRecentEventsScanned = 50;

class FlightStore {
 public:
  explicit FlightStore(app_store::Store store) : store_(std::move(store)) {}

  // Stores the event and gives its id, or nothing when it merely repeats the
  // newest stored event of its repository (same operation, or both of none).
  git_domain::Result<std::optional<std::string>> insert(const FlightEvent& event) const;
  // The repository's newest `limit` events, newest first (ties: the later
  // stored first).
  git_domain::Result<std::vector<FlightEvent>> list(std::string_view repository_id, std::uint32_t limit) const;
  git_domain::Result<std::optional<FlightEvent>> get(std::string_view repository_id,
                                                     std::string_view event_id) const;
  // The number of the repository's events, counted without decoding them.
  [[nodiscard]] git_domain::Result<std::uint64_t> count_rows(std::string_view repository_id) const;
  // The same; 0 when they cannot be counted.
  [[nodiscard]] std::uint64_t count(std::string_view repository_id) const;
  // Of the newest 50 events, those the application itself caused within
  // `window_seconds` of now (either way), newest first.
  git_domain::Result<std::vector<FlightEvent>> recent_app_events(std::string_view repository_id,
                                                                 std::uint64_t window_seconds) const;
  // Unlinks a deleted checkpoint from every event that named it; gives the
  // number of events changed.
  git_domain::Result<std::uint64_t> detach_checkpoint(std::string_view checkpoint_id) const;
  // Keeps the newest `keep` events and, of the older ones, those that are
  // pinned, name a protected checkpoint or one an unfinished operation still
  // needs, or belong to an unfinished operation. Gives the number deleted.
  git_domain::Result<std::uint64_t> retention_sweep(std::string_view repository_id, std::uint64_t keep,
                                                    operation_journal::Journal& journal,
                                                    const std::vector<std::string>& protected_checkpoint_ids) const;

 private:
  git_domain::Result<bool> is_duplicate(const FlightEvent& event, const std::string& ref_movements_json) const;
  git_domain::Result<bool> is_exempt(const FlightEvent& event, operation_journal::Journal& journal,
                                     const std::vector<std::string>& protected_checkpoint_ids) const;

  app_store::Store store_;
};

}  // namespace flight_recorder::store
