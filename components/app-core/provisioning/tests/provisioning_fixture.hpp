/*
 * Builds the surroundings a provisioning test runs in and gathers what its jobs report. A test
 * takes a service from service(), starts a job and blocks in EventLog::wait_final() until that
 * job's last report. The service's callback feeds the same log through push(), whose mutex and
 * condition variable join the reporting thread to the waiting one. Services made by one fixture
 * share its store and log.
 */
#pragma once
// A provisioning service over a real app database and a real git, with a
// source repository to clone from and a folder to clone into.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "app_core/provisioning/service.hpp"
#include "app_store/store.hpp"
#include "kovra_testing/fake_git.hpp"
#include "kovra_testing/git_fixture.hpp"
#include "kovra_testing/scoped_env.hpp"
#include "kovra_testing/temp_dir.hpp"

namespace provisioning_testing {

using app_core::provisioning::ProvisioningProgressEvent;

// Collects the reports of every job, from any thread.
class EventLog {
 public:
  void push(const app_core::provisioning::ProgressEventPtr& event) {
    std::lock_guard lock(mutex_);
    events_.push_back(*event);
    changed_.notify_all();
  }
  // The job's reports once its final one arrived (fails the test after 20 s).
  std::vector<ProvisioningProgressEvent> wait_final(const std::string& job_id) {
    // The predicate is tested before the first wait, so a job that finished earlier is found at
    // once. Any state but "running" counts as final.
    std::unique_lock lock(mutex_);
    const bool done = changed_.wait_for(lock, std::chrono::seconds(20), [&] {
      for (const auto& e : events_) {
        if (e.job_id == job_id && e.state != "running") return true;
      }
      return false;
    });
    // Not fatal: after a timeout the reports gathered so far are still returned, possibly none.
    EXPECT_TRUE(done) << "no final report for " << job_id;
    std::vector<ProvisioningProgressEvent> out;
    for (const auto& e : events_) {
      if (e.job_id == job_id) out.push_back(e);
    }
    return out;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<ProvisioningProgressEvent> events_;
};

class ProvisioningFixture : public testing::Test {
 protected:
  ProvisioningFixture() {
    source_.commit_file("a.txt", "alpha\n", "first");
    source_.commit_file("dir/b.txt", "beta\n", "second");
    auto opened = app_store::Store::open(db_.path() / "app.db");
    EXPECT_TRUE(opened.has_value());
    store_.emplace(std::move(*opened));
  }

  // The callback captures this, so the returned service must be gone before the fixture is. The
  // also hook runs once the event is logged and the log's lock released.
  std::unique_ptr<app_core::provisioning::ProvisioningService> service(
      std::optional<std::filesystem::path> git = kovra_testing::real_git(),
      std::optional<app_core::git_runtime::GitRuntimeProblem> problem = std::nullopt,
      std::function<void(const app_core::provisioning::ProgressEventPtr&)> also = nullptr) {
    return std::make_unique<app_core::provisioning::ProvisioningService>(
        std::move(git), std::move(problem), *store_, std::make_shared<app_core::provisioning::JobRegistry>(),
        [this, also](app_core::provisioning::ProgressEventPtr event) {
          events_.push(event);
          if (also) also(event);
        });
  }

  [[nodiscard]] std::filesystem::path parent() const { return std::filesystem::canonical(parent_.path()); }

  // Order matters: source_ comes before home_, which is initialised from it, and db_ before
  // store_, so the store is destroyed ahead of its folder.
  kovra_testing::GitRepo source_;
  kovra_testing::ScopedHome home_{source_.home()};
  kovra_testing::ScopedEnv allow_{{"KOVRA_ALLOW_LOCAL_CLONE_SOURCE", "1"}};
  kovra_testing::TempDir parent_{"kovra-parent"};
  kovra_testing::TempDir db_{"kovra-db"};
  std::optional<app_store::Store> store_;
  EventLog events_;
};

}  // namespace provisioning_testing
