// Cross-reference loading and repair: the end-of-file marker, startxref, table and stream
// sections, /XRefStm, the /Prev chain, and the locate, marker-search, rebuild-by-lookup and
// top-down repairs.
#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <tuple>
#include <unordered_set>

#include "doriziveze/common/logger.h"
#include "doriziveze/core/char_classes.h"
#include "doriziveze/core/parser.h"
#include "doriziveze/core/regexes.h"
#include "doriziveze/core/stream_encoder.h"

namespace doriziveze::core {

using common::ErrEOF;
using common::Log;
using common::Whence;

namespace {

// A view, not a copy: the buffer must stay alive and unchanged while the piece is in use.
re2::StringPiece piece(const std::uint8_t* p, std::size_t n) {
  return re2::StringPiece(reinterpret_cast<const char*>(p), n);
}

// Reads up to n bytes in one read of the source; errors give what was read (possibly none).
std::size_t readOnce(common::ReadSeeker* rs, std::uint8_t* p, std::size_t n) {
  auto r = rs->Read(p, n);
  return r ? *r : 0;
}

// Reads bytes [from, to) with the high byte first: 02 58 gives 600. An empty range gives 0.
std::uint64_t bigEndian(const Bytes& b, std::size_t from, std::size_t to) {
  // A field wider than 8 bytes keeps its last 8, the low-order ones.
  if (to - from > 8) from = to - 8;
  std::uint64_t v = 0;
  for (std::size_t i = from; i < to; ++i) v = (v << 8) | b[i];
  return v;
}

// Start of the last match of re in text (matches may overlap), or -1.
std::int64_t lastMatchStart(const RE2& re, re2::StringPiece text) {
  re2::StringPiece rest = text, m;
  std::int64_t last = -1;
  while (re.Match(rest, 0, rest.size(), RE2::UNANCHORED, &m, 1)) {
    last = static_cast<std::int64_t>(m.data() - text.data());
    // Goes on one byte after the match's start, not after its end, which is how overlapping
    // matches are found. The text shrinks each time, so the loop ends.
    rest.remove_prefix(static_cast<std::size_t>(m.data() - rest.data()) + 1);
  }
  return last;
}

}  // namespace

// Fails when the pattern is not found, and also when either number does not fit in 64 bits.
Result<std::tuple<std::int64_t, std::int64_t>> parseObjectNumberFromString(std::string_view text) {
  std::int64_t num = 0, gen = 0;
  if (!RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), regexes().reIndirectObject, &num, &gen)) {
    return Error("unable to detect indirect object signature");
  }
  return std::make_tuple(num, gen);
}

// The first entry stored for a number wins, which is right because loadXrefs reads the newest
// section first. Without onlyIfAbsent a higher generation still replaces it: generation 1 takes
// the place of 0, but a second generation 0 does not. The limit applies only to new numbers, so
// replacing works in a full table.
Status PdfParser::mergeEntry(const XrefObject& e, bool onlyIfAbsent) {
  auto it = xrefs_.ObjectMap.find(e.ObjectNumber);
  if (it == xrefs_.ObjectMap.end()) {
    if (static_cast<std::int64_t>(xrefs_.ObjectMap.size()) >= limits_.maxXrefEntries) {
      return common::LimitError("cross-reference entries");
    }
    xrefs_.ObjectMap.emplace(e.ObjectNumber, e);
  } else if (!onlyIfAbsent && it->second.Generation < e.Generation) {
    it->second = e;
  }
  return {};
}

// Searches backwards from the end of the file in windows of 2048 bytes and leaves rs_ on the last
// marker; loadXrefs then reads that position back.
Status PdfParser::seekToEOFMarker(std::int64_t fSize) {
  std::int64_t offset = 0;
  std::int64_t buflen = 2048;
  Bytes buf;
  while (offset < fSize - 4) {
    // The last window shrinks to what is left, so the seek does not go before the start. For 3000
    // bytes the windows are 952 to 2999 and then, with offset 2044, 0 to 955.
    if (fSize <= buflen + offset) buflen = fSize - offset;
    auto sk = rs_->Seek(-offset - buflen, Whence::End);
    if (!sk) return sk.error();
    buf.assign(static_cast<std::size_t>(buflen), 0);
    std::size_t n = readOnce(rs_, buf.data(), buf.size());
    re2::StringPiece text = piece(buf.data(), n);
    std::int64_t lastStart = lastMatchStart(regexes().reEOF, text);
    if (lastStart >= 0) {
      auto s2 = rs_->Seek(-offset - buflen + lastStart, Whence::End);
      if (!s2) return s2.error();
      return {};
    }
    Log.Debug("Warning: EOF marker not found! - continue seeking");
    // Windows overlap by 4 bytes, so a five-byte marker such as %%EOF that is cut by a window's
    // edge is whole in the next one.
    offset += buflen - 4;
  }
  Log.Debug("Error: EOF marker was not found.");
  return Error("EOF not found");
}

// Loads all sections, newest first, and returns the newest trailer. The order matters, because
// mergeEntry keeps what is already there. Trouble in the newest section is an error, whereas
// trouble further down the /Prev chain only leads to a scan that fills the gaps.
Result<std::shared_ptr<PdfObjectDictionary>> PdfParser::loadXrefs() {
  // Everything derived from an earlier load goes, so that a second call does not mix old entries
  // with new ones.
  xrefs_.ObjectMap.clear();
  xrefs_.sortedObjects.clear();
  objstms_.clear();
  auto size = rs_->Seek(0, Whence::End);
  if (!size) return size.error();
  fileSize_ = *size;
  if (auto st = seekToEOFMarker(fileSize_); !st) {
    Log.Debug("Failed seek to eof marker: {}", st.error().message());
    return st.error();
  }
  auto p = rs_->Seek(0, Whence::Current);
  if (!p) return p.error();
  // startxref and its number are looked for in the 64 bytes before the marker. A marker nearer the
  // start than that makes the window begin at 0.
  auto sk = rs_->Seek(std::max<std::int64_t>(*p - 64, 0), Whence::Start);
  if (!sk) return sk.error();
  std::uint8_t b2[64] = {};
  std::size_t n = readOnce(rs_, b2, sizeof b2);
  (void)n;
  std::int64_t xrefPos = 0;
  // The whole buffer is matched, whatever the read returned; it was zeroed, so a short read leaves
  // zeros and not stray bytes.
  if (!RE2::PartialMatch(piece(b2, sizeof b2), regexes().reStartXref, &xrefPos)) {
    Log.Debug("Error: startxref not found!");
    return Error("startxref not found");
  }
  // Only an offset past the end is repaired here. One that lies inside the file but misses the
  // section is dealt with by parseXref.
  if (xrefPos > fileSize_) {
    Log.Debug("ERROR: Xref offset outside of file");
    Log.Debug("Attempting repair");
    auto r = repairLocateXref();
    if (!r) {
      Log.Debug("ERROR: Repair attempt failed ({})", r.error().message());
      return r.error();
    }
    xrefPos = *r;
  }
  (void)rs_->Seek(xrefPos, Whence::Start);
  // The seek moved rs_ underneath reader_, so the reader has to start afresh from the new position
  // before parsing. The same pair of calls recurs at every jump in this code.
  resetReader();
  auto trailerRes = parseXref();
  if (!trailerRes) return trailerRes.error();
  std::shared_ptr<PdfObjectDictionary> trailerDict = std::move(trailerRes).value();

  // A table section can name an additional stream section. It is read after the table, so the
  // table's entries are already in place when the stream's are merged.
  if (PdfObjectPtr xx = trailerDict->Get("XRefStm")) {
    auto xo = As<PdfObjectInteger>(xx);
    if (!xo) return Error("XRefStm != int");
    auto r = parseXrefStream(xo->val);
    if (!r) return r.error();
  }

  // The /Prev chain; every section position read so far is remembered, so a cycle ends it.
  std::unordered_set<std::int64_t> seen{xrefPos};
  bool damaged = false;
  PdfObjectPtr xx = trailerDict->Get("Prev");
  while (xx) {
    auto off = As<PdfObjectInteger>(xx);
    if (!off) {
      Log.Debug("Invalid Prev reference: Not a *PdfObjectInteger ({})", "other kind");
      damaged = true;
      break;
    }
    // insert reports a position that was already present: a chain 5000, 1200, 5000 stops at the
    // second 5000. A cycle is not counted as damage, since its sections have all been read.
    if (!seen.insert(off->val).second) {
      Log.Debug("Preventing circular xref referencing");
      break;
    }
    (void)rs_->Seek(off->val, Whence::Start);
    resetReader();
    auto ptrailer = parseXref();
    if (!ptrailer) {
      Log.Debug("Warning: Error - Failed loading another (Prev) trailer");
      Log.Debug("Attempting to continue by ignoring it");
      damaged = true;
      break;
    }
    // Only the link is taken from the older trailer; trailerDict stays the newest one.
    xx = (*ptrailer)->Get("Prev");
  }
  // A chain that breaks off, or sections that do not list the catalog, leave objects out of
  // reach: fill the gaps from a scan of the file.
  auto root = As<PdfObjectReference>(trailerDict->Get("Root"));
  // Without a /Root reference only a broken chain starts the scan.
  if (damaged || (root && !xrefs_.ObjectMap.count(root->ObjectNumber))) {
    Log.Debug("Cross-reference data incomplete: filling it from a scan");
    // A failed scan is merely logged: the caller still gets the trailer and the entries that did
    // load.
    if (auto st = mergeScannedXrefs(); !st) Log.Debug("Repair failed - {}", st.error().message());
  }
  return trailerDict;
}

Status PdfParser::mergeScannedXrefs() {
  // The scan runs only while repairsAttempted_ is unset, so after an earlier repair this returns
  // an error and adds nothing.
  auto table = repairRebuildXrefsTopDown();
  if (!table) return table.error();
  // Sections that did load are newer than whatever the scan finds, so they keep their entries.
  std::vector<XrefObject> found;
  found.reserve(table->ObjectMap.size());
  for (const auto& [num, e] : table->ObjectMap) found.push_back(e);
  // The map has no fixed order. Sorting by offset makes the outcome repeatable, above all when the
  // entry limit cuts the merge short.
  std::sort(found.begin(), found.end(),
            [](const XrefObject& a, const XrefObject& b) { return a.Offset < b.Offset; });
  for (const auto& e : found) {
    // onlyIfAbsent is true, so not even a higher generation from the scan displaces a loaded
    // entry.
    if (auto st = mergeEntry(e, true); !st) return st.error();
  }
  // Objects inside object streams have no "N G obj" of their own: the cross-reference streams
  // the scan found list them.
  for (const auto& e : found) {
    // Every object found is parsed just to see whether it is a cross-reference stream; those that
    // fail to parse or are of another type are passed over.
    seekReader(e.Offset);
    auto obj = ParseIndirectObject();
    auto xs = obj ? As<PdfObjectStream>(*obj) : nullptr;
    auto type = xs && xs->Dict ? As<PdfObjectName>(xs->Dict->Get("Type")) : nullptr;
    if (!type || type->val != "XRef") continue;
    if (auto r = parseXrefStream(e.Offset); !r) Log.Debug("Skipping damaged xref stream ({})", r.error().message());
  }
  // The sorted list is a cache of ObjectMap and has to be dropped whenever the map changes.
  xrefs_.sortedObjects.clear();
  return {};
}

// Decides between the stream and table forms by looking at the next 20 bytes without consuming
// them, then hands over to the matching parser.
Result<std::shared_ptr<PdfObjectDictionary>> PdfParser::parseXref() {
  constexpr std::size_t kWindow = 20;
  Bytes window = reader_->Peek(kWindow).bytes.ToBytes();
  const auto& re = regexes();
  // Two tries: at the given position, then with the 20 bytes before it as well, for offsets that
  // point a little too far. For offset 1000 the windows are 1000 to 1019 and 980 to 1019.
  for (int i = 0; i < 2; ++i) {
    // Zero means not set yet, so only the first section's position is recorded.
    if (xrefOffset_ == 0) xrefOffset_ = GetFileOffset();
    if (RE2::PartialMatch(piece(window.data(), window.size()), re.reIndirectObject)) return parseXrefStream(std::nullopt);
    if (RE2::PartialMatch(piece(window.data(), window.size()), re.reXrefTable)) return parseXrefTable();
    std::int64_t offset = GetFileOffset();
    // The reader really moves back, so the parser chosen in the second try starts from the earlier
    // position.
    SetFileOffset(offset - static_cast<std::int64_t>(kWindow));
    Bytes before = reader_->Peek(kWindow).bytes.ToBytes();
    before.insert(before.end(), window.begin(), window.end());
    window = std::move(before);
  }
  Log.Debug("Warning: Unable to find xref table or stream. Repair attempted: Looking for earliest xref from bottom.");
  // The last resort looks for the last table marker in the whole file, so only the table parser
  // can follow.
  if (auto st = repairSeekXrefMarker(); !st) {
    Log.Debug("Repair failed - {}", st.error().message());
    return st.error();
  }
  return parseXrefTable();
}

// Reads line by line: subsection headers set the current object number, entries use it and advance
// it, and the trailer dictionary ends the table and is returned.
Result<std::shared_ptr<PdfObjectDictionary>> PdfParser::parseXrefTable() {
  auto first = readTextLine();
  if (!first) return first.error();
  const auto& re = regexes();
  std::int64_t curObjNum = -1;
  bool insideSubsection = false;
  // Some writers put the first subsection header on the "xref" line itself.
  if (std::int64_t a = 0, b = 0; RE2::PartialMatch(*first, re.reXrefSubsection, &a, &b)) {
    curObjNum = a;
    insideSubsection = true;
  }
  std::string lastLine;  // the pending text: at most the previous line, where a split header begins
  for (;;) {
    (void)skipSpaces();
    // At the end of the input the peek fails, which ends a table that has no trailer.
    auto pk = reader_->Peek(1);
    if (!pk.status) return pk.status.error();
    auto lineRes = readTextLine();
    if (!lineRes) return lineRes.error();
    const std::string& txt = *lineRes;

    std::int64_t a = 0, b = 0;
    bool header = RE2::PartialMatch(txt, re.reXrefSubsection, &a, &b);
    if (!header) {
      bool tryAppend = !lastLine.empty();
      // A header may be split over two lines. With "0" pending and "5" read now, the joined text
      // is "0\n5\n", which is tested as one header.
      std::string joined = lastLine + txt + "\n";
      if (tryAppend) header = RE2::PartialMatch(joined, re.reXrefSubsection, &a, &b);
      // Replaces the pending text instead of extending it, so at most two lines are ever joined.
      lastLine = txt + "\n";
    }
    if (header) {
      curObjNum = a;
      insideSubsection = true;
      lastLine.clear();
      continue;
    }
    std::int64_t off = 0, gen = 0;
    std::string kind;
    if (RE2::PartialMatch(txt, re.reXrefEntry, &off, &gen, &kind)) {
      // An entry before any header has no object number it could belong to.
      if (!insideSubsection) {
        Log.Debug("ERROR Xref invalid format!\n");
        return Error("xref invalid format");
      }
      lastLine.clear();
      // Free entries, and offsets of 0 or 1, are not stored.
      if (kind == "n" && off > 1) {
        XrefObject e;
        e.XType = XrefTypeTableEntry;
        e.ObjectNumber = curObjNum;
        e.Generation = gen;
        e.Offset = off;
        if (auto st = mergeEntry(e, false); !st) return st.error();
      }
      // Skipped entries count too, or all later numbers would shift: after the header "3 2" the
      // two entries are objects 3 and 4, even if 3 is free.
      ++curObjNum;
      continue;
    }
    if (txt.size() > 6 && txt.compare(0, 7, "trailer") == 0) {
      // The line goes on after the keyword, so the dictionary may have begun on it. Go back by the
      // line's length less the 7 bytes of "trailer", so that ParseDict sees the rest.
      if (txt.size() > 9) {
        std::int64_t offset = GetFileOffset();
        SetFileOffset(offset - static_cast<std::int64_t>(txt.size()) + 7);
      }
      (void)skipSpaces();
      (void)skipComments();
      auto trailer = ParseDict();
      if (!trailer) {
        Log.Debug("Error parsing trailer dict ({})", trailer.error().message());
        return trailer.error();
      }
      // Set once, by the first section that succeeds; later sections leave it alone.
      // parseXrefStream follows the same rule.
      if (!xrefType_) xrefType_ = XrefTypeTableEntry;
      return trailer;
    }
    if (txt == "%%EOF") {
      Log.Debug("ERROR: end of file - trailer not found - error!");
      return Error("end of file - trailer not found");
    }
  }
}

// With a position it seeks there first; without one it parses at the reader's current place. The
// stream's own dictionary serves as the trailer and is returned.
Result<std::shared_ptr<PdfObjectDictionary>> PdfParser::parseXrefStream(std::optional<std::int64_t> position) {
  if (position) {
    (void)rs_->Seek(*position, Whence::Start);
    resetReader();
  }
  // Noted before parsing moves the reader; the entry loop needs it to recognise the stream's own
  // entry.
  const std::int64_t xrefObjOffset = GetFileOffset();
  auto obj = ParseIndirectObject();
  if (!obj) {
    Log.Debug("ERROR: Failed to read xref object");
    return Error("failed to read xref object");
  }
  auto xs = As<PdfObjectStream>(*obj);
  if (!xs) {
    Log.Debug("ERROR: XRefStm pointing to non-stream object!");
    return Error("XRefStm pointing to a non-stream object");
  }
  const auto& trailerDict = xs->Dict;
  auto sizeObj = As<PdfObjectInteger>(xs->Dict->Get("Size"));
  if (!sizeObj) {
    Log.Debug("ERROR: Missing size from xref stm");
    return Error("missing Size from xref stm");
  }
  // Checked before Size is used as a loop bound for the object numbers below.
  if (sizeObj->val > 8388607 || sizeObj->val > limits_.maxXrefEntries) {
    Log.Debug("ERROR: xref Size exceeded limit, over 8388607 ({})", sizeObj->val);
    return ErrRangeError;
  }
  auto wArr = As<PdfObjectArray>(xs->Dict->Get("W"));
  if (!wArr) return Error("invalid W in xref stream");
  if (wArr->Len() != 3) {
    Log.Debug("ERROR: Unsupported xref stm (len(W) != 3 - {})", wArr->Len());
    return Error("unsupported xref stm len(W) != 3");
  }
  std::int64_t w[3];
  for (int i = 0; i < 3; ++i) {
    auto wi = As<PdfObjectInteger>(TraceToDirectObject(wArr->vec[static_cast<std::size_t>(i)]));
    if (!wi) return Error("invalid w object type");
    w[i] = wi->val;
  }
  auto ds = DecodeStream(*xs);
  if (!ds) {
    Log.Debug("ERROR: Unable to decode stream: {}", ds.error().message());
    return ds.error();
  }
  const Bytes& data = *ds;
  // Widths come from the file: add them without overflow.
  std::int64_t s0 = w[0], s1 = 0, s = 0;
  if (__builtin_add_overflow(w[0], w[1], &s1) || __builtin_add_overflow(s1, w[2], &s)) return ErrRangeError;
  // Only the sums are tested. A negative width that leaves them positive, as in [1 2 -1], is
  // caught by checkBounds, because that field would end before it starts.
  if (s0 < 0 || s1 < 0 || s < 0) {
    Log.Debug("Error s value < 0 ({},{},{})", s0, s1, s);
    return ErrRangeError;
  }
  // Must come before the division by s. Such a section lists nothing, but its dictionary is still
  // a usable trailer.
  if (s == 0) {
    Log.Debug("No xref objects in stream (deltab == 0)");
    return trailerDict;
  }
  const std::int64_t dataLen = static_cast<std::int64_t>(data.size());
  const std::int64_t entries = dataLen / s;
  std::int64_t objCount = 0;
  std::vector<std::int64_t> indices;
  // Stops the lists below as soon as they are two longer than the rows, so a huge count in /Index
  // cannot fill memory. One extra is tolerated here and refused by the exact comparison later.
  auto tooLong = [&]() { return static_cast<std::int64_t>(indices.size()) > entries + 1; };
  auto mismatch = [&]() -> Error {
    Log.Debug("ERROR: xref stm: num entries != len(indices) ({} != {})", entries, indices.size());
    return Error("xref stm num entries != len(indices)");
  };
  PdfObjectPtr indexObj = xs->Dict->Get("Index");
  // Without /Index the rows are objects 0 to Size - 1.
  if (!indexObj) {
    objCount = sizeObj->val;
    for (std::int64_t i = 0; i < sizeObj->val; ++i) {
      indices.push_back(i);
      if (tooLong()) return mismatch();
    }
  } else {
    auto indexArr = As<PdfObjectArray>(indexObj);
    if (!indexArr) {
      Log.Debug("Invalid Index object (should be an array)");
      return Error("invalid Index object");
    }
    if (indexArr->Len() % 2 != 0) {
      Log.Debug("WARNING Failure loading xref stm index not multiple of 2.");
      return ErrRangeError;
    }
    auto ints = indexArr->ToIntegerArray();
    if (!ints) {
      Log.Debug("Error getting index array as integers: {}", ints.error().message());
      return ints.error();
    }
    // Pairs of first number and count: [0 3 10 2] gives 0, 1, 2, 10, 11. A count of zero or less
    // adds nothing.
    for (std::size_t i = 0; i + 1 < ints->size(); i += 2) {
      std::int64_t startIdx = (*ints)[i], count = (*ints)[i + 1];
      for (std::int64_t j = 0; j < count; ++j) {
        indices.push_back(startIdx + j);
        if (tooLong()) return mismatch();
      }
      if (count > 0 && !__builtin_add_overflow(objCount, count, &objCount)) {
      } else if (count > 0) {
        return mismatch();
      }
    }
  }
  // Exactly one row too many is accepted and gets the number after the highest one. With /Index [0
  // 5] and 6 rows, the numbers are 0 to 4 and the last row becomes object 5.
  if (entries == objCount + 1) {
    Log.Debug("Incompatibility: Index missing coverage of 1 object - appending one - May lead to problems");
    std::int64_t maxIndex = objCount - 1;
    for (std::int64_t v : indices) maxIndex = std::max(maxIndex, v);
    indices.push_back(maxIndex + 1);
    ++objCount;
  }
  // Any other difference is refused, and this is what makes indices[i] valid for every whole row
  // below.
  if (entries != static_cast<std::int64_t>(indices.size())) return mismatch();

  auto checkBounds = [&](std::int64_t a, std::int64_t b) -> Status {
    if (a < 0) return Error("slice index a out of bounds");
    if (b < a) return Error("invalid slice index b < a");
    if (b > dataLen) return Error("slice index b out of bounds");
    return {};
  };
  std::int64_t i = 0;
  for (std::int64_t p = 0; p < dataLen; p += s, ++i) {
    // Bytes left over after the last whole row fail here and return an error, though the rows
    // before them have already been merged.
    for (auto [a, b] : {std::pair{p, p + w[0]}, std::pair{p + w[0], p + s1}, std::pair{p + s1, p + s}}) {
      if (auto st = checkBounds(a, b); !st) {
        Log.Debug("Invalid slice range: {}", st.error().message());
        return st.error();
      }
    }
    auto field = [&](std::int64_t a, std::int64_t b) {
      return bigEndian(data, static_cast<std::size_t>(a), static_cast<std::size_t>(b));
    };
    // A type field of width 0 means type 1. Other fields of width 0 read as 0. With W [1 2 1], the
    // row 01 02 58 00 is type 1, offset 600, generation 0.
    std::uint64_t ftype = w[0] == 0 ? 1 : field(p, p + w[0]);
    std::uint64_t n2 = field(p + w[0], p + s1);
    std::uint64_t n3 = field(p + s1, p + s);
    std::int64_t objNum = indices[static_cast<std::size_t>(i)];
    if (ftype == 0) continue;
    if (ftype == 1) {
      XrefObject e;
      e.XType = XrefTypeTableEntry;
      e.Offset = static_cast<std::int64_t>(n2);
      e.Generation = static_cast<std::int64_t>(n3);
      // The entry points at this very stream, whose number is known from its own header, so that
      // number is trusted over the one from the index.
      if (e.Offset == xrefObjOffset) {
        Log.Debug("Updating object number for XRef table {} -> {}", objNum, xs->ObjectNumber);
        objNum = xs->ObjectNumber;
      }
      e.ObjectNumber = objNum;
      if (auto st = mergeEntry(e, false); !st) return st.error();
    } else if (ftype == 2) {
      XrefObject e;
      e.XType = XrefTypeObjectStream;
      e.ObjectNumber = objNum;
      // For an object inside an object stream, the second field is the number of that stream and
      // the third the position in it.
      e.OsObjNumber = static_cast<std::int64_t>(n2);
      e.OsObjIndex = static_cast<std::int64_t>(n3);
      // Never replaces an entry, unlike type 1, where a higher generation may.
      if (auto st = mergeEntry(e, true); !st) return st.error();
    } else {
      // An unknown type costs only its own row.
      Log.Debug("ERROR: --------INVALID TYPE XrefStm invalid?-------");
    }
  }
  if (!xrefType_) xrefType_ = XrefTypeObjectStream;
  return trailerDict;
}

// The offset of the first known object at or after position, or 0 when there is none. With objects
// at 15, 200 and 900, position 200 gives 200 and 901 gives 0.
std::int64_t PdfParser::xrefNextObjectOffset(std::int64_t position) {
  if (xrefs_.ObjectMap.empty()) return 0;
  // The sorted list is built on first use and kept, so code that changes ObjectMap has to clear it
  // or this answers from old entries.
  if (xrefs_.sortedObjects.empty()) {
    for (const auto& [num, e] : xrefs_.ObjectMap) {
      if (e.Offset > 0) xrefs_.sortedObjects.push_back(e);
    }
    if (xrefs_.sortedObjects.empty()) return 0;
    std::sort(xrefs_.sortedObjects.begin(), xrefs_.sortedObjects.end(),
              [](const XrefObject& a, const XrefObject& b) { return a.Offset < b.Offset; });
  }
  auto it = std::lower_bound(xrefs_.sortedObjects.begin(), xrefs_.sortedObjects.end(), position,
                             [](const XrefObject& e, std::int64_t pos) { return e.Offset < pos; });
  return it == xrefs_.sortedObjects.end() ? 0 : it->Offset;
}

// Looks for a table in the 1000 bytes before the current position of rs_, so the answer depends on
// where the caller left it. In loadXrefs that is just after the bytes read around startxref.
Result<std::int64_t> PdfParser::repairLocateXref() {
  const std::int64_t readBuf = 1000;
  (void)rs_->Seek(-readBuf, Whence::Current);
  // The position is asked for again because the seek's result was ignored; the sum below then
  // starts from where the source really is.
  auto cur = rs_->Seek(0, Whence::Current);
  if (!cur) return cur.error();
  Bytes b(static_cast<std::size_t>(readBuf));
  std::size_t n = readOnce(rs_, b.data(), b.size());
  // Each match starts at its line-end byte; keep the last one.
  std::int64_t last = lastMatchStart(regexes().repairReXrefTable, piece(b.data(), n));
  if (last < 0) {
    Log.Debug("ERROR: Repair: xref not found!");
    return Error("repair: xref not found");
  }
  return *cur + last;
}

Status PdfParser::repairSeekXrefMarker() {
  auto fsize = rs_->Seek(0, Whence::End);
  if (!fsize) return fsize.error();
  std::int64_t offset = 0;
  std::int64_t buflen = 1000;
  Bytes b;
  while (offset < *fsize) {
    // Shrinks the final window so that the seek stays inside the file.
    if (*fsize <= buflen + offset) buflen = *fsize - offset;
    auto sk = rs_->Seek(-offset - buflen, Whence::End);
    if (!sk) return sk.error();
    b.assign(static_cast<std::size_t>(buflen), 0);
    std::size_t n = readOnce(rs_, b.data(), b.size());
    std::int64_t last = lastMatchStart(regexes().reXrefMarker, piece(b.data(), n));
    if (last >= 0) {
      auto s2 = rs_->Seek(-offset - buflen + last, Whence::End);
      if (!s2) return s2.error();
      resetReader();
      // The match may begin before the keyword, so bytes are dropped until the reader stands on
      // its 'x', where parseXrefTable expects to start.
      for (;;) {
        auto bb = reader_->Peek(1);
        if (!bb.status) return bb.status;
        if (bb.bytes[0] == 'x') return {};
        (void)reader_->Discard(1);
      }
    }
    Log.Debug("Warning: EOF marker not found! - continue seeking");
    offset += buflen;
  }
  Log.Debug("Error: Xref table marker was not found.");
  return Error("xref not found ");
}

// Looks up every entry and files it under the number and generation the object itself carries. A
// single failed lookup abandons this and replaces the whole table with one from a scan of the
// file.
Status PdfParser::rebuildXrefTable() {
  rebuildByLookupAttempted_ = true;
  std::unordered_map<std::int64_t, XrefObject> newMap;
  // Copy the entries first: lookups below may replace the table.
  std::vector<XrefObject> entries;
  entries.reserve(xrefs_.ObjectMap.size());
  for (const auto& [num, e] : xrefs_.ObjectMap) entries.push_back(e);
  // Lookups then run in object number order, not in the map's arbitrary one.
  std::sort(entries.begin(), entries.end(),
            [](const XrefObject& a, const XrefObject& b) { return a.ObjectNumber < b.ObjectNumber; });
  for (const auto& xref : entries) {
    auto obj = lookupByNumberWrapper(xref.ObjectNumber, false);
    if (!obj) {
      Log.Debug("ERROR: Unable to look up object ({})", obj.error().message());
      Log.Debug("ERROR: Xref table completely broken - attempting to repair ");
      auto table = repairRebuildXrefsTopDown();
      if (!table) {
        Log.Debug("ERROR: Failed xref rebuild repair ({})", table.error().message());
        return table.error();
      }
      xrefs_ = std::move(table).value();
      Log.Debug("Repaired xref table built");
      return {};
    }
    std::int64_t actNum = 0, actGen = 0;
    if (auto io = As<PdfIndirectObject>(obj->obj)) {
      actNum = io->ObjectNumber;
      actGen = io->GenerationNumber;
    } else if (auto so = As<PdfObjectStream>(obj->obj)) {
      actNum = so->ObjectNumber;
      actGen = so->GenerationNumber;
    } else {
      return Error("not an indirect/stream object");
    }
    XrefObject e = xref;
    e.ObjectNumber = actNum;
    e.Generation = actGen;
    // Keyed by the actual number: if two entries lead to the same object, the later one stays.
    newMap[actNum] = e;
  }
  // Installed only after every lookup has succeeded, so the lookups themselves still work with the
  // old table.
  xrefs_.ObjectMap = std::move(newMap);
  xrefs_.sortedObjects.clear();
  Log.Debug("New xref table built");
  printXrefTable(xrefs_);
  return {};
}

// Reads the whole file byte by byte and records each "N G obj" header. The result goes into a
// separate table; the callers decide whether to merge it or to replace theirs.
Result<XrefTable> PdfParser::repairRebuildXrefsTopDown() {
  if (repairsAttempted_) return Error("repair failed");
  // Set before the scan starts, so even a scan that fails is not repeated.
  repairsAttempted_ = true;
  (void)rs_->Seek(0, Whence::Start);
  resetReader();
  constexpr int kLen = 20;
  // The 20 bytes before the current one, newest last; zeros at first.
  std::uint8_t last[kLen] = {};
  XrefTable table;
  for (;;) {
    auto rb = reader_->ReadByte();
    if (!rb) {
      // The end of the file is the normal way out; other read errors discard the table.
      if (common::Is(rb.error(), ErrEOF)) break;
      return rb.error();
    }
    std::uint8_t b = *rb;
    // White space is required before the 'o', so "endobj" does not match.
    if (b == 'j' && last[kLen - 1] == 'b' && last[kLen - 2] == 'o' && IsWhiteSpace(last[kLen - 3])) {
      // Walks back over white space, generation digits, white space and number digits, ending on
      // the byte before the object number. Reaching index 0 means the header may not fit in the
      // window, so it is rejected.
      int i = kLen - 4;
      bool ok = true;
      while (IsWhiteSpace(last[i]) && i > 0) --i;
      if (i == 0 || !IsDecimalDigit(last[i])) ok = false;
      if (ok) {
        while (IsDecimalDigit(last[i]) && i > 0) --i;
        if (i == 0 || !IsWhiteSpace(last[i])) ok = false;
      }
      if (ok) {
        while (IsWhiteSpace(last[i]) && i > 0) --i;
        if (i == 0 || !IsDecimalDigit(last[i])) ok = false;
      }
      if (ok) {
        while (IsDecimalDigit(last[i]) && i > 0) --i;
        if (i == 0) ok = false;
      }
      if (ok) {
        // The current 'j' is not in the window, so the header is kLen - i bytes long. For "7 0
        // obj" after a line end, i stops at 13 and the offset is 7 bytes back, on the "7".
        std::int64_t objOffset = GetFileOffset() - (kLen - i);
        std::string objstr(reinterpret_cast<const char*>(last + i + 1), static_cast<std::size_t>(kLen - i - 1));
        objstr.push_back('j');
        auto nums = parseObjectNumberFromString(objstr);
        if (!nums) {
          Log.Debug("Unable to parse object number: {}", nums.error().message());
          return nums.error();
        }
        auto [objNum, genNum] = *nums;
        auto it = table.ObjectMap.find(objNum);
        if (it == table.ObjectMap.end() || it->second.Generation < genNum) {
          // The limit concerns new numbers only; raising the generation of a known object adds no
          // entry.
          if (it == table.ObjectMap.end() &&
              static_cast<std::int64_t>(table.ObjectMap.size()) >= limits_.maxXrefEntries) {
            return common::LimitError("cross-reference entries");
          }
          XrefObject e;
          e.XType = XrefTypeTableEntry;
          e.ObjectNumber = objNum;
          e.Generation = genNum;
          e.Offset = objOffset;
          table.ObjectMap[objNum] = e;
        }
      }
    }
    // Shifted after the test, so the window never contains the byte being examined.
    std::memmove(last, last + 1, kLen - 1);
    last[kLen - 1] = b;
  }
  return table;
}

}  // namespace doriziveze::core
