#pragma once
// app_core::editors: the supported code editors, found as application
// bundles in the "Applications" folders and started with the system's open
// command. Where no such folders exist (a Linux desktop) no editor is found
// and the editor actions explain that.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "git_domain/git_runtime.hpp"
#include "git_domain/kvr_error.hpp"
#include "git_domain/result.hpp"

namespace app_core::editors {

struct SupportedEditor {
  std::string_view id;
  std::string_view name;
  std::string_view bundle;  // the application bundle's folder name
};

// In the order they are preferred.
inline constexpr SupportedEditor kSupportedEditors[] = {
    {"vscode", "Visual Studio Code", "Visual Studio Code.app"},
    {"cursor", "Cursor", "Cursor.app"},
    {"zed", "Zed", "Zed.app"},
};

inline constexpr std::string_view kOpenCommand = "/usr/bin/open";

// A detected editor.
struct EditorTarget {
  std::string id;
  std::string name;
  std::filesystem::path bundle;

  friend bool operator==(const EditorTarget&, const EditorTarget&) = default;
};

// "Applications" in HOME (when HOME is set), then "/Applications".
std::vector<std::filesystem::path> application_roots();
// The editors whose bundle holds an executable file in Contents/MacOS, in
// table order; reads the file system only.
std::vector<EditorTarget> detect_editors_in(const std::vector<std::filesystem::path>& roots);
std::vector<EditorTarget> detect_editors();
// Every supported editor with whether it was detected.
std::vector<git_domain::EditorInfo> supported_editors();

// open -a <bundle> -- <target>
std::vector<std::string> editor_open_argv(const std::filesystem::path& bundle, const std::filesystem::path& target);
// Runs the open command and waits for it to end.
git_domain::Status launch(const EditorTarget& editor, const std::filesystem::path& target);
// The same with another open program in place of the system's (tests).
git_domain::Status launch_with(const EditorTarget& editor, const std::filesystem::path& target,
                               const std::filesystem::path& open_program);

git_domain::KvrError launch_failed(const EditorTarget& editor, std::string_view message);
git_domain::KvrError no_editor_error(const std::vector<std::filesystem::path>& roots);

}  // namespace app_core::editors
