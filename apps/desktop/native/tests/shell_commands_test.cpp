/*
 * Runs the shell commands by looking up each body in a command table and executing it against a
 * fake host, with no dispatcher in between. Commands find their state in that host, so a test
 * first adds what the command needs, such as the core, a launch clock or a window, and often calls
 * once before that to see the refusal. Zoom tests use a real core over a temporary database, which
 * has to be shut down before the test ends. Link tests swap the browser program and put it back
 * afterwards. The free helpers for addresses and device names are checked directly from tables.
 */
#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "app_core/app_core.hpp"
#include "core_settings.hpp"
#include "fake_host.hpp"
#include "kovra_desktop/build_config.hpp"
#include "kovra_desktop/event_bridge.hpp"
#include "kovra_desktop/launch.hpp"
#include "kovra_desktop/shell_commands.hpp"
#include "kovra_testing/scoped_env.hpp"
#include "kovra_testing/temp_dir.hpp"

namespace kovra_desktop_lib {
namespace {

using testing::FakeHost;

using testing::plain;

class ShellCommandsTest : public ::testing::Test {
 protected:
  ShellCommandsTest() { register_shell_commands(table_); }

  // Takes the arguments as raw JSON text, so a test can send a number such as 12.5 or -5 exactly
  // as written. The answer is returned directly, with no waiting.
  Answer call(const std::string& name, const std::string& args) {
    const CommandTable::Entry* entry = table_.find(name);
    EXPECT_NE(entry, nullptr) << name;
    return run_body(entry->body, host_, name, args);
  }

  // The real application core over a database in a temporary folder.
  std::shared_ptr<app_core::AppCore> start_core() {
    // The sink is built on the fake host, so events from the core have somewhere to go. The last
    // folder of the database path does not have to be made by the test.
    auto core = app_core::AppCore::new_with_resources(dir_.path() / "kovra" / "app.db", std::nullopt,
                                                      std::make_shared<DesktopEventSink>(host_));
    EXPECT_TRUE(core.has_value()) << (core ? "" : core.error().debug_string());
    // Moves the core out of the result into shared ownership: the host keeps one reference for the
    // commands, and the test keeps the other to call shutdown().
    std::shared_ptr<app_core::AppCore> shared(std::move(*core));
    host_.state().manage(shared);
    return shared;
  }

  CommandTable table_;
  FakeHost host_;
  // Declared last and therefore destroyed first, while host_ may still hold a core whose database
  // lies in this folder. Tests that start a core shut it down themselves for that reason.
  kovra_testing::TempDir dir_{"kovra-shell-commands"};
};

TEST_F(ShellCommandsTest, CorePingAnswersNullOnlyOnceTheCoreIsRegistered) {
  const Answer before = call("core_ping", "{}");
  EXPECT_FALSE(before.success);
  EXPECT_NE(before.json.find("`state`"), std::string::npos);
  auto core = start_core();
  EXPECT_EQ(call("core_ping", "{}"), Answer::null());
  core->shutdown();
}

TEST_F(ShellCommandsTest, LaunchReadyAnswersTheElapsedMillisecondsOrThePlainFailure) {
  EXPECT_FALSE(call("launch_ready", "{}").success);  // no launch clock yet
  // Sets the start 1500 ms in the past, which gives the elapsed time a known lower bound without
  // sleeping.
  host_.state().manage(std::make_shared<LaunchClock>(
      LaunchClock{std::chrono::steady_clock::now() - std::chrono::milliseconds(1500)}));
  // With a clock but no main window the command still fails. That failure must not use up the
  // launch, since the next call succeeds.
  EXPECT_EQ(call("launch_ready", "{}"), (Answer{false, plain("the main window is unavailable")}));
  host_.add_window("main");
  host_.add_window("splashscreen");
  const Answer first = call("launch_ready", "{}");
  ASSERT_TRUE(first.success) << first.json;
  EXPECT_GE(std::stoull(first.json), 1500U);
  // A successful call also removes the splash window.
  EXPECT_EQ(host_.window("splashscreen"), nullptr);
  // Repeating the call works without a splash window and measures from the same start, so the
  // value cannot be smaller than the first.
  const Answer second = call("launch_ready", "{}");
  ASSERT_TRUE(second.success);
  EXPECT_GE(std::stoull(second.json), std::stoull(first.json));
}

TEST_F(ShellCommandsTest, ZoomIsAppliedThenStoredAndReadAtTheNextLaunch) {
  auto core = start_core();
  auto main = host_.add_window("main");
  // The percentage is divided by 100 for the window, so 125 becomes a factor of 1.25, while the
  // stored value stays 125.
  EXPECT_EQ(call("ui_set_zoom", R"({"percent":125})"), Answer::null());
  EXPECT_DOUBLE_EQ(main->zoom, 1.25);
  EXPECT_EQ(stored_ui_scale(host_), std::optional<std::uint32_t>(125));
  // 80 and 200 are the two ends of the range, and both are accepted.
  EXPECT_EQ(call("ui_set_zoom", R"({"percent":80})"), Answer::null());
  EXPECT_EQ(call("ui_set_zoom", R"({"percent":200})"), Answer::null());
  EXPECT_DOUBLE_EQ(main->zoom, 2.0);
  core->shutdown();
}

TEST_F(ShellCommandsTest, ZoomRefusalsChangeNothing) {
  auto core = start_core();
  auto main = host_.add_window("main");
  // 79 is a readable number just below the range, so it passes decoding and is refused with a
  // structured error.
  const Answer low = call("ui_set_zoom", R"({"percent":79})");
  ASSERT_FALSE(low.success);
  const auto error = nlohmann::json::parse(low.json);
  EXPECT_EQ(error["code"], "KVR-OPERATION-0002");
  EXPECT_EQ(error["whatHappened"], "interface scale 79% is outside the supported range 80\u2013200%");
  // None of these decodes as a whole, non-negative number: one is negative, one has a fraction and
  // one is a string. They are answered with the plain text of a decoding error, unlike 79 above.
  for (const std::string bad : {"-5", "12.5", "\"125\""}) {
    const Answer a = call("ui_set_zoom", R"({"percent":)" + bad + "}");
    EXPECT_FALSE(a.success);
    EXPECT_TRUE(a.json.starts_with(R"("invalid args `percent` for command `ui_set_zoom`: )")) << a.json;
  }
  // Makes the fake window refuse a value that is in range. Because the zoom is applied before it
  // is stored, the stored scale must remain as it was.
  main->zoom_error = "zoom is frozen";
  const Answer refused = call("ui_set_zoom", R"({"percent":150})");
  ASSERT_FALSE(refused.success);
  const auto refusal = nlohmann::json::parse(refused.json);
  EXPECT_EQ(refusal["summary"], "The interface scale could not be changed.");
  EXPECT_EQ(refusal["whatHappened"], "The webview refused the zoom level: zoom is frozen");
  EXPECT_DOUBLE_EQ(main->zoom, 1.0);
  // No call in this test has succeeded, so 100 is what reads back when nothing was stored.
  EXPECT_EQ(stored_ui_scale(host_), std::optional<std::uint32_t>(100));

  host_.remove_window("main");
  const auto missing = nlohmann::json::parse(call("ui_set_zoom", R"({"percent":150})").json);
  EXPECT_EQ(missing["whatHappened"], "the main window is unavailable");
  EXPECT_EQ(missing["recommendedAction"], "Correct the input and retry.");
  core->shutdown();
}

TEST_F(ShellCommandsTest, ExternalLinksOpenOnlyTheirFixedPages) {
  // A stand-in for xdg-open that records its arguments.
  const auto bin = dir_.path() / "bin";
  const auto record = dir_.path() / "opened.txt";
  // The script appends one line per argument, so two launches running side by side add to the
  // record instead of replacing it.
  kovra_testing::write_file(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + record.string() + "'\n");
  std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
  override_browser_program(bin / "xdg-open");

  EXPECT_EQ(call("external_link_open", R"({"target":"releases"})"), Answer::null());
  EXPECT_EQ(call("external_link_open", R"({"target":"accountDevices"})"), Answer::null());
  // Target names are matched with their exact case, and the next check shows that an address is
  // not accepted as a target.
  const Answer wrong_case = call("external_link_open", R"({"target":"Releases"})");
  EXPECT_FALSE(wrong_case.success);
  EXPECT_TRUE(wrong_case.json.starts_with(R"("invalid args `target` for command `external_link_open`: )"));
  EXPECT_FALSE(call("external_link_open", R"({"target":"https://example.com"})").success);

  // Each launcher runs apart from the program, so the two pages may be
  // recorded in either order; what matters is which pages were opened.
  const std::set<std::string> expected = {std::string(build_config::product_site_url) + "/releases",
                                          std::string(build_config::web_app_url) + "/account/devices"};
  const auto opened = [&] {
    std::set<std::string> lines;
    std::istringstream in(kovra_testing::read_file(record));
    for (std::string line; std::getline(in, line);) lines.insert(line);
    return lines;
  };
  // Polls for at most 200 times 10 ms, about two seconds, because the command answers without
  // waiting for the launcher to finish writing.
  for (int i = 0; i < 200 && opened() != expected; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(opened(), expected);
  // The set hides repeats, so the lines are counted as well: two lines mean one launch per
  // accepted call and none for the refused ones.
  EXPECT_EQ(std::ranges::count(kovra_testing::read_file(record), '\n'), 2);
  override_browser_program(std::nullopt);
}

TEST_F(ShellCommandsTest, ALauncherThatCannotStartIsAPlainFailure) {
  // The folder "empty" is never created, so there is no file to start.
  override_browser_program(dir_.path() / "empty" / "xdg-open");
  const Answer a = call("external_link_open", R"({"target":"website"})");
  override_browser_program(std::nullopt);
  EXPECT_FALSE(a.success);
  EXPECT_TRUE(a.json.starts_with("\"")) << a.json;
}

TEST_F(ShellCommandsTest, TheUrlOpenerIsNeverTakenFromTheSearchPath) {
  const auto bin = dir_.path() / "bin";
  kovra_testing::write_file(bin / "xdg-open", "#!/bin/sh\ntouch '" + (dir_.path() / "ran").string() + "'\n");
  std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
  // The search path holds just the folder with the planted script, so a lookup through PATH would
  // return that script.
  kovra_testing::ScopedEnv env{{"PATH", bin.string()}};
  const auto program = browser_program();
  // No program at all is also a valid result, since a machine may lack xdg-open.
  if (program) {
    EXPECT_TRUE(*program == "/usr/bin/xdg-open" || *program == "/bin/xdg-open") << *program;
  }
}

TEST(BrowserUrlTest, OnlyWebAddressesReachTheOpener) {
  const std::pair<std::string_view, bool> cases[] = {
      {"https://example.com/a?b=c", true},
      {"http://git.internal:8080/org/repo", true},
      {"file:///etc/passwd", false},
      {"/home/ada/.ssh/id_ed25519", false},
      {"--help", false},
      {"javascript:alert(1)", false},
      {"https://", false},
      {"https:///path", false},
      {"https://example.com/a b", false},
      {"https://example.com/\nx", false},
      {"HTTPS://example.com", false},
  };
  for (const auto& [url, allowed] : cases) EXPECT_EQ(browser_url_allowed(url), allowed) << url;
  // This opener cannot start, so the expected error text shows that the address was refused before
  // any launch was tried.
  override_browser_program("/nonexistent/xdg-open");
  const auto refused = spawn_browser("file:///etc/passwd");
  override_browser_program(std::nullopt);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "the address is not a web address");
}

TEST_F(ShellCommandsTest, PermissionRecoveryIsRefusedOnThisPlatform) {
  EXPECT_EQ(call("permission_settings_open", R"({"target":"files"})"),
            (Answer{false, plain("macOS permission recovery is only available on macOS")}));
  // Arguments are decoded before the platform is considered: without a target the answer is about
  // the missing key.
  EXPECT_TRUE(call("permission_settings_open", "{}").json.find("missing required key target") != std::string::npos);
}

TEST(DeviceNameTest, FollowsTheHostName) {
  // One trailing ".local" is cut, in lower case only, so "studio.local.local" keeps its first.
  // Surrounding blanks go, a name left empty becomes the fallback, 70 characters are cut to 64,
  // and text ends at a zero byte. The invalid byte FF turns into EF BF BD, the UTF-8 replacement
  // character. The explicit length 3 keeps the zero byte inside the test string.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"studio.local", "studio"},
      {"studio.local.local", "studio.local"},
      {"STUDIO.LOCAL", "STUDIO.LOCAL"},
      {"  studio \t", "studio"},
      {".local", "Tarnwick desktop"},
      {"", "Tarnwick desktop"},
      {std::string(70, 'h'), std::string(64, 'h')},
      {std::string("a\0b", 3), "a"},
      {"caf\xC3\xA9\xFF", "caf\xC3\xA9\xEF\xBF\xBD"},
  };
  for (const auto& [host, expected] : cases) EXPECT_EQ(device_name_from_host(host), expected) << host;
  EXPECT_FALSE(cloud_device_name().empty());
}

}  // namespace
}  // namespace kovra_desktop_lib
