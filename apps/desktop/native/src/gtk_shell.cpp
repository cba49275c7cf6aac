// The application: its start-up in two steps (native-content windows first,
// then the web engine and the rest), the hand-over of a second start, exit,
// and posting work to the event loop. Windows, web views, the command
// bridge, the menu and automation live beside this file.
#include "kovra_desktop/gtk_shell.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <webkit2/webkit2.h>

#include <cstdio>

#include "gtk_shell_internal.hpp"
#include "kovra_desktop/automation_gate.hpp"
#include "kovra_desktop/embedded_assets.hpp"
#include "kovra_desktop/startup_trace.hpp"

namespace kovra_desktop_lib {

using gtk_shell_detail::post_to_loop;

namespace {

// The first draw of a start-up window; later draws are not waited for.
gboolean on_start_window_drawn(GtkWidget* widget, cairo_t* /*cr*/, gpointer data) {
  g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(on_start_window_drawn), data);
  startup_milestone("splash-drawn");
  static_cast<GtkShell*>(data)->schedule_finish_start_up();
  return FALSE;
}

int on_command_line_signal(GApplication* /*app*/, GApplicationCommandLine* command_line, gpointer data) {
  static_cast<GtkShell*>(data)->on_command_line(command_line);
  return 0;
}

}  // namespace


GtkShell::GtkShell(AppContext context, Hooks hooks) : context_(std::move(context)), hooks_(std::move(hooks)) {}

GtkShell::~GtkShell() {
  if (app_ != nullptr) g_object_unref(app_);
}

void GtkShell::hooks_command(CommandCall call) {
  if (hooks_.command) hooks_.command(std::move(call));
}

int GtkShell::run(int argc, char** argv) {
  const auto automation = read_automation_flag(
      std::span<char* const>(argv + (argc > 0 ? 1 : 0), argc > 1 ? static_cast<std::size_t>(argc - 1) : 0U),
      automation_build());
  if (automation.refusal) {
    // A driven window answers every command of the page to whoever drives
    // it; a program people use refuses to be driven at all.
    std::fprintf(stderr, "%s\n", automation.refusal->c_str());
    return kAutomationRefusedStatus;
  }
  automation_ = automation.requested;
  GtkApplication* app = gtk_application_new(context_.identifier.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  app_ = app;
  g_signal_connect(app, "command-line", G_CALLBACK(on_command_line_signal), this);
  const int status = g_application_run(G_APPLICATION(app), argc, argv);
  loop_running_ = false;
  if (!started_) return status;  // a second start, or the shell could not start
  return status != 0 ? status : exit_status_.load();
}

void GtkShell::on_command_line(void* raw) {
  auto* command_line = static_cast<GApplicationCommandLine*>(raw);
  if (g_application_command_line_get_is_remote(command_line)) {
    int argc = 0;
    gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
    std::vector<std::string> args(argv, argv + argc);
    g_strfreev(argv);
    const gchar* cwd = g_application_command_line_get_cwd(command_line);
    if (hooks_.second_instance) hooks_.second_instance(args, cwd != nullptr ? cwd : "");
    return;
  }
  if (!started_) start_up();
}

void GtkShell::start_up() {
  startup_milestone("loop-started");
  started_ = true;
  loop_running_ = true;
  // A terminal's interrupt or a session's terminate ends the loop normally,
  // so the core stops its watchers and threads before the process ends.
  for (const int signal_number : {SIGINT, SIGTERM}) {
    g_unix_signal_add(
        signal_number,
        +[](gpointer data) -> gboolean {
          static_cast<GtkShell*>(data)->exit(0);
          return G_SOURCE_CONTINUE;
        },
        this);
  }
  install_menu();

  // Windows with native content (the splash) come first: they paint within a
  // frame or two, while starting the web engine and creating web views keeps
  // the loop busy for a while. The rest of the start-up runs once the first
  // of them has painted, or after a short wait when no paint comes.
  GtkWidget* first_painted = nullptr;
  for (const WindowConfig& config : context_.windows) {
    if (!config.create_at_start || !config.native_content) continue;
    if (auto created = create_window(config); !created) {
      std::fprintf(stderr, "error while running Tarnwick: %s\n", created.error().c_str());
      exit(1);
      return;
    }
    if (first_painted == nullptr && config.visible) {
      std::lock_guard lock(windows_mutex_);
      first_painted = windows_.at(config.label)->widget();
    }
  }
  if (first_painted == nullptr) {
    finish_start_up();
    return;
  }
  // Without a window of its own yet the application would end when this
  // signal returns; the hold keeps it until the rest has run.
  g_application_hold(G_APPLICATION(app_));
  constexpr guint kPaintWaitMs = 250;
  g_signal_connect_after(first_painted, "draw", G_CALLBACK(on_start_window_drawn), this);
  g_timeout_add(kPaintWaitMs, +[](gpointer data) -> gboolean {
    static_cast<GtkShell*>(data)->schedule_finish_start_up();
    return G_SOURCE_REMOVE;
  }, this);
}

void GtkShell::schedule_finish_start_up() {
  if (finish_scheduled_) return;
  finish_scheduled_ = true;
  // Deferred, so the frame being drawn is completed and sent first.
  g_idle_add(+[](gpointer data) -> gboolean {
    auto* shell = static_cast<GtkShell*>(data);
    gdk_display_flush(gdk_display_get_default());
    shell->finish_start_up();
    g_application_release(G_APPLICATION(shell->app_));
    return G_SOURCE_REMOVE;
  }, this);
}

void GtkShell::finish_start_up() {
  WebKitWebContext* web_context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(web_context, std::string(kAssetScheme).c_str(), gtk_shell_detail::serve_asset,
                                         this, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(web_context),
                                                        std::string(kAssetScheme).c_str());
  gtk_shell_detail::guard_downloads(web_context, automation_);
  if (automation_) gtk_shell_detail::allow_automation(web_context, this);

  for (const WindowConfig& config : context_.windows) {
    if (!config.create_at_start || config.native_content) continue;
    if (auto created = create_window(config); !created) {
      std::fprintf(stderr, "error while running Tarnwick: %s\n", created.error().c_str());
      exit(1);
      return;
    }
  }
  startup_milestone("start-windows-created");
  if (hooks_.setup) {
    if (auto done = hooks_.setup(); !done) {
      std::fprintf(stderr, "error while running Tarnwick: %s\n", done.error().c_str());
      exit(1);
    }
  }
  startup_milestone("setup-done");
}

bool GtkShell::run_on_loop(std::function<void()> task) {
  if (!loop_running_) return false;
  post_to_loop(std::move(task));
  return true;
}

void GtkShell::exit(int status) {
  exit_status_ = status;
  post_to_loop([this] {
    if (app_ != nullptr) g_application_quit(G_APPLICATION(app_));
  });
}

}  // namespace kovra_desktop_lib
