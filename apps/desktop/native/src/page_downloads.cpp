/*
 * Decides which downloads a page may start, cleans the file name it suggests, and builds the JSON
 * text that reports how a download ended.
 */
#include "kovra_desktop/page_downloads.hpp"

#include <algorithm>

#include "git_domain/json.hpp"
#include "git_domain/text.hpp"

namespace kovra_desktop_lib {

bool page_download_allowed(std::string_view uri) {
  return uri.starts_with("blob:kovra://");
}

std::optional<std::string> offered_file_name(std::string_view suggested) {
  const auto slash = suggested.find_last_of("/\\");
  std::string name(slash == std::string_view::npos ? suggested : suggested.substr(slash + 1));
  // Removed before the trim and the dot checks, so a control byte cannot hide a name such as "..".
  // Bytes from 0x80 up stay, which keeps UTF-8 text whole.
  std::erase_if(name, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
  });
  const std::string_view trimmed = git_domain::text::trim(name);
  if (trimmed.empty() || trimmed == "." || trimmed == "..") return std::nullopt;
  const std::string_view kept = trimmed.substr(0, git_domain::text::char_prefix_bytes(trimmed, 120));
  return std::string(kept);
}

std::string page_download_event(PageDownloadEnd end, std::string_view destination, std::string_view message) {
  git_domain::json::Json payload = git_domain::json::Json::object();
  payload["state"] = end == PageDownloadEnd::Saved ? "saved" : end == PageDownloadEnd::Failed ? "failed" : "cancelled";
  const auto slash = destination.find_last_of('/');
  const std::string_view name = slash == std::string_view::npos ? destination : destination.substr(slash + 1);
  // A destination ending in a slash has no last part, so fileName is left out.
  if (!name.empty()) payload["fileName"] = std::string(name);
  if (end == PageDownloadEnd::Failed && !message.empty()) payload["message"] = std::string(message);
  return git_domain::json::dump_compact(payload);
}

}  // namespace kovra_desktop_lib
