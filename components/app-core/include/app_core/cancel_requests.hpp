#pragma once
// app_core::CancelRequests: the stop switches of long reads and repairs the
// interface started under its own request identifier (a health scan, a
// repair, a deep search for lost work, the indexing of a history search).
//
// The work takes a `Ticket` for its identifier before it starts and holds it
// until it answers; a cancel command for that identifier then sets the
// ticket's stop token, which the work hands to its git runner. A cancel that
// arrives before the work took its ticket (the two commands run on different
// threads of the shell's pool and may overtake each other) is remembered, so
// the work starts already cancelled; the memory is bounded.

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "git_domain/result.hpp"

namespace app_core {

struct CancelRequestsState;

class CancelRequests {
 public:
  // Cancels remembered for work that has not started yet.
  static constexpr std::size_t kEarlyCancelsKept = 64;

  // Which cancel command reaches the work: each command stops only its own.
  enum class Kind { doctor, lost_work, history_search };

  class Ticket {
   public:
    Ticket() = default;
    Ticket(Ticket&&) noexcept = default;
    Ticket& operator=(Ticket&&) noexcept;
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
    ~Ticket();

    // Never asks when the work was started without an identifier.
    [[nodiscard]] std::stop_token token() const { return source_.get_token(); }

   private:
    friend class CancelRequests;
    Ticket(std::shared_ptr<CancelRequestsState> state, std::string key, std::stop_source source)
        : state_(std::move(state)), key_(std::move(key)), source_(std::move(source)) {}
    void release();

    std::shared_ptr<CancelRequestsState> state_;
    std::string key_;
    std::stop_source source_{std::nostopstate};
  };

  CancelRequests();

  // A ticket for the work named `request_id`; none given gives a ticket that
  // can never be cancelled. Fails when the identifier is not 1 to 128 ASCII
  // letters, digits, hyphens or underscores, or is held by running work.
  [[nodiscard]] git_domain::Result<Ticket> begin(Kind kind, const std::optional<std::string>& request_id);
  // True when running work held the identifier and is now asked to stop;
  // false otherwise (the identifier is then remembered for a while).
  bool cancel(Kind kind, std::string_view request_id);

 private:
  std::shared_ptr<CancelRequestsState> state_;
};

}  // namespace app_core
