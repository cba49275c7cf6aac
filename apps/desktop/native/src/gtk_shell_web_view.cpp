// The windows' web views: their settings, the navigation policy that keeps
// them on the embedded interface, and the kovra: scheme that serves it.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>

#include "gtk_shell_internal.hpp"
#include "kovra_desktop/build_config.hpp"
#include "kovra_desktop/embedded_assets.hpp"
#include "kovra_desktop/page_downloads.hpp"

namespace kovra_desktop_lib::gtk_shell_detail {

namespace {

gboolean on_decide_policy(WebKitWebView* /*view*/, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer /*data*/) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const gchar* uri = webkit_uri_request_get_uri(request);
  // What the page made itself is saved, never shown in place of the page;
  // downloads of anything else are cancelled where they start.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri != nullptr && page_download_allowed(uri)) {
    webkit_policy_decision_download(decision);
    return TRUE;
  }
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

}  // namespace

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
    // Only the main window's page may call commands and save files.
    install_command_bridge(content, shell, view);
    allow_page_downloads(view);
  }
  if (automated) {
    // Without compositing the engine draws only when something on the page
    // changes, and a WebDriver screenshot waits for the next frame drawn: on
    // a still page it would wait for ever. Under automation only, a corner
    // pixel changes by a shade no eye sees a few times a second, so any
    // driver's screenshot is answered within a moment.
    WebKitUserScript* tick = webkit_user_script_new(
        "(() => { const px = document.createElement('div'); px.setAttribute('aria-hidden', 'true');"
        " px.style.cssText = 'position:fixed;right:0;bottom:0;width:1px;height:1px;pointer-events:none;"
        "z-index:2147483647'; document.documentElement.appendChild(px); let odd = false;"
        " setInterval(() => { odd = !odd; px.style.backgroundColor = odd ? 'rgba(0,0,0,0.01)' :"
        " 'rgba(0,0,0,0.02)'; }, 50); })();",
        WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, tick);
    webkit_user_script_unref(tick);
  }
  g_object_unref(content);  // the view keeps it

  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // The interface is flat text, lists and borders: the engine paints what a
  // change touches straight into the window. Accelerated compositing adds a
  // GL pass over the whole view on every frame, which where there is no GPU
  // (a virtual machine, a remote or virtual X display) is software GL: it
  // doubled the cost of a scrolled frame in the long lists (24-33 ms against
  // 16 ms in a history of 100,000 commits) and of a large diff's first
  // frame. "On demand" composites this page all the same, so it is never.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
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

}  // namespace kovra_desktop_lib::gtk_shell_detail
