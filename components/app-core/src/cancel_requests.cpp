// The registry of cancellable work by request identifier.

#include "app_core/cancel_requests.hpp"

#include <algorithm>
#include <deque>
#include <map>

#include "git_domain/kvr_error.hpp"

namespace app_core {

// The mutex guards both containers. A key is in running while its work is under way, and in early
// when a cancel arrived before the work began.
struct CancelRequestsState {
  std::mutex mutex;
  std::map<std::string, std::stop_source, std::less<>> running;
  std::deque<std::string> early;  // oldest first
};

namespace {

// Compares plain ASCII ranges, so the result does not depend on the locale. Excluding the slash
// also keeps the prefixed keys unambiguous.
bool plain_identifier(std::string_view id) {
  if (id.empty() || id.size() > 128) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

// The prefix gives each kind its own name space: "abc" becomes "doctor/abc" or "lost-work/abc",
// and cancelling one leaves the other running.
std::string key_of(CancelRequests::Kind kind, std::string_view request_id) {
  const std::string_view prefix = kind == CancelRequests::Kind::doctor      ? "doctor/"
                                  : kind == CancelRequests::Kind::lost_work ? "lost-work/"
                                                                            : "history-search/";
  return std::string(prefix) + std::string(request_id);
}

}  // namespace

CancelRequests::Ticket& CancelRequests::Ticket::operator=(Ticket&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
    key_ = std::move(other.key_);
    source_ = std::move(other.source_);
  }
  return *this;
}

CancelRequests::Ticket::~Ticket() { release(); }

void CancelRequests::Ticket::release() {
  if (!state_) return;
  const std::lock_guard lock(state_->mutex);
  state_->running.erase(key_);
  state_.reset();
}

CancelRequests::CancelRequests() : state_(std::make_shared<CancelRequestsState>()) {}

git_domain::Result<CancelRequests::Ticket> CancelRequests::begin(Kind kind,
                                                                 const std::optional<std::string>& request_id) {
  // Work without an identifier gets an empty ticket. It is not registered, so cancel cannot reach
  // it.
  if (!request_id) return Ticket{};
  if (!plain_identifier(*request_id)) {
    return std::unexpected(git_domain::KvrError::invalid_input(
        "requestId must be 1-128 ASCII letters, digits, hyphens, or underscores"));
  }
  std::string key = key_of(kind, *request_id);
  std::stop_source source;
  const std::lock_guard lock(state_->mutex);
  if (state_->running.contains(key)) {
    return std::unexpected(
        git_domain::KvrError::invalid_input("requestId \"" + *request_id + "\" is already in use by running work"));
  }
  // The cancel overtook its own request. It is used up here and the work starts with its stop
  // already requested, so a later request with the same identifier is not affected.
  if (auto early = std::find(state_->early.begin(), state_->early.end(), key); early != state_->early.end()) {
    state_->early.erase(early);
    source.request_stop();
  }
  // Copies of a stop_source share one stop state, so a request made through the copy in the map
  // reaches the one held by the ticket.
  state_->running.emplace(key, source);
  return Ticket(state_, std::move(key), std::move(source));
}

// Returns true only if running work was told to stop. A cancel that is merely remembered for later
// returns false, just like an invalid identifier.
bool CancelRequests::cancel(Kind kind, std::string_view request_id) {
  std::string key = key_of(kind, request_id);
  const std::lock_guard lock(state_->mutex);
  if (auto running = state_->running.find(key); running != state_->running.end()) {
    running->second.request_stop();
    return true;
  }
  // begin would refuse such an identifier anyway, so remembering it would only push out a useful
  // entry.
  if (!plain_identifier(request_id)) return false;
  if (std::find(state_->early.begin(), state_->early.end(), key) == state_->early.end()) {
    state_->early.push_back(std::move(key));
    // Dropping the oldest entry bounds the memory taken by cancels whose work never arrives.
    if (state_->early.size() > kEarlyCancelsKept) state_->early.pop_front();
  }
  return false;
}

}  // namespace app_core
