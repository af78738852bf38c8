// Huffman code tables of the JBIG2 coded data: lines of {prefix length, range length, range
// low}, given canonical prefix codes and held as a tree of one-bit branches. The fifteen
// standard tables, tables built from lists of lines, and tables coded in a code table
// segment's data. Out-of-band decodes as kOOB.
// Prefix and range lengths above 32 are refused; a bit pattern with no line behind it and
// lines whose codes overlap fail rather than decode.
// Thread safety: tables are read only once built; the standard tables are built once, under
// a lock, and shared.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "doriziveze/common/result.h"
#include "doriziveze/internal/jbig2/reader/reader.h"

namespace doriziveze::internal::jbig2::decoder::huffman {

inline constexpr std::int64_t kOOB = 0x7FFFFFFFFFFFFFFF;
// The longest prefix and range a line may have.
inline constexpr std::int32_t kMaxLength = 32;
// The plain error of lines that make no tree.
inline constexpr common::ErrorId ErrTable{"invalid code table"};

struct Code {
  std::int32_t prefixLength = 0;
  std::int32_t rangeLength = 0;  // -1: the out-of-band line
  std::int32_t rangeLow = 0;
  bool isLowerRange = false;
  std::int32_t code = -1;  // assigned by preprocessCodes
  // "<code bits or ?>/<prefixLength>/<rangeLength>/<rangeLow>"
  std::string String() const;
};

Code NewCode(std::int32_t prefixLength, std::int32_t rangeLength, std::int32_t rangeLow, bool isLowerRange);

// Gives every line with a prefix its canonical code, in list order within a length.
common::Status preprocessCodes(std::vector<Code>& codeTable);

class Node {
 public:
  virtual ~Node() = default;
  virtual common::Result<std::int64_t> Decode(reader::StreamReader& r) const = 0;
  virtual std::string String() const = 0;
};

class InternalNode final : public Node {
 public:
  explicit InternalNode(std::int32_t depth = 0) : depth_(depth) {}
  common::Status append(const Code& c);
  // Follows one bit per level; a branch no line reaches fails.
  common::Result<std::int64_t> Decode(reader::StreamReader& r) const override;
  std::string String() const override;

 private:
  std::int32_t depth_;
  std::unique_ptr<Node> zero_;
  std::unique_ptr<Node> one_;
};

class ValueNode final : public Node {
 public:
  explicit ValueNode(const Code& c) : rangeLen_(c.rangeLength), rangeLow_(c.rangeLow), isLowerRange_(c.isLowerRange) {}
  common::Result<std::int64_t> Decode(reader::StreamReader& r) const override;
  std::string String() const override;

 private:
  std::int32_t rangeLen_;
  std::int32_t rangeLow_;
  bool isLowerRange_;
};

class OutOfBandNode final : public Node {
 public:
  common::Result<std::int64_t> Decode(reader::StreamReader&) const override { return kOOB; }
  std::string String() const override;
};

class Tabler {
 public:
  virtual ~Tabler() = default;
  common::Result<std::int64_t> Decode(reader::StreamReader& r) const { return rootNode_.Decode(r); }
  // Assigns the codes and adds every line to the tree; the first error ends it.
  common::Status InitTree(std::vector<Code> codeTable);
  const InternalNode& RootNode() const { return rootNode_; }
  std::string String() const { return rootNode_.String() + "\n"; }

 private:
  InternalNode rootNode_;
};

class StandardTable final : public Tabler {};
class FixedSizeTable final : public Tabler {};

// What a code table segment's header gives the table builder, and the reader that stands on
// its first table line.
class BasicTabler {
 public:
  virtual ~BasicTabler() = default;
  virtual std::int32_t HtHigh() const = 0;
  virtual std::int32_t HtLow() const = 0;
  virtual std::int32_t HtOOB() const = 0;
  virtual std::int32_t HtPS() const = 0;
  virtual std::int32_t HtRS() const = 0;
  virtual reader::StreamReader& StreamReader() const = 0;
};

class EncodedTable final : public Tabler {
 public:
  explicit EncodedTable(const BasicTabler& table) : table_(&table) {}
  std::int32_t HtHigh() const { return table_->HtHigh(); }
  std::int32_t HtLow() const { return table_->HtLow(); }
  std::int32_t HtOOB() const { return table_->HtOOB(); }
  std::int32_t HtPS() const { return table_->HtPS(); }
  std::int32_t HtRS() const { return table_->HtRS(); }
  // Reads the lines where the reader stands and builds the tree.
  common::Status parseTable();

 private:
  const BasicTabler* table_;
};

// Standard table B.number, 1 to 15, built on first use and shared.
common::Result<const Tabler*> GetStandardTable(int number);
common::Result<std::unique_ptr<FixedSizeTable>> NewFixedSizeTable(std::vector<Code> codeTable);
// The table stays tied to `table` only while it is built.
common::Result<std::unique_ptr<EncodedTable>> NewEncodedTable(const BasicTabler& table);

}  // namespace doriziveze::internal::jbig2::decoder::huffman
