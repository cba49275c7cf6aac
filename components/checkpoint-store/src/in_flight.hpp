#pragma once
// The capsules this process is creating right now. `create` makes the folder
// long before the row, so until the row exists the folder looks exactly like
// the leftovers of a failed creation; pruning asks here first.

#include <shared_mutex>
#include <string>

namespace checkpoint_store {

// Registers a capsule id for the lifetime of the object. Ids carry a random
// UUID, so the id alone names the folder whatever spelling of the root a
// store copy was given.
class InFlightCapsule {
 public:
  explicit InFlightCapsule(std::string capsule_id);
  ~InFlightCapsule();
  InFlightCapsule(const InFlightCapsule&) = delete;
  InFlightCapsule& operator=(const InFlightCapsule&) = delete;

 private:
  std::string id_;
};

bool is_in_flight(const std::string& capsule_id);

// Held shared by a capsule's creation from making the refs that keep its
// history until its row exists, and exclusively by the retention sweep: a
// sweep never deletes a shared ref that a capsule being written has just
// counted on, nor takes a new capsule's refs for a removed one's.
std::shared_mutex& history_mutex();

}  // namespace checkpoint_store
