// CMaps: the one record for every character map the engine reads: ToUnicode streams (code to
// text), predefined CMaps (code to CID, or CID to text for the *-UCS2 maps), and identity maps
// built in memory. Holds the loaders, the splitting of shown strings into codes by codespace
// ranges, look-ups both ways and the writer of a ToUnicode program.
//
// Ranges stay ranges: a begincidrange or beginbfrange line is one record whatever its span,
// beside single-code records; once loaded the records of each map are sorted and disjoint
// (a later entry for a code replaced an earlier one) and looked up by binary search, giving
// what a code-by-code expansion would give. The reverse maps (CID or text to the smallest
// code) are built on first use, under a guard.
//
// A codespace range holds a code when each byte of the code lies within the range's low and
// high bytes at that position (<8130> <FE39> holds 8231 but not 8240); only a code cut short
// by the end of the string is compared as one number, and so is a code whose look-up meets
// more than kMaxRangesTried ranges of its length that begin at or below it and may reach it
// (no real CMap overlaps so; a hostile one would make every code walk all its ranges).
//
// Decisions: a bfrange whose destination is <> maps every code of its range to the empty
// text, found. The writer writes a code above 0xFFFF with as many hexadecimal digits as it
// needs, and writes at most maxCMapEntries lines of codes.
//
// Thread safety: a loaded CMap is immutable; every query, the writer included, may run from
// several threads. MergeUseCMap changes a CMap and needs it unshared. Predefined CMaps are
// kept in a process-wide cache and shared by every caller.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "doriziveze/common/byte_view.h"
#include "doriziveze/common/limits.h"
#include "doriziveze/common/result.h"
#include "doriziveze/core/pdf_object.h"

namespace doriziveze::internal::cmap {

// A character code of one to four bytes (their big-endian value), or a CID.
using CharCode = std::uint32_t;

inline constexpr common::ErrorId ErrBadCMap{"bad cmap"};
inline constexpr common::ErrorId ErrBadCMapComment{"comment should start with %"};
inline constexpr common::ErrorId ErrBadCMapDict{"invalid dict"};

struct Codespace {
  int NumBytes = 0;  // only 1 to 4 can match
  CharCode Low = 0;
  CharCode High = 0;
};

struct CIDSystemInfo {
  std::string Registry;
  std::string Ordering;
  int Supplement = 0;
  // "Registry-Ordering-006".
  std::string String() const;
};

// The traced dictionary's /Registry and /Ordering strings (raw bytes) and /Supplement
// integer; any other shape gives core::ErrTypeError.
[[nodiscard]] common::Result<CIDSystemInfo> NewCIDSystemInfo(const core::PdfObjectPtr& obj);

// Codes lo..hi map to the CIDs cid, cid+1, ... (modulo 2^32).
struct CIDRange {
  CharCode lo = 0;
  CharCode hi = 0;
  CharCode cid = 0;
};

// Codes lo..hi map to texts: the UTF-8 prefix stored at off/len in the CMap's text pool,
// followed, when step is set, by the character last + (code - lo) (U+FFFD when that is no
// Unicode scalar value). Without step every code maps to the prefix alone.
struct TextRange {
  CharCode lo = 0;
  CharCode hi = 0;
  std::uint32_t off = 0;
  std::uint32_t len = 0;
  std::uint32_t last = 0;  // at most 0x110000: beyond, every value is invalid alike
  bool step = false;
};

class CMapParser;

class CMap {
 public:
  // newCMap: 8-bit codes for a simple font's map, else 16-bit.
  explicit CMap(bool isSimple);
  CMap(const CMap&) = delete;
  CMap& operator=(const CMap&) = delete;

  const std::string& Name() const { return name_; }
  int Type() const { return ctype_; }
  int NBits() const { return nbits_; }
  const std::string& Version() const { return version_; }
  const std::string& UseCMap() const { return usecmap_; }
  const CIDSystemInfo& SystemInfo() const { return systemInfo_; }
  const std::vector<Codespace>& Codespaces() const { return codespaces_; }
  const std::vector<CIDRange>& CIDRanges() const { return cids_; }
  const std::vector<TextRange>& TextRanges() const { return texts_; }

  // The text of a code, or (U+FFFD, false).
  std::pair<std::string, bool> CharcodeToUnicode(CharCode code) const;
  std::pair<CharCode, bool> CharcodeToCID(CharCode code) const;
  // The smallest code mapping to the CID.
  std::pair<CharCode, bool> CIDToCharcode(CharCode cid) const;
  // The smallest code mapping to the text (in a *-UCS2 map, the CID).
  std::pair<CharCode, bool> StringToCID(std::string_view text) const;
  // Codes by the codespace ranges (8-bit maps: one code per byte); false when some byte
  // matches no range.
  std::pair<std::vector<CharCode>, bool> BytesToCharcodes(common::ByteView data) const;
  // Candidate ranges the byte-by-byte test of one code tries (see above).
  static constexpr std::size_t kMaxRangesTried = 64;
  // The texts of the codes joined, and how many codes had none.
  std::pair<std::string, int> CharcodeBytesToUnicode(common::ByteView data) const;
  std::string String() const;

  // The ToUnicode program of the code-to-text map; the same bytes on every call.
  common::Bytes Bytes() const;
  // That program in a Flate stream; the same stream on every success.
  [[nodiscard]] common::Result<std::shared_ptr<core::PdfObjectStream>> Stream() const;

  // Number of codes the code-to-text map holds.
  std::uint64_t UnicodeCodeCount() const;
  // Heap bytes the records hold (the reverse maps once built included), for the cache.
  std::size_t HeapBytes() const;

 private:
  friend class CMapParser;
  friend common::Result<std::shared_ptr<CMap>> LoadCmapFromData(common::ByteView, bool, const common::Limits&);
  friend common::Status MergeUseCMap(CMap&, const CMap&, const common::Limits&);
  friend std::shared_ptr<CMap> NewToUnicodeCMap(const std::unordered_map<CharCode, char32_t>&);

  struct Derived;
  struct WriterCache {
    common::Bytes bytes;
    std::shared_ptr<core::PdfObjectStream> stream;
  };

  // Parsing: entries in program order, then made sorted and disjoint.
  common::Status addEntry(const common::Limits& limits);
  void addCID(CharCode lo, CharCode hi, CharCode cid);
  void addText(CharCode lo, CharCode hi, std::u32string_view runes, bool step);
  void finishEntries();
  std::string textOf(const TextRange& r, CharCode code) const;
  std::string toBfData() const;
  const Derived& derived() const;
  void resetDerived();
  void indexCodespaces();
  // Whether the k-byte code v lies in a k-byte range, each byte within the range's bytes at
  // its position (as a number past kMaxRangesTried candidate ranges).
  bool inCodespace(int k, CharCode v) const;

  std::string name_;
  int nbits_;
  int ctype_ = 0;
  std::string version_;
  std::string usecmap_;
  CIDSystemInfo systemInfo_;
  std::vector<Codespace> codespaces_;
  // Per code length 1 to 4, the union of its codespace ranges as numbers, sorted and disjoint:
  // the quick test, and the whole test for a code cut short by the end of the string.
  std::vector<std::pair<CharCode, CharCode>> codespaceIndex_[5];
  // Per code length, its ranges sorted by Low, with the largest High up to each.
  std::vector<Codespace> codespaceRanges_[5];
  std::vector<CharCode> codespaceMaxHigh_[5];
  std::vector<CIDRange> cids_;
  std::vector<TextRange> texts_;
  std::string pool_;  // UTF-8 prefixes of texts_
  std::size_t entries_ = 0;
  std::size_t reserveHint_ = 0;
  bool noDerived_ = false;  // a usecmap stub with no codespace: no reverse maps

  mutable std::mutex mu_;
  mutable std::atomic<const Derived*> derived_{nullptr};
  mutable std::unique_ptr<Derived> derivedOwner_;
  mutable std::mutex writerMu_;
  mutable std::unique_ptr<WriterCache> writer_;

 public:
  ~CMap();
};

// Parses one CMap program; isSimple for the ToUnicode map of a single-byte font. A program
// without codespace ranges fails with ErrBadCMap unless it names a usecmap base, which is not
// followed here.
[[nodiscard]] common::Result<std::shared_ptr<CMap>> LoadCmapFromData(
    common::ByteView data, bool isSimple, const common::Limits& limits = common::Limits::Default());
[[nodiscard]] common::Result<std::shared_ptr<CMap>> LoadCmapFromDataCID(
    common::ByteView data, const common::Limits& limits = common::Limits::Default());

// A predefined CMap with its usecmap chain merged to the end (at most maxUseCMapDepth bases;
// a cycle is ErrBadCMap). Shared and cached process-wide.
[[nodiscard]] common::Result<std::shared_ptr<const CMap>> LoadPredefinedCMap(std::string_view name);
// Whether the store holds the name (a backslash reads as a slash).
bool IsPredefinedCMap(std::string_view name);

// Lays `base` under `cmap`: every CID entry of the base for a code the CMap does not map is
// added (the CMap's own entries win), the base's codespace ranges are appended and the list
// sorted by Low. The base's text map and usecmap are not used. REQUIRES: cmap is unshared.
[[nodiscard]] common::Status MergeUseCMap(CMap& cmap, const CMap& base,
                                          const common::Limits& limits = common::Limits::Default());

// An identity-style ToUnicode map over two-byte codes ("Adobe-Identity-UCS").
std::shared_ptr<CMap> NewToUnicodeCMap(const std::unordered_map<CharCode, char32_t>& codeToRune);

// Empties the predefined-CMap cache (benchmarks measure loads from scratch).
void ClearPredefinedCMapCache();

}  // namespace doriziveze::internal::cmap
