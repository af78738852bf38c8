// The web viewer's request router: one table of GET routes and the rules applied before any
// handler runs (Host, Origin and Sec-Fetch-Site checks, the per-serve secret, redirects of
// trailing slashes and unclean paths, OPTIONS, 405 with Allow, 404, a request body refused),
// plus the headers every answer carries. Handlers are plain functions of a request
// and a response, so tests call Handle without binding a port.
// Thread safety: immutable after construction; Handle may run on many threads at once.
#pragma once

#include <httplib.h>

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace cmd {

using WebHandler = std::function<void(const httplib::Request&, httplib::Response&)>;

struct WebRoute {
  std::string path;  // "/files"; for a catch-all route the prefix, as in "/static/"
  bool catchAll = false;
  WebHandler handler;
  // Answers hold findings unless said otherwise, so browsers must not keep them.
  bool noStore = true;
};

// Where the viewer listens.
inline constexpr const char* kWebAddress = "127.0.0.1";
inline constexpr int kWebPort = 8080;

// The only Host values the viewer answers; any other gets 403, so a page on another site
// cannot read the findings through DNS rebinding.
inline const std::array<std::string, 2> kWebHosts = {std::string(kWebAddress) + ":" + std::to_string(kWebPort),
                                                     "localhost:" + std::to_string(kWebPort)};

// Whether a request may be answered at all: one Host header naming one of kWebHosts, no Origin
// but the viewer's own under that Host, and no Sec-Fetch-Site but "same-origin" or "none" (a
// typed address or bookmark). Any other page, including one on another port of this host
// ("same-site"), could otherwise make the user's browser rescan files or load the findings.
bool requestAllowed(const httplib::Request& req);

inline constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
    "connect-src 'self'; frame-ancestors 'none'";

class WebRouter {
 public:
  // Every request must carry `secret` (web_access.h): a GET with it in its query is given the
  // cookie and sent on to the same page without it, calling `onEntry` when set; any other
  // request without the cookie is answered 403. An empty secret lets no request in.
  WebRouter(std::vector<WebRoute> routes, std::string secret, std::function<void()> onEntry = {})
      : routes_(std::move(routes)), secret_(std::move(secret)), onEntry_(std::move(onEntry)) {}
  void Handle(const httplib::Request& req, httplib::Response& res) const;

 private:
  const WebRoute* find(std::string_view path) const;
  // The route path a wrongly cased or unclean path stands for, or "" when none.
  std::string fixedPath(std::string_view path) const;
  // Answers a GET that carries the secret in its query.
  void enter(const httplib::Request& req, httplib::Response& res) const;
  std::vector<WebRoute> routes_;
  std::string secret_;
  std::function<void()> onEntry_;
};

// Answers with `status` and `text` as a plain-text body.
void plainError(httplib::Response& res, int status, std::string_view text);

// The path with "." and ".." elements resolved and repeated slashes merged, always absolute;
// a trailing slash is kept.
std::string cleanURLPath(std::string_view path);

// The query part of the request target as sent (without "?"), empty when there is none.
std::string_view rawQuery(const httplib::Request& req);

// Serves the embedded static files below the "/static/" route, with folder listings.
void StaticHandler(const httplib::Request& req, httplib::Response& res);

}  // namespace cmd
