#pragma once
// Helpers for the runner's tests: fake `git` programs written as small shell
// scripts, scoped changes of this process's environment, and a check that a
// run left no child process and no descriptor behind.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "git_native_adapter/child_process.hpp"
#include "kovra_testing/command.hpp"
#include "kovra_testing/temp_dir.hpp"

namespace runner_test {

// A folder holding an executable script named "git" with the given body.
class FakeGit {
 public:
  explicit FakeGit(const std::string& body) : dir_("kovra-fake-git") {
    kovra_testing::write_file(program(), "#!/bin/sh\n" + body + "\n");
    std::filesystem::permissions(program(), std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                                std::filesystem::perms::group_exec);
  }
  [[nodiscard]] std::filesystem::path program() const { return dir_.path() / "git"; }
  [[nodiscard]] const std::filesystem::path& dir() const { return dir_.path(); }
  [[nodiscard]] std::filesystem::path file(const std::string& name) const { return dir_.path() / name; }

 private:
  kovra_testing::TempDir dir_;
};

// Sets (or unsets, with nullopt) variables of this process's environment and
// restores them when it goes away. Tests that use it run their git calls
// from the test thread only.
class ScopedEnv {
 public:
  ScopedEnv(std::initializer_list<std::pair<std::string, std::optional<std::string>>> changes) {
    for (const auto& [name, value] : changes) {
      const char* old = ::getenv(name.c_str());
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Remembers how many descriptors were open; `expect_clean` then checks that
// none was added and that this process has no child (running or zombie).
class LeakCheck {
 public:
  LeakCheck() : fds_(kovra_testing::open_fd_count()) {}
  void expect_clean() const {
    EXPECT_EQ(kovra_testing::open_fd_count(), fds_) << "a descriptor was left open";
    EXPECT_TRUE(kovra_testing::child_pids().empty()) << "a child process was left behind";
  }

 private:
  int fds_;
};

inline double elapsed_ms(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// True when `pid` no longer runs (gone, or a zombie waiting for its parent).
inline bool process_gone(int pid) {
  std::error_code ec;
  const std::filesystem::path stat = "/proc/" + std::to_string(pid) + "/stat";
  if (!std::filesystem::exists(stat, ec)) return true;
  const std::string line = kovra_testing::read_file(stat);
  const auto close_paren = line.rfind(')');
  return close_paren != std::string::npos && close_paren + 2 < line.size() && line[close_paren + 2] == 'Z';
}

inline bool wait_until_gone(int pid, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (process_gone(pid)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return process_gone(pid);
}

}  // namespace runner_test
