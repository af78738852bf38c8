// The runes every output surface escapes, and ordinary texts that each shows as they are: one
// table for the report, the log, the terminal viewer, the error lines and the JSON, so each
// surface's test checks the same set.
#pragma once

#include <string>
#include <vector>

namespace escapecases {

// n combining acute accents (U+0301).
inline std::string Acutes(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += "\xcc\x81";
  return out;
}

struct Hidden {
  const char* name;
  std::string text;     // as a name or a text holds it
  std::string escaped;  // as strutil::Escape writes it (the report, the log, the viewer, errors)
  std::string json;     // as a JSON string holds it
};

inline const std::vector<Hidden>& HiddenRunes() {
  static const std::vector<Hidden> kCases = {
      {"escape (a control)", "\x1b", "\\x1b", "\\u001b"},
      {"C1 control sequence introducer", "\xc2\x9b", "\\u009b", "\\u009b"},
      {"right-to-left override", "\xe2\x80\xae", "\\u202e", "\\u202e"},
      {"byte-order mark", "\xef\xbb\xbf", "\\ufeff", "\\ufeff"},
      {"zero-width space", "\xe2\x80\x8b", "\\u200b", "\\u200b"},
      {"zero-width non-joiner", "\xe2\x80\x8c", "\\u200c", "\\u200c"},
      {"zero-width joiner", "\xe2\x80\x8d", "\\u200d", "\\u200d"},
      {"word joiner", "\xe2\x81\xa0", "\\u2060", "\\u2060"},
      {"invisible times", "\xe2\x81\xa2", "\\u2062", "\\u2062"},
      {"soft hyphen", "\xc2\xad", "\\u00ad", "\\u00ad"},
      {"interlinear annotation anchor", "\xef\xbf\xb9", "\\ufff9", "\\ufff9"},
      {"interlinear annotation separator", "\xef\xbf\xba", "\\ufffa", "\\ufffa"},
      {"interlinear annotation terminator", "\xef\xbf\xbb", "\\ufffb", "\\ufffb"},
      {"Arabic number sign", "\xd8\x80", "\\u0600", "\\u0600"},
      {"Mongolian vowel separator", "\xe1\xa0\x8e", "\\u180e", "\\u180e"},
      {"language tag", "\xf3\xa0\x80\x81", "\\U000e0001", "\\udb40\\udc01"},
      {"tag space", "\xf3\xa0\x80\xa0", "\\U000e0020", "\\udb40\\udc20"},
      {"tag letter a", "\xf3\xa0\x81\xa1", "\\U000e0061", "\\udb40\\udc61"},
      {"cancel tag", "\xf3\xa0\x81\xbf", "\\U000e007f", "\\udb40\\udc7f"},
      {"Hangul filler", "\xe3\x85\xa4", "\\u3164", "\\u3164"},
      {"Hangul choseong filler", "\xe1\x85\x9f", "\\u115f", "\\u115f"},
      {"Hangul jungseong filler", "\xe1\x85\xa0", "\\u1160", "\\u1160"},
      {"halfwidth Hangul filler", "\xef\xbe\xa0", "\\uffa0", "\\uffa0"},
      {"ninth combining mark after one letter", "e" + Acutes(9), "e" + Acutes(8) + "\\u0301",
       "e" + Acutes(8) + "\\u0301"},
  };
  return kCases;
}

// Texts that every surface writes as they are (JSON and Escape alike; Quote too, being graphic).
struct Kept {
  const char* name;
  std::string text;
};

inline const std::vector<Kept>& OrdinaryTexts() {
  static const std::vector<Kept> kCases = {
      {"French, precomposed", "caf\xc3\xa9 na\xc3\xafve"},
      {"French, decomposed", "cafe\xcc\x81"},
      {"Vietnamese, precomposed", "Ti\xe1\xba\xbfng Vi\xe1\xbb\x87t"},
      {"Vietnamese, decomposed (two marks on one letter)", "Tie\xcc\x82\xcc\x81ng Vie\xcc\xa3\xcc\x82t"},
      {"Hindi", "\xe0\xa4\xa8\xe0\xa4\xae\xe0\xa4\xb8\xe0\xa5\x8d\xe0\xa4\xa4\xe0\xa5\x87 "
                "\xe0\xa4\x95\xe0\xa5\x8d\xe0\xa4\xb7\xe0\xa4\xa4\xe0\xa5\x8d\xe0\xa4\xb0\xe0\xa4\xbf\xe0\xa4\xaf"},
      {"Tamil", "\xe0\xae\xa4\xe0\xae\xae\xe0\xae\xbf\xe0\xae\xb4\xe0\xaf\x8d"},
      {"Tibetan stack", "\xe0\xbd\xa6\xe0\xbe\x92\xe0\xbe\xb2\xe0\xbd\xb4\xe0\xbd\x96\xe0\xbd\xa6"},
      {"Hebrew with points", "\xd7\xa9\xd7\x81\xd6\xb8\xd7\x9c\xd7\x95\xd6\xb9\xd7\x9d"},
      {"Korean, syllables and conjoining letters", "\xed\x95\x9c\xea\xb5\xad\xec\x96\xb4 \xe1\x84\x80\xe1\x85\xa1"},
      {"Japanese", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e"},
      {"emoji and a flag", "\xf0\x9f\x98\x80 \xf0\x9f\x87\xab\xf0\x9f\x87\xb7"},
      {"eight marks after one letter", "e" + Acutes(8)},
      {"eight marks, a letter, eight marks", "e" + Acutes(8) + "a" + Acutes(8)},
      {"a real replacement character", "bad\xef\xbf\xbd.txt"},
  };
  return kCases;
}

}  // namespace escapecases
