#pragma once
// The external code editors the application can open a file in.

#include <string_view>
#include <vector>

#include "git_domain/git_runtime.hpp"

namespace app_core::editors {

struct SupportedEditor {
  std::string_view id;
  std::string_view name;
  std::string_view program;  // looked up on PATH
};

inline constexpr SupportedEditor kSupportedEditors[] = {
    {"vscode", "Visual Studio Code", "code"},
    {"sublime", "Sublime Text", "subl"},
    {"zed", "Zed", "zed"},
};

// Every supported editor in the fixed order, with whether it is installed.
std::vector<git_domain::EditorInfo> supported_editors();
// The installed ones only (empty when none is found).
std::vector<git_domain::EditorInfo> detect_editors();

}  // namespace app_core::editors
