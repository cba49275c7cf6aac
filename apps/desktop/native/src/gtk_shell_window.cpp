// Windows: the handle other threads act on, their creation from the window
// table, and the native content of windows without a web view.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "gtk_shell_internal.hpp"

namespace kovra_desktop_lib {

using gtk_shell_detail::on_loop;
using gtk_shell_detail::on_loop_thread;
using gtk_shell_detail::ask_page_before_closing;
using gtk_shell_detail::make_web_view;

namespace {

// Null is accepted so that callers can pass a monitor lookup straight in. GDK reports geometry in
// application pixels, so a 3840x2160 panel at scale 2 comes out as 1920x1080 with scale_factor 2.
std::optional<ScreenInfo> screen_of(GdkMonitor* monitor) {
  if (monitor == nullptr) return std::nullopt;
  GdkRectangle geometry{};
  gdk_monitor_get_geometry(monitor, &geometry);
  ScreenInfo info;
  info.position = {static_cast<double>(geometry.x), static_cast<double>(geometry.y)};
  info.size = {static_cast<double>(geometry.width), static_cast<double>(geometry.height)};
  info.scale_factor = gdk_monitor_get_scale_factor(monitor);
  return info;
}

}  // namespace

ShellStatus GtkShellWindow::set_zoom(double factor) {
  return act([=, this] {
    // A window with native content has no view, so zooming it succeeds and changes nothing.
    if (view_ != nullptr) webkit_web_view_set_zoom_level(view_, factor);
  });
}
ShellStatus GtkShellWindow::show() { return act([this] { gtk_widget_show(window_); }); }
ShellStatus GtkShellWindow::unminimize() { return act([this] { gtk_window_deiconify(GTK_WINDOW(window_)); }); }
ShellStatus GtkShellWindow::focus() { return act([this] { gtk_window_present(GTK_WINDOW(window_)); }); }
// Destroying emits no "delete-event", so neither the page's guard nor the refusal connected in
// create_window can stop this. The "destroy" handler takes windows_mutex_ during the call, so the
// loop thread must not already hold it here.
ShellStatus GtkShellWindow::close() { return act([this] { gtk_widget_destroy(window_); }); }

std::expected<LogicalSize, std::string> GtkShellWindow::inner_size() {
  using R = std::expected<LogicalSize, std::string>;
  // The second argument is the answer when the loop gives none. Capturing `self` keeps the handle
  // alive until the closure has run, even if the window table drops it meanwhile.
  return on_loop<R>(
      [this, self = shared_from_this()]() -> R {
        // Tested inside the closure, because the window can close between the caller's request and
        // its turn on the loop.
        if (!alive_) return std::unexpected("the window is closed");
        int width = 0;
        int height = 0;
        gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
        return LogicalSize{static_cast<double>(width), static_cast<double>(height)};
      },
      std::unexpected("the event loop did not answer"));
}

std::expected<LogicalSize, std::string> GtkShellWindow::outer_size() {
  using R = std::expected<LogicalSize, std::string>;
  return on_loop<R>(
      [this, self = shared_from_this()]() -> R {
        // A widget has no GdkWindow until it is realized, so a window that was never shown gets
        // the same error as a closed one.
        GdkWindow* gdk = alive_ ? gtk_widget_get_window(window_) : nullptr;
        if (gdk == nullptr) return std::unexpected("the window has no frame yet");
        GdkRectangle frame{};
        // Unlike inner_size, this counts the title bar and borders the window manager adds.
        gdk_window_get_frame_extents(gdk, &frame);
        return LogicalSize{static_cast<double>(frame.width), static_cast<double>(frame.height)};
      },
      std::unexpected("the event loop did not answer"));
}

ShellStatus GtkShellWindow::set_inner_size(LogicalSize size) {
  return act([=, this] {
    // The casts drop the fraction: 1280.9 becomes 1280.
    gtk_window_resize(GTK_WINDOW(window_), static_cast<int>(size.width), static_cast<int>(size.height));
  });
}
ShellStatus GtkShellWindow::set_position(LogicalPoint p) {
  // Success means the request was made, not that the window moved: the window manager may place it
  // elsewhere, and Wayland ignores such moves.
  return act([=, this] { gtk_window_move(GTK_WINDOW(window_), static_cast<int>(p.x), static_cast<int>(p.y)); });
}

std::optional<ScreenInfo> GtkShellWindow::current_screen() {
  return on_loop<std::optional<ScreenInfo>>(
      [this, self = shared_from_this()]() -> std::optional<ScreenInfo> {
        GdkWindow* gdk = alive_ ? gtk_widget_get_window(window_) : nullptr;
        if (gdk == nullptr) return std::nullopt;
        return screen_of(gdk_display_get_monitor_at_window(gdk_window_get_display(gdk), gdk));
      },
      std::nullopt);
}

// Uses nothing of this window, so it captures neither `this` nor `self` and still answers after
// the window has closed.
std::optional<ScreenInfo> GtkShellWindow::primary_screen() {
  return on_loop<std::optional<ScreenInfo>>(
      [] {
        GdkDisplay* display = gdk_display_get_default();
        // Spelled out instead of std::nullopt because the lambda declares no return type, and both
        // returns must deduce the same one.
        if (display == nullptr) return std::optional<ScreenInfo>{};
        GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
        // Some X servers name no primary monitor; the first one stands in.
        if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) {
          monitor = gdk_display_get_monitor(display, 0);
        }
        return screen_of(monitor);
      },
      std::nullopt);
}

// The common path of the methods that change the window: `f` runs on the loop thread, and only
// while the window is alive, so it may use window_ unchecked.
ShellStatus GtkShellWindow::act(std::function<void()> f) {
  return on_loop<ShellStatus>(
      [this, self = shared_from_this(), f = std::move(f)]() -> ShellStatus {
        if (!alive_) return std::unexpected("the window " + label_ + " is closed");
        f();
        return {};
      },
      std::unexpected("the event loop did not answer"));
}

namespace {

// One per window, shared by its focus and destroy handlers. The shell pointer is not owned, so the
// shell must outlive the window.
struct WindowSignals {
  GtkShell* shell;
  std::string label;
  std::function<void()> on_focus;
};

// The CSS of windows with native content, installed once for the screen.
// The colours and sizes are those of the interface's static pages.
void install_native_content_style() {
  // A plain flag is enough: create_window, which leads here, refuses to run off the loop thread.
  static bool installed = false;
  if (installed) return;
  installed = true;
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider,
                                  ".kovra-native { background-color: #161b24; }\n"
                                  ".kovra-native-heading { color: #e6e9ef; font-size: 28px; font-weight: 600; }\n"
                                  ".kovra-native-note { color: #98a2b3; font-size: 14px; }\n",
                                  -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(provider),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // The screen keeps its own reference to the provider.
  g_object_unref(provider);
}

// The returned box carries a floating reference, which the container it is added to takes over.
GtkWidget* native_content_widget(const NativeContent& content) {
  install_native_content_style();
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
  gtk_widget_set_halign(box, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(box, GTK_ALIGN_CENTER);
  GtkWidget* heading = gtk_label_new(content.heading.c_str());
  gtk_style_context_add_class(gtk_widget_get_style_context(heading), "kovra-native-heading");
  GtkWidget* note = gtk_label_new(content.note.c_str());
  gtk_style_context_add_class(gtk_widget_get_style_context(note), "kovra-native-note");
  gtk_box_pack_start(GTK_BOX(box), heading, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), note, FALSE, FALSE, 0);
  // Needed here because create_window shows the window with gtk_widget_show, which does not show
  // children.
  gtk_widget_show_all(box);
  return box;
}

}  // namespace

ShellStatus GtkShell::create_window(const WindowConfig& config, std::function<void()> on_focus) {
  if (!on_loop_thread()) return std::unexpected("windows are created on the event loop only");
  GtkApplication* app = GTK_APPLICATION(app_);
  const bool is_main = config.label == kMainWindow;
  GtkWidget* window = is_main ? gtk_application_window_new(app) : gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (window == nullptr) return std::unexpected("the window could not be created");
  // gtk_application_window_new attaches the main window itself; the others are attached here, so
  // the application counts them among its open windows.
  if (!is_main) gtk_window_set_application(GTK_WINDOW(window), app);
  gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), config.width, config.height);
  if (config.min_size) {
    GdkGeometry hints{};
    hints.min_width = config.min_size->first;
    hints.min_height = config.min_size->second;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (config.centered) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(GTK_WINDOW(window), config.user_resizable ? TRUE : FALSE);
  gtk_window_set_deletable(GTK_WINDOW(window), config.user_resizable ? TRUE : FALSE);
  gtk_window_set_decorated(GTK_WINDOW(window), config.decorated ? TRUE : FALSE);
  gtk_window_set_keep_above(GTK_WINDOW(window), config.always_on_top ? TRUE : FALSE);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), config.in_task_bar ? FALSE : TRUE);
  gtk_window_set_skip_pager_hint(GTK_WINDOW(window), config.in_task_bar ? FALSE : TRUE);
  gtk_window_set_focus_on_map(GTK_WINDOW(window), config.focused ? TRUE : FALSE);
  // Clearing "deletable" is only a hint to the window manager. Returning TRUE also stops GTK's
  // default answer to a close request, which is to destroy the window.
  if (!config.user_resizable) {
    // The user cannot close it; the launch does.
    g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean { return TRUE; }),
                     nullptr);
  }

  WebKitWebView* view = nullptr;
  if (config.native_content) {
    gtk_style_context_add_class(gtk_widget_get_style_context(window), "kovra-native");
    gtk_container_add(GTK_CONTAINER(window), native_content_widget(*config.native_content));
  } else {
    view = make_web_view(this, automation_ && is_main, is_main, config);
    if (view == nullptr) {
      // GTK holds toplevels itself, so returning alone would leave the window behind. The
      // "destroy" handler is not connected yet and there is no table entry to remove.
      gtk_widget_destroy(window);
      return std::unexpected("the web view could not be created");
    }
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));
  }

  if (is_main && view != nullptr) {
    // The window manager's close button goes through the page's guard too.
    g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                       // TRUE keeps the window open; FALSE lets GTK destroy it, which leads to
                       // on_window_destroyed.
                       return ask_page_before_closing(WEBKIT_WEB_VIEW(data), "close-window") ? TRUE : FALSE;
                     }),
                     view);
  }

  // Allocated after the last early return, so no failure path has to free it.
  auto* signals = new WindowSignals{this, config.label, std::move(on_focus)};
  g_signal_connect_data(
      window, "focus-in-event",
      G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
        auto* s = static_cast<WindowSignals*>(data);
        if (s->on_focus) s->on_focus();
        return FALSE;
      }),
      signals, nullptr, static_cast<GConnectFlags>(0));
  // Only this connection carries the delete function, so the struct both handlers share is freed
  // once.
  g_signal_connect_data(
      window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
        auto* s = static_cast<WindowSignals*>(data);
        s->shell->on_window_destroyed(s->label);
      }),
      signals, +[](gpointer data, GClosure*) { delete static_cast<WindowSignals*>(data); },
      static_cast<GConnectFlags>(0));

  auto handle = std::make_shared<GtkShellWindow>(config.label, window, view);
  {
    // The handle is stored before loading and showing, so callbacks from either can find it
    // through window(). The lock ends first, as window() takes it too.
    std::lock_guard lock(windows_mutex_);
    windows_[config.label] = handle;
  }
  if (view != nullptr) {
    const std::string uri = std::string(kAssetScheme) + "://app/" + config.page;
    webkit_web_view_load_uri(view, uri.c_str());
  }
  if (config.visible) {
    gtk_widget_show(window);
    if (config.focused) gtk_window_present(GTK_WINDOW(window));
  }
  return {};
}

void GtkShell::on_window_destroyed(const std::string& label) {
  std::lock_guard lock(windows_mutex_);
  if (const auto found = windows_.find(label); found != windows_.end()) {
    // Marked before the erase, which may drop the last reference. Handles held elsewhere live on
    // and learn here that their window is gone.
    found->second->mark_destroyed();
    windows_.erase(found);
  }
}

// The shared pointer is copied under the lock, so the handle stays valid for the caller even if
// the window closes right after; an unknown label gives null.
std::shared_ptr<ShellWindow> GtkShell::window(std::string_view label) {
  std::lock_guard lock(windows_mutex_);
  const auto found = windows_.find(label);
  return found == windows_.end() ? nullptr : found->second;
}

}  // namespace kovra_desktop_lib
