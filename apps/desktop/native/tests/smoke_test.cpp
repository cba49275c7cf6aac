// Starts the real program under a private X server and message bus.

#include <algorithm>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kovra_testing/command.hpp"
#include "kovra_testing/temp_dir.hpp"

// Last: the X headers define macros (None, Bool, Status) that other headers
// use as names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace {

using kovra_testing::run_command;
using kovra_testing::run_shell;

// Treats a file that does not exist yet as empty, so a polling loop can start before the program
// has created its log.
std::string read_if_there(const std::filesystem::path& file) {
  return std::filesystem::exists(file) ? kovra_testing::read_file(file) : std::string();
}

// Asks the shell, so the answer follows the current PATH. The name is pasted in unquoted and has
// to be a plain program name.
bool on_path(const std::string& program) { return run_shell("command -v " + program + " >/dev/null").exit_code == 0; }

// Gives each test a private home folder and the environment for the program. Where the tools or a
// virtual display are lacking, the tests are skipped instead of failed.
class ProgramSmoke : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"xvfb-run", "dbus-run-session", "timeout"}) {
      // A skip inside SetUp() also keeps the test body from running.
      if (!on_path(tool)) GTEST_SKIP() << tool << " is not installed; the desktop program cannot be started here";
    }
    // Having xvfb-run installed does not mean that a display can be created, for instance in a
    // restricted container, so it is tried once with a command that does nothing.
    if (run_command({"timeout", "20", "xvfb-run", "-a", "true"}).exit_code != 0) {
      GTEST_SKIP() << "no virtual display could be created (xvfb-run failed)";
    }
    // Every per-user folder points into the temporary home. The tests rely on this: one looks for
    // the database under "data", and another puts a file in that place.
    env_ = {{"HOME", home_.path().string()},
            {"XDG_DATA_HOME", (home_.path() / "data").string()},
            {"XDG_CONFIG_HOME", (home_.path() / "config").string()},
            {"XDG_CACHE_HOME", (home_.path() / "cache").string()},
            {"KOVRA_TEST_REPORT", "1"},
            {"NO_AT_BRIDGE", "1"}};
  }

  kovra_testing::TempDir home_{"kovra-smoke"};
  std::map<std::string, std::string> env_;
};

TEST_F(ProgramSmoke, LaunchCompletesThroughTheInterfaceHandshake) {
  // Makes the program leave on its own once launched. If it hung instead, timeout would end it
  // after 25 seconds with status 124, and the check for 0 would fail.
  env_["KOVRA_TEST_EXIT_AFTER_LAUNCH"] = "1";
  const auto result = run_command(
      {"timeout", "25", "dbus-run-session", "--", "xvfb-run", "-a", KOVRA_EXECUTABLE}, home_.path(), env_);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_NE(result.err.find("kovra: launch completed in "), std::string::npos) << result.err;
  // The one application core was built over the per-user database.
  EXPECT_TRUE(std::filesystem::exists(home_.path() / "data" / "dev.kovra.Desktop" / "kovra" / "app.db"));
}

TEST_F(ProgramSmoke, AFailedCoreAssemblyEndsTheProgram) {
  // The data folder is a file, so the database cannot be created.
  kovra_testing::write_file(home_.path() / "data", "not a folder");
  const auto result = run_command(
      {"timeout", "25", "dbus-run-session", "--", "xvfb-run", "-a", KOVRA_EXECUTABLE}, home_.path(), env_);
  // Status 1 is the program's own failure exit, distinct from the 124 of a timeout.
  EXPECT_EQ(result.exit_code, 1) << result.err;
  EXPECT_NE(result.err.find("app core init failed: KVR-"), std::string::npos) << result.err;
  EXPECT_EQ(result.err.find("launch completed"), std::string::npos);
}

TEST_F(ProgramSmoke, ASecondStartHandsOverToTheRunningInstance) {
  const auto first_log = home_.path() / "first.log";
  const auto second_log = home_.path() / "second.log";
  // $1 is the program, $2 the first log and $3 the second. The first start runs in the background,
  // and the second waits up to 10 seconds for its launch line, because there must be an instance
  // to hand over to. Up to 5 more seconds go to the hand-over line before the first instance is
  // terminated. Both exit codes are echoed and read from the output below.
  const std::string script =
      "\"$1\" > \"$2\" 2>&1 & first=$!\n"
      "for i in $(seq 1 100); do grep -q 'launch completed' \"$2\" && break; sleep 0.1; done\n"
      "\"$1\" some/path > \"$3\" 2>&1; echo \"second=$?\"\n"
      "for i in $(seq 1 50); do grep -q 'hand-over received' \"$2\" && break; sleep 0.1; done\n"
      "kill -TERM $first; wait $first; echo \"first=$?\"\n";
  // One shell runs both starts, so they share a message bus and a display. The "sh" after the
  // script fills $0, which makes the executable $1.
  const auto result =
      run_command({"timeout", "25", "dbus-run-session", "--", "xvfb-run", "-a", "sh", "-c", script, "sh",
                   KOVRA_EXECUTABLE, first_log.string(), second_log.string()},
                  home_.path(), env_);
  const std::string first = kovra_testing::read_file(first_log);
  EXPECT_NE(result.out.find("second=0"), std::string::npos) << result.out << result.err;
  EXPECT_NE(first.find("launch completed"), std::string::npos) << first;
  EXPECT_NE(first.find("hand-over received"), std::string::npos) << first;
  // The second start opened nothing of its own: no launch of its own.
  EXPECT_EQ(kovra_testing::read_file(second_log).find("launch completed"), std::string::npos);
  // Ended by the terminate signal, the first instance shuts down normally.
  EXPECT_NE(result.out.find("first=0"), std::string::npos) << result.out;
}

TEST_F(ProgramSmoke, ASecondStartsFolderOpensInTheRunningInstance) {
  const auto repo = home_.path() / "projects" / "demo";
  std::filesystem::create_directories(repo);
  // Makes the folder a real repository, so the hand-over can open it.
  ASSERT_EQ(run_command({"git", "init", "-q", repo.string()}).exit_code, 0);
  const auto first_log = home_.path() / "first.log";
  // The second start is given the folder relative to its own working folder.
  const std::string script =
      "\"$1\" > \"$2\" 2>&1 & first=$!\n"
      "for i in $(seq 1 100); do grep -q 'launch completed' \"$2\" && break; sleep 0.1; done\n"
      "(cd \"$3\" && \"$1\" demo) >/dev/null 2>&1; (cd \"$3\" && \"$1\" missing) >/dev/null 2>&1\n"
      "for i in $(seq 1 50); do grep -q 'could not open' \"$2\" && break; sleep 0.1; done\n"
      "kill -TERM $first; wait $first\n";
  // Here $3 is the projects folder, and each later start changes into it first, so "demo" means
  // projects/demo. The start with "missing" comes last, and its failure line is the one waited for
  // before the program is ended.
  const auto result = run_command({"timeout", "25", "dbus-run-session", "--", "xvfb-run", "-a", "sh", "-c", script,
                                   "sh", KOVRA_EXECUTABLE, first_log.string(), (home_.path() / "projects").string()},
                                  home_.path(), env_);
  const std::string first = kovra_testing::read_file(first_log);
  EXPECT_NE(first.find("hand-over opened repository "), std::string::npos) << first << result.err;
  EXPECT_NE(first.find("hand-over could not open the folder: "), std::string::npos) << first;
}

// The windows on screen at the top of the display: the program's window,
// and a menu while one is popped up.
std::vector<Window> windows_on_screen(Display* display) {
  // Only direct children of the root window are looked at, which is where top-level windows and
  // popped-up menus appear when no window manager wraps them.
  Window root = DefaultRootWindow(display);
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  std::vector<Window> shown;
  // XQueryTree returns zero on failure, and the list is then empty.
  if (XQueryTree(display, root, &root, &parent, &children, &count) == 0) return shown;
  for (unsigned int i = 0; i < count; ++i) {
    XWindowAttributes attributes{};
    // The status is tested first, since the attributes mean something only if the call succeeded.
    // Hidden windows and 1 by 1 helper windows are left out.
    if (XGetWindowAttributes(display, children[i], &attributes) != 0 && attributes.map_state == IsViewable &&
        attributes.width > 1 && attributes.height > 1) {
      shown.push_back(children[i]);
    }
  }
  // Xlib allocates the list of children, and the caller has to release it; it is null when there
  // are none.
  if (children != nullptr) XFree(children);
  return shown;
}

// A real right click, sent through the X server onto the page, pops up no
// menu (WebKit's own offers Reload, which would drop the page mid-call).
TEST_F(ProgramSmoke, ARightClickOnThePageOpensNoMenu) {
  // The base fixture checks for xvfb-run. This test starts Xvfb itself, because the test process
  // has to connect to the same display as the program.
  if (!on_path("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  const auto display_file = home_.path() / "display";
  const auto log = home_.path() / "program.log";
  const auto done = home_.path() / "done";
  // Xvfb picks a free display and writes its number to $2 through descriptor 3. The program then
  // runs until the test creates the file $4, or for about 40 seconds at most. The program is
  // stopped before the X server, so it does not lose its display while shutting down.
  const std::string script =
      "Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp 3>\"$2\" 2>/dev/null & x=$!\n"
      "for i in $(seq 1 100); do [ -s \"$2\" ] && break; sleep 0.1; done\n"
      "DISPLAY=:$(cat \"$2\"); export DISPLAY\n"
      "\"$1\" > \"$3\" 2>&1 & program=$!\n"
      "for i in $(seq 1 400); do [ -e \"$4\" ] && break; sleep 0.1; done\n"
      "kill -TERM $program; wait $program; kill $x; wait $x\n";
  // Keeps GTK on X11 even in a Wayland session; otherwise the window would not be on this display.
  env_["GDK_BACKEND"] = "x11";
  kovra_testing::CommandResult ran;
  // run_command returns only when the script has ended, so it needs its own thread while this one
  // watches the log and clicks.
  std::thread runner([&] {
    ran = run_command({"timeout", "60", "dbus-run-session", "--", "sh", "-c", script, "sh", KOVRA_EXECUTABLE,
                       display_file.string(), log.string(), done.string()},
                      home_.path(), env_);
  });
  // Creating the file releases the script from its wait, and join() then lasts until the program
  // and the X server are gone. ran is written by the other thread and may be read only after this.
  const auto finish = [&] {
    kovra_testing::write_file(done, "");
    runner.join();
  };
  // Waits up to 300 times 100 ms, about 30 seconds, which is shorter than the script's own wait
  // for the done file.
  for (int i = 0; i < 300 && read_if_there(log).find("launch completed") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::string number = read_if_there(display_file);
  while (!number.empty() && (number.back() == '\n' || number.back() == ' ')) number.pop_back();
  // The number read from the file had its line end stripped, so "99" gives ":99". With no number,
  // no connection is tried.
  Display* display = number.empty() ? nullptr : XOpenDisplay((":" + number).c_str());
  if (display == nullptr || read_if_there(log).find("launch completed") == std::string::npos) {
    if (display != nullptr) XCloseDisplay(display);
    // FAIL() leaves the function, so the thread is joined first; destroying a thread that is still
    // joinable would end the whole test process. It also makes ran.err ready for the message.
    finish();
    FAIL() << "the program did not start: " << read_if_there(log) << ran.err;
  }
  int event_base = 0;
  int error_base = 0;
  int major = 0;
  int minor = 0;
  // Without the XTest extension no input can be simulated, so the test is skipped rather than
  // passed on a click that never happened.
  if (XTestQueryExtension(display, &event_base, &error_base, &major, &minor) == 0) {
    XCloseDisplay(display);
    finish();
    GTEST_SKIP() << "the virtual display has no input extension";
  }
  // Taken before the click, as the baseline for telling new windows from old ones.
  const auto before = windows_on_screen(display);
  ASSERT_FALSE(before.empty());
  // The middle of the largest window: the page.
  XWindowAttributes main{};
  for (const Window window : before) {
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, window, &attributes);
    // main starts with a size of zero, so the first window with an area replaces it, and then only
    // larger ones do.
    if (attributes.width * attributes.height > main.width * main.height) main = attributes;
  }
  // The position is relative to the root window and so is a screen position: a window of 1000 by
  // 800 at (100, 50) is clicked at (600, 450). The -1 stands for the screen the pointer is on.
  XTestFakeMotionEvent(display, -1, main.x + main.width / 2, main.y + main.height / 2, 0);
  // Button 3 is the right button. Press and release are both sent, since a menu may open on
  // either.
  XTestFakeButtonEvent(display, 3, True, 0);
  XTestFakeButtonEvent(display, 3, False, 0);
  // Xlib queues requests, and this sends them now instead of at some later call.
  XFlush(display);
  // Only a window that was not on screen before counts: one the program
  // showed while it started (and hides on its own) may go away meanwhile.
  std::vector<Window> appeared;
  // Looks for about two seconds, 20 rounds of 100 ms, and stops at the first new window. A passing
  // run uses the full time.
  for (int i = 0; i < 20 && appeared.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (const Window window : windows_on_screen(display)) {
      if (std::ranges::find(before, window) == before.end()) appeared.push_back(window);
    }
  }
  // The connection is closed while the X server still runs, because finish() brings it down.
  XCloseDisplay(display);
  finish();
  EXPECT_TRUE(appeared.empty()) << "a window popped up on the right click";
}

}  // namespace
