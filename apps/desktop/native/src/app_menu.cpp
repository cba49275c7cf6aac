/*
 * Builds the menu bar, turns activated entries into events for the interface and serves a second
 * start of the program. standard_app_menu supplies the plain menu; build_app_menu changes a menu
 * given by value and returns the extended copy. The ids it adds reappear in kOwnEntries, from
 * which handle_app_menu_event takes the word to emit, so a new entry needs both places.
 * handle_second_instance raises a window first, then adds and opens the folder found by
 * second_start_folder.
 */
#include "kovra_desktop/app_menu.hpp"

#include <filesystem>

#include "app_core/app_core.hpp"
#include "kovra_desktop/app_context.hpp"

namespace kovra_desktop_lib {

Menu standard_app_menu() {
  Menu menu;
  menu.entries.push_back(
      Submenu{std::string(kApplicationMenuTitle), {MenuItem{"shell:quit", "Quit Tarnwick", "<Primary>q"}}});
  menu.entries.push_back(Submenu{"Edit",
                                 {MenuItem{"shell:undo", "Undo", "<Primary>z"},
                                  MenuItem{"shell:redo", "Redo", "<Primary><Shift>z"}, MenuSeparator{},
                                  MenuItem{"shell:cut", "Cut", "<Primary>x"}, MenuItem{"shell:copy", "Copy", "<Primary>c"},
                                  MenuItem{"shell:paste", "Paste", "<Primary>v"},
                                  MenuItem{"shell:select-all", "Select All", "<Primary>a"}}});
  menu.entries.push_back(Submenu{"Window",
                                 {MenuItem{"shell:minimize", "Minimize", ""}, MenuItem{"shell:maximize", "Maximize", ""},
                                  MenuSeparator{}, MenuItem{"shell:close-window", "Close Window", "<Primary>w"}}});
  menu.entries.push_back(Submenu{"Help", {MenuItem{"shell:about", "About", ""}}});
  return menu;
}

namespace {

// Our entries and the word each sends to the interface in "app-menu".
struct OwnEntry {
  std::string_view id;
  std::string_view event;
};
constexpr OwnEntry kOwnEntries[] = {
    {kAboutMenuId, "about"},
    {kPreferencesMenuId, "preferences"},
    {"menu:zoom-in", "zoom-in"},
    {"menu:zoom-out", "zoom-out"},
    {"menu:zoom-reset", "zoom-reset"},
};

// The pointer refers into menu.entries, so inserting or erasing a top-level entry can leave it
// dangling. The first submenu with the exact text wins.
Submenu* submenu_titled(Menu& menu, std::string_view text) {
  for (MenuEntry& entry : menu.entries) {
    if (auto* submenu = std::get_if<Submenu>(&entry); submenu != nullptr && submenu->text == text) return submenu;
  }
  return nullptr;
}

}  // namespace

std::expected<Menu, std::string> build_app_menu(Menu menu) {
  const MenuItem about{std::string(kAboutMenuId), "About Tarnwick", ""};
  if (Submenu* help = submenu_titled(menu, "Help")) {
    if (help->entries.empty()) return std::unexpected("the Help menu has no entry at position 0 to replace");
    // The entry at position 0 is taken to be the standard About; an entry put before it in
    // standard_app_menu would be replaced instead.
    help->entries.erase(help->entries.begin());
    help->entries.insert(help->entries.begin(), about);
  }
  // The program's own entries go where a desktop user looks for them: the
  // preferences in the application's menu above Quit, the interface zoom
  // in a View menu after Edit. A menu without the application's submenu
  // is not ours to extend.
  Submenu* app = submenu_titled(menu, kApplicationMenuTitle);
  if (app == nullptr) return menu;
  // Must happen before View is inserted below, since that insertion can move the submenus and
  // invalidate app.
  app->entries.insert(app->entries.begin(),
                      {MenuItem{std::string(kPreferencesMenuId), "Preferences", "<Primary>comma"}, MenuSeparator{}});
  Submenu view{"View",
               {MenuItem{"menu:zoom-in", "Zoom In", "<Primary>equal"},
                MenuItem{"menu:zoom-out", "Zoom Out", "<Primary>minus"},
                MenuItem{"menu:zoom-reset", "Actual Size", "<Primary>0"}}};
  // With the standard order Application, Edit, Window, Help, Edit is at index 1, so at becomes 2
  // and View lands before Window.
  auto at = menu.entries.begin();
  for (auto it = menu.entries.begin(); it != menu.entries.end(); ++it) {
    if (const auto* submenu = std::get_if<Submenu>(&*it); submenu != nullptr && submenu->text == "Edit") at = it + 1;
  }
  // A match sets at to begin() + 1 or later, so begin() here means no Edit was found. The list
  // holds at least the application's submenu, which keeps begin() + 1 valid.
  if (at == menu.entries.begin()) at = menu.entries.begin() + 1;  // after the application's menu
  menu.entries.insert(at, std::move(view));
  return menu;
}

void handle_app_menu_event(ShellHost& host, std::string_view id) {
  for (const OwnEntry& entry : kOwnEntries) {
    // An id outside the table is ignored without an event.
    if (entry.id == id) {
      (void)host.emit_all("app-menu", nlohmann::json(std::string(entry.event)).dump());
      return;
    }
  }
}

// Returns the first argument that names a folder, skipping args[0], the program itself. With cwd
// "/home/u", the arguments "kovra --x ../repo" give "/home/repo".
std::optional<std::string> second_start_folder(const std::vector<std::string>& args, const std::string& cwd) {
  bool options_end = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!options_end && arg == "--") {
      options_end = true;
      continue;
    }
    // After "--" a name such as "-repo" counts as a folder; before it, it would be skipped as an
    // option.
    if (arg.empty() || (!options_end && arg.starts_with('-'))) continue;
    const std::filesystem::path path(arg);
    // The path is tidied as text only: the disk is not consulted and links are not resolved.
    // Without a cwd a relative path stays relative.
    if (path.is_absolute() || cwd.empty()) return path.lexically_normal().string();
    return (std::filesystem::path(cwd) / path).lexically_normal().string();
  }
  return std::nullopt;
}

// Empty means there was nothing to open or no core yet, an unexpected value carries the error
// text, and a value is the id of the opened repository.
std::optional<std::expected<std::string, std::string>> handle_second_instance(
    ShellHost& host, const std::vector<std::string>& args, const std::string& cwd) {
  if (const auto main = host.window(kMainWindow)) {
    (void)main->unminimize();
    (void)main->show();
    (void)main->focus();
  } else if (const auto splash = host.window(kSplashWindow)) {
    (void)splash->focus();
  }
  const auto folder = second_start_folder(args, cwd);
  if (!folder) return std::nullopt;
  const auto core = host.state().get<app_core::AppCore>();
  if (!core) return std::nullopt;  // still launching: there is no catalogue yet
  auto added = core->catalogue_add(*folder);
  if (!added) return std::unexpected(added.error().what_happened());
  // If opening fails, the folder stays in the catalogue and no event is sent.
  if (auto opened = core->repository_open(added->id); !opened) {
    return std::unexpected(opened.error().what_happened());
  }
  (void)host.emit_all("open-repository", nlohmann::json{{"repositoryId", added->id}}.dump());
  return std::expected<std::string, std::string>(added->id);
}

}  // namespace kovra_desktop_lib
