#pragma once
// Fixture repositories for the tools' tests.

#include <string>

#include "kovra_testing/git_fixture.hpp"

namespace ai_tools_test {

// Options for a fixture repository with the given object format ("" for sha1, or "sha256").
inline kovra_testing::GitRepo::Options with_format(const std::string& format) {
  kovra_testing::GitRepo::Options options;
  options.object_format = format;
  return options;
}

}  // namespace ai_tools_test
