// The web client as a browser fetches it from the server: the redirects into /app/, the
// page and its versioned assets with their types, caching, conditional requests and gzip,
// the page's security headers, and the setting that turns all of it off.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include "client_assets.h"
#include "support/fixture.h"

namespace tarnwell::testing {
namespace {

// Fetches the client from a running server and checks the status, headers and bytes of the
// answers. The asset tests start from the page: MainModuleUrl reads the script's address out of
// the served HTML, so they follow the version the server wrote there, while ClientAssets()
// supplies the version where a test builds a path itself. The conditional tests send back an ETag
// from an earlier answer, so their requests depend on that order. A second fixture switches the
// client off through Configure.
class WebClientTest : public ServerFixture {
 protected:
  // The URL of the page's main module, as index.html names it.
  std::string MainModuleUrl() {
    auto r = Get("/app/");
    std::smatch m;
    // The pattern contains a parenthesis followed by a quote, which would end a plain raw string,
    // hence the "re" delimiter.
    std::regex re(R"re(<script type="module" src="([^"]+)">)re");
    EXPECT_TRUE(std::regex_search(r.body, m, re)) << r.body;
    return m.size() > 1 ? m[1].str() : "";
  }

  // Unpacks with the gzip command, so the body is checked by an ordinary decoder; the machine
  // needs gzip and a shell that handles redirection.
  std::string Gunzip(const std::string& bytes) {
    auto in = work_dir() / "body.gz";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before gzip opens it.
    std::ofstream(in, std::ios::binary) << bytes;
    std::string cmd = "gzip -dc '" + in.string() + "' > '" + in.string() + ".out'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream out(in.string() + ".out", std::ios::binary);
    std::stringstream ss;
    ss << out.rdbuf();
    return ss.str();
  }
};

TEST_F(WebClientTest, RootAndAppRedirectIntoTheClient) {
  for (const char* method : {"GET", "HEAD"}) {
    auto r = Do({method, "/", "", {}});
    EXPECT_EQ(r.status, 302) << method;
    EXPECT_EQ(r.Header("Location"), "/app/") << method;
  }
  // The bare /app answers 301, a permanent move, while the root answers 302, a temporary one that
  // browsers do not cache by default.
  auto r = Get("/app");
  EXPECT_EQ(r.status, 301);
  EXPECT_EQ(r.Header("Location"), "/app/");
  // The API is untouched.
  EXPECT_EQ(Get("/health").status, 200);
  EXPECT_EQ(Get("/api/v1/projects").status, 401);
}

// Paths that only the client knows, with or without a query, get the same page, so a reload or a
// shared link works. "no-cache" lets a browser store the page but makes it ask before each use.
TEST_F(WebClientTest, DeepLinksLoadThePageWhichRevalidates) {
  const std::string version = ClientAssets().version;
  for (const char* path :
       {"/app/", "/app/projects/7", "/app/projects/7/tasks/3?q=x", "/app/profile"}) {
    auto r = Get(path);
    EXPECT_EQ(r.status, 200) << path;
    EXPECT_EQ(r.Header("Content-Type"), "text/html; charset=utf-8") << path;
    EXPECT_EQ(r.Header("Cache-Control"), "no-cache") << path;
    EXPECT_EQ(r.Header("Content-Security-Policy"), web::kAppContentSecurityPolicy) << path;
    EXPECT_EQ(r.Header("X-Content-Type-Options"), "nosniff") << path;
    EXPECT_NE(r.Header("ETag"), "") << path;
    EXPECT_NE(r.body.find("/app/assets/" + version + "/src/main.js"), std::string::npos);
    // Every script of the page is a file of the page's own origin: no inline script.
    std::regex script(R"(<script\b[^>]*>)");
    for (auto it = std::sregex_iterator(r.body.begin(), r.body.end(), script);
         it != std::sregex_iterator(); ++it) {
      EXPECT_NE(it->str().find("src=\"/app/assets/"), std::string::npos) << it->str();
    }
  }
  auto page = Get("/app/");
  // HEAD: the headers a GET gets, no body.
  auto head = Do({"HEAD", "/app/projects/7", "", {}});
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
  // The HEAD goes to a deep link and the GET went to /app/; tag and length agree because both
  // paths give the same page.
  EXPECT_EQ(head.Header("ETag"), page.Header("ETag"));
  EXPECT_EQ(head.Header("Content-Length"), std::to_string(page.body.size()));
  auto again = Get("/app/", {"If-None-Match: " + page.Header("ETag")});
  EXPECT_EQ(again.status, 304);
  EXPECT_EQ(again.body, "");
  EXPECT_EQ(again.Header("ETag"), page.Header("ETag"));
}

// The version is part of the URL, so a page of another version names other URLs and a long
// lifetime does no harm. 31536000 seconds is 365 × 86400.
TEST_F(WebClientTest, VersionedAssetsAreCachedForAYearAndRevalidate) {
  const std::string url = MainModuleUrl();
  ASSERT_NE(url, "");
  auto r = Get(url);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.Header("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(r.Header("Cache-Control"), "public, max-age=31536000, immutable");
  EXPECT_EQ(r.Header("Vary"), "Accept-Encoding");
  const std::string etag = r.Header("ETag");
  ASSERT_NE(etag, "");
  // The forms a match can take: the tag itself, its weak form, a list that holds it second, and
  // the wildcard.
  for (const std::string& inm : {etag, "W/" + etag, "\"other\", " + etag, std::string("*")}) {
    auto c = Get(url, {"If-None-Match: " + inm});
    EXPECT_EQ(c.status, 304) << inm;
    EXPECT_EQ(c.body, "") << inm;
  }
  EXPECT_EQ(Get(url, {"If-None-Match: \"other\""}).status, 200);
  auto css = Get("/app/assets/" + std::string(ClientAssets().version) + "/src/app.css");
  EXPECT_EQ(css.status, 200);
  EXPECT_EQ(css.Header("Content-Type"), "text/css; charset=utf-8");
}

TEST_F(WebClientTest, UnknownAssetsAndOldVersionsAre404) {
  const std::string v = ClientAssets().version;
  // The first path names an existing file under another version, so it shows that the version is
  // compared. /app/favicon.ico must not fall back to the page as /app/profile does.
  for (const std::string& path :
       {std::string("/app/assets/000000000000/src/main.js"), "/app/assets/" + v + "/src/nope.js",
        "/app/assets/" + v + "/index.html", "/app/assets/" + v, std::string("/app/favicon.ico"),
        "/app/assets/" + v + "/../index.html"}) {
    auto r = Get(path);
    EXPECT_EQ(r.status, 404) << path;
    // Searching backwards from position 0 makes this a prefix test, so a charset may follow the
    // type.
    EXPECT_EQ(r.Header("Content-Type").rfind("text/plain", 0), 0u) << path;
  }
}

// A strong tag stands for exact bytes, so the packed and plain forms need different ones, and Vary
// tells caches to keep them apart.
TEST_F(WebClientTest, GzipWhenAcceptedWithItsOwnTag) {
  const std::string url = MainModuleUrl();
  auto plain = Get(url);
  auto packed = Get(url, {"Accept-Encoding: gzip, deflate, br"});
  EXPECT_EQ(plain.Header("Content-Encoding"), "");
  EXPECT_EQ(packed.Header("Content-Encoding"), "gzip");
  EXPECT_EQ(packed.Header("Vary"), "Accept-Encoding");
  EXPECT_NE(packed.Header("ETag"), plain.Header("ETag"));
  EXPECT_LT(packed.body.size(), plain.body.size());
  EXPECT_EQ(Gunzip(packed.body), plain.body);
  // A weight of q=0 refuses the encoding, so finding the word gzip in the header is not enough.
  EXPECT_EQ(Get(url, {"Accept-Encoding: gzip;q=0, identity"}).Header("Content-Encoding"), "");
  auto cond = Get(url, {"Accept-Encoding: gzip", "If-None-Match: " + packed.Header("ETag")});
  EXPECT_EQ(cond.status, 304);
}

// Changes the one setting and leaves the rest of the fixture as it is.
class WebClientOffTest : public ServerFixture {
 protected:
  void Configure(AppSettings& settings) override { settings.config.web_client = false; }
};

TEST_F(WebClientOffTest, NeitherClientNorRedirect) {
  for (const char* path : {"/", "/app", "/app/", "/app/projects/1"}) {
    auto r = Get(path);
    EXPECT_EQ(r.status, 404) << path;
    EXPECT_EQ(r.Header("Location"), "") << path;
  }
  // Shows that the server is up, so the 404s above come from the setting.
  EXPECT_EQ(Get("/health").status, 200);
}

}  // namespace
}  // namespace tarnwell::testing
