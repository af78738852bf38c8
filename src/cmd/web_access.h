// Who may use the web viewer. Binding to loopback keeps other machines out, not other users of
// this one, so each `serve` makes a secret of its own: the address it prints and opens carries
// it (parameter kWebTokenParam), the first request with it is given a cookie (kWebCookie) and
// sent on without it, and a request with neither is refused. The secret lives in this process
// only: it is never written to the database, the log or a file another user may read.
// Thread safety: pure functions.
#pragma once

#include <httplib.h>

#include <string>
#include <string_view>

namespace cmd {

inline constexpr std::string_view kWebTokenParam = "token";
inline constexpr std::string_view kWebCookie = "velmorandi_token";

// 32 bytes of the system's random source as 64 lowercase hexadecimal digits. Ends the process
// when the random source fails: a guessable secret would open every finding to every user.
std::string NewWebSecret();

// The key the viewer's own pages send with the requests their scripts make (header
// kWebPageKeyHeader): made once per process, 64 hexadecimal digits, and held in the pages only.
inline constexpr const char* kWebPageKeyHeader = "X-Velmorandi-Page-Key";
const std::string& WebPageKey();

// Whether a and b are the same text, in a time that does not depend on where they differ.
bool SameSecret(std::string_view a, std::string_view b);

// Whether one of the request's cookies named kWebCookie holds `secret`.
bool HasWebCookie(const httplib::Request& req, std::string_view secret);

// The Set-Cookie value that hands `secret` to the browser: for this host's every path, never
// to scripts, never with a request another site starts.
std::string WebCookieHeader(std::string_view secret);

// The query (without "?") with every kWebTokenParam parameter taken out, the rest as sent.
std::string QueryWithoutToken(std::string_view query);

// A page that moves on to `url` at once (and links to it, for a browser that does not move on),
// telling the browser to send no Referer: the page the browser is opened on, and the answer to
// the secret's load when another site started it.
std::string MoveOnPage(std::string_view url);

}  // namespace cmd
