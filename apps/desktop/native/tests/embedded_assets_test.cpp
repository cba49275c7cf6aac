/*
 * Checks the pages and assets built into the program at three levels: the plain lookup by stored
 * path, the serving layer that turns a failed lookup into the not-found page, and the helpers that
 * give a page its content security policy and content type. The lookup is strict and the fallback
 * belongs to serving alone, so the same bad paths appear in both tests with different results.
 */
#include <gtest/gtest.h>

#include "kovra_desktop/embedded_assets.hpp"

namespace kovra_desktop_lib {
namespace {

TEST(EmbeddedAssetsTest, ServesThePagesTheWindowsOpenAsTheyWereWritten) {
  for (const char* path : {"/index.html", "/splash.html", "/404.html"}) {
    const auto body = load_embedded_asset(path);
    ASSERT_TRUE(body) << path;
    EXPECT_FALSE(body->empty()) << path;
  }
  // Every script and style sheet the main page names is embedded under that path.
  const std::string index = *load_embedded_asset("/index.html");
  std::size_t referenced = 0;
  for (const std::string attribute : {"src=\"", "href=\""}) {
    for (std::size_t at = index.find(attribute); at != std::string::npos; at = index.find(attribute, at + 1)) {
      const std::size_t start = at + attribute.size();
      // For src="/a.js" found at 0, the attribute text is 5 long, so start is 5; the closing quote
      // is at 10, and substr(5, 5) gives /a.js. Every src or href value is looked up, so one that
      // points outside the embedded files fails the test.
      const std::string path = index.substr(start, index.find('"', start) - start);
      EXPECT_TRUE(load_embedded_asset(path)) << path;
      ++referenced;
    }
  }
  // Without a minimum, a page in which no attribute matched would pass the loop unchecked.
  EXPECT_GE(referenced, 2U) << index;
  // Paths are taken as stored: no index fallback, no relative or parent forms.
  for (const char* path : {"/", "index.html", "/../index.html", "/missing.html", "/INDEX.HTML"}) {
    EXPECT_FALSE(load_embedded_asset(path)) << path;
  }
}

TEST(EmbeddedAssetsTest, AnUnknownPathIsAnsweredWithTheNotFoundPageAndStatus404) {
  const auto page = serve_embedded_asset("/index.html");
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->path, "/index.html");
  EXPECT_EQ(page->body, *load_embedded_asset("/index.html"));
  for (const char* path : {"/missing.html", "/", "/../index.html", "/assets/gone.js"}) {
    const auto missing = serve_embedded_asset(path);
    ASSERT_TRUE(missing.has_value()) << path;
    EXPECT_EQ(missing->status, 404) << path;
    // The answer names the file served, not the one asked for. The content type is taken from that
    // path, so the missing /assets/gone.js comes back as text/html and not as a script.
    EXPECT_EQ(missing->path, "/404.html") << path;
    EXPECT_EQ(missing->body, *load_embedded_asset("/404.html")) << path;
    EXPECT_EQ(asset_mime_type(missing->path), "text/html");
  }
}

TEST(EmbeddedAssetsTest, AddsAPagesInlineScriptHashesToTheDefaultSourceOfItsPolicyOnly) {
  // One entry may hold several hashes in a single string, and an empty string adds nothing, not
  // even a space.
  const PageScriptHashes hashes[] = {{"/index.html", "'sha256-AAA=' 'sha256-BBB='"}, {"/splash.html", ""}};
  const std::string policy = "default-src 'self'; base-uri 'self'; style-src 'self' 'unsafe-inline'";
  EXPECT_EQ(content_security_policy_for(policy, "/index.html", hashes),
            "default-src 'self' 'sha256-AAA=' 'sha256-BBB='; base-uri 'self'; style-src 'self' 'unsafe-inline'");
  // The splash page has an empty entry and the other paths have none. /index.html.map shows that
  // an entry applies to the whole path, not to a prefix.
  for (const char* path : {"/splash.html", "/404.html", "/assets/index.js", "/index.html.map"}) {
    EXPECT_EQ(content_security_policy_for(policy, path, hashes), policy) << path;
  }
  EXPECT_EQ(content_security_policy_for("default-src 'self'", "/index.html", hashes),
            "default-src 'self' 'sha256-AAA=' 'sha256-BBB='");
  // With a script-src of its own, that directive alone decides about scripts.
  EXPECT_EQ(content_security_policy_for("default-src 'self'; script-src 'self'; object-src 'none'", "/index.html", hashes),
            "default-src 'self'; script-src 'self' 'sha256-AAA=' 'sha256-BBB='; object-src 'none'");
  // The hashes go to script-src wherever it stands, here ahead of default-src.
  EXPECT_EQ(content_security_policy_for("script-src 'self'; default-src 'self'", "/index.html", hashes),
            "script-src 'self' 'sha256-AAA=' 'sha256-BBB='; default-src 'self'");
  // The built pages load their scripts from files; none needs a hash today.
  for (const PageScriptHashes& page : embedded_page_script_hashes()) {
    EXPECT_TRUE(load_embedded_asset(page.path)) << page.path;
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
