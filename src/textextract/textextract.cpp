#include "textextract/textextract.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "fileutil/content_type.h"
#include "ocr/ocr.h"
#include "pdfiumw/pdfiumw.h"
#include "strutil/log.h"
#include "textextract/extractors.h"
#include "textextract/readers.h"
#include "ziputil/zip_members.h"

namespace textextract {

using doriziveze::common::Error;
using doriziveze::common::Result;

namespace {

void fail(Extraction& x, const std::string& message) {
  if (x.ok) {
    x.ok = false;
    x.error = message;
  }
  x.problems.push_back("extract: " + message);
}

}  // namespace

void extractPDF(Extraction& x, std::string_view in, std::chrono::milliseconds timeLimit,
                const readers::PhaseFn& phase) {
  auto pool = ocrPool();
  if (!pool) strutil::Logf("{}", pool.error().message());
  std::vector<std::string> ocrTexts;
  size_t images = 0, failed = 0;
  pdfiumw::ImageSink sink = [&](std::vector<pdfiumw::PageImage>&& batch) {
    phase(true);
    for (auto& img : batch) {
      ++images;
      if (img.error) {
        ++failed;
        continue;
      }
      auto text = (*pool)->OCRGray(img.gray.data(), img.width, img.height, img.dpi);
      std::vector<unsigned char>().swap(img.gray);  // done with the pixels
      if (!text) {
        strutil::Logf("{}", text.error().message());
        ++failed;
        continue;
      }
      ocrTexts.push_back(std::move(*text));
    }
    phase(false);
  };
  pdfiumw::PdfText t;
  try {
    t = pdfiumw::Extract(in, pool ? &sink : nullptr, timeLimit);
  } catch (const std::exception& e) {
    // Keep whatever was gathered; the file is recorded as not fully read.
    strutil::Logf("panic in dorIzivezeFromBytes: {}", e.what());
    fail(x, e.what());
  }
  for (const auto& p : t.pages) {
    x.text += p;
    x.text += '\n';
  }
  for (const auto& o : ocrTexts) {
    x.text += '\n';
    x.text += o;
  }
  x.pages = std::move(t.pages);
  if (t.encrypted) x.problems.push_back("pdf: encrypted");
  if (t.error) {
    // A document crowded out by others is read again alone: not worth a line of its own.
    if (!doriziveze::common::Is(*t.error, pdfiumw::kErrDocumentCrowded)) strutil::Logf("{}", t.error->message());
    x.problems.push_back("extract: " + t.error->message());
  }
  if (failed > 0) x.problems.push_back(fmt::format("ocr: {} of {} images failed", failed, images));
  if (!pool) fail(x, pool.error().message());
}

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
  if (!st) fail(x, st.error().message());
  if (truncated) x.problems.push_back(fmt::format("truncated: first {} bytes scanned", kMaxScanBytes));
}

}  // namespace

void extractImage(Extraction& x, std::string_view in, const readers::PhaseFn& phase) {
  auto pool = ocrPool();
  if (!pool) return fail(x, pool.error().message());
  auto text = (*pool)->OCR(in, [&] { phase(true); });
  if (!text) return fail(x, text.error().message());
  x.text = std::move(*text);
}

namespace {

Result<std::string> readWhole(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return Error("open " + path + ": " + std::strerror(errno));
  std::stringstream ss;
  ss << f.rdbuf();
  if (f.bad()) return Error("read " + path + ": " + std::strerror(errno));
  return ss.str();
}

}  // namespace

bool SupportsMimeType(std::string_view m) {
  return m == kMimePDF || m == kMimeXLSX || m == kMimePNG || m == kMimeJPEG;
}

void PrepareProcess() {
  ServeIfReader();
  ocr::PrepareProcess();
  if (!pdfiumw::InitPool()) strutil::Fatalf("cannot start the PDF engine");
}

Result<std::shared_ptr<ocr::Pool>> ocrPool() {
  static std::mutex mu;
  static std::shared_ptr<ocr::Pool> pool;
  std::lock_guard<std::mutex> lk(mu);  // later callers wait for the attempt under way
  if (pool) return pool;
  auto p = ocr::NewPool();
  if (!p) return p.error();
  pool = *p;
  return pool;
}

Extraction Extract(std::string_view m, std::string_view in, WorkBudget* budget) {
  if (m == kMimePDF || m == kMimePNG || m == kMimeJPEG) return readers::extractInReader(m, in, budget);
  Extraction x;
  if (m == kMimeXLSX) {
    extractXLSX(x, in);
  } else {
    x.text.assign(in);
  }
  return x;
}

Result<std::string> FromBytes(std::string_view m, std::string_view in) {
  Extraction x = Extract(m, in);
  if (!x.ok) return x.readerStopped ? Error(kErrReaderStopped, x.error) : Error(x.error);
  return std::move(x.text);
}

Result<std::string> OCRPDFImagesAtPath(const std::string& path) {
  auto bytes = readWhole(path);
  if (!bytes) return bytes.error();
  return FromBytes(kMimePDF, *bytes);
}

FileText FromFile(const std::string& path) {
  FileText out;
  std::string m = fileutil::mimeTypeAtPath(path);
  if (m == kMimePDF) {
    out = PDFAtPath(path);
    auto rest = OCRPDFImagesAtPath(path);
    out.text += '\n';
    if (rest) out.text += *rest;
    // Other failures of the scan road leave the own engine's text to speak; a reader that
    // crashed is a failure of the command.
    if (!rest && doriziveze::common::Is(rest.error(), kErrReaderStopped) && out.status) {
      out.status = rest.error();
    }
    return out;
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
  auto text = FromBytes(m, *bytes);
  if (text) {
    out.text = std::move(*text);
  } else {
    out.status = text.error();
  }
  return out;
}

}  // namespace textextract
