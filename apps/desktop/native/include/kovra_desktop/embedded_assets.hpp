#pragma once
// The web interface compiled into the program: one Brotli-compressed body
// per file, keyed by its absolute path ("/index.html").

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kovra_desktop_lib {

struct EmbeddedAsset {
  std::string_view path;
  const unsigned char* data;
  std::size_t size;
};

std::span<const EmbeddedAsset> embedded_asset_table();

// The decompressed body of the asset at `path`, or nothing when no asset has
// that path (or its body cannot be decoded).
std::optional<std::string> load_embedded_asset(std::string_view path);

// The MIME type served for a path, by its extension.
std::string_view asset_mime_type(std::string_view path);

}  // namespace kovra_desktop_lib
