// Scanning one file: content type, deny list, reading (gzip decompressed), SHA-256, text
// extraction, the known-form step for PDFs and the detector steps. Used by the scan workers,
// `scanfile` and the viewers' rescans. Problems land in the record's `Results`, one line each.
// Thread safety: no state between calls; any number of threads may scan at once.
#pragma once

#include <string_view>

#include "cmd/file.h"
#include "doriziveze/common/result.h"

namespace cmd {

// Scans an enumerated file or, when ParentPath is set, an archive member. `status`, when
// given, receives the read or gzip failure; the returned record is meaningful in every case.
// The file is opened once (a link anywhere in its path only with options.followLink) and read
// only when that descriptor is a regular file, at most textextract::kMaxScanBytes of it; its
// type, content and SHA-256 all come from what was read.
File scanFile(File file, const scanOptions& options,
              doriziveze::common::Result<void>* status = nullptr);

// The text steps over bytes already in memory; the record's MimeType chooses the extractor.
// No deny list, checksum, known-form step or regular-expression rules.
File scanBytes(std::string_view in, File file, const scanOptions& options);

// Scans the archive member the record names: Path is the archive path, "::" and the member
// name; ParentPath is the archive.
File scanFileInArchive(File file, const scanOptions& options);

// Whether the reader of the record's text crashed or was stopped.
bool readerStopped(const File& file);

// Unix milliseconds now.
int64_t nowMillis();

}  // namespace cmd
