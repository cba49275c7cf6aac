#include "kovra_desktop/app_context.hpp"

namespace kovra_desktop_lib {

AppContext build_app_context() {
  AppContext context;
  context.version = std::string(kAppVersion);
  context.identifier = std::string(kAppIdentifier);

  WindowConfig main;
  main.label = std::string(kMainWindow);
  main.page = "index.html";
  main.title = "Tarnwick";
  main.width = 1440;
  main.height = 900;
  main.min_size = std::pair{760, 560};
  main.create_at_start = false;  // created hidden by the set-up step
  main.visible = false;
  context.windows.push_back(main);

  WindowConfig splash;
  splash.label = std::string(kSplashWindow);
  // The splash is drawn by the shell: it is on screen within a few frames of
  // the start, while the web engine needs some tenths of a second to show a
  // page. The texts are those of the page "splash.html".
  splash.native_content = NativeContent{.heading = "Tarnwick", .note = "Starting…"};
  splash.title = "Tarnwick";
  splash.width = 520;
  splash.height = 320;
  splash.centered = true;
  splash.create_at_start = true;
  splash.visible = true;
  splash.user_resizable = false;
  splash.decorated = false;
  splash.always_on_top = true;
  splash.in_task_bar = false;
  context.windows.push_back(splash);

  // The pages talk to the native side through the web view's message
  // handler, not over the network, so 'self' (the kovra: scheme) is the only
  // origin any directive needs. Scripts come from the embedded files only
  // (no inline code, no eval); the pages embed no frames and start no
  // workers, so content that slips into a page can neither run nor open
  // another document inside it.
  context.content_security_policy =
      "default-src 'self'; script-src 'self'; base-uri 'self'; connect-src 'self'; font-src 'self' data:; "
      "form-action 'none'; frame-ancestors 'none'; frame-src 'none'; child-src 'none'; worker-src 'none'; "
      "img-src 'self' blob: data:; media-src 'self' blob:; object-src 'none'; style-src 'self' 'unsafe-inline'";
  return context;
}

std::optional<WindowConfig> find_window_config(const AppContext& context, std::string_view label) {
  for (const WindowConfig& window : context.windows) {
    if (window.label == label) return window;
  }
  return std::nullopt;
}

}  // namespace kovra_desktop_lib
