// In-process requests for the viewer's router and handlers: builds a request as the server
// would parse it, with the viewer's cookie unless the request names its own, runs it, and
// reads the whole body, streamed or not.
#pragma once

#include <httplib.h>

#include <string>

#include "cmd/detectors_setup.h"
#include "cmd/file.h"
#include "cmd/web_access.h"
#include "cmd/web_router.h"

namespace cmd {

// The secret of the routers the tests make.
inline const std::string kTestSecret(64, 'a');

// The viewer's rescans: the built-in detectors and exact-match.json of the folder the tests
// run in.
inline const scanOptions& viewerRescans() {
  static const auto detectors = Detectors::Load(Detectors::Use::rescan);
  static const scanOptions options{.detectors = *detectors, .returnMatches = true};
  return options;
}

struct WebAnswer {
  int status = 0;
  httplib::Headers headers;
  std::string body;
  std::string header(const char* name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

inline std::string drainBody(httplib::Response& res) {
  if (!res.content_provider_) return res.body;
  std::string out;
  bool done = false;
  httplib::DataSink sink;
  sink.write = [&](const char* d, size_t n) {
    out.append(d, n);
    return true;
  };
  sink.done = [&] { done = true; };
  sink.is_writable = [] { return true; };
  if (res.is_chunked_content_provider_) {
    while (!done) {
      if (!res.content_provider_(out.size(), 0, sink)) break;
    }
  } else {
    while (out.size() < res.content_length_) {
      size_t before = out.size();
      if (!res.content_provider_(out.size(), res.content_length_ - out.size(), sink) || out.size() == before) break;
    }
  }
  return out;
}

inline WebAnswer webRequest(const WebRouter& router, const std::string& method, const std::string& target,
                            const std::string& host = "127.0.0.1:8080", const httplib::Headers& headers = {}) {
  httplib::Request req;
  req.method = method;
  req.target = target;
  size_t q = target.find('?');
  req.path = httplib::detail::decode_url(target.substr(0, q), false);
  if (q != std::string::npos) httplib::detail::parse_query_text(target.substr(q + 1), req.params);
  req.headers = headers;
  if (!host.empty()) req.headers.emplace("Host", host);
  if (!headers.count("Cookie")) req.headers.emplace("Cookie", std::string(kWebCookie) + "=" + kTestSecret);
  httplib::Response res;
  router.Handle(req, res);
  WebAnswer a;
  a.status = res.status == -1 ? 200 : res.status;
  a.body = drainBody(res);
  a.headers = res.headers;
  return a;
}

}  // namespace cmd
