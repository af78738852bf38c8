/*
 * Turns a combination operator into a printable name and applies it to one byte, that is to eight
 * pixels at once, without keeping any state.
 */
#include "doriziveze/internal/jbig2/bitmap/bitmap.h"

namespace doriziveze::internal::jbig2::bitmap {

const char* String(CombinationOperator op) {
  switch (op) {
    case CmbOpOr: return "OR";
    case CmbOpAnd: return "AND";
    case CmbOpXor: return "XOR";
    case CmbOpXNor: return "XNOR";
    case CmbOpReplace: return "REPLACE";
    case CmbOpNot: return "NOT";
  }
  return "";
}

std::uint8_t combineBytes(std::uint8_t oldByte, std::uint8_t newByte, CombinationOperator op) {
  switch (op) {
    case CmbOpOr: return static_cast<std::uint8_t>(oldByte | newByte);
    case CmbOpAnd: return static_cast<std::uint8_t>(oldByte & newByte);
    case CmbOpXor: return static_cast<std::uint8_t>(oldByte ^ newByte);
    // The cast drops the high bits that ~ sets after promotion to int: 0xF0 and 0xCC give 0xC3.
    case CmbOpXNor: return static_cast<std::uint8_t>(~(oldByte ^ newByte));
    case CmbOpNot: return static_cast<std::uint8_t>(~newByte);
    // Replace shares the final return with values outside the enumeration, so those also yield the
    // new byte.
    case CmbOpReplace: break;
  }
  return newByte;
}

}  // namespace doriziveze::internal::jbig2::bitmap
