// The reader of CMap program text (PostScript-like): a tokenizer that turns bytes into
// names, strings, hex strings, numbers, arrays, dictionaries and operands, and the CMap-level
// parse that picks out the entries the engine uses and drops the rest.
// Used by the loaders in cmap.cpp only; tests reach it directly.
// Thread safety: one parser reads one program on one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "doriziveze/common/byte_source.h"
#include "doriziveze/common/limits.h"
#include "doriziveze/core/buffered_reader.h"
#include "doriziveze/internal/cmap/cmap.h"

namespace doriziveze::internal::cmap {

enum class CMapObjectKind : std::uint8_t { Name, String, HexString, Array, Dict, Int, Float, Operand };

struct CMapDictEntry;

struct CMapObject {
  CMapObjectKind kind = CMapObjectKind::Operand;
  std::string text;  // name (UTF-8), string bytes, hex string bytes, operand
  std::int64_t ival = 0;
  double fval = 0;
  std::vector<CMapObject> array;
  std::vector<CMapDictEntry> dict;  // in first-insertion order

  bool isOperand(std::string_view op) const { return kind == CMapObjectKind::Operand && text == op; }
  // A hex string's value: its last four bytes, big-endian.
  CharCode code() const;
};

struct CMapDictEntry {
  std::string key;
  CMapObject value;
};

// The text of a bfchar or bfrange destination: one byte is that code point; otherwise UTF-16BE
// (odd length padded, unpaired surrogates U+FFFD).
std::u32string hexToRunes(const std::string& hex);

class CMapParser {
 public:
  CMapParser(common::ByteView content, const common::Limits& limits);

  // The next object; common::ErrEOF at the end of the program.
  [[nodiscard]] common::Result<CMapObject> parseObject() { return parseObject(0); }
  // Reads the whole program into `cmap`.
  [[nodiscard]] common::Status parse(CMap& cmap);

 private:
  common::Result<CMapObject> parseObject(int depth);
  common::ByteView buffered();
  common::Status countElement();
  void skipSpaces();
  common::Status parseComment();
  common::Result<std::string> parseNameText();
  common::Result<CMapObject> parseString();
  common::Result<CMapObject> parseHexString();
  common::Result<CMapObject> parseArray(int depth);
  common::Result<CMapObject> parseDict(int depth);
  common::Result<CMapObject> parseNumber();
  common::Result<CMapObject> parseOperand();

  common::Status parseName(CMap& cm);
  common::Status parseType(CMap& cm);
  common::Status parseVersion(CMap& cm);
  common::Status parseSystemInfo(CMap& cm);
  common::Status parseCodespaceRange(CMap& cm);
  common::Status parseCIDRange(CMap& cm, bool single);
  common::Status parseBfchar(CMap& cm);
  common::Status parseBfrange(CMap& cm);

  std::unique_ptr<common::MemoryReadSeeker> source_;
  core::BufferedReader reader_;
  const common::Limits& limits_;
  std::size_t elements_ = 0;
};

// The source of predefined programs, and the chain loader over it (tests give their own).
using AssetFn = common::Result<common::Bytes> (*)(std::string_view name);
[[nodiscard]] common::Result<std::shared_ptr<CMap>> loadPredefinedChain(std::string_view name, AssetFn asset,
                                                                        const common::Limits& limits);

}  // namespace doriziveze::internal::cmap
