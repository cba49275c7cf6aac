#pragma once
// Checks that a test left no child process and no open descriptor behind.

#include <vector>

namespace kovra_testing {

// Remembers this process's open descriptors and children when made;
// `expect_clean` then fails the test when either changed.
class LeakCheck {
 public:
  LeakCheck();
  void expect_clean() const;

 private:
  int fds_;
  std::vector<int> children_;
};

}  // namespace kovra_testing
