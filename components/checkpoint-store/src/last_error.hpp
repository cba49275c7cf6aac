#pragma once
// The error of the last failed system call, for the capsule writers.

#include <cerrno>
#include <system_error>

namespace checkpoint_store::detail {

inline std::error_code last_error() { return {errno, std::system_category()}; }

}  // namespace checkpoint_store::detail
