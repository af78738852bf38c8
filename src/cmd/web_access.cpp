/*
 * Makes the random secrets of the web viewer, recognises one in a request's cookies and helps keep
 * it out of addresses. The text built by WebCookieHeader comes back in the browser's Cookie
 * header, where HasWebCookie picks out the value and leaves the comparison to SameSecret. The page
 * key is the only state kept here.
 */
#include "cmd/web_access.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "strutil/log.h"

namespace cmd {

std::string NewWebSecret() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    strutil::Fatalf("cannot make the viewer's secret: the random source failed");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * sizeof bytes);
  for (unsigned char b : bytes) {
    // High half first: byte 0x3f becomes "3f".
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  // A plain memset could be optimised away, since the array is not read again.
  OPENSSL_cleanse(bytes, sizeof bytes);
  return out;
}

const std::string& WebPageKey() {
  // Initialised on the first call, even when several threads arrive together; later calls return
  // the same string.
  static const std::string key = NewWebSecret();
  return key;
}

// Two empty texts do not match, so an empty secret admits nobody.
bool SameSecret(std::string_view a, std::string_view b) {
  // The length of the secret is no secret; only its digits are compared in constant time.
  return a.size() == b.size() && !a.empty() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool HasWebCookie(const httplib::Request& req, std::string_view secret) {
  bool found = false;
  for (size_t i = 0, n = req.get_header_value_count("Cookie"); i < n; ++i) {
    const std::string header = req.get_header_value("Cookie", i);
    std::string_view rest = header;
    while (!rest.empty()) {
      size_t end = rest.find(';');
      std::string_view item = rest.substr(0, end);
      // Without a further ";" the rest must become empty: npos + 1 wraps to 0 and would start the
      // header over, endlessly.
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
      while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
      size_t eq = item.find('=');
      if (eq == std::string_view::npos || item.substr(0, eq) != kWebCookie) continue;
      // Every cookie of the name is compared, so the time taken does not tell which matched.
      found |= SameSecret(item.substr(eq + 1), secret);
    }
  }
  return found;
}

std::string WebCookieHeader(std::string_view secret) {
  return std::string(kWebCookie) + "=" + std::string(secret) + "; HttpOnly; SameSite=Strict; Path=/";
}

// Empty items go too: "a=1&token=x&&b" becomes "a=1&b".
std::string QueryWithoutToken(std::string_view query) {
  std::string out;
  while (!query.empty()) {
    size_t end = query.find('&');
    std::string_view item = query.substr(0, end);
    query = end == std::string_view::npos ? std::string_view() : query.substr(end + 1);
    std::string_view name = item.substr(0, item.find('='));
    if (name == kWebTokenParam || item.empty()) continue;
    if (!out.empty()) out += '&';
    out += item;
  }
  return out;
}

// The address lands inside double-quoted attributes, so quotes and angle brackets must not end
// them; the browser turns the escapes back.
std::string MoveOnPage(std::string_view url) {
  std::string to;
  for (char c : url) {
    switch (c) {
      case '&': to += "&amp;"; break;
      case '<': to += "&lt;"; break;
      case '>': to += "&gt;"; break;
      case '"': to += "&#34;"; break;
      case '\'': to += "&#39;"; break;
      default: to += c;
    }
  }
  return "<!DOCTYPE html>\n<meta charset=\"utf-8\">\n<meta name=\"referrer\" content=\"no-referrer\">\n"
         "<meta http-equiv=\"refresh\" content=\"0; url=" + to + "\">\n<title>Velmorandi</title>\n"
         "<a href=\"" + to + "\">Open the Velmorandi viewer</a>\n";
}

}  // namespace cmd
