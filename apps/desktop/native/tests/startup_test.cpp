// The start-up order of the real program, under a private X server and
// message bus: what the screen shows first, what waits for the application
// core and what waits for the first screen. The program notes its steps in
// the file named by KOVRA_STARTUP_TRACE; the X server shows the windows.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kovra_testing/command.hpp"
#include "kovra_testing/temp_dir.hpp"

// After the test framework: Xlib defines macros (None, Status, Bool) that
// clash with names in its headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern "C" char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using kovra_testing::run_command;
using kovra_testing::run_shell;

bool on_path(const std::string& program) { return run_shell("command -v " + program + " >/dev/null").exit_code == 0; }

// Starts `argv` (searched on PATH) with this process's environment plus
// `env`, its output appended to `log`; `keep` stays open in the child.
pid_t start(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
            const fs::path& log, int keep = -1) {
  std::map<std::string, std::string> merged;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    const auto equals = text.find('=');
    if (equals != std::string::npos) merged[text.substr(0, equals)] = text.substr(equals + 1);
  }
  for (const auto& [name, value] : env) merged[name] = value;
  std::vector<std::string> vars;
  for (const auto& [name, value] : merged) vars.push_back(name + "=" + value);
  std::vector<char*> raw_env;
  for (auto& v : vars) raw_env.push_back(v.data());
  raw_env.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> raw_args;
  for (auto& a : args) raw_args.push_back(a.data());
  raw_args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  if (keep >= 0) posix_spawn_file_actions_adddup2(&actions, keep, keep);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0].c_str(), &actions, nullptr, raw_args.data(), raw_env.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

std::string read_line(int fd, std::chrono::seconds within) {
  std::string line;
  const auto deadline = Clock::now() + within;
  while (Clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char c = 0;
    if (::read(fd, &c, 1) != 1) break;
    if (c == '\n') return line;
    line += c;
  }
  return line;
}

// Terminates and reaps a child; its exit status, or -1 when it had to be
// killed.
int stop(pid_t pid) {
  ::kill(pid, SIGTERM);
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  int status = 0;
  while (Clock::now() < deadline) {
    if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return -1;
}

// The steps in the order the program noted them, with their times.
using Trace = std::vector<std::pair<std::string, long long>>;

Trace read_trace(const fs::path& file) {
  Trace trace;
  std::ifstream in(file);
  std::string name;
  long long micros = 0;
  while (in >> name >> micros) trace.emplace_back(name, micros);
  return trace;
}

std::optional<long long> first(const Trace& trace, const std::string& name) {
  for (const auto& [step, at] : trace) {
    if (step == name) return at;
  }
  return std::nullopt;
}

std::string describe(const Trace& trace) {
  std::ostringstream out;
  for (const auto& [step, at] : trace) out << "\n  " << step << " " << at;
  return out.str();
}

class ProgramStart : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"Xvfb", "dbus-daemon", "git"}) {
      if (!on_path(tool)) GTEST_SKIP() << tool << " is not installed; the desktop program cannot be started here";
    }
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    xvfb_ = start({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1920x1080x24", "-nolisten", "tcp"},
                  {}, home_ / "xvfb.log", fds[1]);
    ::close(fds[1]);
    const std::string display = read_line(fds[0], std::chrono::seconds(20));
    ::close(fds[0]);
    if (xvfb_ < 0 || display.empty()) GTEST_SKIP() << "no virtual display could be created";
    display_ = ":" + display;

    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    bus_ = start({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=" + std::to_string(fds[1])},
                 {}, home_ / "bus.log", fds[1]);
    ::close(fds[1]);
    const std::string bus = read_line(fds[0], std::chrono::seconds(20));
    ::close(fds[0]);
    if (bus_ < 0 || bus.empty()) GTEST_SKIP() << "no message bus could be started";

    env_ = {{"HOME", home_.path().string()},
            {"XDG_DATA_HOME", (home_.path() / "data").string()},
            {"XDG_CONFIG_HOME", (home_.path() / "config").string()},
            {"XDG_CACHE_HOME", (home_.path() / "cache").string()},
            {"DISPLAY", display_},
            {"DBUS_SESSION_BUS_ADDRESS", bus},
            {"KOVRA_TEST_REPORT", "1"},
            {"NO_AT_BRIDGE", "1"}};
  }

  void TearDown() override {
    if (bus_ > 0) stop(bus_);
    if (xvfb_ > 0) stop(xvfb_);
  }

  // Starts the program (with `args`) noting its steps in `trace`.
  pid_t start_program(const fs::path& trace, const std::vector<std::string>& args = {}) {
    auto env = env_;
    env["KOVRA_STARTUP_TRACE"] = trace.string();
    std::vector<std::string> argv{KOVRA_EXECUTABLE};
    argv.insert(argv.end(), args.begin(), args.end());
    return start(argv, env, log_);
  }

  // Waits until `trace` holds `step` or the program ended.
  Trace wait_for(const fs::path& trace, pid_t pid, const std::string& step) {
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    Trace seen;
    while (Clock::now() < deadline) {
      seen = read_trace(trace);
      if (first(seen, step)) break;
      if (::waitpid(pid, nullptr, WNOHANG) == pid) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return seen;
  }

  // Runs the program until its launch completed, handing `folder` over to
  // it by a second start when given, then ends it.
  void run_once(const std::optional<fs::path>& folder = std::nullopt) {
    const fs::path trace = home_ / "setup-trace";
    const pid_t pid = start_program(trace);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(first(wait_for(trace, pid, "main-shown"), "main-shown")) << kovra_testing::read_file(log_);
    if (folder) {
      const auto handed = run_command({"timeout", "20", KOVRA_EXECUTABLE, folder->string()}, home_.path(), env_);
      EXPECT_EQ(handed.exit_code, 0) << handed.err;
    }
    EXPECT_EQ(stop(pid), 0) << kovra_testing::read_file(log_);
  }

  kovra_testing::TempDir home_{"kovra-start"};
  fs::path log_ = home_ / "program.log";
  std::map<std::string, std::string> env_;
  std::string display_;
  pid_t xvfb_ = -1;
  pid_t bus_ = -1;
};

TEST_F(ProgramStart, TheSplashIsDrawnFirstAndTheWatchersWaitForTheMainWindow) {
  // A catalogued repository, monitored as every working tree is by default.
  const fs::path repository = home_ / "projects" / "demo";
  fs::create_directories(repository);
  ASSERT_EQ(run_command({"git", "init", "-q", repository.string()}).exit_code, 0);
  run_once(repository);
  ASSERT_NE(kovra_testing::read_file(log_).find("hand-over opened repository"), std::string::npos)
      << kovra_testing::read_file(log_);

  const fs::path trace_file = home_ / "trace";
  const pid_t pid = start_program(trace_file);
  ASSERT_GT(pid, 0);
  const Trace trace = wait_for(trace_file, pid, "watchers-started");
  EXPECT_EQ(stop(pid), 0) << kovra_testing::read_file(log_);

  const auto splash = first(trace, "splash-drawn");
  const auto main_created = first(trace, "main-window-creating");
  const auto shown = first(trace, "main-shown");
  const auto watchers = first(trace, "watchers-started");
  ASSERT_TRUE(splash && main_created && shown && watchers) << describe(trace);
  // The splash is on screen before the web engine and the main window's
  // page start, and the watchers' reading of the repository does not
  // compete with the first screen.
  EXPECT_LT(*splash, *main_created) << describe(trace);
  EXPECT_LT(*shown, *watchers) << describe(trace);
}

TEST_F(ProgramStart, ACallBeforeTheCoreIsReadyIsAnsweredOnceItIs) {
  run_once();  // creates the database
  const fs::path database = home_ / "data" / "dev.kovra.Desktop" / "kovra" / "app.db";
  ASSERT_TRUE(fs::exists(database));

  // Another connection holds the write lock: the core waits for it while it
  // opens the database, until the page has made its first call.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(database.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  const fs::path trace_file = home_ / "trace";
  const pid_t pid = start_program(trace_file);
  ASSERT_GT(pid, 0);
  // The page's first call arrives while the core still waits: the wait is
  // ended once it is seen (held, or answered at once), and at the latest
  // before the database's own wait (5 s) would fail the core.
  const auto deadline = Clock::now() + std::chrono::seconds(4);
  bool called = false;
  while (!called && Clock::now() < deadline) {
    const Trace seen = read_trace(trace_file);
    called = first(seen, "held-for-core") || first(seen, "ping-received");
    if (!called) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
  const Trace trace = wait_for(trace_file, pid, "main-shown");
  EXPECT_EQ(stop(pid), 0) << kovra_testing::read_file(log_);
  ASSERT_TRUE(first(trace, "main-shown")) << describe(trace) << kovra_testing::read_file(log_);
  if (!called) GTEST_SKIP() << "the page did not call while the database was locked; this machine is too slow";

  const auto held = first(trace, "held-for-core");
  const auto ready = first(trace, "core-ready");
  ASSERT_TRUE(held && ready) << describe(trace);
  EXPECT_LT(*held, *ready) << describe(trace);
  // The page's first call waited for the core instead of being refused and
  // retried.
  const auto pings = std::count_if(trace.begin(), trace.end(), [](const auto& s) { return s.first == "ping-received"; });
  EXPECT_EQ(pings, 1) << describe(trace);
}

// The splash window as the X server shows it: the 520x320 top-level window.
struct Splash {
  bool found = false;
  bool painted = false;
  unsigned long corner = 0;    // a background pixel
  unsigned long brightest = 0;  // the brightest pixel (the heading's text)
};

Splash look_at_splash(Display* display) {
  Splash seen;
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0) return seen;
  for (unsigned i = 0; i < count && !seen.found; ++i) {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, children[i], &attributes) == 0) continue;
    if (attributes.map_state != IsViewable || attributes.width != 520 || attributes.height != 320) continue;
    seen.found = true;
    XImage* image = XGetImage(display, children[i], 0, 0, 520, 320, AllPlanes, ZPixmap);
    if (image == nullptr) break;
    seen.corner = XGetPixel(image, 2, 2);
    int brightest = -1;
    for (int y = 0; y < 320; ++y) {
      for (int x = 0; x < 520; ++x) {
        const unsigned long pixel = XGetPixel(image, x, y);
        const int sum = static_cast<int>(((pixel >> 16) & 0xff) + ((pixel >> 8) & 0xff) + (pixel & 0xff));
        if (sum > brightest) {
          brightest = sum;
          seen.brightest = pixel;
        }
      }
    }
    seen.painted = seen.brightest != seen.corner;
    XDestroyImage(image);
  }
  if (children != nullptr) XFree(children);
  return seen;
}

TEST_F(ProgramStart, TheSplashShowsItsHeadingOnTheDarkBackground) {
  Display* display = XOpenDisplay(display_.c_str());
  ASSERT_NE(display, nullptr);
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });  // a window may go between two requests
  const pid_t pid = start_program(home_ / "trace");
  ASSERT_GT(pid, 0);
  Splash splash;
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (Clock::now() < deadline && !splash.painted) {
    splash = look_at_splash(display);
    if (!splash.painted) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  XCloseDisplay(display);
  EXPECT_EQ(stop(pid), 0) << kovra_testing::read_file(log_);

  ASSERT_TRUE(splash.painted) << "the splash was never seen painted";
  EXPECT_EQ(splash.corner & 0xffffff, 0x161b24UL);
  // The heading is drawn in #e6e9ef; antialiasing may leave its brightest
  // pixel a little darker.
  const auto channel = [&](int shift) { return (splash.brightest >> shift) & 0xff; };
  EXPECT_GE(channel(16), 0xc0UL);
  EXPECT_GE(channel(8), 0xc0UL);
  EXPECT_GE(channel(0), 0xc0UL);
}

}  // namespace
