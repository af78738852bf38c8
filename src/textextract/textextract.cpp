// The front of the package: the text of a file by its content type, the readers' replies turned
// into the caller's results, and the preparation of the process. What runs inside a reader is
// reader_side/reader_extract.cpp's.
#include "textextract/textextract.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <limits>

#include "fileutil/content_type.h"
#include "fileutil/regular_file.h"
#include "ocr/ocr.h"
#include "pdfiumw/pdfiumw.h"
#include "strutil/log.h"
#include "textextract/reader_wire.h"
#include "textextract/scanner_side/reader_watch.h"
#include "ziputil/zip_members.h"

namespace textextract {

using doriziveze::common::Error;
using doriziveze::common::Result;

namespace {

void extractXLSX(Extraction& x, std::string_view in) {
  bool truncated = false;
  auto st = ziputil::ProcessZipBytes(in, 200000, [&](std::string_view, std::string_view chunk) {
    size_t room = kMaxScanBytes - x.text.size();
    if (chunk.size() > room) {
      x.text.append(chunk.substr(0, room));
      truncated = true;
      return false;
    }
    x.text.append(chunk);
    return true;
  });
  if (!st) Fail(x, st.error().message());
  if (truncated) x.problems.push_back({ProblemKind::truncated, fmt::format("first {} bytes scanned", kMaxScanBytes)});
}

// The file the command names, whole: the command checked it is regular and reads no other.
Result<std::string> readWhole(const std::string& path) {
  auto file = fileutil::OpenRegularFile(path, fileutil::Links::kFollow);
  if (!file) return file.error();
  return fileutil::ReadAll(*file, path, std::numeric_limits<std::uint64_t>::max());
}

}  // namespace

bool SupportsMimeType(std::string_view m) {
  return m == kMimePDF || m == kMimeXLSX || m == kMimePNG || m == kMimeJPEG;
}

bool LikelyReadByReader(std::string_view e) { return e == ".pdf" || e == ".png" || e == ".jpg" || e == ".jpeg"; }

void PrepareProcess(int argc, char** argv) {
  ServeIfReader(argc, argv);
  ocr::PrepareProcess();
  if (!pdfiumw::InitPool()) strutil::Fatalf("cannot start the PDF engine");
}

Extraction Extract(std::string_view m, std::string_view in, WorkBudget* budget, ReaderPool* pool) {
  if (m == kMimePDF || m == kMimePNG || m == kMimeJPEG) {
    if (pool != nullptr) return readers::extractInReader(pool->Processes(), m, in, budget);
    ReaderPool own;
    return readers::extractInReader(own.Processes(), m, in, budget);
  }
  Extraction x;
  if (m == kMimeXLSX) {
    extractXLSX(x, in);
  } else {
    x.text.assign(in);
  }
  return x;
}

Result<std::string> FromBytes(std::string_view m, std::string_view in, ReaderPool* pool) {
  Extraction x = Extract(m, in, nullptr, pool);
  switch (x.state) {
    case ExtractionState::ok:
      return std::move(x.text);
    case ExtractionState::readerStopped:
      return Error(kErrReaderStopped, x.error);
    case ExtractionState::unread:
      return Error(kErrNoReader, x.error);
    case ExtractionState::failed:
      break;
  }
  return Error(x.error);
}

namespace {

// A file for a reader that is larger than a reader accepts is refused before it is read into
// memory at all.
Result<void> fitsAReader(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || static_cast<uint64_t>(st.st_size) <= wire::kMaxMessage) return {};
  return Error(kErrTooLargeForReader,
               fmt::format("{} ({} bytes, at most {})", kErrTooLargeForReader.text, st.st_size, wire::kMaxMessage));
}

}  // namespace

Result<std::string> OCRPDFImagesAtPath(const std::string& path, ReaderPool* pool) {
  if (auto fits = fitsAReader(path); !fits) return fits.error();
  auto bytes = readWhole(path);
  if (!bytes) return bytes.error();
  return FromBytes(kMimePDF, *bytes, pool);
}

FileText FromFile(const std::string& path, ReaderPool* pool) {
  FileText out;
  std::string m = fileutil::mimeTypeAtPath(path);
  if (m == kMimePDF) {
    out = PDFAtPath(path);
    auto rest = OCRPDFImagesAtPath(path, pool);
    out.text += '\n';
    if (rest) out.text += *rest;
    // Other failures of the scan road leave the own engine's text to speak; a reader that
    // crashed is a failure of the command.
    if (!rest && (doriziveze::common::Is(rest.error(), kErrReaderStopped) || doriziveze::common::Is(rest.error(), kErrNoReader)) &&
        out.status) {
      out.status = rest.error();
    }
    return out;
  }
  if (m == kMimePNG || m == kMimeJPEG) {
    if (auto fits = fitsAReader(path); !fits) {
      out.status = fits.error();
      return out;
    }
  }
  auto bytes = readWhole(path);
  if (!bytes) {
    out.status = bytes.error();
    return out;
  }
  if (!SupportsMimeType(m)) {
    out.text = std::move(*bytes);
    return out;
  }
  auto text = FromBytes(m, *bytes, pool);
  if (text) {
    out.text = std::move(*text);
  } else {
    out.status = text.error();
  }
  return out;
}

}  // namespace textextract
