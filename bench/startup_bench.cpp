// Starts the real program again and again under a private X server and
// times, from outside the program through the X server, how long after the
// start the splash window is painted and the main window becomes viewable
// (and then painted). A window counts as painted once its pixels are no
// longer one flat colour: the splash and the interface draw text on a plain
// background.
//
// One private message bus serves every run, as the session bus of a desktop
// would; the first start of each program is not counted (it warms the bus's
// accessibility service and the file cache, creates the database and
// catalogues a few repositories through second starts). "later start"
// reuses that data folder, whose database is up to date; "first start"
// gives each run a new one, so the migrations run and the catalogue is
// empty. The program also notes its own steps in a file
// (KOVRA_STARTUP_TRACE) and their medians are printed to show where the time
// goes; those are the program's own clock readings, the figures above them
// are not.
//
// Usage: startup_bench [runs] [program...]
//   runs: starts of each kind per program (default 9); programs: other
//   builds to compare with, started interleaved with the built one
//   (default: only the built program).

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#ifndef KOVRA_EXECUTABLE
#error "KOVRA_EXECUTABLE names the program to start"
#endif

namespace {

namespace fs = std::filesystem;

extern "C" char** environ;

// Milliseconds on the monotonic clock, the one the program's trace uses.
double now_ms() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

[[noreturn]] void fail(const std::string& text) {
  std::cerr << "startup_bench: " << text << "\n";
  std::exit(1);
}

std::optional<std::string> find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const fs::path candidate = fs::path(dir) / name;
    if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return std::nullopt;
}

// Spawns `argv` with the environment `env`, standard output and errors to
// `log` (or /dev/null), keeping the descriptor `keep` open in the child.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& log,
            int keep = -1) {
  std::vector<std::string> args = argv;
  std::vector<char*> raw_args;
  for (auto& a : args) raw_args.push_back(a.data());
  raw_args.push_back(nullptr);
  std::vector<std::string> vars = env;
  std::vector<char*> raw_env;
  for (auto& v : vars) raw_env.push_back(v.data());
  raw_env.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string out = log.empty() ? "/dev/null" : log;
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  if (keep >= 0) posix_spawn_file_actions_adddup2(&actions, keep, keep);  // clears close-on-exec
  pid_t pid = 0;
  const int failed = ::posix_spawn(&pid, args[0].c_str(), &actions, nullptr, raw_args.data(), raw_env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) fail("cannot start " + args[0] + ": " + std::strerror(failed));
  return pid;
}

// Reads one line the child writes to the pipe's read end `fd`.
std::string read_line(int fd, int timeout_ms) {
  std::string line;
  const double deadline = now_ms() + timeout_ms;
  while (now_ms() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char c = 0;
    if (::read(fd, &c, 1) != 1) break;
    if (c == '\n') return line;
    line += c;
  }
  return line;
}

// Ends a child: terminate, then kill when it does not go within `grace_ms`.
// True when it ended on the terminate signal or with status 0.
bool end_child(pid_t pid, int grace_ms) {
  ::kill(pid, SIGTERM);
  const double deadline = now_ms() + grace_ms;
  int status = 0;
  while (now_ms() < deadline) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return (WIFEXITED(status) && WEXITSTATUS(status) == 0) ||
                            (WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    ::usleep(10'000);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return false;
}

int ignore_x_errors(Display*, XErrorEvent*) { return 0; }  // a window may go between event and request

struct Run {
  std::optional<double> splash_mapped, splash_painted, main_viewable, main_painted;
  std::map<std::string, double> milestones;  // the program's own notes, ms after the start
  bool clean_exit = false;
};

// Watches the X server's top-level windows of one start of the program.
class Watcher {
 public:
  explicit Watcher(const std::string& display_name) {
    display_ = XOpenDisplay(display_name.c_str());
    if (display_ == nullptr) fail("cannot open the display " + display_name);
    XSetErrorHandler(ignore_x_errors);
    int error_base = 0;
    has_damage_ = XDamageQueryExtension(display_, &damage_event_, &error_base) != 0;
    XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
    XSync(display_, False);
  }
  ~Watcher() { XCloseDisplay(display_); }
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  // Watches until the main window is painted, `pid` ends or `timeout_ms`
  // passes; times are in ms after `start`.
  void watch(Run& run, double start, pid_t pid, int timeout_ms) {
    const double deadline = start + timeout_ms;
    double next_poll = 0;
    while (now_ms() < deadline && !run.main_painted) {
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        handle(event, run, start);
      }
      // Damage events are the trigger; a slow poll covers a server without
      // the extension and a draw the events did not report.
      if (now_ms() >= next_poll) {
        check_paint(run, start);
        next_poll = now_ms() + 25;
      }
      if (::waitpid(pid, nullptr, WNOHANG) == pid) {
        exited_ = true;
        break;
      }
      pollfd p{ConnectionNumber(display_), POLLIN, 0};
      ::poll(&p, 1, 5);
    }
    for (auto& [window, damage] : damages_) XDamageDestroy(display_, damage);
    damages_.clear();
    splash_ = main_ = 0;
    XSync(display_, True);
  }

  [[nodiscard]] bool exited() const { return exited_; }

 private:
  void handle(const XEvent& event, Run& run, double start) {
    const double at = now_ms() - start;
    if (event.type == MapNotify) {
      if (event.xmap.override_redirect) return;
      XWindowAttributes attributes{};
      if (XGetWindowAttributes(display_, event.xmap.window, &attributes) == 0) return;
      // The splash has a fixed size; the main window is the large one.
      if (attributes.width == 520 && attributes.height == 320 && !run.splash_mapped) {
        splash_ = event.xmap.window;
        run.splash_mapped = at;
        watch_damage(splash_);
      } else if (attributes.width >= 760 && attributes.height >= 560 && !run.main_viewable) {
        main_ = event.xmap.window;
        run.main_viewable = at;
        watch_damage(main_);
      }
      check_paint(run, start);
    } else if (has_damage_ && event.type == damage_event_ + XDamageNotify) {
      const auto* damage = reinterpret_cast<const XDamageNotifyEvent*>(&event);
      XDamageSubtract(display_, damage->damage, None, None);
      check_paint(run, start);
    }
  }

  void watch_damage(Window window) {
    if (!has_damage_) return;
    damages_[window] = XDamageCreate(display_, window, XDamageReportNonEmpty);
  }

  void check_paint(Run& run, double start) {
    if (splash_ != 0 && !run.splash_painted && painted(splash_)) run.splash_painted = now_ms() - start;
    if (main_ != 0 && !run.main_painted && painted(main_)) run.main_painted = now_ms() - start;
  }

  // More than one colour among the window's pixels, sampled on a grid.
  bool painted(Window window) {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display_, window, &attributes) == 0 || attributes.map_state != IsViewable) return false;
    XImage* image = XGetImage(display_, window, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (image == nullptr) return false;
    bool varied = false;
    const unsigned long first = XGetPixel(image, 0, 0);
    for (int y = 0; y < attributes.height && !varied; y += 2) {
      for (int x = 0; x < attributes.width && !varied; x += 2) varied = XGetPixel(image, x, y) != first;
    }
    XDestroyImage(image);
    return varied;
  }

  Display* display_ = nullptr;
  bool has_damage_ = false;
  int damage_event_ = 0;
  std::map<Window, Damage> damages_;
  Window splash_ = 0;
  Window main_ = 0;
  bool exited_ = false;
};

std::map<std::string, double> read_trace(const fs::path& file, double start) {
  std::map<std::string, double> milestones;
  std::ifstream in(file);
  std::string name;
  long long micros = 0;
  // A step noted more than once counts from its first time.
  while (in >> name >> micros) milestones.emplace(name, static_cast<double>(micros) / 1e3 - start);
  return milestones;
}

struct Figures {
  double median = 0, low = 0, high = 0;
  std::size_t count = 0;
};

Figures figures(std::vector<double> values) {
  Figures f;
  f.count = values.size();
  if (values.empty()) return f;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  f.median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  f.low = values.front();
  f.high = values.back();
  return f;
}

void print_row(const std::string& label, const std::vector<double>& values, std::size_t runs) {
  const Figures f = figures(values);
  if (f.count == 0) {
    std::printf("  %-34s never (0 of %zu runs)\n", label.c_str(), runs);
    return;
  }
  std::printf("  %-34s median %7.0f ms   spread %5.0f..%-5.0f ms", label.c_str(), f.median, f.low, f.high);
  if (f.count != runs) std::printf("   (%zu of %zu runs)", f.count, runs);
  std::printf("\n");
}

class Bench {
 public:
  explicit Bench(fs::path scratch) : scratch_(std::move(scratch)) {
    const auto xvfb = find_program("Xvfb");
    const auto bus = find_program("dbus-daemon");
    if (!xvfb || !bus) fail("Xvfb and dbus-daemon are needed to start the program");
    base_env_ = {"PATH=" + std::string(std::getenv("PATH") != nullptr ? std::getenv("PATH") : "/usr/bin:/bin"),
                 "NO_AT_BRIDGE=1", "LANG=C.UTF-8"};

    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) fail("pipe");
    xvfb_ = spawn({*xvfb, "-displayfd", std::to_string(pipe_fds[1]), "-screen", "0", "1920x1080x24", "-nolisten",
                   "tcp", "-noreset"},
                  base_env_, (scratch_ / "xvfb.log").string(), pipe_fds[1]);
    ::close(pipe_fds[1]);
    const std::string number = read_line(pipe_fds[0], 20'000);
    ::close(pipe_fds[0]);
    if (number.empty()) fail("the X server did not start (see " + (scratch_ / "xvfb.log").string() + ")");
    display_ = ":" + number;

    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) fail("pipe");
    bus_ = spawn({*bus, "--session", "--nofork", "--nopidfile", "--print-address=" + std::to_string(pipe_fds[1])},
                 base_env_, (scratch_ / "bus.log").string(), pipe_fds[1]);
    ::close(pipe_fds[1]);
    bus_address_ = read_line(pipe_fds[0], 20'000);
    ::close(pipe_fds[0]);
    if (bus_address_.empty()) fail("the message bus did not start");
  }

  ~Bench() {
    if (bus_ > 0) end_child(bus_, 2'000);
    if (xvfb_ > 0) end_child(xvfb_, 2'000);
  }
  Bench(const Bench&) = delete;
  Bench& operator=(const Bench&) = delete;

  // One start of `program` with `home` as its home and data folders. Once
  // the main window has painted, each of `hand_over` is given to a second
  // start, which hands it to the running program to add to its catalogue.
  Run start(const std::string& program, const fs::path& home, const std::vector<fs::path>& hand_over = {}) {
    fs::create_directories(home);
    const fs::path trace = scratch_ / "trace.txt";
    fs::remove(trace);
    std::vector<std::string> env = base_env_;
    env.push_back("HOME=" + home.string());
    env.push_back("XDG_DATA_HOME=" + (home / "data").string());
    env.push_back("XDG_CONFIG_HOME=" + (home / "config").string());
    env.push_back("XDG_CACHE_HOME=" + (home / "cache").string());
    env.push_back("DISPLAY=" + display_);
    env.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus_address_);
    env.push_back("KOVRA_STARTUP_TRACE=" + trace.string());

    Run run;
    Watcher watcher(display_);
    const double started = now_ms();
    const pid_t pid = spawn({program}, env, (scratch_ / "program.log").string());
    watcher.watch(run, started, pid, 30'000);
    for (const fs::path& folder : hand_over) {
      int status = 0;
      ::waitpid(spawn({program, folder.string()}, env, (scratch_ / "hand-over.log").string()), &status, 0);
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail("the hand-over of " + folder.string() + " failed");
    }
    run.clean_exit = !watcher.exited() && end_child(pid, 10'000);
    run.milestones = read_trace(trace, started);
    return run;
  }

  const fs::path& scratch() const { return scratch_; }

 private:
  fs::path scratch_;
  std::vector<std::string> base_env_;
  pid_t xvfb_ = -1;
  pid_t bus_ = -1;
  std::string display_;
  std::string bus_address_;
};

void report(const std::string& title, const std::vector<Run>& runs) {
  std::vector<double> splash_mapped, splash_painted, main_viewable, main_painted;
  std::map<std::string, std::vector<double>> milestones;
  std::size_t unclean = 0;
  for (const Run& run : runs) {
    if (run.splash_mapped) splash_mapped.push_back(*run.splash_mapped);
    if (run.splash_painted) splash_painted.push_back(*run.splash_painted);
    if (run.main_viewable) main_viewable.push_back(*run.main_viewable);
    if (run.main_painted) main_painted.push_back(*run.main_painted);
    for (const auto& [name, at] : run.milestones) milestones[name].push_back(at);
    if (!run.clean_exit) ++unclean;
  }
  std::printf("%s, %zu runs (ms after the program was started; seen through the X server)\n", title.c_str(),
              runs.size());
  print_row("splash window mapped", splash_mapped, runs.size());
  print_row("splash painted", splash_painted, runs.size());
  print_row("main window viewable", main_viewable, runs.size());
  print_row("main window painted", main_painted, runs.size());
  if (unclean > 0) std::printf("  %zu runs did not end cleanly on the terminate signal\n", unclean);
  std::vector<std::pair<double, std::string>> order;
  for (const auto& [name, values] : milestones) order.emplace_back(figures(values).median, name);
  std::sort(order.begin(), order.end());
  std::printf("  the program's own notes:\n");
  for (const auto& [median, name] : order) print_row("  " + name, milestones[name], runs.size());
}

}  // namespace

// A user's catalogue holds a handful of repositories; the later starts list
// this many, each with one commit and one remote.
constexpr int kRepositories = 8;

std::vector<fs::path> make_repositories(const fs::path& root, int count) {
  std::vector<fs::path> made;
  for (int i = 0; i < count; ++i) {
    const fs::path folder = root / ("project-" + std::to_string(i));
    fs::create_directories(folder);
    const std::string script = "cd '" + folder.string() +
                               "' && git init -q && echo hello > README && git add README && "
                               "git -c user.name=Bench -c user.email=bench@example.com commit -qm start && "
                               "git remote add origin https://example.com/project-" + std::to_string(i) + ".git";
    if (std::system(script.c_str()) != 0) fail("cannot make the repository " + folder.string());
    made.push_back(folder);
  }
  return made;
}

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  std::vector<std::string> programs{KOVRA_EXECUTABLE};
  for (int i = 2; i < argc; ++i) programs.emplace_back(argv[i]);
  for (const auto& program : programs) {
    if (::access(program.c_str(), X_OK) != 0) {
      std::printf("startup_bench: %s is not built; skipped\n", program.c_str());
      return 0;
    }
  }
  if (!find_program("Xvfb") || !find_program("dbus-daemon")) {
    std::printf("startup_bench: Xvfb or dbus-daemon is missing; skipped\n");
    return 0;
  }
  char pattern[] = "/tmp/kovra-startup-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) fail("cannot make a scratch folder");
  const fs::path scratch(pattern);
  try {
    Bench bench(scratch);
    const std::size_t n = programs.size();
    std::vector<std::vector<Run>> later(n);
    std::vector<std::vector<Run>> first(n);
    std::vector<fs::path> settled(n);
    const std::vector<fs::path> repositories = make_repositories(scratch / "repositories", kRepositories);
    for (std::size_t p = 0; p < n; ++p) {
      settled[p] = scratch / ("settled-home-" + std::to_string(p));
      // Warms the bus and the file cache, creates the database and fills the catalogue.
      (void)bench.start(programs[p], settled[p], repositories);
    }
    // Interleaved, so a change of load on the machine touches every kind
    // and every program alike.
    for (int i = 0; i < runs; ++i) {
      for (std::size_t p = 0; p < n; ++p) {
        later[p].push_back(bench.start(programs[p], settled[p]));
        const fs::path fresh = scratch / ("fresh-home-" + std::to_string(i) + "-" + std::to_string(p));
        first[p].push_back(bench.start(programs[p], fresh));
        // The web engine's helper processes may still write their caches
        // for a moment after the program ended: what stays goes at the end.
        std::error_code ignored;
        fs::remove_all(fresh, ignored);
      }
    }
    for (std::size_t p = 0; p < n; ++p) {
      std::printf("program: %s\n", programs[p].c_str());
      report("later start (database up to date, " + std::to_string(kRepositories) + " repositories listed)", later[p]);
      report("first start (new data folder)", first[p]);
    }
  } catch (const std::exception& e) {
    // The bench's X server and bus end with it (its destructor has run).
    std::cerr << "startup_bench: " << e.what() << "\n";
    return 1;
  }
  std::error_code ec;
  fs::remove_all(scratch, ec);
  return 0;
}
