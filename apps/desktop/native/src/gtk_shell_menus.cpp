// The application menu: the menu bar built from the menu the hooks give,
// its keyboard accelerators, and the actions its entries start.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

#include "gtk_shell_internal.hpp"

namespace kovra_desktop_lib {

using gtk_shell_detail::ask_page_before_closing;

namespace {

// Every menu item activates the one "menu" action, so the string parameter is what tells them
// apart: it holds the item's id. `data` is the shell that install_menu connected.
void on_menu_activate(GSimpleAction* /*action*/, GVariant* parameter, gpointer data) {
  if (parameter == nullptr) return;
  static_cast<GtkShell*>(data)->on_menu_action(g_variant_get_string(parameter, nullptr));
}

void append_entries(GMenu* menu, const std::vector<MenuEntry>& entries);

// Collects entries from `index` up to the next separator or the end, and leaves `index` on the
// place where it stopped. Stepping past the separator is left to the caller, who also owns the
// returned menu.
GMenu* section_of(const std::vector<MenuEntry>& entries, std::size_t& index) {
  GMenu* section = g_menu_new();
  for (; index < entries.size(); ++index) {
    const MenuEntry& entry = entries[index];
    if (std::holds_alternative<MenuSeparator>(entry)) break;
    if (const auto* item = std::get_if<MenuItem>(&entry)) {
      GMenuItem* menu_item = g_menu_item_new(item->text.c_str(), nullptr);
      // The id travels as the action's target; the menu item takes over the floating string
      // variant, so nothing is released here.
      g_menu_item_set_action_and_target_value(menu_item, "app.menu", g_variant_new_string(item->id.c_str()));
      g_menu_append_item(section, menu_item);
      g_object_unref(menu_item);
    } else if (const auto* submenu = std::get_if<Submenu>(&entry)) {
      GMenu* child = g_menu_new();
      append_entries(child, submenu->entries);
      g_menu_append_submenu(section, submenu->text.c_str(), G_MENU_MODEL(child));
      g_object_unref(child);
    }
  }
  return section;
}

// Splits the entries at their separators into unlabelled sections, which GTK draws with a line
// between them. For item, separator, item the first section stops at index 1, the second starts at
// 2 and stops at 3, and the step to 4 ends the loop. An empty list still adds one empty section.
void append_entries(GMenu* menu, const std::vector<MenuEntry>& entries) {
  std::size_t index = 0;
  while (index <= entries.size()) {
    GMenu* section = section_of(entries, index);
    g_menu_append_section(menu, nullptr, G_MENU_MODEL(section));
    g_object_unref(section);
    ++index;  // past the separator
    if (index > entries.size()) break;
  }
}

// Walks submenus recursively, so that items at any depth get their keys; items with an empty
// accelerator are passed over.
void set_accelerators(GtkApplication* app, const std::vector<MenuEntry>& entries) {
  for (const MenuEntry& entry : entries) {
    if (const auto* item = std::get_if<MenuItem>(&entry); item != nullptr && !item->accelerator.empty()) {
      // The detailed action name must carry the same target as the menu item. For an id of
      // "shell:copy" it reads app.menu('shell:copy').
      const std::string action = "app.menu('" + item->id + "')";
      const gchar* accels[] = {item->accelerator.c_str(), nullptr};
      gtk_application_set_accels_for_action(app, action.c_str(), accels);
    } else if (const auto* submenu = std::get_if<Submenu>(&entry)) {
      set_accelerators(app, submenu->entries);
    }
  }
}

}  // namespace

void GtkShell::install_menu() {
  if (!hooks_.menu) return;
  auto menu = hooks_.menu();
  if (!menu) {
    std::fprintf(stderr, "error while running Tarnwick: %s\n", menu.error().c_str());
    exit(1);
    return;
  }
  GSimpleAction* action = g_simple_action_new("menu", G_VARIANT_TYPE_STRING);
  g_signal_connect(action, "activate", G_CALLBACK(on_menu_activate), this);
  g_action_map_add_action(G_ACTION_MAP(app_), G_ACTION(action));
  g_object_unref(action);

  GMenu* bar = g_menu_new();
  // Only submenus become part of the bar; a plain item or separator at the top level adds nothing
  // to it.
  for (const MenuEntry& entry : menu->entries) {
    if (const auto* submenu = std::get_if<Submenu>(&entry)) {
      GMenu* child = g_menu_new();
      append_entries(child, submenu->entries);
      g_menu_append_submenu(bar, submenu->text.c_str(), G_MENU_MODEL(child));
      g_object_unref(child);
    }
  }
  gtk_application_set_menubar(GTK_APPLICATION(app_), G_MENU_MODEL(bar));
  g_object_unref(bar);
  set_accelerators(GTK_APPLICATION(app_), menu->entries);
}

// Ids starting with "shell:" are handled here, and all others go to the menu_event hook if one is
// set.
void GtkShell::on_menu_action(const std::string& id) {
  if (!id.starts_with("shell:")) {
    if (hooks_.menu_event) hooks_.menu_event(id);
    return;
  }
  GtkWindow* active = gtk_application_get_active_window(GTK_APPLICATION(app_));
  WebKitWebView* view = nullptr;
  // Stays null when the active window holds something other than a web view, and editing commands
  // then do nothing.
  if (active != nullptr) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(active));
    if (child != nullptr && WEBKIT_IS_WEB_VIEW(child)) view = WEBKIT_WEB_VIEW(child);
  }
  static const std::map<std::string, const char*, std::less<>> editing{
      {"shell:undo", WEBKIT_EDITING_COMMAND_UNDO}, {"shell:redo", WEBKIT_EDITING_COMMAND_REDO},
      {"shell:cut", WEBKIT_EDITING_COMMAND_CUT},   {"shell:copy", WEBKIT_EDITING_COMMAND_COPY},
      {"shell:paste", WEBKIT_EDITING_COMMAND_PASTE}, {"shell:select-all", WEBKIT_EDITING_COMMAND_SELECT_ALL}};
  WebKitWebView* main_view = nullptr;
  {
    // The lock covers only the lookup, so it is already released when a page is asked or a window
    // closed below.
    std::lock_guard lock(windows_mutex_);
    if (const auto found = windows_.find(kMainWindow); found != windows_.end()) {
      main_view = found->second->view();
    }
  }
  if (id == "shell:quit") {
    // A true result means the guarded page has taken over and answers later, so the shell must not
    // exit yet.
    if (!ask_page_before_closing(main_view, "quit")) exit(0);
  } else if (const auto found = editing.find(id); found != editing.end()) {
    if (view != nullptr) webkit_web_view_execute_editing_command(view, found->second);
  } else if (id == "shell:minimize" && active != nullptr) {
    gtk_window_iconify(active);
  } else if (id == "shell:maximize" && active != nullptr) {
    if (gtk_window_is_maximized(active)) {
      gtk_window_unmaximize(active);
    } else {
      gtk_window_maximize(active);
    }
  } else if (id == "shell:close-window" && active != nullptr) {
    // Only the main window's page is asked first; any other active window closes at once.
    if (view == nullptr || view != main_view || !ask_page_before_closing(view, "close-window")) gtk_window_close(active);
  } else if (id == "shell:about") {
    gtk_show_about_dialog(active, "program-name", "Tarnwick", "version", context_.version.c_str(), nullptr);
  }
}

}  // namespace kovra_desktop_lib
