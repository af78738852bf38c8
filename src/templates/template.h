// Template: the web viewer's page set, parsed once from the views linked into the executable.
// ctemplate's auto-escaping escapes every value for its place in the page (HTML text, attribute,
// URL start, JavaScript); query values are marked ":u" in the views so they are URL-encoded too.
// Thread safety: the set is frozen after parsing; Render may run on many threads at once, each
// with its own dictionary.
#pragma once

// ctemplate's str_ref.h uses strlen without including its header.
#include <cstring>

#include <ctemplate/template_dictionary.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "doriziveze/common/result.h"

namespace ctemplate {
class TemplateCache;
}

namespace templates {

// The product name the pages show ("appName").
inline constexpr std::string_view kAppName = "Velmorandi";

// The view files of the set by base name ("index.html", "files_list.html", ...).
struct View {
  std::string_view name;
  std::string_view text;
};

class Template {
 public:
  // The set of the built-in views; a view that does not parse ends the process.
  static Template New();
  // The set of the given views; fails when one does not parse.
  [[nodiscard]] static doriziveze::common::Result<Template> Parse(const std::vector<View>& views);

  // Renders view `name` with `data` into `out` (appended). Full pages are wrapped in the frame
  // "base.html" with their title; fragments are rendered alone.
  [[nodiscard]] doriziveze::common::Status Render(std::string& out, std::string_view name,
                                                  const ctemplate::TemplateDictionary& data) const;

 private:
  std::shared_ptr<ctemplate::TemplateCache> templates;
};

// The built-in views.
std::vector<View> BuiltinViews();

}  // namespace templates
