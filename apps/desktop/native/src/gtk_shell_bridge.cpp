// The command bridge between the main window's page and the shell: the
// page's side of it, the messages it posts, the shell operations it may use,
// the page-load count that keeps answers with the document that asked, the
// close guard, and event delivery to every page.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <memory>

#include "gtk_shell_internal.hpp"
#include "kovra_desktop/startup_trace.hpp"

namespace kovra_desktop_lib {

namespace gtk_shell_detail {

namespace {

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

}  // namespace

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  const std::string_view label = static_cast<const char*>(data);
  if (event == WEBKIT_LOAD_FINISHED) startup_milestone(std::string(label) + "-page-loaded");
  if (event != WEBKIT_LOAD_COMMITTED) return;
  startup_milestone(std::string(label) + "-page-committed");
  g_object_set_data(G_OBJECT(view), kPageLoadKey, reinterpret_cast<gpointer>(static_cast<std::uintptr_t>(page_load(view) + 1)));
}

namespace {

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

}  // namespace

bool ask_page_before_closing(WebKitWebView* view, std::string_view action) {
  if (view == nullptr || !close_guarded(view)) return false;
  const std::string script = "window.__KOVRA__&&window.__KOVRA__.event(\"close-requested\",{\"action\":" +
                             js_string(action) + "})";
  evaluate(view, script);
  return true;
}

namespace {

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

// How an answer reaches the page. A small one is written into the script
// that delivers it as a literal. A large one (the status of a hundred
// thousand changed files, the refs of a hundred thousand branches) goes as
// a string argument of the delivering function, which JSON.parse reads:
// written into the script, its text would be escaped a second time here and
// then read by the engine as program source, both of which cost more than
// the parse itself.
constexpr std::size_t kArgumentAnswerFrom = 64 * 1024;

struct Delivery {
  // The script, or with `args` the body of the function that delivers it.
  std::string script;
  // A large answer in UTF-8 (every answer the JSON layer writes): its text.
  GVariant* args = nullptr;
  Delivery() = default;
  Delivery(const Delivery&) = delete;
  Delivery& operator=(const Delivery&) = delete;
  ~Delivery() {
    if (args != nullptr) g_variant_unref(args);
  }
};

std::shared_ptr<Delivery> delivery_of(std::uint64_t id, const Answer& answer) {
  auto delivery = std::make_shared<Delivery>();
  const std::string& json = answer.json;
  const std::string call =
      "window.__KOVRA__&&window.__KOVRA__.reply(" + std::to_string(id) + "," + (answer.success ? "true" : "false") + ",";
  // A GVariant string must be UTF-8, which every answer written by the JSON
  // layer is; anything else keeps the literal form.
  if (json.size() >= kArgumentAnswerFrom && g_utf8_validate(json.data(), static_cast<gssize>(json.size()), nullptr)) {
    GVariantDict dict;
    g_variant_dict_init(&dict, nullptr);
    g_variant_dict_insert_value(&dict, "text", g_variant_new_take_string(g_strndup(json.data(), json.size())));
    delivery->args = g_variant_ref_sink(g_variant_dict_end(&dict));
    delivery->script = call + "JSON.parse(text))";
    return delivery;
  }
  const std::string value = json.size() < kArgumentAnswerFrom ? json : "JSON.parse(" + js_string(json) + ")";
  delivery->script = call + value + ")";
  return delivery;
}

void deliver(WebKitWebView* view, const Delivery& delivery) {
  if (delivery.args == nullptr) {
    evaluate(view, delivery.script);
    return;
  }
  webkit_web_view_call_async_javascript_function(view, delivery.script.c_str(), -1, delivery.args, nullptr, nullptr, nullptr,
                                                 nullptr, nullptr);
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
    post_to_loop([target, delivery = delivery_of(id, answer), load] {
      gpointer object = g_weak_ref_get(&target->ref);
      if (object == nullptr) return;
      // The calling document is gone (reloaded or navigated): drop the answer.
      if (page_load(WEBKIT_WEB_VIEW(object)) == load) deliver(WEBKIT_WEB_VIEW(object), *delivery);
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

}  // namespace

void install_command_bridge(WebKitUserContentManager* content, GtkShell* shell, WebKitWebView* view) {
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

}  // namespace gtk_shell_detail

using gtk_shell_detail::evaluate;
using gtk_shell_detail::js_string;
using gtk_shell_detail::post_to_loop;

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

}  // namespace kovra_desktop_lib
