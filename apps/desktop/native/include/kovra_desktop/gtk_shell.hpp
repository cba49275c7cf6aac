#pragma once
// The desktop shell over GTK 3 and WebKitGTK: the application with its
// single-instance hand-over on the per-user message bus, windows with web
// views created from the window table, the embedded interface served under
// the kovra: scheme, the command bridge (main window only), event broadcast
// and the application menu.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kovra_desktop/app_context.hpp"
#include "kovra_desktop/app_menu.hpp"
#include "kovra_desktop/automation_gate.hpp"
#include "kovra_desktop/dispatcher.hpp"
#include "kovra_desktop/shell_host.hpp"

namespace kovra_desktop_lib {

class GtkShellWindow;


class GtkShell final : public ShellHost {
 public:
  struct Hooks {
    // Runs once on the event loop after the start-up windows exist; a
    // failure text ends the process.
    std::function<std::expected<void, std::string>()> setup;
    // Receives every command call from the main window.
    std::function<void(CommandCall)> command;
    // A second start handed over its arguments and working folder.
    std::function<void(const std::vector<std::string>&, const std::string&)> second_instance;
    // A menu entry was chosen.
    std::function<void(std::string_view)> menu_event;
    // The application menu (built before the windows are shown).
    std::function<std::expected<Menu, std::string>()> menu;
  };

  GtkShell(AppContext context, Hooks hooks);
  ~GtkShell() override;

  // Runs the application until it exits and gives the exit status. A second
  // start hands over to the running instance and returns 0. The argument
  // kAutomationFlag lets a WebDriver service that started the program drive
  // its main window; without it automation is refused.
  int run(int argc, char** argv);

  // Creates a window and its web view from a table entry (event loop only).
  // `on_focus` runs on the event loop each time the window gains focus.
  ShellStatus create_window(const WindowConfig& config, std::function<void()> on_focus = {});

  [[nodiscard]] const AppContext& context() const { return context_; }

  // ShellHost
  SharedState& state() override { return state_; }
  std::shared_ptr<ShellWindow> window(std::string_view label) override;
  ShellStatus emit_all(std::string_view event, std::string payload_json) override;
  ShellStatus emit_to(std::string_view label, std::string_view event, std::string payload_json) override;
  bool run_on_loop(std::function<void()> task) override;
  void exit(int status) override;

  // Internal entry points of the GTK signal handlers.
  void on_command_line(void* command_line);
  void on_menu_action(const std::string& id);
  void on_window_destroyed(const std::string& label);
  // The main window's web view for an automation session, waiting for the
  // set-up step to create it (event loop only; automation mode only).
  void* automation_web_view();
  void hooks_command(CommandCall call);
  // The first start-up window painted (or the wait for it ended): the rest
  // of the start-up is queued, once.
  void schedule_finish_start_up();

 private:
  void install_menu();
  void start_up();
  void finish_start_up();

  AppContext context_;
  Hooks hooks_;
  SharedState state_;
  void* app_ = nullptr;  // GtkApplication*
  bool started_ = false;
  bool finish_scheduled_ = false;  // event loop only
  bool automation_ = false;
  std::atomic<int> exit_status_ = 0;
  std::atomic<bool> loop_running_ = false;
  std::mutex windows_mutex_;
  std::map<std::string, std::shared_ptr<GtkShellWindow>, std::less<>> windows_;
};

}  // namespace kovra_desktop_lib
