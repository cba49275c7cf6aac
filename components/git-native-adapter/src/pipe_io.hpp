#pragma once
// Pipe primitives of the child-process runner: making pipes whose ends sit
// above the standard descriptors, waiting on a descriptor with a deadline or
// a stop signal, writing a whole buffer, and pumping a stream until its end.

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "git_native_adapter/child_process.hpp"

namespace git_native_adapter::pipe_io {

// How much a stopped reader still takes from its pipe: what the child wrote
// before it ended is in the pipe buffer, but a grandchild that keeps writing
// must not keep the reader busy forever.
inline constexpr std::size_t kStopDrainLimit = 4 * 1024 * 1024;

bool set_nonblocking(int fd);

std::expected<std::pair<UniqueFd, UniqueFd>, int> make_pipe();

// Waits for `events` on `fd` or for the stop descriptor; -1 as `stop_fd`
// means no stop descriptor. Returns 1 when `fd` is ready, 0 on time-out, 2
// when stopped, -1 on error (errno set).
int wait_ready(int fd, short events, int stop_fd, std::optional<Clock::time_point> deadline);

// Writes all of `data` to the non-blocking `fd`, waiting until `deadline`
// (none: no limit) or until `stop_fd` (-1: none) becomes readable.
WriteOutcome write_all_impl(int fd, std::string_view data, std::optional<Clock::time_point> deadline, int stop_fd);

// Reads `fd` until the end of the stream, a read error or the stop signal,
// handing every chunk to `on_data`. When stopped it still takes what is
// already buffered (bounded), so output written before the child ended is
// never lost.
template <class OnData>
void pump(int fd, int stop_fd, std::size_t read_size, OnData&& on_data) {
  std::string buffer(read_size, '\0');
  auto read_once = [&]() -> ssize_t {
    while (true) {
      const ssize_t n = read(fd, buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      return n;
    }
  };
  while (true) {
    const int ready = wait_ready(fd, POLLIN, stop_fd, std::nullopt);
    if (ready == 2) {
      std::size_t drained = 0;
      while (drained < kStopDrainLimit) {
        const ssize_t n = read_once();
        if (n <= 0) break;
        on_data(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
        drained += static_cast<std::size_t>(n);
      }
      return;
    }
    if (ready < 0) return;
    const ssize_t n = read_once();
    if (n > 0) {
      on_data(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    return;  // end of stream or a read error: either ends this stream
  }
}

}  // namespace git_native_adapter::pipe_io
