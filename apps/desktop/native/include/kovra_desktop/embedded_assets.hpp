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

// The inline scripts a page carries, as the policy's hash sources
// ("'sha256-…'" separated by spaces), computed from the built page.
struct PageScriptHashes {
  std::string_view path;
  std::string_view sources;
};

std::span<const PageScriptHashes> embedded_page_script_hashes();

// The policy served with the asset at `path`: `policy` with the hash sources
// of that page's inline scripts added to the directive that governs scripts
// (its script-src, or default-src when it sets none). Other assets get
// `policy` unchanged.
std::string content_security_policy_for(std::string_view policy, std::string_view path,
                                        std::span<const PageScriptHashes> hashes = embedded_page_script_hashes());

// The decompressed body of the asset at `path`, or nothing when no asset has
// that path (or its body cannot be decoded).
std::optional<std::string> load_embedded_asset(std::string_view path);

// What the asset scheme answers for a request path.
struct ServedAsset {
  std::string path;  // the asset whose body is served
  std::string body;
  int status = 200;
};

// The asset at `path`; for a path no asset has, the not-found page
// "/404.html" with status 404. Nothing only when that page is missing too
// (or a body cannot be decoded).
std::optional<ServedAsset> serve_embedded_asset(std::string_view path);

// The MIME type served for a path, by its extension.
std::string_view asset_mime_type(std::string_view path);

}  // namespace kovra_desktop_lib
