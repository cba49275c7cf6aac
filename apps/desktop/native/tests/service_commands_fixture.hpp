#pragma once
// The provisioning, cloud account, provider and AI commands behind the real
// dispatcher, over a real application core: a temporary app.db, a chosen
// git program, a loopback server standing in for the cloud service and an
// in-memory secret store. The core's events reach a recording host.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../../../../components/cloud-sync/tests/cloud_fixture.hpp"
#include "app_core/app_core.hpp"
#include "fake_host.hpp"
#include "git_domain/json.hpp"
#include "kovra_desktop/service_commands.hpp"
#include "kovra_desktop/dispatcher.hpp"
#include "kovra_desktop/event_bridge.hpp"
#include "kovra_desktop/shell_commands.hpp"
#include "kovra_testing/fake_git.hpp"
#include "kovra_testing/git_fixture.hpp"
#include "kovra_testing/scoped_env.hpp"
#include "kovra_testing/temp_dir.hpp"
#include "repo_discovery/open.hpp"

namespace kovra_desktop_lib::testing {

// A stand-in URL opener that notes each address it is given, or
// (`Missing`) an opener program that does not exist.
class BrowserStub {
 public:
  enum class Kind { Recording, Missing };
  explicit BrowserStub(Kind kind = Kind::Recording) {
    const auto script = dir_.path() / "xdg-open";
    override_browser_program(script);
    if (kind == Kind::Missing) return;
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"" << (dir_.path() / "opened").string()
                          << "\"\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  }

  // The addresses opened so far, once at least `count` were (the launcher
  // does not wait for the program, so this waits up to 10 s).
  ~BrowserStub() { override_browser_program(std::nullopt); }
  BrowserStub(const BrowserStub&) = delete;
  BrowserStub& operator=(const BrowserStub&) = delete;

  std::vector<std::string> opened(std::size_t count = 1) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::vector<std::string> lines;
    do {
      lines.clear();
      std::ifstream in(dir_.path() / "opened");
      for (std::string line; std::getline(in, line);) lines.push_back(line);
      if (lines.size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < until);
    return lines;
  }

 private:
  kovra_testing::TempDir dir_{"kovra-browser"};
};

class ServiceCommandsTest : public ::testing::Test {
 protected:
  using Json = nlohmann::ordered_json;

  ServiceCommandsTest() : pool_(4) {
    auto table = std::make_shared<CommandTable>();
    register_service_commands(*table);
    // The shell's own link command opens pages of the core's sign-ins too.
    register_shell_commands(*table);
    dispatcher_ = std::make_unique<Dispatcher>(table, host_, pool_);
  }
  ~ServiceCommandsTest() override {
    if (core_) core_->shutdown();
  }

  // Registers a core whose resolved Git runtime is `git`; until then every
  // command meets the bridge's missing-state refusal.
  void start(const std::filesystem::path& git = kovra_testing::real_git()) {
    auto version = git_native_adapter::GitCli::probe_version(kovra_testing::real_git());
    app_core::git_runtime::ResolvedGitRuntime runtime{git, version.value_or("unknown"),
                                                      git_domain::GitRuntimeSource::System, false};
    app_core::AppCoreServices services;
    cloud_sync::sync::CloudOptions options;
    options.transport = transport_;
    services.cloud = options;
    services.cloud_secrets = secrets_;
    services.provider_factories = provider_factories_;
    auto core = app_core::AppCore::assemble(data_.path() / "kovra" / "app.db", runtime, std::nullopt,
                                            std::make_shared<DesktopEventSink>(host_), std::move(services));
    ASSERT_TRUE(core.has_value()) << core.error().debug_string();
    core_ = std::shared_ptr<app_core::AppCore>(std::move(*core));
    host_.state().manage(core_);
  }

  // Stores a cloud session the way an approved sign-in does.
  void sign_in_as(const std::string& user = "u-1", const std::string& device = "dev-1") {
    auto approved = cloud_sync::sync::CloudSync::validated_session_state(
        cloud_test::session_answer(user, device, "tok-1", "ref-1"), "approved sign-in");
    ASSERT_TRUE(approved) << approved.error().debug_string();
    auto stored = core_->cloud()->persist_approved_sign_in(*approved);
    ASSERT_TRUE(stored) << stored.error().debug_string();
  }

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

  // The KvrError object of a failed answer.
  Json error(const std::string& name, const Json& args = Json::object()) {
    const Answer answer = call(name, args);
    EXPECT_FALSE(answer.success) << name << " succeeded: " << answer.json;
    const Json value = Json::parse(answer.json);
    EXPECT_TRUE(value.is_object()) << answer.json;
    return value;
  }

  // The bridge's own refusal of an argument: a plain JSON string naming the
  // key and the command.
  void expect_invalid_args(const std::string& name, const Json& args, const std::string& key,
                           const std::string& reason_part = "") {
    const Answer answer = call(name, args);
    ASSERT_FALSE(answer.success) << name << " " << args.dump();
    const Json text = Json::parse(answer.json);
    ASSERT_TRUE(text.is_string()) << answer.json;
    const std::string message = text.get<std::string>();
    EXPECT_TRUE(message.starts_with("invalid args `" + key + "` for command `" + name + "`: ")) << message;
    EXPECT_NE(message.find(reason_part), std::string::npos) << message;
  }

  // Catalogues a repository the way the catalogue's own open does.
  std::string add(const kovra_testing::GitRepo& repo) {
    auto opened = repo_discovery::open_path(kovra_testing::real_git(), repo.path());
    EXPECT_TRUE(opened.has_value()) << (opened ? "" : opened.error().debug_string());
    auto added = core_->catalogue().add(*opened);
    EXPECT_TRUE(added.has_value()) << (added ? "" : added.error().debug_string());
    return added ? added->id : "";
  }

  kovra_testing::TempDir data_{"kovra-service-commands"};
  // Set before start() to reach providers through stand-ins.
  std::optional<app_core::providers::ProviderService::Factories> provider_factories_;
  cloud_test::LoopbackCloud cloud_;
  std::shared_ptr<cloud_test::MemorySecretStore> secrets_ = std::make_shared<cloud_test::MemorySecretStore>();
  std::shared_ptr<cloud_test::LoopbackTransport> transport_ =
      std::make_shared<cloud_test::LoopbackTransport>(cloud_.origin());
  FakeHost host_;
  TaskPool pool_;
  std::unique_ptr<Dispatcher> dispatcher_;
  std::shared_ptr<app_core::AppCore> core_;
};

}  // namespace kovra_desktop_lib::testing
