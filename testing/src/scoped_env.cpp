/*
 * Changes environment variables for the lifetime of an object, saving each old value before the
 * change; an empty optional means the variable was unset.
 */
#include "kovra_testing/scoped_env.hpp"

#include <stdlib.h>

namespace kovra_testing {

ScopedEnv::ScopedEnv(std::initializer_list<std::pair<std::string, std::optional<std::string>>> changes) {
  for (const auto& [name, value] : changes) set(name, value);
}

void ScopedEnv::set(const std::string& name, const std::optional<std::string>& value) {
  const char* old = ::getenv(name.c_str());
  saved_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  // Undoing in reverse matters for repeated names: after A goes 1, 2, 3, restoring 2 and then 1
  // ends at the original.
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    if (it->second) {
      ::setenv(it->first.c_str(), it->second->c_str(), 1);
    } else {
      ::unsetenv(it->first.c_str());
    }
  }
}

}  // namespace kovra_testing
