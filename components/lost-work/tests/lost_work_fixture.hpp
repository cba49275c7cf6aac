/*
 * Gives each test its own temporary git repository and data directory, and wires the components
 * under test to them. The flight recorder, the checkpoint store and the orchestrator use one
 * app.db through the same store or clones of it, so what one writes the others can read. A test
 * changes history through `repo`, calls `discover` to scan it, and picks a result by id with
 * `find`.
 */
#pragma once
// A real repository with a real app database, flight recorder, checkpoint
// store and orchestrator around it.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "app_store/store.hpp"
#include "checkpoint_store/checkpoint_store.hpp"
#include "flight_recorder/flight_recorder.hpp"
#include "git_native_adapter/child_process.hpp"
#include "git_native_adapter/git_cli.hpp"
#include "kovra_testing/git_fixture.hpp"
#include "kovra_testing/scoped_env.hpp"
#include "kovra_testing/temp_dir.hpp"
#include "lost_work/lost_work.hpp"
#include "operation_orchestrator/orchestrator.hpp"

namespace lost_work_test {

class QuietEvents final : public operation_orchestrator::OrchestratorEvents {
 public:
  void progress(const git_domain::OperationProgressEvent&) override {}
  void changed(const std::string&) override {}
};

// Without a store there is no value to return, so the failure is recorded first, to get the error
// text into the output, and the process then aborts.
inline app_store::Store open_store(const std::filesystem::path& path) {
  auto opened = app_store::Store::open(path);
  if (!opened) {
    ADD_FAILURE() << opened.error().debug_string();
    std::abort();
  }
  return std::move(*opened);
}

inline std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

class Harness {
 public:
  // `store` has to be opened in the initializer list; the members that need it are filled in
  // afterwards, in the body.
  Harness() : store(open_store(data.path() / "app.db")) {
    git_native_adapter::ignore_sigpipe();
    flight = std::make_shared<flight_recorder::FlightRecorder>(store);
    checkpoints.emplace(data.path() / "capsules", store.clone());
    orchestrator.emplace(operation_orchestrator::Orchestrator::with_flight(
        store.clone(), checkpoint_store::CheckpointStore(data.path() / "capsules", store.clone()),
        std::make_shared<QuietEvents>(), 30, nullptr));
  }

  [[nodiscard]] git_native_adapter::GitCli git() const { return {"git", repo.path()}; }
  std::string rev(const std::string& revision) { return trimmed(repo.git({"rev-parse", revision})); }

  // A failed scan fails the test but still gives an empty list, so callers can go on without
  // checking a result.
  std::vector<lost_work::LostWorkCandidate> discover(bool deep = false) {
    auto found = lost_work::discover(git(), repository_id, *flight, *checkpoints, deep);
    EXPECT_TRUE(found);
    return found ? *found : std::vector<lost_work::LostWorkCandidate>{};
  }

  // The pointer leads into `list`, so the list must outlive it; null means no candidate has
  // exactly this id text.
  static const lost_work::LostWorkCandidate* find(const std::vector<lost_work::LostWorkCandidate>& list,
                                                  const std::string& oid) {
    for (const auto& c : list) {
      if (c.oid == oid) return &c;
    }
    return nullptr;
  }

  std::string repository_id = "repo-1";
  // Declaration order matters from here on: `home` reads `repo`, and `store` is opened inside
  // `data`. Destruction runs in reverse, so the store goes before its directory.
  kovra_testing::GitRepo repo;
  kovra_testing::ScopedHome home{repo.home()};
  kovra_testing::TempDir data{"kovra-lost-work"};
  app_store::Store store;
  std::shared_ptr<flight_recorder::FlightRecorder> flight;
  std::optional<checkpoint_store::CheckpointStore> checkpoints;
  std::optional<operation_orchestrator::Orchestrator> orchestrator;
};

}  // namespace lost_work_test
