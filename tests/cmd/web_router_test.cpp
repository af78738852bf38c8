/*
 * Puts hand-made requests through the router inside the test process and checks the status,
 * headers and body that come back, without a socket or a browser. The router tests walk a table of
 * rows through webRequest, which adds the right secret cookie unless the row names a Cookie header
 * itself, so rows about paths, hosts or origins start from a client that is already let in. The
 * handlers are stubs that answer with a fixed text, except in the static file test, which builds
 * the viewer's real router. Two more tests call the secret, query and path helpers directly.
 */
#include "cmd/web_router.h"

#include <gtest/gtest.h>

#include "cmd/web_access.h"
#include "cmd/web_handlers.h"
#include "web_test_util.h"

namespace cmd {
namespace {

// A router over the viewer's paths whose handlers only name themselves.
WebRouter namingRouter() {
  // The inner lambda keeps a copy of the pointer, not of the text. That holds because the names
  // are string literals, which outlive any router built here; a pointer into a temporary string
  // would dangle by the time a handler runs.
  auto named = [](const char* name) {
    return [name](const httplib::Request&, httplib::Response& res) { res.set_content(name, "text/plain"); };
  };
  // The second field tells a prefix route from an exact one: "/static/" also takes
  // "/static/js/x.js", while "/files" takes that path alone. The extra false stands only on the
  // static route, whose answers the tests below expect without no-store and open to a load of any
  // fetch mode.
  return WebRouter({
      {"/", false, named("index")},
      {"/files", false, named("files")},
      {"/files/unscanned", false, named("unscanned")},
      {"/file_info", false, named("file_info")},
      {"/static/", true, named("static"), false},
  }, kTestSecret);
}

TEST(WebRouterTest, RoutesRedirectsAndRefusals) {
  // A null in the last three fields means "do not check", while an empty string is a real
  // expectation: the OPTIONS row with "" demands an empty body. An empty host makes webRequest
  // send no Host header at all.
  struct Case {
    const char* method;
    const char* target;
    const char* host;
    int status;
    const char* body;      // checked when not null
    const char* location;  // checked when not null
    const char* allow;     // checked when not null
  };
  // Redirects go to the registered spelling of a route and keep the query, as in
  // "/files/?type=email&offset=500" to "/files?type=email&offset=500". They are for GET only: a
  // POST to "/files/" gets 404, though a POST to "/files" gets 405 with the allowed methods. The
  // host is judged before the path, so "/files/" under a foreign host is 403 and not 301, and a
  // Host without the port is refused too.
  static const Case kCases[] = {
      {"GET", "/files", "127.0.0.1:8080", 200, "files", nullptr, nullptr},
      {"GET", "/files?type=email", "localhost:8080", 200, "files", nullptr, nullptr},
      {"GET", "/", "LOCALHOST:8080", 200, "index", nullptr, nullptr},
      {"GET", "/static/js/x.js", "127.0.0.1:8080", 200, "static", nullptr, nullptr},
      {"GET", "/files/", "127.0.0.1:8080", 301, nullptr, "/files", nullptr},
      {"GET", "/files/?type=email&offset=500", "127.0.0.1:8080", 301, nullptr, "/files?type=email&offset=500", nullptr},
      {"GET", "/FILES", "127.0.0.1:8080", 301, nullptr, "/files", nullptr},
      {"GET", "/Files/Unscanned/", "127.0.0.1:8080", 301, nullptr, "/files/unscanned", nullptr},
      {"GET", "//files", "127.0.0.1:8080", 301, nullptr, "/files", nullptr},
      {"GET", "/x/../files", "127.0.0.1:8080", 301, nullptr, "/files", nullptr},
      {"GET", "/static", "127.0.0.1:8080", 301, nullptr, "/static/", nullptr},
      {"GET", "/STATIC/js/x.js", "127.0.0.1:8080", 301, nullptr, "/static/js/x.js", nullptr},
      {"GET", "//", "127.0.0.1:8080", 301, nullptr, "/", nullptr},
      {"POST", "/files", "127.0.0.1:8080", 405, "Method Not Allowed\n", nullptr, "GET, OPTIONS"},
      {"HEAD", "/files", "127.0.0.1:8080", 405, nullptr, nullptr, "GET, OPTIONS"},
      {"POST", "/files/", "127.0.0.1:8080", 404, nullptr, nullptr, nullptr},
      {"OPTIONS", "/files", "127.0.0.1:8080", 200, "", nullptr, "GET, OPTIONS"},
      {"OPTIONS", "/nope", "127.0.0.1:8080", 404, nullptr, nullptr, nullptr},
      {"GET", "/nope", "127.0.0.1:8080", 404, "404 page not found\n", nullptr, nullptr},
      {"GET", "/files", "evil.example:8080", 403, "Forbidden\n", nullptr, nullptr},
      {"GET", "/files", "127.0.0.1", 403, nullptr, nullptr, nullptr},
      {"GET", "/files", "", 403, nullptr, nullptr, nullptr},
      {"GET", "/files/", "evil.example", 403, nullptr, nullptr, nullptr},
  };
  const WebRouter router = namingRouter();
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target + " Host " + c.host);
    WebAnswer a = webRequest(router, c.method, c.target, c.host);
    EXPECT_EQ(a.status, c.status);
    // The guard is needed, since comparing a std::string with a null char pointer is undefined
    // behaviour.
    if (c.body) {
      EXPECT_EQ(a.body, c.body);
    }
    if (c.location) {
      EXPECT_EQ(a.header("Location"), c.location);
    }
    if (c.allow) {
      EXPECT_EQ(a.header("Allow"), c.allow);
    }
    // Checked without a condition, so redirects, refusals and unknown paths must carry these two
    // headers just as pages do.
    EXPECT_EQ(a.header("Content-Security-Policy"), kContentSecurityPolicy);
    EXPECT_EQ(a.header("X-Content-Type-Options"), "nosniff");
    if (c.status >= 400) {
      EXPECT_EQ(a.header("Content-Type"), "text/plain; charset=utf-8");
    }
  }
}

// Only the viewer's own pages, or an address the user typed, may make it answer: another site,
// another port of this host, or a second Host header gets 403 on every route and method.
TEST(WebRouterTest, RefusesRequestsFromOtherSites) {
  // The headers field is a multimap, so a row can send one name twice. webRequest adds the host
  // field to it afterwards, which is how a row that lists its own Host ends up with two Host
  // headers.
  struct Case {
    const char* what;
    const char* method;
    const char* target;
    const char* host;
    httplib::Headers headers;
    int status;
  };
  const Case kCases[] = {
      {"no Origin, no Sec-Fetch-Site", "GET", "/files", "127.0.0.1:8080", {}, 200},
      {"own origin", "GET", "/files", "127.0.0.1:8080", {{"Origin", "http://127.0.0.1:8080"}}, 200},
      {"own origin by name", "GET", "/files", "localhost:8080", {{"Origin", "http://localhost:8080"}}, 200},
      {"same-origin", "GET", "/file_info?path=/a", "127.0.0.1:8080", {{"Sec-Fetch-Site", "same-origin"}}, 200},
      {"typed address", "GET", "/", "127.0.0.1:8080", {{"Sec-Fetch-Site", "none"}}, 200},
      {"own origin and same-origin", "GET", "/files", "127.0.0.1:8080",
       {{"Origin", "http://127.0.0.1:8080"}, {"Sec-Fetch-Site", "same-origin"}}, 200},
      {"foreign origin", "GET", "/files", "127.0.0.1:8080", {{"Origin", "http://evil.example"}}, 403},
      {"opaque origin", "GET", "/files", "127.0.0.1:8080", {{"Origin", "null"}}, 403},
      {"empty origin", "GET", "/files", "127.0.0.1:8080", {{"Origin", ""}}, 403},
      {"other port", "GET", "/files", "127.0.0.1:8080", {{"Origin", "http://127.0.0.1:3000"}}, 403},
      {"other scheme", "GET", "/files", "127.0.0.1:8080", {{"Origin", "https://127.0.0.1:8080"}}, 403},
      {"the other name", "GET", "/files", "127.0.0.1:8080", {{"Origin", "http://localhost:8080"}}, 403},
      {"origin with a path", "GET", "/files", "127.0.0.1:8080", {{"Origin", "http://127.0.0.1:8080/"}}, 403},
      {"two origins", "GET", "/files", "127.0.0.1:8080",
       {{"Origin", "http://127.0.0.1:8080"}, {"Origin", "http://evil.example"}}, 403},
      {"cross-site", "GET", "/files", "127.0.0.1:8080", {{"Sec-Fetch-Site", "cross-site"}}, 403},
      {"same-site: another port", "GET", "/files", "127.0.0.1:8080", {{"Sec-Fetch-Site", "same-site"}}, 403},
      {"unknown fetch site", "GET", "/files", "127.0.0.1:8080", {{"Sec-Fetch-Site", "elsewhere"}}, 403},
      {"own origin but cross-site", "GET", "/files", "127.0.0.1:8080",
       {{"Origin", "http://127.0.0.1:8080"}, {"Sec-Fetch-Site", "cross-site"}}, 403},
      {"two Host headers", "GET", "/files", "127.0.0.1:8080", {{"Host", "127.0.0.1:8080"}}, 403},
      {"two different Host headers", "GET", "/files", "127.0.0.1:8080", {{"Host", "evil.example"}}, 403},
      {"cross-site index", "GET", "/", "127.0.0.1:8080", {{"Sec-Fetch-Site", "cross-site"}}, 403},
      {"cross-site static file", "GET", "/static/x.js", "127.0.0.1:8080", {{"Sec-Fetch-Site", "cross-site"}}, 403},
      {"cross-site redirect", "GET", "/files/", "127.0.0.1:8080", {{"Sec-Fetch-Site", "cross-site"}}, 403},
      {"cross-site unknown path", "GET", "/nope", "127.0.0.1:8080", {{"Sec-Fetch-Site", "cross-site"}}, 403},
      {"foreign OPTIONS", "OPTIONS", "/files", "127.0.0.1:8080", {{"Origin", "http://evil.example"}}, 403},
      {"foreign POST", "POST", "/files", "127.0.0.1:8080", {{"Origin", "http://evil.example"}}, 403},
  };
  const WebRouter router = namingRouter();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    WebAnswer a = webRequest(router, c.method, c.target, c.host, c.headers);
    EXPECT_EQ(a.status, c.status);
    // The same body for a page, a redirect, an unknown path and a POST shows that the refusal
    // comes before routing: otherwise "/nope" would answer 404, "/files/" 301 and the POST 405.
    if (c.status == 403) {
      EXPECT_EQ(a.body, "Forbidden\n");
    }
  }
}

// Only the holder of the viewer's secret gets in: its cookie lets a request through on every
// route and method, the secret in a GET's query sets the cookie and leads on to the same page
// without it, and anything else is 403 with no page behind it.
TEST(WebRouterTest, LetsInOnlyTheHolderOfTheSecret) {
  const std::string cookie = std::string(kWebCookie) + "=" + kTestSecret;
  // As long as the real secret but different in each character, so a row that uses it fails on
  // content and not on length.
  const std::string other(64, 'b');
  const std::string token = "token=" + kTestSecret;
  // An empty Cookie header still counts as one, which stops webRequest from adding the right
  // cookie. A row without any Cookie entry would be let in by that default and prove nothing about
  // the secret.
  const httplib::Headers none = {{"Cookie", ""}};
  // The headers a browser sends when a document from elsewhere opens the viewer as a top-level
  // page: cross-site, yet a navigation to a whole document, and without the cookie.
  const httplib::Headers fromFile = {{"Cookie", ""}, {"Sec-Fetch-Site", "cross-site"},
                                     {"Sec-Fetch-Mode", "navigate"}, {"Sec-Fetch-Dest", "document"}};
  struct Case {
    const char* what;
    const char* method;
    std::string target;
    httplib::Headers headers;
    int status;
    const char* location;  // of a 303, the page without the secret
  };
  // Cookie values must match whole: one character less or one more is refused, but a stale cookie
  // of the same name does no harm beside the right one. In the query the secret counts for GET
  // only, and each token parameter is cut from the target, so
  // "/files?type=email&token=...&offset=500" leads to "/files?type=email&offset=500" and a query
  // of nothing but tokens leaves a bare "/files". A cross-site request with the token passes only
  // as a top-level document load without an Origin, not from a script or a frame.
  const Case kCases[] = {
      {"the cookie", "GET", "/files", {{"Cookie", cookie}}, 200, nullptr},
      {"the cookie among others", "GET", "/files", {{"Cookie", "a=b; " + cookie + "; c=d"}}, 200, nullptr},
      {"the cookie and an old one", "GET", "/files", {{"Cookie", std::string(kWebCookie) + "=" + other + "; " + cookie}},
       200, nullptr},
      {"the cookie for a static file", "GET", "/static/a.js", {{"Cookie", cookie}}, 200, nullptr},
      {"no cookie", "GET", "/files", none, 403, nullptr},
      {"no cookie, index", "GET", "/", none, 403, nullptr},
      {"no cookie, static file", "GET", "/static/a.js", none, 403, nullptr},
      {"no cookie, unknown path", "GET", "/nope", none, 403, nullptr},
      {"no cookie, redirect", "GET", "/files/", none, 403, nullptr},
      {"no cookie, OPTIONS", "OPTIONS", "/files", none, 403, nullptr},
      {"no cookie, POST", "POST", "/files", none, 403, nullptr},
      {"another serve's cookie", "GET", "/files", {{"Cookie", std::string(kWebCookie) + "=" + other}}, 403, nullptr},
      {"part of the secret", "GET", "/files", {{"Cookie", cookie.substr(0, cookie.size() - 1)}}, 403, nullptr},
      {"the secret and more", "GET", "/files", {{"Cookie", cookie + "a"}}, 403, nullptr},
      {"empty cookie", "GET", "/files", {{"Cookie", std::string(kWebCookie) + "="}}, 403, nullptr},
      {"the secret under another name", "GET", "/files", {{"Cookie", "token=" + kTestSecret}}, 403, nullptr},
      {"the secret in the query", "GET", "/?" + token, none, 303, "/"},
      {"the secret among other parameters", "GET", "/files?type=email&" + token + "&offset=500", none, 303,
       "/files?type=email&offset=500"},
      {"the secret twice", "GET", "/files?" + token + "&" + token, none, 303, "/files"},
      {"the secret, typed", "GET", "/files?" + token, {{"Cookie", ""}, {"Sec-Fetch-Site", "none"}}, 303, "/files"},
      {"the secret from the opened page", "GET", "/files?" + token, fromFile, 200, nullptr},
      {"a wrong secret", "GET", "/files?token=" + other, none, 403, nullptr},
      {"an empty secret", "GET", "/files?token=", none, 403, nullptr},
      {"the secret in a POST", "POST", "/files?" + token, none, 403, nullptr},
      {"the secret from another site's script", "GET", "/files?" + token,
       {{"Cookie", ""}, {"Sec-Fetch-Site", "cross-site"}, {"Sec-Fetch-Mode", "cors"}, {"Sec-Fetch-Dest", "empty"}},
       403, nullptr},
      {"the secret from another site's frame", "GET", "/files?" + token,
       {{"Cookie", ""}, {"Sec-Fetch-Site", "cross-site"}, {"Sec-Fetch-Mode", "navigate"}, {"Sec-Fetch-Dest", "iframe"}},
       403, nullptr},
      {"the secret from another site with an Origin", "GET", "/files?" + token,
       {{"Cookie", ""}, {"Sec-Fetch-Site", "cross-site"}, {"Sec-Fetch-Mode", "navigate"}, {"Sec-Fetch-Dest", "document"},
        {"Origin", "http://evil.example"}},
       403, nullptr},
      {"the cookie from another site", "GET", "/files", {{"Cookie", cookie}, {"Sec-Fetch-Site", "cross-site"}}, 403,
       nullptr},
  };
  // Counts the calls of the callback given to the router below. The lambda holds a reference to
  // it, so it is declared first and outlives the router.
  int entries = 0;
  const WebRouter router(
      {{"/", false, [](const httplib::Request&, httplib::Response& res) { res.set_content("index", "text/plain"); }},
       {"/files", false, [](const httplib::Request&, httplib::Response& res) { res.set_content("files", "text/plain"); }},
       {"/static/", true, [](const httplib::Request&, httplib::Response& res) { res.set_content("js", "text/plain"); },
        false}},
      kTestSecret, [&entries] { ++entries; });
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // The counter runs on through the whole table, so each row looks at the difference it made
    // itself.
    const int before = entries;
    WebAnswer a = webRequest(router, c.method, c.target, "127.0.0.1:8080", c.headers);
    EXPECT_EQ(a.status, c.status) << a.body;
    // No body may repeat the secret, be it a page, a refusal or the page that moves the browser
    // on. The 64 equal letters cannot turn up in ordinary text by chance.
    EXPECT_EQ(a.body.find(kTestSecret), std::string::npos);
    // An entry is a request let in by the query's secret. It shows as a 303, or as a 200 in the
    // one row with status 200 that sends Sec-Fetch-Mode. A new row that sends the cookie together
    // with Sec-Fetch-Mode and expects 200 would be taken for an entry here, so this condition
    // would have to change with it.
    const bool entered = c.status == 303 || (c.status == 200 && c.headers.count("Sec-Fetch-Mode"));
    EXPECT_EQ(entries - before, entered ? 1 : 0);
    if (entered) {
      // HttpOnly keeps the secret from scripts in the page, and SameSite=Strict keeps browsers
      // from sending it with requests that other sites start. The address of this one answer still
      // holds the secret, hence no-store, and no-referrer so that the next request does not pass
      // the address on.
      EXPECT_EQ(a.header("Set-Cookie"), cookie + "; HttpOnly; SameSite=Strict; Path=/");
      EXPECT_EQ(a.header("Cache-Control"), "no-store");
      EXPECT_EQ(a.header("Referrer-Policy"), "no-referrer");
    } else {
      // WebAnswer::header gives an empty string for a missing header, so this says that no cookie
      // is set, neither on a refusal nor for a client that already has it.
      EXPECT_EQ(a.header("Set-Cookie"), "");
    }
    if (c.location) {
      EXPECT_EQ(a.header("Location"), c.location);
    }
    if (c.status == 200 && entered) {
      // The opened page's load came from another site: a page of this server moves on, so the
      // next load is its own and takes the cookie along.
      EXPECT_NE(a.body.find("<meta http-equiv=\"refresh\" content=\"0; url=/files\">"), std::string::npos) << a.body;
    }
    if (c.status == 403) {
      EXPECT_EQ(a.header("Content-Type"), "text/plain; charset=utf-8");
      // Two texts are allowed because the table mixes causes: requests refused for where they come
      // from and requests that lack the secret. The rows do not record which text belongs to
      // which.
      EXPECT_TRUE(a.body == "Forbidden\n" ||
                  a.body == "Forbidden: open the viewer at the address that velmorandi serve printed\n")
          << a.body;
    }
  }
}

// A page of this address that another program served before the viewer ran shares the viewer's
// origin and its cookie: a browser's request is answered only as a top-level load or, for a
// script's request, with the page key that only the viewer's own pages hold; static files go
// to every load. A client that is no such browser (no Sec-Fetch-Mode) needs the cookie only.
TEST(WebRouterTest, APageOfAnotherProgramOnThisAddressReadsNothing) {
  // The router is given no page key when it is built, so the row with the key passes only if this
  // call returns the very value the router compares with.
  const std::string key = WebPageKey();
  struct Case {
    const char* what;
    const char* target;
    httplib::Headers headers;
    int status;
  };
  // No row names a Cookie, so all of them carry the right one and the refusals come from the fetch
  // headers alone. A navigation needs the destination "document"; with "iframe" or no destination
  // it is refused. Other modes need exactly one key header: two copies of the right key fail, as
  // do two Sec-Fetch-Mode headers. The static route takes any of these modes without a key.
  const Case kCases[] = {
      {"no browser", "/files", {}, 200},
      {"a top-level load", "/files", {{"Sec-Fetch-Mode", "navigate"}, {"Sec-Fetch-Dest", "document"}}, 200},
      {"a load into a frame", "/files", {{"Sec-Fetch-Mode", "navigate"}, {"Sec-Fetch-Dest", "iframe"}}, 403},
      {"a load without its destination", "/files", {{"Sec-Fetch-Mode", "navigate"}}, 403},
      {"a script's request", "/files", {{"Sec-Fetch-Mode", "cors"}, {"Sec-Fetch-Dest", "empty"}}, 403},
      {"a same-origin script's request", "/file_info?id=1", {{"Sec-Fetch-Mode", "same-origin"}}, 403},
      {"a script's request with the key", "/file_info?id=1",
       {{"Sec-Fetch-Mode", "cors"}, {"Sec-Fetch-Dest", "empty"}, {kWebPageKeyHeader, key}}, 200},
      {"a script's request with another key", "/file_info?id=1",
       {{"Sec-Fetch-Mode", "cors"}, {kWebPageKeyHeader, std::string(64, 'c')}}, 403},
      {"a script's request with two keys", "/file_info?id=1",
       {{"Sec-Fetch-Mode", "cors"}, {kWebPageKeyHeader, key}, {kWebPageKeyHeader, key}}, 403},
      {"two modes", "/files", {{"Sec-Fetch-Mode", "navigate"}, {"Sec-Fetch-Mode", "cors"}, {"Sec-Fetch-Dest", "document"}},
       403},
      {"a script loaded by a page", "/static/js/htmx.min.js", {{"Sec-Fetch-Mode", "no-cors"}, {"Sec-Fetch-Dest", "script"}},
       200},
      {"a static file fetched", "/static/style.css", {{"Sec-Fetch-Mode", "cors"}}, 200},
  };
  const WebRouter r = namingRouter();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    WebAnswer a = webRequest(r, "GET", c.target, "127.0.0.1:8080", c.headers);
    EXPECT_EQ(a.status, c.status) << a.body;
    if (c.status == 200) {
      EXPECT_EQ(a.header("Cross-Origin-Opener-Policy"), "noopener-allow-popups");
    }
  }
}

// Covers the helpers behind the secret without a router: making one, comparing two, and cutting
// the token out of a query.
TEST(WebAccessTest, SecretsAndQueries) {
  const std::string a = NewWebSecret(), b = NewWebSecret();
  // 64 lowercase hex digits stand for 32 bytes, or 256 bits. Hex also needs no escaping in a
  // cookie or a query.
  EXPECT_EQ(a.size(), 64u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos) << a;
  EXPECT_NE(a, b);
  EXPECT_TRUE(SameSecret(a, a));
  EXPECT_FALSE(SameSecret(a, b));
  // Two empty strings are equal but must not match, or a secret that was never set would let in a
  // client that sends an empty one.
  EXPECT_FALSE(SameSecret("", ""));
  EXPECT_FALSE(SameSecret(a, a.substr(1)));
  struct Case {
    const char* in;
    const char* want;
  };
  // Only a parameter named exactly "token" goes, with or without a value; "tokens" stays. The rest
  // is copied without decoding, so "a=token%3Dx" keeps its escape, and empty pieces vanish:
  // "&&a=1&" becomes "a=1".
  static const Case kCases[] = {
      {"", ""},
      {"token=x", ""},
      {"a=1&token=x&b=2", "a=1&b=2"},
      {"token&a=1", "a=1"},
      {"tokens=x&a=1", "tokens=x&a=1"},
      {"a=token%3Dx", "a=token%3Dx"},
      {"&&a=1&", "a=1"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(QueryWithoutToken(c.in), c.want);
  }
}

// Pages and the CSV hold findings: browsers must not keep them; the static files may be kept.
TEST(WebRouterTest, AnswersOtherThanStaticFilesAreNotStored) {
  auto named = [](const httplib::Request&, httplib::Response& res) { res.set_content("x", "text/plain"); };
  const WebRouter router({{"/files", false, named}, {"/static/", true, named, false}}, kTestSecret);
  struct Case {
    const char* target;
    const char* host;
    int status;
    const char* cacheControl;
  };
  // Redirects and errors count as well as pages. The empty value in the static row means that the
  // header is absent, not that it is sent empty.
  static const Case kCases[] = {
      {"/files", "127.0.0.1:8080", 200, "no-store"},       {"/files/", "127.0.0.1:8080", 301, "no-store"},
      {"/nope", "127.0.0.1:8080", 404, "no-store"},        {"/files", "evil.example", 403, "no-store"},
      {"/static/a.js", "127.0.0.1:8080", 200, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.target);
    WebAnswer a = webRequest(router, "GET", c.target, c.host);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.header("Cache-Control"), c.cacheControl);
  }
}

TEST(WebRouterTest, CleanURLPath) {
  struct Case {
    const char* in;
    const char* want;
  };
  // A ".." at the root is dropped: in "/a/../../b" the first one removes "a", the second has
  // nothing left to remove, and "/b" remains. A closing slash survives, as in "/a/./b/", but a
  // closing ".." leaves none, so "/a/b/.." gives "/a".
  static const Case kCases[] = {
      {"", "/"},          {"/", "/"},           {"//a//b", "/a/b"},   {"/a/./b/", "/a/b/"},
      {"/a/../../b", "/b"}, {"/../", "/"},     {"a/b", "/a/b"},      {"/a/b/..", "/a"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(cleanURLPath(c.in), c.want);
  }
}

TEST(WebRouterTest, StaticFilesComeFromMemoryOnly) {
  struct Case {
    const char* target;
    int status;
    const char* type;      // checked when not null
    const char* location;  // checked when not null
    const char* contains;  // checked when not null
  };
  // webRequest decodes the path as the server would, so "%2e%2e" arrives at the router as "..".
  // Both climbing paths clean to a name outside "/static/", "/web_router.cpp" and
  // "/CMakeLists.txt", and as no route has that name the answer is 404 and no redirect.
  static const Case kCases[] = {
      {"/static/js/htmx.min.js", 200, "text/javascript; charset=utf-8", nullptr, "htmx"},
      {"/static/css/daisyui-4.12.24.full.min.css", 200, "text/css; charset=utf-8", nullptr, "nord"},
      {"/static/favicon.svg", 200, "image/svg+xml", nullptr, "<svg"},
      {"/static/style.css", 200, "text/css; charset=utf-8", nullptr, nullptr},
      {"/static/", 200, "text/html; charset=utf-8", nullptr, "<a href=\"css/\">css/</a>"},
      {"/static/js/", 200, "text/html; charset=utf-8", nullptr, "<a href=\"htmx.min.js\">htmx.min.js</a>"},
      {"/static/js", 301, nullptr, "/static/js/", nullptr},
      {"/static/favicon.svg/", 301, nullptr, "/static/favicon.svg", nullptr},
      {"/static/nope.js", 404, nullptr, nullptr, nullptr},
      {"/static/../web_router.cpp", 404, nullptr, nullptr, nullptr},
      {"/static/%2e%2e/%2e%2e/CMakeLists.txt", 404, nullptr, nullptr, nullptr},
  };
  // Named r because a variable called router would hide the function of that name in its own
  // initializer. The options come from a function-local static, so they outlive this router.
  const WebRouter r = router(viewerRescans(), kTestSecret);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.target);
    WebAnswer a = webRequest(r, "GET", c.target);
    EXPECT_EQ(a.status, c.status);
    if (c.type) {
      EXPECT_EQ(a.header("Content-Type"), c.type);
    }
    if (c.location) {
      EXPECT_EQ(a.header("Location"), c.location);
    }
    if (c.contains) {
      EXPECT_NE(a.body.find(c.contains), std::string::npos);
    }
  }
  // The substring check above would also pass for a file cut short; the exact size would not.
  // Replacing the bundled script means updating this number.
  EXPECT_EQ(webRequest(r, "GET", "/static/js/htmx.min.js").body.size(), 47755u);
}

}  // namespace
}  // namespace cmd
