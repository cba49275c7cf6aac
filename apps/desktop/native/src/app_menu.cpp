#include "kovra_desktop/app_menu.hpp"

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

void handle_second_instance(ShellHost& host, const std::vector<std::string>& /*args*/, const std::string& /*cwd*/) {
  if (const auto main = host.window(kMainWindow)) {
    (void)main->unminimize();
    (void)main->show();
    (void)main->focus();
    return;
  }
  if (const auto splash = host.window(kSplashWindow)) (void)splash->focus();
}

}  // namespace kovra_desktop_lib
