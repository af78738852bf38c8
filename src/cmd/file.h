// File: the scan record of one file, the in-memory form of one `files` row plus the file's
// matched texts by match type. Match and Matches: rows of table `matches`.
// Thread safety: a record is owned by one worker until it is handed to the collector.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fileutil/path.h"

namespace textextract {
class ReaderPool;
class ContainerBudgets;
}

namespace cmd {

// Match type name -> matched texts, in the order the detectors found them.
using MatchMap = std::map<std::string, std::vector<std::string>>;

struct File {
  std::string Path;
  int64_t ScanStartedAt = 0;   // Unix milliseconds; 0 while unscanned
  int64_t ScanFinishedAt = 0;  // Unix milliseconds
  uint64_t Size = 0;
  std::string Extension;
  std::string MimeType;
  std::string SHA256;
  int64_t CSZClusters = 0;
  int64_t UniqueCSZClusters = 0;
  int64_t UniqueCommonFirstNames = 0;
  int64_t UniqueCommonLastNames = 0;
  int64_t PotentialTaxIDsOrSSNs = 0;
  bool TextExtracted = false;
  int64_t UniqueCommonEmailDomainSuffixes = 0;
  int64_t UniqueEmails = 0;
  int64_t UniqueAddresses = 0;
  std::string Results;  // one line per scan problem; empty for a clean scan
  bool Skip = false;
  std::optional<MatchMap> Matches;  // absent prints as JSON null
  std::string ParentPath;
  int64_t ExactMatches = 0;
  // Not stored: how this run's reading of the file ended where its row is not the whole of it.
  struct Reading {
    enum Kind : uint8_t {
      settled,        // read (or skipped): the row is its result
      readerStopped,  // the reader of its text crashed or was stopped: the row is written, the command fails
      // Not read now for want of a resource (no reader could start, a thread could not be
      // made, no descriptor was left): the record is not written, so the next scan reads it.
      unread,
    };
    Kind kind = settled;
    std::string why;  // unread: why
  };
  Reading Read;
  bool Unread() const { return Read.kind == Reading::unread; }

  // The match map, created empty when absent.
  MatchMap& MatchesMap() {
    if (!Matches) Matches.emplace();
    return *Matches;
  }

  // The last element of Path (trailing separators dropped); empty when Path is empty.
  std::string BaseFileName() const;
  // SplitPath of Path.
  std::vector<fileutil::PathPart> PathParts() const;
  // The first 8 characters of SHA256, or all of it when shorter.
  std::string ShortSHA256() const;
  // Time between the scan start and finish; zero when either is 0.
  std::chrono::milliseconds ScanDuration() const;
};

struct Match {
  std::string FilePath;
  std::string Type;
  std::string Text;
};

// An ordered list of match rows.
struct Matches : std::vector<Match> {
  using std::vector<Match>::vector;
  // The matches of one type, in their order.
  Matches ByType(const std::string& piiType) const;
  // Each type present with its number of matches.
  std::map<std::string, int64_t> TypesWithCounts() const;
};

class Detectors;

struct scanOptions {
  // What the command runs on each text, built at its start.
  const Detectors& detectors;
  bool returnMatches = true;
  // Links in the file's path are followed. A recorded path holds none (and a path the user
  // named is resolved first), so a link found anywhere in it now is refused.
  bool followLink = false;
  // The reader processes of the command that scans; none: a pool for each file alone.
  textextract::ReaderPool* readers = nullptr;
  // The budgets the members of one container share in this reading (a scan, a scanfile);
  // none: a member's container has a budget for this one reading of it (a viewer's rescan).
  textextract::ContainerBudgets* budgets = nullptr;
};

}  // namespace cmd
