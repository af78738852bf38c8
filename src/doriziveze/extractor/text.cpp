// The page text walk: the handler of the text operators, the text state with its saved stack,
// form placements, and the rendering of shown strings into marks.
#include <fmt/format.h>

#include <algorithm>
#include <tuple>
#include <unordered_set>

#include "doriziveze/common/logger.h"
#include "doriziveze/contentstream/processor.h"
#include "doriziveze/core/errors.h"
#include "doriziveze/extractor/extractor.h"
#include "doriziveze/internal/strutils/strutils.h"
#include "doriziveze/internal/textencoding/glyph_list.h"

namespace doriziveze::extractor {

using common::Error;
using common::Log;
using contentstream::ContentStreamOperation;
using contentstream::GraphicsState;
using core::As;
using transform::Matrix;

namespace {

struct textState {
  double tc = 0;     // character spacing
  double tw = 0;     // word spacing
  double th = 100;   // horizontal scaling, percent
  double tl = 0;     // leading
  double tfs = 0;    // font size
  int tmode = 2;     // rendering mode; recorded only
  double trise = 0;  // rise
  std::shared_ptr<const TextFont> tfont;
};

Status incorrectCount(const ContentStreamOperation& op, std::size_t n) {
  Log.Debug("ERROR: {} should have {} input params, got {}", op.Operand, n, op.Params.size());
  return Error("incorrect parameter count");
}

Result<double> floatParam(const ContentStreamOperation& op) {
  if (op.Params.size() != 1) return incorrectCount(op, 1).error();
  return op.Params[0].Float();
}

Result<std::pair<double, double>> toFloatXY(const contentstream::ContentOperand& a,
                                            const contentstream::ContentOperand& b) {
  auto x = a.Float();
  if (!x) return x.error();
  auto y = b.Float();
  if (!y) return y.error();
  return std::make_pair(*x, *y);
}

// The mark's text: t with its ligatures expanded (ASCII, nearly every text, has none).
void setMarkText(MarkText& dst, std::string_view t) {
  if (std::all_of(t.begin(), t.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    dst = t;
    return;
  }
  std::u32string runes = internal::strutils::DecodeUTF8(t);
  dst = internal::textencoding::ExpandLigatures(std::vector<Rune>(runes.begin(), runes.end()));
}

}  // namespace

TextFont::Shown TextFont::ShowCodes(common::ByteView bytes, std::vector<ShownCode>& out,
                                    std::vector<std::string>& store) const {
  out.clear();
  store.clear();
  std::vector<CharCode> codes = BytesToCharcodes(bytes);
  Shown r;
  r.codes = codes.size();
  r.misses = CharcodesToStrings(codes, store);
  const bool encoder = HasEncoder();
  const std::size_t n = std::min(codes.size(), store.size());
  out.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    ShownCode& c = out[i];
    c.code = codes[i];
    c.text = store[i];
    std::tie(c.width, c.hasWidth) = GetCharMetrics(codes[i]);
    c.hasRune = false;
    c.rune = 0;
    if (encoder) std::tie(c.rune, c.hasRune) = CharcodeToRune(codes[i]);
  }
  return r;
}

// The walk of one page over all its placements.
class pageWalk {
 public:
  pageWalk(Extractor& e) : e_(e), limits_(e.cache_->limits()), budget_(limits_.maxContentOperationsPerPage) {}

  // Walks one content placed by parentCTM, given parsed or as a parser that the walk drives
  // batch by batch; its marks go to `marks`.
  Status walk(const contentstream::ContentStreamOperations* ops, contentstream::ContentStreamParser* parser,
              const ContentResources* resources, const Matrix& parentCTM, int level, std::vector<textMark>& marks);

  std::int64_t numChars = 0;
  std::int64_t numMisses = 0;

 private:
  friend struct streamWalk;
  Extractor& e_;
  const Limits& limits_;
  std::int64_t budget_;
  std::int64_t markCount_ = 0;
  std::vector<const core::PdfObject*> chain_;  // forms being walked, outermost first
  // The codes of the string being shown and the texts they need, kept for the next string.
  std::vector<TextFont::ShownCode> shown_;
  std::vector<std::string> texts_;
};

struct streamWalk {
  pageWalk& page;
  const Matrix& parentCTM;
  int level;
  std::vector<textMark>& out;

  textState state{};
  std::vector<textState> saved{};
  int unsaved = 0;  // q beyond the depth bound

  // The open text object. Its marks are appended to `out` as they are made, from `objStart` on,
  // so that no mark is moved twice; they count as the stream's once flushed.
  const ContentResources* resources = nullptr;
  GraphicsState gs{};
  Matrix tm{}, tlm{};
  std::size_t objStart = out.size();
  bool invalidFont = false;
  bool inTextObj = false;

  bool pending() const { return out.size() > objStart; }
  void flush() { objStart = out.size(); }
  void reset() {
    tm = tlm = transform::IdentityMatrix();
    out.resize(objStart);
  }
  void moveTo(double tx, double ty) {
    tlm.Translate(tx, ty);
    tm = tlm;
  }

  // Kept alive by the saved state or the document cache while a string is shown.
  const TextFont* currentFont() {
    if (saved.empty() || !saved.back().tfont) {
      Log.Debug("ERROR: No font defined. Using default.");
      return page.e_.cache_->DefaultFont().get();
    }
    return saved.back().tfont.get();
  }

  // Tf: a font missing from the resources or failing to load is passed over like a font of a
  // kind not supported, so one bad resource does not end the page.
  void setFont(std::string_view name, double size) {
    state.tfs = size;
    core::PdfObjectPtr obj = resources ? resources->GetFontByName(name) : nullptr;
    if (!obj) {
      Log.Debug("ERROR: getFontDict: Font not found: name={}", name);
      invalidFont = true;
      return;
    }
    auto font = page.e_.cache_->Font(obj);
    if (!font) {
      Log.Debug("getFontDirect: NewPdfFontFromPdfObject failed. name={} err={}", name, font.error().message());
      invalidFont = true;
      return;
    }
    invalidFont = false;
    state.tfont = *font;
    if (saved.empty()) {
      saved.push_back(state);
    } else {
      saved.back().tfont = *font;
    }
  }

  Status renderText(std::string_view bytes) {
    if (invalidFont) {
      Log.Debug("renderText: Invalid font. Not processing.");
      return {};
    }
    const TextFont* font = currentFont();
    if (!font) {
      Log.Debug("renderText: no font in this build. Not processing.");
      return {};
    }
    common::ByteView view(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    auto& shown = page.shown_;
    auto [n, misses] = font->ShowCodes(view, shown, page.texts_);
    page.numChars += static_cast<std::int64_t>(n);
    page.numMisses += misses;
    const textState& s = state;
    Matrix stateMatrix = transform::NewMatrix(s.tfs * s.th / 100, 0, 0, s.tfs, 0, s.trise);
    Color fill = pdfColorToGoColor(gs.ColorspaceNonStroking.get(), gs.ColorNonStroking);
    Color stroke = pdfColorToGoColor(gs.ColorspaceStroking.get(), gs.ColorStroking);
    // Within one string only tm's translation moves, so the linear parts of CTM x tm and of
    // the glyph matrix are those of the first glyph; per glyph only the translations are
    // computed, by the same products as a full multiplication.
    Matrix placed = gs.CTM.Mult(tm);
    const Matrix trm0 = placed.Mult(stateMatrix);
    for (const TextFont::ShownCode& c : shown) {
      const std::string_view t = c.text;
      if (t.size() == 1 && t[0] == '\0') continue;
      auto [px, py] = gs.CTM.Transform(tm.tx(), tm.ty());
      placed.SetTranslation(px, py);
      Matrix trm = trm0;
      auto [qx, qy] = placed.Transform(stateMatrix.tx(), stateMatrix.ty());
      trm.SetTranslation(qx, qy);
      double w = t.size() == 1 && t[0] == ' ' ? s.tw : 0;
      // A code without a width advances by 0 rather than ending the page.
      double wx = c.hasWidth ? c.width : 0;
      double a0 = (w + wx * 0.001 * s.tfs) * s.th / 100;
      double a = (w + wx * 0.001 * s.tfs + s.tc) * s.th / 100;
      Matrix endAt = placed;
      endAt.Translate(a0, 0);
      auto [ex, ey] = endAt.Translation();
      // The mark is made in place at the end of the marks and taken back when it is off the page.
      textMark& m = out.emplace_back();
      setMarkText(m.text, t);
      m.font = font;
      m.fillColor = fill;
      m.strokeColor = stroke;
      if (!placeTextMark(m, trm, {ex, ey}, page.e_.mediaBox_)) {
        out.pop_back();
      } else {
        if (++page.markCount_ > page.limits_.maxTextMarksPerPage) {
          out.pop_back();
          return common::LimitError("text marks per page");
        }
        if (c.hasRune) m.setOriginal(c.rune);
      }
      tm.Translate(a, 0);
    }
    return {};
  }

  Status showTextAdjusted(const contentstream::ContentOperands& arr) {
    for (auto o : arr) {
      if (auto [str, isStr] = o.Str(); isStr) {
        if (auto st = renderText(str); !st) return st;
      } else if (o.IsNumber()) {
        double x = *o.Float();
        tm.Translate(-x * 0.001 * state.tfs * state.th / 100, 0);
      } else {
        Log.Debug("ERROR: showTextAdjusted. Unexpected type args={}", o.ToObject()->String());
        return core::ErrTypeError;
      }
    }
    return {};
  }

  Result<std::string_view> stringOperand(const ContentStreamOperation& op, std::size_t i) {
    auto [b, ok] = op.Params[i].Str();
    if (!ok) {
      Log.Debug("ERROR: {} op={} GetStringBytes failed", op.Operand, op.Operand);
      return Error(core::ErrTypeError);
    }
    return b;
  }

  Status doForm(const ContentStreamOperation& op, const GraphicsState& g) {
    if (op.Params.empty()) return core::ErrRangeError;
    auto [name, ok] = op.Params[0].Name();
    if (!ok) return core::ErrTypeError;
    if (!resources) return {};
    auto [stream, kind] = resources->GetXObjectByName(name);
    if (kind != contentstream::XObjectTypeForm || !stream) return {};
    if (level + 1 > page.limits_.maxFormDepth) {
      Log.Debug("ERROR: form {} nested beyond {} levels: skipped", name, page.limits_.maxFormDepth);
      return {};
    }
    auto& chain = page.chain_;
    if (std::find(chain.begin(), chain.end(), stream.get()) != chain.end()) {
      Log.Debug("ERROR: form {} places itself: skipped", name);
      return {};
    }
    auto form = page.e_.cache_->GetForm(stream, *resources, name);
    if (!form->err && common::Is(form->err.error(), common::ErrLimitExceeded)) return form->err;
    if (!form->err) {
      // A form that cannot be loaded, decoded or parsed contributes nothing.
      Log.Debug("ERROR: form {}: {}", name, form->err.error().message());
      return {};
    }
    Matrix ctm = parentCTM.Mult(g.CTM).Mult(form->matrix);
    const ContentResources* res = form->resources ? form->resources.get() : resources;
    std::int64_t chars = page.numChars, misses = page.numMisses, count = page.markCount_;
    // The form's marks go before the open text object's (those reach the stream at its ET).
    const std::size_t held = out.size() - objStart;
    const std::size_t before = out.size();
    chain.push_back(stream.get());
    Status st;
    if (form->parsed) {
      st = page.walk(&form->ops, nullptr, res, ctm, level + 1, out);
    } else {
      const common::Bytes& c = *form->content;
      contentstream::ContentStreamParser parser(
          std::vector<std::string_view>{std::string_view(reinterpret_cast<const char*>(c.data()), c.size())},
          page.limits_);
      st = page.walk(nullptr, &parser, res, ctm, level + 1, out);
    }
    chain.pop_back();
    if (!st) {
      out.resize(before);
      if (common::Is(st.error(), common::ErrLimitExceeded)) return st;
      Log.Debug("ERROR: form {}: {}", name, st.error().message());
      page.numChars = chars;
      page.numMisses = misses;
      page.markCount_ = count;
      return {};
    }
    if (held > 0) {
      std::rotate(out.begin() + static_cast<std::ptrdiff_t>(objStart), out.begin() + static_cast<std::ptrdiff_t>(before),
                  out.end());
    }
    objStart += out.size() - before;
    return {};
  }

  Status handle(const ContentStreamOperation& op, const GraphicsState& g, const ContentResources* res);
};

Status streamWalk::handle(const ContentStreamOperation& op, const GraphicsState& g, const ContentResources* res) {
  const std::string& o = op.Operand;
  const auto& p = op.Params;
  if (o == "BT") {
    if (inTextObj) {
      Log.Debug("BT called while in a text object");
      flush();
    }
    inTextObj = true;
    resources = res;
    gs = g;
    gs.CTM = parentCTM.Mult(g.CTM);
    reset();
    invalidFont = false;
  } else if (o == "ET") {
    if (!inTextObj) Log.Debug("ET called outside of a text object");
    inTextObj = false;
    flush();
    reset();
  } else if (o == "Tj" || o == "'") {
    if (p.size() != 1) return incorrectCount(op, 1);
    auto s = stringOperand(op, 0);
    if (!s) return s.error();
    if (o == "'") moveTo(0, -state.tl);
    return renderText(*s);
  } else if (o == "TJ") {
    if (p.size() != 1) return incorrectCount(op, 1);
    if (p[0].Kind() != core::PdfObjectKind::Array) {
      Log.Debug("ERROR: TJ op={} GetArrayVal failed", o);
      return core::ErrTypeError;
    }
    return showTextAdjusted(p[0].Elements());
  } else if (o == "Td" || o == "TD") {
    if (p.size() != 2) return incorrectCount(op, 2);
    auto xy = toFloatXY(p[0], p[1]);
    if (!xy) return xy.error();
    if (o == "TD") state.tl = -xy->second;
    moveTo(xy->first, xy->second);
  } else if (o == "T*") {
    moveTo(0, -state.tl);
  } else if (o == "Tm") {
    if (p.size() != 6) return incorrectCount(op, 6);
    double v[6];
    if (auto st = p.Floats(v); !st) return st;
    tm = tlm = transform::NewMatrix(v[0], v[1], v[2], v[3], v[4], v[5]);
  } else if (o == "Tf") {
    if (p.size() != 2) return incorrectCount(op, 2);
    auto [name, ok] = p[0].Name();
    if (!ok) {
      Log.Debug("ERROR: Tf op={} GetNameVal failed", o);
      return core::ErrTypeError;
    }
    auto size = p[1].Float();
    setFont(name, size ? *size : 0);
  } else if (o == "Tc" || o == "Tw" || o == "Tz" || o == "TL" || o == "Ts") {
    auto v = floatParam(op);
    if (!v) return v.error();
    double* field = o == "Tc" ? &state.tc : o == "Tw" ? &state.tw : o == "Tz" ? &state.th : o == "TL" ? &state.tl : &state.trise;
    *field = *v;
  } else if (o == "Tr") {
    if (p.size() != 1) return incorrectCount(op, 1);
    auto [v, ok] = p[0].Int();
    if (!ok) return core::ErrTypeError;
    state.tmode = static_cast<int>(std::clamp<std::int64_t>(v, -1, 8));
  } else if (o == "\"") {
    if (p.size() != 3) return incorrectCount(op, 3);
    auto xy = toFloatXY(p[0], p[1]);
    if (!xy) return xy.error();
    auto s = stringOperand(op, 2);
    if (!s) return s.error();
    state.tw = xy->first;
    state.tc = xy->second;
    moveTo(0, -state.tl);
    return renderText(*s);
  } else if (o == "q") {
    if (saved.size() >= static_cast<std::size_t>(page.limits_.maxGraphicsStateDepth)) {
      ++unsaved;
    } else {
      saved.push_back(state);
    }
  } else if (o == "Q") {
    if (unsaved > 0) {
      --unsaved;
    } else if (!saved.empty()) {
      state = saved.back();
      if (saved.size() >= 2) saved.pop_back();
    }
  } else if (o == "Do") {
    return doForm(op, g);
  } else if (o == "CS" || o == "SC" || o == "SCN" || o == "G" || o == "K" || o == "RG") {
    gs.ColorspaceStroking = g.ColorspaceStroking;
    gs.ColorStroking = g.ColorStroking;
  } else if (o == "cs" || o == "sc" || o == "scn" || o == "g" || o == "k" || o == "rg") {
    gs.ColorspaceNonStroking = g.ColorspaceNonStroking;
    gs.ColorNonStroking = g.ColorNonStroking;
  }
  return {};
}

Status pageWalk::walk(const contentstream::ContentStreamOperations* ops, contentstream::ContentStreamParser* parser,
                      const ContentResources* resources, const Matrix& parentCTM, int level,
                      std::vector<textMark>& marks) {
  Log.Trace("extractPageText: level={}", level);
  streamWalk w{*this, parentCTM, level, marks};
  // Text shown before any BT is placed with an all-zero CTM, as no text object placed it.
  w.gs.CTM = transform::NewMatrix(0, 0, 0, 0, 0, 0);
  w.resources = resources;
  auto proc = ops ? contentstream::ContentStreamProcessor(*ops, limits_, &budget_)
                  : contentstream::ContentStreamProcessor(*parser, limits_, &budget_);
  proc.AddHandler(contentstream::HandlerConditionEnumAllOperands, "",
                  [&w](const ContentStreamOperation& op, const GraphicsState& g, const ContentResources* res) {
                    return w.handle(op, g, res);
                  });
  Status st = proc.Process(resources);
  if (!st) {
    Log.Debug("ERROR: Processing: err={}", st.error().message());
    return st;
  }
  // A text object left open at the end keeps its marks (truncated content keeps its last text);
  // text shown after the last ET without a BT is dropped.
  if (w.inTextObj) {
    w.flush();
  } else {
    w.out.resize(w.objStart);
  }
  return {};
}

Result<PageTextResult> Extractor::ExtractPageText() {
  auto r = walkPage();
  if (r) r->pageText.computeViews(cache_->limits());
  return r;
}

Result<PageTextResult> Extractor::walkPage() {
  PageTextResult r;
  r.pageText.pageSize = mediaBox_;
  // The page's content runs as it is parsed, so only one batch of its operations is held.
  contentstream::ContentStreamParser parser(contentPieces(), cache_->limits());
  pageWalk page(*this);
  auto& marks = r.pageText.marks;
  marks.reserve(cache_->marksHint);
  if (auto st = page.walk(nullptr, &parser, resources_.get(), transform::IdentityMatrix(), 0, marks); !st) {
    return st.error();
  }
  cache_->marksHint = std::max(cache_->marksHint, marks.size());
  r.numChars = page.numChars;
  r.numMisses = page.numMisses;
  return r;
}

}  // namespace doriziveze::extractor
