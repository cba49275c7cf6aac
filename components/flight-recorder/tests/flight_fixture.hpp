#pragma once
// A real application database in a temporary folder, and event builders.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app_store/store.hpp"
#include "git_domain/flight/flight_event.hpp"
#include "git_domain/time.hpp"
#include "git_domain/uuid.hpp"
#include "kovra_testing/temp_dir.hpp"

namespace flight_test {

using git_domain::flight::FlightEvent;

struct Database {
  kovra_testing::TempDir dir{"kovra-flight"};
  app_store::Store store;

  Database() : store(open(dir.path() / "app.db")) {}

  static app_store::Store open(const std::filesystem::path& path) {
    auto opened = app_store::Store::open(path);
    if (!opened) throw std::runtime_error(opened.error().to_text());
    return std::move(*opened);
  }

  // Runs one constant statement with text parameters (test set-up only).
  void exec(const std::string& sql, const std::vector<std::string>& params = {}) {
    auto guard = store.lock();
    ASSERT_TRUE(guard.has_value());
    auto statement = app_store::Statement::prepare(**guard, sql);
    ASSERT_TRUE(statement.has_value()) << statement.error().message;
    for (std::size_t i = 0; i < params.size(); ++i) {
      ASSERT_TRUE(statement->bind(static_cast<int>(i + 1), params[i]).has_value());
    }
    auto done = statement->execute();
    ASSERT_TRUE(done.has_value()) << done.error().message;
  }
};

inline std::string at(std::uint64_t offset_seconds_ago) {
  return git_domain::time::format_iso8601(git_domain::time::epoch_now() - offset_seconds_ago);
}

inline FlightEvent event(const std::string& repo, const std::string& title, std::string timestamp = {}) {
  FlightEvent e;
  e.id = "fe-" + git_domain::new_uuid_v4();
  e.repository_id = repo;
  e.timestamp = timestamp.empty() ? git_domain::time::iso_now() : std::move(timestamp);
  e.initiator = git_domain::flight::FlightInitiator::External;
  e.type = git_domain::flight::FlightEventType::RefChange;
  e.title = title;
  return e;
}

}  // namespace flight_test
