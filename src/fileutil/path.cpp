/*
 * Works on paths as text: cleaning, joining to the current directory, and taking names, extensions
 * and folder prefixes. Cleaning keeps a stack of elements, and making a path absolute ends in the
 * same cleaning. The file system is asked for nothing but the current directory.
 */
#include "fileutil/path.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "strutil/quote.h"

namespace fileutil {

using doriziveze::common::Error;
using doriziveze::common::Result;

std::string Clean(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view elem = path.substr(i, j - i);
    i = j + 1;
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") {
      // A ".." removes the element before it, unless that is itself a kept "..". At the root it is
      // dropped: "/a/../../b" gives "/b", while "../a/../.." gives "../..".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(elem);
      }
      continue;
    }
    parts.push_back(elem);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out.push_back('/');
    out.append(parts[k]);
  }
  if (out.empty()) return ".";
  return out;
}

Result<std::string> AbsPath(std::string_view path) {
  if (!path.empty() && path.front() == '/') return Clean(path);
  std::string cwd;
  std::vector<char> buf(4096);
  // getcwd reports ERANGE for deep working directories; grow up to a sane bound.
  while (getcwd(buf.data(), buf.size()) == nullptr) {
    // The buffer doubles from 4096 bytes; ERANGE at 1 MiB is returned as an error, like any other
    // failure.
    if (errno != ERANGE || buf.size() >= (1u << 20)) {
      return Error(std::string("getwd: ") + std::strerror(errno));
    }
    buf.resize(buf.size() * 2);
  }
  cwd = buf.data();
  cwd.push_back('/');
  cwd.append(path);
  return Clean(cwd);
}

std::string Base(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // The loop above leaves one slash, so "///" arrives here as "/".
  if (path == "/") return "/";
  size_t slash = path.rfind('/');
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  return std::string(path);
}

std::string Ext(std::string_view path) {
  for (size_t i = path.size(); i > 0; --i) {
    char c = path[i - 1];
    // Stopping at a separator keeps a folder's dot out: "a.d/file" has no extension.
    if (c == '/' || c == '\\') break;
    if (c == '.') return std::string(path.substr(i - 1));
  }
  return "";
}

std::string LowerExt(std::string_view path) { return strutil::ToLower(Ext(path)); }

std::vector<PathPart> SplitPath(std::string_view fullPath) {
  std::vector<PathPart> parts;
  size_t start = 0;
  // Runs one step past the end so that the last element is stored too. "/a//b" gives "/", then "a"
  // with path "/a", then "b" with path "/a//b".
  for (size_t i = 0; i <= fullPath.size(); ++i) {
    if (i < fullPath.size() && fullPath[i] != '/' && fullPath[i] != '\\') continue;
    if (i == start) {
      if (i == 0 && i < fullPath.size()) parts.push_back({"/", "/"});
    } else {
      parts.push_back({std::string(fullPath.substr(start, i - start)), std::string(fullPath.substr(0, i))});
    }
    start = i + 1;
  }
  return parts;
}

}  // namespace fileutil
