/*
 * Lets many threads hand values to one reader through a mutex-guarded deque that both kinds of
 * handle own jointly. The sender handles keep a count of themselves in that shared state, and the
 * reader treats a count of zero as the end of input. The reader's own end is a flag that later
 * sends check under the same lock.
 */
#pragma once
// An unbounded many-to-one channel. Sends never block; a send fails once the
// receiver is gone, and the receiver sees the channel closed once every
// sender is gone and the queue is drained.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace flight_recorder {

template <class T>
class Receiver;

namespace channel_detail {
template <class T>
struct State {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<T> queue;
  // Live Sender handles attached to this state; guarded by `mutex`, like the queue and the flag.
  std::size_t senders = 0;
  bool receiver_alive = true;
};
}  // namespace channel_detail

template <class T>
class Sender {
 public:
  Sender(const Sender& other) : state_(other.state_) { attach(); }
  Sender& operator=(const Sender& other) {
    if (this != &other) {
      // With two senders on one channel the count goes 2, 1, 2: `other` stays attached, so it
      // cannot touch zero and signal a false close.
      detach();
      state_ = other.state_;
      attach();
    }
    return *this;
  }
  // The count moves along with the pointer, so no lock is needed. The emptied sender's `send`
  // returns false and its destructor does nothing.
  Sender(Sender&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}
  Sender& operator=(Sender&& other) noexcept {
    if (this != &other) {
      detach();
      state_ = std::exchange(other.state_, nullptr);
    }
    return *this;
  }
  ~Sender() { detach(); }

  // False when the receiver is gone (the value is dropped).
  bool send(T value) const {
    if (!state_) return false;
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->receiver_alive) return false;
      state_->queue.push_back(std::move(value));
    }
    state_->ready.notify_one();
    return true;
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel();
  explicit Sender(std::shared_ptr<channel_detail::State<T>> state) : state_(std::move(state)) { attach(); }
  void attach() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  void detach() {
    if (!state_) return;
    bool last = false;
    {
      std::lock_guard lock(state_->mutex);
      last = --state_->senders == 0;
    }
    // The receiver's wait also ends on a zero count, so it must be woken here; `state_` is
    // released only afterwards, keeping the condition variable alive.
    if (last) state_->ready.notify_all();
    state_.reset();
  }

  std::shared_ptr<channel_detail::State<T>> state_;
};

enum class RecvStatus { Item, Timeout, Closed };

template <class T>
class Receiver {
 public:
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { close(); }

  // Waits for the next value; nothing once the channel is closed and empty.
  std::optional<T> recv() {
    std::unique_lock lock(state_->mutex);
    state_->ready.wait(lock, [&] { return !state_->queue.empty() || state_->senders == 0; });
    return take(lock);
  }
  // Waits at most `timeout`.
  RecvStatus recv_for(std::chrono::milliseconds timeout, std::optional<T>& out) {
    std::unique_lock lock(state_->mutex);
    state_->ready.wait_for(lock, timeout, [&] { return !state_->queue.empty() || state_->senders == 0; });
    out = take(lock);
    if (out) return RecvStatus::Item;
    // Still under the lock `take` used, so Closed means no value is left and none can follow.
    return state_->senders == 0 ? RecvStatus::Closed : RecvStatus::Timeout;
  }
  std::optional<T> try_recv() {
    std::unique_lock lock(state_->mutex);
    return take(lock);
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel();
  explicit Receiver(std::shared_ptr<channel_detail::State<T>> state) : state_(std::move(state)) {}
  // The unused parameter makes callers show that they hold the lock.
  std::optional<T> take(std::unique_lock<std::mutex>&) {
    if (state_->queue.empty()) return std::nullopt;
    T value = std::move(state_->queue.front());
    state_->queue.pop_front();
    return value;
  }
  void close() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->receiver_alive = false;
    state_->queue.clear();
  }

  std::shared_ptr<channel_detail::State<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto state = std::make_shared<channel_detail::State<T>>();
  // The Sender constructor raises the count to 1, and moving it into the pair leaves it there.
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace flight_recorder
