// Words from marks, with spacing accents merged into their letters.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include <utf8proc.h>

#include "doriziveze/extractor/text_layout.h"
#include "doriziveze/internal/strutils/strutils.h"

namespace doriziveze::extractor {

namespace strutils = internal::strutils;

int depthIndex(double depth) {
  constexpr double kMax = 1 << 28;
  double q = depth / 6;
  if (!(q == q)) return 0;
  if (q > kMax) q = kMax;
  if (q < -kMax) q = -kMax;
  int i = static_cast<int>(q);
  return depth >= 0 ? i : i - 1;
}

namespace {

bool isWhiteSpaceRune(char32_t r) {
  switch (r) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

}  // namespace

// Both run on every mark: ASCII texts, nearly all, are answered without decoding.
bool isTextSpace(std::string_view s) {
  if (std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return std::all_of(s.begin(), s.end(), [](char c) { return isWhiteSpaceRune(static_cast<unsigned char>(c)); });
  for (char32_t r : strutils::DecodeUTF8(s))
    if (!isWhiteSpaceRune(r)) return false;
  return true;
}

std::string combiningDiacritic(std::string_view s) {
  // One code point takes at most 4 bytes; one ASCII byte is its own code point.
  if (s.empty() || s.size() > 4) return {};
  if (s.size() == 1 && static_cast<unsigned char>(s[0]) < 0x80) {
    Rune c = diacriticToCombining(static_cast<unsigned char>(s[0]));
    return c == 0 ? std::string() : strutils::EncodeUTF8(std::u32string(1, static_cast<char32_t>(c)));
  }
  std::u32string r = strutils::DecodeUTF8(s);
  if (r.size() != 1) return {};
  Rune c = diacriticToCombining(static_cast<Rune>(r[0]));
  if (c == 0) return {};
  return strutils::EncodeUTF8(std::u32string(1, static_cast<char32_t>(c)));
}

std::string nfkc(const std::string& s) {
  // utf8proc refuses invalid UTF-8, so invalid bytes become U+FFFD first.
  std::string valid = strutils::EncodeUTF8(strutils::DecodeUTF8(s));
  // By length: a U+0000 inside the text is a character, not its end.
  utf8proc_uint8_t* out = nullptr;
  utf8proc_ssize_t n =
      utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(valid.data()), static_cast<utf8proc_ssize_t>(valid.size()),
                   &out, static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_COMPAT));
  if (n < 0 || out == nullptr) {
    std::free(out);
    return valid;
  }
  std::string r(reinterpret_cast<char*>(out), static_cast<std::size_t>(n));
  std::free(out);
  return r;
}

namespace {

// The class of a mark for duplicate search: its font and its size (to 1/1024 of a unit).
std::uint64_t markClass(const textMark& m) {
  // Callers pass positive sizes below 1e12.
  auto size = static_cast<std::uint64_t>(m.fontsize * 1024 + 0.5);
  return reinterpret_cast<std::uintptr_t>(m.font) * 0x9E3779B97F4A7C15ull ^ size;
}

}  // namespace

std::vector<textMark*> removeDuplicateMarks(const std::vector<textMark*>& marks) {
  std::vector<textMark*> kept;
  kept.reserve(marks.size());
  nearGrid grid(marks.size());
  for (textMark* m : marks) {
    const double tol = 0.2 * m->fontsize;
    // Along the line a copy also lies within half the glyph's width: narrow letters drawn
    // close together (ll under horizontal scaling) are letters, not copies.
    const double half = 0.5 * (m->box.Urx - m->box.Llx);
    const double tolX = half < tol ? half : tol;
    // Sizes too small (or too large) for a class are never taken for copies.
    if (!(tolX > 0) || !(m->fontsize < 1e12)) {
      kept.push_back(m);
      continue;
    }
    const bool copy = grid.findOrPut(markClass(*m), m->box.Llx, m->box.Lly, tol, static_cast<std::uint32_t>(kept.size()),
                                     [&](std::uint32_t i) {
                                       const textMark* k = kept[i];
                                       return std::fabs(k->box.Llx - m->box.Llx) < tolX &&
                                              std::fabs(k->box.Lly - m->box.Lly) < tol && k->font == m->font &&
                                              std::fabs(k->fontsize - m->fontsize) * 1024 < 1 && k->text == m->text;
                                     });
    if (!copy) kept.push_back(m);
  }
  return kept;
}

textWord newTextWord(textMark* m, const PdfRectangle& pageSize) {
  textWord w;
  w.box = m->box;
  w.fontsize = m->fontsize;
  w.depth = pageSize.Ury - w.box.Lly;
  w.marks.push_back(m);
  return w;
}

void textWord::appendMark(textMark* m, const PdfRectangle& pageSize) {
  marks.push_back(m);
  box = rectUnion(box, m->box);
  if (m->fontsize > fontsize) fontsize = m->fontsize;
  depth = pageSize.Ury - box.Lly;
}

void textWord::addDiacritic(const std::string& combining) {
  textMark* last = marks.back();
  last->text = nfkc(last->text + combining);
}

std::string textWord::computeText() const {
  std::string s;
  for (const textMark* m : marks) s += m->text;
  return s;
}

std::vector<textWord*> makeTextWords(const std::vector<textMark*>& marks, const PdfRectangle& pageSize,
                                     std::vector<std::unique_ptr<textWord>>& store) {
  std::vector<textWord*> words;
  std::unique_ptr<textWord> cur;
  // The word a run of drawn spaces follows, and where the run ends so far.
  textWord* spaced = nullptr;
  double spaceEnd = 0;
  auto addNewWord = [&] {
    if (!cur) return;
    std::string t = cur->computeText();
    if (!isTextSpace(t)) {
      cur->text = std::move(t);
      words.push_back(cur.get());
      store.push_back(std::move(cur));
    }
    cur.reset();
  };
  // m starts where a word (or the spaces after it) of size fs ends at `edge`, on its baseline.
  auto adjacent = [&](const textMark& m, double edge, double fs, double depth) {
    double readingGap = (m.box.Llx - edge) / fs;
    double depthGap = std::fabs((pageSize.Ury - m.box.Lly) - depth) / fs;
    return -0.19 <= readingGap && readingGap < 0.11 && depthGap <= 0.04;
  };
  for (textMark* m : marks) {
    if (cur) {
      textMark* p = cur->marks.back();
      std::string mc = combiningDiacritic(m->text);
      std::string pc = combiningDiacritic(p->text);
      if (!mc.empty() && pc.empty() && p->inDiacriticArea(*m)) {
        cur->addDiacritic(mc);
        continue;
      }
      if (!pc.empty() && mc.empty() && m->inDiacriticArea(*p)) {
        cur->marks.pop_back();
        cur->appendMark(m, pageSize);
        cur->addDiacritic(pc);
        continue;
      }
    }
    if (isTextSpace(m->text)) {
      if (cur) {
        textWord* w = cur.get();
        bool joins = adjacent(*m, w->box.Urx, w->fontsize, w->depth);
        addNewWord();
        spaced = joins && !words.empty() && words.back() == w ? w : nullptr;
        spaceEnd = m->box.Urx;
      } else if (spaced && adjacent(*m, spaceEnd, spaced->fontsize, spaced->depth)) {
        spaceEnd = std::fmax(spaceEnd, m->box.Urx);
      } else {
        spaced = nullptr;
      }
      continue;
    }
    if (!cur) {
      if (spaced && adjacent(*m, spaceEnd, spaced->fontsize, spaced->depth))
        spaced->reach = std::fmax(spaced->box.Urx, m->box.Llx);
      spaced = nullptr;
      cur = std::make_unique<textWord>(newTextWord(m, pageSize));
      continue;
    }
    spaced = nullptr;
    if (adjacent(*m, cur->box.Urx, cur->fontsize, cur->depth)) {
      cur->appendMark(m, pageSize);
    } else {
      addNewWord();
      cur = std::make_unique<textWord>(newTextWord(m, pageSize));
    }
  }
  addNewWord();
  return words;
}

}  // namespace doriziveze::extractor
