#pragma once
// The command handlers of the core groups behind the real dispatcher, over a
// real application core (temporary app.db, the system git) whose events go
// through the desktop event sink to a recording host.

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app_core/app_core.hpp"
#include "fake_host.hpp"
#include "git_domain/json.hpp"
#include "kovra_desktop/core_commands.hpp"
#include "kovra_desktop/dispatcher.hpp"
#include "kovra_desktop/event_bridge.hpp"
#include "kovra_testing/git_fixture.hpp"
#include "kovra_testing/temp_dir.hpp"
#include "repo_discovery/open.hpp"

namespace kovra_desktop_lib::testing {

using Json = nlohmann::ordered_json;

// The keys of a JSON object in their order.
inline std::vector<std::string> keys(const Json& object) {
  std::vector<std::string> out;
  for (const auto& [key, value] : object.items()) out.push_back(key);
  return out;
}

inline std::filesystem::path system_git() { return "/usr/bin/git"; }

class CoreCommandsTest : public ::testing::Test {
 protected:
  CoreCommandsTest() : CoreCommandsTest(system_git()) {}
  // A core whose git runtime is `git_program` (a stand-in, for faults the
  // real git does not make on demand).
  explicit CoreCommandsTest(const std::filesystem::path& git_program) : pool_(4) {
    auto table = std::make_shared<CommandTable>();
    register_core_commands(*table);
    dispatcher_ = std::make_unique<Dispatcher>(table, host_, pool_);
    auto version = git_native_adapter::GitCli::probe_version(git_program);
    app_core::git_runtime::ResolvedGitRuntime runtime{git_program, version.value_or("unknown"),
                                                      git_domain::GitRuntimeSource::System, false};
    auto core = app_core::AppCore::assemble(data_.path() / "kovra" / "app.db", runtime, std::nullopt,
                                            std::make_shared<DesktopEventSink>(host_));
    if (!core) ADD_FAILURE() << core.error().debug_string();
    core_ = std::shared_ptr<app_core::AppCore>(std::move(*core));
    host_.state().manage(core_);
  }
  ~CoreCommandsTest() override { core_->shutdown(); }

  // One call through the dispatcher, answered by its task.
  Answer call(const std::string& name, const Json& args = Json::object()) {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    dispatcher_->handle(CommandCall{name, args.dump(), [promise](Answer a) { promise->set_value(std::move(a)); }});
    if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << name << " was not answered";
      return {};
    }
    return future.get();
  }

  // A successful answer's JSON; a failed call fails the test.
  Json ok(const std::string& name, const Json& args = Json::object()) {
    const Answer answer = call(name, args);
    EXPECT_TRUE(answer.success) << name << ": " << answer.json;
    return answer.success ? Json::parse(answer.json) : Json();
  }

  // The KvrError code of a failed answer ("" when it succeeded or is not one).
  std::string error_code(const std::string& name, const Json& args) {
    const Answer answer = call(name, args);
    EXPECT_FALSE(answer.success) << name << " succeeded: " << answer.json;
    const Json value = Json::parse(answer.json);
    return value.is_object() ? value.value("code", "") : "";
  }

  // Catalogues a repository the way the catalogue's own open does.
  std::string add(const kovra_testing::GitRepo& repo) {
    auto opened = repo_discovery::open_path(system_git(), repo.path());
    EXPECT_TRUE(opened.has_value()) << (opened ? "" : opened.error().debug_string());
    auto added = core_->catalogue().add(*opened);
    EXPECT_TRUE(added.has_value()) << (added ? "" : added.error().debug_string());
    return added ? added->id : "";
  }

  // The payloads of the events sent to every window under `name`.
  std::vector<Json> events(const std::string& name) const {
    std::vector<Json> out;
    for (const auto& e : host_.events()) {
      if (e.name == name) out.push_back(Json::parse(e.payload));
    }
    return out;
  }

  // The events under `name` once at least `count` arrived (or 5 s passed):
  // a command's change events follow its answer.
  std::vector<Json> events_after_answer(const std::string& name, std::size_t count) const {
    for (int i = 0; i < 500 && events(name).size() < count; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return events(name);
  }

  kovra_testing::TempDir data_{"kovra-core-commands"};
  FakeHost host_;
  TaskPool pool_;
  std::unique_ptr<Dispatcher> dispatcher_;
  std::shared_ptr<app_core::AppCore> core_;
};

}  // namespace kovra_desktop_lib::testing
