#pragma once
// How the doctor's stored records report a failure.

#include <string>
#include <string_view>

#include "git_domain/kvr_error.hpp"

namespace repair_engine::detail {

inline git_domain::KvrError store_error(std::string_view what, std::string_view detail) {
  return git_domain::KvrError::store(std::string(what) + ": " + std::string(detail));
}

}  // namespace repair_engine::detail
