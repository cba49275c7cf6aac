#pragma once
// Limits and texts of a git run shared by the runner's files.

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "git_domain/text.hpp"
#include "git_native_adapter/child_process.hpp"
#include "git_native_adapter/redact.hpp"

namespace git_native_adapter::git_cli_detail {

inline std::uint64_t whole_seconds(std::chrono::nanoseconds timeout) {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(timeout).count();
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

inline Clock::time_point deadline_after(std::chrono::nanoseconds timeout) {
  const auto now = Clock::now();
  // A time-out so long that the clock would overflow means "no limit".
  constexpr auto kLongest = std::chrono::hours(24 * 365 * 100);
  if (timeout > kLongest) timeout = kLongest;
  if (timeout < std::chrono::nanoseconds::zero()) timeout = std::chrono::nanoseconds::zero();
  return now + std::chrono::duration_cast<Clock::duration>(timeout);
}

inline std::uint64_t plus_one_saturating(std::uint64_t cap) {
  return cap == std::numeric_limits<std::uint64_t>::max() ? cap : cap + 1;
}

inline std::string decode_stderr(std::string_view bytes) {
  return redact::redact(git_domain::text::utf8_lossy(bytes));
}

}  // namespace git_native_adapter::git_cli_detail
