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
  // Filled by topFilesPerPIIType for the text report; the viewer's start page leaves it empty.
  std::map<std::string, std::vector<TopFilePerPIIType>> TopFilesPerPIIType;
  std::vector<PIITypeCount> PIITypeCounts;    // most frequent first
};

// Gathers the report; any failing query is an error (an empty table's size sum counts as 0).
[[nodiscard]] Result<Report> buildReport(DB& d);

// How many files the text report lists per match type.
inline constexpr size_t kTopFilesPerType = 25;

// For each match type present, the at most kTopFilesPerType files with the most match rows of
// that type, most first, ties by path.
[[nodiscard]] Result<std::map<std::string, std::vector<TopFilePerPIIType>>> topFilesPerPIIType(DB& d);

// The report as the `report` command prints it; the top-file lists follow the order of
// PIITypeCounts (lists of types it lacks come last). Paths and types are escaped
// (strutil::Escape), so each stays on its line.
std::string FormatTextReport(const Report& r);

// Builds the report from the process database and prints it; a failure is fatal.
void textReport();

}  // namespace cmd
