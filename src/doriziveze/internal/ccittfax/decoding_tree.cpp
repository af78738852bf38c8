/*
 * Builds binary trees from the run-length and mode codes and searches them bit by bit: 0 goes
 * Left, 1 goes Right, and the node where a code ends holds its run length and the code itself.
 * Each tree is built through addNode on first use and kept from then on; findRunLen walks down
 * from a root.
 */
#include "doriziveze/internal/ccittfax/decoding_tree.h"

namespace doriziveze::internal::ccittfax {
namespace {

decodingTreeNode* makeTree(std::initializer_list<const codeMap*> maps) {
  auto* root = new decodingTreeNode;
  for (const codeMap* m : maps) {
    for (const auto& [run, c] : *m) addNode(*root, c, 0, run);
  }
  return root;
}

decodingTreeNode* makeTwoDimTree() {
  auto* root = new decodingTreeNode;
  // The modes all get run length 0, so only the node's Code tells them apart.
  for (const code& c : {p, h, v0, v1r, v2r, v3r, v1l, v2l, v3l}) addNode(*root, c, 0, 0);
  return root;
}

}  // namespace

const decodingTreeNode& whiteTree() {
  static const decodingTreeNode* t = makeTree({&wTerms(), &wMakeups(), &commonMakeups()});
  return *t;
}
const decodingTreeNode& blackTree() {
  static const decodingTreeNode* t = makeTree({&bTerms(), &bMakeups(), &commonMakeups()});
  return *t;
}
const decodingTreeNode& twoDimTree() {
  static const decodingTreeNode* t = makeTwoDimTree();
  return *t;
}

// Codes with a common prefix share its nodes. Adding h (0x2000, 3 bits) from i = 0 goes Left,
// Left, Right.
void addNode(decodingTreeNode& root, const code& c, int i, int runLen) {
  decodingTreeNode* node = &root;
  for (; i < c.BitsWritten; ++i) {
    const bool bit = (c.Code >> (15 - i)) & 1u;
    auto& child = bit ? node->Right : node->Left;
    if (!child) {
      child = std::make_unique<decodingTreeNode>();
      child->Val = bit ? 1 : 0;
    }
    node = child.get();
  }
  node->RunLen = runLen;
  node->Code = c;
}

foundCode findRunLen(const decodingTreeNode* root, std::uint16_t value, int i) {
  // Walks down while bits remain; the deepest node on the path that ends a code is the
  // answer (a prefix code has at most one).
  foundCode found;
  const decodingTreeNode* node = root;
  while (node != nullptr) {
    // All 16 bits are used up, so the walk stops at the node reached; a further shift count would
    // be negative.
    if (i >= 16) return {node->RunLen, node->Code};
    node = ((value >> (15 - i)) & 1u) ? node->Right.get() : node->Left.get();
    ++i;
    if (node != nullptr && node->RunLen) found = {node->RunLen, node->Code};
  }
  return found;
}

}  // namespace doriziveze::internal::ccittfax
