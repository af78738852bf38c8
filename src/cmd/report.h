// The database summary behind the `report` command and the viewer's start page.
// Thread safety: buildReport uses a pooled connection of its own.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "cmd/db.h"

namespace cmd {

struct MimeTypeCount {
  std::string MimeType;
  int64_t Count = 0;
};

struct PIITypeCount {
  std::string Type;
  int64_t Count = 0;
};

struct TopFilePerPIIType {
  std::string Path;
  int64_t PIITotal = 0;
};

struct Report {
  int64_t TotalFilesScanned = 0;    // skip 0 and a scan finish time
  uint64_t TotalFileSize = 0;       // sum of size over all rows
  int64_t TotalFilesUnscanned = 0;  // no scan start time, or skip 1
  int64_t TotalFiles = 0;
  Instant EarliestScanTime;
  Instant LatestScanTime;
  std::vector<MimeTypeCount> MimeTypeCounts;  // most frequent first; NULL types left out
  std::map<std::string, std::vector<TopFilePerPIIType>> TopFilesPerPIIType;  // no query fills it
  std::vector<PIITypeCount> PIITypeCounts;    // most frequent first
};

// Gathers the report; any failing query is an error (an empty table's size sum counts as 0).
[[nodiscard]] Result<Report> buildReport(DB& d);

// The report as the `report` command prints it.
std::string FormatTextReport(const Report& r);

// Builds the report from the process database and prints it; a failure is fatal.
void textReport();

}  // namespace cmd
