// The words of a problem, for the record and the log, the record of a failure, and a reading
// cut to what a reply holds.
#include <fmt/format.h>

#include "textextract/reader_wire.h"
#include "textextract/reading.h"

namespace textextract {

std::string ProblemLine(const Problem& p) {
  switch (p.kind) {
    case ProblemKind::extract:
    case ProblemKind::documentTime:
      return "extract: " + p.detail;
    case ProblemKind::encrypted:
      return "pdf: encrypted";
    case ProblemKind::ocrCut:
    case ProblemKind::ocr:
      return "ocr: " + p.detail;
    case ProblemKind::truncated:
      return "truncated: " + p.detail;
  }
  return p.detail;
}

std::vector<std::string> ProblemLines(const std::vector<Problem>& problems) {
  std::vector<std::string> out;
  out.reserve(problems.size());
  for (const auto& p : problems) out.push_back(ProblemLine(p));
  return out;
}

void Fail(Extraction& x, const std::string& message, ExtractionState state) {
  if (x.ok()) {
    x.state = state;
    x.error = message;
  }
  x.problems.push_back({ProblemKind::extract, message});
}

ExtractionState ReadingResult(ReadingEnd end, ExtractionState answered) {
  switch (end) {
    case ReadingEnd::read:
      // A confined reader's word that the system failed it is not taken: the file is settled
      // with what it gave.
      return answered == ExtractionState::unread ? ExtractionState::failed : answered;
    case ReadingEnd::refused:
    case ReadingEnd::imageGivenUp:
      return ExtractionState::failed;
    // Not the file's fault: it is left to be read when the system gives what it needs.
    case ReadingEnd::noReader:
    case ReadingEnd::lacked:
    case ReadingEnd::killedFromOutside:
      return ExtractionState::unread;
    case ReadingEnd::engineTime:
    case ReadingEnd::ocrTime:
    case ReadingEnd::containerTime:
    case ReadingEnd::idleTime:
    case ReadingEnd::wallTime:
    case ReadingEnd::memory:
    case ReadingEnd::untrusted:
    case ReadingEnd::closed:
    case ReadingEnd::crashed:
    case ReadingEnd::readTooOften:
      return ExtractionState::readerStopped;
  }
  return ExtractionState::readerStopped;
}

Extraction Failed(const std::string& message, ExtractionState state) {
  Extraction x;
  Fail(x, message, state);
  return x;
}

namespace readers {

namespace {

// Cuts `text` to at most `most` bytes, at the start of a UTF-8 sequence; true when it cut.
bool cutText(std::string& text, size_t most) {
  if (text.size() <= most) return false;
  size_t n = most;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  text.resize(n);
  return true;
}

}  // namespace

Problem pagesCut(size_t kept, uint64_t pages) {
  return {ProblemKind::truncated, fmt::format("first {} of {} pages kept", kept, pages)};
}

void boundReply(Extraction& x, size_t most) {
  if (x.pages.size() > wire::kMaxReplyPages) {
    x.problems.push_back(pagesCut(wire::kMaxReplyPages, x.pages.size()));
    x.pages.resize(wire::kMaxReplyPages);
  }
  bool cut = cutText(x.text, most);
  size_t room = most;
  for (auto& p : x.pages) {
    cut = cutText(p, room) || cut;
    room -= p.size();
  }
  if (cut) x.problems.push_back({ProblemKind::truncated, fmt::format("first {} bytes of text kept", most)});
}

}  // namespace readers

}  // namespace textextract
