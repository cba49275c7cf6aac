#pragma once
// Reading git's NUL-separated ("-z") listings.

#include <string>
#include <string_view>
#include <vector>

#include "git_domain/text.hpp"

namespace operation_orchestrator::gitops {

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

// Paths given as bytes, as the exact texts the preview lists.
inline std::vector<std::string> path_texts(std::vector<std::string> paths) {
  for (auto& path : paths) path = git_domain::text::path_to_text(path);
  return paths;
}

}  // namespace operation_orchestrator::gitops
