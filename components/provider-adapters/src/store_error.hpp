#pragma once
// How the provider stores report a failed statement.

#include <string>
#include <string_view>

#include "app_store/sqlite.hpp"
#include "git_domain/kvr_error.hpp"

namespace provider_adapters::detail {

inline git_domain::KvrError store_error(std::string_view what, const app_store::SqlError& e) {
  return git_domain::KvrError::store(std::string(what) + ": " + e.message);
}

}  // namespace provider_adapters::detail
