// The entry point of the program's own PDF engine for `textextract`. The engine's document
// model and text extractor are not part of this build yet, so every call reports that.
#include "textextract/textextract.h"

namespace textextract {

doriziveze::common::Result<std::string> PDFAtPath(const std::string&) {
  return doriziveze::common::Error(kErrEngineUnavailable);
}

}  // namespace textextract
