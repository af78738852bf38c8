// A test instrument over the font layer: walks the pages' content streams, the forms they place
// and their annotations' normal appearances, following only the operators that set fonts and
// show text, and puts every shown string through the font layer's text road.
#pragma once

#include <functional>
#include <memory>
#include <unordered_map>
#include <string>
#include <vector>

#include "doriziveze/model/font.h"
#include "doriziveze/model/reader.h"

namespace pdfprobe {

struct WalkedFont {
  doriziveze::core::PdfObjectPtr obj;  // as the resources hold it
  std::int64_t objectNumber = 0;
  std::shared_ptr<doriziveze::model::PdfFont> font;  // absent when the load failed
  std::string err;                                   // the load error, or empty
};

struct ShownCode {
  int page = 0;
  const WalkedFont* font = nullptr;
  doriziveze::model::CharCode code = 0;
  std::string text;
  double wx = 0;
};

// The text with each control character (U+0000 to U+001F, U+007F to U+009F) written as \uXXXX
// and each backslash doubled, so a printed page text holds no control character of its own.
std::string EscapeControls(const std::string& text);

class FontWalker {
 public:
  explicit FontWalker(doriziveze::model::PdfReader& reader) : reader_(reader) {}
  // Walks one page (from 1); onCode, when set, sees every shown code. Returns the page's text.
  std::string WalkPage(int page, const std::function<void(const ShownCode&)>& onCode = {});
  // Every font object met so far, in the order first met.
  const std::vector<std::unique_ptr<WalkedFont>>& Fonts() const { return fonts_; }
  // Every font object of a page's resources, of the forms they hold (to a bounded depth) and of
  // its annotations' appearance streams, loaded, whether or not any content shows it or decodes.
  void CollectPageFonts(int page);

 private:
  struct Ctx;
  void walkContent(const std::string& content, const std::shared_ptr<doriziveze::model::PdfPageResources>& res,
                   int depth, Ctx& ctx);
  void placeForm(const doriziveze::core::PdfObjectPtr& operand,
                 const std::shared_ptr<doriziveze::model::PdfPageResources>& res, int depth, Ctx& ctx);
  const WalkedFont* fontFor(const doriziveze::core::PdfObjectPtr& obj);

  doriziveze::model::PdfReader& reader_;
  std::vector<std::unique_ptr<WalkedFont>> fonts_;
  std::unordered_map<const doriziveze::core::PdfObject*, const WalkedFont*> byObject_;
};

}  // namespace pdfprobe
