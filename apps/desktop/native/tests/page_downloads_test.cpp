// Which downloads the main page may start, and the file name the save dialog
// offers for them.

#include <gtest/gtest.h>

#include "kovra_desktop/page_downloads.hpp"

namespace kovra_desktop_lib {
namespace {

TEST(PageDownloads, OnlyWhatThePageMadeItselfMaySave) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"blob:kovra://app/4c0b9f0e-7d0e-4f57-9a53-3c1f1b0e2d11", true},
      {"data:application/json;charset=utf-8,%7B%7D", false},
      {"https://example.com/workspace.json", false},
      {"http://127.0.0.1:8080/x", false},
      {"blob:https://example.com/4c0b9f0e", false},
      {"blob:null/4c0b9f0e", false},
      {"kovra://app/index.html", false},
      {"file:///etc/passwd", false},
      {"BLOB:kovra://app/x", false},
      {" data:,x", false},
      {"", false},
  };
  for (const auto& [uri, allowed] : cases) EXPECT_EQ(page_download_allowed(uri), allowed) << uri;
}

TEST(PageDownloads, TheOfferedNameIsOneHarmlessFileName) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"kovra-workspace.json", "kovra-workspace.json"},
      {"../../.bashrc", ".bashrc"},
      {"/etc/passwd", "passwd"},
      {"dir\\evil.json", "evil.json"},
      {"a\nb\x7f.json", "ab.json"},
      {"  spaced.json  ", "spaced.json"},
      {"..", std::nullopt},
      {"x/.", std::nullopt},
      {"", std::nullopt},
      {std::string(300, 'n'), std::string(120, 'n')},
      {std::string(119, 'n') + "\xc3\xa9\xc3\xa9", std::string(119, 'n') + "\xc3\xa9"},
  };
  for (const auto& [suggested, offered] : cases) EXPECT_EQ(offered_file_name(suggested), offered) << suggested;
}

TEST(PageDownloads, ThePageIsToldHowASaveEndedWithTheFileNameOnly) {
  struct Case {
    PageDownloadEnd end;
    std::string destination;
    std::string message;
    std::string payload;
  };
  const std::vector<Case> cases = {
      {PageDownloadEnd::Saved, "/home/u/Documents/workspace.json", "", R"({"state":"saved","fileName":"workspace.json"})"},
      {PageDownloadEnd::Failed, "/ro/out.json", "Permission denied",
       R"({"state":"failed","fileName":"out.json","message":"Permission denied"})"},
      {PageDownloadEnd::Failed, "", "", R"({"state":"failed"})"},
      {PageDownloadEnd::Cancelled, "", "User cancelled the download", R"({"state":"cancelled"})"},
      // A name that would break the script the shell evaluates stays text.
      {PageDownloadEnd::Saved, R"(/tmp/a\"'.json)", "", R"({"state":"saved","fileName":"a\\\"'.json"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(page_download_event(c.end, c.destination, c.message), c.payload) << c.destination;
}

}  // namespace
}  // namespace kovra_desktop_lib
