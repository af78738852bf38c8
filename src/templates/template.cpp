/*
 * Turns the embedded views into one ctemplate cache and expands pages from it. BuiltinViews pairs
 * each view's name with its linked-in text, Parse loads the pairs into the cache and freezes it,
 * and New does both for the built-in set. Render then looks a view up by name: a full page takes
 * two expansions, first its own and then the frame around the result, while a fragment takes one.
 */
#include "templates/template.h"

#include <ctemplate/template.h>
#include <ctemplate/template_cache.h>

#include "doriziveze/common/embed.h"
#include "strutil/log.h"

DZ_EMBEDDED(view_base_html)
DZ_EMBEDDED(view_index_html)
DZ_EMBEDDED(view_files_list_html)
DZ_EMBEDDED(view_files_unscanned_list_html)
DZ_EMBEDDED(view_file_info_html)
DZ_EMBEDDED(view_scan_file_html)

namespace templates {

using doriziveze::common::Error;
using doriziveze::common::Result;
using doriziveze::common::Status;

namespace {

constexpr std::string_view kFrame = "base.html";

// Full pages and the first words of their titles; every other view is a fragment.
struct Page {
  std::string_view view;
  std::string_view title;
};
// A new full page needs an entry here as well as in BuiltinViews; without one, Render treats it as
// a fragment and leaves out the frame and title.
constexpr Page kPages[] = {
    {"index.html", "Home"},
    {"files_list.html", "Files"},
    {"files_unscanned_list.html", "Unscanned Files"},
};

const Page* findPage(std::string_view name) {
  for (const Page& p : kPages) {
    if (p.view == name) return &p;
  }
  return nullptr;
}

}  // namespace

std::vector<View> BuiltinViews() {
  return {
      {"base.html", view_base_html_view()},
      {"index.html", view_index_html_view()},
      {"files_list.html", view_files_list_html_view()},
      {"files_unscanned_list.html", view_files_unscanned_list_html_view()},
      {"file_info.html", view_file_info_html_view()},
      {"scan_file.html", view_scan_file_html_view()},
  };
}

Result<Template> Template::Parse(const std::vector<View>& views) {
  auto cache = std::make_shared<ctemplate::TemplateCache>();
  for (const View& v : views) {
    // The strip mode is part of the cache's key, so Render must ask with the same DO_NOT_STRIP or
    // it finds nothing.
    if (!cache->StringToTemplateCache(std::string(v.name), v.text.data(), v.text.size(),
                                      ctemplate::DO_NOT_STRIP)) {
      return Error("template: cannot parse view " + std::string(v.name));
    }
  }
  cache->Freeze();
  Template t;
  t.templates = std::move(cache);
  return t;
}

Template Template::New() {
  auto t = Parse(BuiltinViews());
  if (!t) strutil::Fatalf("{}", t.error().message());
  return std::move(t).value();
}

Status Template::Render(std::string& out, std::string_view name,
                        const ctemplate::TemplateDictionary& data) const {
  const std::string key(name);
  if (name == kFrame) return Error("template: the frame is not a page");
  const Page* page = findPage(name);
  // Unknown names also come this way: ExpandNoLoad finds no such template in the cache and the
  // call ends in an error.
  if (page == nullptr) {
    if (!templates->ExpandNoLoad(key, ctemplate::DO_NOT_STRIP, &data, nullptr, &out)) {
      return Error("template: cannot render " + key);
    }
    return {};
  }
  // The page goes to a buffer of its own, so a failure here leaves `out` as it was.
  std::string content;
  if (!templates->ExpandNoLoad(key, ctemplate::DO_NOT_STRIP, &data, nullptr, &content)) {
    return Error("template: cannot render " + key);
  }
  ctemplate::TemplateDictionary frame("frame");
  // For "index.html" this gives "Home | Velmorandi".
  frame.SetValue("PAGE_TITLE", std::string(page->title) + " | " + std::string(kAppName));
  frame.SetValue("CONTENT", content);
  if (!templates->ExpandNoLoad(std::string(kFrame), ctemplate::DO_NOT_STRIP, &frame, nullptr, &out)) {
    return Error("template: cannot render " + std::string(kFrame));
  }
  return {};
}

}  // namespace templates
