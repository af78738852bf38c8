/*
 * Finds identity numbers, email addresses, AWS keys and card numbers in a text by running small
 * state machines side by side over its runes. A matcher function wraps the text as a feed, drive
 * hands each rune to the machines in turn, and a machine that sees its item end fills a
 * MachineHit. drive turns the hit's backward offset into a rune position and files it under the
 * machine's name. Machines share no state with one another, but each carries its own from rune to
 * rune, so the runes must arrive in text order.
 */
#include "textsearch/machines.h"

#include "creditcard/creditcard.h"
#include "strutil/quote.h"
#include "strutil/runes.h"
#include "tld/tld.h"

namespace textsearch {

// awsCredMachine looks up exactly the first four bytes of a token here, so an entry of any other
// length would never match.
const strutil::Set awsKeyPrefixes{"ABIA", "ACCA", "AGPA", "AIDA", "AIPA", "AKIA",
                                  "ANPA", "ANVA", "APKA", "AROA", "ASCA", "ASIA"};

// "_", "1" and "X" are classes, so a mask cannot ask for them literally; a "-" in a mask accepts
// only "-", not any delimiter.
static bool maskMatches(char32_t m, char32_t c) {
  switch (m) {
    case '_':
      return IsDelimiter(c);
    case '1':
      return strutil::IsDigit(c);
    case 'X':
      return strutil::IsLetter(c);
    default:
      return c == m;
  }
}

// curPos is the number of mask positions matched so far. On a mismatch the rune is tried once more
// as the first of a new item, so a stray delimiter reopens the mask at once.
bool numberMaskMachine::ingest(char32_t c, MachineHit& hit) {
  if (curPos == 0) buffer.clear();
  if (maskMatches(mask[curPos], c)) {
    if (mask[curPos] != '_') buffer.push_back(c);
    ++curPos;
  } else if (maskMatches(mask[0], c)) {
    curPos = 1;
    buffer.clear();
    if (mask[0] != '_') buffer.push_back(c);
  } else {
    curPos = 0;
    buffer.clear();
  }
  if (curPos < mask.size()) return false;
  // The mask counts both delimiters, the offset neither: the 13-rune SSN mask gives 11, so a
  // number closed at index 12 starts at index 1.
  hit.offset = static_cast<int64_t>(mask.size()) - 2;
  hit.term = strutil::FromRunes(trimDelims(buffer));
  buffer.clear();
  // The closing delimiter also opens the next number.
  curPos = (mask.front() == '_' && mask.back() == '_') ? 1 : 0;
  return true;
}

passportMaskMachine::passportMaskMachine() : cb(11), mask(U"X11111111_"), name("passport") {}

// The mask covers only the letter, eight digits and closing delimiter. The 11-slot ring adds the
// rune before them, which the mask does not see.
bool passportMaskMachine::IngestRune(char32_t c, MachineHit& hit) {
  cb.Append(c);
  if (maskMatches(mask[curPos], c)) {
    ++curPos;
  } else {
    curPos = maskMatches(mask[0], c) ? 1 : 0;
  }
  if (curPos < mask.size()) return false;
  // Only the mask position restarts. The ring keeps the closing delimiter, which can then stand
  // before a passport number that follows directly.
  curPos = 0;
  // The ring holds the rune before the number: it must be a delimiter (the start of a whole
  // text is fed as a space).
  std::string s = cb.String();
  // The size is in bytes: 11 runes fill 11 bytes only when all are ASCII, which also makes s[0] a
  // whole rune.
  if (s.size() != 11 || !IsDelimiter(static_cast<unsigned char>(s[0]))) return false;
  hit.offset = static_cast<int64_t>(mask.size()) - 1;
  hit.term = trimDelimsStr(s);
  return true;
}

// Judges whole tokens between spaces. Everything up to the first space is skipped, so a token at
// the very start counts only when a leading space is fed.
bool dlNumberMachine::IngestRune(char32_t c, MachineHit& hit) {
  bool space = strutil::IsSpace(c);
  if (waitingForSpace) {
    if (space) waitingForSpace = false;
    return false;
  }
  if (!space) {
    cb.Append(c);
    return false;
  }
  const size_t runes = cb.Count();
  if (runes < 2 || runes > 25) {  // 6 to 25 bytes need 2 to 25 runes
    if (runes > 0) cb.Reset();
    return false;
  }
  // The ring has 26 slots, one more than the longest token allowed, so an overlong token cannot
  // pass for one of 25 runes. The text must be copied out before Reset.
  std::string s = cb.String();
  cb.Reset();
  if (s.size() < 6 || s.size() > 25) return false;
  if (s.find_first_of("()|[].:") != std::string::npos) return false;
  if (strutil::NumberToNonNumberRatio(s) < 0.3) return false;
  hit.offset = static_cast<int64_t>(runes);
  hit.term = std::move(s);
  return true;
}

// Collects a local part until "@", then a domain until a rune that cannot belong to one, and only
// then judges the address.
bool emailMachine::ingest(char32_t c, MachineHit& hit) {
  if (c == '@') {
    sawAt = true;
    afterLen = 0;
    return false;
  }
  // Keeps the write below inside the 51 slots. If "@" follows 51 runes, the next rune empties the
  // local part here and the address later fails for having none.
  if (beforeLen > 50) {
    beforeLen = 0;
    return false;
  }
  if (!sawAt) {
    if (strutil::IsLetter(c) || strutil::IsDigit(c) || c == '-' || c == '_' || c == '.' ||
        c == '+') {
      beforeAt[beforeLen++] = c;
    } else {
      beforeLen = 0;
    }
    return false;
  }
  // Tested before the rune is classified, so a domain run of 83 runes is dropped even if this rune
  // would have ended it.
  if (afterLen >= kMaxAfter) {
    sawAt = false;
    afterLen = 0;
    return false;
  }
  if (strutil::IsLetter(c) || strutil::IsDigit(c) || c == '-' || c == '.') {
    afterAt[afterLen++] = c;
    return false;
  }
  // The domain has ended. Full stops after it end a sentence, not the domain.
  size_t domainLen = afterLen;
  while (domainLen > 0 && afterAt[domainLen - 1] == '.') --domainLen;
  bool accepted = beforeLen > 0 && domainLen > 0;
  size_t parts = 1;
  size_t lastStart = 0;
  for (size_t i = 0; accepted && i < domainLen; ++i) {
    if (afterAt[i] != '.') continue;
    // Catches a leading full stop and two in a row, as in "a@b..com".
    if (i == lastStart) accepted = false;  // empty part
    ++parts;
    lastStart = i + 1;
  }
  if (accepted && (parts < 2 || lastStart >= domainLen)) accepted = false;
  if (accepted) {
    // The last part is looked up in upper case with its full stop, so "b.com" asks for ".COM";
    // runes other than a-z go in unchanged.
    std::string tldText = ".";
    for (size_t i = lastStart; i < domainLen; ++i) {
      strutil::AppendUtf8(tldText, afterAt[i] < 0x80 && afterAt[i] >= 'a' && afterAt[i] <= 'z'
                                       ? afterAt[i] - 32
                                       : afterAt[i]);
    }
    accepted = tld::TLDs().Has(tldText);
  }
  if (accepted) {
    hit.offset = static_cast<int64_t>(beforeLen + afterLen + 1);
    hit.term.clear();
    for (size_t i = 0; i < beforeLen; ++i) strutil::AppendUtf8(hit.term, beforeAt[i]);
    hit.term.push_back('@');
    for (size_t i = 0; i < domainLen; ++i) strutil::AppendUtf8(hit.term, afterAt[i]);
  }
  beforeLen = 0;
  afterLen = 0;
  sawAt = false;
  return accepted;
}

// A token is a run of capitals and digits between two delimiters or spaces. The closing one leaves
// hasFirstDelimiter set, so it also opens the next token.
bool awsCredMachine::ingest(char32_t c, MachineHit& hit) {
  if (IsDelimiter(c) || strutil::IsSpace(c)) {
    if (!hasFirstDelimiter) {
      hasFirstDelimiter = true;
      return false;
    }
    bool found = false;
    if (cb.Count() >= 4) {
      std::string s = cb.String();
      if (s.size() >= 19 && awsKeyPrefixes.Has(std::string_view(s).substr(0, 4))) {
        hit.offset = static_cast<int64_t>(cb.Count());
        hit.term = std::move(s);
        found = true;
      }
    }
    if (cb.Count() > 0) cb.Reset();
    return found;
  }
  if (!hasFirstDelimiter) return false;
  if (strutil::IsUpper(c) || strutil::IsDigit(c)) {
    cb.Append(c);
  } else {
    if (cb.Count() > 0) cb.Reset();
    // The rest of this word is ignored until another delimiter arrives, so a token cannot start in
    // mid-word.
    hasFirstDelimiter = false;
  }
  return false;
}

// Luhn checksum; d must hold only ASCII digits. For "18" the 8 counts as it is and the 1 doubles
// to 2, giving 10, which is valid.
static bool luhnValid(const char* d, size_t n) {
  int sum = 0;
  // Double every second digit counted from the check digit.
  for (size_t k = 0; k < n; ++k) {
    int v = d[n - 1 - k] - '0';
    if (k % 2 == 1) {
      v *= 2;
      // Same as adding the two digits of the product: 7 doubles to 14, and 14 - 9 = 1 + 4.
      if (v > 9) v -= 9;
    }
    sum += v;
  }
  return sum % 10 == 0;
}

// Needs at least two held digits: reset() leaves old ones in the array, so the caller checks count
// first.
static bool isAmexPrefix(const std::array<char, 16>& d) {
  return d[0] == '3' && (d[1] == '4' || d[1] == '7');
}

// Empties the machine whatever the verdict, so the digits and separator count are copied first and
// a caller wanting to go on must restore them.
bool creditCardMachine::judge(char32_t c, MachineHit& hit) {
  std::string term(digits.data(), count);
  int64_t separators = separatorCount;
  bool known = term[0] != '0' && creditcard::DetectIssuingNetwork(term) != "unknown";
  size_t n = count;
  reset();
  if (separators > 5) return false;
  // A digit-dense text (a table of numbers) silences the machine from here on.
  if (digitsSeen >= 76 &&
      static_cast<double>(digitsSeen) / static_cast<double>(totalRunesIngested) > 0.2) {
    // The share is worked out afresh on each call: 80 digits in 300 runes (0.27) reject the
    // number, 80 in 500 (0.16) do not.
    return false;
  }
  if (!luhnValid(term.data(), n)) return false;
  if (!known || !IsDelimiter(c)) return false;
  // Separators inside the number take up positions too: 16 digits with 3 dashes start 19 runes
  // before c.
  hit.offset = static_cast<int64_t>(n) + separators;
  hit.term = std::move(term);
  return true;
}

bool creditCardMachine::ingest(char32_t c, MachineHit& hit) {
  bool found = false;
  bool separator = c == ' ' || c == '-';
  // Must come before the separator branch, which would otherwise count the closing space or dash
  // and never judge the fifteen digits.
  if (count == 15 && isAmexPrefix(digits) && IsDelimiter(c)) {
    // Fifteen digits of an American Express prefix closed here: judged as such. When that
    // fails, a separator still lets a sixteenth digit follow.
    int64_t separators = separatorCount;
    std::array<char, 16> held = digits;
    found = judge(c, hit);
    if (!found && separator) {
      digits = held;
      count = 15;
      separatorCount = separators + 1;
    }
  } else if (separator && count < 16) {
    if (count > 0) ++separatorCount;
  } else if (c >= '0' && c <= '9') {
    ++digitsSeen;
    if (count == 16) {
      // A seventeenth digit discards the run. prevRune is then a digit, so the remaining digits
      // cannot open a new number until a delimiter comes.
      reset();
    } else if (count > 0 || IsDelimiter(prevRune)) {
      digits[count++] = static_cast<char>(c);
    }
  } else if (count == 16) {
    found = judge(c, hit);
  } else {
    reset();
  }
  // Set last, because the digit branch needs the rune before c.
  prevRune = c;
  ++totalRunesIngested;
  return found;
}

std::unique_ptr<Machine> NewSSNFSM() {
  return std::make_unique<numberMaskMachine>(U"_111-11-1111_", "ssn");
}
std::unique_ptr<Machine> NewNineDigitNumberFSM() {
  return std::make_unique<numberMaskMachine>(U"_111111111_", "nine_digit_number");
}
std::unique_ptr<Machine> NewPassportFSM() { return std::make_unique<passportMaskMachine>(); }
std::unique_ptr<Machine> NewDLNumberFSM() { return std::make_unique<dlNumberMachine>(); }
std::unique_ptr<Machine> NewEmailFSM() { return std::make_unique<emailMachine>(); }
std::unique_ptr<Machine> NewAWSCredFSM() { return std::make_unique<awsCredMachine>(); }
std::unique_ptr<Machine> NewCreditCardFSM() { return std::make_unique<creditCardMachine>(); }

// One MachineHit serves all machines, and its term is moved out after each hit, so a machine
// returning true must set both fields afresh.
template <class Feed>
static MachineHits drive(const std::vector<Machine*>& machines, Feed&& feed) {
  MachineHits out;
  for (Machine* m : machines) out[m->Name()];
  MachineHit hit;
  feed([&](char32_t c, int64_t idx) {
    for (Machine* m : machines) {
      if (m->IngestRune(c, hit)) out[m->Name()].push_back({idx - hit.offset, std::move(hit.term)});
    }
  });
  // Names without hits are removed, so callers must not expect an entry for every machine.
  for (auto it = out.begin(); it != out.end();) {
    it = it->second.empty() ? out.erase(it) : std::next(it);
  }
  return out;
}

MachineHits SingleRuneMachineMatcherB(const std::vector<Machine*>& machines,
                                      std::string_view text, bool leading, bool trailing) {
  return drive(machines, [&](auto&& fn) { ForEachRune(text, leading, trailing, fn); });
}

// Positions count from the start of runes, so for a slice of a longer text the caller must add the
// slice's own start.
MachineHits SingleRuneMachineMatcherRunes(const std::vector<Machine*>& machines,
                                          std::u32string_view runes, bool leading,
                                          bool trailing) {
  return drive(machines, [&](auto&& fn) {
    if (leading) fn(char32_t(' '), int64_t(-1));
    for (size_t i = 0; i < runes.size(); ++i) fn(runes[i], static_cast<int64_t>(i));
    if (trailing) fn(char32_t(' '), static_cast<int64_t>(runes.size()));
  });
}

// Tests only the first three runes and the length. The machine from NewSSNFSM does not apply it,
// so "666-12-3456" is still reported as a hit there.
bool SSNHasValidPrefix(std::string_view potentialSSN) {
  std::u32string runes = strutil::ToRunes(potentialSSN);
  if (runes.size() < 9) return false;
  int area = 0;
  for (size_t i = 0; i < 3; ++i) {
    if (runes[i] < '0' || runes[i] > '9') return false;
    area = area * 10 + static_cast<int>(runes[i] - '0');
  }
  if (area == 0 || area == 666 || (area >= 900 && area <= 999)) return false;
  return true;
}

}  // namespace textsearch
