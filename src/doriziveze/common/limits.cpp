#include "doriziveze/common/limits.h"

#include <string>

namespace doriziveze::common {

const Limits& Limits::Default() {
  static const Limits kDefault{};
  return kDefault;
}

const Limits& Limits::Fuzzing() {
  static const Limits kFuzz = [] {
    Limits l;
    l.maxStreamDecodedBytes = 16ull << 20;
    l.maxDocumentDecodedBytes = 64ull << 20;
    l.maxNestingDepth = 64;
    l.maxLengthChain = 8;
    l.maxXrefEntries = 1 << 20;
    l.maxFiltersPerStream = 8;
    l.maxImagePixels = 1ull << 24;

    // -- document model and its loaders
    l.maxFormFields = 2000;
    l.maxNodeDepth = 64;

    // -- fonts, encodings and CMaps
    l.maxCMapEntries = 1u << 16;
    l.maxTrueTypeFormat4Codes = 1u << 16;
    l.maxTrueTypeFormat12Codes = 1u << 16;

    // -- colour spaces, functions and the calculator
    l.maxCalculatorNesting = 32;
    l.maxCalculatorOperations = 20000;
    l.maxColorNesting = 8;
    l.maxColorLoadObjects = 512;
    l.maxFunctionSamples = 1ull << 20;

    // -- content streams and the text walk
    l.maxTextMarksPerPage = 20000;
    l.maxContentOperationsPerPage = 200000;
    l.maxContentOperandsPerOperation = 1 << 14;
    l.maxGraphicsStateDepth = 64;
    l.maxFormCacheBytes = 8ull << 20;

    // -- text layout
    l.maxLayoutWords = 3000;
    l.maxLayoutParagraphs = 200;

    // -- bi-level codecs (CCITT, JBIG2)
    l.maxJBIG2Work = 1ull << 24;
    return l;
  }();
  return kFuzz;
}

Error LimitError(std::string_view what) {
  std::string text(ErrLimitExceeded.text);
  text += ": ";
  text += what;
  return Error(ErrLimitExceeded, std::move(text));
}

}  // namespace doriziveze::common
