// The rune-by-rune detector machines, their driver and the social-security area test.
// A machine is created for one text, fed that text once and dropped.
// Thread safety: a machine belongs to the call that created it; the package sets are
// read-only.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "strutil/circular_buffer.h"
#include "strutil/quote.h"
#include "strutil/runes.h"
#include "strutil/set.h"
#include "textsearch/delimiters.h"
#include "textsearch/hit.h"

namespace textsearch {

// The item that has just ended: its first rune lies `offset` runes before the current one.
struct MachineHit {
  int64_t offset = 0;
  std::string term;
};

class Machine {
 public:
  virtual ~Machine() = default;
  // Takes one rune; true when an item ended just before c (c is never part of it).
  virtual bool IngestRune(char32_t c, MachineHit& hit) = 0;
  virtual const std::string& Name() const = 0;
};

extern const strutil::Set awsKeyPrefixes;

// Masks: "_" a detector delimiter, "1" a decimal digit, "X" a letter, anything else itself.
class numberMaskMachine final : public Machine {
 public:
  numberMaskMachine(std::u32string mask, std::string name)
      : mask(std::move(mask)),
        name(std::move(name)),
        opensWithDelimiter(this->mask[0] == '_'),
        digitsOnly(this->mask.find_first_not_of(U"_1-") == std::u32string::npos),
        spaceOpens(opensWithDelimiter && this->mask.size() > 2 && this->mask[1] != '_' &&
                   this->mask[1] != ' ') {}
  bool IngestRune(char32_t c, MachineHit& hit) override {
    // Most runes neither continue nor open a number: with no letter in the mask, an ASCII
    // letter sends the machine back to the start.
    if (opensWithDelimiter) {
      if (curPos == 0 && !IsDelimiter(c)) return false;
      if (digitsOnly && c < 0x80 && ((c | 0x20) >= 'a' && (c | 0x20) <= 'z')) {
        curPos = 0;
        buffer.clear();
        return false;
      }
    }
    return ingest(c, hit);
  }
  // IngestRune for a space where the mask opens with a delimiter: unless a number is about
  // to close, the space opens the next one.
  bool IngestSpace(MachineHit& hit) {
    if (!spaceOpens || curPos > 1) return IngestRune(' ', hit);
    curPos = 1;
    buffer.clear();
    return false;
  }
  // IngestRune for an ASCII lower-case letter, without a branch where the mask holds no
  // letter (the whole-text pass calls it for the most common runes).
  bool IngestLower(char32_t c, MachineHit& hit) {
    if (!(opensWithDelimiter && digitsOnly)) return IngestRune(c, hit);
    curPos = 0;
    buffer.clear();
    return false;
  }
  // True after a space that opened the next number where the mask holds no letter: then a
  // lower-case word and a space bring the machine back here.
  bool RestsAfterSpace() const { return spaceOpens && digitsOnly && curPos == 1 && buffer.empty(); }
  const std::string& Name() const override { return name; }

 private:
  bool ingest(char32_t c, MachineHit& hit);
  std::u32string buffer;
  std::u32string mask;
  size_t curPos = 0;
  std::string name;
  bool opensWithDelimiter;
  bool digitsOnly;
  bool spaceOpens;  // a space at position 0 or 1 leaves the machine at position 1
};

class passportMaskMachine final : public Machine {
 public:
  passportMaskMachine();
  bool IngestRune(char32_t c, MachineHit& hit) override;
  const std::string& Name() const override { return name; }

 private:
  strutil::CircularBuffer cb;
  std::u32string mask;
  size_t curPos = 0;
  std::string name;
};

class dlNumberMachine final : public Machine {
 public:
  dlNumberMachine() : cb(26), name("drivers_license") {}
  bool IngestRune(char32_t c, MachineHit& hit) override;
  const std::string& Name() const override { return name; }

 private:
  strutil::CircularBuffer cb;
  std::string name;
  bool waitingForSpace = true;
};

class emailMachine final : public Machine {
 public:
  emailMachine() : name("email") {}
  bool IngestRune(char32_t c, MachineHit& hit) override {
    // The common case: an ASCII letter or digit of a local part.
    if (!sawAt && beforeLen < kMaxBefore - 1 && c < 0x80 &&
        (((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || (c >= '0' && c <= '9'))) {
      beforeAt[beforeLen++] = c;
      return false;
    }
    return ingest(c, hit);
  }
  // IngestRune for a space: before an "@" it only empties the local part.
  bool IngestSpace(MachineHit& hit) {
    if (sawAt || beforeLen > 50) return ingest(' ', hit);
    beforeLen = 0;
    return false;
  }
  // True while IngestLetters takes the next letter the way IngestRune would.
  bool TakesLetter() const { return !sawAt && beforeLen < kMaxBefore - 1; }
  // IngestRune for a run of ASCII letters or digits while TakesLetter(): takes as many as
  // the local part holds without a verdict and returns how many it took (at least one).
  size_t IngestLetters(const unsigned char* s, size_t n) {
    const size_t t = std::min(n, kMaxBefore - 1 - beforeLen);
    for (size_t i = 0; i < t; ++i) beforeAt[beforeLen + i] = s[i];
    beforeLen += t;
    return t;
  }
  // True with an empty local part and no "@": then a word of letters that IngestLetters
  // takes whole (at most kLettersKept) and a space bring the machine back here.
  bool RestsAfterSpace() const { return !sawAt && beforeLen == 0; }
  const std::string& Name() const override { return name; }

 private:
  bool ingest(char32_t c, MachineHit& hit);
  static constexpr size_t kMaxBefore = 51;

 public:
  static constexpr size_t kLettersKept = kMaxBefore - 1;

 private:
  static constexpr size_t kMaxAfter = 83;
  std::array<char32_t, kMaxAfter> afterAt{};
  size_t afterLen = 0;
  std::array<char32_t, kMaxBefore> beforeAt{};
  size_t beforeLen = 0;
  bool sawAt = false;
  std::string name;
};

class awsCredMachine final : public Machine {
 public:
  awsCredMachine() : name("aws_credential"), cb(20) {}
  bool IngestRune(char32_t c, MachineHit& hit) override {
    // Waiting for a delimiter: every other rune is ignored.
    if (!hasFirstDelimiter && !IsDelimiter(c) && !(c < 0x80 ? (c == ' ' || (c >= '\t' && c <= '\r'))
                                                              : strutil::IsSpace(c))) {
      return false;
    }
    // A lower-case letter ends the token: wait for the next delimiter.
    if (hasFirstDelimiter && c >= 'a' && c <= 'z') {
      if (cb.Count() > 0) cb.Reset();
      hasFirstDelimiter = false;
      return false;
    }
    return ingest(c, hit);
  }
  // IngestRune for a space: with no token read it only marks the delimiter.
  bool IngestSpace(MachineHit& hit) {
    if (cb.Count() > 0) return ingest(' ', hit);
    hasFirstDelimiter = true;
    return false;
  }
  // True after a delimiter with no token read: a lower-case letter and a space bring the
  // machine back here.
  bool RestsAfterSpace() const { return hasFirstDelimiter && cb.Count() == 0; }
  // IngestRune for an ASCII lower-case letter: it ends any token. The ring is empty unless a
  // token is being read, so the flag can be cleared without testing it.
  void IngestLower() {
    if (cb.Count() > 0) cb.Reset();
    hasFirstDelimiter = false;
  }
  const std::string& Name() const override { return name; }

 private:
  bool ingest(char32_t c, MachineHit& hit);
  bool hasFirstDelimiter = false;
  std::string name;
  strutil::CircularBuffer cb;
};

class creditCardMachine final : public Machine {
 public:
  creditCardMachine() : name("credit_card") {}
  bool IngestRune(char32_t c, MachineHit& hit) override {
    // No digit held and none arriving: nothing can start or end.
    if (count == 0 && !(c >= '0' && c <= '9')) {
      separatorCount = 0;
      prevRune = c;
      ++totalRunesIngested;
      return false;
    }
    return ingest(c, hit);
  }
  // True while no digit is held: then IngestNonDigits stands for IngestRune.
  bool Idle() const { return count == 0; }
  // IngestRune for n > 0 runes that are no digits, the last of them `last`, while Idle().
  void IngestNonDigits(char32_t last, size_t n) {
    separatorCount = 0;
    prevRune = last;
    totalRunesIngested += static_cast<int64_t>(n);
  }
  const std::string& Name() const override { return name; }

 private:
  bool ingest(char32_t c, MachineHit& hit);
  void reset() {
    count = 0;
    separatorCount = 0;
  }
  // Judges the held digits as a number of their length; true (with hit filled) when it is a
  // card number closed by c.
  bool judge(char32_t c, MachineHit& hit);

  std::string name;
  std::array<char, 16> digits{};
  size_t count = 0;
  int64_t separatorCount = 0;
  char32_t prevRune = ' ';
  int64_t totalRunesIngested = 0;
  int64_t digitsSeen = 0;
};

std::unique_ptr<Machine> NewSSNFSM();
std::unique_ptr<Machine> NewNineDigitNumberFSM();
std::unique_ptr<Machine> NewPassportFSM();
std::unique_ptr<Machine> NewDLNumberFSM();
std::unique_ptr<Machine> NewEmailFSM();
std::unique_ptr<Machine> NewAWSCredFSM();
std::unique_ptr<Machine> NewCreditCardFSM();

using MachineHits = std::map<std::string, Hits>;

// Feeds every rune of text to every machine in order and files the hits by machine name.
// The start and the end of a whole text count as delimiters: with `leading` a space is fed
// before rune 0, with `trailing` one after the last rune; neither is counted as a position.
MachineHits SingleRuneMachineMatcherB(const std::vector<Machine*>& machines,
                                      std::string_view text, bool leading = true,
                                      bool trailing = true);
MachineHits SingleRuneMachineMatcherRunes(const std::vector<Machine*>& machines,
                                          std::u32string_view runes, bool leading,
                                          bool trailing);

// Calls fn(rune, index) for every rune of UTF-8 text (U+FFFD for each byte that begins no
// valid sequence), with the virtual spaces at index -1 and at the rune count.
template <class Fn>
int64_t ForEachRune(std::string_view text, bool leading, bool trailing, Fn&& fn) {
  // One call site, so that the compiler inlines fn into the loop.
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  int64_t idx = leading ? -1 : 0;
  bool lead = leading, trail = trailing;
  for (size_t i = 0;; ++idx) {
    char32_t r;
    if (lead) {
      r = ' ';
      lead = false;
    } else if (i < n && p[i] < 0x80) {
      r = p[i];
      ++i;
    } else if (i < n) {
      size_t len;
      r = strutil::DecodeRune(text, i, len);
      i += len;
    } else if (trail) {
      r = ' ';
      trail = false;
    } else {
      break;
    }
    fn(r, idx);
  }
  return trailing ? idx - 1 : idx;
}

// False for fewer than 9 runes and for the areas 000, 666 and 900-999.
bool SSNHasValidPrefix(std::string_view potentialSSN);

}  // namespace textsearch
