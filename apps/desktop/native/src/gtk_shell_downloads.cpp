// Downloads: the main page may save content it made itself to a file the
// user picks in a save dialog; every other download is cancelled as it
// starts.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "gtk_shell_internal.hpp"
#include "kovra_desktop/page_downloads.hpp"

namespace kovra_desktop_lib::gtk_shell_detail {

namespace {

constexpr const char* kPageDownloadsKey = "kovra-page-downloads";
// Set on a download once it failed: the engine sends "finished" after
// "failed" too, and the page is told only once.
constexpr const char* kDownloadFailedKey = "kovra-download-failed";

// Where a WebDriver-driven run saves instead of asking: a dialog of the
// desktop cannot be answered by the driver, so under automation the save
// goes to this absolute path, or is cancelled when none is given.
std::optional<std::string> automated_destination() {
  const char* path = std::getenv("KOVRA_TEST_SAVE_AS");
  if (path == nullptr || !g_path_is_absolute(path)) return std::nullopt;
  return std::string(path);
}

// The path the user chose, or nothing when the dialog was dismissed.
std::optional<std::string> ask_where_to_save(WebKitWebView* view, const std::string& offered) {
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
  GtkFileChooserNative* chooser =
      gtk_file_chooser_native_new("Save", GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr,
                                  GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
  GtkFileChooser* files = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_do_overwrite_confirmation(files, TRUE);
  gtk_file_chooser_set_current_name(files, offered.c_str());
  std::optional<std::string> chosen;
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
    if (gchar* path = gtk_file_chooser_get_filename(files); path != nullptr) {
      chosen = path;
      g_free(path);
    }
  }
  g_object_unref(chooser);
  return chosen;
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  const bool automated = GPOINTER_TO_INT(data) != 0;
  const std::string offered = offered_file_name(suggested != nullptr ? suggested : "").value_or("download");
  std::optional<std::string> path;
  if (automated) {
    path = automated_destination();
  } else if (WebKitWebView* view = webkit_download_get_web_view(download); view != nullptr) {
    path = ask_where_to_save(view, offered);
  }
  if (!path) {
    webkit_download_cancel(download);
    return TRUE;
  }
  gchar* uri = g_filename_to_uri(path->c_str(), nullptr, nullptr);
  if (uri == nullptr) {
    webkit_download_cancel(download);
    return TRUE;
  }
  // The dialog has asked before replacing a file.
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, uri);
  g_free(uri);
  return TRUE;
}

// The destination the download writes to, as a local path ("" when none
// was chosen yet).
std::string destination_path(WebKitDownload* download) {
  const gchar* uri = webkit_download_get_destination(download);
  if (uri == nullptr) return {};
  gchar* path = g_filename_from_uri(uri, nullptr, nullptr);
  if (path == nullptr) return {};
  std::string result(path);
  g_free(path);
  return result;
}

void tell_page(WebKitDownload* download, PageDownloadEnd end, std::string_view message) {
  WebKitWebView* view = webkit_download_get_web_view(download);
  if (view == nullptr) return;
  const std::string payload = page_download_event(end, destination_path(download), message);
  evaluate(view, "window.__KOVRA__&&window.__KOVRA__.event(\"page-download\"," + payload + ")");
}

void on_download_failed(WebKitDownload* download, GError* error, gpointer /*data*/) {
  g_object_set_data(G_OBJECT(download), kDownloadFailedKey, GINT_TO_POINTER(1));
  const bool cancelled = error != nullptr && g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER);
  tell_page(download, cancelled ? PageDownloadEnd::Cancelled : PageDownloadEnd::Failed,
            error != nullptr && error->message != nullptr ? error->message : "");
}

void on_download_finished(WebKitDownload* download, gpointer /*data*/) {
  if (g_object_get_data(G_OBJECT(download), kDownloadFailedKey) != nullptr) return;
  tell_page(download, PageDownloadEnd::Saved, "");
}

void on_download_started(WebKitWebContext* /*context*/, WebKitDownload* download, gpointer data) {
  WebKitWebView* view = webkit_download_get_web_view(download);
  WebKitURIRequest* request = webkit_download_get_request(download);
  const gchar* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  const bool from_page = view != nullptr && g_object_get_data(G_OBJECT(view), kPageDownloadsKey) != nullptr;
  if (!from_page || uri == nullptr || !page_download_allowed(uri)) {
    std::fprintf(stderr, "Tarnwick: refused a download that the interface did not make\n");
    webkit_download_cancel(download);
    return;
  }
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), data);
  g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), nullptr);
}

}  // namespace

void allow_page_downloads(WebKitWebView* view) {
  g_object_set_data(G_OBJECT(view), kPageDownloadsKey, GINT_TO_POINTER(1));
}

void guard_downloads(WebKitWebContext* web_context, bool automated) {
  g_signal_connect(web_context, "download-started", G_CALLBACK(on_download_started), GINT_TO_POINTER(automated ? 1 : 0));
}

}  // namespace kovra_desktop_lib::gtk_shell_detail
