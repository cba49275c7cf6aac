/*
 * Serves the interface's files from a table built into the program, and derives the headers that
 * go with them. A request is matched by exact path and decompressed anew on each call, with the
 * 404 page as fallback. The policy and media type helpers depend only on their arguments and the
 * path, so they can be called in any order.
 */
#include "kovra_desktop/embedded_assets.hpp"

#include <brotli/decode.h>

#include <array>
#include <cstdint>
#include <utility>

namespace kovra_desktop_lib {

// Returns nothing both for an unknown path and for data that does not decode completely.
std::optional<std::string> load_embedded_asset(std::string_view path) {
  for (const EmbeddedAsset& asset : embedded_asset_table()) {
    if (asset.path != path) continue;
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (state == nullptr) return std::nullopt;
    std::string body;
    std::array<std::uint8_t, 16384> chunk{};
    std::size_t available_in = asset.size;
    const std::uint8_t* next_in = asset.data;
    // Starts as "needs more output" so that the loop runs at least once.
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
      std::size_t available_out = chunk.size();
      std::uint8_t* next_out = chunk.data();
      result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
      // Only the filled part of the chunk is kept: with 9152 bytes left free, 16384 - 9152 = 7232
      // are appended. The whole input was given up front, so a request for more input means
      // truncated data and ends the loop as a failure.
      body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - available_out);
    }
    BrotliDecoderDestroyInstance(state);
    if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
    return body;
  }
  return std::nullopt;
}

// The returned path names the content actually served, "/404.html" for a miss, so a type derived
// from it fits the body.
std::optional<ServedAsset> serve_embedded_asset(std::string_view path) {
  if (auto body = load_embedded_asset(path)) return ServedAsset{std::string(path), std::move(*body), 200};
  constexpr std::string_view kNotFoundPage = "/404.html";
  if (auto body = load_embedded_asset(kNotFoundPage)) return ServedAsset{std::string(kNotFoundPage), std::move(*body), 404};
  return std::nullopt;
}

// Adds a page's script hashes to its policy. For "default-src 'self'; img-src data:" the directive
// starts at 0 and ends at 18, so the hashes land before the semicolon. A page without hashes, or a
// policy with neither directive, gets the policy unchanged.
std::string content_security_policy_for(std::string_view policy, std::string_view path,
                                        std::span<const PageScriptHashes> hashes) {
  std::string result(policy);
  for (const PageScriptHashes& page : hashes) {
    if (page.path != path || page.sources.empty()) continue;
    // A script-src replaces default-src for scripts: the hashes go where the
    // engine looks for them.
    const auto find_directive = [&result](std::string_view directive) -> std::size_t {
      return result.starts_with(directive) ? 0 : result.find("; " + std::string(directive));
    };
    std::size_t at = find_directive("script-src ");
    if (at == std::string::npos) at = find_directive("default-src ");
    if (at == std::string::npos) break;
    // A match past the start includes the "; " separator; skipping it keeps the next search from
    // stopping at that same semicolon.
    const std::size_t start = at == 0 ? 0 : at + 2;
    std::size_t end = result.find(';', start);
    if (end == std::string::npos) end = result.size();
    result.insert(end, " " + std::string(page.sources));
    break;
  }
  return result;
}

// Judged by the ending alone: "/app.js.map" matches nothing and gets the generic binary type.
std::string_view asset_mime_type(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> types{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".css", "text/css"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".json", "application/json"},
      {".woff2", "font/woff2"},
      {".ico", "image/x-icon"},
  }};
  for (const auto& [extension, type] : types) {
    if (path.size() >= extension.size() && path.ends_with(extension)) return type;
  }
  return "application/octet-stream";
}

}  // namespace kovra_desktop_lib
