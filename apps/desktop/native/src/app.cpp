#include "kovra_desktop/app.hpp"

#include "core_settings.hpp"
#include "loopback_stand_ins.hpp"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <glib.h>

#include "app_core/app_core.hpp"
#include "git_domain/log.hpp"
#include "kovra_desktop/app_context.hpp"
#include "kovra_desktop/app_menu.hpp"
#include "kovra_desktop/background.hpp"
#include "kovra_desktop/core_commands.hpp"
#include "kovra_desktop/dispatcher.hpp"
#include "kovra_desktop/event_bridge.hpp"
#include "kovra_desktop/gtk_shell.hpp"
#include "kovra_desktop/launch.hpp"
#include "kovra_desktop/service_commands.hpp"
#include "kovra_desktop/share_commands.hpp"
#include "kovra_desktop/shell_commands.hpp"
#include "kovra_desktop/startup_trace.hpp"
#include "kovra_desktop/updates.hpp"

namespace kovra_desktop_lib {

namespace {

constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;
// The launch watchdog's delay: by then the main window is shown either way.
constexpr std::chrono::milliseconds kWatchersLatestStart = std::chrono::seconds(10);

bool env_flag(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && std::string_view(value) == "1";
}

// Builds the application context on a thread with an 8 MiB stack.
std::optional<AppContext> build_context_on_large_stack(bool& thread_started) {
  struct Job {
    std::optional<AppContext> context;
  } job;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kContextStackBytes);
  pthread_t thread{};
  const int created = pthread_create(
      &thread, &attributes,
      [](void* data) -> void* {
        static_cast<Job*>(data)->context = build_app_context();
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attributes);
  thread_started = created == 0;
  if (!thread_started) return std::nullopt;
  pthread_join(thread, nullptr);
  return std::move(job.context);
}

std::optional<std::filesystem::path> resource_directory() {
  std::error_code ec;
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  const auto resources = executable.parent_path() / "resources";
  if (std::filesystem::is_directory(resources, ec)) return resources;
  return std::nullopt;
}

// What the test suite of the program reads on standard error: plain lines
// for the launch and the hand-over, and the log events.
struct TestReport {
  bool enabled = env_flag("KOVRA_TEST_REPORT");
  bool exit_after_launch = env_flag("KOVRA_TEST_EXIT_AFTER_LAUNCH");

  void line(const std::string& text) const {
    if (!enabled) return;
    std::fprintf(stderr, "kovra: %s\n", text.c_str());
    std::fflush(stderr);
  }
};

class Application {
 public:
  Application(std::chrono::steady_clock::time_point launch_instant, AppContext context)
      : launch_instant_(launch_instant), context_(std::move(context)) {}

  int run(int argc, char** argv) {
    auto table = std::make_shared<CommandTable>();
    register_shell_commands(*table, ShellCommandHooks{.launched = [this](std::uint64_t elapsed) {
                              note_launched();
                              report_.line("launch completed in " + std::to_string(elapsed) + " ms");
                              if (report_.exit_after_launch) shell_->exit(0);
                            }});
    register_update_commands(*table, UpdateConfig::from_build());
    register_core_commands(*table);
    register_service_commands(*table);
    register_share_commands(*table, sharing_through<app_core::AppCore>());

    GtkShell::Hooks hooks;
    hooks.setup = [this] { return set_up(); };
    hooks.command = [this](CommandCall call) {
      auto held = std::make_shared<CommandCall>(std::move(call));
      when_core_ready([this, held] { dispatcher_->handle(std::move(*held)); });
    };
    hooks.second_instance = [this](const std::vector<std::string>& args, const std::string& cwd) {
      when_core_ready([this, args, cwd] {
        const auto folder = handle_second_instance(*shell_, args, cwd);
        report_.line("hand-over received");
        if (folder && *folder) report_.line("hand-over opened repository " + **folder);
        if (folder && !*folder) report_.line("hand-over could not open the folder: " + folder->error());
      });
    };
    hooks.menu = [] { return build_app_menu(); };
    hooks.menu_event = [this](std::string_view id) { handle_app_menu_event(*shell_, id); };

    shell_ = std::make_unique<GtkShell>(context_, std::move(hooks));
    pool_ = std::make_unique<TaskPool>(std::max(4U, std::thread::hardware_concurrency()));
    dispatcher_ = std::make_unique<Dispatcher>(table, *shell_, *pool_);

    const int status = shell_->run(argc, argv);

    // Stop what runs beside the loop before the core and the shell go away.
    background_.stop_all();
    pool_.reset();
    focus_.reset();
    if (const auto core = shell_->state().get<app_core::AppCore>()) core->shutdown();
    // The loop may have ended between the assembly and its registration.
    if (const auto core = take_assembled_core()) core->shutdown();
    return status;
  }

 private:
  ScaleSource scale_source() {
    return [this] { return stored_ui_scale(*shell_); };
  }

  // Runs on the event loop once the splash is on screen and the web engine
  // has started. What the first screen needs starts at once: the hidden main
  // window, whose web process and page load take the longest, and, beside
  // the loop, the assembly of the core (opening the database and applying
  // its migrations), so that the loop stays free to serve the page.
  // Everything that reads the database waits for the core: command calls
  // and hand-overs are held until it is registered, and the update checker,
  // start-up maintenance and watchers start only after that.
  std::expected<void, std::string> set_up() {
    const char* data_home = g_get_user_data_dir();
    if (data_home == nullptr || *data_home == '\0') return std::unexpected("no application data directory");
    std::filesystem::path database = std::filesystem::path(data_home) / context_.identifier / "kovra" / "app.db";
    std::error_code ec;
    std::filesystem::create_directories(database.parent_path(), ec);

    // The loopback test origins are checked here, before anything starts,
    // so a refused one stops the program at once.
    auto services = services_with_stand_ins();
    if (!services) return std::unexpected(services.error());

    const auto main = find_window_config(context_, kMainWindow);
    if (!main) return std::unexpected("the main window configuration is missing");

    try {
      auto shared_services = std::make_shared<app_core::AppCoreServices>(std::move(*services));
      background_.spawn("kovra-core-build",
                        [this, database = std::move(database), shared_services](std::stop_token) {
                          assemble_core(database, std::move(*shared_services));
                        });
    } catch (const std::system_error& e) {
      return std::unexpected(e.what());
    }
    create_main_window(*main);
    return {};
  }

  // Beside the loop: builds the core, then hands it to the loop, which
  // registers it and releases what waited for it.
  void assemble_core(const std::filesystem::path& database, app_core::AppCoreServices services) {
    auto sink = std::make_shared<DesktopEventSink>(*shell_);
    const auto resources = resource_directory();
    if (!resources) git_domain::log::warning("no resource directory; the bundled Git runtime cannot be used");
    auto core = app_core::AppCore::new_with_resources(database, resources, sink, std::move(services));
    if (!core) {
      const std::string text = "app core init failed: " + core.error().to_text();
      (void)shell_->run_on_loop([this, text] { fail_start(text); });
      return;
    }
    {
      std::lock_guard lock(assembled_mutex_);
      assembled_ = std::shared_ptr<app_core::AppCore>(std::move(*core));
    }
    startup_milestone("core-built");
    (void)shell_->run_on_loop([this] { register_core(); });
  }

  std::shared_ptr<app_core::AppCore> take_assembled_core() {
    std::lock_guard lock(assembled_mutex_);
    return std::exchange(assembled_, nullptr);
  }

  // On the loop, once: registers the shared state, starts what runs beside
  // the loop and runs the held work in arrival order.
  void register_core() {
    const auto core = take_assembled_core();
    if (!core) return;
    GtkShell& shell = *shell_;
    shell.state().manage(core);
    shell.state().manage(std::make_shared<LaunchClock>(LaunchClock{launch_instant_}));
    shell.state().manage(std::make_shared<UpdateState>());
    startup_milestone("core-ready");
    try {
      spawn_update_checker(shell, background_, UpdateConfig::from_build(), [&shell]() -> std::optional<bool> {
        const auto core = shell.state().get<app_core::AppCore>();
        if (!core) return std::nullopt;
        return core_settings::update_auto_check(*core);
      });
      background_.spawn("", [this](std::stop_token stop) {
        const auto core = shell_->state().get<app_core::AppCore>();
        core->run_startup_maintenance();
        startup_milestone("maintenance-done");
        // Starting a watcher reads its repository with git (paths, a seed and
        // a first reconciliation): for a few repositories that is a lot of
        // processor time, which would compete with the web process that
        // builds the first screen. They start once the main window is shown,
        // or when the launch watchdog would have shown it.
        if (!wait_for_launch(stop, kWatchersLatestStart)) return;
        core->start_configured_watchers();
        startup_milestone("watchers-started");
      });
    } catch (const std::system_error&) {
      fatal("failed to spawn thread");
    }
    core_ready_ = true;
    auto held = std::exchange(waiting_for_core_, {});
    for (auto& task : held) task();
  }

  void note_launched() {
    {
      std::lock_guard lock(launch_mutex_);
      launched_ = true;
    }
    launch_changed_.notify_all();
  }

  // Waits until the launch completed or `longest` passed; false when asked
  // to stop first.
  bool wait_for_launch(std::stop_token stop, std::chrono::milliseconds longest) {
    std::unique_lock lock(launch_mutex_);
    launch_changed_.wait_for(lock, stop, longest, [this] { return launched_; });
    return !stop.stop_requested();
  }

  // Event loop only: runs `task` now when the core is registered, else once
  // it is.
  void when_core_ready(std::function<void()> task) {
    if (core_ready_) {
      task();
    } else {
      startup_milestone("held-for-core");
      waiting_for_core_.push_back(std::move(task));
    }
  }

  void fail_start(const std::string& text) {
    std::fprintf(stderr, "error while running Tarnwick: %s\n", text.c_str());
    waiting_for_core_.clear();
    shell_->exit(1);
  }

  void create_main_window(const WindowConfig& entry) {
    focus_ = std::make_unique<FocusReconciler>([this] {
      if (const auto core = shell_->state().get<app_core::AppCore>()) core->reconcile_focused();
    });
    startup_milestone("main-window-creating");
    auto created = shell_->create_window(entry, [this] { focus_->focus_gained(); });
    if (!created) {
      git_domain::log::warning("the main window could not be created", {{"error", created.error()}});
      shell_->exit(1);
      return;
    }
    try {
      arm_launch_watchdog(*shell_, background_, scale_source());
    } catch (const std::system_error&) {
      fatal("failed to spawn thread");
    }
  }

  [[noreturn]] static void fatal(const char* text) {
    std::fprintf(stderr, "kovra: %s\n", text);
    std::_Exit(101);
  }

  std::chrono::steady_clock::time_point launch_instant_;
  AppContext context_;
  TestReport report_;
  std::unique_ptr<GtkShell> shell_;
  std::unique_ptr<TaskPool> pool_;
  std::unique_ptr<Dispatcher> dispatcher_;
  std::unique_ptr<FocusReconciler> focus_;
  std::mutex launch_mutex_;
  std::condition_variable_any launch_changed_;
  bool launched_ = false;  // guarded by launch_mutex_
  std::mutex assembled_mutex_;
  std::shared_ptr<app_core::AppCore> assembled_;  // built, not yet registered
  bool core_ready_ = false;                        // event loop only
  std::vector<std::function<void()>> waiting_for_core_;  // event loop only
  BackgroundThreads background_;
};

}  // namespace

int run(int argc, char** argv) {
  const auto launch_instant = std::chrono::steady_clock::now();
  startup_milestone("main-entered");
  if (env_flag("KOVRA_TEST_REPORT")) {
    git_domain::log::set_sink([](git_domain::log::Level level, std::string_view message,
                                 const git_domain::log::Fields& fields) {
      std::string line = std::string(level == git_domain::log::Level::Warning ? "warning: " : "info: ") +
                         std::string(message);
      for (const auto& [key, value] : fields) line += " " + key + "=" + value;
      std::fprintf(stderr, "kovra: %s\n", line.c_str());
    });
  }
  bool thread_started = false;
  std::optional<AppContext> context = build_context_on_large_stack(thread_started);
  if (!thread_started) {
    std::fprintf(stderr, "kovra: unable to create thread with 8MiB stack\n");
    return 101;
  }
  if (!context) {
    std::fprintf(stderr, "kovra: creating the generated application context failed during creation\n");
    return 101;
  }
  Application application(launch_instant, std::move(*context));
  return application.run(argc, argv);
}

}  // namespace kovra_desktop_lib
