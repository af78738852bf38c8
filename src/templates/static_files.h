// StaticFS: the viewer's static files (styles, scripts, images), linked into the executable and
// served under "/static/". Names are relative to the "static" folder, as in "js/htmx.min.js".
// Thread safety: immutable; the views point into read-only memory for the life of the process.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace templates {

struct StaticFile {
  std::string_view name;   // "favicon.svg", "js/htmx.min.js", ...
  std::string_view bytes;
};

// Every static file, in ascending order of name.
const std::vector<StaticFile>& StaticFiles();

// The file of that name, or null.
const StaticFile* FindStaticFile(std::string_view name);

// The entries directly inside folder `folder` ("" is the static folder itself, else a name
// such as "js" without slashes), sub-folders with a trailing "/", in ascending order. Empty
// when no such folder exists.
std::vector<std::string> ListStaticFolder(std::string_view folder);

}  // namespace templates
