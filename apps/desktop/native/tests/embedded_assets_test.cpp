#include <gtest/gtest.h>

#include "kovra_desktop/embedded_assets.hpp"

namespace kovra_desktop_lib {
namespace {

TEST(EmbeddedAssetsTest, ServesThePagesTheWindowsOpenAsTheyWereWritten) {
  for (const char* path : {"/index.html", "/splash.html", "/404.html", "/app.js", "/style.css"}) {
    const auto body = load_embedded_asset(path);
    ASSERT_TRUE(body) << path;
    EXPECT_FALSE(body->empty()) << path;
  }
  EXPECT_NE(load_embedded_asset("/index.html")->find("<script src=\"/app.js\""), std::string::npos);
  // Paths are taken as stored: no index fallback, no relative or parent forms.
  for (const char* path : {"/", "index.html", "/../index.html", "/missing.html", "/INDEX.HTML"}) {
    EXPECT_FALSE(load_embedded_asset(path)) << path;
  }
}

TEST(EmbeddedAssetsTest, NamesTheContentTypeByExtension) {
  EXPECT_EQ(asset_mime_type("/index.html"), "text/html");
  EXPECT_EQ(asset_mime_type("/app.js"), "text/javascript");
  EXPECT_EQ(asset_mime_type("/style.css"), "text/css");
  EXPECT_EQ(asset_mime_type("/blob"), "application/octet-stream");
}

}  // namespace
}  // namespace kovra_desktop_lib
