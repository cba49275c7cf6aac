#include "kovra_desktop/rendering.hpp"

#include <string>
#include <system_error>

namespace kovra_desktop_lib {

namespace {

// Whether `folder` holds an entry whose name begins with `prefix`.
bool holds(const std::filesystem::path& folder, std::string_view prefix) {
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (it->path().filename().string().starts_with(prefix)) return true;
  }
  return false;
}

}  // namespace

Compositing compositing_for(const std::filesystem::path& devices) {
  // Render and display nodes of any kernel graphics driver, and the nodes
  // of the one common driver that may come without them.
  const bool device = holds(devices / "dri", "renderD") || holds(devices / "dri", "card") || holds(devices, "nvidia");
  return device ? Compositing::Accelerated : Compositing::Painted;
}

}  // namespace kovra_desktop_lib
