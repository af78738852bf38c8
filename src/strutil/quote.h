// Text helpers shared by the scanner: the escaping of names and texts (Go-style %q quoting, and
// the escaping of what would drive a terminal), UTF-8 decoding with U+FFFD for every byte that
// begins no valid sequence, and simple Unicode lower-casing.
// Thread safety: pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace strutil {

// The text in double quotes with special characters escaped, as Go's %q prints it, and with it
// every rune of the escape set below.
std::string Quote(std::string_view s);

// Whether a terminal or a reader of a log would act on the rune rather than show it: the C0
// controls (tab included), DEL, the C1 controls, the bidirectional controls (U+061C, U+200E,
// U+200F, U+202A-U+202E, U+2066-U+2069) and the line and paragraph separators.
bool IsTerminalControl(char32_t r);

// The one set of runes that every surface (the report, the log, the terminal viewer, error
// lines, JSON) escapes rather than shows, since each hides what a name or a text really holds:
// the terminal controls above; every format character (Unicode Cf: the byte-order mark, the
// zero-width space, joiners and word joiner, the soft hyphen, the interlinear annotation marks,
// the tag characters); the Hangul fillers U+115F, U+1160, U+3164 and U+FFA0, letters that show
// as nothing; and each combining mark past the kMaxMarks-th in one run, since a pile of
// thousands after one letter covers the lines around it. The run makes the set depend on what
// came before, so the runes of one text pass here one after the other, in order.
class EscapeSet {
 public:
  // Accented, Vietnamese and Indic letters carry one to three marks, a Tibetan stack a few more.
  static constexpr unsigned kMaxMarks = 8;
  // Whether the next rune of the text is escaped (U+FFFD stands for a byte of invalid UTF-8).
  bool Escapes(char32_t r) {
    if (r >= 0x80) return escapesWide(r);
    marks_ = 0;
    return r < 0x20 || r == 0x7F;
  }

 private:
  bool escapesWide(char32_t r);

  unsigned marks_ = 0;  // combining marks since the last other rune
};

// The text with every rune of the escape set and every byte that begins no valid UTF-8
// sequence escaped as Quote escapes them (\n, \x1b, \u202e, \U000e0020, \xff), all else,
// quotes and backslashes included, left as it is: ordinary text comes back unchanged. Every name
// or text bound for a terminal, a log line or the report passes here, so a line of output is one
// record, never moves the terminal and shows what the name holds.
std::string Escape(std::string_view s);

// The text escaped as Escape does, line by line, its line ends ("\n") left as they are. As
// typed (`asTyped`), tab stops and the carriage return of a CR LF line end stay too, as a
// terminal should show a file's text.
std::string EscapeLines(std::string_view text, bool asTyped);

// Decodes one rune at s[i]; sets `len` to the bytes consumed (at least 1). Invalid input gives
// U+FFFD with len 1.
char32_t DecodeRune(std::string_view s, size_t i, size_t& len);
// All runes of s; each byte that starts no valid sequence is one U+FFFD.
std::u32string ToRunes(std::string_view s);
void AppendUtf8(std::string& out, char32_t r);
std::string FromRunes(std::u32string_view runes);
// s with invalid UTF-8 replaced by U+FFFD.
std::string ValidUtf8(std::string_view s);
// 16-bit units (no byte-order mark expected) as UTF-8; an unpaired surrogate and an odd last
// byte each give U+FFFD.
std::string Utf16ToUtf8(std::string_view units, bool bigEndian);

char32_t ToLowerRune(char32_t r);
std::string ToLower(std::string_view s);

}  // namespace strutil
