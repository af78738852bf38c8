/*
 * Serves files built into the program by name: one lookup finds a file by its exact name, the
 * other lists what lies directly in a folder. Both read the table of StaticFiles, which is built
 * and sorted on the first call and shared unchanged afterwards.
 */
#include "templates/static_files.h"

#include <algorithm>

#include "doriziveze/common/embed.h"

DZ_EMBEDDED(static_favicon_svg)
DZ_EMBEDDED(static_style_css)
DZ_EMBEDDED(static_css_daisyui_css)
DZ_EMBEDDED(static_css_highlightjs_css)
DZ_EMBEDDED(static_css_uplot_css)
DZ_EMBEDDED(static_js_tailwind_js)
DZ_EMBEDDED(static_js_htmx_js)
DZ_EMBEDDED(static_js_timestamp_js)
DZ_EMBEDDED(static_js_side_panel_js)
DZ_EMBEDDED(static_js_page_key_js)
DZ_EMBEDDED(static_logo_svg)
DZ_EMBEDDED(static_spinner_svg)

namespace templates {

const std::vector<StaticFile>& StaticFiles() {
  static const std::vector<StaticFile> files = [] {
    std::vector<StaticFile> f = {
        {"css/daisyui-4.12.24.full.min.css", static_css_daisyui_css_view()},
        {"css/highlightjs-default.min.css", static_css_highlightjs_css_view()},
        {"css/uPlot.min.css", static_css_uplot_css_view()},
        {"favicon.svg", static_favicon_svg_view()},
        {"js/d35cf4-tailwind.js", static_js_tailwind_js_view()},
        {"js/htmx.min.js", static_js_htmx_js_view()},
        {"js/side-panel.js", static_js_side_panel_js_view()},
        {"js/page-key.js", static_js_page_key_js_view()},
        {"js/timestamp-to-local.js", static_js_timestamp_js_view()},
        {"logo/Velmorandilogo.svg", static_logo_svg_view()},
        {"spinners/circle.svg", static_spinner_svg_view()},
        {"style.css", static_style_css_view()},
    };
    std::sort(f.begin(), f.end(),
              [](const StaticFile& a, const StaticFile& b) { return a.name < b.name; });
    return f;
  }();
  return files;
}

// The pointer leads into the shared table, so the caller must not free it; null means that no name
// matches exactly.
const StaticFile* FindStaticFile(std::string_view name) {
  for (const StaticFile& f : StaticFiles()) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

std::vector<std::string> ListStaticFolder(std::string_view folder) {
  std::string prefix(folder);
  // The slash makes the match end at a folder boundary, so "cs" does not match "css/...". Pass the
  // folder without a trailing slash, since "css/" would become "css//" and find nothing.
  if (!prefix.empty()) prefix += '/';
  std::vector<std::string> entries;
  for (const StaticFile& f : StaticFiles()) {
    if (f.name.substr(0, prefix.size()) != prefix) continue;
    std::string_view rest = f.name.substr(prefix.size());
    size_t slash = rest.find('/');
    // A deeper path is cut after its first slash, so a subfolder shows as "css/" and a file as its
    // bare name.
    std::string entry(slash == std::string_view::npos ? rest : rest.substr(0, slash + 1));
    entries.push_back(std::move(entry));
  }
  std::sort(entries.begin(), entries.end());
  // Removes neighbouring repeats only, hence the sort before it: for the empty folder, the three
  // css files each gave "css/".
  entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
  return entries;
}

}  // namespace templates
