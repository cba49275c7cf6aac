#pragma once
// The text a check answers, for comparing in a test.

#include <string>

#include "git_domain/result.hpp"

namespace share_test {

// "<ok>" for a passed check, else what the refusal says happened.
inline std::string what(const git_domain::Status& status) {
  return status ? std::string("<ok>") : status.error().what_happened();
}

}  // namespace share_test
