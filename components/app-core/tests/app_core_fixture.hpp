/*
 * Gives the tests a core they can start, feed and observe. A test may first write rows through
 * open_store, then calls start, which assembles the core on the same database file and passes it
 * the recording sink. After that, add catalogues repositories and plan_and_execute runs operations
 * through the core, while the sink collects the resulting events for later checks. Rows that
 * start-up is meant to act on must be written before start.
 */
#pragma once
// A real application core over a temporary data folder with a real app.db,
// the system git, and a sink that records every event.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app_core/app_core.hpp"
#include "app_store/sqlite.hpp"
#include "git_domain/time.hpp"
#include "kovra_testing/git_fixture.hpp"
#include "kovra_testing/temp_dir.hpp"
#include "repo_discovery/open.hpp"

namespace app_core::testing {

// Events may arrive from another thread than the one that checks them, so each access to the list
// takes the mutex.
class RecordingSink final : public CoreEventSink {
 public:
  void emit(CoreEvent event) override {
    {
      std::lock_guard lock(mutex_);
      events_.push_back(std::move(event));
    }
    // Notified after the lock is released, so a woken waiter does not run straight into a mutex
    // that is still held.
    changed_.notify_all();
  }

  std::vector<CoreEvent> events() const {
    std::lock_guard lock(mutex_);
    // Returns a copy, so callers can walk the events without holding the lock while new ones
    // arrive.
    return events_;
  }

  template <class T>
  std::vector<T> of() const {
    // Filters a snapshot from events() and keeps the order of arrival. Events that come in during
    // the loop are not seen.
    std::vector<T> out;
    for (const auto& e : events()) {
      if (const auto* v = std::get_if<T>(&e)) out.push_back(*v);
    }
    return out;
  }

  std::vector<git_domain::RepositoryChangedEvent> changes() const { return of<git_domain::RepositoryChangedEvent>(); }
  std::vector<git_domain::flight::AppNotification> notifications() const {
    return of<git_domain::flight::AppNotification>();
  }

  // Waits until a repository-changed event matching `reason` arrives.
  bool wait_for_change(const std::string& repository_id, git_domain::RepositoryChangedReason reason,
                       std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // The condition is tested before the first wait, so an event that arrived earlier counts as
    // well. Call clear() first when only a new one should match. Returns false when the time runs
    // out.
    return changed_.wait_for(lock, timeout, [&] {
      return std::any_of(events_.begin(), events_.end(), [&](const CoreEvent& e) {
        const auto* c = std::get_if<git_domain::RepositoryChangedEvent>(&e);
        return c != nullptr && c->repository_id == repository_id && c->reason == reason;
      });
    });
  }

  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  // Mutable so that the const readers can lock it.
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<CoreEvent> events_;
};

inline std::filesystem::path system_git() { return "/usr/bin/git"; }

// A command's output without its trailing line feeds and spaces.
inline std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

inline git_runtime::ResolvedGitRuntime system_runtime() {
  auto version = git_native_adapter::GitCli::probe_version(system_git());
  git_runtime::ResolvedGitRuntime runtime;
  runtime.path = system_git();
  // A failed version probe does not stop the set-up; the runtime then carries the text "unknown".
  runtime.version = version.value_or("unknown");
  return runtime;
}

// Runs one constant statement with parameters on a database file.
template <class... A>
void sql(const app_store::Store& store, std::string_view text, const A&... args) {
  auto guard = store.lock();
  // A failed ASSERT leaves this helper but not its caller: the test is marked as failed and runs
  // on.
  ASSERT_TRUE(guard.has_value());
  auto ran = app_store::run(guard->connection(), text, args...);
  ASSERT_TRUE(ran.has_value()) << ran.error().message;
}

class CoreTest : public ::testing::Test {
 protected:
  std::filesystem::path db_path() const { return data_.path() / "kovra" / "app.db"; }

  // A database prepared before the core starts (settings, journal rows).
  app_store::Store open_store() {
    auto store = app_store::Store::open(db_path());
    EXPECT_TRUE(store.has_value());
    return std::move(*store);
  }

  AppCore& start(AppCoreServices services = {}, bool with_git = true) {
    auto runtime = with_git ? std::optional(system_runtime()) : std::nullopt;
    std::optional<git_runtime::GitRuntimeProblem> problem;
    // Without git the core receives no runtime and a filled-in problem instead, so exactly one of
    // the two is set.
    if (!with_git) {
      problem.emplace();
      problem->kind = git_domain::GitRuntimeProblemKind::NoGitFound;
      problem->detail = "None of the known Git locations provided a working binary.";
    }
    auto core = AppCore::assemble(db_path(), runtime, problem, sink_, std::move(services));
    EXPECT_TRUE(core.has_value()) << (core ? "" : core.error().debug_string());
    // The new core is assembled before this assignment drops an earlier one. A test that restarts
    // on the same database resets core_ first, so that two cores do not share it.
    core_ = std::move(*core);
    return *core_;
  }

  // Catalogues a repository through the real catalogue.
  git_domain::Repository add(const kovra_testing::GitRepo& repo) {
    // Opens the folder with the system git directly and not with the core's runtime, so it also
    // works for a core started without git.
    auto opened = repo_discovery::open_path(system_git(), repo.path());
    EXPECT_TRUE(opened.has_value()) << (opened ? "" : opened.error().debug_string());
    auto added = core_->catalogue().add(*opened);
    EXPECT_TRUE(added.has_value()) << (added ? "" : added.error().debug_string());
    return *added;
  }

  // Plans and executes as the operation screen does: the preview, then its
  // confirmation; the run must succeed.
  void plan_and_execute(const std::string& repository_id, git_domain::operations::OperationType type,
                        std::map<std::string, std::string> params, const std::string& request_id) {
    git_domain::operations::PlanOperationRequest request;
    request.request_id = request_id;
    request.repository_id = repository_id;
    request.type = type;
    request.intent = "do it";
    request.parameters = std::move(params);
    auto preview = core_->operation_plan(request);
    ASSERT_TRUE(preview.has_value()) << preview.error().debug_string();
    // The id from the preview ties the confirmation to the plan just made. A preview without an id
    // is sent on as an empty one.
    auto done = core_->operation_execute({preview->operation_id.value_or(""), git_domain::time::iso_now()});
    ASSERT_TRUE(done.has_value()) << done.error().debug_string();
    EXPECT_EQ(done->status, git_domain::operations::OperationStatus::Succeeded) << done->redacted_error.value_or("");
  }

  // Members are destroyed in reverse order, so the core goes first, then the sink reference, and
  // the data folder is removed last, when the core no longer uses it.
  kovra_testing::TempDir data_{"kovra-core"};
  std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
  std::unique_ptr<AppCore> core_;
};

}  // namespace app_core::testing
