#include "kovra_desktop/gtk_shell.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>

#include "git_domain/json.hpp"
#include "git_domain/log.hpp"
#include "kovra_desktop/build_config.hpp"
#include "kovra_desktop/embedded_assets.hpp"
#include "kovra_desktop/startup_trace.hpp"

namespace kovra_desktop_lib {

namespace {

constexpr auto kLoopAnswerTimeout = std::chrono::seconds(5);

// The page side of the command bridge and of event delivery, installed into
// the main window only. Replies and events arrive by the shell evaluating
// `__KOVRA__.reply` and `__KOVRA__.event`.
constexpr const char* kBridgeScript = R"JS(
(() => {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kovra;
  const pending = new Map();
  const listeners = new Map();
  let next = 1;
  const bridge = {
    invoke(cmd, args) {
      return new Promise((resolve, reject) => {
        if (!handler) { reject("the command bridge is unavailable"); return; }
        const id = next++;
        pending.set(id, { resolve, reject });
        handler.postMessage(JSON.stringify({ id, cmd, args: args ?? {} }));
      });
    },
    shell(op, args) {
      return new Promise((resolve, reject) => {
        if (!handler) { reject("the command bridge is unavailable"); return; }
        const id = next++;
        pending.set(id, { resolve, reject });
        handler.postMessage(JSON.stringify({ id, op, args: args ?? {} }));
      });
    },
    reply(id, ok, value) {
      const call = pending.get(id);
      if (!call) return;
      pending.delete(id);
      (ok ? call.resolve : call.reject)(value);
    },
    listen(name, callback) {
      if (!listeners.has(name)) listeners.set(name, new Set());
      listeners.get(name).add(callback);
      return Promise.resolve(() => listeners.get(name).delete(callback));
    },
    event(name, payload) {
      for (const callback of listeners.get(name) ?? []) {
        try { callback({ event: name, payload }); } catch (e) { console.error(e); }
      }
    },
  };
  Object.defineProperty(window, "__KOVRA__", { value: Object.freeze(bridge), writable: false, configurable: false });
})();
)JS";

// Queues a task onto the default main context; always deferred, also when
// called on the loop thread.
void post_to_loop(std::function<void()> task) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(task)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

bool on_loop_thread() { return g_main_context_is_owner(g_main_context_default()) != FALSE; }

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

std::string js_string(std::string_view text) { return git_domain::json::dump_compact(git_domain::json::Json(std::string(text))); }

// How an answer's JSON text is written into the script that delivers it.
// The engine reads a large object literal as program source, which for an
// answer of several megabytes (the status of a hundred thousand changed
// files) costs seconds; the same text as one string handed to JSON.parse is
// read many times faster. Small answers stay literals.
constexpr std::size_t kParsedAnswerFrom = 64 * 1024;
std::string answer_value(const std::string& json) {
  if (json.size() < kParsedAnswerFrom) return json;
  return "JSON.parse(" + js_string(json) + ")";
}

void evaluate(WebKitWebView* view, const std::string& script) {
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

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

class GtkShellWindow final : public ShellWindow, public std::enable_shared_from_this<GtkShellWindow> {
 public:
  GtkShellWindow(std::string label, GtkWidget* window, WebKitWebView* view)
      : label_(std::move(label)), window_(window), view_(view) {}

  std::string label() const override { return label_; }

  // A window with native content has no page to zoom.
  ShellStatus set_zoom(double factor) override {
    return act([=, this] {
      if (view_ != nullptr) webkit_web_view_set_zoom_level(view_, factor);
    });
  }
  ShellStatus show() override { return act([this] { gtk_widget_show(window_); }); }
  ShellStatus unminimize() override { return act([this] { gtk_window_deiconify(GTK_WINDOW(window_)); }); }
  ShellStatus focus() override { return act([this] { gtk_window_present(GTK_WINDOW(window_)); }); }
  ShellStatus close() override { return act([this] { gtk_widget_destroy(window_); }); }

  std::expected<LogicalSize, std::string> inner_size() override {
    using R = std::expected<LogicalSize, std::string>;
    return on_loop<R>(
        [this, self = shared_from_this()]() -> R {
          if (!alive_) return std::unexpected("the window is closed");
          int width = 0;
          int height = 0;
          gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
          return LogicalSize{static_cast<double>(width), static_cast<double>(height)};
        },
        std::unexpected("the event loop did not answer"));
  }

  std::expected<LogicalSize, std::string> outer_size() override {
    using R = std::expected<LogicalSize, std::string>;
    return on_loop<R>(
        [this, self = shared_from_this()]() -> R {
          GdkWindow* gdk = alive_ ? gtk_widget_get_window(window_) : nullptr;
          if (gdk == nullptr) return std::unexpected("the window has no frame yet");
          GdkRectangle frame{};
          gdk_window_get_frame_extents(gdk, &frame);
          return LogicalSize{static_cast<double>(frame.width), static_cast<double>(frame.height)};
        },
        std::unexpected("the event loop did not answer"));
  }

  ShellStatus set_inner_size(LogicalSize size) override {
    return act([=, this] {
      gtk_window_resize(GTK_WINDOW(window_), static_cast<int>(size.width), static_cast<int>(size.height));
    });
  }
  ShellStatus set_position(LogicalPoint p) override {
    return act([=, this] { gtk_window_move(GTK_WINDOW(window_), static_cast<int>(p.x), static_cast<int>(p.y)); });
  }

  std::optional<ScreenInfo> current_screen() override {
    return on_loop<std::optional<ScreenInfo>>(
        [this, self = shared_from_this()]() -> std::optional<ScreenInfo> {
          GdkWindow* gdk = alive_ ? gtk_widget_get_window(window_) : nullptr;
          if (gdk == nullptr) return std::nullopt;
          return screen_of(gdk_display_get_monitor_at_window(gdk_window_get_display(gdk), gdk));
        },
        std::nullopt);
  }

  std::optional<ScreenInfo> primary_screen() override {
    return on_loop<std::optional<ScreenInfo>>(
        [] {
          GdkDisplay* display = gdk_display_get_default();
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

  // Event loop only.
  [[nodiscard]] WebKitWebView* view() const { return alive_ ? view_ : nullptr; }
  [[nodiscard]] GtkWidget* widget() const { return alive_ ? window_ : nullptr; }
  void mark_destroyed() { alive_ = false; }

 private:
  // A task that outlives a timed-out wait keeps the window object alive.
  ShellStatus act(std::function<void()> f) {
    return on_loop<ShellStatus>(
        [this, self = shared_from_this(), f = std::move(f)]() -> ShellStatus {
          if (!alive_) return std::unexpected("the window " + label_ + " is closed");
          f();
          return {};
        },
        std::unexpected("the event loop did not answer"));
  }

  std::string label_;
  GtkWidget* window_;
  WebKitWebView* view_;
  bool alive_ = true;  // touched on the event loop only
};

namespace {

struct WindowSignals {
  GtkShell* shell;
  std::string label;
  std::function<void()> on_focus;
};

// A reply channel back to one web view; the view may be gone by then.
struct ViewRef {
  GWeakRef ref;
  explicit ViewRef(WebKitWebView* view) { g_weak_ref_init(&ref, view); }
  ~ViewRef() { g_weak_ref_clear(&ref); }
  ViewRef(const ViewRef&) = delete;
  ViewRef& operator=(const ViewRef&) = delete;
};

// Each view counts the documents it has committed. A call's answer is
// delivered only to the document that made the call: the page's bridge
// numbers its calls from 1 again after a reload, so an answer for the
// previous document would otherwise settle an unrelated call of the new one.
constexpr const char* kPageLoadKey = "kovra-page-load";

std::uint64_t page_load(WebKitWebView* view) {
  return reinterpret_cast<std::uintptr_t>(g_object_get_data(G_OBJECT(view), kPageLoadKey));
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  const std::string_view label = static_cast<const char*>(data);
  if (event == WEBKIT_LOAD_FINISHED) startup_milestone(std::string(label) + "-page-loaded");
  if (event != WEBKIT_LOAD_COMMITTED) return;
  startup_milestone(std::string(label) + "-page-committed");
  g_object_set_data(G_OBJECT(view), kPageLoadKey, reinterpret_cast<gpointer>(static_cast<std::uintptr_t>(page_load(view) + 1)));
}

// The page asks to be consulted before its window closes while it holds
// work the user would lose (an operation running, a draft not saved). The
// request belongs to the page load that made it, so a reloaded page starts
// unguarded and can never leave the window impossible to close.
constexpr const char* kCloseGuardKey = "kovra-close-guard";

void set_close_guard(WebKitWebView* view, bool guarded) {
  const std::uintptr_t mark = guarded ? page_load(view) + 1 : 0;
  g_object_set_data(G_OBJECT(view), kCloseGuardKey, reinterpret_cast<gpointer>(mark));
}

bool close_guarded(WebKitWebView* view) {
  const auto mark = reinterpret_cast<std::uintptr_t>(g_object_get_data(G_OBJECT(view), kCloseGuardKey));
  return mark != 0 && mark == page_load(view) + 1;
}

// Hands a close or quit over to a guarded page, which asks the user and
// answers with "app.quit" or "window.close". False when the page holds no
// guard and the caller should go ahead.
bool ask_page_before_closing(WebKitWebView* view, std::string_view action) {
  if (view == nullptr || !close_guarded(view)) return false;
  const std::string script = "window.__KOVRA__&&window.__KOVRA__.event(\"close-requested\",{\"action\":" +
                             js_string(action) + "})";
  evaluate(view, script);
  return true;
}

bool is_own_page(WebKitWebView* view) {
  const gchar* uri = webkit_web_view_get_uri(view);
  return uri != nullptr && std::string_view(uri).starts_with("kovra://");
}

// The few shell operations the main window's page may use besides the
// commands: the application version, the file dialog, dragging the window by
// the page's own title area and toggling its maximisation. Event listening
// lives in the page's bridge. Anything else is refused.
void run_shell_operation(GtkShell& shell, WebKitWebView* view, const std::string& op, const nlohmann::json& args,
                         std::function<void(Answer)> reply) {
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
  GtkWindow* window = GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr;
  if (op == "app.version") {
    reply(Answer::ok(js_string(shell.context().version)));
  } else if (op == "window.toggleMaximize" && window != nullptr) {
    if (gtk_window_is_maximized(window)) {
      gtk_window_unmaximize(window);
    } else {
      gtk_window_maximize(window);
    }
    reply(Answer::null());
  } else if (op == "window.startDragging" && window != nullptr) {
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(toplevel));
    GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer == nullptr) {
      reply(Answer::plain_failure("no pointer to drag the window with"));
      return;
    }
    int x = 0;
    int y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(window, 1, x, y, GDK_CURRENT_TIME);
    reply(Answer::null());
  } else if (op == "app.guardClose") {
    set_close_guard(view, args.contains("guarded") && args["guarded"].is_boolean() && args["guarded"].get<bool>());
    reply(Answer::null());
  } else if (op == "app.quit") {
    // The user confirmed on the page; nothing asks again.
    set_close_guard(view, false);
    reply(Answer::null());
    shell.exit(0);
  } else if (op == "window.close" && window != nullptr) {
    set_close_guard(view, false);
    reply(Answer::null());
    gtk_window_close(window);
  } else if (op == "dialog.open") {
    const bool directory = args.value("directory", false);
    const std::string title = args.contains("title") && args["title"].is_string() ? args["title"].get<std::string>()
                                                                                   : std::string("Open");
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        title.c_str(), window, directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
        nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    auto* pending = new std::function<void(Answer)>(std::move(reply));
    g_signal_connect_data(
        dialog, "response",
        G_CALLBACK(+[](GtkNativeDialog* native, gint response, gpointer data) {
          auto* answer = static_cast<std::function<void(Answer)>*>(data);
          std::string chosen = "null";
          if (response == GTK_RESPONSE_ACCEPT) {
            gchar* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(native));
            if (path != nullptr) chosen = js_string(path);
            g_free(path);
          }
          (*answer)(Answer::ok(chosen));
          g_object_unref(native);
        }),
        pending, +[](gpointer data, GClosure*) { delete static_cast<std::function<void(Answer)>*>(data); },
        static_cast<GConnectFlags>(0));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  } else {
    reply(Answer::plain_failure("shell operation " + op + " is not permitted"));
  }
}

void on_script_message(WebKitUserContentManager* /*manager*/, WebKitJavascriptResult* result, gpointer data) {
  auto* signals = static_cast<std::pair<GtkShell*, WebKitWebView*>*>(data);
  WebKitWebView* view = signals->second;
  // Only the interface served by the shell may call commands.
  if (!is_own_page(view)) return;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  gchar* text = jsc_value_to_string(value);
  const std::string message(text != nullptr ? text : "");
  g_free(text);
  const auto parsed = nlohmann::json::parse(message, nullptr, false);
  if (!parsed.is_object() || !parsed.contains("id") || !parsed["id"].is_number_unsigned()) return;
  const std::uint64_t id = parsed["id"].get<std::uint64_t>();
  auto target = std::make_shared<ViewRef>(view);
  const std::uint64_t load = page_load(view);
  auto reply = [target, id, load](Answer answer) {
    const std::string script = "window.__KOVRA__&&window.__KOVRA__.reply(" + std::to_string(id) + "," +
                               (answer.success ? "true" : "false") + "," + answer_value(answer.json) + ")";
    post_to_loop([target, script, load] {
      gpointer object = g_weak_ref_get(&target->ref);
      if (object == nullptr) return;
      // The calling document is gone (reloaded or navigated): drop the answer.
      if (page_load(WEBKIT_WEB_VIEW(object)) == load) evaluate(WEBKIT_WEB_VIEW(object), script);
      g_object_unref(object);
    });
  };
  const nlohmann::json args = parsed.contains("args") && parsed["args"].is_object() ? parsed["args"]
                                                                                     : nlohmann::json::object();
  if (parsed.contains("op") && parsed["op"].is_string()) {
    run_shell_operation(*signals->first, view, parsed["op"].get<std::string>(), args, std::move(reply));
    return;
  }
  if (!parsed.contains("cmd") || !parsed["cmd"].is_string()) return;
  CommandCall call;
  call.name = parsed["cmd"].get<std::string>();
  call.args_json = args.dump();
  call.reply = std::move(reply);
  signals->first->hooks_command(std::move(call));
}

gboolean on_decide_policy(WebKitWebView* /*view*/, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer /*data*/) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const gchar* uri = webkit_uri_request_get_uri(request);
  // The windows show the embedded interface only; other addresses open in
  // the browser through the link commands, never inside the application.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri != nullptr &&
      std::string_view(uri).starts_with("kovra://")) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  const auto* shell = static_cast<GtkShell*>(data);
  const gchar* raw_path = webkit_uri_scheme_request_get_path(request);
  const std::string path = raw_path != nullptr && *raw_path != '\0' ? raw_path : "/";
  auto served = serve_embedded_asset(path);
  if (!served) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no embedded asset at %s", path.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const std::string* body = &served->body;
  GBytes* bytes = g_bytes_new(body->data(), body->size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body->size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(served->status),
                                        served->status == 404 ? "Not Found" : nullptr);
  const std::string mime(asset_mime_type(served->path));
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Headers given this way replace the content type set above.
  soup_message_headers_set_content_type(headers, mime.c_str(), nullptr);
  const std::string policy = content_security_policy_for(shell->context().content_security_policy, served->path);
  soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// The window's web view with the command bridge installed when it is the
// main window's; null when the engine refuses to create one.
WebKitWebView* make_web_view(GtkShell* shell, bool automated, bool is_main, const WindowConfig& config) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitWebView* view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, "is-controlled-by-automation",
                                   automated ? TRUE : FALSE, nullptr));
  if (view == nullptr) {
    g_object_unref(content);
    return nullptr;
  }
  if (is_main) {
    // Only the main window's page may call commands.
    auto* target = new std::pair<GtkShell*, WebKitWebView*>(shell, view);
    g_signal_connect_data(content, "script-message-received::kovra", G_CALLBACK(on_script_message), target,
                          +[](gpointer data, GClosure*) { delete static_cast<std::pair<GtkShell*, WebKitWebView*>*>(data); },
                          static_cast<GConnectFlags>(0));
    webkit_user_content_manager_register_script_message_handler(content, "kovra");
    WebKitUserScript* script =
        webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  g_object_unref(content);  // the view keeps it

  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // The program's own tests read the pages' console on standard output.
  if (const char* report = std::getenv("KOVRA_TEST_REPORT"); report != nullptr && std::string_view(report) == "1") {
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  }
  const GdkRGBA background{config.background_red, config.background_green, config.background_blue, 1.0};
  webkit_web_view_set_background_color(view, &background);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect_data(view, "load-changed", G_CALLBACK(on_load_changed), g_strdup(config.label.c_str()),
                        +[](gpointer data, GClosure*) { g_free(data); }, static_cast<GConnectFlags>(0));
  if (!build_config::developer_build) {
    // Returning TRUE shows no menu at all.
    g_signal_connect(view, "context-menu",
                     G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer)
                                    -> gboolean { return TRUE; }),
                     nullptr);
  }

  return view;
}

// The CSS of windows with native content, installed once for the screen.
// The colours and sizes are those of the interface's static pages.
void install_native_content_style() {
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
  g_object_unref(provider);
}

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
  gtk_widget_show_all(box);
  return box;
}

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

void on_menu_activate(GSimpleAction* /*action*/, GVariant* parameter, gpointer data) {
  if (parameter == nullptr) return;
  static_cast<GtkShell*>(data)->on_menu_action(g_variant_get_string(parameter, nullptr));
}

void append_entries(GMenu* menu, const std::vector<MenuEntry>& entries);

GMenu* section_of(const std::vector<MenuEntry>& entries, std::size_t& index) {
  GMenu* section = g_menu_new();
  for (; index < entries.size(); ++index) {
    const MenuEntry& entry = entries[index];
    if (std::holds_alternative<MenuSeparator>(entry)) break;
    if (const auto* item = std::get_if<MenuItem>(&entry)) {
      GMenuItem* menu_item = g_menu_item_new(item->text.c_str(), nullptr);
      g_menu_item_set_action_and_target_value(menu_item, "app.menu", g_variant_new_string(item->id.c_str()));
      g_menu_append_item(section, menu_item);
      g_object_unref(menu_item);
    } else if (const auto* submenu = std::get_if<Submenu>(&entry)) {
      GMenu* child = g_menu_new();
      append_entries(child, submenu->entries);
      g_menu_append_submenu(section, submenu->text.c_str(), G_MENU_MODEL(child));
      g_object_unref(child);
    }
  }
  return section;
}

void append_entries(GMenu* menu, const std::vector<MenuEntry>& entries) {
  std::size_t index = 0;
  while (index <= entries.size()) {
    GMenu* section = section_of(entries, index);
    g_menu_append_section(menu, nullptr, G_MENU_MODEL(section));
    g_object_unref(section);
    ++index;  // past the separator
    if (index > entries.size()) break;
  }
}

void set_accelerators(GtkApplication* app, const std::vector<MenuEntry>& entries) {
  for (const MenuEntry& entry : entries) {
    if (const auto* item = std::get_if<MenuItem>(&entry); item != nullptr && !item->accelerator.empty()) {
      const std::string action = "app.menu('" + item->id + "')";
      const gchar* accels[] = {item->accelerator.c_str(), nullptr};
      gtk_application_set_accels_for_action(app, action.c_str(), accels);
    } else if (const auto* submenu = std::get_if<Submenu>(&entry)) {
      set_accelerators(app, submenu->entries);
    }
  }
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
  for (int i = 1; i < argc; ++i) {
    if (argv[i] != nullptr && std::string_view(argv[i]) == kAutomationFlag) automation_ = true;
  }
  if (automation_ && !build_config::automation_allowed) {
    // A driven window answers every command of the page to whoever drives
    // it; a program people use refuses to be driven at all.
    std::fprintf(stderr, "kovra: %s is refused: this build does not accept automation\n",
                 std::string(kAutomationFlag).c_str());
    return 2;
  }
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
  webkit_web_context_register_uri_scheme(web_context, std::string(kAssetScheme).c_str(), serve_asset, this, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(web_context),
                                                        std::string(kAssetScheme).c_str());
  if (automation_) {
    // Only a WebDriver service starts the program with this flag; it then
    // drives the main window's page, which is created controlled by
    // automation.
    webkit_web_context_set_automation_allowed(web_context, TRUE);
    g_signal_connect(web_context, "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
                       auto* shell = static_cast<GtkShell*>(data);
                       WebKitApplicationInfo* info = webkit_application_info_new();
                       webkit_application_info_set_name(info, "kovra");
                       webkit_automation_session_set_application_info(session, info);
                       webkit_application_info_unref(info);
                       g_signal_connect(session, "create-web-view",
                                        G_CALLBACK(+[](WebKitAutomationSession*, gpointer shell_data) -> WebKitWebView* {
                                          return static_cast<WebKitWebView*>(
                                              static_cast<GtkShell*>(shell_data)->automation_web_view());
                                        }),
                                        shell);
                     }),
                     this);
  }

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

void GtkShell::install_menu() {
  if (!hooks_.menu) return;
  auto menu = hooks_.menu();
  if (!menu) {
    std::fprintf(stderr, "error while running Tarnwick: %s\n", menu.error().c_str());
    exit(1);
    return;
  }
  GSimpleAction* action = g_simple_action_new("menu", G_VARIANT_TYPE_STRING);
  g_signal_connect(action, "activate", G_CALLBACK(on_menu_activate), this);
  g_action_map_add_action(G_ACTION_MAP(app_), G_ACTION(action));
  g_object_unref(action);

  GMenu* bar = g_menu_new();
  for (const MenuEntry& entry : menu->entries) {
    if (const auto* submenu = std::get_if<Submenu>(&entry)) {
      GMenu* child = g_menu_new();
      append_entries(child, submenu->entries);
      g_menu_append_submenu(bar, submenu->text.c_str(), G_MENU_MODEL(child));
      g_object_unref(child);
    }
  }
  gtk_application_set_menubar(GTK_APPLICATION(app_), G_MENU_MODEL(bar));
  g_object_unref(bar);
  set_accelerators(GTK_APPLICATION(app_), menu->entries);
}

void GtkShell::on_menu_action(const std::string& id) {
  if (!id.starts_with("shell:")) {
    if (hooks_.menu_event) hooks_.menu_event(id);
    return;
  }
  GtkWindow* active = gtk_application_get_active_window(GTK_APPLICATION(app_));
  WebKitWebView* view = nullptr;
  if (active != nullptr) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(active));
    if (child != nullptr && WEBKIT_IS_WEB_VIEW(child)) view = WEBKIT_WEB_VIEW(child);
  }
  static const std::map<std::string, const char*, std::less<>> editing{
      {"shell:undo", WEBKIT_EDITING_COMMAND_UNDO}, {"shell:redo", WEBKIT_EDITING_COMMAND_REDO},
      {"shell:cut", WEBKIT_EDITING_COMMAND_CUT},   {"shell:copy", WEBKIT_EDITING_COMMAND_COPY},
      {"shell:paste", WEBKIT_EDITING_COMMAND_PASTE}, {"shell:select-all", WEBKIT_EDITING_COMMAND_SELECT_ALL}};
  WebKitWebView* main_view = nullptr;
  {
    std::lock_guard lock(windows_mutex_);
    if (const auto found = windows_.find(kMainWindow); found != windows_.end()) {
      main_view = found->second->view();
    }
  }
  if (id == "shell:quit") {
    if (!ask_page_before_closing(main_view, "quit")) exit(0);
  } else if (const auto found = editing.find(id); found != editing.end()) {
    if (view != nullptr) webkit_web_view_execute_editing_command(view, found->second);
  } else if (id == "shell:minimize" && active != nullptr) {
    gtk_window_iconify(active);
  } else if (id == "shell:maximize" && active != nullptr) {
    if (gtk_window_is_maximized(active)) {
      gtk_window_unmaximize(active);
    } else {
      gtk_window_maximize(active);
    }
  } else if (id == "shell:close-window" && active != nullptr) {
    if (view == nullptr || view != main_view || !ask_page_before_closing(view, "close-window")) gtk_window_close(active);
  } else if (id == "shell:about") {
    gtk_show_about_dialog(active, "program-name", "Tarnwick", "version", context_.version.c_str(), nullptr);
  }
}

ShellStatus GtkShell::create_window(const WindowConfig& config, std::function<void()> on_focus) {
  if (!on_loop_thread()) return std::unexpected("windows are created on the event loop only");
  GtkApplication* app = GTK_APPLICATION(app_);
  const bool is_main = config.label == kMainWindow;
  GtkWidget* window = is_main ? gtk_application_window_new(app) : gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (window == nullptr) return std::unexpected("the window could not be created");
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
      gtk_widget_destroy(window);
      return std::unexpected("the web view could not be created");
    }
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));
  }

  if (is_main && view != nullptr) {
    // The window manager's close button goes through the page's guard too.
    g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                       return ask_page_before_closing(WEBKIT_WEB_VIEW(data), "close-window") ? TRUE : FALSE;
                     }),
                     view);
  }

  auto* signals = new WindowSignals{this, config.label, std::move(on_focus)};
  g_signal_connect_data(
      window, "focus-in-event",
      G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
        auto* s = static_cast<WindowSignals*>(data);
        if (s->on_focus) s->on_focus();
        return FALSE;
      }),
      signals, nullptr, static_cast<GConnectFlags>(0));
  g_signal_connect_data(
      window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
        auto* s = static_cast<WindowSignals*>(data);
        s->shell->on_window_destroyed(s->label);
      }),
      signals, +[](gpointer data, GClosure*) { delete static_cast<WindowSignals*>(data); },
      static_cast<GConnectFlags>(0));

  auto handle = std::make_shared<GtkShellWindow>(config.label, window, view);
  {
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

void* GtkShell::automation_web_view() {
  // The driver may ask before the set-up step's queued task has created the
  // main window; let the loop run that task, for a bounded time.
  const gint64 deadline = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
  for (;;) {
    std::shared_ptr<GtkShellWindow> main;
    {
      std::lock_guard lock(windows_mutex_);
      if (const auto found = windows_.find(kMainWindow); found != windows_.end()) main = found->second;
    }
    if (main && main->view() != nullptr) return main->view();
    if (g_get_monotonic_time() > deadline) return nullptr;
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(10'000);
  }
}

void GtkShell::on_window_destroyed(const std::string& label) {
  std::lock_guard lock(windows_mutex_);
  if (const auto found = windows_.find(label); found != windows_.end()) {
    found->second->mark_destroyed();
    windows_.erase(found);
  }
}

std::shared_ptr<ShellWindow> GtkShell::window(std::string_view label) {
  std::lock_guard lock(windows_mutex_);
  const auto found = windows_.find(label);
  return found == windows_.end() ? nullptr : found->second;
}

ShellStatus GtkShell::emit_all(std::string_view event, std::string payload_json) {
  return emit_to("", event, std::move(payload_json));
}

ShellStatus GtkShell::emit_to(std::string_view label, std::string_view event, std::string payload_json) {
  if (!loop_running_) return std::unexpected("the event loop is not running");
  if (!nlohmann::json::accept(payload_json)) return std::unexpected("the payload is not JSON");
  const std::string script =
      "window.__KOVRA__&&window.__KOVRA__.event(" + js_string(event) + "," + payload_json + ")";
  post_to_loop([this, target = std::string(label), script] {
    std::vector<std::shared_ptr<GtkShellWindow>> windows;
    {
      std::lock_guard lock(windows_mutex_);
      for (const auto& [name, window] : windows_) {
        if (target.empty() || name == target) windows.push_back(window);
      }
    }
    for (const auto& window : windows) {
      if (WebKitWebView* view = window->view()) evaluate(view, script);
    }
  });
  return {};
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
