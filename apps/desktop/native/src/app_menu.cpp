#include "kovra_desktop/app_menu.hpp"

#include <filesystem>

#include "app_core/app_core.hpp"
#include "kovra_desktop/app_context.hpp"

namespace kovra_desktop_lib {

Menu standard_app_menu() {
  Menu menu;
  menu.entries.push_back(Submenu{"Tarnwick", {MenuItem{"shell:quit", "Quit Tarnwick", "<Primary>q"}}});
  menu.entries.push_back(Submenu{"Edit",
                                 {MenuItem{"shell:undo", "Undo", "<Primary>z"},
                                  MenuItem{"shell:redo", "Redo", "<Primary><Shift>z"}, MenuSeparator{},
                                  MenuItem{"shell:cut", "Cut", "<Primary>x"}, MenuItem{"shell:copy", "Copy", "<Primary>c"},
                                  MenuItem{"shell:paste", "Paste", "<Primary>v"},
                                  MenuItem{"shell:select-all", "Select All", "<Primary>a"}}});
  menu.entries.push_back(Submenu{"Window",
                                 {MenuItem{"shell:minimize", "Minimize", "<Primary>m"},
                                  MenuItem{"shell:maximize", "Zoom", ""}, MenuSeparator{},
                                  MenuItem{"shell:close-window", "Close Window", "<Primary>w"}}});
  menu.entries.push_back(Submenu{"Help", {MenuItem{"shell:about", "About", ""}}});
  return menu;
}

std::expected<Menu, std::string> build_app_menu(Menu menu) {
  const MenuItem about{std::string(kAboutMenuId), "About Tarnwick", ""};
  for (MenuEntry& entry : menu.entries) {
    auto* submenu = std::get_if<Submenu>(&entry);
    if (submenu == nullptr || submenu->text != "Help") continue;
    if (submenu->entries.empty()) return std::unexpected("the Help menu has no entry at position 0 to replace");
    submenu->entries.erase(submenu->entries.begin());
    submenu->entries.insert(submenu->entries.begin(), about);
    break;
  }
  return menu;
}

void handle_app_menu_event(ShellHost& host, std::string_view id) {
  if (id == kAboutMenuId) (void)host.emit_all("app-menu", "\"about\"");
}

std::optional<std::string> second_start_folder(const std::vector<std::string>& args, const std::string& cwd) {
  bool options_end = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!options_end && arg == "--") {
      options_end = true;
      continue;
    }
    if (arg.empty() || (!options_end && arg.starts_with('-'))) continue;
    const std::filesystem::path path(arg);
    if (path.is_absolute() || cwd.empty()) return path.lexically_normal().string();
    return (std::filesystem::path(cwd) / path).lexically_normal().string();
  }
  return std::nullopt;
}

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
  if (auto opened = core->repository_open(added->id); !opened) {
    return std::unexpected(opened.error().what_happened());
  }
  (void)host.emit_all("open-repository", nlohmann::json{{"repositoryId", added->id}}.dump());
  return std::expected<std::string, std::string>(added->id);
}

}  // namespace kovra_desktop_lib
