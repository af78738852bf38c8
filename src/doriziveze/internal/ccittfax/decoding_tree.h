// Binary decoding trees over the fax codes, one branch per bit: white and black run codes and
// the two-dimensional mode codes. The decoder itself finds codes through the lookup tables of
// codes.h; the trees give the same answers bit by bit.
// Thread safety: built at start, read-only afterwards.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "doriziveze/internal/ccittfax/codes.h"

namespace doriziveze::internal::ccittfax {

struct decodingTreeNode {
  std::uint8_t Val = 0;
  std::optional<int> RunLen;
  std::optional<code> Code;
  std::unique_ptr<decodingTreeNode> Left;
  std::unique_ptr<decodingTreeNode> Right;
};

const decodingTreeNode& whiteTree();
const decodingTreeNode& blackTree();
const decodingTreeNode& twoDimTree();

// Adds `c` below `root`, taking its bits from position `i` on (position 0 is the most
// significant bit of c.Code).
void addNode(decodingTreeNode& root, const code& c, int i, int runLen);

struct foundCode {
  std::optional<int> RunLen;
  std::optional<code> Code;
};
// The code that ends on the path of `value`'s bits from bit `i` on, or none.
foundCode findRunLen(const decodingTreeNode* root, std::uint16_t value, int i);

}  // namespace doriziveze::internal::ccittfax
