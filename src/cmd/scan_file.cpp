#include "cmd/scan_file.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

#include "cmd/app_sets.h"
#include "cmd/detector_steps.h"
#include "compressutil/gzip.h"
#include "fileutil/content_type.h"
#include "fileutil/path.h"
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

struct fileContent {
  std::string data;     // at most kMaxScanBytes
  std::string sha256;   // of the whole file, when hashed
  bool truncated = false;
};

struct fileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};

// Reads the first kMaxScanBytes of the file; with `hash`, the SHA-256 covers the whole file,
// the rest streamed through a small buffer.
Result<fileContent> readPrefix(const std::string& path, bool hash) {
  std::unique_ptr<FILE, fileCloser> f(std::fopen(path.c_str(), "rb"));
  if (!f) return Error(fmt::format("open {}: {}", path, std::strerror(errno)));
  fileContent out;
  const size_t limit = textextract::kMaxScanBytes;
  const size_t chunk = 1 << 20;
  // The first read asks for the file's size and one byte more, so that a small file costs
  // no megabyte buffer to clear (and map) twice; the reads still run to the end or the limit.
  struct stat st;
  size_t want = chunk;
  if (::fstat(::fileno(f.get()), &st) == 0 && S_ISREG(st.st_mode)) {
    want = static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(st.st_size), chunk)) + 1;
  }
  while (out.data.size() < limit) {
    size_t at = out.data.size();
    const size_t n = std::min(want, limit - at);
    out.data.resize(at + n);
    size_t got = std::fread(out.data.data() + at, 1, n, f.get());
    out.data.resize(at + got);
    // A short read is the end of the file (or an error, tested below).
    if (got < n) break;
    want = chunk;
  }
  if (std::ferror(f.get())) return Error(fmt::format("read {}: {}", path, std::strerror(errno)));
  if (!hash) return out;
  hashutil::SHA256Stream sha;
  sha.Update(out.data);
  if (out.data.size() == limit) {
    std::string buf(1 << 16, '\0');
    size_t got;
    while ((got = std::fread(buf.data(), 1, buf.size(), f.get())) > 0) {
      out.truncated = true;
      sha.Update(std::string_view(buf.data(), got));
    }
    if (std::ferror(f.get())) return Error(fmt::format("read {}: {}", path, std::strerror(errno)));
  }
  out.sha256 = sha.HexDigest();
  return out;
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
    // The members of one container (a ZIP archive, a mailbox) share its engine time.
    std::shared_ptr<textextract::WorkBudget> budget;
    struct stat st;
    if (!f.ParentPath.empty() && ::stat(f.ParentPath.c_str(), &st) == 0) {
      budget = textextract::ContainerBudget(f.ParentPath, static_cast<uint64_t>(st.st_size));
    }
    textextract::Extraction x = textextract::Extract(f.MimeType, content, budget.get());
    if (fullScan && f.MimeType == textextract::kMimePDF) f = knownFormsFileMetrics(std::move(f), x.pages);
    if (!x.ok) {
      if (fullScan) {
        strutil::Logf("WARN: couldn't extract text {}", x.error);
      } else {
        strutil::Logf("WARN: couldn't read file {}", x.error);
      }
    }
    for (const auto& p : x.problems) addResult(f, p);
    text = std::move(x.text);
    std::string().swap(content);
  } else {
    decodeUtf16(charset, content);
    text = std::move(content);
  }
  return runDetectorSteps(std::move(f), text, options, fullScan);
}

}  // namespace

bool readerStopped(const File& file) {
  return file.Results.find(std::string("extract: ") + textextract::kErrReaderStopped.text) != std::string::npos;
}

int64_t nowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

File scanFile(File file, const scanOptions& options, Result<void>* status) {
  file.MatchesMap();
  if (!file.ParentPath.empty()) return scanFileInArchive(std::move(file), options);
  const std::string detected = fileutil::contentTypeAtPath(file.Path);
  file.MimeType = std::string(fileutil::MediaTypeOnly(detected));
  if (mimetypeBlackList.Has(file.MimeType)) {
    file.Skip = true;
    return file;
  }
  const bool gz = file.MimeType == "application/gzip";
  auto read = readPrefix(file.Path, !gz);
  if (!read) {
    strutil::Logf("{}", read.error().message());
    addResult(file, "read: " + read.error().message());
    if (status != nullptr) *status = read.error();
    return file;
  }
  std::string content = std::move(read->data);
  if (gz) {
    std::string().swap(content);
    auto kind = compressutil::GzipOrGzipTar(file.Path);
    if (!kind || *kind != compressutil::kKindGz) {
      if (!kind) {
        strutil::Logf("{}", kind.error().message());
        addResult(file, "gzip: " + kind.error().message());
      }
      file.Skip = true;
      return file;
    }
    auto dec = compressutil::DecompressGzipFileCapped(file.Path, textextract::kMaxScanBytes);
    if (!dec) {
      if (doriziveze::common::Is(dec.error(), compressutil::kErrInvalidHeader)) {
        file.MimeType = "application/octet-stream";
      } else {
        strutil::Logf("{}", dec.error().message());
      }
      addResult(file, "gzip: " + dec.error().message());
      file.Skip = true;
      if (status != nullptr) *status = dec.error();
      return file;
    }
    content = std::move(dec->data);
    if (dec->truncated) addResult(file, kTruncatedLine);
    file.SHA256 = hashutil::SHAContents(content);
  } else {
    if (read->truncated) addResult(file, kTruncatedLine);
    file.SHA256 = std::move(read->sha256);
  }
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
      strutil::Logf("archive path missing separator");
      return file;
    }
    member = file.Path.substr(at + 2);
  }
  auto m = ziputil::ReadMember(file.ParentPath, member, textextract::kMaxScanBytes);
  if (!m) {
    strutil::Logf("{}", m.error().message());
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
