#pragma once
// How the windows' web views draw: composited on the graphics device, or
// painted by the engine directly when the machine has no graphics device.

#include <filesystem>

namespace kovra_desktop_lib {

enum class Compositing {
  // Layers composited with the graphics device (the engine's default).
  Accelerated,
  // No layers: the engine paints the page itself.
  Painted,
};

// Without a graphics device (a virtual machine, a remote or virtual X
// server) "accelerated" compositing runs on a software rasterizer, which
// makes every scrolled frame cost two to three times what the engine's own
// painting costs. A machine with any graphics device keeps acceleration.
// `devices` is where the device nodes live ("/dev").
[[nodiscard]] Compositing compositing_for(const std::filesystem::path& devices);

}  // namespace kovra_desktop_lib
