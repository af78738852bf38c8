// Words from marks, with spacing accents merged into their letters.
#include <algorithm>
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
      addNewWord();
      continue;
    }
    if (!cur) {
      cur = std::make_unique<textWord>(newTextWord(m, pageSize));
      continue;
    }
    double fs = cur->fontsize;
    double readingGap = (m->box.Llx - cur->box.Urx) / fs;
    double depthGap = std::fabs((pageSize.Ury - m->box.Lly) - cur->depth) / fs;
    if (-0.19 <= readingGap && readingGap < 0.11 && depthGap <= 0.04) {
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
