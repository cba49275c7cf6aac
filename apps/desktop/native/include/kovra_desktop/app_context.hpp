#pragma once
// The static application context, built once at start: version, identifier,
// the window table and the content-security policy of the interface's pages.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kovra_desktop_lib {

inline constexpr std::string_view kAppVersion = "0.1.18";
// Names the per-user data folder and the single-instance bus name.
inline constexpr std::string_view kAppIdentifier = "dev.kovra.Desktop";
inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kSplashWindow = "splashscreen";
// The scheme the embedded interface is served under ("kovra://app/index.html").
inline constexpr std::string_view kAssetScheme = "kovra";

// What the shell draws itself in a window that shows no page: a heading
// over a note, centred on the window's background, in the colours of the
// interface's static pages. It paints as soon as the window maps, without
// waiting for the web engine and a page process to start.
struct NativeContent {
  std::string heading;
  std::string note;
};

struct WindowConfig {
  std::string label;
  std::string page;  // empty when the window shows native content
  std::optional<NativeContent> native_content;
  std::string title;
  int width = 0;
  int height = 0;
  std::optional<std::pair<int, int>> min_size;
  bool centered = false;
  bool create_at_start = false;
  bool visible = true;
  bool focused = true;
  bool user_resizable = true;  // resizable, maximisable, minimisable, closable
  bool decorated = true;
  bool always_on_top = false;
  bool in_task_bar = true;
  // Opaque background shown before the page paints: #161B24.
  double background_red = 0x16 / 255.0;
  double background_green = 0x1B / 255.0;
  double background_blue = 0x24 / 255.0;
};

struct AppContext {
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  std::string content_security_policy;
};

AppContext build_app_context();

// The first entry labelled `label`, copied.
std::optional<WindowConfig> find_window_config(const AppContext& context, std::string_view label);

}  // namespace kovra_desktop_lib
