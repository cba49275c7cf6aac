/*
 * Reports which of the editors in kSupportedEditors can be started from this machine's PATH.
 * supported_editors() searches PATH for each table entry and returns the whole table, in order,
 * with an availability flag. detect_editors() filters that result down to the available ones, so
 * both answers rest on the same search.
 */
#include "app_core/editors.hpp"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace app_core::editors {

namespace {

bool on_path(std::string_view program) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  std::string_view rest(path);
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const auto dir = rest.substr(0, colon);
    if (!dir.empty()) {
      const auto candidate = std::filesystem::path(dir) / program;
      std::error_code ec;
      // Both tests are needed: directories usually carry execute permission too, so access() alone
      // would accept a folder named like the program.
      if (std::filesystem::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return true;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return false;
}

}  // namespace

std::vector<git_domain::EditorInfo> supported_editors() {
  std::vector<git_domain::EditorInfo> out;
  for (const auto& editor : kSupportedEditors) {
    out.push_back({std::string(editor.id), std::string(editor.name), on_path(editor.program)});
  }
  return out;
}

std::vector<git_domain::EditorInfo> detect_editors() {
  std::vector<git_domain::EditorInfo> out;
  for (auto& editor : supported_editors()) {
    if (editor.available) out.push_back(std::move(editor));
  }
  return out;
}

}  // namespace app_core::editors
