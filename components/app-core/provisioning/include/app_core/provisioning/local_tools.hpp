#pragma once
// Opening folders and files in the desktop's own tools: the file manager
// ("xdg-open"), a terminal emulator and a detected code editor.
//
// Programs are started through the process runner with an argument vector
// and this process's environment (they need the display and session
// variables). The file manager is found on the PATH; terminals and editors
// only in trusted PATH directories (git_domain::host_exec::developer_tool).
// None is waited for: a reaper thread collects them when they end. Terminals
// and editors are watched for `kStartWatch` first, so one that fails at once
// is reported rather than counted as opened. A path that begins with "-" is
// passed as "./-…", so it can never be read as an option.
//
// The paths are taken as given; the application core expands a leading
// "~/" and resolves repository identifiers before calling these.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>
#include <string_view>

#include "git_domain/result.hpp"

namespace app_core::local_tools {

// The terminal emulators tried, in this order, each with its own option for
// the starting folder (xterm has none and rejects unknown ones; every
// terminal is also started with the folder as its working directory).
struct Terminal {
  std::string_view program;
  std::string_view folder_option;  // empty: none, the working directory does it
};
inline constexpr Terminal kTerminals[] = {
    {"kgx", "--working-directory"}, {"gnome-terminal", "--working-directory"}, {"konsole", "--workdir"}, {"xterm", ""}};
// How long a started terminal or editor is watched for an immediate failure.
inline constexpr std::chrono::milliseconds kStartWatch{1500};

// The file manager on the folder; for an existing file, on its folder.
git_domain::Status reveal(const std::filesystem::path& path);
// The first terminal emulator that starts and does not fail at once, in the
// folder. The error names each terminal that failed, and why.
git_domain::Status open_terminal(const std::filesystem::path& folder);
// The first detected editor on the path.
git_domain::Status open_editor(const std::filesystem::path& path);
// The file in the desktop's default application.
git_domain::Status open_file(const std::filesystem::path& file);

// The path as it is handed to a program: "./" is put before a relative
// path that begins with "-".
std::filesystem::path non_option_path(const std::filesystem::path& path);

}  // namespace app_core::local_tools
