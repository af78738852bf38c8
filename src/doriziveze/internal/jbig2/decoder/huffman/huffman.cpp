/*
 * Decodes Huffman-coded integers with the standard tables, with tables given as code lists and
 * with tables read from the coded data. All three kinds end in Tabler::InitTree, which has
 * preprocessCodes assign the prefix codes and then inserts each line into a binary tree. Decoding
 * walks that tree one bit at a time to a leaf, which produces the value. A table is built once and
 * only read afterwards.
 */
#include "doriziveze/internal/jbig2/decoder/huffman/huffman.h"

#include <fmt/format.h>

#include <array>
#include <mutex>

#include "doriziveze/common/limits.h"
#include "doriziveze/internal/jbig2/errors/process_error.h"

namespace doriziveze::internal::jbig2::decoder::huffman {
namespace {

// One table line: the length of its prefix code, the number of offset bits that follow, and the
// value the offset is added to, or subtracted from when lower is set.
struct Row {
  std::int32_t prefLen, rangeLen, rangeLow;
  bool lower = false;
};
constexpr bool L = true;

// The standard tables, lines in the order that sets their codes; out-of-band lines have
// range length -1.
const std::array<std::vector<Row>, 15> kTables = {{
    {{1, 4, 0}, {2, 8, 16}, {3, 16, 272}, {3, 32, 65808}},
    {{1, 0, 0}, {2, 0, 1}, {3, 0, 2}, {4, 3, 3}, {5, 6, 11}, {6, 32, 75}, {6, -1, 0}},
    {{8, 8, -256}, {1, 0, 0}, {2, 0, 1}, {3, 0, 2}, {4, 3, 3}, {5, 6, 11}, {8, 32, -257, L}, {7, 32, 75}, {6, -1, 0}},
    {{1, 0, 1}, {2, 0, 2}, {3, 0, 3}, {4, 3, 4}, {5, 6, 12}, {5, 32, 76}},
    {{7, 8, -255}, {1, 0, 1}, {2, 0, 2}, {3, 0, 3}, {4, 3, 4}, {5, 6, 12}, {7, 32, -256, L}, {6, 32, 76}},
    {{5, 10, -2048}, {4, 9, -1024}, {4, 8, -512}, {4, 7, -256}, {5, 6, -128}, {5, 5, -64}, {4, 5, -32}, {2, 7, 0},
     {3, 7, 128}, {3, 8, 256}, {4, 9, 512}, {4, 10, 1024}, {6, 32, -2049, L}, {6, 32, 2048}},
    {{4, 9, -1024}, {3, 8, -512}, {4, 7, -256}, {5, 6, -128}, {5, 5, -64}, {4, 5, -32}, {4, 5, 0}, {5, 5, 32},
     {5, 6, 64}, {4, 7, 128}, {3, 8, 256}, {3, 9, 512}, {3, 10, 1024}, {5, 32, -1025, L}, {5, 32, 2048}},
    {{8, 3, -15}, {9, 1, -7}, {8, 1, -5}, {9, 0, -3}, {7, 0, -2}, {4, 0, -1}, {2, 1, 0}, {5, 0, 2}, {6, 0, 3},
     {3, 4, 4}, {6, 1, 20}, {4, 4, 22}, {4, 5, 38}, {5, 6, 70}, {5, 7, 134}, {6, 7, 262}, {7, 8, 390},
     {6, 10, 646}, {9, 32, -16, L}, {9, 32, 1670}, {2, -1, 0}},
    {{8, 4, -31}, {9, 2, -15}, {8, 2, -11}, {9, 1, -7}, {7, 1, -5}, {4, 1, -3}, {3, 1, -1}, {3, 1, 1}, {5, 1, 3},
     {6, 1, 5}, {3, 5, 7}, {6, 2, 39}, {4, 5, 43}, {4, 6, 75}, {5, 7, 139}, {5, 8, 267}, {6, 8, 523},
     {7, 9, 779}, {6, 11, 1291}, {9, 32, -32, L}, {9, 32, 3339}, {2, -1, 0}},
    {{7, 4, -21}, {8, 0, -5}, {7, 0, -4}, {5, 0, -3}, {2, 2, -2}, {5, 0, 2}, {6, 0, 3}, {7, 0, 4}, {8, 0, 5},
     {2, 6, 6}, {5, 5, 70}, {6, 5, 102}, {6, 6, 134}, {6, 7, 198}, {6, 8, 326}, {6, 9, 582}, {6, 10, 1094},
     {7, 11, 2118}, {8, 32, -22, L}, {8, 32, 4166}, {2, -1, 0}},
    {{1, 0, 1}, {2, 1, 2}, {4, 0, 4}, {4, 1, 5}, {5, 1, 7}, {5, 2, 9}, {6, 2, 13}, {7, 2, 17}, {7, 3, 21},
     {7, 4, 29}, {7, 5, 45}, {7, 6, 77}, {7, 32, 141}},
    {{1, 0, 1}, {2, 0, 2}, {3, 1, 3}, {5, 0, 5}, {5, 1, 6}, {6, 1, 8}, {7, 0, 10}, {7, 1, 11}, {7, 2, 13},
     {7, 3, 17}, {7, 4, 25}, {8, 5, 41}, {8, 32, 73}},
    {{1, 0, 1}, {3, 0, 2}, {4, 0, 3}, {5, 0, 4}, {4, 1, 5}, {3, 3, 7}, {6, 1, 15}, {6, 2, 17}, {6, 3, 21},
     {6, 4, 29}, {6, 5, 45}, {7, 6, 77}, {7, 32, 141}},
    {{3, 0, -2}, {3, 0, -1}, {1, 0, 0}, {3, 0, 1}, {3, 0, 2}},
    {{7, 4, -24}, {6, 2, -8}, {5, 1, -4}, {4, 0, -2}, {3, 0, -1}, {1, 0, 0}, {3, 0, 1}, {4, 0, 2}, {5, 1, 3},
     {6, 2, 5}, {7, 4, 9}, {7, 32, -25, L}, {7, 32, 25}},
}};

common::Result<std::unique_ptr<StandardTable>> newStandardTable(const std::vector<Row>& rows) {
  std::vector<Code> codes;
  codes.reserve(rows.size());
  for (const Row& r : rows) codes.push_back(NewCode(r.prefLen, r.rangeLen, r.rangeLow, r.lower));
  auto t = std::make_unique<StandardTable>();
  if (auto st = t->InitTree(std::move(codes)); !st.ok()) return st.error();
  return t;
}

std::string indent(std::int32_t depth) { return std::string(static_cast<std::size_t>(depth) * 2, ' '); }

}  // namespace

// The code starts as -1, meaning not assigned. preprocessCodes fills it in, except for lines of
// prefix length 0, which stay unused.
Code NewCode(std::int32_t prefixLength, std::int32_t rangeLength, std::int32_t rangeLow, bool isLowerRange) {
  return Code{prefixLength, rangeLength, rangeLow, isLowerRange, -1};
}

// Prints the prefix bits from the highest down, or a question mark before assignment. The second
// line of the first standard table gives "10/2/8/16".
std::string Code::String() const {
  std::string bits;
  if (code == -1) {
    bits = "?";
  } else {
    for (std::int32_t i = prefixLength - 1; i >= 0; --i) bits += ((code >> i) & 1) != 0 ? '1' : '0';
  }
  return fmt::format("{}/{}/{}/{}", bits, prefixLength, rangeLength, rangeLow);
}

// Assigns codes from the lengths alone: shorter codes come first, and lines of equal length get
// consecutive codes in table order. Lengths 1, 2, 3, 3 give 0, 10, 110 and 111. Reordering the
// lines of a table therefore changes its codes.
common::Status preprocessCodes(std::vector<Code>& codeTable) {
  std::array<std::int64_t, kMaxLength + 1> lenCount{};
  std::int32_t lenMax = 0;
  for (const Code& c : codeTable) {
    // Longer codes or ranges than 32 bits would not fit the code and offset arithmetic.
    if (c.prefixLength < 0 || c.prefixLength > kMaxLength || c.rangeLength < -1 || c.rangeLength > kMaxLength) {
      return common::LimitError(
          fmt::format("table line with prefix length {} and range length {}", c.prefixLength, c.rangeLength));
    }
    ++lenCount[static_cast<std::size_t>(c.prefixLength)];
    lenMax = std::max(lenMax, c.prefixLength);
  }
  // Lines of length 0 have no code; counting them would push up the first code of length 1.
  lenCount[0] = 0;
  std::int64_t firstCode = 0;
  for (std::int32_t curLen = 1; curLen <= lenMax; ++curLen) {
    // Skips past all codes of the previous length and appends a 0-bit, so no new code begins with
    // a shorter one. After one code of length 1, the first of length 2 is (0 + 1) * 2 = 2, binary
    // 10.
    firstCode = (firstCode + lenCount[static_cast<std::size_t>(curLen - 1)]) * 2;
    std::int64_t curCode = firstCode;
    for (Code& c : codeTable) {
      if (c.prefixLength != curLen) continue;
      // More lines than codes of this length: the code no longer fits its prefix.
      if (curCode >= (std::int64_t{1} << curLen)) return common::Error(ErrTable, "too many table lines for prefix length " + std::to_string(curLen));
      // A 32-bit code may have its top bit set. The bit pattern is kept in the signed field, and
      // append makes it unsigned again before shifting.
      c.code = static_cast<std::int32_t>(static_cast<std::uint32_t>(curCode));
      ++curCode;
    }
  }
  return {};
}

// Follows the code from its highest bit, creating inner nodes where needed, and hangs a leaf at
// the last bit. For 110, starting at depth 0, the shifts are 2, 1 and 0: two 1-branches, then a
// leaf on the 0-branch.
common::Status InternalNode::append(const Code& c) {
  if (c.prefixLength == 0) return {};
  InternalNode* node = this;
  // Bounded by the prefix length (at most 32), not by the data.
  while (true) {
    const std::int32_t shift = c.prefixLength - node->depth_ - 1;
    if (shift < 0) return common::Error(ErrTable, "negative shifting is not allowed");
    const bool bit = ((static_cast<std::uint32_t>(c.code) >> shift) & 1u) != 0;
    std::unique_ptr<Node>& branch = bit ? node->one_ : node->zero_;
    if (shift == 0) {
      // An occupied branch is an error for both kinds of leaf, so no line can replace another or
      // cut off a subtree.
      if (c.rangeLength == -1) {
        if (branch) return common::Error(ErrTable, "OOB already set for code " + c.String());
        branch = std::make_unique<OutOfBandNode>();
      } else {
        if (branch) return common::Error(ErrTable, "value Node already set for code " + c.String());
        branch = std::make_unique<ValueNode>(c);
      }
      return {};
    }
    if (!branch) branch = std::make_unique<InternalNode>(node->depth_ + 1);
    auto* next = dynamic_cast<InternalNode*>(branch.get());
    // The cast yields null when a shorter code already ends here; going on would make the two
    // codes ambiguous.
    if (next == nullptr) return common::Error(ErrTable, "code " + c.String() + " passes through a leaf");
    node = next;
  }
}

common::Result<std::int64_t> InternalNode::Decode(reader::StreamReader& r) const {
  const InternalNode* node = this;
  while (true) {
    auto bit = r.ReadBit();
    if (!bit.ok()) return bit.error();
    const Node* child = *bit != 0 ? node->one_.get() : node->zero_.get();
    // The codes need not fill the tree, so the input can contain a bit sequence that no line
    // covers.
    if (child == nullptr) return errors::Error("Decode", "no table line for the code read");
    if (const auto* in = dynamic_cast<const InternalNode*>(child)) {
      node = in;
      continue;
    }
    // A value leaf reads its offset bits from the same reader, which then stands just after the
    // whole coded value.
    return child->Decode(r);
  }
}

std::string InternalNode::String() const {
  std::string s = "\n";
  if (zero_) s += indent(depth_) + "0:" + zero_->String() + "\n";
  if (one_) s += indent(depth_) + "1:" + one_->String() + "\n";
  return s;
}

common::Result<std::int64_t> ValueNode::Decode(reader::StreamReader& r) const {
  auto offset = r.ReadBits(static_cast<std::uint8_t>(rangeLen_));
  if (!offset.ok()) return offset.error();
  const auto off = static_cast<std::int64_t>(*offset);  // at most 32 bits
  // Computed in 64 bits, because a 32-bit offset can take the result outside the 32-bit range. Low
  // 16 with offset 5 gives 21; a lower-range line at -257 with offset 3 gives -260.
  return isLowerRange_ ? std::int64_t{rangeLow_} - off : std::int64_t{rangeLow_} + off;
}

std::string ValueNode::String() const { return fmt::format("{}/{}", rangeLen_, rangeLow_); }

std::string OutOfBandNode::String() const { return fmt::format("{:064b}", kOOB); }

// Every code must be assigned before the first insertion, hence the two passes. A failure can
// leave a partly built tree, so the creating functions here drop the table on error.
common::Status Tabler::InitTree(std::vector<Code> codeTable) {
  if (auto st = preprocessCodes(codeTable); !st.ok()) return st;
  for (const Code& c : codeTable) {
    if (auto st = rootNode_.append(c); !st.ok()) return st;
  }
  return {};
}

// Reads the lines in coded order: prefix and range lengths until the lows reach HtHigh, then the
// prefix lengths of the lower, upper and optional out-of-band lines. That order also settles which
// code each line gets.
common::Status EncodedTable::parseTable() {
  reader::StreamReader& r = table_->StreamReader();
  const std::int32_t ps = table_->HtPS();
  const std::int32_t rs = table_->HtRS();
  if (ps < 1 || ps > 8 || rs < 1 || rs > 8) {
    return errors::Errorf("parseTable", "prefix size {} or range size {} outside 1 to 8", ps, rs);
  }
  auto bits = [&](std::int32_t n) -> common::Result<std::int32_t> {
    auto v = r.ReadBits(static_cast<std::uint8_t>(n));
    if (!v.ok()) return v.error();
    return static_cast<std::int32_t>(*v);
  };
  std::vector<Code> lines;
  const std::int32_t low = table_->HtLow();
  const std::int32_t high = table_->HtHigh();
  // Signed comparison of a range low that wraps in 32 bits, as the coded form does; every
  // line reads bits, so the data's end ends a runaway loop.
  std::uint32_t curRangeLow = static_cast<std::uint32_t>(low);
  while (static_cast<std::int32_t>(curRangeLow) < high) {
    auto pref = bits(ps);
    if (!pref.ok()) return pref.error();
    auto range = bits(rs);
    if (!range.ok()) return range.error();
    lines.push_back(NewCode(*pref, *range, static_cast<std::int32_t>(curRangeLow), false));
    // The next line starts where this one ends. From low 0 and high 20, a range length of 4 moves
    // on to 16, and one of 3 then moves to 24 and ends the loop. A length of 32 would advance by
    // 2^32, which is 0 in 32 bits, so skipping it gives the same result without an undefined
    // shift.
    if (*range < 32) curRangeLow += std::uint32_t{1} << *range;
  }
  auto lowerPref = bits(ps);
  if (!lowerPref.ok()) return lowerPref.error();
  // Covers everything below low, counting down from low - 1. The subtraction is unsigned so that
  // the smallest 32-bit low wraps instead of overflowing.
  lines.push_back(NewCode(*lowerPref, 32, static_cast<std::int32_t>(static_cast<std::uint32_t>(low) - 1u), true));
  auto upperPref = bits(ps);
  if (!upperPref.ok()) return upperPref.error();
  lines.push_back(NewCode(*upperPref, 32, high, false));
  if (table_->HtOOB() == 1) {
    auto oobPref = bits(ps);
    if (!oobPref.ok()) return oobPref.error();
    // Range length -1 makes append create an out-of-band leaf; the low value is not used.
    lines.push_back(NewCode(*oobPref, -1, -1, false));
  }
  return InitTree(std::move(lines));
}

// Numbers start at 1. A table is built on first request under the lock and then kept in a static
// slot, so the returned pointer stays valid and is not the caller's to free. If building fails,
// the slot stays empty and the next call tries again.
common::Result<const Tabler*> GetStandardTable(int number) {
  if (number < 1 || number > 15) return errors::Error("GetStandardTable", "index out of range");
  static std::mutex mu;
  static std::array<std::unique_ptr<StandardTable>, 15> standardTables;
  std::lock_guard<std::mutex> lock(mu);
  auto& slot = standardTables[static_cast<std::size_t>(number - 1)];
  if (!slot) {
    auto t = newStandardTable(kTables[static_cast<std::size_t>(number - 1)]);
    if (!t.ok()) return t.error();
    slot = std::move(*t);
  }
  return static_cast<const Tabler*>(slot.get());
}

common::Result<std::unique_ptr<FixedSizeTable>> NewFixedSizeTable(std::vector<Code> codeTable) {
  auto t = std::make_unique<FixedSizeTable>();
  if (auto st = t->InitTree(std::move(codeTable)); !st.ok()) return st.error();
  return t;
}

// Takes the lines from the stream reader of the given table, so that object must be alive and its
// reader placed at the first line when this is called.
common::Result<std::unique_ptr<EncodedTable>> NewEncodedTable(const BasicTabler& table) {
  auto t = std::make_unique<EncodedTable>(table);
  if (auto st = t->parseTable(); !st.ok()) return st.error();
  return t;
}

}  // namespace doriziveze::internal::jbig2::decoder::huffman
