// Automation: a WebDriver service that started the program with the
// automation flag drives the main window's page.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "gtk_shell_internal.hpp"

namespace kovra_desktop_lib {

namespace gtk_shell_detail {

void allow_automation(WebKitWebContext* web_context, GtkShell* owner) {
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
                   owner);
}

}  // namespace gtk_shell_detail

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

}  // namespace kovra_desktop_lib
