#pragma once
// What the pieces of the GTK shell share: running work on the event loop,
// the handle of one window, and the entry points each piece offers the
// others. The pieces are
//   gtk_shell.cpp            the application: start-up, exit, posting work
//   gtk_shell_window.cpp     windows: creation, the handle, native content
//   gtk_shell_web_view.cpp   web views: navigation policy, serving the
//                            embedded interface
//   gtk_shell_bridge.cpp     the command bridge, page loads, the close
//                            guard and event delivery
//   gtk_shell_menus.cpp      the application menu and its actions
//   gtk_shell_downloads.cpp  saving what the page made to a chosen file
//   gtk_shell_automation.cpp a WebDriver session driving the main window

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "git_domain/json.hpp"
#include "kovra_desktop/gtk_shell.hpp"

namespace kovra_desktop_lib {

namespace gtk_shell_detail {

inline constexpr auto kLoopAnswerTimeout = std::chrono::seconds(5);

// Queues a task onto the default main context; always deferred, also when
// called on the loop thread.
inline void post_to_loop(std::function<void()> task) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(task)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

inline bool on_loop_thread() { return g_main_context_is_owner(g_main_context_default()) != FALSE; }

// Runs `f` on the event loop and waits for its result.
template <class R>
R on_loop(std::function<R()> f, R timed_out) {
  if (on_loop_thread()) return f();
  auto task = std::make_shared<std::packaged_task<R()>>(std::move(f));
  auto result = task->get_future();
  post_to_loop([task] { (*task)(); });
  if (result.wait_for(kLoopAnswerTimeout) != std::future_status::ready) return timed_out;
  return result.get();
}

inline std::string js_string(std::string_view text) {
  return git_domain::json::dump_compact(git_domain::json::Json(std::string(text)));
}

inline void evaluate(WebKitWebView* view, const std::string& script) {
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

// gtk_shell_bridge.cpp

// Counts the documents a view commits (and marks start-up milestones); the
// signal's data is the window's label.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data);
// Installs the page side of the command bridge into the main window's view
// and routes its messages to `shell`.
void install_command_bridge(WebKitUserContentManager* content, GtkShell* shell, WebKitWebView* view);
// Hands a close or quit over to a guarded page, which asks the user and
// answers with "app.quit" or "window.close". False when the page holds no
// guard and the caller should go ahead.
bool ask_page_before_closing(WebKitWebView* view, std::string_view action);

// gtk_shell_web_view.cpp

// The window's web view with the command bridge installed when it is the
// main window's; null when the engine refuses to create one.
WebKitWebView* make_web_view(GtkShell* shell, bool automated, bool is_main, const WindowConfig& config);
// Answers a request under the kovra: scheme from the embedded interface;
// the data is the shell.
void serve_asset(WebKitURISchemeRequest* request, gpointer data);

// gtk_shell_downloads.cpp

// Lets the page of `view` save what it made itself (see page_downloads.hpp).
void allow_page_downloads(WebKitWebView* view);
// Cancels every download but those of allowed pages, and asks where to save
// theirs; under automation the answer comes from the environment.
void guard_downloads(WebKitWebContext* web_context, bool automated);

// gtk_shell_automation.cpp

// Lets a WebDriver service drive the main window's page.
void allow_automation(WebKitWebContext* web_context, GtkShell* owner);

}  // namespace gtk_shell_detail

class GtkShellWindow final : public ShellWindow, public std::enable_shared_from_this<GtkShellWindow> {
 public:
  GtkShellWindow(std::string label, GtkWidget* window, WebKitWebView* view)
      : label_(std::move(label)), window_(window), view_(view) {}

  std::string label() const override { return label_; }

  // A window with native content has no page to zoom.
  ShellStatus set_zoom(double factor) override;
  ShellStatus show() override;
  ShellStatus unminimize() override;
  ShellStatus focus() override;
  ShellStatus close() override;
  std::expected<LogicalSize, std::string> inner_size() override;
  std::expected<LogicalSize, std::string> outer_size() override;
  ShellStatus set_inner_size(LogicalSize size) override;
  ShellStatus set_position(LogicalPoint p) override;
  std::optional<ScreenInfo> current_screen() override;
  std::optional<ScreenInfo> primary_screen() override;

  // Event loop only.
  [[nodiscard]] WebKitWebView* view() const { return alive_ ? view_ : nullptr; }
  [[nodiscard]] GtkWidget* widget() const { return alive_ ? window_ : nullptr; }
  void mark_destroyed() { alive_ = false; }

 private:
  // A task that outlives a timed-out wait keeps the window object alive.
  ShellStatus act(std::function<void()> f);

  std::string label_;
  GtkWidget* window_;
  WebKitWebView* view_;
  bool alive_ = true;  // touched on the event loop only
};

}  // namespace kovra_desktop_lib
