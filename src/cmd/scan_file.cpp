#include "cmd/scan_file.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>

#include "cmd/app_sets.h"
#include "cmd/detector_steps.h"
#include "compressutil/gzip.h"
#include "fileutil/content_type.h"
#include "fileutil/path.h"
#include "fileutil/regular_file.h"
#include "hashutil/hash.h"
#include "strutil/log.h"
#include "strutil/quote.h"
#include "textextract/textextract.h"
#include "ziputil/zip_members.h"

namespace cmd {

using doriziveze::common::Error;
using doriziveze::common::Result;

namespace {

const std::string kTruncatedLine =
    fmt::format("truncated: first {} bytes scanned", textextract::kMaxScanBytes);

void addResult(File& f, std::string_view line) {
  if (!f.Results.empty()) f.Results += '\n';
  f.Results += line;
}

// The name a log line gives the record: its path, or for an item of a container whose path is
// only its own name, the container's path joined to it.
std::string logName(const File& f) {
  if (f.ParentPath.empty() || f.Path.rfind(f.ParentPath + "::", 0) == 0) return strutil::Quote(f.Path);
  if (f.Path.empty()) return strutil::Quote(f.ParentPath);
  return strutil::Quote(f.ParentPath + "::" + f.Path);
}

// Text detected as UTF-16 from its byte-order mark reaches the detectors as UTF-8, without
// the mark; the record's SHA-256 stays over the bytes as stored.
void decodeUtf16(std::string_view charset, std::string& content) {
  const bool be = charset == "utf-16be";
  if (!be && charset != "utf-16le") return;
  std::string_view units = content;
  if (units.size() >= 2 && (units.substr(0, 2) == "\xff\xfe" || units.substr(0, 2) == "\xfe\xff")) {
    units.remove_prefix(2);
  }
  content = strutil::Utf16ToUtf8(units, be);
}

// Extracts text and runs the steps that follow it; `content` is consumed. `charset` is the
// detected one of the content.
File extractAndDetect(File f, std::string&& content, std::string_view charset,
                      const scanOptions& options, bool fullScan) {
  std::string text;
  if (textextract::SupportsMimeType(f.MimeType)) {
    // The members of one container (a ZIP archive, a mailbox) share its engine time, over one
    // reading of the container: what earlier readings spent never counts.
    // A caller without readers has them for this file alone (a command passes its own).
    std::optional<textextract::ReaderPool> own;
    textextract::ReaderPool& readers = options.readers != nullptr ? *options.readers : own.emplace();
    std::shared_ptr<textextract::WorkBudget> budget;
    struct stat st;
    if (!f.ParentPath.empty() && ::stat(f.ParentPath.c_str(), &st) == 0) {
      const auto bytes = static_cast<uint64_t>(st.st_size);
      const auto documentTime = readers.DocumentTime();
      budget = options.budgets != nullptr
                   ? options.budgets->For(f.ParentPath, bytes, documentTime)
                   : std::make_shared<textextract::WorkBudget>(textextract::ContainerTime(documentTime, bytes));
    }
    textextract::Extraction x = textextract::Extract(f.MimeType, content, budget.get(), &readers);
    if (x.state == textextract::ExtractionState::unread) {
      strutil::Logf("WARN: couldn't read file {} now: {}", logName(f), x.error);
      f.Read = {File::Reading::unread, std::move(x.error)};
      return f;
    }
    if (x.state == textextract::ExtractionState::readerStopped) f.Read.kind = File::Reading::readerStopped;
    if (fullScan && f.MimeType == textextract::kMimePDF) f = knownFormsFileMetrics(std::move(f), x.pages, options.detectors);
    // The readers log without knowing the file: each problem is logged here under its name.
    if (!x.ok()) {
      if (fullScan) {
        strutil::Logf("WARN: couldn't extract text {}: {}", logName(f), x.error);
      } else {
        strutil::Logf("WARN: couldn't read file {}: {}", logName(f), x.error);
      }
    }
    for (const auto& p : x.problems) {
      const std::string line = textextract::ProblemLine(p);
      // The failure itself was logged just above.
      const bool theFailure = !x.ok() && p.kind == textextract::ProblemKind::extract && p.detail == x.error;
      if (!theFailure) strutil::Logf("WARN: {}: {}", logName(f), line);
      addResult(f, line);
    }
    text = std::move(x.text);
    std::string().swap(content);
  } else {
    decodeUtf16(charset, content);
    text = std::move(content);
  }
  return runDetectorSteps(std::move(f), text, options, fullScan);
}

}  // namespace

bool readerStopped(const File& file) { return file.Read.kind == File::Reading::readerStopped; }

int64_t nowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

File scanFile(File file, const scanOptions& options, Result<void>* status) {
  file.MatchesMap();
  if (!file.ParentPath.empty()) return scanFileInArchive(std::move(file), options);
  auto readFailed = [&](const Error& err) {
    strutil::Logf("{}", err.message());
    addResult(file, "read: " + err.message());
    if (status != nullptr) *status = err;
    return std::move(file);
  };
  // One descriptor for everything read below: the file checked is the file read.
  auto opened = fileutil::OpenRegularFile(
      file.Path, options.followLink ? fileutil::Links::kFollow : fileutil::Links::kRefuse);
  if (!opened) {
    // Out of descriptors or memory now: the file is left for the next scan, not failed.
    if (doriziveze::common::Is(opened.error(), fileutil::kErrOpenWanting)) {
      strutil::Logf("WARN: couldn't read file {} now: {}", strutil::Quote(file.Path), opened.error().message());
      file.Read = {File::Reading::unread, opened.error().message()};
      return file;
    }
    file.MimeType = "application/octet-stream";
    return readFailed(opened.error());
  }
  fileutil::RegularFile in = std::move(*opened);
  const size_t head = fileutil::kDetectBytes + 1;
  std::string content;
  auto ended = fileutil::ReadOn(in, file.Path, content, head);
  if (!ended) {
    file.MimeType = "application/octet-stream";
    return readFailed(ended.error());
  }
  const std::string detected = fileutil::DetectContentType(content);
  file.MimeType = std::string(fileutil::MediaTypeOnly(detected));
  if (mimetypeBlackList.Has(file.MimeType)) {
    file.Skip = true;
    return file;
  }
  const size_t limit = textextract::kMaxScanBytes;
  if (file.MimeType == "application/gzip") {
    auto gz = compressutil::ReadGzipDescriptor(in.fd(), content, limit, limit);
    std::string().swap(content);
    if (!gz || gz->kind != compressutil::kKindGz) {
      if (!gz) {
        strutil::Logf("WARN: couldn't read gzip file {}: {}", strutil::Quote(file.Path), gz.error().message());
        addResult(file, "gzip: " + gz.error().message());
      }
      file.Skip = true;
      return file;
    }
    if (!gz->status) {
      const Error& err = gz->status.error();
      if (doriziveze::common::Is(err, compressutil::kErrInvalidHeader)) {
        file.MimeType = "application/octet-stream";
      } else {
        strutil::Logf("WARN: couldn't read gzip file {}: {}", strutil::Quote(file.Path), err.message());
      }
      addResult(file, "gzip: " + err.message());
      file.Skip = true;
      if (status != nullptr) *status = err;
      return file;
    }
    content = std::move(gz->content.data);
    if (gz->content.truncated) addResult(file, kTruncatedLine);
  } else {
    // At most the scan limit is read, also of a file that grew after it was listed; the
    // checksum then covers what was read, and the truncation line says so.
    if (!*ended) {
      ended = fileutil::ReadOn(in, file.Path, content, limit);
      if (!ended) return readFailed(ended.error());
    }
    struct stat st {};
    if (content.size() == limit && ::fstat(in.fd(), &st) == 0 && static_cast<uint64_t>(st.st_size) > limit) {
      addResult(file, kTruncatedLine);
    }
  }
  in = fileutil::RegularFile();  // closed before the text steps, which may take long
  file.SHA256 = hashutil::SHAContents(content);
  file.TextExtracted = textextract::SupportsMimeType(file.MimeType);
  return extractAndDetect(std::move(file), std::move(content), fileutil::Charset(detected), options,
                          true);
}

File scanBytes(std::string_view in, File file, const scanOptions& options) {
  file.MatchesMap();
  return extractAndDetect(std::move(file), std::string(in), fileutil::Charset(file.MimeType), options,
                          false);
}

File scanFileInArchive(File file, const scanOptions& options) {
  if (fileutil::LowerExt(file.ParentPath) != ".zip") return file;
  std::string member;
  std::string prefix = file.ParentPath + "::";
  if (file.Path.size() > prefix.size() && file.Path.compare(0, prefix.size(), prefix) == 0) {
    member = file.Path.substr(prefix.size());
  } else {
    size_t at = file.Path.rfind("::");
    if (at == std::string::npos) {
      strutil::Logf("archive path missing separator: {}", strutil::Quote(file.Path));
      return file;
    }
    member = file.Path.substr(at + 2);
  }
  auto m = ziputil::ReadMember(file.ParentPath, member, textextract::kMaxScanBytes);
  if (!m) {
    strutil::Logf("WARN: couldn't read {}: {}", strutil::Quote(file.Path), m.error().message());
    addResult(file, "read: " + m.error().message());
    return file;
  }
  const std::string detected = fileutil::DetectContentType(m->data);
  file.MimeType = std::string(fileutil::MediaTypeOnly(detected));
  if (m->truncated) addResult(file, kTruncatedLine);
  file.MatchesMap();
  return extractAndDetect(std::move(file), std::move(m->data), fileutil::Charset(detected), options,
                          false);
}

}  // namespace cmd
