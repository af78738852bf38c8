// Path helpers shared by enumeration, the scan and the pages: absolute cleaned paths, base
// names, lower-cased extensions and the split of a path into its folder prefixes.
// Thread safety: pure functions (AbsPath reads the current directory).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "doriziveze/common/result.h"

namespace fileutil {

// One element of a split path: the element as written and the path up to and including it.
struct PathPart {
  std::string Name;
  std::string Path;
};

// The path with "." and ".." elements resolved lexically and separators collapsed
// (Go's filepath.Clean on a slash-separated system); "" becomes ".".
std::string Clean(std::string_view path);

// The absolute, cleaned form of `path`, relative paths taken from the current directory.
// Fails when the current directory cannot be read.
doriziveze::common::Result<std::string> AbsPath(std::string_view path);

// The last element of the path with trailing slashes dropped; "." for "" and "/" for "/".
std::string Base(std::string_view path);

// The extension of the last element, dot included (".gz" for "b.tar.gz", ".bashrc" for
// ".bashrc"); the backwards search stops at '/' or '\\'; "" when the element has no dot.
std::string Ext(std::string_view path);
// Ext with ASCII and Unicode letters lower-cased.
std::string LowerExt(std::string_view path);

// The parts of a path split at '/' and '\\': a leading separator gives the root part "/",
// empty elements give none, and each part's Path is a prefix of `fullPath` as written.
std::vector<PathPart> SplitPath(std::string_view fullPath);

}  // namespace fileutil
