/*
 * Snapshots the open descriptor count and child processes at construction, then expects the same
 * values when expect_clean() is called.
 */
#include "kovra_testing/leak_check.hpp"

#include <gtest/gtest.h>

#include "kovra_testing/command.hpp"

namespace kovra_testing {

LeakCheck::LeakCheck() : fds_(open_fd_count()), children_(child_pids()) {}

void LeakCheck::expect_clean() const {
  EXPECT_EQ(child_pids(), children_) << "a child process outlived its owner";
  EXPECT_EQ(open_fd_count(), fds_) << "a descriptor outlived its owner";
}

}  // namespace kovra_testing
