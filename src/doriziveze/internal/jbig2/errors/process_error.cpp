/*
 * Builds error texts of the form process plus optional message, and joins nested ones into a
 * single line. The header appears only at the front: wrapping an error of this kind first strips
 * the header from its text, while other errors keep theirs whole.
 */
#include "doriziveze/internal/jbig2/errors/process_error.h"

#include <string>

namespace doriziveze::internal::jbig2::errors {

namespace {

std::string body(std::string_view process, std::string_view message) {
  std::string text = "Process: ";
  text += process;
  if (!message.empty()) {
    text += " Message: ";
    text += message;
  }
  return text;
}

// The same error with the header taken off its text; the chain below stays shared.
common::Error withoutHeader(const common::Error& err) {
  std::string_view text = err.message();
  if (text.substr(0, kHeader.size()) == kHeader) text.remove_prefix(kHeader.size());
  if (err.cause() != nullptr) return common::Error::WrapText(*err.cause(), std::string(text), &ErrProcess);
  return common::Error(ErrProcess, std::string(text));
}

}  // namespace

common::Error Error(std::string_view process, std::string_view message) {
  return common::Error(ErrProcess, std::string(kHeader) + body(process, message));
}

common::Error Wrap(const common::Error* err, std::string_view process, std::string_view message) {
  std::string text = std::string(kHeader) + body(process, message);
  if (err == nullptr) return common::Error(ErrProcess, std::move(text));
  text += ". ";
  // The kind is told by the address of ErrProcess, not by text. Wrapping process b with message
  // "bad" in process a gives, after the header, "Process: a. Process: b Message: bad".
  if (err->id() == &ErrProcess) {
    common::Error inner = withoutHeader(*err);
    text += inner.message();
    return common::Error::WrapText(inner, std::move(text), &ErrProcess);
  }
  text += err->message();
  return common::Error::WrapText(*err, std::move(text), &ErrProcess);
}

}  // namespace doriziveze::internal::jbig2::errors
