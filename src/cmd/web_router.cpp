#include "cmd/web_router.h"

#include <fmt/format.h>

#include <algorithm>

#include "cmd/web_access.h"
#include "cmd/web_listener.h"
#include "fileutil/path.h"
#include "templates/static_files.h"
#include "tmplfuncs/query_params.h"

namespace cmd {
namespace {

constexpr const char* kAllow = "GET, OPTIONS";
constexpr std::string_view kStaticPrefix = "/static/";

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return out;
}

void redirect(const httplib::Request& req, httplib::Response& res, std::string_view to) {
  std::string location = tmplfuncs::PathEscape(to);
  std::string_view query = rawQuery(req);
  if (!query.empty()) {
    location += '?';
    location += query;
  }
  res.status = 301;
  res.set_header("Location", location);
}

std::string_view contentType(std::string_view name) {
  struct Type {
    std::string_view ext, type;
  };
  static constexpr Type kTypes[] = {
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".html", "text/html; charset=utf-8"},
  };
  for (const Type& t : kTypes) {
    if (name.size() >= t.ext.size() && name.substr(name.size() - t.ext.size()) == t.ext) return t.type;
  }
  return "application/octet-stream";
}

bool hostAllowed(const httplib::Request& req) {
  if (req.get_header_value_count("Host") != 1) return false;
  std::string host = lower(req.get_header_value("Host"));
  return std::find(std::begin(kWebHosts), std::end(kWebHosts), host) != std::end(kWebHosts);
}

// A top-level page load that another site started, as the browser tells it (its own headers,
// which no page can set). The page the viewer opens the browser on is a file, a site of its
// own, so the one load that carries the secret comes as such.
bool crossSiteNavigation(const httplib::Request& req) {
  auto one = [&](const char* name) {
    return req.get_header_value_count(name) == 1 ? lower(req.get_header_value(name)) : std::string();
  };
  const std::string site = one("Sec-Fetch-Site");
  return (site == "cross-site" || site == "same-site") && one("Sec-Fetch-Mode") == "navigate" &&
         one("Sec-Fetch-Dest") == "document" && req.get_header_value_count("Origin") == 0;
}

// Whether a browser's request may come from a page of this origin that the viewer did not give:
// one another program served on this address before the viewer ran is still open in the
// browser, shares the viewer's origin, and so its cookie. Such a page can make requests but
// cannot read the viewer's pages: a page is given only to a top-level load (not to a script,
// not into a frame), and is opened apart from any page that opens it (its Cross-Origin-Opener-
// Policy). What the viewer's pages ask for by script carries the page key they hold. Static
// files hold no finding. A client that sends no Sec-Fetch-Mode is not such a browser.
bool fromViewerPage(const httplib::Request& req, const WebRoute* route) {
  const size_t modes = req.get_header_value_count("Sec-Fetch-Mode");
  if (modes == 0) return true;
  if (modes > 1) return false;
  if (lower(req.get_header_value("Sec-Fetch-Mode")) == "navigate") {
    return req.get_header_value_count("Sec-Fetch-Dest") == 1 && lower(req.get_header_value("Sec-Fetch-Dest")) == "document";
  }
  if (route && !route->noStore) return true;
  return req.get_header_value_count(kWebPageKeyHeader) == 1 &&
         SameSecret(req.get_header_value(kWebPageKeyHeader), WebPageKey());
}

constexpr std::string_view kRefusedWithoutSecret =
    "Forbidden: open the viewer at the address that velmorandi serve printed";

}  // namespace

bool requestAllowed(const httplib::Request& req) {
  if (!hostAllowed(req)) return false;
  std::string host = lower(req.get_header_value("Host"));
  size_t origins = req.get_header_value_count("Origin");
  if (origins > 1) return false;
  if (origins == 1 && lower(req.get_header_value("Origin")) != "http://" + host) return false;
  size_t sites = req.get_header_value_count("Sec-Fetch-Site");
  if (sites > 1) return false;
  if (sites == 1) {
    std::string site = lower(req.get_header_value("Sec-Fetch-Site"));
    if (site != "same-origin" && site != "none") return false;
  }
  return true;
}

void plainError(httplib::Response& res, int status, std::string_view text) {
  res.status = status;
  std::string body(text);
  if (body.empty() || body.back() != '\n') body += '\n';
  res.set_content(body, "text/plain; charset=utf-8");
}

std::string cleanURLPath(std::string_view path) {
  std::string rooted = "/";
  rooted += path;
  std::string out = fileutil::Clean(rooted);
  if (!path.empty() && path.back() == '/' && out != "/") out += '/';
  return out;
}

std::string_view rawQuery(const httplib::Request& req) {
  std::string_view target = req.target;
  size_t q = target.find('?');
  return q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
}

const WebRoute* WebRouter::find(std::string_view path) const {
  for (const WebRoute& r : routes_) {
    if (r.catchAll ? path.starts_with(r.path) : path == r.path) return &r;
  }
  return nullptr;
}

std::string WebRouter::fixedPath(std::string_view path) const {
  std::string want = lower(cleanURLPath(path));
  std::string_view w = want;
  std::string_view bare = w.size() > 1 && w.back() == '/' ? w.substr(0, w.size() - 1) : w;
  for (const WebRoute& r : routes_) {
    std::string route = lower(r.path);
    if (r.catchAll) {
      if (w.starts_with(route)) return r.path + std::string(cleanURLPath(path).substr(route.size()));
      if (std::string(bare) + "/" == route) return r.path;
    } else if (bare == route || std::string(w) + "/" == route) {
      return r.path;
    }
  }
  return "";
}

void WebRouter::enter(const httplib::Request& req, httplib::Response& res) const {
  res.set_header("Set-Cookie", WebCookieHeader(secret_));
  // The address with the secret is not handed on to any page it leads to.
  res.set_header("Referrer-Policy", "no-referrer");
  res.set_header("Cache-Control", "no-store");
  if (onEntry_) onEntry_();
  std::string location = tmplfuncs::PathEscape(req.path);
  if (std::string rest = QueryWithoutToken(rawQuery(req)); !rest.empty()) location += "?" + rest;
  if (!crossSiteNavigation(req)) {
    res.status = 303;
    res.set_header("Location", location);
    return;
  }
  // A redirect would still be the other site's load, which a SameSite=Strict cookie does not
  // go with; a page of this server that moves on starts a load of its own.
  res.status = 200;
  res.set_content(MoveOnPage(location), "text/html; charset=utf-8");
}

void WebRouter::Handle(const httplib::Request& req, httplib::Response& res) const {
  res.set_header("Content-Security-Policy", kContentSecurityPolicy);
  res.set_header("X-Content-Type-Options", "nosniff");
  const std::string& path = req.path;
  const WebRoute* route = find(path);
  if (!route || route->noStore) res.set_header("Cache-Control", "no-store");
  // Only a GET brings the secret in; it proves the request comes from whoever was given it,
  // so the load the opened page starts may come from another site.
  const bool entering = req.method == "GET" && req.has_param(std::string(kWebTokenParam).c_str()) &&
                        SameSecret(req.get_param_value(std::string(kWebTokenParam).c_str()), secret_);
  const bool allowed = requestAllowed(req) || (entering && hostAllowed(req) && crossSiteNavigation(req));
  if (!allowed) {
    plainError(res, 403, "Forbidden");
    return;
  }
  // No route takes a body: one declared on a request that would be answered is refused, not
  // read (another method is refused below all the same).
  if ((req.method == "GET" || req.method == "OPTIONS") &&
      requestDeclaresBody(req)) {
    plainError(res, 400, "A request body is not accepted");
    return;
  }
  if (entering) {
    enter(req, res);
    return;
  }
  if (!HasWebCookie(req, secret_)) {
    plainError(res, 403, kRefusedWithoutSecret);
    return;
  }
  if (!fromViewerPage(req, route)) {
    plainError(res, 403, "Forbidden");
    return;
  }
  // A page opened by another page of this origin is not handed to it.
  res.set_header("Cross-Origin-Opener-Policy", "noopener-allow-popups");
  if (route && req.method == "GET") {
    route->handler(req, res);
    return;
  }
  if (!route && req.method == "GET" && path != "/") {
    std::string_view p = path;
    if (p.size() > 1 && p.back() == '/' && find(p.substr(0, p.size() - 1))) {
      redirect(req, res, p.substr(0, p.size() - 1));
      return;
    }
    if (find(path + "/")) {
      redirect(req, res, path + "/");
      return;
    }
    std::string fixed = fixedPath(path);
    if (!fixed.empty() && fixed != path) {
      redirect(req, res, fixed);
      return;
    }
  }
  if (route && req.method == "OPTIONS") {
    res.status = 200;
    res.set_header("Allow", kAllow);
    return;
  }
  if (route) {
    res.set_header("Allow", kAllow);
    plainError(res, 405, "Method Not Allowed");
    return;
  }
  plainError(res, 404, "404 page not found");
}

void StaticHandler(const httplib::Request& req, httplib::Response& res) {
  std::string_view rest = std::string_view(req.path).substr(kStaticPrefix.size());
  std::string name = cleanURLPath(rest).substr(1);  // "" for the folder itself
  bool asFolder = name.empty() || name.back() == '/';
  if (asFolder && !name.empty()) name.pop_back();

  if (const templates::StaticFile* f = templates::FindStaticFile(name)) {
    if (asFolder) {
      redirect(req, res, std::string(kStaticPrefix) + name);
      return;
    }
    std::string_view bytes = f->bytes;
    if (bytes.empty()) {
      // A provider of length 0 would be read as one without a length and never finish.
      res.set_content("", std::string(contentType(name)));
      return;
    }
    res.set_content_provider(bytes.size(), std::string(contentType(name)),
                             [bytes](size_t offset, size_t length, httplib::DataSink& sink) {
                               return sink.write(bytes.data() + offset, length);
                             });
    return;
  }
  std::vector<std::string> entries = templates::ListStaticFolder(name);
  if (entries.empty()) {
    plainError(res, 404, "404 page not found");
    return;
  }
  if (!asFolder) {
    redirect(req, res, std::string(kStaticPrefix) + name + "/");
    return;
  }
  std::string body = "<pre>\n";
  for (const std::string& e : entries) {
    body += fmt::format("<a href=\"{}\">{}</a>\n", tmplfuncs::PathEscape(e), e);
  }
  body += "</pre>\n";
  res.set_content(body, "text/html; charset=utf-8");
}

}  // namespace cmd
