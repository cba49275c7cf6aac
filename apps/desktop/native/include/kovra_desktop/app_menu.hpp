#pragma once
// The application menu: the shell's standard menu whose "Help" submenu
// starts with the application's own "About Tarnwick" entry, with the
// preferences and the interface zoom added; each of our entries tells the
// interface what to open or do.

#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kovra_desktop/shell_host.hpp"

namespace kovra_desktop_lib {

struct MenuItem {
  std::string id;  // "menu:about" for ours; "shell:..." for the standard entries
  std::string text;
  std::string accelerator;  // GTK accelerator text, empty for none
  friend bool operator==(const MenuItem&, const MenuItem&) = default;
};

struct MenuSeparator {
  friend bool operator==(const MenuSeparator&, const MenuSeparator&) = default;
};

struct Submenu;
using MenuEntry = std::variant<MenuItem, MenuSeparator, Submenu>;

struct Submenu {
  std::string text;
  std::vector<MenuEntry> entries;
  friend bool operator==(const Submenu&, const Submenu&) = default;
};

struct Menu {
  std::vector<MenuEntry> entries;
  friend bool operator==(const Menu&, const Menu&) = default;
};

inline constexpr std::string_view kAboutMenuId = "menu:about";
inline constexpr std::string_view kPreferencesMenuId = "menu:preferences";
// The title of the application's own submenu, the first of the menu bar.
inline constexpr std::string_view kApplicationMenuTitle = "Tarnwick";

// The desktop's standard menu: application, Edit, Window and Help
// submenus, Help starting with the shell's built-in About entry.
Menu standard_app_menu();

// The standard menu with the first entry of the first submenu titled "Help"
// replaced by "About Tarnwick"; when the menu has the application's
// submenu, "Preferences" heads it and a "View" submenu after "Edit" holds
// the interface zoom (in, out, actual size). Our entries send "app-menu"
// with "about", "preferences", "zoom-in", "zoom-out" or "zoom-reset".
std::expected<Menu, std::string> build_app_menu(Menu menu);
inline std::expected<Menu, std::string> build_app_menu() { return build_app_menu(standard_app_menu()); }

// Our entries' events; the standard entries do their own work in the shell.
void handle_app_menu_event(ShellHost& host, std::string_view id);

// A second start of the program handed over to this one: bring the main
// window (or, during the launch, the splash) to the front. When the second
// start named a folder (its first argument that is not an option, relative
// to its working folder), that repository is added to the catalogue if it is
// not there, opened, and the interface is sent "open-repository" with
// {"repositoryId": id}. Answers what became of the folder: its repository
// id, the error's text, or nothing when no folder was named or no core runs.
std::optional<std::expected<std::string, std::string>> handle_second_instance(
    ShellHost& host, const std::vector<std::string>& args, const std::string& cwd);

// The folder a second start names: its first argument after the program's
// name that does not begin with "-" (everything after "--" counts), joined
// onto `cwd` when relative; nothing when there is none.
std::optional<std::string> second_start_folder(const std::vector<std::string>& args, const std::string& cwd);

}  // namespace kovra_desktop_lib
