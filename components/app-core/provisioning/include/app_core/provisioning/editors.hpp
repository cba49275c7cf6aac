#pragma once
// app_core::editors: the supported code editors. On a Linux desktop an
// editor is its command-line program, taken from a trusted PATH directory
// (git_domain::host_exec::developer_tool) and started with the path as its
// argument, or else the program its desktop entry starts (the entry found in
// the XDG data folders' "applications", its Exec line run without a shell);
// where an "Applications" folder holds the editor's application bundle, that
// is started with the system's open command instead.

#include <array>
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
  std::array<std::string_view, 2> programs;  // its command-line programs; empty entries unused
  std::array<std::string_view, 2> desktop_entries;  // its desktop entries' file names; empty entries unused
};

// In the order they are preferred.
inline constexpr SupportedEditor kSupportedEditors[] = {
    {"vscode", "Visual Studio Code", "Visual Studio Code.app", {"code", ""}, {"code.desktop", ""}},
    {"cursor", "Cursor", "Cursor.app", {"cursor", ""}, {"cursor.desktop", ""}},
    {"zed", "Zed", "Zed.app", {"zed", "zeditor"}, {"dev.zed.Zed.desktop", "zed.desktop"}},
};

inline constexpr std::string_view kOpenCommand = "/usr/bin/open";

// A detected editor.
struct EditorTarget {
  std::string id;
  std::string name;
  std::filesystem::path bundle;   // empty for an editor found as a program
  std::filesystem::path program;  // the program found on PATH or named by a desktop entry; empty for a bundle
  // For a desktop entry: its Exec line's words after the program, field
  // codes ("%F") still in them. Empty otherwise: the path is the only argument.
  std::vector<std::string> arguments{};

  friend bool operator==(const EditorTarget&, const EditorTarget&) = default;
};

// "Applications" in HOME (when HOME is set), then "/Applications".
std::vector<std::filesystem::path> application_roots();
// The editors whose bundle holds an executable file in Contents/MacOS, in
// table order; reads the file system only.
std::vector<EditorTarget> detect_editors_in(const std::vector<std::filesystem::path>& roots);
// Then the editors found as programs, then by desktop entries, each only when
// nothing before found it.
std::vector<EditorTarget> detect_editors();
// The editors found as programs in trusted PATH directories, in table order.
std::vector<EditorTarget> detect_editor_programs();
// The "applications" folders of XDG_DATA_HOME (else ~/.local/share), then of
// each of XDG_DATA_DIRS (else /usr/local/share and /usr/share); relative
// entries are ignored.
std::vector<std::filesystem::path> desktop_entry_folders();
// The editors found by their desktop entries, in table order: for each of an
// editor's entry names, the first folder holding it decides (an entry marked
// Hidden hides the name). The entry, its folder and its program must pass the
// same ownership rules as a PATH program; a program named without a folder
// is looked up as one.
std::vector<EditorTarget> detect_editor_entries(const std::vector<std::filesystem::path>& folders);
// The program's arguments for opening `target`: the entry's words with %f,
// %F, %u and %U replaced by the path, %% by "%", other field codes dropped,
// and the path appended when no word took it.
std::vector<std::string> editor_arguments(const EditorTarget& editor, const std::filesystem::path& target);
// The user's editor first: the one whose program VISUAL, else EDITOR, names
// (by file name); otherwise the order is kept. A terminal editor there is
// not one of these and changes nothing.
std::vector<EditorTarget> preferred_first(std::vector<EditorTarget> detected);
// Every supported editor with whether it was detected.
std::vector<git_domain::EditorInfo> supported_editors();

// open -a <bundle> -- <target>
std::vector<std::string> editor_open_argv(const std::filesystem::path& bundle, const std::filesystem::path& target);
// A bundle: runs the open command and waits for it to end. A program: starts
// it with the path (never readable as an option) and watches it briefly; an
// immediate failure is an error, a program still running is left to run.
git_domain::Status launch(const EditorTarget& editor, const std::filesystem::path& target);
// The same with another open program in place of the system's (tests).
git_domain::Status launch_with(const EditorTarget& editor, const std::filesystem::path& target,
                               const std::filesystem::path& open_program);

git_domain::KvrError launch_failed(const EditorTarget& editor, std::string_view message);
git_domain::KvrError no_editor_error(const std::vector<std::filesystem::path>& roots);

}  // namespace app_core::editors
