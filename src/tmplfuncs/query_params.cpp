/*
 * Rewrites the query part of a link while keeping its base and fragment. Both public setters build
 * a list of name and value pairs and hand it to one rewrite step, which checks the link, decodes
 * its query into a sorted map, overwrites the named entries and encodes everything again. Because
 * the whole query is rebuilt, parameters that were not named may also change their order or their
 * escaping.
 */
#include "tmplfuncs/query_params.h"

#include <map>
#include <optional>

namespace tmplfuncs {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Every "%" begins two hexadecimal digits, and no byte is a control character or a space.
bool validReference(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    // Where char is signed, bytes from 0x80 up would be negative and fail the control character
    // test below; unsigned, they pass.
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c <= 0x20 || c == 0x7f) return false;
    if (c == '%') {
      // Both digits must lie inside the text: "%4" has size 2, so i + 2 >= 2 rejects it, while
      // "%41" passes.
      if (i + 2 >= s.size() || hexValue(s[i + 1]) < 0 || hexValue(s[i + 2]) < 0) return false;
      i += 2;
    }
  }
  return true;
}

std::optional<std::string> queryUnescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%') {
      if (i + 2 >= s.size()) return std::nullopt;
      int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

using Query = std::map<std::string, std::vector<std::string>>;

// The query's parameters; pairs that do not decode, or hold ";", are dropped.
Query parseQuery(std::string_view raw) {
  Query q;
  while (!raw.empty()) {
    size_t amp = raw.find('&');
    std::string_view item = raw.substr(0, amp);
    raw = amp == std::string_view::npos ? std::string_view() : raw.substr(amp + 1);
    if (item.empty() || item.find(';') != std::string_view::npos) continue;
    // Only the first "=" separates, so "a=b=c" is name "a" with value "b=c"; an item without one
    // gets an empty value. Repeated names collect their values in order.
    size_t eq = item.find('=');
    auto name = queryUnescape(item.substr(0, eq));
    auto value = queryUnescape(eq == std::string_view::npos ? std::string_view() : item.substr(eq + 1));
    if (!name || !value) continue;
    q[*name].push_back(*value);
  }
  return q;
}

std::string rewrite(std::string_view path,
                    const std::vector<std::pair<std::string, std::string>>& set) {
  if (!validReference(path)) return std::string(path);
  // The fragment is cut off before "?" is looked for, so a "?" after "#" is not taken for the
  // start of a query.
  size_t hash = path.find('#');
  std::string_view fragment = hash == std::string_view::npos ? std::string_view() : path.substr(hash);
  std::string_view rest = path.substr(0, hash);
  size_t qmark = rest.find('?');
  std::string_view base = rest.substr(0, qmark);
  Query q = parseQuery(qmark == std::string_view::npos ? std::string_view() : rest.substr(qmark + 1));
  // Assignment drops all the old values, and for a name listed twice in `set` the last value wins.
  // Setting b to 3 in "/f?b=2&a=1#top" gives "/f?a=1&b=3#top".
  for (const auto& [name, value] : set) q[name] = {value};

  std::string out(base);
  std::string query;
  for (const auto& [name, values] : q) {
    for (const std::string& v : values) {
      if (!query.empty()) query += '&';
      query += QueryEscape(name);
      query += '=';
      query += QueryEscape(v);
    }
  }
  // With no parameters left the "?" goes too: "/f?" becomes "/f".
  if (!query.empty()) {
    out += '?';
    out += query;
  }
  out += fragment;
  return out;
}

std::string percentEncode(std::string_view s, bool path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  // The unsigned type keeps c >> 4 within 0 to 15, the range of kHex, for bytes from 0x80 up.
  for (unsigned char c : s) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                c == '-' || c == '_' || c == '.' || c == '~' || (path && c == '/');
    if (keep) {
      out += static_cast<char>(c);
    } else if (c == ' ' && !path) {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace

std::string QueryEscape(std::string_view s) { return percentEncode(s, false); }
std::string PathEscape(std::string_view s) { return percentEncode(s, true); }

std::string AddQueryParamsToPath(std::string_view path, std::string_view parameters) {
  if (parameters.empty()) return std::string(path);
  std::vector<std::pair<std::string, std::string>> set;
  while (true) {
    size_t comma = parameters.find(',');
    std::string_view item = parameters.substr(0, comma);
    size_t eq = item.find('=');
    if (eq != std::string_view::npos && item.find('=', eq + 1) == std::string_view::npos) {
      // Names and values are taken literally, not decoded, and rewrite escapes them: "a=%41" ends
      // up as "a=%2541".
      set.emplace_back(item.substr(0, eq), item.substr(eq + 1));
    }
    if (comma == std::string_view::npos) break;
    parameters.remove_prefix(comma + 1);
  }
  return rewrite(path, set);
}

std::string SetQueryParam(std::string_view path, std::string_view name, std::string_view value) {
  return rewrite(path, {{std::string(name), std::string(value)}});
}

}  // namespace tmplfuncs
