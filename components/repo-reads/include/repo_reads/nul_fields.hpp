#pragma once
// Reading git's NUL-separated ("-z") listings.

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "git_domain/text.hpp"

namespace repo_reads {

// The non-empty NUL-separated fields of `bytes`, each decoded as UTF-8 with
// bad sequences replaced: for names shown to the user, not for paths that
// are written back to disk.
inline std::vector<std::string> split_nul_lossy(std::string_view bytes) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const std::size_t nul = bytes.find('\0', pos);
    const std::string_view piece = bytes.substr(pos, nul == std::string_view::npos ? bytes.npos : nul - pos);
    if (!piece.empty()) out.push_back(git_domain::text::utf8_lossy(piece));
    if (nul == std::string_view::npos) break;
    pos = nul + 1;
  }
  return out;
}

// The non-empty NUL-separated fields of `bytes` as they are: paths to
// compare with other paths given as bytes, or to hand back to git.
inline std::vector<std::string> split_nul_bytes(std::string_view bytes) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const std::size_t nul = bytes.find('\0', pos);
    const std::string_view piece = bytes.substr(pos, nul == std::string_view::npos ? bytes.npos : nul - pos);
    if (!piece.empty()) out.emplace_back(piece);
    if (nul == std::string_view::npos) break;
    pos = nul + 1;
  }
  return out;
}

// The non-empty NUL-separated fields of `bytes` as exact path texts
// (git_domain::text::path_to_text): two paths that differ only in bytes that
// are not UTF-8 stay apart, and the text gives the bytes back.
inline std::vector<std::string> split_nul_paths(std::string_view bytes) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const std::size_t nul = bytes.find('\0', pos);
    const std::string_view piece = bytes.substr(pos, nul == std::string_view::npos ? bytes.npos : nul - pos);
    if (!piece.empty()) out.push_back(git_domain::text::path_to_text(piece));
    if (nul == std::string_view::npos) break;
    pos = nul + 1;
  }
  return out;
}

// One name of an "ls-files -z --debug" listing, and whether its entry is
// marked intent-to-add ("git add -N"), which the listing shows only in the
// entry's flags.
struct DebugListedName {
  std::string name;
  bool intent_to_add = false;
};

// The names of an "ls-files -z --debug" listing: each name ends in a NUL and
// is followed by five lines of its entry's cached data, the last one ending
// in "flags: <hex>".
inline std::vector<DebugListedName> split_debug_listing(std::string_view out) {
  constexpr unsigned long kIntentToAddFlag = 0x20000000UL;
  std::vector<DebugListedName> names;
  std::size_t at = 0;
  while (at < out.size()) {
    const std::size_t nul = out.find('\0', at);
    if (nul == std::string_view::npos) break;
    const std::string_view name = out.substr(at, nul - at);
    std::size_t line_end = nul;
    for (int line = 0; line < 5 && line_end != std::string_view::npos; ++line) line_end = out.find('\n', line_end + 1);
    if (line_end == std::string_view::npos) line_end = out.size();
    const std::string_view data = out.substr(nul + 1, line_end - nul - 1);
    unsigned long flags = 0;
    if (const std::size_t f = data.rfind("flags: "); f != std::string_view::npos) {
      flags = std::strtoul(std::string(data.substr(f + 7)).c_str(), nullptr, 16);
    }
    at = line_end + 1;
    if (!name.empty()) names.push_back({std::string(name), (flags & kIntentToAddFlag) != 0});
  }
  return names;
}

// Paths given as bytes, as the exact texts the preview lists.
inline std::vector<std::string> path_texts(std::vector<std::string> paths) {
  for (auto& path : paths) path = git_domain::text::path_to_text(path);
  return paths;
}

}  // namespace repo_reads
