/*
 * Tests the application menu and the handling of a second start against a fake host that records
 * events and window calls. Menu tests inspect the built entries as values, then pass entry ids to
 * the event handler and compare what was emitted. Second-start tests look at the order of the
 * calls each window received and at the folder taken from the arguments.
 */
#include <tuple>
#include <gtest/gtest.h>

#include "fake_host.hpp"
#include "kovra_desktop/app_menu.hpp"

namespace kovra_desktop_lib {
namespace {

using testing::FakeHost;
using testing::SentEvent;

// Searches the top level only and returns the first match. The reference points into the given
// menu, which must therefore outlive it. A missing title throws, so the test fails with the name
// in the message.
const Submenu& submenu_titled(const Menu& menu, const std::string& text) {
  for (const MenuEntry& entry : menu.entries) {
    if (const auto* submenu = std::get_if<Submenu>(&entry); submenu != nullptr && submenu->text == text) return *submenu;
  }
  throw std::runtime_error("no submenu " + text);
}

TEST(AppMenuTest, HelpStartsWithOurAboutEntryInPlaceOfTheBuiltInOne) {
  const auto standard = standard_app_menu();
  const auto menu = build_app_menu(standard);
  ASSERT_TRUE(menu);
  const Submenu& help = submenu_titled(*menu, "Help");
  ASSERT_FALSE(help.entries.empty());
  EXPECT_EQ(std::get<MenuItem>(help.entries.front()), (MenuItem{"menu:about", "About Tarnwick", ""}));
  // An equal count shows that the entry was replaced, not put in front of the built-in one.
  EXPECT_EQ(help.entries.size(), submenu_titled(standard, "Help").entries.size());
  for (const MenuEntry& entry : help.entries) {
    if (const auto* item = std::get_if<MenuItem>(&entry)) {
      EXPECT_NE(item->id, "shell:about");
    }
  }
  // Only Help changes.
  EXPECT_EQ(submenu_titled(*menu, "Window"), submenu_titled(standard, "Window"));
}

// Both submenus have the same title, so only their position decides which one changes.
TEST(AppMenuTest, OnlyTheFirstHelpSubmenuChangesAndAMenuWithoutHelpStaysAsItIs) {
  Menu two_helps{{Submenu{"Help", {MenuItem{"a", "A", ""}}}, Submenu{"Help", {MenuItem{"b", "B", ""}}}}};
  const auto changed = build_app_menu(two_helps);
  ASSERT_TRUE(changed);
  EXPECT_EQ(std::get<MenuItem>(std::get<Submenu>(changed->entries[0]).entries[0]).id, "menu:about");
  EXPECT_EQ(std::get<MenuItem>(std::get<Submenu>(changed->entries[1]).entries[0]).id, "b");

  // A plain item called "Help" is not a submenu, so this menu must come back equal to the input.
  Menu without{{Submenu{"Edit", {MenuItem{"x", "X", ""}}}, MenuItem{"help", "Help", ""}}};
  EXPECT_EQ(build_app_menu(without), without);

  Menu empty_help{{Submenu{"Help", {}}}};
  // With no first entry to replace, the result is empty instead of a menu without the About entry.
  EXPECT_FALSE(build_app_menu(empty_help));
}

// Three ids are sent but one event is expected: the shell's own entry is ignored, and "menu:About"
// fails because case matters. The payload is JSON, hence the quotes inside the string.
TEST(AppMenuTest, AboutReachesEveryWindowAndOtherEntriesAreIgnored) {
  FakeHost host;
  handle_app_menu_event(host, "menu:about");
  handle_app_menu_event(host, "shell:copy");
  handle_app_menu_event(host, "menu:About");
  EXPECT_EQ(host.events(), (std::vector<SentEvent>{{"*", "app-menu", "\"about\""}}));
}

TEST(AppMenuTest, PreferencesHeadTheApplicationMenuAndViewHoldsTheZoomAfterEdit) {
  const auto menu = build_app_menu();
  ASSERT_TRUE(menu);
  const Submenu& app = submenu_titled(*menu, "Tarnwick");
  // With at least three entries, the first and last checked below are different ones with
  // something between them.
  ASSERT_GE(app.entries.size(), 3U);
  EXPECT_EQ(std::get<MenuItem>(app.entries.front()), (MenuItem{"menu:preferences", "Preferences", "<Primary>comma"}));
  EXPECT_EQ(std::get<MenuItem>(app.entries.back()).id, "shell:quit");

  std::vector<std::string> titles;
  // std::get throws for a top-level entry that is not a submenu, so this loop also checks that the
  // bar holds nothing else.
  for (const MenuEntry& entry : menu->entries) titles.push_back(std::get<Submenu>(entry).text);
  EXPECT_EQ(titles, (std::vector<std::string>{"Tarnwick", "Edit", "View", "Window", "Help"}));
  const Submenu& view = submenu_titled(*menu, "View");
  EXPECT_EQ(view.entries, (std::vector<MenuEntry>{MenuItem{"menu:zoom-in", "Zoom In", "<Primary>equal"},
                                                  MenuItem{"menu:zoom-out", "Zoom Out", "<Primary>minus"},
                                                  MenuItem{"menu:zoom-reset", "Actual Size", "<Primary>0"}}));
}

TEST(AppMenuTest, NoEntryUsesAnotherDesktopsWordsOrShortcuts) {
  // "Zoom" for the window's size and Ctrl+M for minimise are another
  // desktop's habits; here "Zoom" is only ever the interface scale.
  const auto menu = build_app_menu();
  ASSERT_TRUE(menu);
  for (const MenuEntry& top : menu->entries) {
    const Submenu& submenu = std::get<Submenu>(top);
    for (const MenuEntry& entry : submenu.entries) {
      const auto* item = std::get_if<MenuItem>(&entry);
      // Entries that are not plain items have no text or shortcut to compare here.
      if (item == nullptr) continue;
      if (item->text.starts_with("Zoom")) {
        EXPECT_EQ(submenu.text, "View") << item->text;
      }
      EXPECT_NE(item->accelerator, "<Primary>m") << item->text;
    }
  }
}

TEST(AppMenuTest, EachOwnEntrySendsItsWordAndTheShellsEntriesSendNothing) {
  const std::pair<std::string, std::string> cases[] = {
      {"menu:preferences", "\"preferences\""},
      {"menu:zoom-in", "\"zoom-in\""},
      {"menu:zoom-out", "\"zoom-out\""},
      {"menu:zoom-reset", "\"zoom-reset\""},
  };
  for (const auto& [id, payload] : cases) {
    // A new host for each case keeps events from adding up, so the comparison sees one event only.
    FakeHost host;
    handle_app_menu_event(host, id);
    EXPECT_EQ(host.events(), (std::vector<SentEvent>{{"*", "app-menu", payload}})) << id;
  }
  FakeHost host;
  // The last two ids are near misses, a bare prefix and a trailing space, which shows that ids
  // must match in full.
  for (const char* id : {"shell:maximize", "shell:quit", "menu:zoom", "menu:preferences "}) handle_app_menu_event(host, id);
  EXPECT_TRUE(host.events().empty());
}

// The order of the calls matters: the window is restored, then shown, and focused last.
TEST(SecondInstanceTest, BringsTheMainWindowBackWhileTheSplashIsLeftAlone) {
  FakeHost host;
  auto main = host.add_window("main");
  auto splash = host.add_window("splashscreen");
  main->minimized = true;
  handle_second_instance(host, {"kovra", "some/path"}, "/tmp");
  EXPECT_EQ(main->calls, (std::vector<std::string>{"unminimize", "show", "focus"}));
  EXPECT_FALSE(main->minimized);
  EXPECT_TRUE(main->visible);
  EXPECT_TRUE(splash->calls.empty());
}

// While no main window exists, the splash screen takes the focus. Once there is one, an error from
// show must not keep focus from being called.
TEST(SecondInstanceTest, DuringTheLaunchTheSplashIsFocusedAndAFailureDoesNotStopTheRest) {
  FakeHost host;
  auto splash = host.add_window("splashscreen");
  handle_second_instance(host, {}, "");
  EXPECT_EQ(splash->calls, (std::vector<std::string>{"focus"}));

  auto main = host.add_window("main");
  main->show_error = "cannot show";
  handle_second_instance(host, {}, "");
  EXPECT_EQ(main->calls, (std::vector<std::string>{"unminimize", "show", "focus"}));
}

// The first argument is the program itself and is skipped. A relative path is joined to the
// caller's directory and normalised, so "../other/./repo" from "/home/ada/work" gives
// "/home/ada/other/repo". After "--" even "-dash" counts as a folder.
TEST(SecondInstanceTest, TheFolderIsTheFirstArgumentThatIsNotAnOption) {
  const std::tuple<std::vector<std::string>, std::string, std::optional<std::string>> cases[] = {
      {{"kovra", "some/path"}, "/home/ada", "/home/ada/some/path"},
      {{"kovra", "--flag", "/abs/repo"}, "/home/ada", "/abs/repo"},
      {{"kovra", "../other/./repo"}, "/home/ada/work", "/home/ada/other/repo"},
      {{"kovra", "--", "-dash"}, "/w", "/w/-dash"},
      {{"kovra", "--only-an-option"}, "/w", std::nullopt},
      {{"kovra"}, "/w", std::nullopt},
      {{}, "", std::nullopt},
  };
  for (const auto& [args, cwd, expected] : cases) {
    // The label guards its index because some cases have fewer than two arguments.
    EXPECT_EQ(second_start_folder(args, cwd), expected) << (args.size() > 1 ? args[1] : "");
  }
}

// The path is absolute and would count as a folder, so the empty result comes from the missing
// core. The window is still brought forward.
TEST(SecondInstanceTest, WithoutARunningCoreNothingIsOpened) {
  FakeHost host;
  auto main = host.add_window("main");
  EXPECT_FALSE(handle_second_instance(host, {"kovra", "/some/repo"}, "/tmp").has_value());
  EXPECT_EQ(main->calls, (std::vector<std::string>{"unminimize", "show", "focus"}));
  EXPECT_TRUE(host.events().empty());
}

}  // namespace
}  // namespace kovra_desktop_lib
